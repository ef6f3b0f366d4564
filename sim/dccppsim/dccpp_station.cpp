// DCC++ base station model: reset and boot, the serial parser, the timed
// answers and the output faults, then one handler per command letter in the
// order of the command table, then the shared pieces (turnout and output
// listings, S88 state, programming track), last DCC-EX's own pieces (its
// start-up text, power frames, loco broadcasts, packet queues).
#include "dccpp_station.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace dccsim {

namespace {

// Decoder defaults of a freshly reset mobile decoder: short address 3,
// 28/128 speed steps with analog conversion, a do-it-yourself maker id.
struct CvDefault {
  int nCv;
  int nValue;
};
constexpr CvDefault kCvDefaults[] = {
    {1, 3},
    {7, 10},
    {8, 13},
    {29, 6},
};

std::string Num(int n) { return std::to_string(n); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

int ScanInts(std::string_view text, int* out, int max) {
  size_t p = 0;
  int n = 0;
  while (n < max) {
    while (p < text.size() && IsBlank(text[p])) ++p;
    if (p == text.size()) return n == 0 ? -1 : n;
    size_t q = p;
    bool neg = false;
    if (text[q] == '-' || text[q] == '+') neg = text[q++] == '-';
    if (q == text.size() || text[q] < '0' || text[q] > '9') return n;
    long long v = 0;
    for (; q < text.size() && text[q] >= '0' && text[q] <= '9'; ++q) {
      v = std::min<long long>(v * 10 + (text[q] - '0'), INT_MAX);
    }
    out[n++] = static_cast<int>(neg ? -v : v);
    p = q;
  }
  return n;
}

// One row per command letter the firmware knows. Letters not listed (and Y
// with the S88 extension off) are read and dropped without an answer. The
// last column is how the firmware answers when it cannot do the command.
// J and # are DCC-EX's only.
const Station::CommandRow Station::kCommands[] = {
    {'s', &Station::Status, Failure::None},
    {'t', &Station::Throttle, Failure::None},
    {'f', &Station::Function, Failure::None},
    {'a', &Station::AccessoryPacket, Failure::None},  // accessory packet: no answer
    {'T', &Station::TurnoutCmd, Failure::X},
    {'J', &Station::JCommand, Failure::None},
    {'S', &Station::SensorCmd, Failure::X},
    {'Q', &Station::SensorStatus, Failure::None},
    {'Z', &Station::OutputCmd, Failure::X},
    {'w', &Station::PomWrite, Failure::None},  // CV byte on the main track: no answer
    {'b', &Station::Ignore, Failure::None},    // CV bit on the main track: no answer
    {'#', &Station::SlotCount, Failure::None},
    {'W', &Station::WriteCvByte, Failure::Minus1},
    {'B', &Station::WriteCvBit, Failure::Minus1},
    {'R', &Station::ReadCv, Failure::Minus1},
    {'1', &Station::PowerOn, Failure::None},
    {'0', &Station::PowerOff, Failure::None},
    {'c', &Station::Current, Failure::None},
    {'E', &Station::Store, Failure::None},
    {'e', &Station::ClearStore, Failure::None},
    {'Y', &Station::S88, Failure::X},
    {'D', &Station::Diagnostic, Failure::None},
    {' ', &Station::Blank, Failure::None},
};

Station::Station(const Config& cfg) : xCfg(cfg) {
  // DCC-EX has no S88 extension: its Y is refused.
  if (DccEx()) xCfg.bS88 = false;
  bDecoder = cfg.bDecoder;
  for (const auto& d : kCvDefaults) xCv[static_cast<size_t>(d.nCv - 1)] = d.nValue;
  nS88Modules = std::clamp(cfg.nS88Modules, 0, kMaxS88Modules);
  bMainOn = bProgOn = cfg.bPowerOn;
}

// ------------------------------------------------------------ reset, boot

void Station::Reset(Ms now) {
  sCommand.clear();
  DropOutput();
  if (!xCfg.bKeepState) {
    bMainOn = bProgOn = xCfg.bPowerOn;
    xReg = {};
    xFunctions.clear();
    xTurnouts = xEeprom.xTurnouts;
    xSensors = xEeprom.xSensors;
    for (auto& s : xSensors) s.bActive = false;
    xOutputs = xEeprom.xOutputs;
    nS88Modules = std::clamp(xCfg.nS88Modules, 0, kMaxS88Modules);
    bS88Report = false;
    xLocos.clear();
  }
  xSlots.clear();
  bInFrame = bOverflow = false;
  nFreeRam = 5714;
  // A reset empties the receive buffer, ends a programming operation and
  // brings the clock back from diagnostic mode.
  sHeld.clear();
  nBusyUntil = 0;
  bDiagnostic = false;
  // The boot loader holds the line until the sketch runs: what the driver
  // sends meanwhile never reaches the parser.
  nBootUntil = now + xCfg.nBootDelay;
  if (DccEx()) {
    StartUpText(nBootUntil);
    return;
  }
  const size_t split = kBanner.find("><") + 1;
  EmitAt(nBootUntil, std::string(kBanner.substr(0, split)));
  EmitAt(nBootUntil, std::string(kBanner.substr(split)));
}

// ------------------------------------------------------- parser, output

size_t Station::Receive(std::string_view bytes, Ms now) {
  Advance(now);
  return Feed(bytes, now);
}

// The firmware's serial loop over bytes that reach the board at `now`;
// returns the count lost.
size_t Station::Feed(std::string_view bytes, Ms now) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Booting, or the clock slowed by <D>: nothing reaches the parser.
    if (bDiagnostic || now < nBootUntil) return bytes.size() - i;
    if (now < nBusyUntil) {
      // Programming blocks the loop; the receive interrupt fills its ring
      // meanwhile and drops what finds it full.
      const std::string_view rest = bytes.substr(i);
      const size_t keep = std::min(rest.size(), kRxBufferSize - sHeld.size());
      sHeld.append(rest.substr(0, keep));
      return rest.size() - keep;
    }
    if (DccEx()) ParseByteDccEx(bytes[i], now);
    else ParseByte(bytes[i], now);
  }
  return 0;
}

