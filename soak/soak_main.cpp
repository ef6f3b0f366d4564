// dgi_soak: many random requests through a driver's DDGL_ exports against
// its station simulator with random faults on, polled as a host polls.
//
// Contents, in order: options, the watchdog, the run (set-up, the host
// loop, the quiet end, the checks of the driver's counters, the stop),
// the summary, main().
//
// What a run checks: every request the driver accepted comes back exactly
// once per command it queued, with its tag unchanged; what each answer of
// loco information, a CV, an accessory or a detector says is what the
// station held while it was on its way (soak_answers.cpp); a request the driver
// documents as refused is refused; nothing stays unanswered for the
// watchdog's time and no export call blocks that long; the driver's
// counters agree with what the host saw; resident memory at the end is
// near what it was at a tenth of the run; DDGL_StopServer ends cleanly.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "soak.h"
#include "test_support.h"

namespace soak {
namespace {

using dgitest::NowMs;

constexpr int kComPort = 3;
constexpr int kTickMs = 100;            // the host's tick, handed over with every message poll
constexpr int kBurstSize = 300;         // more than the send list holds
constexpr int64_t kQuietMs = 1500;      // no message for this long: the line is quiet
constexpr int64_t kQuietCapMs = 20000;  // the end waits no longer for quiet
constexpr int kNbCompletions = 9;       // DGI_COMP_NONE .. DGI_COMP_WRITE_FAILED
// A host that sees this many failures in a row goes on with one request at
// a time, one every kProbeMs, until one succeeds, as one would on a line that
// has gone: the run keeps its requests for the line that works.
constexpr int kFailuresInARow = 8;
constexpr int64_t kProbeMs = 100;
constexpr int64_t kRecoveryMs = 30000;  // the driver works again this soon after the end's quiet

constexpr const char* kCompletionNames[kNbCompletions] = {"NONE",     "OK",       "OK_RD",    "READ_ERR",    "PROT_ERR",
                                                          "PROG_ERR", "MUDH_ERR", "OPER_ERR", "WRITE_FAILED"};

// ---------------------------------------------------------------- options

struct Options {
  std::string sDriver;
  long nRequests = 100000;
  uint64_t nSeed = 1;
  std::string sFaults;      // empty: the profile's mix; "none": no faults
  std::string sMoreFaults;  // after the mix (a kind given again takes the later rate)
  int nWindow = 32;         // requests in flight at most
  int nWatchdogS = 120;
  long nBurstEvery = 5000;  // a burst that fills the send list every N requests (0: none)
  long nRssGrowthMiB = 16;
  int nProgrammingWeight = -1;  // -1: the table's
  std::string sLib, sSim, sSimLog;
  bool bQuiet = false;
};

const char kUsage[] =
    "usage: dgi_soak --driver ferlane|tramvel [options]\n"
    "Random requests through the driver's DDGL_ exports against its station\n"
    "simulator with random faults on; checks that each comes back once.\n"
    "  --requests N      requests to make (100000)\n"
    "  --seed N          seed of the requests and of the simulator's faults (1)\n"
    "  --faults LIST     the simulator's random faults (KIND=RATE,...; \"none\"),\n"
    "                    default the driver's mix (printed at the start)\n"
    "  --more-faults LIST  after the mix: vanish=0.001 raises only that rate\n"
    "  --window N        requests in flight at most (32)\n"
    "  --burst-every N   a burst of 300 requests every N requests (5000; 0 none)\n"
    "  --watchdog S      nothing answered or an export blocked for S seconds fails (120)\n"
    "  --rss-growth MIB  resident memory may grow this much after 10% of the run (16)\n"
    "  --programming-weight W  share of each CV request, of about 800 (3)\n"
    "  --lib PATH        the driver library (default: the one built beside)\n"
    "  --sim PATH        the simulator (default: the one built beside)\n"
    "  --sim-log FILE    the simulator's traffic log\n"
    "  --quiet           no progress lines\n";

bool Number(const char* s, long& v, long lo, long hi) {
  char* end = nullptr;
  v = std::strtol(s, &end, 10);
  return end != s && *end == '\0' && v >= lo && v <= hi;
}

// 0 to run, 1 after --help, 2 on a usage error (printed).
int ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 1;
    }
    if (a == "--quiet") {
      o.bQuiet = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "dgi_soak: %s needs a value (try --help)\n", a.c_str());
      return 2;
    }
    const char* v = argv[++i];
    long n = 0;
    bool ok = true;
    if (a == "--driver") o.sDriver = v;
    else if (a == "--faults") o.sFaults = v;
    else if (a == "--more-faults") o.sMoreFaults = v;
    else if (a == "--lib") o.sLib = v;
    else if (a == "--sim") o.sSim = v;
    else if (a == "--sim-log") o.sSimLog = v;
    else if (a == "--requests") ok = Number(v, o.nRequests, 1, 100000000);
    else if (a == "--seed") ok = Number(v, n, 0, 0x7FFFFFFF) && ((o.nSeed = static_cast<uint64_t>(n)), true);
    else if (a == "--window") ok = Number(v, n, 1, 200) && ((o.nWindow = static_cast<int>(n)), true);
    else if (a == "--burst-every") ok = Number(v, o.nBurstEvery, 0, 100000000);
    else if (a == "--watchdog") ok = Number(v, n, 5, 3600) && ((o.nWatchdogS = static_cast<int>(n)), true);
    else if (a == "--rss-growth") ok = Number(v, o.nRssGrowthMiB, 1, 100000);
    else if (a == "--programming-weight")
      ok = Number(v, n, 0, 1000) && ((o.nProgrammingWeight = static_cast<int>(n)), true);
    else {
      std::fprintf(stderr, "dgi_soak: unknown option %s (try --help)\n", a.c_str());
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "dgi_soak: bad value for %s: %s\n", a.c_str(), v);
      return 2;
    }
  }
  if (o.sDriver.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return 0;
}

