// The scenarios and their rows.
//
// Order: the drivers; helpers (work folder, files, usage meter, texts,
// rows); the instant-station run (its set-up, the list kept full, the
// tight host, one at a time, queue to wire, the paced line, idle CPU, line
// noise, the stop); the stops after the debug file grew; the simulator
// runs; RunDriver and the rows across drivers.
#include "scenarios.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>

#include "call_count.h"
#include "driver_lib.h"
#include "handoff_client.h"
#include "minimal_client.h"
#include "probes.h"
#include "sim_process.h"
#include "subjects.h"
#include "test_support.h"

namespace bench {

// ---- the drivers ------------------------------------------------------------------

namespace {

std::vector<std::string> XpnSimArgs(unsigned nPaceBaud) {
  std::vector<std::string> args = {"--interface", "li-usb", "--pace", std::to_string(nPaceBaud)};
  // An LI-USB works at 57600; paced faster, the simulator must take the
  // driver's 57600 line as its own.
  if (nPaceBaud != 57600) args.push_back("--no-baud-check");
  return args;
}

std::vector<std::string> DccppSimArgs(unsigned nPaceBaud) { return {"--pace", std::to_string(nPaceBaud)}; }

std::string Bytes(std::initializer_list<uint8_t> b) { return std::string(b.begin(), b.end()); }

// Loco 1234 at speed 40 forward, 128 steps: E4 13 (long address C4 D2),
// speed byte A9, check byte 48; the LI-USB acknowledgement 01 04 05.
// Tramvel drives it through register 1.
DgiRequest Speed40() {
  DgiRequest r{};
  r.nAddress = 1234;
  r.nValue = 3;  // 128 steps
  r.nValue2 = 40;
  r.nDirection = 1;
  return r;
}

}  // namespace

const std::vector<DriverProfile>& Drivers() {
  static const std::vector<DriverProfile> xDrivers = {
      {"Ferlane", FERLANE_PATH, XPNSIM_PATH, StationKind::XpressNetUsb, 57600,
       Bytes({0xFF, 0xFE, 0xE4, 0x13, 0xC4, 0xD2, 0xA9, 0x48}), Bytes({0xFF, 0xFE, 0x01, 0x04, 0x05}), Speed40(), -1,
       nullptr, "", 0, nullptr, &XpnSimArgs},
      {"Tramvel", TRAMVEL_PATH, DCCPPSIM_PATH, StationKind::Dccpp, 115200, "<t 1 1234 40 1>", "<T1 40 1>", Speed40(), 2,
       "DBG_DCCpp.txt", "<N0: SERIAL>", 2.5, "Ferlane", &DccppSimArgs},
  };
  return xDrivers;
}

bool Options::Runs(const char* sGroup) const {
  return xOnly.empty() || std::find(xOnly.begin(), xOnly.end(), sGroup) != xOnly.end();
}

// ---- helpers ------------------------------------------------------------------------

namespace {

constexpr int kResponseWaitMs = 5000;
constexpr int kComPort = 3;
// The subjects of a run, in this order in every array below.
constexpr int kDriver = 0, kHandoff = 1, kMinimal = 2, kSubjects = 3;

CmdTag gTag{{0, 0, 0, 1234, 0, 0, 0}};

DgiRequest WithTag(DgiRequest r) {
  r.pCmdTag = &gTag;
  return r;
}

void Progress(const DriverProfile& drv, const std::string& sWhat) {
  std::fprintf(stderr, "[%s] %s\n", drv.sName, sWhat.c_str());
}

std::string HexOf(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += Format(out.empty() ? "%02X" : " %02X", c);
  return out;
}

double MiB(int64_t n) { return double(n) / (1 << 20); }

// A scratch folder for the run (the drivers write their files into the
// current folder), with Tramvel's parameter file; removed afterwards.
class WorkFolder {
 public:
  explicit WorkFolder(int nS88Modules) {
    const char* sTmp = std::getenv("TMPDIR");
    std::string sTemplate = std::string(sTmp && *sTmp ? sTmp : "/tmp") + "/dgi-bench-XXXXXX";
    char sCwd[4096];
    if (mkdtemp(sTemplate.data()) == nullptr || getcwd(sCwd, sizeof sCwd) == nullptr) return;
    sPath_ = sTemplate;
    sOld_ = sCwd;
    if (nS88Modules >= 0) {
      std::filesystem::create_directories(sPath_ + "/ZEL_DGI");
      std::ofstream(sPath_ + "/ZEL_DGI/DCCpp_PARAMS.txt") << nS88Modules << "\n";
    }
    bOk_ = chdir(sPath_.c_str()) == 0;
  }
  ~WorkFolder() {
    if (!sOld_.empty() && chdir(sOld_.c_str()) != 0) std::perror("chdir");
    std::error_code ec;
    if (!sPath_.empty()) std::filesystem::remove_all(sPath_, ec);
  }
  bool Ok() const { return bOk_; }
  const std::string& Path() const { return sPath_; }
  // The files the driver wrote there (its parameter folder left out), by
  // name, with their sizes.
  std::map<std::string, int64_t> Files() const {
    std::map<std::string, int64_t> x;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(sPath_, ec))
      if (e.is_regular_file(ec)) x[e.path().filename().string()] = int64_t(e.file_size(ec));
    return x;
  }

