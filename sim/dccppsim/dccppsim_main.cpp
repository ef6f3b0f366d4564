// dccppsim: a DCC++ base station on a pseudo-terminal, the stock firmware
// or DCC-EX. The station model (dccpp_station) runs inside the common
// simulator loop; this file holds the options, the glue that feeds the
// model and schedules its timed answers, the board reset when the port is
// opened, the random faults that need the station (refusals, junk, cut
// answers, floods of unasked reports, restarts), and what the board holds
// for the held log.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dccpp_station.h"
#include "sim_common.h"
#include "slave_watch.h"

namespace {

constexpr unsigned kWatchPeriodMs = 10;  // open seen at most this late (bytes sooner)

// Junk a line picks up before an answer: never a bracket, which would make
// it another fault.
constexpr char kJunk[] = "\r\n\t !?#&*+-./0123456789:;=@ABCXYZabcxyz|~\x7F\x80\xFE\xFF";
constexpr unsigned kMaxJunk = 8;
constexpr int kFloodSensors = 16;  // sensor ids of the flood's unasked <Q>/<q> lines

struct DccOptions {
  dccsim::Config xCfg;
  bool bNoReset = false;
  std::vector<std::string> xCvs;  // "CV=VALUE"
  std::string sGarbage;
  bool bCut = false;
};

const char* Usage() {
  return "usage: dccppsim [options]\n"
         "A DCC++ base station (stock firmware 1.2.1 and an S88 extension, or\n"
         "DCC-EX 5.6.0) on a pseudo-terminal. Prints \"PTY <slave path>\" as its\n"
         "first line.\n"
         "\n"
         "Station options:\n"
         "  --firmware stock|dcc-ex  which firmware the board runs (stock)\n"
         "  --wifi-probe         DCC-EX: its start-up probes for a Wi-Fi chip (1.2 s)\n"
         "  --boot-delay MS      port opened -> boot banner; input lost meanwhile (50;\n"
         "                       a real board takes about 1000)\n"
         "  --cv-read-delay MS   <R ...> -> its answer (1200)\n"
         "  --cv-write-delay MS  <W ...>, <B ...> -> their answer (300)\n"
         "  --no-s88             ignore Y commands, as the stock firmware does\n"
         "  --s88-modules N      S88 modules read until the driver sets its own (4)\n"
         "  --no-decoder         no decoder on the programming track\n"
         "  --cv CV=VALUE        a CV value of the decoder (repeatable)\n"
         "  --power-on           track power on at boot\n"
         "  --keep-state         a reset keeps power, locos, turnouts and S88 set-up\n"
         "  --no-reset           opening the port does not reset the board (no banner)\n"
         "  --garbage TEXT       TEXT before the '<' of every answer (\\r \\n \\xHH)\n"
         "  --cut                answers without their '>'\n"
         "\n"
         "Random faults of dccppsim (--faults, faults; see below for the common ones):\n"
         "  busy=RATE            a command that can fail is not done: <X>, or -1 for R W B\n"
         "  flood=RATE           after a command, up to flood-n unasked <y>, <Q>/<q>, <H> reports\n"
         "  garbage=RATE         junk (no brackets) before an answer\n"
         "  cut=RATE             an answer without its '>'\n"
         "  restart=RATE         the board restarts on a command, before it answers\n"
         "\n";
}

bool NeedValue(int argc, char** argv, int& i, std::string& value) {
  if (i + 1 >= argc) {
    std::fprintf(stderr, "error: %s needs a value\n", argv[i]);
    return false;
  }
  value = argv[++i];
  return true;
}

bool NeedMs(int argc, char** argv, int& i, dccsim::Ms& out) {
  std::string v;
  unsigned long n = 0;
  if (!NeedValue(argc, argv, i, v)) return false;
  if (!simc::ParseUnsigned(v, n) || n > 3600000) {
    std::fprintf(stderr, "error: %s: not a time in ms: %s\n", argv[i - 1], v.c_str());
    return false;
  }
  out = static_cast<dccsim::Ms>(n);
  return true;
}

// 1 consumed, 0 not ours, -1 error (printed).
int ParseOwnOption(DccOptions& o, int argc, char** argv, int& i) {
  const std::string a = argv[i];
  std::string v;
  if (a == "--boot-delay") return NeedMs(argc, argv, i, o.xCfg.nBootDelay) ? 1 : -1;
  if (a == "--cv-read-delay") return NeedMs(argc, argv, i, o.xCfg.nCvReadDelay) ? 1 : -1;
  if (a == "--cv-write-delay") return NeedMs(argc, argv, i, o.xCfg.nCvWriteDelay) ? 1 : -1;
  if (a == "--no-s88") return o.xCfg.bS88 = false, 1;
  if (a == "--no-decoder") return o.xCfg.bDecoder = false, 1;
  if (a == "--power-on") return o.xCfg.bPowerOn = true, 1;
  if (a == "--keep-state") return o.xCfg.bKeepState = true, 1;
  if (a == "--no-reset") return o.bNoReset = true, 1;
  if (a == "--cut") return o.bCut = true, 1;
  if (a == "--wifi-probe") return o.xCfg.bWifiProbe = true, 1;
  if (a == "--firmware") {
    if (!NeedValue(argc, argv, i, v)) return -1;
    if (v == "stock" || v == "dcc-ex") {
      o.xCfg.eFirmware = v == "stock" ? dccsim::Firmware::Stock : dccsim::Firmware::DccEx;
      return 1;
    }
    std::fprintf(stderr, "error: --firmware: stock or dcc-ex, not %s\n", v.c_str());
    return -1;
  }
  if (a == "--s88-modules") {
    unsigned long n = 0;
    if (!NeedValue(argc, argv, i, v)) return -1;
    if (!simc::ParseUnsigned(v, n) || n > dccsim::kMaxS88Modules) {
      std::fprintf(stderr, "error: --s88-modules: 0 to %d\n", dccsim::kMaxS88Modules);
      return -1;
    }
    o.xCfg.nS88Modules = static_cast<int>(n);
    return 1;
  }
  if (a == "--cv") {
    if (!NeedValue(argc, argv, i, v)) return -1;
    o.xCvs.push_back(v);
    return 1;
  }
  if (a == "--garbage") {
    if (!NeedValue(argc, argv, i, v)) return -1;
    o.sGarbage = v;
    return 1;
  }
  return 0;
}

// The model in the simulator loop: bytes and control lines in, its output
// through the common fault pipeline, its timed answers on a timer.
class DccppSimStation : public simc::Station {
 public:
  DccppSimStation(simc::Sim& sim, const DccOptions& o) : xSim(sim), xOpt(o), xModel(o.xCfg) {}