// As the firmware: "<" starts afresh, ">" runs what was gathered (which stays
// until the next "<"), anything else is gathered up to the buffer's size,
// inside or outside the brackets.
void Station::ParseByte(char c, Ms now) {
  if (c == '<') {
    sCommand.clear();
  } else if (c == '>') {
    Parse(sCommand, now);
  } else if (c != '\0' && sCommand.size() < kMaxCommandLength) {
    sCommand += c;
  }
}

// DCC-EX: bytes outside "<" ... ">" are dropped; a "<" inside a command
// drops it (a "<X>" when it held anything); a command longer than its
// buffer is answered with a parse error and dropped up to its ">".
void Station::ParseByteDccEx(char c, Ms now) {
  if (c == '<') {
    if (bInFrame && !bOverflow && !sCommand.empty()) Emit("<X>");
    sCommand.clear();
    bInFrame = true;
    bOverflow = false;
    return;
  }
  if (!bInFrame) return;
  if (c == '>') {
    bInFrame = false;
    if (!bOverflow) Parse(sCommand, now);
    sCommand.clear();
    return;
  }
  if (bOverflow || c == '\0') return;
  if (sCommand.size() >= kDccExCommandLength) {
    bOverflow = true;
    Emit("<* Parse error: input buffer overflow *>");
    return;
  }
  sCommand += c;
}

void Station::Parse(std::string_view com, Ms now) {
  if (com.empty()) return;
  ++nCommandsRun;
  if (bResetOnCommand) {
    // A brown-out as the command comes: it is never run nor answered.
    bResetOnCommand = false;
    Reset(now);
    return;
  }
  for (const auto& row : kCommands) {
    if (row.cLetter != com[0]) continue;
    const bool canFail = row.eFailure != Failure::None && (row.cLetter != 'Y' || xCfg.bS88);
    if (canFail && fChance && fChance(Chance::Refuse)) {
      if (row.eFailure == Failure::X) return Emit("<X>");
      // The programming track answers its -1 after the usual time.
      bRefuseCv = true;
      (this->*row.pHandler)(com.substr(1), now);
      bRefuseCv = false;
      return;
    }
    (this->*row.pHandler)(com.substr(1), now);
    return;
  }
}

void Station::Advance(Ms now) {
  // A programming operation that has ended writes its answer first; then
  // the loop reads what the buffer kept, which may start the next one.
  while (!sHeld.empty() && nBusyUntil <= now) {
    EmitDue(nBusyUntil);
    std::string held;
    held.swap(sHeld);
    Feed(held, nBusyUntil);
  }
  EmitDue(now);
}

void Station::EmitDue(Ms now) {
  while (!xTimed.empty() && xTimed.front().nDue <= now) {
    Emit(xTimed.front().sText);
    xTimed.pop_front();
  }
}