// --------------------------------------------------------------- watchdog

// Watches the host loop from a thread of its own: an export call that has
// not returned for the watchdog's time means the driver is stuck, and the
// run ends there with what is known (the loop cannot report it itself).
class Watchdog {
 public:
  explicit Watchdog(int nSeconds) : nLimitMs(int64_t{nSeconds} * 1000) {
    xThread = std::thread([this] { Watch(); });
  }
  ~Watchdog() {
    bStop = true;
    xThread.join();
  }
  // Around every export call.
  void Enter(const char* sCall) {
    nSince = NowMs();
    pCall = sCall;
  }
  void Leave() { pCall = nullptr; }
  // A folder to remove when it ends the run (set before the run starts).
  void RemoveOnTrip(std::string sDir) { sLeftover = std::move(sDir); }
  // What to say beside the call that blocked.
  std::atomic<long> nIssued{0}, nResponses{0}, nMessages{0};

 private:
  void Watch() {
    while (!bStop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const char* sCall = pCall;
      if (sCall == nullptr || NowMs() - nSince < nLimitMs) continue;
      std::printf("FAIL: %s has not returned for %lld s (deadlock?): %ld requests made, %ld responses, %ld messages\n",
                  sCall, static_cast<long long>((NowMs() - nSince) / 1000), nIssued.load(), nResponses.load(),
                  nMessages.load());
      std::fflush(stdout);
      std::error_code ec;
      if (!sLeftover.empty()) std::filesystem::remove_all(sLeftover, ec);
      _exit(1);
    }
  }
  const int64_t nLimitMs;
  std::atomic<const char*> pCall{nullptr};
  std::atomic<int64_t> nSince{0};
  std::atomic<bool> bStop{false};
  std::string sLeftover;
  std::thread xThread;
};

// The boxes the driver shows: counted by caption, the newest text kept.
class Boxes {
 public:
  int Show(const std::string& sText, const std::string& sCaption) {
    std::lock_guard<std::mutex> guard(xMutex);
    ++xCount[sCaption];
    xLast[sCaption] = sText;
    return DGI_ID_OK;
  }
  std::string Last(const std::string& sCaption) {
    std::lock_guard<std::mutex> guard(xMutex);
    return xLast[sCaption];
  }
  std::map<std::string, long> Counts() {
    std::lock_guard<std::mutex> guard(xMutex);
    return xCount;
  }

