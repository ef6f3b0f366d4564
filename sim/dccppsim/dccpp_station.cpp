// DCC++ base station model: reset and boot, the serial parser, the timed
// answers and the output faults, then one handler per command letter in the
// order of the command table, then the shared pieces (turnout and output
// listings, S88 state, programming track).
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
const Station::CommandRow Station::kCommands[] = {
    {'s', &Station::Status,       Failure::None},
    {'t', &Station::Throttle,     Failure::None},
    {'f', &Station::Function,     Failure::None},
    {'a', &Station::Ignore,       Failure::None},    // accessory packet: no answer
    {'T', &Station::TurnoutCmd,   Failure::X},
    {'S', &Station::SensorCmd,    Failure::X},
    {'Q', &Station::SensorStatus, Failure::None},
    {'Z', &Station::OutputCmd,    Failure::X},
    {'w', &Station::Ignore,       Failure::None},    // CV byte on the main track: no answer
    {'b', &Station::Ignore,       Failure::None},    // CV bit on the main track: no answer
    {'W', &Station::WriteCvByte,  Failure::Minus1},
    {'B', &Station::WriteCvBit,   Failure::Minus1},
    {'R', &Station::ReadCv,       Failure::Minus1},
    {'1', &Station::PowerOn,      Failure::None},
    {'0', &Station::PowerOff,     Failure::None},
    {'c', &Station::Current,      Failure::None},
    {'E', &Station::Store,        Failure::None},
    {'e', &Station::ClearStore,   Failure::None},
    {'Y', &Station::S88,          Failure::X},
    {'D', &Station::Diagnostic,   Failure::None},
    {' ', &Station::Blank,        Failure::None},
};

Station::Station(const Config& cfg) : xCfg(cfg) {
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
  }
  // A reset empties the receive buffer, ends a programming operation and
  // brings the clock back from diagnostic mode.
  sHeld.clear();
  nBusyUntil = 0;
  bDiagnostic = false;
  // The boot loader holds the line until the sketch runs: what the driver
  // sends meanwhile never reaches the parser.
  nBootUntil = now + xCfg.nBootDelay;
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
    ParseByte(bytes[i], now);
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