std::optional<Ms> Station::NextDue() const {
  std::optional<Ms> due;
  if (!xTimed.empty()) due = xTimed.front().nDue;
  if (!sHeld.empty() && (!due || nBusyUntil < *due)) due = nBusyUntil;
  return due;
}

std::string Station::TakeOutput() {
  std::string s;
  s.swap(sOut);
  return s;
}

void Station::DropOutput() {
  sOut.clear();
  xTimed.clear();
}

void Station::EmitAt(Ms due, std::string token) {
  auto it = std::upper_bound(xTimed.begin(), xTimed.end(), due, [](Ms d, const Timed& t) { return d < t.nDue; });
  xTimed.insert(it, Timed{due, std::move(token)});
}

void Station::Emit(std::string_view token) {
  // In diagnostic mode the UART runs at a sixteenth of its rate: nothing
  // the board writes is readable at the other end.
  if (bDiagnostic) return;
  if (nGarbageLeft != 0) {
    sOut += sGarbage;
    if (nGarbageLeft > 0) --nGarbageLeft;
  } else if (fChance && fGarbage && fChance(Chance::Garbage)) {
    sOut += fGarbage();
  }
  if (nCutLeft != 0 && !token.empty() && token.back() == '>') {
    token.remove_suffix(1);
    if (nCutLeft > 0) --nCutLeft;
  } else if (fChance && !token.empty() && token.back() == '>' && fChance(Chance::Cut)) {
    token.remove_suffix(1);
  }
  sOut += token;
  // DCC-EX ends every frame with a line end.
  if (DccEx()) sOut += '\n';
}

void Station::SetChance(ChanceFn chance, TextFn garbage) {
  fChance = std::move(chance);
  fGarbage = std::move(garbage);
}

void Station::SetGarbage(std::string text, int count) {
  sGarbage = std::move(text);
  nGarbageLeft = sGarbage.empty() ? 0 : count;
}

void Station::SetCut(int count) { nCutLeft = count; }

// --------------------------------------------------------------- handlers

// <s>: power, the registers in motion, the banner, turnouts, outputs.
// DCC-EX: the banner, the power of each track, turnouts, sensors, its
// memory.
void Station::Status(std::string_view, Ms) {
  if (DccEx()) {
    Emit(kDccExBanner);
    for (const std::string& f : PowerFrames()) Emit(f);
    for (const auto& t : xTurnouts) Emit("<H " + Num(t.nId) + " " + Num(t.nStatus) + ">");
    for (const auto& x : xSensors) Emit((x.bActive ? "<Q " : "<q ") + Num(x.nId) + ">");
    FreeRamLine();
    return;
  }
  Emit(bProgOn ? "<p1>" : "<p0>");
  for (int i = 1; i <= kNbRegisters; ++i) {
    const Register& r = xReg[static_cast<size_t>(i)];
    if (r.nSpeed == 0) continue;
    Emit("<T" + Num(i) + " " + Num(r.nSpeed) + (r.nDirection == 1 ? " 1>" : " 0>"));
  }
  const size_t split = kBanner.find("><") + 1;
  Emit(kBanner.substr(0, split));
  Emit(kBanner.substr(split));
  ShowTurnouts(false);
  ShowOutputs(false);
}

// <t register cab speed direction>: speed -1 is an emergency stop. DCC-EX
// also takes <t cab speed direction> (answered by its broadcast alone) and
// <t cab> (the loco's broadcast).
void Station::Throttle(std::string_view args, Ms now) {
  int v[4];
  const int n = ScanInts(args, v, 4);
  if (DccEx()) {
    if (n == 1) {
      Emit(LocoBroadcast(v[0]));
      return;
    }
    if (n != 3 && n != 4) return;
    const int* w = n == 4 ? v + 1 : v;  // cab, speed, direction
    const bool bNew = std::none_of(xLocos.begin(), xLocos.end(), [&](const Loco& l) { return l.nCab == w[0]; });
    Loco& l = MeetLoco(w[0]);
    l.nSpeed = w[1] < 0 ? -1 : std::min(w[1], 126);
    l.nDirection = w[2];
    QueueSlot(Queue::Loco, w[0], now);
    Emit(LocoBroadcast(w[0]));
    if (n == 4 && v[0] >= 1 && v[0] <= kNbRegisters) {
      xReg[static_cast<size_t>(v[0])] = Register{v[1], v[2] < 0 ? 0 : v[2], v[3]};
      Emit("<T " + Num(v[0]) + " " + Num(v[2]) + " " + Num(v[3]) + ">");
    }
    if (bNew) FreeRamLine();
    return;
  }
  if (n != 4) return;
  // The firmware would write past its speed table; this board ignores it.
  if (v[0] < 1 || v[0] > kNbRegisters) return;
  const int speed = v[2] < 0 ? 0 : v[2];
  xReg[static_cast<size_t>(v[0])] = Register{v[1], speed, v[3]};
  Emit("<T" + Num(v[0]) + " " + Num(speed) + " " + Num(v[3]) + ">");
}

