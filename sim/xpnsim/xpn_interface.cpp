// Interface model: type table, line-rate check, frame cutting, interface
// commands (F0, F2 01, F2 02), injected answers, the random faults, then
// the control commands.
#include "xpn_interface.h"

#include <cstdio>
#include <iterator>

namespace xpn {

namespace {

constexpr IfTypeRow kIfTypes[] = {
    // name       type             baud   usb    F0     F2 01  F2 02  HW    SW
    {"li-usb", IfType::LiUsb, 57600, true, true, true, false, 0x10, 0x11},
    {"li-101f", IfType::Li101F, 19200, false, true, true, true, 0x10, 0x10},
    {"li-100f", IfType::Li100F, 19200, false, true, true, false, 0x10, 0x03},
    {"li-100", IfType::Li100, 9600, false, false, false, false, 0x10, 0x00},
    {"genli", IfType::GenLi, 9600, false, true, true, false, 0x10, 0x01},
};

// F2 02 rate index.
constexpr unsigned kBaudIndex[] = {9600, 19200, 38400, 57600, 115200};

// A random busy answer: the station busy (the driver sends again), or the
// interface without a time slot or with its buffer full (errors).
const Bytes kBusyAnswers[] = {{0x61, 0x81}, {0x61, 0x81}, {0x01, 0x05}, {0x01, 0x06}};

constexpr unsigned kFirstInput = 513, kNbInputs = 512, kNbTurnouts = 1024;

// The driver's line reset purges the line, holds a break for 200 ms and
// purges it again; two purges of its output this far apart are that break.
constexpr double kBreakMinMs = 100, kBreakMaxMs = 1500;

// The length test comes first, so a missing word gives false just like one that does not parse,
// and w[i] is not read past the end.
bool Number(const std::vector<std::string>& w, size_t i, unsigned long& v) {
  return i < w.size() && simc::ParseUnsigned(w[i], v);
}

}  // namespace

// The name must match exactly. The result points into the static table, so it stays valid for the
// whole run; an unknown name gives nullptr.
const IfTypeRow* FindIfType(const std::string& name) {
  for (const auto& r : kIfTypes) {
    if (name == r.sName) return &r;
  }
  return nullptr;
}

XpnSim::XpnSim(simc::Sim& sim, const InterfaceConfig& ic, const StationConfig& sc)
    : xSim(sim), xCfg(ic), xType(*ic.pType), xReader(ic.pType->bUsb) {
  nRate = xCfg.nBaud ? xCfg.nBaud : xType.nBaud;
  StationConfig c = sc;
  c.bUsb = xType.bUsb;
  pStation = std::make_unique<CommandStation>(
      c, [this](const Bytes& b, To to) { Emit(b, to); },
      [this](unsigned ms, std::function<void()> fn) { xSim.After(ms, std::move(fn)); },
      [this](const std::string& sItem, const std::string& sValue) { xSim.Hold(sItem, sValue); });
}

void XpnSim::OnStart() { xSim.Note("%s at %u baud%s", xType.sName, nRate, xCfg.bBaudCheck ? "" : ", any line rate"); }

uint32_t XpnSim::OwnFaults() const {
  return simc::FaultBit(simc::Fault::Check) | simc::FaultBit(simc::Fault::Busy) | simc::FaultBit(simc::Fault::Flood) |
         simc::FaultBit(simc::Fault::Late);
}

// Unplugged, the interface loses the frame it was cutting; the station
// behind it keeps its state, and the interface its rate.
void XpnSim::OnDevice(bool) {
  xReader.Reset();
  if (nFrameTimer) xSim.Cancel(nFrameTimer);
  nFrameTimer = 0;
}

// A pseudo-terminal carries no break, but the purges around the driver's
// line reset reach the master: a second purge of the driver's output 100
// ms to 1.5 s after the first is taken as the break. A single purge (an
// open, a purge after a fault) is none.
void XpnSim::OnPurge(bool, bool bOutput) {
  if (!bOutput) return;
  const double now = xSim.NowMs();
  const double gap = now - dLastPurgeMs;
  dLastPurgeMs = now;
  if (gap < kBreakMinMs || gap > kBreakMaxMs) return;
  dLastPurgeMs = -1e9;  // the next break needs two purges of its own
  OnBreak();
}

// A serial interface comes back to its start-up rate on a break, as a
// real LI-101F does after it was switched to another one, and loses the
// frame it was cutting. The LI-USB is a USB device: a break means nothing
// to it.
void XpnSim::OnBreak() {
  if (xType.bUsb) return;
  xReader.Reset();
  if (nFrameTimer) xSim.Cancel(nFrameTimer);
  nFrameTimer = 0;
  const unsigned start = xCfg.nBaud ? xCfg.nBaud : xType.nBaud;
  xSim.Note("break (the driver's line reset)%s", nRate == start ? "" : ", back to the start-up rate");
  nRate = start;
}

// ------------------------------------------------------------ the line

bool XpnSim::RateOk(const char* what, size_t n) {
  // Used in both directions: OnBytes drops what comes in, SendFrame what would go out. With the
  // check off, any line rate passes.
  if (!xCfg.bBaudCheck) return true;
  const unsigned line = xSim.LineBaud();
  if (line == nRate) return true;
  xSim.Note("line at %u baud, interface at %u: %zu bytes %s", line, nRate, n, what);
  return false;
}

void XpnSim::OnBytes(const uint8_t* p, size_t n) {
  // Bytes at a wrong rate reach a real interface as noise: nothing of them
  // is taken, and a frame begun before is lost with them.
  if (!RateOk("ignored", n)) {
    xReader.Reset();
    return;
  }
  // nSkipped counts over the life of the reader, so the difference gives the bytes skipped in this
  // chunk alone, reported in one note.
  const size_t skipped = xReader.nSkipped;
  for (size_t i = 0; i < n; ++i) {
    Frame f;
    if (!xReader.Feed(p[i], f)) continue;
    OnFrame(f);
    // Rolled after each completed frame, also one that was ignored or had a wrong check byte.
    RandomFlood();
  }
  if (xReader.nSkipped != skipped) xSim.Note("%zu bytes without FF FE prefix skipped", xReader.nSkipped - skipped);
  // The timer starts anew with every chunk taken, so the timeout runs from the latest bytes and
  // not from the start of the frame.
  if (nFrameTimer) xSim.Cancel(nFrameTimer);
  nFrameTimer = 0;
  if (xReader.Partial()) {
    nFrameTimer = xSim.After(xCfg.nFrameTimeoutMs, [this] {
      nFrameTimer = 0;
      // Bytes at a wrong rate reset the reader but leave the timer running, so it can fire with
      // nothing pending; then no error is due.
      if (!xReader.Partial()) return;
      xSim.Note("frame from the PC not finished in time");
      xReader.Reset();
      Emit({0x01, 0x01}, To::Pc);
    });
  }
}

void XpnSim::SendFrame(const Bytes& body, uint8_t prefix, unsigned nLeaveLateMs) {
  Bytes f = BuildFrame(body, prefix);
  if (bCorruptCheck) {
    bCorruptCheck = false;
    f.back() ^= 0xFF;
    xSim.Note("fault: check byte of this frame inverted");
  } else if (xSim.Faults().Roll(simc::Fault::Check)) {
    const uint8_t m = static_cast<uint8_t>(1 + xSim.Faults().Pick(simc::Fault::Check, 255));
    f.back() ^= m;
    xSim.Note("fault: check byte of this frame changed to %02X", f.back());
  }
  if (!RateOk("not sent", f.size())) return;
  if (nLeaveLateMs > 0) return xSim.SendLate(f, nLeaveLateMs);
  xSim.Send(f);
}

// A frame to the PC that leaves late (on command, or by the random fault):
// past the driver's wait for it, with what follows behind it.
unsigned XpnSim::LateMs(const Bytes& body) {
  unsigned ms = 0;
  if (nLate > 0) {
    --nLate;
    ms = nLateMs;
    xSim.Faults().Count(simc::Fault::Late);
  } else if (xSim.Faults().Roll(simc::Fault::Late)) {
    ms = xSim.Faults().Length(simc::Fault::Late);
  }
  if (ms > 0) xSim.Note("fault: answer %s leaves %u ms late", simc::HexString(body.data(), body.size()).c_str(), ms);
  return ms;
}

void XpnSim::Emit(const Bytes& body, To to) {
  uint8_t prefix = 0;
  if (xType.bUsb) prefix = to == To::All ? kPrefixBroadcast : kPrefixAnswer;
  SendFrame(body, prefix, to == To::Pc ? LateMs(body) : 0);
}

// --------------------------------------------------------- one frame

void XpnSim::OnFrame(const Frame& f) {
  // The order of these tests decides what an injection hits. A frame with a wrong check byte uses
  // up no injection. Ignore, told answers and interface errors come before the F0 split, so they
  // also catch interface commands; slot, busy and the random busy answer affect station commands
  // only.
  if (!f.bXorOk) {
    xSim.Note("check byte wrong in frame from the PC");
    return Emit({0x01, 0x01}, To::Pc);
  }
  if (nIgnore) {
    --nIgnore;
    xSim.Note("fault: command ignored");
    return;
  }
  // Each told answer serves one command, in the order given, and the command itself does not reach
  // the station.
  if (!xOverride.empty()) {
    Bytes b = xOverride.front();
    xOverride.pop_front();
    xSim.Note("fault: command answered as told, not executed");
    return Emit(b, To::Pc);
  }
  if (nIfError) {
    --nIfError;
    return Emit({0x01, cIfError}, To::Pc);
  }
  if (f.Instruction() == 0xF0) return OnInterfaceCommand(f);
  // The same 01 05 is given whether the slot was switched off from the control channel or the
  // station reports it withdrawn.
  if (bSlotOff || pStation->SlotWithdrawn()) return Emit({0x01, 0x05}, To::Pc);
  if (nBusy) {
    --nBusy;
    return Emit({0x61, 0x81}, To::Pc);
  }
  if (RandomBusy()) return;
  pStation->Handle(f);
}

// ------------------------------------------------------- random faults

// A station command answered busy instead of being done.
bool XpnSim::RandomBusy() {
  auto& dice = xSim.Faults();
  if (!dice.Roll(simc::Fault::Busy)) return false;
  // 61 81 stands twice in the table, which gives it twice the weight of either interface error.
  const Bytes& b = kBusyAnswers[dice.Pick(simc::Fault::Busy, std::size(kBusyAnswers))];
  xSim.Note("fault: busy, answered %02X %02X", b[0], b[1]);
  Emit(b, To::Pc);
  return true;
}

// After a command, a burst of broadcasts nobody asked for: feedback inputs
// and turnouts changed by others, so the station's state agrees with what
// it announced.
void XpnSim::RandomFlood() {
  auto& dice = xSim.Faults();
  if (!dice.Roll(simc::Fault::Flood)) return;
  const unsigned n = dice.Length(simc::Fault::Flood);
  xSim.Note("fault: a flood of %u broadcasts", n);
  for (unsigned i = 0; i < n; ++i) {
    // Of four picks one throws a turnout and the other three change an input.
    if (dice.Pick(simc::Fault::Flood, 4) != 0) {
      const unsigned input = kFirstInput + dice.Pick(simc::Fault::Flood, kNbInputs);
      // The input is set to the opposite of its present state, since SetInputs sends nothing for
      // an input that does not change.
      pStation->SetInputs({input}, pStation->Input(input) == 0);
    } else {
      // No such care is needed here: ThrowTurnout broadcasts even if the turnout already lies that
      // way.
      pStation->ThrowTurnout(1 + dice.Pick(simc::Fault::Flood, kNbTurnouts), dice.Pick(simc::Fault::Flood, 2));
    }
  }
}

void XpnSim::OnInterfaceCommand(const Frame& f) {
  const auto& d = f.xData;
  if (f.cHeader == 0xF0 && xType.bVersion) {
    // A negative override means none is set, so 0 can be given as a version number.
    const uint8_t hw = static_cast<uint8_t>(xCfg.nHw >= 0 ? xCfg.nHw : xType.cHw);
    const uint8_t sw = static_cast<uint8_t>(xCfg.nSw >= 0 ? xCfg.nSw : xType.cSw);
    return Emit({0x02, hw, sw}, To::Pc);
  }
  // Header F2 means two data bytes, so d[0] and d[1] are there once the header has matched.
  if (f.cHeader == 0xF2 && d[0] == 0x01 && xType.bAddress) {
    // A value outside 1 to 31 changes nothing and so serves as a query: with the default address,
    // F2 01 00 is answered F2 01 1E.
    if (d[1] >= 1 && d[1] <= 31) xCfg.cAddress = d[1];
    return Emit({0xF2, 0x01, xCfg.cAddress}, To::Pc);
  }
  if (f.cHeader == 0xF2 && d[0] == 0x02 && xType.bBaudRate && d[1] < std::size(kBaudIndex)) {
    const unsigned rate = kBaudIndex[d[1]];
    // The order of rate change and answer matters, as SendFrame compares the line with nRate. Here
    // the new rate is set first, so the answer goes out only if the line has already changed;
    // below, it is still sent at the old rate.
    if (xCfg.bBdAckNew) {
      nRate = rate;
      xSim.Note("now at %u baud", rate);
      return Emit({0xF2, 0x02, d[1]}, To::Pc);
    }
    Emit({0xF2, 0x02, d[1]}, To::Pc);
    if (!xCfg.nBdSwitchMs) {
      nRate = rate;
      xSim.Note("now at %u baud", rate);
    } else {
      // Until this timer fires, traffic in both directions is still checked against the old rate.
      xSim.After(xCfg.nBdSwitchMs, [this, rate] {
        nRate = rate;
        xSim.Note("now at %u baud", rate);
      });
    }
    return;
  }
  // Interface commands this type does not know go unanswered, as on the
  // interfaces that predate them.
  xSim.Note("interface command not answered by %s", xType.sName);
}

// ---------------------------------------------------- control commands

int XpnSim::OnCommand(const std::vector<std::string>& w, std::string& reply) {
  const std::string& c = w[0];
  unsigned long a = 0, b = 0;
  auto usage = [&](const char* text) {
    reply = std::string("usage: ") + text;
    return -1;
  };
  if (c == "occupy" || c == "free") {
    std::vector<unsigned> inputs;
    for (size_t i = 1; i < w.size(); ++i) {
      if (!simc::ParseUnsigned(w[i], a)) return usage("occupy|free INPUT... (513-1024)");
      inputs.push_back(static_cast<unsigned>(a));
    }
    if (inputs.empty() || !pStation->SetInputs(inputs, c == "occupy")) return usage("occupy|free INPUT... (513-1024)");
    return 1;
  }
  if (c == "throw") {
    if (w.size() != 3 || !Number(w, 1, a) || !Number(w, 2, b) ||
        !pStation->ThrowTurnout(static_cast<unsigned>(a), static_cast<unsigned>(b)))
      return usage("throw TURNOUT OUTPUT (1-1024, 0|1)");
    return 1;
  }
  if (c == "takeover") {
    if (w.size() < 2 || w.size() > 3 || !Number(w, 1, a) || a > 9999 ||
        (w.size() == 3 && (!Number(w, 2, b) || b > 255)))
      return usage("takeover ADDRESS [SPEEDBYTE]");
    pStation->TakeOver(static_cast<uint16_t>(a), w.size() == 3 ? static_cast<int>(b) : -1);
    return 1;
  }
  if (c == "cv") {
    if (w.size() < 2 || w.size() > 3 || !Number(w, 1, a) || a < 1 || a > 1024) return usage("cv CV [VALUE]");
    if (w.size() == 2) {
      reply = std::to_string(pStation->GetCv(static_cast<unsigned>(a)));
      return 1;
    }
    if (!Number(w, 2, b) || b > 255) return usage("cv CV [VALUE]");
    pStation->SetCv(static_cast<unsigned>(a), static_cast<uint8_t>(b));
    return 1;
  }
  if (c == "prog") {
    if (w.size() == 2 && w[1] == "decoder") pStation->SetProgTrack(ProgTrack::Decoder);
    else if (w.size() == 2 && w[1] == "nodecoder") pStation->SetProgTrack(ProgTrack::NoDecoder);
    else if (w.size() == 2 && w[1] == "short") pStation->SetProgTrack(ProgTrack::Short);
    else return usage("prog decoder|nodecoder|short");
    return 1;
  }
  if (c == "prog-time") {
    if (w.size() != 2 || !Number(w, 1, a)) return usage("prog-time MS");
    pStation->SetProgMs(static_cast<unsigned>(a));
    return 1;
  }
  if (c == "prog-finish") {
    if (!pStation->FinishProg()) {
      reply = "no programming operation running";
      return -1;
    }
    return 1;
  }
  if (c == "power") {
    if (w.size() == 2 && w[1] == "off") pStation->PowerOff();
    else if (w.size() == 2 && w[1] == "on") pStation->Resume();
    else return usage("power on|off");
    return 1;
  }
  if (c == "estop") {
    pStation->EmergencyStop();
    return 1;
  }
  if (c == "service") {
    pStation->EnterService();
    return 1;
  }
  if (c == "busy" || c == "ignore") {
    if (w.size() > 2 || (w.size() == 2 && !Number(w, 1, a))) return usage("busy|ignore [N]");
    (c == "busy" ? nBusy : nIgnore) = w.size() == 2 ? static_cast<unsigned>(a) : 1;
    return 1;
  }
  if (c == "iferror") {
    if (w.size() < 2 || w.size() > 3 || !Number(w, 1, a) || a < 1 || a > 6 || a == 4 ||
        (w.size() == 3 && !Number(w, 2, b)))
      return usage("iferror 1|2|3|5|6 [N]");
    cIfError = static_cast<uint8_t>(a);
    nIfError = w.size() == 3 ? static_cast<unsigned>(b) : 1;
    return 1;
  }
  if (c == "slot") {
    if (w.size() == 2 && w[1] == "off") bSlotOff = true;
    else if (w.size() == 2 && w[1] == "on") bSlotOff = false;
    else return usage("slot on|off");
    return 1;
  }
  if (c == "answer" || c == "frame" || c == "broadcast") {
    Bytes body;
    if (!simc::ParseHexBytes(w, 1, body) || body.size() > 16)
      return usage("answer|frame|broadcast HEX... (header and data)");
    if (c == "answer") xOverride.push_back(body);
    else Emit(body, c == "frame" ? To::Pc : To::All);
    return 1;
  }
  if (c == "corrupt-check") {
    bCorruptCheck = true;
    return 1;
  }
  if (c == "late") {
    const bool bCount = w.size() == 3;
    if (w.size() < 2 || w.size() > 3 || !Number(w, 1, a) || a == 0 || a > 3600000 || (bCount && !Number(w, 2, b)))
      return usage("late MS [N]");
    nLateMs = static_cast<unsigned>(a);
    nLate = bCount ? static_cast<unsigned>(b) : 1;
    return 1;
  }
  if (c == "state") {
    char buf[80];
    std::snprintf(buf, sizeof buf, " rate=%u address=%u", nRate, xCfg.cAddress);
    reply = pStation->StateText() + buf;
    return 1;
  }
  if (c == "loco") {
    if (w.size() != 2 || !Number(w, 1, a) || a > 9999) return usage("loco ADDRESS");
    reply = pStation->LocoText(static_cast<uint16_t>(a));
    return 1;
  }
  if (c == "turnout" || c == "input") {
    if (w.size() != 2 || !Number(w, 1, a)) return usage("turnout|input N");
    const int v =
        c == "turnout" ? pStation->Turnout(static_cast<unsigned>(a)) : pStation->Input(static_cast<unsigned>(a));
    if (v < 0) return usage("turnout 1-1024 | input 513-1024");
    reply = std::to_string(v);
    return 1;
  }
  if (c == "pom") {
    if (w.size() != 3 || !Number(w, 1, a) || !Number(w, 2, b) || a > 9999) return usage("pom ADDRESS CV");
    const int v = pStation->PomCv(static_cast<uint16_t>(a), static_cast<unsigned>(b));
    reply = v < 0 ? "-" : std::to_string(v);
    return 1;
  }
  return 0;
}

}  // namespace xpn