  // Applies the options that are control commands; false after printing why.
  bool Configure() {
    std::string reply;
    for (const auto& cv : xOpt.xCvs) {
      const auto eq = cv.find('=');
      if (eq == std::string::npos || xModel.Control({"cv", cv.substr(0, eq), cv.substr(eq + 1)}, reply, 0) != 1) {
        std::fprintf(stderr, "error: --cv %s: want CV=VALUE, CV 1-%d, VALUE 0-255\n", cv.c_str(), dccsim::kNbCvs);
        return false;
      }
    }
    if (!xOpt.sGarbage.empty() && xModel.Control({"garbage", xOpt.sGarbage}, reply, 0) != 1) {
      std::fprintf(stderr, "error: --garbage: bad escape in %s\n", xOpt.sGarbage.c_str());
      return false;
    }
    if (xOpt.bCut) xModel.SetCut(-1);
    return true;
  }

  // Must run before anyone knows the slave's path: an open that comes
  // before the watch would go unseen.
  void WatchSlave() {
    std::string err;
    if (xWatch.Open(xSim.SlavePath(), err)) {
      bWatching = true;
    } else {
      xSim.Note("%s: the board will not reset when the port opens", err.c_str());
    }
  }

  void OnStart() override {
    auto& dice = xSim.Faults();
    xModel.SetChance(
        [this, &dice](dccsim::Chance c) {
          const bool hit = dice.Roll(ChanceFault(c));
          if (hit)
            xSim.Note("fault: %s", c == dccsim::Chance::Refuse ? "command refused"
                                   : c == dccsim::Chance::Cut  ? "answer without its >"
                                                               : "junk before an answer");
          return hit;
        },
        [&dice] {
          std::string s;
          for (unsigned i = 1 + dice.Pick(simc::Fault::Garbage, kMaxJunk); i > 0; --i)
            s += kJunk[dice.Pick(simc::Fault::Garbage, sizeof kJunk - 1)];
          return s;
        });
    Watch();
  }

  uint32_t OwnFaults() const override {
    using simc::Fault;
    return simc::FaultBit(Fault::Busy) | simc::FaultBit(Fault::Flood) | simc::FaultBit(Fault::Garbage) |
           simc::FaultBit(Fault::Cut) | simc::FaultBit(Fault::Restart);
  }

