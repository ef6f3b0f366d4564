// Command station model: dispatch of station commands, then power, locos,
// accessories and feedback, the programming track, control and queries.
#include "xpn_station.h"

#include <cstdio>
#include <cstring>

namespace xpn {

namespace {

// Speed-step mode (0 14, 1 27, 2 28, 3 128) to the low bits of the E4 id byte.
constexpr uint8_t kModeId[4] = {0x00, 0x01, 0x02, 0x04};

// Emergency-stop speed byte, direction kept: 1 is the stop code of every
// speed-step mode.
uint8_t EStopSpeed(uint8_t speed) { return static_cast<uint8_t>((speed & 0x80) | 0x01); }

// Decoder defaults of the programming track: address 3, 28 steps, and a
// version and maker readable by a throttle.
void DefaultCvs(uint8_t* cv) {
  // The buffer must hold 1025 bytes: a CV number is used directly as the index, so CV 1024 needs
  // the last byte and entry 0 stays unused.
  std::memset(cv, 0, 1025);
  cv[1] = 3;
  cv[7] = 0x10;
  cv[8] = 0x0D;
  cv[29] = 0x06;
}

}  // namespace

// The held hook is called 2560 times from inside this constructor (1024 CVs, 1024 turnouts, 512
// inputs), so it must be able to take calls before the caller has a finished station object.
CommandStation::CommandStation(const StationConfig& c, Emit emit, Timer timer, Held held)
    : cfg(c), fEmit(std::move(emit)), fTimer(std::move(timer)), fHeld(std::move(held)) {
  // This has to come before the loop, because xCv has no initializer of its own and HoldCv reads
  // it.
  DefaultCvs(xCv);
  for (unsigned n = 1; n <= 1024; ++n) {
    HoldCv(n);
    HoldTurnout(n);
    if (n >= 513) HoldInput(n);
  }
}

// ------------------------------------------------------------- dispatch

void CommandStation::Handle(const Frame& f) {
  // The header carries the length, so each case knows its data bytes are there.
  const auto& d = f.xData;
  // A recognised command returns from its case. A known header with an unknown subcommand breaks
  // out of the switch instead, and so shares the 61 82 answer at the end with unknown headers.
  switch (f.cHeader) {
    case 0x21:
      switch (d[0]) {
        case 0x81: return OnResume(true);
        case 0x80: return OnPowerOff(true);
        case 0x21:
          if (cfg.bXBusVersion) return Send({0x62, 0x21, cfg.cVersion}, To::Pc);
          return Send({0x63, 0x21, cfg.cVersion, cfg.cId}, To::Pc);
        case 0x24: return Send({0x62, 0x22, StatusByte()}, To::Pc);
        case 0x10: return OnServiceResult();
      }
      break;
    case 0x80: return OnEmergencyStop(true);
    case 0x92: return OnStopLoco(LocoAddress(d[0], d[1]));
    case 0x22:
      // One byte cannot carry 256, so CV 0 on the wire stands for it.
      if (d[0] == 0x15) return StartProg(false, d[1] ? d[1] : 256, 0, 0x14, false);
      if ((d[0] & 0xFC) == 0x18) {
        // The low two bits of the id byte are the high bits of a ten-bit CV number: 19 05 gives
        // 0x105 = 261. Zero stands for 1024, which does not fit in ten bits.
        const unsigned cv = ((d[0] & 3u) << 8) | d[1];
        return StartProg(false, cv ? cv : 1024, 0, 0x14, true);
      }
      break;
    case 0x23:
      if (d[0] == 0x16) return StartProg(true, d[1] ? d[1] : 256, d[2], 0x14, false);
      if ((d[0] & 0xFC) == 0x1C) {
        const unsigned cv = ((d[0] & 3u) << 8) | d[1];
        return StartProg(true, cv ? cv : 1024, d[2], 0x14, true);
      }
      break;
    case 0x42:
      if ((d[1] & 0xFE) == 0x80) return OnAccessoryInfo(d[0], d[1] & 1);
      break;
    case 0x52:
      if ((d[1] & 0xF0) == 0x80) return OnAccessoryOper(d[0], d[1]);
      break;
    case 0xE3:
      if (d[0] == 0x00) return OnLocoInfo(LocoAddress(d[1], d[2]));
      if (d[0] == 0x07) return OnFunctionStatus(LocoAddress(d[1], d[2]));
      break;
    case 0xE4:
      if (d[0] >= 0x10 && d[0] <= 0x13) return OnSpeed(d[0], LocoAddress(d[1], d[2]), d[3]);
      if (d[0] >= 0x20 && d[0] <= 0x22) return OnFunction(d[0], LocoAddress(d[1], d[2]), d[3]);
      break;
    case 0xE6:
      if (d[0] == 0x30 && (d[3] & 0xF0) == 0xE0 && (d[3] & 0x0C) != 0) return OnPom(LocoAddress(d[1], d[2]), d);
      break;
  }
  NotSupported();
}

// ------------------------------------------------------------------ power

uint8_t CommandStation::StatusByte() const {
  uint8_t s = 0;
  // Only the two lowest bits trade places. With power off alone the byte is 0x01 in standard order
  // and 0x02 when swapped; with both states set it is 0x03 either way.
  const uint8_t offBit = cfg.bSwappedStatus ? 0x02 : 0x01;
  const uint8_t stopBit = cfg.bSwappedStatus ? 0x01 : 0x02;
  if (bPowerOff) s |= offBit;
  if (bEStop) s |= stopBit;
  if (bService) s |= 0x08;
  return s;
}

void CommandStation::OnResume(bool answer) {
  // Resuming ends power off, emergency stop and service mode together. It also discards a finished
  // programming result, so a later request for it gets 61 82.
  bPowerOff = bEStop = bService = false;
  bProgDone = false;
  if (answer && !cfg.bBroadcastOnly) Ack();
  Send({0x61, 0x01}, To::All);
}

void CommandStation::OnPowerOff(bool answer) {
  bPowerOff = true;
  if (answer && !cfg.bBroadcastOnly) Ack();
  Send({0x61, 0x00}, To::All);
}

void CommandStation::OnEmergencyStop(bool answer) {
  bEStop = true;
  // Only locos already in the map are touched. The direction bit survives the stop: a speed byte
  // of 0x9A becomes 0x81.
  for (auto& [addr, l] : xLocos) {
    l.cSpeed = EStopSpeed(l.cSpeed);
    HoldLoco(addr, l);
  }
  if (answer && !cfg.bBroadcastOnly) Ack();
  Send({0x81, 0x00}, To::All);
}

// These three are the control channel's way in. No PC command is waiting for an answer, so answer
// is false and just the broadcast goes out.
void CommandStation::PowerOff() { OnPowerOff(false); }
void CommandStation::Resume() { OnResume(false); }
void CommandStation::EmergencyStop() { OnEmergencyStop(false); }

void CommandStation::EnterService() {
  // Entering twice is silent: the broadcast marks the change into service mode, not each request
  // for it.
  if (bService) return;
  bService = true;
  Send({0x61, 0x02}, To::All);
}

// ------------------------------------------------------------------ locos

Loco& CommandStation::LocoAt(uint16_t addr) {
  // Creates the loco on first use, so even an information query leaves an entry behind and reports
  // it as held. The returned reference stays valid while others are added, since std::map does not
  // move its elements.
  auto it = xLocos.find(addr);
  if (it == xLocos.end()) {
    Loco l;
    l.cMode = cfg.cDefaultMode;
    it = xLocos.emplace(addr, l).first;
    HoldLoco(addr, l);
  }
  return it->second;
}

// A loco as its information answer tells it: the speed step, F0-F12 (F0 in
// bit 0), its speed steps and whether another throttle has it.
void CommandStation::HoldLoco(uint16_t addr, const Loco& l) {
  static const char* kSteps[4] = {"14", "27", "28", "128"};
  char v[80];
  std::snprintf(v, sizeof v, "speed:%d,f:%u,steps:%s,other:%d", SpeedStep(l.cSpeed, l.cMode & 3), l.nFunc & 0x1FFFu,
                kSteps[l.cMode & 3], l.bOther ? 1 : 0);
  fHeld("loco:" + std::to_string(addr), v);
}

void CommandStation::OnLocoInfo(uint16_t addr) {
  const Loco& l = LocoAt(addr);
  const uint8_t id = static_cast<uint8_t>(kModeId[l.cMode & 3] | (l.bOther ? 0x08 : 0));
  // The stored order differs from the wire order. F0 moves from bit 0 to bit 4 and F1-F4 move down
  // to bits 0-3, so F0 and F1 on (0x0003) give 0x11. The second byte is F5-F12 shifted down by
  // five.
  const uint8_t g1 = static_cast<uint8_t>(((l.nFunc & 1) << 4) | ((l.nFunc >> 1) & 0x0F));
  const uint8_t g2 = static_cast<uint8_t>((l.nFunc >> 5) & 0xFF);
  Send({0xE4, id, l.cSpeed, g1, g2}, To::Pc);
}

void CommandStation::OnFunctionStatus(uint16_t addr) {
  LocoAt(addr);
  Send({0xE3, 0x50, 0x00, 0x00}, To::Pc);  // every function on/off, none momentary
}

void CommandStation::OnSpeed(uint8_t id, uint16_t addr, uint8_t speed) {
  Loco& l = LocoAt(addr);
  // The ids 0x10 to 0x13 map straight to modes 0 to 3. This is not the coding used in the
  // information answer, where mode 3 is told as 0x04 through kModeId.
  l.cMode = id & 3;
  l.cSpeed = speed;
  // A command from the PC takes the loco back from another throttle, undoing what TakeOver set.
  l.bOther = false;
  HoldLoco(addr, l);
  if (cfg.bZ21E7 && l.cMode == 3) return Send({0xE7, 0, 0, 0, 0, 0, 0, 0}, To::Pc);
  Ack();
}

void CommandStation::OnFunction(uint8_t id, uint16_t addr, uint8_t group) {
  Loco& l = LocoAt(addr);
  uint16_t f = l.nFunc;
  // Each group replaces just its own bits and leaves the other functions as they were. For id 0x20
  // a group byte of 0x11 sets F0 from bit 4 and F1 from bit 0, giving 0x0003 in the low five bits.
  switch (id) {
    case 0x20:  // 000 F0 F4 F3 F2 F1
      f = static_cast<uint16_t>((f & ~0x1Fu) | ((group >> 4) & 1) | ((group & 0x0F) << 1));
      break;
    case 0x21:  // F8 F7 F6 F5
      f = static_cast<uint16_t>((f & ~0x1E0u) | ((group & 0x0F) << 5));
      break;
    case 0x22:  // F12 F11 F10 F9
      f = static_cast<uint16_t>((f & ~0x1E00u) | ((group & 0x0F) << 9));
      break;
  }
  l.nFunc = f;
  l.bOther = false;
  HoldLoco(addr, l);
  Ack();
}

void CommandStation::OnStopLoco(uint16_t addr) {
  Loco& l = LocoAt(addr);
  l.cSpeed = EStopSpeed(l.cSpeed);
  HoldLoco(addr, l);
  if (cfg.bZ21E7) return Send({0xE7, 0, 0, 0, 0, 0, 0, 0}, To::Pc);
  Ack();
}

void CommandStation::OnPom(uint16_t addr, const Bytes& d) {
  // E6 30 AH AL C CV D: C = 111K 11AA with K-bits selecting verify/bit/byte.
  if ((d[3] & 0xFC) == 0xEC) {
    // The CV number is zero-based here, unlike on the programming track: EC 1C gives 0x01C + 1 =
    // CV 29. The range is therefore 1 to 1024 with no special case for zero.
    const unsigned cv = (((d[3] & 3u) << 8) | d[4]) + 1;
    LocoAt(addr).xPomCv[cv] = d[5];
  }
  Ack();
}

void CommandStation::TakeOver(uint16_t addr, int speedByte) {
  Loco& l = LocoAt(addr);
  l.bOther = true;
  // A negative value keeps the present speed; otherwise the low eight bits are taken as the wire
  // speed byte, direction included.
  if (speedByte >= 0) l.cSpeed = static_cast<uint8_t>(speedByte);
  HoldLoco(addr, l);
  uint8_t ah, al;
  LocoAddressBytes(addr, ah, al);
  Send({0xE3, 0x40, ah, al}, To::Pc);
}

// ----------------------------------------------- accessories and feedback

// ITTN ZZZZ of group address a, nibble 0/1: switching decoder (TT 00) for
// addresses 0-63, feedback module (TT 10) for 64-127.
uint8_t CommandStation::NibbleByte(uint8_t a, unsigned nibble) const {
  uint8_t z = 0;
  if (a < 64) {
    // Each nibble covers two turnouts with two bits apiece. Address 1, nibble 1 starts at turnout
    // 7; with 7 at output 2 and 8 at output 1 the result is 0x10 | 2 | (1 << 2) = 0x16.
    const unsigned first = a * 4u + nibble * 2u + 1;  // 1-based turnout
    z = static_cast<uint8_t>((xTurnout[first] & 3) | ((xTurnout[first + 1] & 3) << 2));
    return static_cast<uint8_t>((nibble << 4) | z);
  }
  if (a < 128) {
    // Each nibble covers four inputs with one bit apiece. Address 64, nibble 0 starts at input
    // 513, and address 127, nibble 1 ends at 1024, the last array entry.
    const unsigned first = a * 8u + nibble * 4u + 1;  // 1-based input
    for (unsigned i = 0; i < 4; ++i) {
      if (xInput[first + i]) z = static_cast<uint8_t>(z | (1u << i));
    }
  }
  return static_cast<uint8_t>(0x40 | (nibble << 4) | z);
}

void CommandStation::OnAccessoryInfo(uint8_t a, uint8_t nibble) { Send({0x42, a, NibbleByte(a, nibble)}, To::Pc); }

void CommandStation::OnAccessoryOper(uint8_t a, uint8_t d) {
  // 1000 DBBP: D activate, BB output pair of the decoder, P output of the pair.
  const unsigned bb = (d >> 1) & 3;
  // Address 1 with 0x8D has D set, BB = 2 and P = 1, so turnout 7 goes to output 2. The largest
  // case, address 255 with BB = 3, is 1024 and still inside the array.
  const unsigned n = a * 4u + bb + 1;
  // Switching an output off leaves the turnout where it lies, so such a command is acknowledged
  // but changes and broadcasts nothing.
  if (d & 0x08) {
    xTurnout[n] = static_cast<uint8_t>((d & 1) + 1);
    HoldTurnout(n);
  }
  Ack();
  if (d & 0x08) {
    const unsigned nibble = bb >> 1;
    // Decoders above 63 share their addresses with feedback modules: they
    // are reported as switching decoders all the same.
    const uint8_t z = static_cast<uint8_t>((xTurnout[a * 4u + nibble * 2u + 1] & 3) |
                                           ((xTurnout[a * 4u + nibble * 2u + 2] & 3) << 2));
    Send({0x42, a, static_cast<uint8_t>((nibble << 4) | z)}, To::All);
  }
}

bool CommandStation::ThrowTurnout(unsigned n, unsigned output) {
  if (n < 1 || n > 1024 || output > 1) return false;
  // This is the reverse of the calculation in OnAccessoryOper: turnout 7 gives address 1 and
  // operation byte 0x8D. Turnout 1024 gives address 255, so the cast loses nothing.
  const uint8_t a = static_cast<uint8_t>((n - 1) / 4);
  const uint8_t d = static_cast<uint8_t>(0x88 | (((n - 1) % 4) << 1) | output);
  // The same as an operation by another throttle, without our ack.
  xTurnout[n] = static_cast<uint8_t>(output + 1);
  HoldTurnout(n);
  const unsigned nibble = ((d >> 1) & 3) >> 1;
  const uint8_t z =
      static_cast<uint8_t>((xTurnout[a * 4u + nibble * 2u + 1] & 3) | ((xTurnout[a * 4u + nibble * 2u + 2] & 3) << 2));
  Send({0x42, a, static_cast<uint8_t>((nibble << 4) | z)}, To::All);
  return true;
}

bool CommandStation::SetInputs(const std::vector<unsigned>& inputs, bool occupied) {
  // The whole list is checked before anything is stored, so one bad number leaves every input
  // unchanged.
  for (unsigned n : inputs) {
    if (n < 513 || n > 1024) return false;
  }
  // Changed nibbles in order of first change, then one broadcast with up to
  // seven address/data pairs a frame.
  std::vector<unsigned> nibbles;
  for (unsigned n : inputs) {
    // Inputs already in the wanted state are skipped, which also covers a number listed twice. If
    // nothing changes, no frame is sent and the call still succeeds.
    if (xInput[n] == occupied) continue;
    xInput[n] = occupied;
    HoldInput(n);
    // Half-byte groups are numbered through all addresses: input 518 is group 129, which splits
    // below into address 64 and nibble 1.
    const unsigned g = (n - 1) / 4;
    bool seen = false;
    for (unsigned x : nibbles) seen = seen || x == g;
    if (!seen) nibbles.push_back(g);
  }
  // Nine changed nibbles leave as one frame with seven pairs and a second with two. All inputs are
  // stored by now, so each nibble byte shows the final state.
  for (size_t i = 0; i < nibbles.size(); i += 7) {
    Bytes b{0x40};
    for (size_t j = i; j < nibbles.size() && j < i + 7; ++j) {
      const uint8_t a = static_cast<uint8_t>(nibbles[j] / 2);
      b.push_back(a);
      b.push_back(NibbleByte(a, nibbles[j] & 1));
    }
    Send(b, To::All);
  }
  return true;
}

// ------------------------------------------------------ programming track

void CommandStation::StartProg(bool write, unsigned cv, uint8_t value, uint8_t idBase, bool extended) {
  // A second operation is refused before any field is written, so the running one keeps its CV,
  // value and direction.
  if (bProgBusy) return Send({0x61, 0x1F}, To::Pc);
  const bool entering = !bService;
  bService = true;
  bProgBusy = true;
  bProgDone = false;
  nProgCv = cv;
  cProgIdBase = idBase;
  bProgExtended = extended;
  // The LI-USB acknowledges and passes the station's entry broadcast on;
  // the serial interfaces hand the broadcast over as the answer.
  if (entering) {
    if (cfg.bUsb) Ack();
    Send({0x61, 0x02}, To::All);
  } else {
    Ack();
  }
  bProgWrite = write;
  cProgValue = value;
  // The timer is not cancelled when FinishProg is called early from the control channel. If a new
  // operation has started by then, its number differs and the old timer cannot end it.
  const unsigned gen = ++nProgGen;
  fTimer(cfg.nProgMs, [this, gen] {
    if (gen == nProgGen) FinishProg();
  });
}

bool CommandStation::FinishProg() {
  if (!bProgBusy) return false;
  bProgBusy = false;
  bProgDone = true;
  // The track's content is looked at when the operation ends, not when it starts, so changing it
  // meanwhile decides the outcome. Without a working decoder the CV keeps its value, even for a
  // write.
  switch (eProg) {
    case ProgTrack::Short: nProgResult = 0x12; break;
    case ProgTrack::NoDecoder: nProgResult = 0x13; break;
    case ProgTrack::Decoder:
      nProgResult = 0;
      if (bProgWrite) {
        xCv[nProgCv] = cProgValue;
        HoldCv(nProgCv);
      }
      // Reads and writes both end with the stored CV value, which is what the result answer
      // carries.
      cProgValue = xCv[nProgCv];
      break;
  }
  return true;
}

void CommandStation::OnServiceResult() {
  if (bProgBusy) return Send({0x61, 0x1F}, To::Pc);
  if (!bService || !bProgDone) return NotSupported();
  // The result is not used up by asking: it can be fetched again until the next operation or a
  // resume clears it.
  if (nProgResult) return Send({0x61, static_cast<uint8_t>(nProgResult)}, To::Pc);
  // Only the extended form returns the CV's high bits in the id: CV 261 is answered as 15 05. CV
  // 1024 gives 14 00, because its bit 10 is masked away, matching the zero that asked for it.
  const uint8_t id = bProgExtended ? static_cast<uint8_t>(cProgIdBase | ((nProgCv >> 8) & 3)) : cProgIdBase;
  Send({0x63, id, static_cast<uint8_t>(nProgCv & 0xFF), cProgValue}, To::Pc);
}

bool CommandStation::SetCv(unsigned cv, uint8_t v) {
  if (cv < 1 || cv > 1024) return false;
  xCv[cv] = v;
  HoldCv(cv);
  return true;
}

int CommandStation::GetCv(unsigned cv) const { return cv >= 1 && cv <= 1024 ? xCv[cv] : -1; }

// ---------------------------------------------------------------- queries

std::string CommandStation::StateText() const {
  char buf[160];
  // A running operation takes precedence over an older result, and the status byte follows the
  // configured bit order while the named fields do not.
  std::snprintf(buf, sizeof buf, "power=%s estop=%d service=%d prog=%s status=0x%02X", bPowerOff ? "off" : "on",
                bEStop ? 1 : 0, bService ? 1 : 0,
                bProgBusy   ? "busy"
                : bProgDone ? "done"
                            : "idle",
                StatusByte());
  return buf;
}

std::string CommandStation::LocoText(uint16_t addr) const {
  static const char* kSteps[4] = {"14", "27", "28", "128"};
  auto it = xLocos.find(addr);
  // Asking from the control channel must not create a loco, hence the plain search instead of
  // LocoAt.
  if (it == xLocos.end()) return "unknown";
  char buf[120];
  std::snprintf(buf, sizeof buf, "steps=%s speed=0x%02X f=0x%04X other=%d", kSteps[it->second.cMode & 3],
                it->second.cSpeed, it->second.nFunc, it->second.bOther ? 1 : 0);
  return buf;
}

int CommandStation::Turnout(unsigned n) const { return n >= 1 && n <= 1024 ? xTurnout[n] : -1; }
int CommandStation::Input(unsigned n) const { return n >= 513 && n <= 1024 ? xInput[n] : -1; }

int CommandStation::PomCv(uint16_t addr, unsigned cv) const {
  // A loco never seen and a CV never written both give -1, which no stored byte can equal.
  auto it = xLocos.find(addr);
  if (it == xLocos.end()) return -1;
  auto c = it->second.xPomCv.find(cv);
  return c == it->second.xPomCv.end() ? -1 : c->second;
}

}  // namespace xpn