 private:
  std::mutex xMutex;
  std::map<std::string, long> xCount;
  std::map<std::string, std::string> xLast;
};

// ----------------------------------------------------------------- the run

class Soak {
 public:
  Soak(const Options& o, const DriverProfile& p, const DriverLib& lib)
      : xOpt(o),
        xProfile(p),
        xLib(lib),
        xPlan(p, lib, o.nSeed, o.nProgrammingWeight),
        xDog(o.nWatchdogS),
        xAnswers(p, [this](const std::string& sLine) { return Sim(sLine); }) {}
  int Run();

 private:
  bool SetUp();
  void Loop();
  void Issue(const Drawn& d);
  void Poll();
  void TakeResponse(const DgiResponse& r);
  void QuietEnd();
  void Recover();
  void CheckCounters();
  void Stop();
  void Summary();
  void Dump(const std::string& sWhy);
  [[noreturn]] void Abandon();
  Counters Statistics();
  void Fail(const std::string& s);
  int32_t Tick() const { return static_cast<int32_t>((NowMs() - nStartMs) / kTickMs) + 1; }
  std::string Sim(const std::string& sLine) { return xSim.Ask(sLine); }

  const Options& xOpt;
  const DriverProfile& xProfile;
  const DriverLib& xLib;
  Planner xPlan;
  Watchdog xDog;
  Ledger xLedger;
  AnswerChecks xAnswers;
  Boxes xBoxes;
  simtest::SimProcess xSim;
  std::unique_ptr<dgitest::PortDir> pPorts;
  std::unique_ptr<dgitest::HostUiScope> pUi;
  ServerParams xParams{};
  std::string sWorkDir, sFaults;
  int64_t nStartMs = NowMs(), nLastResponseMs = 0, nLoopStartMs = 0, nLoopEndMs = 0, nNextAgeCheckMs = 0;
  Counters xBefore, xAfter;

  long nIssued = 0, nAccepted = 0, nRefusedFull = 0, nRefusedAsDocumented = 0, nBursts = 0;
  long nCommandsQueued = 0, nResponses = 0, nMessages = 0;  // messages: since the first statistics
  std::array<long, kNbCompletions + 1> xCompletions{};      // the last: any other value
  struct PerRow {
    long nResponses = 0, nErrors = 0;
    int64_t nSlowestMs = 0;
  };
  std::vector<PerRow> xRows = std::vector<PerRow>(kNbRequests);
  int nFailuresRun = 0;
  bool bProbing = false;
  int64_t nNextProbeMs = 0;
  long nProbings = 0;
  long nRssAtTenth = -1, nRssAtEnd = -1, nRecoveryTries = 0;
  double dStopMs = -1;
  std::string sSimStats;
  std::vector<std::string> xFailures;
  size_t nFailuresShown = 0;
};

void Soak::Fail(const std::string& s) {
  xFailures.push_back(s);
  // The first few as they happen; the count at the end.
  if (nFailuresShown++ < 20) std::printf("FAIL: %s\n", s.c_str());
}

Counters Soak::Statistics() {
  xDog.Enter("DDGL_DisplayStatistics");
  const int32_t r = xLib.DisplayStatistics(&xParams);
  xDog.Leave();
  if (r != 1) Fail("DDGL_DisplayStatistics returned " + std::to_string(r));
  return ParseCounters(xBoxes.Last("DCC STATISTICS"));
}