// <f cab byte1 [byte2]>: a function group, never answered.
void Station::Function(std::string_view args, Ms) {
  int v[3];
  const int n = ScanInts(args, v, 3);
  if (n < 2) return;
  const int cab = v[0];
  const int b = v[1];
  if (b >= 128 && b < 160) {
    // 100D DDDD: bit 4 is F0, bits 0-3 are F1-F4
    const uint32_t value = ((b >> 4) & 1) | ((b & 0x0F) << 1);
    SetFunctions(cab, 0x1F, value);
  } else if (b >= 176 && b < 192) {
    SetFunctions(cab, 0xFu << 5, static_cast<uint32_t>(b & 0x0F) << 5);
  } else if (b >= 160 && b < 176) {
    SetFunctions(cab, 0xFu << 9, static_cast<uint32_t>(b & 0x0F) << 9);
  } else if ((b == 222 || b == 223) && n == 3) {
    const int first = b == 222 ? 13 : 21;
    SetFunctions(cab, 0xFFu << first, static_cast<uint32_t>(v[2] & 0xFF) << first);
  }
  if (DccEx()) {
    MeetLoco(cab);
    Emit(LocoBroadcast(cab));
  }
}

// <T id address subaddress> defines, <T id state> throws, <T id> deletes,
// <T> lists. DCC-EX also defines <T id DCC address subaddress> (the
// turnout reads closed; the old form makes it read thrown), answers a
// throw with nothing, a close with <H id 0>, and an operation that changes
// nothing with nothing.
void Station::TurnoutCmd(std::string_view args, Ms now) {
  int v[3];
  const int n = ScanInts(args, v, 3);
  if (DccEx()) {
    const size_t dcc = args.find("DCC");
    if (n == 1 && dcc != std::string_view::npos) {
      int w[2];
      if (ScanInts(args.substr(dcc + 3), w, 2) != 2) return Emit("<X>");
      return DefineTurnout(Turnout{v[0], w[0], w[1], 0, true});
    }
    if (n == 3) return DefineTurnout(Turnout{v[0], v[1], v[2], 1, false});
    if (n == 2) {
      Turnout* t = FindTurnout(v[0]);
      if (!t) return Emit("<X>");
      const int state = v[1] != 0;
      if (t->nStatus == state) return;
      SetTurnoutState(*t, state);
      QueueSlot(Queue::Turnout, 0, now);
      if (state == 0) Emit("<H " + Num(t->nId) + " 0>");
      return;
    }
    if (n == -1) {
      if (xTurnouts.empty()) Emit("<X>");
      for (const auto& t : xTurnouts) Emit("<H " + Num(t.nId) + " " + Num(t.nStatus) + ">");
      return;
    }
    // <T id> deletes, as the stock station does (below).
  }
  switch (n) {
    case 3: return DefineTurnout(Turnout{v[0], v[1], v[2], 0});
    case 2: {
      Turnout* t = FindTurnout(v[0]);
      if (!t) {
        Emit("<X>");
        return;
      }
      SetTurnoutState(*t, v[1] != 0);
      Emit("<H" + Num(t->nId) + " " + Num(t->nStatus) + ">");
      return;
    }
    case 1: {
      auto it = std::find_if(xTurnouts.begin(), xTurnouts.end(), [&](const Turnout& t) { return t.nId == v[0]; });
      if (it == xTurnouts.end()) {
        Emit("<X>");
        return;
      }
      xTurnouts.erase(it);
      Emit("<O>");
      return;
    }
    case -1: ShowTurnouts(true); return;
    default: return;
  }
}