 private:
  std::string sPath_, sOld_;
  bool bOk_ = false;
};

// Size of a file, -1 when there is none (stat: no allocation, no read).
int64_t FileSize(const std::string& sPath) {
  struct stat st {};
  return stat(sPath.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// The bytes written to a file that may be renamed away and begun anew as it
// grows (a log file's roll-over), from the first look on: what it grew by
// between two looks, and its whole new size when it got smaller. Bytes
// written to the old file after the last look are not counted, so look
// often.
class FileGrowth {
 public:
  explicit FileGrowth(std::string sPath) : sPath_(std::move(sPath)), nLast_(std::max<int64_t>(0, FileSize(sPath_))) {}
  void Look() {
    const int64_t n = std::max<int64_t>(0, FileSize(sPath_));
    nWritten_ += n >= nLast_ ? n - nLast_ : n;
    nLast_ = n;
  }
  int64_t Written() const { return nWritten_; }

 private:
  std::string sPath_;
  int64_t nLast_ = 0;
  int64_t nWritten_ = 0;
};

// What the segments of one subject cost: allocations and mutex locks of
// the process's counted threads (the host's and the driver's; the
// harness's own are left out), and the read and write system calls of the
// subject's threads and of the host's. Begin() before a segment, End()
// after it; the /proc reads (which allocate) stay outside.
class UsageMeter {
 public:
  UsageMeter(std::vector<pid_t> xThreads, pid_t nHost) : xThreads_(std::move(xThreads)), nHost_(nHost) {}
  void Begin() {
    io0_ = SumThreadIo(xThreads_);
    host0_ = ReadThreadIo(nHost_);
    nAlloc0_ = AllocationCount();
    nLocks0_ = LockCount();
  }
  void End(int nCommands) {
    nAllocations += AllocationCount() - nAlloc0_;
    nLocks += LockCount() - nLocks0_;
    const ThreadIo io = SumThreadIo(xThreads_), host = ReadThreadIo(nHost_);
    bFound = bFound && io.bFound && host.bFound;
    nThreadReads += io.nReads - io0_.nReads;
    nThreadWrites += io.nWrites - io0_.nWrites;
    nHostReads += host.nReads - host0_.nReads;
    nHostWrites += host.nWrites - host0_.nWrites;
    this->nCommands += nCommands;
  }
  double Per(uint64_t n) const { return nCommands > 0 ? double(n) / nCommands : 0; }

  uint64_t nAllocations = 0, nLocks = 0;
  uint64_t nThreadReads = 0, nThreadWrites = 0, nHostReads = 0, nHostWrites = 0;
  int nCommands = 0;
  bool bFound = true;

 private:
  std::vector<pid_t> xThreads_;
  pid_t nHost_;
  ThreadIo io0_, host0_;
  uint64_t nAlloc0_ = 0, nLocks0_ = 0;
};

std::string ListOf(const std::vector<double>& x, const char* sFormat) {
  std::string s;
  for (double d : x) s += (s.empty() ? "" : ", ") + Format(sFormat, d);
  return s;
}

// The latency samples of every repeat, every subject.
struct Samples {
  std::vector<std::array<std::vector<double>, kSubjects>> xRepeats;
  std::vector<double> Pooled(int nSubject) const {
    std::vector<double> x;
    for (const auto& r : xRepeats) x.insert(x.end(), r[size_t(nSubject)].begin(), r[size_t(nSubject)].end());
    return x;
  }
  std::vector<double> P99s(int nSubject) const {
    std::vector<double> x;
    for (const auto& r : xRepeats) x.push_back(Percentile(r[size_t(nSubject)], 99));
    return x;
  }
};

// A repeat's samples in rounds of at most nRoundSamples a subject, at
// least nSamples in all.
struct RoundPlan {
  explicit RoundPlan(const Options& opt)
      : nRounds((opt.nSamples + opt.nRoundSamples - 1) / opt.nRoundSamples),
        nEach((opt.nSamples + nRounds - 1) / nRounds) {}
  int Total() const { return nRounds * nEach; }
  int nRounds;
  int nEach;
};

double Mean(const std::vector<double>& x) {
  return x.empty() ? 0 : std::accumulate(x.begin(), x.end(), 0.0) / double(x.size());
}

// ---- rows -------------------------------------------------------------------------------

Verdict Meets(bool b) { return b ? Verdict::Meets : Verdict::Misses; }

void AddRow(std::vector<Row>* pRows, const DriverProfile& drv, std::string sScenario, std::string sFigure,
            std::string sRatio = "-", std::string sTarget = "-", Verdict e = Verdict::None) {
  pRows->push_back(Row{drv.sName, std::move(sScenario), std::move(sFigure), std::move(sRatio), std::move(sTarget), e});
}

void AddFailure(std::vector<Row>* pRows, const DriverProfile& drv, const std::string& sScenario, const char* sWhy) {
  AddRow(pRows, drv, sScenario, std::string("not measured: ") + sWhy);
}

std::string FailedText(int nFailed) { return nFailed ? Format(", %d failed", nFailed) : ""; }

// Commands a second of each subject over its segments.
struct Rates {
  std::array<int64_t, kSubjects> nNs{};
  std::array<int, kSubjects> nDone{};
  std::array<int, kSubjects> nFailed{};
  void Add(int nSubject, const Segment& seg) {
    nNs[size_t(nSubject)] += seg.nNs;
    nDone[size_t(nSubject)] += seg.nDone;
    nFailed[size_t(nSubject)] += seg.nFailed;
  }
  double Of(int nSubject) const {
    return nNs[size_t(nSubject)] > 0 ? double(nDone[size_t(nSubject)]) / (double(nNs[size_t(nSubject)]) / 1e9) : 0;
  }
};

// A throughput row with its ratio to both baselines; the target is on the
// minimal client.
void AddRateRow(std::vector<Row>* pRows, const DriverProfile& drv, const std::string& sScenario, const Rates& rates,
                const std::string& sExtra = "") {
  const double d = rates.Of(kDriver), m = rates.Of(kMinimal), h = rates.Of(kHandoff);
  AddRow(pRows, drv, sScenario,
         Format("%.0f commands/s (minimal client %.0f/s, hand-off %.0f/s)%s%s", d, m, h,
                FailedText(rates.nFailed[kDriver]).c_str(), sExtra.c_str()),
         Format("%.2f of minimal client, %.2f of hand-off", d / m, d / h), ">= 0.9 of minimal client",
         Meets(d / m >= 0.9));
}

// Which bytes of an exchange the line paces: the limit counts those, 10
// bits each. The instant station paces both ways; the simulators only
// their answers (a limit that counted the command's bytes too would be
// beaten there).
enum class Paced { BothWays, Answers };

void AddPacedRow(std::vector<Row>* pRows, const DriverProfile& drv, const std::string& sScenario, const Rates& rates,
                 unsigned nBaud, Paced ePaced) {
  const size_t nBytes = drv.sAnswer.size() + (ePaced == Paced::BothWays ? drv.sCommand.size() : 0);
  const double dLimit = double(nBaud) / (10.0 * double(nBytes));
  const std::string sBytes = ePaced == Paced::BothWays
                                 ? Format("%zu + %zu bytes, both ways paced", drv.sCommand.size(), drv.sAnswer.size())
                                 : Format("%zu answer bytes, the simulator paces only them, in whole ms", nBytes);
  const double d = rates.Of(kDriver), m = rates.Of(kMinimal), h = rates.Of(kHandoff);
  AddRow(pRows, drv, sScenario,
         Format("%.0f commands/s; line limit %.0f/s (%s); minimal client %.0f/s (%.2f of the limit), "
                "hand-off %.0f/s (%.2f)%s",
                d, dLimit, sBytes.c_str(), m, m / dLimit, h, h / dLimit, FailedText(rates.nFailed[kDriver]).c_str()),
         Format("%.2f of line limit, %.2f of minimal client, %.2f of hand-off", d / dLimit, d / m, d / h),
         ">= 0.95 of line limit", Meets(d / dLimit >= 0.95));
}

std::string LatencyFigure(const Samples& s, int nSubject, int nPerRepeat) {
  const std::vector<double> x = s.Pooled(nSubject);
  return Format("p50 %.3f ms; p99 %s ms; max %.3f ms (%zu repeats of %d)", Percentile(x, 50),
                ListOf(s.P99s(nSubject), "%.3f").c_str(), Max(x), s.xRepeats.size(), nPerRepeat);
}

// The driver's p99 against the hand-off's, repeat by repeat; its p50
// against the minimal client's.
std::string LatencyRatios(const Samples& s) {
  const std::vector<double> d = s.P99s(kDriver), h = s.P99s(kHandoff);
  std::vector<double> x;
  for (size_t i = 0; i < d.size(); i++) x.push_back(d[i] / h[i]);
  const std::vector<double> dm = s.Pooled(kDriver), hm = s.Pooled(kHandoff), mm = s.Pooled(kMinimal);
  return Format("p99 %s of hand-off (p50 %.3f ms; p99 %s ms); p50 x%.1f of minimal client (p50 %.3f ms; p99 %s ms)",
                ListOf(x, "x%.1f").c_str(), Percentile(hm, 50), ListOf(h, "%.3f").c_str(),
                Percentile(dm, 50) / Percentile(mm, 50), Percentile(mm, 50), ListOf(s.P99s(kMinimal), "%.3f").c_str());
}

// ---- the instant-station run ---------------------------------------------------------

// Until nothing came for nQuietMs (what the start queued has gone out).
void WaitQuiet(InstantStation& station, int nQuietMs) {
  const int64_t nEnd = NowMs() + 5000;
  uint64_t nSeen = station.BytesReceived();
  int64_t nSince = NowMs();
  while (NowMs() < nEnd && NowMs() - nSince < nQuietMs) {
    SleepMs(10);
    if (station.BytesReceived() != nSeen) {
      nSeen = station.BytesReceived();
      nSince = NowMs();
    }
  }
}

// What one run on the instant stations has: the driver, the hand-off and
// the minimal client, each with its station; the threads that work for
// each.
struct InstantSet {
  const DriverProfile& drv;
  const Options& opt;
  const WorkFolder& folder;
  std::array<Subject*, kSubjects> xSubject;
  std::array<InstantStation*, kSubjects> xStation;
  std::vector<pid_t> xDriverThreads;
  pid_t nHandoffThread;
  pid_t nHostThread;
  std::vector<Row>* pRows;
  DriverResult* pResult;
};

// One request alone: the bytes the driver sends for it, against those the
// minimal client sends ("" when they are the same).
std::string CompareWire(InstantSet& s) {
  WaitQuiet(*s.xStation[kDriver], 300);
  bool bOk = false;
  if (!s.xSubject[kDriver]->Send() || !AwaitOne(*s.xSubject[kDriver], &bOk, kResponseWaitMs))
    return ", no response to a single request";
  const std::string sSent = s.xStation[kDriver]->LastCommand();
  return sSent == s.drv.sCommand ? ""
                                 : ", but the driver sent " + HexOf(sSent) + " (client " + HexOf(s.drv.sCommand) + ")";
}

// A file's growth a command, over the driver's segments that it did not
// roll over in.
class FilesGrowth {
 public:
  explicit FilesGrowth(const WorkFolder& folder) : folder_(folder) {}
  void Before() { x0_ = folder_.Files(); }
  void After(int nCommands) {
    for (const auto& [sName, nSize] : folder_.Files()) {
      const auto it = x0_.find(sName);
      if (it == x0_.end() || nSize < it->second) continue;
      xBytes_[sName] += nSize - it->second;
      xCommands_[sName] += nCommands;
    }
  }
  double PerCommand(const std::string& sName) const {
    const auto it = xCommands_.find(sName);
    return it == xCommands_.end() || it->second == 0 ? 0 : double(xBytes_.at(sName)) / it->second;
  }
  // It grew in a segment (an old file of a roll-over only ever appears).
  bool Grew(const std::string& sName) const {
    const auto it = xBytes_.find(sName);
    return it != xBytes_.end() && it->second > 0;
  }

 private:
  const WorkFolder& folder_;
  std::map<std::string, int64_t> x0_, xBytes_;
  std::map<std::string, int64_t> xCommands_;
};

// The list kept full with a host that pauses when a look brought nothing:
// throughput, memory, allocations, system and lock calls a command, the
// files' growth. The driver's warm-up first, then 9 rounds of every
// subject.
void LoadRows(InstantSet& s) {
  constexpr int kRounds = 9;
  const DriverProfile& drv = s.drv;
  const std::string sSame = CompareWire(s);
  Progress(drv, "list kept full, host pausing 1 ms");
  const Segment warm = KeepFull(*s.xSubject[kDriver], s.opt.nWarmup, HostPoll::Pause);
  if (!warm.bOk) {
    AddFailure(s.pRows, drv, "throughput, instant station", "the load stalled");
    return;
  }
  std::array<UsageMeter, kSubjects> xUsage{UsageMeter(s.xDriverThreads, s.nHostThread),
                                           UsageMeter({s.nHandoffThread}, s.nHostThread),
                                           UsageMeter({}, s.nHostThread)};
  FilesGrowth growth(s.folder);
  // The baselines' warm-up goes through the harness's own steps of a round
  // too: what those allocate (the /proc reads, the folder's listing) is in
  // the first look at memory, not in its growth.
  for (int i : {kHandoff, kMinimal}) {
    UsageMeter rehearsal = xUsage[size_t(i)];
    growth.Before();
    rehearsal.Begin();
    KeepFull(*s.xSubject[size_t(i)], s.opt.nBaselineRound / 5, HostPoll::Pause);
    rehearsal.End(0);
    growth.After(0);
  }
  const Memory xWarm = ReadMemory();
  Rates rates;
  const int nRest = s.opt.nCommands - s.opt.nWarmup;
  int nRound = 0;
  const bool bOk = Interleave(kSubjects, kRounds, [&](int i) {
    const int k = i == kDriver ? nRound++ : 0;
    const int n = i == kDriver ? nRest / kRounds + (k < nRest % kRounds ? 1 : 0) : s.opt.nBaselineRound;
    if (i == kDriver) growth.Before();
    xUsage[size_t(i)].Begin();
    const Segment seg = KeepFull(*s.xSubject[size_t(i)], n, HostPoll::Pause);
    xUsage[size_t(i)].End(seg.nDone);
    if (i == kDriver) growth.After(seg.nDone);
    rates.Add(i, seg);
    return seg.bOk;
  });
  if (!bOk) {
    AddFailure(s.pRows, drv, "throughput, instant station", "the load stalled");
    return;
  }
  const Memory xEnd = ReadMemory();
  AddRateRow(s.pRows, drv, "throughput, instant station, list kept full, host pausing 1 ms when a look found nothing",
             rates, sSame);

  const UsageMeter& u = xUsage[kDriver];
  const int64_t nGrowth = xEnd.nAnonKiB - xWarm.nAnonKiB;
  AddRow(s.pRows, drv, Format("resident memory after %d / %d commands", s.opt.nWarmup, s.opt.nCommands),
         Format("anonymous %lld / %lld KiB (%+lld KiB); all %lld / %lld KiB", static_cast<long long>(xWarm.nAnonKiB),
                static_cast<long long>(xEnd.nAnonKiB), static_cast<long long>(nGrowth),
                static_cast<long long>(xWarm.nRssKiB), static_cast<long long>(xEnd.nRssKiB)),
         Format("%.3f (anonymous)", double(xEnd.nAnonKiB) / double(xWarm.nAnonKiB)), "no growth", Meets(nGrowth <= 0));
  AddRow(s.pRows, drv, "allocations per command after warm-up",
         Format("%.2f (%llu in %d commands)", u.Per(u.nAllocations), static_cast<unsigned long long>(u.nAllocations),
                u.nCommands),
         "-", "0", Meets(u.nAllocations == 0));

  const UsageMeter& h = xUsage[kHandoff];
  const UsageMeter& m = xUsage[kMinimal];
  if (u.bFound && h.bFound && m.bFound) {
    AddRow(s.pRows, drv, "system and mutex calls per command, list kept full",
           Format("%.1f writes (%.1f on the driver's thread: line and files; %.1f on the host's), %.1f reads on the "
                  "driver's thread, %.1f mutex locks",
                  u.Per(u.nThreadWrites + u.nHostWrites), u.Per(u.nThreadWrites), u.Per(u.nHostWrites),
                  u.Per(u.nThreadReads), u.Per(u.nLocks)),
           Format("hand-off %.1f writes (line; pipe when its thread waited), %.1f reads, no mutex; minimal client %.1f "
                  "writes, %.1f reads",
                  h.Per(h.nThreadWrites + h.nHostWrites), h.Per(h.nThreadReads), m.Per(m.nHostWrites),
                  m.Per(m.nHostReads)));
  }
  std::string sFiles;
  for (const auto& [sName, nSize] : s.folder.Files()) {
    sFiles += Format("%s%s %.1f MiB", sFiles.empty() ? "" : "; ", sName.c_str(), MiB(nSize));
    if (growth.Grew(sName)) sFiles += Format(" (%.0f bytes a command)", growth.PerCommand(sName));
  }
  AddRow(s.pRows, drv, "files written by the start and the list-kept-full run", sFiles.empty() ? "none" : sFiles);
}

// The list kept full with a host that looks in a tight loop.
void TightRows(InstantSet& s) {
  constexpr int kRounds = 5;
  Progress(s.drv, "list kept full, host polling in a tight loop");
  Rates rates;
  const bool bOk = Interleave(kSubjects, kRounds, [&](int i) {
    const Segment seg = KeepFull(*s.xSubject[size_t(i)], s.opt.nTightCommands / kRounds, HostPoll::Tight);
    rates.Add(i, seg);
    return seg.bOk;
  });
  if (bOk)
    AddRateRow(s.pRows, s.drv, "throughput, instant station, list kept full, host polling in a tight loop", rates);
  else AddFailure(s.pRows, s.drv, "throughput, tight host", "the load stalled");
}

// One request at a time, the host looking in a tight loop: throughput,
// request to response (repeats of interleaved rounds), and what a look
// that hands the response over costs.
void OneAtATimeRows(InstantSet& s) {
  Progress(s.drv, "one request at a time");
  Samples samples;
  Rates rates;
  const RoundPlan plan(s.opt);
  for (int r = 0; r < s.opt.nRepeats; r++) {
    auto& x = samples.xRepeats.emplace_back();
    for (auto& v : x) v.reserve(size_t(plan.Total()));
    const bool bOk = Interleave(kSubjects, plan.nRounds, [&](int i) {
      const Segment seg = OneAtATime(*s.xSubject[size_t(i)], plan.nEach, &x[size_t(i)]);
      rates.Add(i, seg);
      return seg.bOk;
    });
    if (!bOk) {
      AddFailure(s.pRows, s.drv, "one request at a time", "a response did not come");
      return;
    }
  }
  AddRateRow(s.pRows, s.drv, "throughput, instant station, one request at a time, host polling in a tight loop", rates);
  AddRow(s.pRows, s.drv, "request to response, one at a time, instant station",
         LatencyFigure(samples, kDriver, plan.Total()), LatencyRatios(samples));
  constexpr int kCollectSamples = 1000;
  std::array<std::vector<double>, kSubjects> xCollectUs;
  const bool bCosts = Interleave(2, 4, [&](int i) {
    return CollectCosts(*s.xSubject[size_t(i)], *s.xStation[size_t(i)], kCollectSamples / 4, &xCollectUs[size_t(i)]);
  });
  if (!bCosts) {
    AddFailure(s.pRows, s.drv, "collecting a response", "a response did not come");
    return;
  }
  const std::vector<double>& c = xCollectUs[kDriver];
  s.pResult->dCollectUs = Percentile(c, 50);
  AddRow(s.pRows, s.drv, "collecting a response (the DDGL_GetNextExpectedResponse call that hands it over, once filed)",
         Format("p50 %.1f us, p99 %.1f us, mean %.1f us", Percentile(c, 50), Percentile(c, 99), Mean(c)),
         Format("hand-off p50 %.2f us", Percentile(xCollectUs[kHandoff], 50)));
}

// After an idle gap, from the call that queues the command to its first
// byte at the station: repeats of interleaved rounds.
void WireRows(InstantSet& s) {
  Progress(s.drv, "queue to wire, idle");
  Samples samples;
  Gaps gaps;
  const RoundPlan plan(s.opt);
  // The thread's wake-ups a command: its wait for work and its wait for
  // the answer are two; more are waits on a lock or the like.
  std::array<int64_t, 2> nSwitches{}, nCommands{};
  const std::array<std::vector<pid_t>, 2> xThreads{s.xDriverThreads, std::vector<pid_t>{s.nHandoffThread}};
  for (int r = 0; r < s.opt.nRepeats; r++) {
    auto& x = samples.xRepeats.emplace_back();
    for (auto& v : x) v.reserve(size_t(plan.Total()));
    const bool bOk = Interleave(kSubjects, plan.nRounds, [&](int i) {
      const ThreadStat t0 = i < 2 ? SumThreadStats(xThreads[size_t(i)]) : ThreadStat{};
      const Segment seg = QueueToWire(*s.xSubject[size_t(i)], *s.xStation[size_t(i)], plan.nEach, gaps, &x[size_t(i)]);
      if (i < 2) {
        nSwitches[size_t(i)] += SumThreadStats(xThreads[size_t(i)]).nVoluntary - t0.nVoluntary;
        nCommands[size_t(i)] += seg.nDone;
      }
      return seg.bOk;
    });
    if (!bOk) {
      AddFailure(s.pRows, s.drv, "queue to wire", "the command did not reach the station");
      return;
    }
  }
  const std::vector<double> d = samples.P99s(kDriver), h = samples.P99s(kHandoff);
  bool bMet = Percentile(samples.Pooled(kDriver), 50) < 1;
  for (size_t i = 0; i < d.size(); i++) bMet = bMet && d[i] <= 2 * h[i] && d[i] < 5;
  auto per = [&](int i) { return nCommands[size_t(i)] > 0 ? double(nSwitches[size_t(i)]) / nCommands[size_t(i)] : 0; };
  AddRow(s.pRows, s.drv, "queue to first byte on the wire, idle driver (after 1-4 ms)",
         LatencyFigure(samples, kDriver, plan.Total()) +
             Format("; the driver's thread waits %.2f times a command", per(kDriver)),
         LatencyRatios(samples) + Format("; the hand-off's thread waits %.2f times", per(kHandoff)),
         "p99 within 2x the hand-off's in every repeat; p50 < 1 ms, p99 < 5 ms", Meets(bMet));
}

// The stations play a line at nBaud both ways.
void PacedRows(InstantSet& s) {
  constexpr int kRounds = 9;
  for (unsigned nBaud : s.opt.xPacedBauds) {
    const std::string sScenario =
        Format("throughput, instant station paced at %u baud both ways, list kept full", nBaud);
    Progress(s.drv, sScenario);
    for (InstantStation* p : s.xStation) p->SetPaceBaud(nBaud);
    for (Subject* p : s.xSubject) KeepFull(*p, 20, HostPoll::Pause);
    Rates rates;
    const bool bOk = Interleave(kSubjects, kRounds, [&](int i) {
      const Segment seg = KeepFull(*s.xSubject[size_t(i)], s.opt.nPacedCommands / kRounds, HostPoll::Pause);
      rates.Add(i, seg);
      return seg.bOk;
    });
    for (InstantStation* p : s.xStation) p->SetPaceBaud(0);
    if (bOk) AddPacedRow(s.pRows, s.drv, sScenario, rates, nBaud, Paced::BothWays);
    else AddFailure(s.pRows, s.drv, sScenario, "the load stalled");
  }
}

void IdleRow(InstantSet& s) {
  Progress(s.drv, "idle CPU, silent station");
  InstantStation& station = *s.xStation[kDriver];
  station.SetSilent(true);
  const ThreadStat s0 = SumThreadStats(s.xDriverThreads);
  const ProcessStat p0 = ReadProcessStat();
  const int64_t t0 = NowNs();
  SleepMs(s.opt.nIdleSeconds * 1000);
  const ThreadStat s1 = SumThreadStats(s.xDriverThreads);
  const ProcessStat p1 = ReadProcessStat();
  station.SetSilent(false);
  if (!s0.bFound || !s1.bFound) {
    AddFailure(s.pRows, s.drv, "idle CPU", "the driver's thread was not found in /proc");
    return;
  }
  const double dSeconds = double(NowNs() - t0) / 1e9;
  const double dCpu = double(s1.nCpuNs - s0.nCpuNs) / 1e9 / dSeconds * 100;
  AddRow(s.pRows, s.drv, Format("idle CPU over %d s, silent station", s.opt.nIdleSeconds),
         Format("%.3f %% of a core, %.0f wake-ups/s (driver's %zu thread(s); whole process %.3f %%)", dCpu,
                double(s1.nVoluntary - s0.nVoluntary) / dSeconds, s.xDriverThreads.size(),
                double(p1.nCpuNs - p0.nCpuNs) / 1e9 / dSeconds * 100),
         "-", "< 0.2 % of a core", Meets(dCpu < 0.2));
}

// A station that babbles: what the debug file takes for each byte of line
// noise.
void BabbleRow(InstantSet& s) {
  Progress(s.drv, "line noise");
  InstantStation& station = *s.xStation[kDriver];
  WaitQuiet(station, 200);
  FileGrowth growth(s.drv.sDebugFile);
  station.Babble(size_t(s.opt.nBabbleBytes));
  // Written once the driver has read it all and the file stands still.
  int64_t nLast = -1;
  for (int i = 0; i < 600 && growth.Written() != nLast; i++) {
    nLast = growth.Written();
    SleepMs(50);
    growth.Look();
  }
  AddRow(s.pRows, s.drv, Format("%s while the station babbles", s.drv.sDebugFile),
         Format("%.1f bytes a byte of line noise (%d bytes sent)", double(growth.Written()) / s.opt.nBabbleBytes,
                s.opt.nBabbleBytes));
}

// A CV read that the silent station never answers; once it is on the wire
// and the driver waits, the stop is timed. wentOut() tells that the read
// was sent. A negative result: the stop could not be measured.
template <class WentOut>
double StopDuringCvRead(Host& host, const DriverLib& lib, WentOut&& wentOut, std::string* pNote) {
  DgiRequest cv{};
  cv.nAddress = 1;
  cv = WithTag(cv);
  if (!host.Send(lib.DirectCVRead, cv) || !wentOut()) {
    *pNote = "the CV read did not reach the station";
    return -1;
  }
  SleepMs(300);  // well inside the wait
  DgiResponse r{};
  if (host.Collect(&r)) *pNote = "the CV read had ended before the stop";
  double dMs = 0;
  if (!host.Stop(&dMs)) *pNote = "DDGL_StopServer failed";
  return dMs;
}

double StopOnInstantStation(Host& host, const DriverLib& lib, InstantStation& station, std::string* pNote) {
  station.SetSilent(true);
  station.ArmFirstByte();
  int64_t tSent = 0;
  return StopDuringCvRead(
      host, lib, [&] { return station.WaitFirstByte(&tSent, kResponseWaitMs); }, pNote);
}

struct StopSample {
  double dMs = -1;
  std::string sWhere;
};

void InstantRun(const DriverProfile& drv, const DriverLib& lib, const Options& opt, std::vector<Row>* pRows,
                std::vector<StopSample>* pStops, DriverResult* pResult) {
  WorkFolder folder(drv.nS88Modules);
  dgitest::PortDir ports;
  // The driver's station on COM3, and a twin for each baseline (not in the
  // port folder: the driver's scan never meets them).
  InstantStation station(drv.eStation), minimalStation(drv.eStation), handoffStation(drv.eStation);
  MinimalClient minimal;
  HandoffClient handoff;
  if (!folder.Ok() || !ports.Ok() || !station.Ok() || !minimalStation.Ok() || !handoffStation.Ok() ||
      !ports.Link(kComPort, station.SlavePath()) || !minimal.Open(minimalStation.SlavePath(), drv.nLineBaud) ||
      !handoff.Open(handoffStation.SlavePath(), drv.nLineBaud, "", drv.sCommand, drv.sAnswer.size())) {
    AddFailure(pRows, drv, "instant station", "no work folder, port folder or pseudo-terminal");
    return;
  }

  Progress(drv, "start on the instant station");
  Host host(lib, folder.Path());
  const std::vector<pid_t> xBefore = ThreadIds();
  const int64_t tStart = NowNs();
  if (!host.Start()) {
    AddFailure(pRows, drv, "instant station", "DDGL_StartServer failed");
    return;
  }
  const double dStartS = double(NowNs() - tStart) / 1e9;
  const std::vector<pid_t> xDriverThreads = NewThreads(xBefore, ThreadIds());
  AddRow(pRows, drv, "start-up (DDGL_StartServer, instant station)",
         Format("%.2f s, COM%d, %zu thread(s) started", dStartS, host.ComPort(), xDriverThreads.size()), "-",
         drv.dStartTargetS > 0 ? Format("< %.1f s", drv.dStartTargetS) : "-",
         drv.dStartTargetS > 0 ? Meets(dStartS < drv.dStartTargetS) : Verdict::None);

  DriverSubject driverSubject(host, lib, WithTag(drv.xSpeed));
  HandoffSubject handoffSubject(handoff);
  MinimalSubject minimalSubject(minimal, drv.sCommand, drv.sAnswer.size());
  InstantSet s{drv,
               opt,
               folder,
               {&driverSubject, &handoffSubject, &minimalSubject},
               {&station, &handoffStation, &minimalStation},
               xDriverThreads,
               handoff.ThreadId(),
               CurrentThreadId(),
               pRows,
               pResult};
  if (opt.Runs("load")) LoadRows(s);
  if (opt.Runs("tight")) TightRows(s);
  if (opt.Runs("latency")) OneAtATimeRows(s);
  if (opt.Runs("wire")) WireRows(s);
  if (opt.Runs("paced")) PacedRows(s);
  if (opt.Runs("idle")) IdleRow(s);
  if (opt.Runs("debug-file") && drv.sDebugFile != nullptr) BabbleRow(s);

  Progress(drv, "stop during a CV read");
  StopSample stop;
  stop.sWhere = "instant station";
  std::string sNote;
  stop.dMs = StopOnInstantStation(host, lib, station, &sNote);
  if (!sNote.empty()) stop.sWhere += " (" + sNote + ")";
  pStops->push_back(stop);
}

// ---- the stops after the debug file grew -------------------------------------------------

// A fresh start for each size: the list kept full (tight host) until the
// debug file has taken that much since the start, then the stop during a
// CV read.
void DebugFileStopRow(const DriverProfile& drv, const DriverLib& lib, const Options& opt, std::vector<Row>* pRows) {
  std::vector<double> xMs;
  std::string sEach;
  for (int nMiB : opt.xDebugFileMiB) {
    Progress(drv, Format("stop after %d MiB of %s", nMiB, drv.sDebugFile));
    WorkFolder folder(drv.nS88Modules);
    dgitest::PortDir ports;
    InstantStation station(drv.eStation);
    if (!folder.Ok() || !ports.Ok() || !station.Ok() || !ports.Link(kComPort, station.SlavePath())) {
      AddFailure(pRows, drv, "stop after the debug file grew", "no work folder, port folder or pseudo-terminal");
      return;
    }
    Host host(lib, folder.Path());
    if (!host.Start()) {
      AddFailure(pRows, drv, "stop after the debug file grew", "DDGL_StartServer failed");
      return;
    }
    DriverSubject subject(host, lib, WithTag(drv.xSpeed));
    FileGrowth growth(drv.sDebugFile);
    const int64_t nWanted = int64_t(nMiB) << 20;
    while (growth.Written() < nWanted) {
      if (!KeepFull(subject, 500, HostPoll::Tight).bOk) {
        AddFailure(pRows, drv, "stop after the debug file grew", "the load stalled");
        return;
      }
      growth.Look();
    }
    std::string sNote;
    const double dMs = StopOnInstantStation(host, lib, station, &sNote);
    if (dMs >= 0) xMs.push_back(dMs);
    sEach += Format("%s%.1f ms after %.0f MiB%s", sEach.empty() ? "" : "; ", dMs, MiB(growth.Written()),
                    sNote.empty() ? "" : (" (" + sNote + ")").c_str());
  }
  AddRow(pRows, drv, Format("DDGL_StopServer while a CV read waits, after %s grew", drv.sDebugFile), sEach, "-",
         "< 5 ms at any size", xMs.empty() ? Verdict::None : Meets(Max(xMs) < 5));
}

// ---- the simulator runs ------------------------------------------------------------------

void SimulatorRun(const DriverProfile& drv, const DriverLib& lib, const Options& opt, unsigned nBaud,
                  std::vector<Row>* pRows, std::vector<StopSample>* pStops) {
  constexpr int kRounds = 9;
  const std::string sScenario = Format("throughput, simulator paced at %u baud, list kept full", nBaud);
  WorkFolder folder(drv.nS88Modules);
  dgitest::PortDir ports;
  // The driver's simulator on COM3, and a twin with the same options for
  // each baseline.
  simtest::SimProcess sim, minimalSim, handoffSim;
  std::vector<std::string> args = drv.pSimArgs(nBaud);
  for (const char* s : {"--quiet", "--exit-on-eof"}) args.push_back(s);
  const std::vector<std::string> twinArgs = args;
  args.insert(args.end(), {"--link", ports.LinkPath(kComPort)});
  if (!folder.Ok() || !ports.Ok() || !sim.Start(drv.sSimPath, args) || sim.ReadLine().rfind("LINK ", 0) != 0 ||
      !minimalSim.Start(drv.sSimPath, twinArgs) || !handoffSim.Start(drv.sSimPath, twinArgs)) {
    AddFailure(pRows, drv, sScenario, "the simulator did not start");
    return;
  }
  MinimalClient minimal;
  HandoffClient handoff;
  if (!minimal.Open(minimalSim.PtyPath(), drv.nLineBaud) ||
      (*drv.sSimBanner != 0 && !minimal.ReadUntil(drv.sSimBanner, 5000)) ||
      !handoff.Open(handoffSim.PtyPath(), drv.nLineBaud, drv.sSimBanner, drv.sCommand, drv.sAnswer.size())) {
    AddFailure(pRows, drv, sScenario, "a baseline could not open its simulator");
    return;
  }

  Progress(drv, Format("driver and baselines on the simulator at %u baud", nBaud));
  Host host(lib, folder.Path());
  if (!host.Start()) {
    AddFailure(pRows, drv, sScenario, "DDGL_StartServer failed");
    return;
  }
  // What the start queued (Tramvel's S88 set-up) goes first: a full list of
  // speed commands would hold it back until the end.
  SleepMs(500);
  DriverSubject driverSubject(host, lib, WithTag(drv.xSpeed));
  HandoffSubject handoffSubject(handoff);
  MinimalSubject minimalSubject(minimal, drv.sCommand, drv.sAnswer.size());
  const std::array<Subject*, kSubjects> xSubject{&driverSubject, &handoffSubject, &minimalSubject};
  for (Subject* p : xSubject) KeepFull(*p, 20, HostPoll::Pause);
  Rates rates;
  const bool bOk = Interleave(kSubjects, kRounds, [&](int i) {
    const Segment seg = KeepFull(*xSubject[size_t(i)], opt.nPacedCommands / kRounds, HostPoll::Pause);
    rates.Add(i, seg);
    return seg.bOk;
  });
  if (!bOk) {
    AddFailure(pRows, drv, sScenario, "the load stalled");
    return;
  }
  AddPacedRow(pRows, drv, sScenario, rates, nBaud, Paced::Answers);

  StopSample stop;
  stop.sWhere = Format("simulator at %u baud", nBaud);
  std::string sNote;
  sim.Ask("silent on");
  auto rx = [&] {
    const std::string s = sim.Ask("rx");
    return s.rfind("OK ", 0) == 0 ? std::atoll(s.c_str() + 3) : -1;
  };
  const long long nBefore = rx();
  stop.dMs = StopDuringCvRead(
      host, lib,
      [&] {
        const int64_t nEnd = NowMs() + kResponseWaitMs;
        while (rx() <= nBefore)
          if (NowMs() > nEnd) return false;
        return true;
      },
      &sNote);
  if (!sNote.empty()) stop.sWhere += " (" + sNote + ")";
  pStops->push_back(stop);
}

}  // namespace

// ---- RunDriver and the rows across drivers -----------------------------------------------

DriverResult RunDriver(const DriverProfile& drv, const Options& opt, std::vector<Row>* pRows) {
  DriverResult result;
  result.sName = drv.sName;
  std::string sError;
  const DriverLib* pLib = DriverLib::Load(drv.sLibPath, &sError);
  if (pLib == nullptr) {
    AddFailure(pRows, drv, "loading", sError.c_str());
    return result;
  }
  const int nBoxes = BoxCount();
  std::vector<StopSample> xStops;
  InstantRun(drv, *pLib, opt, pRows, &xStops, &result);
  if (opt.Runs("debug-file") && drv.sDebugFile != nullptr) DebugFileStopRow(drv, *pLib, opt, pRows);
  if (opt.Runs("simulator"))
    for (unsigned nBaud : opt.xPacedBauds) SimulatorRun(drv, *pLib, opt, nBaud, pRows, &xStops);

  if (!xStops.empty()) {
    std::vector<double> xMs;
    std::string sEach;
    for (const StopSample& s : xStops) {
      if (s.dMs >= 0) xMs.push_back(s.dMs);
      sEach += Format("%s%.1f ms on the %s", sEach.empty() ? "" : "; ", s.dMs, s.sWhere.c_str());
    }
    AddRow(pRows, drv, "DDGL_StopServer while a CV read waits, silent station",
           Format("max %.1f ms (%s)", Max(xMs), sEach.c_str()), "-", "< 100 ms",
           xMs.empty() ? Verdict::None : Meets(Max(xMs) < 100));
  }
  if (BoxCount() != nBoxes) AddRow(pRows, drv, "message boxes shown", Format("%d", BoxCount() - nBoxes));
  return result;
}

void AddCrossDriverRows(const std::vector<DriverResult>& xResults, std::vector<Row>* pRows) {
  for (const DriverProfile& drv : Drivers()) {
    if (drv.sCollectReference == nullptr) continue;
    const DriverResult* pOwn = nullptr;
    const DriverResult* pRef = nullptr;
    for (const DriverResult& r : xResults) {
      if (r.sName == drv.sName) pOwn = &r;
      if (r.sName == drv.sCollectReference) pRef = &r;
    }
    if (pOwn == nullptr || pRef == nullptr || pOwn->dCollectUs < 0 || pRef->dCollectUs <= 0) continue;
    const double dRatio = pOwn->dCollectUs / pRef->dCollectUs;
    AddRow(pRows, drv, Format("collecting a response, against %s's", drv.sCollectReference),
           Format("p50 %.1f us (%s %.1f us)", pOwn->dCollectUs, drv.sCollectReference, pRef->dCollectUs),
           Format("x%.1f of %s's", dRatio, drv.sCollectReference), Format("no more than %s's", drv.sCollectReference),
           Meets(dRatio <= 1.0));
  }
}

}  // namespace bench