bool Soak::SetUp() {
  const char* sTmp = std::getenv("TMPDIR");
  std::string sTemplate = std::string(sTmp && *sTmp ? sTmp : "/tmp") + "/dgi-soak-XXXXXX";
  if (mkdtemp(sTemplate.data()) == nullptr || chdir(sTemplate.c_str()) != 0) {
    std::printf("FAIL: no work folder: %s\n", std::strerror(errno));
    return false;
  }
  sWorkDir = sTemplate;  // the dump files land here
  pPorts = std::make_unique<dgitest::PortDir>();
  xDog.RemoveOnTrip(pPorts->Path());
  pUi = std::make_unique<dgitest::HostUiScope>(
      xLib.SetHostUi, dgitest::HostUiHandlers{[this](const std::string& sText, const std::string& sCaption, uint32_t) {
                                                return xBoxes.Show(sText, sCaption);
                                              },
                                              [](DgiHostDialog* pDlg) { pDlg->PressEnter(pDlg); }});
  if (xProfile.sParamFile != nullptr) {
    const std::filesystem::path xFile = std::filesystem::path(sWorkDir) / xProfile.sParamFile;
    std::filesystem::create_directories(xFile.parent_path());
    std::ofstream(xFile) << xProfile.nParamModules << "\n";
    xParams.pHostFolder = sWorkDir.c_str();
  }
  std::vector<std::string> args = xProfile.xSimArgs;
  args.insert(args.end(), {"--link", pPorts->LinkPath(kComPort), "--quiet", "--exit-on-eof", "--fault-seed",
                           std::to_string(xOpt.nSeed)});
  if (!xOpt.sSimLog.empty()) args.insert(args.end(), {"--log", xOpt.sSimLog});
  if (!xSim.Start(xOpt.sSim, args) || xSim.ReadLine().rfind("LINK ", 0) != 0) {
    std::printf("FAIL: %s did not start\n", xOpt.sSim.c_str());
    return false;
  }
  if (!xAnswers.SyncClock()) {
    std::printf("FAIL: %s tells no time (\"clock\")\n", xOpt.sSim.c_str());
    return false;
  }
  xParams.hComPort = -1;
  xParams.nBaudRateIndex = 3;
  xDog.Enter("DDGL_StartServer");
  const int32_t r = xLib.StartServer(&xParams);
  xDog.Leave();
  if (r != 1 || xParams.nComPort != kComPort) {
    std::printf("FAIL: DDGL_StartServer gave %d, COM%d\n", r, xParams.nComPort);
    return false;
  }
  xBefore = Statistics();
  // Faults only once it runs: its start-up is not what is soaked here.
  if (sFaults != "none" && Sim("faults " + sFaults) != "OK") {
    std::printf("FAIL: the simulator refused the faults %s\n", sFaults.c_str());
    return false;
  }
  return true;
}

void Soak::TakeResponse(const DgiResponse& r) {
  ++nResponses;
  xDog.nResponses = nResponses;
  nLastResponseMs = NowMs();
  const int c = r.nCompletion;
  ++xCompletions[c >= 0 && c < kNbCompletions ? static_cast<size_t>(c) : kNbCompletions];
  const bool bFailed = c != DGI_COMP_OK && c != DGI_COMP_OK_RD;
  nFailuresRun = bFailed ? nFailuresRun + 1 : 0;
  if (nFailuresRun >= kFailuresInARow && !bProbing) {
    bProbing = true;
    ++nProbings;
  }
  if (!bFailed) bProbing = false;
  const Ledger::Settled s = xLedger.Settle(r, nLastResponseMs);
  if (!s.sError.empty()) return Fail(s.sError);
  if (const std::string sWrong = xAnswers.Check(s.nRow, r, s.nQueuedMs, nLastResponseMs); !sWrong.empty()) Fail(sWrong);
  PerRow& row = xRows[s.nRow];
  ++row.nResponses;
  row.nErrors += bFailed ? 1 : 0;
  row.nSlowestMs = std::max(row.nSlowestMs, s.nTookMs);
}

void Soak::Poll() {
  for (;;) {
    DgiResponse r{};
    r.nTick = Tick();
    xDog.Enter("DDGL_GetNextExpectedResponse");
    const int32_t got = xLib.GetNextExpectedResponse(&xParams, &r);
    xDog.Leave();
    if (got == 0) break;
    TakeResponse(r);
  }
  for (;;) {
    DgiMessage m{};
    m.nTick = Tick();
    xDog.Enter("DDGL_GetNextUnExpectedMessage");
    const int32_t got = xLib.GetNextUnExpectedMessage(&xParams, &m);
    xDog.Leave();
    if (got == 0) break;
    ++nMessages;
    xDog.nMessages = nMessages;
  }
}