// <S id pin pullup> defines, <S id> deletes, <S> lists.
void Station::SensorCmd(std::string_view args, Ms) {
  int v[3];
  switch (ScanInts(args, v, 3)) {
    case 3: {
      auto it = std::find_if(xSensors.begin(), xSensors.end(), [&](const Sensor& s) { return s.nId == v[0]; });
      if (it == xSensors.end()) {
        if (xSensors.size() >= kMaxDefinitions) {
          Emit("<X>");
          return;
        }
        it = xSensors.insert(xSensors.end(), Sensor{});
      }
      *it = Sensor{v[0], v[1], v[2], false};
      Emit("<O>");
      return;
    }
    case 2: Emit("<X>"); return;
    case 1: {
      auto it = std::find_if(xSensors.begin(), xSensors.end(), [&](const Sensor& s) { return s.nId == v[0]; });
      if (it == xSensors.end()) {
        Emit("<X>");
        return;
      }
      xSensors.erase(it);
      Emit("<O>");
      return;
    }
    case -1:
      if (xSensors.empty()) Emit("<X>");
      for (const auto& s : xSensors) {
        Emit(Lead('Q') + Num(s.nId) + " " + Num(s.nPin) + " " + Num(s.nPullUp) + ">");
      }
      return;
    default: return;
  }
}

// <Q>: the state of every sensor.
void Station::SensorStatus(std::string_view, Ms) {
  if (xSensors.empty()) Emit("<X>");
  for (const auto& s : xSensors) Emit(Lead(s.bActive ? 'Q' : 'q') + Num(s.nId) + ">");
}

// <Z id pin flag> defines, <Z id state> sets, <Z id> deletes, <Z> lists.
void Station::OutputCmd(std::string_view args, Ms) {
  int v[3];
  auto find = [&](int id) {
    return std::find_if(xOutputs.begin(), xOutputs.end(), [&](const Output& o) { return o.nId == id; });
  };
  switch (ScanInts(args, v, 3)) {
    case 3: {
      auto it = find(v[0]);
      if (it == xOutputs.end()) {
        if (xOutputs.size() >= kMaxDefinitions) {
          Emit("<X>");
          return;
        }
        it = xOutputs.insert(xOutputs.end(), Output{});
      }
      // Flag bit 1 asks for the start state given in bit 2.
      *it = Output{v[0], v[1], v[2], (v[2] & 2) ? (v[2] >> 2) & 1 : 0};
      Emit("<O>");
      return;
    }
    case 2: {
      auto it = find(v[0]);
      if (it == xOutputs.end()) {
        Emit("<X>");
        return;
      }
      it->nStatus = v[1] != 0;
      Emit(Lead('Y') + Num(it->nId) + " " + Num(it->nStatus) + ">");
      return;
    }
    case 1: {
      auto it = find(v[0]);
      if (it == xOutputs.end()) {
        Emit("<X>");
        return;
      }
      xOutputs.erase(it);
      Emit("<O>");
      return;
    }
    case -1: ShowOutputs(true); return;
    default: return;
  }
}

void Station::PowerOn(std::string_view, Ms) {
  if (DccEx()) return PowerChange(true);
  bMainOn = bProgOn = true;
  Emit("<p1>");
}

void Station::PowerOff(std::string_view, Ms) {
  if (DccEx()) return PowerChange(false);
  bMainOn = bProgOn = false;
  Emit("<p0>");
}

// <R cv callback sub>: answered <rcallback|sub|cv value> once read.
void Station::ReadCv(std::string_view args, Ms now) {
  int v[3];
  if (ScanInts(args, v, 3) != 3) return;
  const int value = CvAnswerable(v[0]) ? Cv(v[0]) : -1;
  Program(now, xCfg.nCvReadDelay, "<r" + Num(v[1]) + "|" + Num(v[2]) + "|" + Num(v[0]) + " " + Num(value) + ">");
}

// <W cv value callback sub>: answered with the value verified, or -1. The
// firmware reads the value into an int but sends and verifies one byte: the
// decoder gets the low byte (-1 gives 255) and the answer echoes the value
// as it was read, so a write of -1 that succeeds still reads "-1".
void Station::WriteCvByte(std::string_view args, Ms now) {
  int v[4];
  if (ScanInts(args, v, 4) != 4) return;
  const bool ok = CvAnswerable(v[0]);
  if (ok) xCv[static_cast<size_t>(v[0] - 1)] = v[1] & 0xFF;
  Program(now, xCfg.nCvWriteDelay,
          "<r" + Num(v[2]) + "|" + Num(v[3]) + "|" + Num(v[0]) + " " + Num(ok ? v[1] : -1) + ">");
}