void Station::Parse(std::string_view com, Ms now) {
  if (com.empty()) return;
  ++nCommandsRun;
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
  auto it = std::upper_bound(xTimed.begin(), xTimed.end(), due,
                             [](Ms d, const Timed& t) { return d < t.nDue; });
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
void Station::Status(std::string_view, Ms) {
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

// <t register cab speed direction>: speed -1 is an emergency stop.
void Station::Throttle(std::string_view args, Ms) {
  int v[4];
  if (ScanInts(args, v, 4) != 4) return;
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
}

// <T id address subaddress> defines, <T id state> throws, <T id> deletes,
// <T> lists.
void Station::TurnoutCmd(std::string_view args, Ms) {
  int v[3];
  switch (ScanInts(args, v, 3)) {
    case 3: {
      Turnout* t = FindTurnout(v[0]);
      if (!t) {
        if (xTurnouts.size() >= kMaxDefinitions) {
          Emit("<X>");
          return;
        }
        t = &xTurnouts.emplace_back();
      }
      *t = Turnout{v[0], v[1], v[2], 0};
      Emit("<O>");
      return;
    }
    case 2: {
      Turnout* t = FindTurnout(v[0]);
      if (!t) {
        Emit("<X>");
        return;
      }
      t->nStatus = v[1] != 0;
      // A turnout kept in EEPROM keeps its position there too.
      for (auto& e : xEeprom.xTurnouts) {
        if (e.nId == t->nId) e.nStatus = t->nStatus;
      }
      Emit("<H" + Num(t->nId) + " " + Num(t->nStatus) + ">");
      return;
    }
    case 1: {
      auto it = std::find_if(xTurnouts.begin(), xTurnouts.end(),
                             [&](const Turnout& t) { return t.nId == v[0]; });
      if (it == xTurnouts.end()) {
        Emit("<X>");
        return;
      }
      xTurnouts.erase(it);
      Emit("<O>");
      return;
    }
    case -1:
      ShowTurnouts(true);
      return;
    default:
      return;
  }
}

// <S id pin pullup> defines, <S id> deletes, <S> lists.
void Station::SensorCmd(std::string_view args, Ms) {
  int v[3];
  switch (ScanInts(args, v, 3)) {
    case 3: {
      auto it = std::find_if(xSensors.begin(), xSensors.end(),
                             [&](const Sensor& s) { return s.nId == v[0]; });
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
    case 2:
      Emit("<X>");
      return;
    case 1: {
      auto it = std::find_if(xSensors.begin(), xSensors.end(),
                             [&](const Sensor& s) { return s.nId == v[0]; });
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
        Emit("<Q" + Num(s.nId) + " " + Num(s.nPin) + " " + Num(s.nPullUp) + ">");
      }
      return;
    default:
      return;
  }
}

// <Q>: the state of every sensor.
void Station::SensorStatus(std::string_view, Ms) {
  if (xSensors.empty()) Emit("<X>");
  for (const auto& s : xSensors) Emit((s.bActive ? "<Q" : "<q") + Num(s.nId) + ">");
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
      Emit("<Y" + Num(it->nId) + " " + Num(it->nStatus) + ">");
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
    case -1:
      ShowOutputs(true);
      return;
    default:
      return;
  }
}

void Station::PowerOn(std::string_view, Ms) {
  bMainOn = bProgOn = true;
  Emit("<p1>");
}

void Station::PowerOff(std::string_view, Ms) {
  bMainOn = bProgOn = false;
  Emit("<p0>");
}

// <R cv callback sub>: answered <rcallback|sub|cv value> once read.
void Station::ReadCv(std::string_view args, Ms now) {
  int v[3];
  if (ScanInts(args, v, 3) != 3) return;
  const int value = CvAnswerable(v[0]) ? Cv(v[0]) : -1;
  Program(now, xCfg.nCvReadDelay,
          "<r" + Num(v[1]) + "|" + Num(v[2]) + "|" + Num(v[0]) + " " + Num(value) + ">");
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
          "<r" + Num(v[3]) + "|" + Num(v[4]) + "|" + Num(v[0]) + " " + Num(v[1]) + " " +
              Num(ok ? v[2] : -1) + ">");
}

// <c>: the main track current; nothing draws current here.
void Station::Current(std::string_view, Ms) { Emit("<a0>"); }

// <E>: definitions to EEPROM, answered with the counts stored.
void Station::Store(std::string_view, Ms) {
  xEeprom.xTurnouts = xTurnouts;
  xEeprom.xSensors = xSensors;
  xEeprom.xOutputs = xOutputs;
  Emit("<e " + Num(static_cast<int>(xTurnouts.size())) + " " + Num(static_cast<int>(xSensors.size())) +
       " " + Num(static_cast<int>(xOutputs.size())) + ">");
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
  if (!xCfg.bS88) return;
  int v[2];
  const int n = ScanInts(args, v, 2);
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
void Station::Diagnostic(std::string_view, Ms) { bDiagnostic = true; }

// < >: a bare line end, for people typing at a serial monitor.
void Station::Blank(std::string_view, Ms) { sOut += "\r\n"; }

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
    std::string s = "<Y" + Num(o.nId);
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

bool Station::CvAnswerable(int cv) const {
  return !bRefuseCv && bDecoder && bProgOn && cv >= 1 && cv <= kNbCvs;
}

void Station::Program(Ms now, Ms delay, std::string answer) {
  nBusyUntil = now + delay;
  EmitAt(nBusyUntil, std::move(answer));
}

Turnout* Station::FindTurnout(int id) {
  for (auto& t : xTurnouts) {
    if (t.nId == id) return &t;
  }
  return nullptr;
}

void Station::SetFunctions(int cab, uint32_t mask, uint32_t value) {
  auto it = std::find_if(xFunctions.begin(), xFunctions.end(),
                         [&](const FunctionState& f) { return f.nCab == cab; });
  if (it == xFunctions.end()) it = xFunctions.insert(xFunctions.end(), FunctionState{cab, 0});
  it->nMask = (it->nMask & ~mask) | (value & mask);
}

uint32_t Station::Functions(int cab) const {
  for (const auto& f : xFunctions) {
    if (f.nCab == cab) return f.nMask;
  }
  return 0;
}

}  // namespace dccsim