void Soak::Issue(const Drawn& d) {
  const RequestRow& row = kRequests[d.nRow];
  const CmdTag tag = xLedger.NewTag(d.nRow, d.xReq, row.nResponses);
  CmdTag copy = tag;  // the driver copies it; a copy shows whether it wrote to it
  DgiRequest req = d.xReq;
  req.pCmdTag = &copy;
  const int64_t nCalledMs = NowMs();  // the command may be on the line before the call returns
  xDog.Enter(row.sName);
  const int32_t r = (xLib.*row.pFn)(&xParams, &req);
  xDog.Leave();
  ++nIssued;
  xDog.nIssued = nIssued;
  if (!std::equal(tag.nWord, tag.nWord + 7, copy.nWord)) Fail(std::string(row.sName) + " wrote to the host's tag");
  if (d.sRefusedWhy != nullptr && r == 0) {
    ++nRefusedAsDocumented;
    return;
  }
  if (d.sRefusedWhy != nullptr) Fail(std::string(row.sName) + " accepted what it refuses: " + d.sRefusedWhy);
  xAnswers.Requested(d.nRow, d.xReq, r == 1);
  if (r == 1) {
    ++nAccepted;
    nCommandsQueued += row.nResponses;
    xLedger.Queued(tag, false, nCalledMs);
    return;
  }
  if (r != 0) Fail(std::string(row.sName) + " returned " + std::to_string(r));
  ++nRefusedFull;
  // Refused half way, the part already queued still answers.
  if (row.nResponses > 1) xLedger.Queued(tag, true, nCalledMs);
}

void Soak::Dump(const std::string& sWhy) {
  std::printf("FAIL: %s\n", sWhy.c_str());
  std::printf("  %ld requests made, %ld accepted, %ld responses, %ld messages, %zu requests owe a response\n", nIssued,
              nAccepted, nResponses, nMessages, xLedger.Outstanding());
  for (const auto& line : xLedger.Oldest(10, NowMs())) std::printf("  %s\n", line.c_str());
  std::printf("  simulator: %s; pty %s\n", Sim("faults stats").c_str(), Sim("pty").c_str());
  for (const auto& [label, value] : Statistics()) std::printf("  driver: %s: %s\n", label.c_str(), value.c_str());
  for (const auto& [caption, n] : xBoxes.Counts()) {
    if (caption != "DCC STATISTICS")
      std::printf("  %ld boxes \"%s\", the last: %s\n", n, caption.c_str(), xBoxes.Last(caption).c_str());
  }
  std::printf("  the driver's dump files are in %s\n", sWorkDir.c_str());
  std::fflush(stdout);
}

// A stuck driver is left as it is (a stop could hang too); the simulator
// ends with our stdin, the work folder stays for its dump files.
void Soak::Abandon() {
  pPorts.reset();
  std::fflush(stdout);
  _exit(1);
}