// <B cv bit value callback sub>: answered <rcallback|sub|cv bit value>.
void Station::WriteCvBit(std::string_view args, Ms now) {
  int v[5];
  if (ScanInts(args, v, 5) != 5) return;
  const bool ok = CvAnswerable(v[0]) && v[1] >= 0 && v[1] <= 7 && (v[2] == 0 || v[2] == 1);
  if (ok) {
    int& cv = xCv[static_cast<size_t>(v[0] - 1)];
    cv = (cv & ~(1 << v[1])) | (v[2] << v[1]);
  }
  Program(now, xCfg.nCvWriteDelay,
          "<r" + Num(v[3]) + "|" + Num(v[4]) + "|" + Num(v[0]) + " " + Num(v[1]) + " " + Num(ok ? v[2] : -1) + ">");
}

// <c>: the main track current; nothing draws current here.
void Station::Current(std::string_view, Ms) { Emit(DccEx() ? "<c CurrentMAIN 0 C Milli 0 1497 1 1497>" : "<a0>"); }

// <E>: definitions to EEPROM, answered with the counts stored.
void Station::Store(std::string_view, Ms) {
  xEeprom.xTurnouts = xTurnouts;
  xEeprom.xSensors = xSensors;
  xEeprom.xOutputs = xOutputs;
  if (DccEx()) {
    const size_t n = xTurnouts.size() + xSensors.size() + xOutputs.size();
    Emit("<* EEPROM used: " + Num(static_cast<int>(16 + 4 * n)) + "/4096 bytes *>");
  }
  Emit("<e " + Num(static_cast<int>(xTurnouts.size())) + " " + Num(static_cast<int>(xSensors.size())) + " " +
       Num(static_cast<int>(xOutputs.size())) + ">");
}

// <e>: EEPROM cleared.
void Station::ClearStore(std::string_view, Ms) {
  xEeprom = Eeprom{};
  Emit("<O>");
}

// <Y modules report> sets the S88 chain up, <Y> asks its state; both are
// answered with the state. The second word switches the unasked reports of
// changes on (1) or off.
void Station::S88(std::string_view args, Ms) {
  int v[2];
  const int n = ScanInts(args, v, 2);
  if (DccEx()) {
    // No such command: the parameters told back, then refused.
    const int k = n < 0 ? 0 : n;
    Emit("<* Opcode=Y params=" + Num(k) + " *>");
    for (int i = 0; i < k; ++i) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(v[i]));
      Emit("<* p[" + Num(i) + "]=" + Num(v[i]) + " (0x" + hex + ") *>");
    }
    Emit("<X>");
    return;
  }
  if (!xCfg.bS88) return;
  if (n == 0) return;
  if (n > 0) {
    if (v[0] < 0 || v[0] > kMaxS88Modules) {
      Emit("<X>");
      return;
    }
    nS88Modules = v[0];
    bS88Report = n == 2 && v[1] != 0;
  }
  Emit(S88Token());
}

// <D>: diagnostic mode slows the clock (and the UART with it) until the
// board is reset: from here on it hears and says nothing.
void Station::Diagnostic(std::string_view, Ms) {
  if (!DccEx()) bDiagnostic = true;  // DCC-EX's diagnostics switch traces, not its clock
}

// < >: a bare line end, for people typing at a serial monitor.
void Station::Blank(std::string_view, Ms) {
  if (!DccEx()) sOut += "\r\n";
}

void Station::Ignore(std::string_view, Ms) {}

// ---------------------------------------------------------- shared pieces

void Station::ShowTurnouts(bool verbose) {
  if (xTurnouts.empty()) Emit("<X>");
  for (const auto& t : xTurnouts) {
    std::string s = "<H" + Num(t.nId);
    if (verbose) s += " " + Num(t.nAddress) + " " + Num(t.nSubAddress);
    Emit(s + " " + Num(t.nStatus) + ">");
  }
}

void Station::ShowOutputs(bool verbose) {
  if (xOutputs.empty()) Emit("<X>");
  for (const auto& o : xOutputs) {
    std::string s = Lead('Y') + Num(o.nId);
    if (verbose) s += " " + Num(o.nPin) + " " + Num(o.nFlag);
    Emit(s + " " + Num(o.nStatus) + ">");
  }
}

// One hexadecimal digit per group of four inputs, group 0 first; the
// group's first input is bit 0 of its digit.
std::string Station::S88Digits() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (int g = 0; g < 2 * nS88Modules; ++g) {
    int d = 0;
    for (int b = 0; b < 4; ++b) d |= xS88[static_cast<size_t>(4 * g + b)] << b;
    s += kHex[d];
  }
  return s;
}

std::string Station::S88Token() const { return "<y " + S88Digits() + ">"; }