  // Pulled out, the board loses power: its output goes nowhere. Back on a
  // new pty, it is watched there; the driver's first open resets it.
  void OnDevice(bool present) override {
    if (!present) {
      xModel.DropOutput();
      xWatch.Close();
      bWatching = false;
      return;
    }
    WatchSlave();
  }

  void OnBytes(const uint8_t* p, size_t n) override {
    // An open that the watch has not reported yet came before these bytes.
    CheckPort();
    const uint64_t before = xModel.CommandsRun();
    const size_t lost = xModel.Receive(std::string_view(reinterpret_cast<const char*>(p), n), Now());
    if (lost > 0) xSim.Note("station not reading, %zu of %zu bytes lost", lost, n);
    for (uint64_t i = before; i < xModel.CommandsRun(); ++i) RandomFlood();
    // A brown-out on a command: the board restarts before it answers (and
    // what it would have sent is lost with it).
    for (uint64_t i = before; i < xModel.CommandsRun(); ++i) {
      if (!xSim.Faults().Roll(simc::Fault::Restart)) continue;
      xSim.Note("fault: the board restarts");
      xSim.DiscardOutput();
      xModel.Reset(Now());
      break;
    }
    Pump();
  }

  int OnCommand(const std::vector<std::string>& w, std::string& reply) override {
    CheckPort();
    if (w.size() == 1 && w[0] == "reset") xSim.DiscardOutput();
    const int r = xModel.Control(w, reply, Now());
    Pump();
    return r;
  }

 private:
  dccsim::Ms Now() const { return static_cast<dccsim::Ms>(xSim.NowMs()); }

  static simc::Fault ChanceFault(dccsim::Chance c) {
    switch (c) {
      case dccsim::Chance::Refuse: return simc::Fault::Busy;
      case dccsim::Chance::Garbage: return simc::Fault::Garbage;
      case dccsim::Chance::Cut: break;
    }
    return simc::Fault::Cut;
  }

  // After a command, unasked reports: S88 inputs that change (reported
  // whether or not reports are on), sensors, turnouts moved by hand. The
  // station's state agrees with what it sent.
  void RandomFlood() {
    auto& dice = xSim.Faults();
    if (!dice.Roll(simc::Fault::Flood)) return;
    const unsigned n = dice.Length(simc::Fault::Flood);
    xSim.Note("fault: a flood of %u unasked reports", n);
    std::string reply;
    for (unsigned i = 0; i < n; ++i) {
      const auto& turnouts = xModel.Turnouts();
      const uint32_t what = dice.Pick(simc::Fault::Flood, 4);
      const std::string bit = std::to_string(dice.Pick(simc::Fault::Flood, 2));
      if (what == 0 && !turnouts.empty()) {
        const auto& t = turnouts[dice.Pick(simc::Fault::Flood, static_cast<uint32_t>(turnouts.size()))];
        xModel.Control({"throw", std::to_string(t.nId), bit}, reply, Now());
      } else if (what == 1 || xModel.DccEx()) {
        // DCC-EX has no S88: its inputs are the sensors.
        const int id = 1 + static_cast<int>(dice.Pick(simc::Fault::Flood, kFloodSensors));
        xModel.Control({"sensor", std::to_string(id), bit}, reply, Now());
      } else {
        const int inputs = std::max(1, 8 * xModel.S88Modules());
        const int input = 1 + static_cast<int>(dice.Pick(simc::Fault::Flood, static_cast<uint32_t>(inputs)));
        const bool was = xModel.S88Input(input);
        xModel.Control({"s88", std::to_string(input), was ? "0" : "1"}, reply, Now());
        xModel.Control({"s88-report"}, reply, Now());
      }
    }
  }

  void Watch() {
    CheckPort();
    xSim.After(kWatchPeriodMs, [this] { Watch(); });
  }

  void CheckPort() {
    for (auto change : xWatch.Poll()) {
      if (change == dccsim::SlaveWatch::Change::Opened) {
        // Whatever waited for the last opener is not for this one.
        xSim.DiscardOutput();
        if (xOpt.bNoReset) {
          xModel.DropOutput();
          xSim.Note("port opened");
        } else {
          xModel.Reset(Now());
          xSim.Note("port opened: the board resets");
        }
      } else {
        xModel.DropOutput();
        xSim.DiscardOutput();
        xSim.Note("port closed");
      }
    }
    Pump();
  }