void Soak::Loop() {
  nLoopStartMs = NowMs();
  nLastResponseMs = nLoopStartMs;
  long nNextTenth = 1;
  std::mt19937_64 xBurstDice(xOpt.nSeed ^ 0xB0B5);
  while (nIssued < xOpt.nRequests || xLedger.Outstanding() > 0) {
    bool bBusy = false;
    while (nIssued < xOpt.nRequests && xLedger.Outstanding() < static_cast<size_t>(xOpt.nWindow)) {
      if (bProbing && (xLedger.Outstanding() > 0 || NowMs() < nNextProbeMs)) break;
      nNextProbeMs = NowMs() + kProbeMs;
      if (xOpt.nBurstEvery > 0 && xBurstDice() % static_cast<uint64_t>(xOpt.nBurstEvery) == 0) {
        ++nBursts;
        for (int i = 0; i < kBurstSize && nIssued < xOpt.nRequests; ++i) Issue(xPlan.NextSmall());
      } else {
        Issue(xPlan.Next());
      }
      bBusy = true;
      if (nIssued * 10 >= nNextTenth * xOpt.nRequests) {
        if (nNextTenth++ == 1) nRssAtTenth = ResidentBytes();
        if (!xOpt.bQuiet) {
          std::printf("  %3ld%%: %ld requests, %ld responses, %ld messages, %.1f s\n", nIssued * 100 / xOpt.nRequests,
                      nIssued, nResponses, nMessages, static_cast<double>(NowMs() - nLoopStartMs) / 1000.0);
          std::fflush(stdout);
        }
      }
      if (bProbing) break;
    }
    const long nBefore = nResponses + nMessages;
    Poll();
    bBusy = bBusy || nResponses + nMessages != nBefore;
    const int64_t nLimitMs = int64_t{xOpt.nWatchdogS} * 1000;
    if (xLedger.Outstanding() > 0 && NowMs() - nLastResponseMs > nLimitMs) {
      Dump("no response for " + std::to_string(xOpt.nWatchdogS) + " s with requests waiting (deadlock?)");
      Abandon();
    }
    // Answers flowing past one that never comes: lost, or starved.
    if (NowMs() >= nNextAgeCheckMs) {
      nNextAgeCheckMs = NowMs() + 1000;
      if (NowMs() - xLedger.OldestQueuedMs(NowMs()) > nLimitMs) {
        Dump("a request has waited " + std::to_string(xOpt.nWatchdogS) + " s while others were answered");
        Abandon();
      }
    }
    if (!bBusy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  nLoopEndMs = NowMs();
}

// Faults off, the device back, and no message for a while: the counters
// then hold still for the checks.
void Soak::QuietEnd() {
  if (sFaults != "none") Sim("faults off");
  const int64_t nCap = NowMs() + kQuietCapMs;
  int64_t nLastMs = NowMs();
  while (NowMs() < nCap) {
    const long nBefore = nMessages + nResponses;
    Poll();
    if (nMessages + nResponses != nBefore) nLastMs = NowMs();
    if (NowMs() - nLastMs >= kQuietMs && Sim("pty") != "OK gone") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (xLedger.Outstanding() > 0) Fail(std::to_string(xLedger.Outstanding()) + " requests owe a response at the end");
  Recover();
}

// Whatever the faults left behind, with the line quiet the driver works: a
// status request succeeds (a few tries, each with its own response).
void Soak::Recover() {
  const int64_t nCap = NowMs() + kRecoveryMs;
  const size_t nRow = xPlan.StatusRow();
  while (NowMs() < nCap) {
    const long nOk = xCompletions[DGI_COMP_OK] + xCompletions[DGI_COMP_OK_RD];
    Drawn d;
    d.nRow = nRow;
    Issue(d);
    ++nRecoveryTries;
    while (xLedger.Outstanding() > 0 && NowMs() < nCap) {
      Poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (xCompletions[DGI_COMP_OK] + xCompletions[DGI_COMP_OK_RD] > nOk) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(kProbeMs));
  }
  Fail("no status request succeeded in " + std::to_string(kRecoveryMs / 1000) + " s once the line was quiet");
}

void Soak::CheckCounters() {
  xAfter = Statistics();
  auto delta = [&](const char* sLabel, int nPart = 0) -> std::optional<long> {
    const auto a = Counter(xBefore, sLabel, nPart), b = Counter(xAfter, sLabel, nPart);
    if (!a || !b) {
      Fail(std::string("no counter \"") + sLabel + "\" in the statistics");
      return std::nullopt;
    }
    return *b - *a;
  };
  auto now = [&](const char* sLabel) -> long {
    const auto v = Counter(xAfter, sLabel);
    if (!v) Fail(std::string("no counter \"") + sLabel + "\" in the statistics");
    return v.value_or(-1);
  };
  const long nHostCommands = nCommandsQueued + static_cast<long>(xLedger.PartialResponses());
  if (const auto d = delta(xProfile.sHostCommands); d && *d != nHostCommands)
    Fail(std::string(xProfile.sHostCommands) + " grew by " + std::to_string(*d) + ", the host queued " +
         std::to_string(nHostCommands));
  const long nErrorResponses = nResponses - xCompletions[DGI_COMP_OK] - xCompletions[DGI_COMP_OK_RD];
  if (const auto d = delta("Total Nb of errors"); d && *d < nErrorResponses)
    Fail("errors counted " + std::to_string(*d) + ", fewer than the " + std::to_string(nErrorResponses) +
         " error responses collected");
  if (const auto d = delta("Total Nb of overflows", 0);
      d && (*d < nRefusedFull || (xProfile.bOverflowPerRefusal && *d != nRefusedFull)))
    Fail("send-list overflows counted " + std::to_string(*d) + ", requests refused for a full list " +
         std::to_string(nRefusedFull));
  // Every message filed was collected, is still in the list, or was
  // dropped for a newer one when the list was full.
  const auto nFiled = delta("Total Nb of messages reveived");
  const auto nDropped = delta("Total Nb of overflows", 2);
  const auto nListBefore = Counter(xBefore, "Current Nb of messages in msg list");
  const long nListAfter = now("Current Nb of messages in msg list");
  if (nFiled && nDropped && nListBefore) {
    const long nUnaccounted = *nFiled - nMessages - (nListAfter - *nListBefore);
    if (nUnaccounted < 0 || nUnaccounted > *nDropped)
      Fail("messages filed " + std::to_string(*nFiled) + ", collected " + std::to_string(nMessages) + ", in the list " +
           std::to_string(*nListBefore) + " then " + std::to_string(nListAfter) + ", dropped at most " +
           std::to_string(*nDropped));
  }
  if (now("Current Nb of active commands") != 0 || now("Current Nb of pending commands") != 0)
    Fail("commands left in the send list at the end: " + xAfter["Current Nb of active commands"] + " active, " +
         xAfter["Current Nb of pending commands"] + " pending");
  if (now("Current Nb of errors in error list") > 64) Fail("the error list holds more than 64");
}

void Soak::Stop() {
  sSimStats = Sim("faults stats");
  const auto c0 = std::chrono::steady_clock::now();
  xDog.Enter("DDGL_StopServer");
  const int32_t r = xLib.StopServer(&xParams);
  xDog.Leave();
  dStopMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - c0).count();
  if (r != 1) Fail("DDGL_StopServer returned " + std::to_string(r));
  if (xParams.hComPort != 0) Fail("DDGL_StopServer left hComPort at " + std::to_string(xParams.hComPort));
  // Stopped, it takes nothing more.
  CmdTag tag = xLedger.NewTag(0, DgiRequest{}, 1);
  DgiRequest req{};
  req.pCmdTag = &tag;
  req.nAddress = 3;
  if (xLib.SetSpeed(&xParams, &req) != 0) Fail("a request after DDGL_StopServer was accepted");
  xSim.Stop();
}

// "OK drop=1 back=2" as "drop: 1\nback: 2\n", for ParseCounters.
std::string Words(const std::string& sStats) {
  std::string out;
  for (char c : sStats.rfind("OK ", 0) == 0 ? sStats.substr(3) : sStats) out += c == '=' ? ':' : c == ' ' ? '\n' : c;
  return out + "\n";
}

void Soak::Summary() {
  const auto secs = [](int64_t ms) { return static_cast<double>(ms) / 1000.0; };
  std::printf(
      "requests: %ld made (%ld accepted, %ld refused for a full send list, %ld refused as documented; "
      "%ld bursts; %ld status requests at the end until one succeeded)\n",
      nIssued, nAccepted, nRefusedFull, nRefusedAsDocumented, nBursts, nRecoveryTries);
  std::printf("responses: %ld:", nResponses);
  for (int c = 0; c <= kNbCompletions; ++c) {
    if (xCompletions[static_cast<size_t>(c)] > 0)
      std::printf(" %s %ld", c < kNbCompletions ? kCompletionNames[c] : "other", xCompletions[static_cast<size_t>(c)]);
  }
  std::printf("\nmessages: %ld; failures in a row made the host go one request at a time %ld times\n", nMessages,
              nProbings);
  std::printf("faults injected: %s\n", sSimStats.rfind("OK ", 0) == 0 ? sSimStats.substr(3).c_str() : "unknown");
  std::printf("answers checked for their data:");
  for (const auto& [sWhat, n] : xAnswers.Counts()) std::printf(" %s %ld,", sWhat.c_str(), n);
  std::printf(" wrong %ld\n", xAnswers.Wrong());
  const Counters sim = ParseCounters(Words(sSimStats));
  std::printf("vanish/return cycles: %s/%s\n", sim.count("vanish") ? sim.at("vanish").c_str() : "?",
              sim.count("back") ? sim.at("back").c_str() : "?");
  long nBoxes = 0;
  for (const auto& [caption, n] : xBoxes.Counts()) nBoxes += n;
  std::printf("driver counters: %s %s, errors %s, messages %s, overflows %s, busy answers %s; boxes shown %ld\n",
              xProfile.sHostCommands, xAfter[xProfile.sHostCommands].c_str(), xAfter["Total Nb of errors"].c_str(),
              xAfter["Total Nb of messages reveived"].c_str(), xAfter["Total Nb of overflows"].c_str(),
              xAfter["Total Nb of Cmd Busy Msg"].c_str(), nBoxes);
  const double dMiB = 1024.0 * 1024.0;
  std::printf("rss: %.1f MiB at 10%%, %.1f MiB at the end (%+.1f MiB)\n", static_cast<double>(nRssAtTenth) / dMiB,
              static_cast<double>(nRssAtEnd) / dMiB, static_cast<double>(nRssAtEnd - nRssAtTenth) / dMiB);
  std::printf("stop: DDGL_StopServer took %.1f ms\n", dStopMs);
  if (!xOpt.bQuiet) {
    std::printf("by request: responses, errors, slowest\n");
    for (size_t i = 0; i < kNbRequests; ++i) {
      const PerRow& r = xRows[i];
      if (r.nResponses > 0)
        std::printf("  %-30s %7ld %7ld %8.2f s\n", kRequests[i].sName, r.nResponses, r.nErrors, secs(r.nSlowestMs));
    }
  }
  std::printf("wall time: %.1f s (requests %.1f s)\n", secs(NowMs() - nStartMs), secs(nLoopEndMs - nLoopStartMs));
}

int Soak::Run() {
  sFaults = xOpt.sFaults.empty() ? xProfile.sFaults : xOpt.sFaults;
  if (!xOpt.sMoreFaults.empty()) sFaults = (sFaults == "none" ? "" : sFaults + ",") + xOpt.sMoreFaults;
  std::printf("soak %s: seed %llu, %ld requests, window %d, faults %s\n", xProfile.sName,
              static_cast<unsigned long long>(xOpt.nSeed), xOpt.nRequests, xOpt.nWindow, sFaults.c_str());
  std::fflush(stdout);
  if (!SetUp()) return 1;
  Loop();
  QuietEnd();
  CheckCounters();
  nRssAtEnd = ResidentBytes();
#if defined(__SANITIZE_ADDRESS__)
  const bool bCheckRss = false;  // the sanitizer's quarantine grows by design
#else
  const bool bCheckRss = nRssAtTenth > 0;
#endif
  const long nGrowth = nRssAtEnd - nRssAtTenth;
  if (bCheckRss && nGrowth > xOpt.nRssGrowthMiB * 1024 * 1024)
    Fail("resident memory grew by " + std::to_string(nGrowth / 1024) + " KiB after 10% of the run");
  Stop();
  Summary();
  std::error_code ec;
  if (xFailures.empty()) std::filesystem::remove_all(sWorkDir, ec);
  else std::printf("dump files kept in %s\n", sWorkDir.c_str());
  std::printf("soak %s: %s (%zu problems)\n", xProfile.sName, xFailures.empty() ? "PASS" : "FAIL", xFailures.size());
  return xFailures.empty() ? 0 : 1;
}

}  // namespace
}  // namespace soak

int main(int argc, char** argv) {
  soak::Options o;
  if (const int r = soak::ParseOptions(argc, argv, o); r != 0) return r == 1 ? 0 : 2;
  const soak::DriverProfile* p = soak::FindProfile(o.sDriver);
  if (p == nullptr) {
    std::fprintf(stderr, "dgi_soak: --driver ferlane or tramvel, not %s\n", o.sDriver.c_str());
    return 2;
  }
  if (o.sLib.empty()) o.sLib = p->sLibrary;
  if (o.sSim.empty()) o.sSim = p->sSimulator;
  const soak::DriverLib* lib = soak::DriverLib::Get(o.sLib.c_str());
  if (lib == nullptr) {
    std::printf("FAIL: cannot load %s\n", o.sLib.c_str());
    return 1;
  }
  soak::Soak run(o, *p, *lib);
  const int r = run.Run();
  std::fflush(stdout);
  return r;
}