void Station::ReportS88Change() {
  if (xCfg.bS88 && bS88Report) Emit(S88Token());
}

// DCC-EX powers the programming track itself for the operation.
bool Station::CvAnswerable(int cv) const {
  return !bRefuseCv && bDecoder && (bProgOn || DccEx()) && cv >= 1 && cv <= kNbCvs;
}

// The stock firmware waits for the decoder; DCC-EX goes on reading.
void Station::Program(Ms now, Ms delay, std::string answer) {
  if (!DccEx()) nBusyUntil = now + delay;
  EmitAt(now + delay, std::move(answer));
}

// Defined anew, or for the first time: <O>, or <X> with the table full.
void Station::DefineTurnout(const Turnout& t) {
  Turnout* p = FindTurnout(t.nId);
  if (!p) {
    if (xTurnouts.size() >= kMaxDefinitions) return Emit("<X>");
    p = &xTurnouts.emplace_back();
  }
  *p = t;
  Emit("<O>");
}

// A turnout kept in EEPROM keeps its position there too.
void Station::SetTurnoutState(Turnout& t, int state) {
  t.nStatus = state;
  for (auto& e : xEeprom.xTurnouts) {
    if (e.nId == t.nId) e.nStatus = t.nStatus;
  }
}

Turnout* Station::FindTurnout(int id) {
  for (auto& t : xTurnouts) {
    if (t.nId == id) return &t;
  }
  return nullptr;
}

void Station::SetFunctions(int cab, uint32_t mask, uint32_t value) {
  auto it = std::find_if(xFunctions.begin(), xFunctions.end(), [&](const FunctionState& f) { return f.nCab == cab; });
  if (it == xFunctions.end()) it = xFunctions.insert(xFunctions.end(), FunctionState{cab, 0});
  it->nMask = (it->nMask & ~mask) | (value & mask);
}

uint32_t Station::Functions(int cab) const {
  for (const auto& f : xFunctions) {
    if (f.nCab == cab) return f.nMask;
  }
  return 0;
}

bool Station::SensorActive(int id) const {
  for (const auto& x : xSensors) {
    if (x.nId == id) return x.bActive;
  }
  return false;
}

// ------------------------------------------------------ DCC-EX's own pieces

std::string Station::Lead(char letter) const {
  std::string s = "<";
  s += letter;
  if (DccEx()) s += ' ';
  return s;
}

// Its start-up after a reset: some thirty lines (with the Wi-Fi probing,
// three rounds more, 1.2 s), its banner near the end. It reads the line
// only when the text is out: what comes meanwhile waits in its buffer.
void Station::StartUpText(Ms boot) {
  auto at = [&](Ms ms, std::string text) { EmitAt(boot + ms, std::move(text)); };
  at(5, "<* License GPLv3 fsf.org (c) dcc-ex.com *>");
  at(8, "<* Scanning I2C bus for devices...\n  No I2C Devices found\n*>");
  at(16, "<* MCP23017 I2C:0x20 Device not detected *>");
  at(20, "<* MCP23017 I2C:0x21 Device not detected *>");
  at(22, "<* Found PORTB pin 13 *>");
  at(24, "<* Pin 55 Max 1497mA (501) *>");
  at(27, "<* Found PORTB pin 12 *>");
  at(29, "<* Pin 54 Max 1497mA (501) *>");
  at(31, "<* Timer 2 A=1 B=6 *>");
  for (Ms t : {Ms{34}, Ms{40}}) {
    at(t, "<* HA mode *>");
    at(t + 1, t == 34 ? "<= A MAIN>" : "<= B PROG>");
    Ms k = t + 2;
    for (const std::string& f : PowerFrames()) at(k++, f);
  }
  at(47, "<@ 0 0 \"DCC-EX v5.6.0\">");
  at(47, "<@ 0 1 \"Lic GPLv3\">");
  Ms banner = 49;
  if (xCfg.bWifiProbe) {
    using namespace std::string_literals;
    for (int round = 1; round <= 3; ++round, banner += 403) {
      at(banner, "<* ++ Wifi Setup Try " + Num(round) + " ++ *>");
      at(banner + 1, "<* Wifi Check: [+IPD\0] *>"s);
      at(banner + 201, "<* TIMEOUT after 200ms *>");
      at(banner + 202, "<* Wifi Check: [\r\nOK\r\n\0] *>"s);
      at(banner + 401, "<* TIMEOUT after 200ms *>");
      at(banner + 402, "<@ 0 4 \"WiFi no AT chip\">");
    }
  }
  at(banner, std::string(kDccExBanner));
  at(banner + 1, "<@ 0 3 \"Ready\">");
  Ms k = banner + 2;
  for (const std::string& f : PowerFrames()) at(k++, f);
  at(k, "<@ 0 3 \"Free RAM= 5700b\">");
  nBusyUntil = boot + k;
}