  // What the board holds, for the held log: the decoder's CVs, looked at
  // after every event, so that a change is logged when the board made it.
  void HoldChanges() {
    for (int cv = 1; cv <= dccsim::kNbCvs; ++cv) {
      int& seen = xHeldCv[static_cast<size_t>(cv - 1)];
      const int v = xModel.Cv(cv);
      if (bHeldOnce && seen == v) continue;
      seen = v;
      xSim.Hold("cv:" + std::to_string(cv), std::to_string(v));
    }
    bHeldOnce = true;
  }

  // Sends what the model wrote and sets the timer for its next timed answer.
  void Pump() {
    HoldChanges();
    const std::string out = xModel.TakeOutput();
    // With the port closed the board's bytes go nowhere; kept, they would
    // reach the next opener.
    if (!out.empty() && bWatching && !xWatch.IsOpen()) {
      xSim.Note("port closed, not sent: %zu bytes", out.size());
    } else if (!out.empty()) {
      xSim.Send(reinterpret_cast<const uint8_t*>(out.data()), out.size());
    }
    const auto due = xModel.NextDue();
    if (due == nTimerDue) return;
    if (nTimer) xSim.Cancel(nTimer);
    nTimer = 0;
    nTimerDue = due;
    if (!due) return;
    const dccsim::Ms wait = *due - Now();
    nTimer = xSim.After(wait > 0 ? static_cast<unsigned>(wait) : 0, [this] {
      nTimer = 0;
      nTimerDue.reset();
      // The timer may fire a fraction of a millisecond early.
      if (const auto d = xModel.NextDue()) xModel.Advance(std::max(Now(), *d));
      Pump();
    });
  }

  simc::Sim& xSim;
  const DccOptions& xOpt;
  dccsim::Station xModel;
  dccsim::SlaveWatch xWatch;
  bool bWatching = false;
  int nTimer = 0;
  std::optional<dccsim::Ms> nTimerDue;
  std::array<int, dccsim::kNbCvs> xHeldCv{};
  bool bHeldOnce = false;
};

// Catches what is written to stdout (fd 1) in a pipe until Release(),
// which puts the real stdout back and passes the caught bytes on.
class HeldStdout {
 public:
  HeldStdout() {
    std::fflush(stdout);
    nSaved = dup(1);
    if (nSaved < 0 || pipe(nPipe) != 0) return;
    dup2(nPipe[1], 1);
  }
  ~HeldStdout() { Release(); }
  void Release() {
    if (nSaved < 0) return;
    std::fflush(stdout);
    dup2(nSaved, 1);
    close(nSaved);
    nSaved = -1;
    if (nPipe[0] < 0) return;
    close(nPipe[1]);
    char buf[4096];
    for (ssize_t r; (r = read(nPipe[0], buf, sizeof buf)) > 0;) {
      [[maybe_unused]] auto w = write(1, buf, static_cast<size_t>(r));
    }
    close(nPipe[0]);
    nPipe[0] = nPipe[1] = -1;
  }

 private:
  int nSaved = -1;
  int nPipe[2] = {-1, -1};
};

}  // namespace

int main(int argc, char** argv) {
  simc::CommonOptions common;
  DccOptions own;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(Usage(), stdout);
      std::fputs(simc::CommonUsage(), stdout);
      std::fputs("\n", stdout);
      std::fputs(dccsim::Station::ControlUsage(), stdout);
      std::fputs(simc::CommonCommandsUsage(), stdout);
      return 0;
    }
    const int mine = ParseOwnOption(own, argc, argv, i);
    if (mine < 0) return 2;
    if (mine > 0) continue;
    std::string err;
    switch (simc::ParseCommonOption(common, argc, argv, i, err)) {
      case simc::OptResult::Consumed: continue;
      case simc::OptResult::Error: std::fprintf(stderr, "error: %s\n", err.c_str()); return 2;
      case simc::OptResult::NotMine: std::fprintf(stderr, "error: unknown option %s (see --help)\n", argv[i]); return 2;
    }
  }
  simc::Sim sim;
  DccppSimStation station(sim, own);
  if (!station.Configure()) return 2;
  if (std::string err; !sim.SetUpFaults(common, station.OwnFaults(), err)) {
    std::fprintf(stderr, "error: --faults: %s\n", err.c_str());
    return 2;
  }
  // Sim::Open prints the slave's path: hold that back until the watch on
  // the slave is in place, or a quick client could open it unseen.
  HeldStdout held;
  const bool open = sim.Open(common);
  if (open) station.WatchSlave();
  held.Release();
  if (!open) return 1;
  return sim.Run(station);
}