// The power of each track, then of all, then of each track that is on,
// then its display line.
std::vector<std::string> Station::PowerFrames() const {
  auto bit = [](bool on) { return std::string(on ? "1" : "0"); };
  std::vector<std::string> x = {"<p" + bit(bMainOn) + " A>", "<p" + bit(bProgOn) + " B>", "<p" + bit(bMainOn) + ">"};
  if (bMainOn) x.push_back("<p1 MAIN>");
  if (bProgOn) x.push_back("<p1 PROG>");
  x.push_back(bMainOn ? "<@ 0 2 \"PWR On\">" : "<@ 0 2 \"PWR Off\">");
  return x;
}

// <1> / <0>: nothing when both tracks are so already.
void Station::PowerChange(bool on) {
  if (bMainOn == on && bProgOn == on) return;
  bMainOn = bProgOn = on;
  for (const std::string& f : PowerFrames()) Emit(f);
  if (!on) FreeRamLine();
}

void Station::FreeRamLine() {
  Emit("<@ 0 3 \"Free RAM= " + Num(nFreeRam) + "b\">");
  nFreeRam = std::max(1000, nFreeRam - 12);
}

// A queue's first use after a reset is announced: at once for locos,
// 60 ms later for accessories and turnouts, 135 ms for main-track writes.
void Station::QueueSlot(Queue q, int loco, Ms now) {
  if (std::find(xSlots.begin(), xSlots.end(), q) != xSlots.end()) return;
  const int n = static_cast<int>(xSlots.size());
  xSlots.push_back(q);
  const bool bTurnout = q == Queue::Turnout;
  const std::string text = "<* New DCC queue slot type=" + Num(bTurnout ? 7 : 6) + " length=" + Num(bTurnout ? 2 : 3) +
                           " loco=" + Num(loco) + " q1=0 q2=" + Num(n) + " created=" + Num(n) + " *>";
  switch (q) {
    case Queue::Loco: Emit(text); break;
    case Queue::Accessory:
    case Queue::Turnout: EmitAt(now + 60, text); break;
    case Queue::Pom: EmitAt(now + 135, text); break;
  }
}

Station::Loco& Station::MeetLoco(int cab) {
  for (auto& l : xLocos) {
    if (l.nCab == cab) return l;
  }
  return xLocos.emplace_back(Loco{cab, 0, 1});
}

// <l cab slot speedbyte functions>: the speed byte of 128 steps (0 stop,
// 1 emergency stop, 2-127 speeds 1-126) with bit 7 forward; slot -1 for a
// loco it does not know.
std::string Station::LocoBroadcast(int cab) const {
  for (const auto& l : xLocos) {
    if (l.nCab != cab) continue;
    const int steps = l.nSpeed < 0 ? 1 : l.nSpeed == 0 ? 0 : l.nSpeed + 1;
    const int byte = steps + (l.nDirection == 1 ? 128 : 0);
    return "<l " + Num(cab) + " 0 " + Num(byte) + " " + Num(static_cast<int>(Functions(cab))) + ">";
  }
  return "<l " + Num(cab) + " -1 128 0>";
}

// <JT> lists the turnouts' ids, <JT id> tells one's state.
void Station::JCommand(std::string_view args, Ms) {
  if (!DccEx() || args.empty() || args[0] != 'T') return;
  int v[1];
  if (ScanInts(args.substr(1), v, 1) != 1) {
    std::string s = "<jT";
    for (const auto& t : xTurnouts) s += " " + Num(t.nId);
    return Emit(s + ">");
  }
  const Turnout* t = FindTurnout(v[0]);
  if (!t) return Emit("<X>");
  Emit("<jT " + Num(t->nId) + (t->nStatus ? " T" : " C") + " \"\">");
}

void Station::PomWrite(std::string_view, Ms now) {
  if (DccEx()) QueueSlot(Queue::Pom, 0, now);
}

void Station::AccessoryPacket(std::string_view, Ms now) {
  if (DccEx()) QueueSlot(Queue::Accessory, 0, now);
}

void Station::SlotCount(std::string_view, Ms) {
  if (DccEx()) Emit("<# 50>");
}

}  // namespace dccsim
