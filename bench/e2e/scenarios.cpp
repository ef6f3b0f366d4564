// The scenarios and their rows.
//
// Order: the drivers; helpers (work folder, waits, gaps); the minimal
// client's figures; the driver's figures (load, latencies, idle, stop);
// the instant-station run; the paced runs; RunDriver.
#include "scenarios.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "alloc_count.h"
#include "driver_lib.h"
#include "minimal_client.h"
#include "probes.h"
#include "sim_process.h"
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
       &XpnSimArgs},
      {"Tramvel", TRAMVEL_PATH, DCCPPSIM_PATH, StationKind::Dccpp, 115200, "<t 1 1234 40 1>", "<T1 40 1>", Speed40(),
       2, &DccppSimArgs},
  };
  return xDrivers;
}

bool Options::Runs(const char* sGroup) const {
  return xOnly.empty() || std::find(xOnly.begin(), xOnly.end(), sGroup) != xOnly.end();
}

// ---- helpers ------------------------------------------------------------------------

namespace {

constexpr int kWindow = 200;         // commands in flight: the send list holds 256
constexpr int kHostPollUs = 1000;    // the host's pause when a poll brought nothing
constexpr int kStallMs = 10000;      // no progress for so long: the run has failed
constexpr int kResponseWaitMs = 5000;
constexpr int kComPort = 3;

CmdTag gTag{{0, 0, 0, 1234, 0, 0, 0}};

DgiRequest WithTag(DgiRequest r) {
  r.pCmdTag = &gTag;
  return r;
}

void Progress(const DriverProfile& drv, const char* sWhat) { std::fprintf(stderr, "[%s] %s\n", drv.sName, sWhat); }

std::string HexOf(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += Format(out.empty() ? "%02X" : " %02X", c);
  return out;
}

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
  // Size of a file the driver left there, -1 when there is none.
  int64_t FileSize(const char* sName) const {
    std::error_code ec;
    const auto n = std::filesystem::file_size(sPath_ + "/" + sName, ec);
    return ec ? -1 : int64_t(n);
  }

 private:
  std::string sPath_, sOld_;
  bool bOk_ = false;
};

bool AwaitResponse(Host& host, DgiResponse* pResponse, int nTimeoutMs) {
  const int64_t nEnd = NowNs() + int64_t(nTimeoutMs) * 1000000;
  while (!host.Collect(pResponse)) {
    if (NowNs() > nEnd) return false;
    std::this_thread::yield();
  }
  return true;
}

// Idle gaps of 2 to 22 ms, the same sequence for the driver and the client,
// so that the driver is met at every phase of its idle cycle.
class Gaps {
 public:
  int NextMs() {
    n_ = n_ * 1103515245u + 12345u;
    return 2 + int((n_ >> 16) % 21);
  }

 private:
  uint32_t n_ = 2024;
};

double Ms(int64_t nNs) { return double(nNs) / 1e6; }

std::string LatencyText(const std::vector<double>& x) {
  return Format("p50 %.3f ms, p99 %.3f ms, max %.3f ms", Percentile(x, 50), Percentile(x, 99), Max(x));
}

// ---- the minimal client's figures -------------------------------------------------

struct ClientFigures {
  bool bOk = false;
  std::vector<double> xLatencyMs;
  std::vector<double> xWireMs;
};

const uint8_t* Data(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Exchanges per second over n exchanges.
bool ClientRate(MinimalClient& c, const DriverProfile& drv, int n, double* pRate) {
  const int64_t t0 = NowNs();
  for (int i = 0; i < n; i++)
    if (!c.Exchange(Data(drv.sCommand), drv.sCommand.size(), drv.sAnswer.size())) return false;
  *pRate = double(n) / (double(NowNs() - t0) / 1e9);
  return true;
}

// Its latencies, on its own station (the driver's twin), before the driver
// starts.
ClientFigures RunClient(const DriverProfile& drv, const Options& opt, InstantStation& station, MinimalClient& c) {
  ClientFigures f;
  f.xLatencyMs.reserve(size_t(opt.nLatencySamples));
  for (int i = 0; i < opt.nLatencySamples; i++) {
    const int64_t t0 = NowNs();
    if (!c.Exchange(Data(drv.sCommand), drv.sCommand.size(), drv.sAnswer.size())) return f;
    f.xLatencyMs.push_back(Ms(NowNs() - t0));
  }
  Gaps gaps;
  for (int i = 0; i < opt.nWireSamples; i++) {
    SleepMs(gaps.NextMs());
    station.ArmFirstByte();
    const int64_t t0 = NowNs();
    int64_t t1 = 0;
    if (!c.Write(Data(drv.sCommand), drv.sCommand.size()) || !station.WaitFirstByte(&t1, kResponseWaitMs)) return f;
    f.xWireMs.push_back(Ms(t1 - t0));
    if (!c.Read(drv.sAnswer.size())) return f;
  }
  f.bOk = true;
  return f;
}

// ---- the driver's figures ----------------------------------------------------------

struct LoadFigures {
  bool bOk = false;
  int nFailed = 0;          // responses other than DGI_COMP_OK
  double dRate = 0;         // after the warm-up
  double dClientRate = 0;   // the minimal client's, between the driver's rounds
  Memory xWarm;             // at the end of the warm-up
  Memory xEnd;
  uint64_t nAllocations = 0;  // after the warm-up
  int nCounted = 0;           // commands after the warm-up
};

struct Segment {
  bool bOk = false;
  int nFailed = 0;
  int64_t nNs = 0;
};

// n speed requests with the list kept full (kWindow in flight); the host
// polls like a real one, pausing when nothing came (kHostPollUs: far more
// often than a host's tick, and the list cannot run dry in it; a host that
// wakes every 100 us takes the CPU from the interface thread it measures).
Segment RunSegment(Host& host, const DriverLib& lib, const DriverProfile& drv, int n) {
  Segment seg;
  const DgiRequest req = WithTag(drv.xSpeed);
  int nQueued = 0, nDone = 0;
  const int64_t t0 = NowNs();
  int64_t tProgress = t0;
  DgiResponse r{};
  while (nDone < n) {
    while (nQueued < n && nQueued - nDone < kWindow && host.Send(lib.SetSpeed, req)) nQueued++;
    bool bAny = false;
    while (host.Collect(&r)) {
      bAny = true;
      nDone++;
      if (r.nCompletion != DGI_COMP_OK) seg.nFailed++;
    }
    host.PollMessages();
    if (bAny) {
      tProgress = NowNs();
    } else {
      if (NowNs() - tProgress > int64_t(kStallMs) * 1000000) return seg;
      SleepUs(kHostPollUs);
    }
  }
  seg.nNs = NowNs() - t0;
  seg.bOk = true;
  return seg;
}

// nWarmup commands, then the rest in rounds. With a client, each round of
// the driver is followed by one of the client's on its own station: both
// meet the same moments of a shared machine.
LoadFigures RunLoad(Host& host, const DriverLib& lib, const DriverProfile& drv, int nTotal, int nWarmup,
                    MinimalClient* pClient = nullptr, int nClientRound = 0) {
  constexpr int kRounds = 9;
  LoadFigures f;
  const Segment warm = RunSegment(host, lib, drv, nWarmup);
  if (!warm.bOk) return f;
  f.nFailed = warm.nFailed;
  // Memory first: reading it allocates, and that is the harness's.
  f.xWarm = ReadMemory();
  const uint64_t nAllocWarm = AllocationCount();
  int64_t nDriverNs = 0, nClientNs = 0, nClientDone = 0;
  const int nRest = nTotal - nWarmup;
  for (int k = 0; k < kRounds; k++) {
    const int n = nRest / kRounds + (k < nRest % kRounds ? 1 : 0);
    const Segment seg = RunSegment(host, lib, drv, n);
    if (!seg.bOk) return f;
    f.nFailed += seg.nFailed;
    nDriverNs += seg.nNs;
    if (pClient == nullptr) continue;
    const int64_t t0 = NowNs();
    for (int i = 0; i < nClientRound; i++)
      if (!pClient->Exchange(Data(drv.sCommand), drv.sCommand.size(), drv.sAnswer.size())) return f;
    nClientNs += NowNs() - t0;
    nClientDone += nClientRound;
  }
  f.nAllocations = AllocationCount() - nAllocWarm;
  f.xEnd = ReadMemory();
  f.nCounted = nRest;
  f.dRate = double(nRest) / (double(nDriverNs) / 1e9);
  if (nClientDone > 0) f.dClientRate = double(nClientDone) / (double(nClientNs) / 1e9);
  f.bOk = true;
  return f;
}

// One request at a time, the next once its response was collected.
bool RequestLatencies(Host& host, const DriverLib& lib, const DriverProfile& drv, int n, std::vector<double>* pMs) {
  const DgiRequest req = WithTag(drv.xSpeed);
  DgiResponse r{};
  for (int i = 0; i < n; i++) {
    const int64_t t0 = NowNs();
    if (!host.Send(lib.SetSpeed, req) || !AwaitResponse(host, &r, kResponseWaitMs)) return false;
    pMs->push_back(Ms(NowNs() - t0));
    if (i % 50 == 0) host.PollMessages();
  }
  return true;
}

// From the export's call to the first byte at the station, after an idle gap.
bool WireLatencies(Host& host, const DriverLib& lib, const DriverProfile& drv, InstantStation& station, int n,
                   std::vector<double>* pMs) {
  const DgiRequest req = WithTag(drv.xSpeed);
  DgiResponse r{};
  Gaps gaps;
  for (int i = 0; i < n; i++) {
    SleepMs(gaps.NextMs());
    host.PollMessages();
    station.ArmFirstByte();
    const int64_t t0 = NowNs();
    int64_t t1 = 0;
    if (!host.Send(lib.SetSpeed, req) || !station.WaitFirstByte(&t1, kResponseWaitMs)) return false;
    pMs->push_back(Ms(t1 - t0));
    if (!AwaitResponse(host, &r, kResponseWaitMs)) return false;
  }
  return true;
}

struct IdleFigures {
  double dCpuPercent = 0;     // driver threads, % of one core
  double dWakeupsPerS = 0;    // their voluntary switches
  double dProcessPercent = 0; // the whole process
  int nThreads = 0;
  bool bOk = false;
};

IdleFigures MeasureIdle(const std::vector<pid_t>& xDriverThreads, int nSeconds) {
  IdleFigures f;
  f.nThreads = int(xDriverThreads.size());
  const ThreadStat s0 = SumThreadStats(xDriverThreads);
  const ProcessStat p0 = ReadProcessStat();
  const int64_t t0 = NowNs();
  SleepMs(nSeconds * 1000);
  const ThreadStat s1 = SumThreadStats(xDriverThreads);
  const ProcessStat p1 = ReadProcessStat();
  const double dSeconds = double(NowNs() - t0) / 1e9;
  f.bOk = s0.bFound && s1.bFound;
  f.dCpuPercent = double(s1.nCpuNs - s0.nCpuNs) / 1e9 / dSeconds * 100;
  f.dWakeupsPerS = double(s1.nVoluntary - s0.nVoluntary) / dSeconds;
  f.dProcessPercent = double(p1.nCpuNs - p0.nCpuNs) / 1e9 / dSeconds * 100;
  return f;
}

// A CV read the silent station never answers; once it is on the wire and
// the driver waits, the stop is timed. wentOut() tells that the read was
// sent. A negative result: the stop could not be measured.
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

// ---- rows -------------------------------------------------------------------------------

Verdict Meets(bool b) { return b ? Verdict::Meets : Verdict::Misses; }

void AddRow(std::vector<Row>* pRows, const DriverProfile& drv, std::string sScenario, std::string sFigure,
            std::string sRatio = "-", std::string sTarget = "-", Verdict e = Verdict::None) {
  pRows->push_back(Row{drv.sName, std::move(sScenario), std::move(sFigure), std::move(sRatio), std::move(sTarget), e});
}

void AddFailure(std::vector<Row>* pRows, const DriverProfile& drv, const char* sScenario, const char* sWhy) {
  AddRow(pRows, drv, sScenario, std::string("not measured: ") + sWhy);
}

// The line limit of a paced run: the answer's bytes are what the station
// paces, 10 bits each; the command's bytes reach it at once on a
// pseudo-terminal.
void AddPacedRow(std::vector<Row>* pRows, const DriverProfile& drv, const std::string& sScenario,
                 const LoadFigures& load, unsigned nBaud, double dClient) {
  const double dLimit = double(nBaud) / (10.0 * double(drv.sAnswer.size()));
  const double dRatio = load.dRate / dLimit;
  AddRow(pRows, drv, sScenario,
         Format("%.0f commands/s; line limit %.0f/s (%zu answer bytes); minimal client %.0f/s (%.2f of the limit)%s",
                load.dRate, dLimit, drv.sAnswer.size(), dClient, dClient / dLimit,
                load.nFailed ? Format(", %d failed", load.nFailed).c_str() : ""),
         Format("%.2f of line limit, %.2f of minimal client", dRatio, load.dRate / dClient), ">= 0.95 of line limit",
         Meets(dRatio >= 0.95));
}

// ---- the instant-station run ---------------------------------------------------------

struct StopSample {
  double dMs = -1;
  std::string sWhere;
};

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

// One request alone: the bytes the driver sends for it, against those the
// minimal client sends ("" when they are the same).
std::string CompareWire(Host& host, const DriverLib& lib, const DriverProfile& drv, InstantStation& station) {
  WaitQuiet(station, 300);
  DgiResponse r{};
  if (!host.Send(lib.SetSpeed, WithTag(drv.xSpeed)) || !AwaitResponse(host, &r, kResponseWaitMs))
    return ", no response to a single request";
  const std::string sSent = station.LastCommand();
  return sSent == drv.sCommand ? "" : ", but the driver sent " + HexOf(sSent) + " (client " + HexOf(drv.sCommand) + ")";
}

// The load with the list kept full: throughput, memory, allocations.
// The minimal client's rounds go between the driver's.
void LoadRows(const DriverProfile& drv, const DriverLib& lib, const Options& opt, Host& host, InstantStation& station,
              MinimalClient& client, std::vector<Row>* pRows) {
  const std::string sSame = CompareWire(host, lib, drv, station);
  Progress(drv, "load: list kept full");
  const LoadFigures load = RunLoad(host, lib, drv, opt.nCommands, opt.nWarmup, &client, opt.nClientRound);
  if (!load.bOk) {
    AddFailure(pRows, drv, "throughput, instant station", "the load stalled");
    return;
  }
  const double dRatio = load.dRate / load.dClientRate;
  AddRow(pRows, drv, "throughput, instant station, list kept full",
         Format("%.0f commands/s (minimal client %.0f/s)%s%s", load.dRate, load.dClientRate,
                load.nFailed ? Format(", %d failed", load.nFailed).c_str() : "", sSame.c_str()),
         Format("%.2f of minimal client", dRatio), ">= 0.9 of minimal client", Meets(dRatio >= 0.9));
  const int64_t nGrowth = load.xEnd.nAnonKiB - load.xWarm.nAnonKiB;
  AddRow(pRows, drv, Format("resident memory after %d / %d commands", opt.nWarmup, opt.nCommands),
         Format("anonymous %lld / %lld KiB (%+lld KiB); all %lld / %lld KiB",
                static_cast<long long>(load.xWarm.nAnonKiB), static_cast<long long>(load.xEnd.nAnonKiB),
                static_cast<long long>(nGrowth), static_cast<long long>(load.xWarm.nRssKiB),
                static_cast<long long>(load.xEnd.nRssKiB)),
         Format("%.3f (anonymous)", double(load.xEnd.nAnonKiB) / double(load.xWarm.nAnonKiB)),
         "no growth", Meets(nGrowth <= 0));
  const double dPerCommand = double(load.nAllocations) / load.nCounted;
  AddRow(pRows, drv, "allocations per command after warm-up",
         Format("%.2f (%llu in %d commands)", dPerCommand, static_cast<unsigned long long>(load.nAllocations),
                load.nCounted),
         "-", "0", Meets(load.nAllocations == 0));
}

// Request to response one at a time, and queue to wire after idle gaps.
void LatencyRows(const DriverProfile& drv, const DriverLib& lib, const Options& opt, Host& host,
                 InstantStation& station, const ClientFigures& client, std::vector<Row>* pRows) {
  Progress(drv, "request-to-response latency");
  std::vector<double> xLatency;
  xLatency.reserve(size_t(opt.nLatencySamples));
  if (RequestLatencies(host, lib, drv, opt.nLatencySamples, &xLatency)) {
    AddRow(pRows, drv, "request to response, one at a time, instant station", LatencyText(xLatency),
           Format("p50 x%.1f, p99 x%.1f of minimal client (%s)", Percentile(xLatency, 50) / Percentile(client.xLatencyMs, 50),
                  Percentile(xLatency, 99) / Percentile(client.xLatencyMs, 99), LatencyText(client.xLatencyMs).c_str()));
  } else {
    AddFailure(pRows, drv, "request to response", "a response did not come");
  }

  Progress(drv, "queue-to-wire latency, idle driver");
  std::vector<double> xWire;
  xWire.reserve(size_t(opt.nWireSamples));
  if (WireLatencies(host, lib, drv, station, opt.nWireSamples, &xWire)) {
    const double p50 = Percentile(xWire, 50), p99 = Percentile(xWire, 99);
    AddRow(pRows, drv, "queue to first byte on the wire, idle driver",
           Format("p50 %.3f ms, p99 %.3f ms (%d samples after 2-22 ms idle)", p50, p99, opt.nWireSamples),
           Format("p50 x%.1f of minimal client (p50 %.3f ms, p99 %.3f ms)", p50 / Percentile(client.xWireMs, 50),
                  Percentile(client.xWireMs, 50), Percentile(client.xWireMs, 99)),
           "p50 < 1 ms, p99 < 5 ms", Meets(p50 < 1 && p99 < 5));
  } else {
    AddFailure(pRows, drv, "queue to wire", "the command did not reach the station");
  }
}

void InstantRun(const DriverProfile& drv, const DriverLib& lib, const Options& opt, std::vector<Row>* pRows,
                std::vector<StopSample>* pStops) {
  WorkFolder folder(drv.nS88Modules);
  dgitest::PortDir ports;
  // The driver's station on COM3, and its twin for the minimal client
  // (not in the port folder: the driver's scan never meets it).
  InstantStation station(drv.eStation);
  InstantStation twin(drv.eStation);
  MinimalClient minimal;
  if (!folder.Ok() || !ports.Ok() || !station.Ok() || !twin.Ok() || !ports.Link(kComPort, station.SlavePath()) ||
      !minimal.Open(twin.SlavePath(), drv.nLineBaud)) {
    AddFailure(pRows, drv, "instant station", "no work folder, port folder or pseudo-terminal");
    return;
  }

  ClientFigures client;
  if (opt.Runs("latency")) {
    Progress(drv, "minimal client on the instant station");
    client = RunClient(drv, opt, twin, minimal);
    if (!client.bOk) {
      AddFailure(pRows, drv, "minimal client", "its exchanges failed");
      return;
    }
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
         Format("%.2f s, COM%d, %zu thread(s) started", dStartS, host.ComPort(), xDriverThreads.size()));

  if (opt.Runs("load")) LoadRows(drv, lib, opt, host, station, minimal, pRows);
  if (opt.Runs("latency")) LatencyRows(drv, lib, opt, host, station, client, pRows);
  if (opt.Runs("paced")) {
    for (unsigned nBaud : opt.xPacedBauds) {
      const std::string sScenario = Format("throughput, instant station paced at %u baud, list kept full", nBaud);
      Progress(drv, sScenario.c_str());
      station.SetPaceBaud(nBaud);
      twin.SetPaceBaud(nBaud);
      const LoadFigures load =
          RunLoad(host, lib, drv, opt.nPacedCommands + 100, 100, &minimal, opt.nPacedCommands / 9);
      station.SetPaceBaud(0);
      twin.SetPaceBaud(0);
      if (load.bOk)
        AddPacedRow(pRows, drv, sScenario, load, nBaud, load.dClientRate);
      else
        AddFailure(pRows, drv, sScenario.c_str(), "the load stalled");
    }
  }

  if (opt.Runs("idle")) {
    Progress(drv, "idle CPU, silent station");
    station.SetSilent(true);
    const IdleFigures idle = MeasureIdle(xDriverThreads, opt.nIdleSeconds);
    station.SetSilent(false);
    if (idle.bOk) {
      AddRow(pRows, drv, Format("idle CPU over %d s, silent station", opt.nIdleSeconds),
             Format("%.3f %% of a core, %.0f wake-ups/s (driver's %d thread(s); whole process %.3f %%)",
                    idle.dCpuPercent, idle.dWakeupsPerS, idle.nThreads, idle.dProcessPercent),
             "-", "< 0.2 % of a core", Meets(idle.dCpuPercent < 0.2));
    } else {
      AddFailure(pRows, drv, "idle CPU", "the driver's thread was not found in /proc");
    }
  }

  Progress(drv, "stop during a CV read");
  station.SetSilent(true);
  station.ArmFirstByte();
  StopSample stop;
  stop.sWhere = "instant station";
  int64_t tSent = 0;
  std::string sNote;
  stop.dMs = StopDuringCvRead(host, lib, [&] { return station.WaitFirstByte(&tSent, kResponseWaitMs); }, &sNote);
  if (!sNote.empty()) stop.sWhere += " (" + sNote + ")";
  pStops->push_back(stop);
  if (const int64_t n = folder.FileSize("DBG_DCCpp.txt"); n >= 0)
    AddRow(pRows, drv, "debug file left by the run", Format("DBG_DCCpp.txt: %.1f MiB", double(n) / (1 << 20)));
}

// ---- the paced runs -----------------------------------------------------------------------

void PacedRun(const DriverProfile& drv, const DriverLib& lib, const Options& opt, unsigned nBaud,
              std::vector<Row>* pRows, std::vector<StopSample>* pStops) {
  const std::string sScenario = Format("throughput, simulator paced at %u baud, list kept full", nBaud);
  WorkFolder folder(drv.nS88Modules);
  dgitest::PortDir ports;
  // The driver's simulator on COM3, and a twin with the same options for
  // the minimal client, whose rounds go between the driver's.
  simtest::SimProcess sim, twin;
  std::vector<std::string> args = drv.pSimArgs(nBaud);
  for (const char* s : {"--quiet", "--exit-on-eof"}) args.push_back(s);
  const std::vector<std::string> twinArgs = args;
  args.insert(args.end(), {"--link", ports.LinkPath(kComPort)});
  if (!folder.Ok() || !ports.Ok() || !sim.Start(drv.sSimPath, args) || sim.ReadLine().rfind("LINK ", 0) != 0 ||
      !twin.Start(drv.sSimPath, twinArgs)) {
    AddFailure(pRows, drv, sScenario.c_str(), "the simulator did not start");
    return;
  }
  MinimalClient minimal;
  // A DCC++ board boots when the port opens: its banner first.
  double dWarm = 0;
  if (!minimal.Open(twin.PtyPath(), drv.nLineBaud) ||
      (drv.eStation == StationKind::Dccpp && !minimal.ReadUntil("<N0: SERIAL>", 5000)) ||
      !ClientRate(minimal, drv, 20, &dWarm)) {
    AddFailure(pRows, drv, sScenario.c_str(), "the minimal client's exchanges failed");
    return;
  }

  Progress(drv, Format("driver and minimal client on the simulator at %u baud", nBaud).c_str());
  Host host(lib, folder.Path());
  if (!host.Start()) {
    AddFailure(pRows, drv, sScenario.c_str(), "DDGL_StartServer failed");
    return;
  }
  // What the start queued (Tramvel's S88 set-up) goes first: a full list of
  // speed commands would hold it back until the end.
  SleepMs(500);
  const LoadFigures load =
      RunLoad(host, lib, drv, opt.nPacedCommands + 100, 100, &minimal, opt.nPacedCommands / 9);
  if (!load.bOk) {
    AddFailure(pRows, drv, sScenario.c_str(), "the load stalled");
    return;
  }
  AddPacedRow(pRows, drv, sScenario, load, nBaud, load.dClientRate);

  StopSample stop;
  stop.sWhere = Format("simulator at %u baud", nBaud);
  std::string sNote;
  sim.Ask("silent on");
  auto rx = [&] {
    const std::string s = sim.Ask("rx");
    return s.rfind("OK ", 0) == 0 ? std::atoll(s.c_str() + 3) : -1;
  };
  const long long nBefore = rx();
  stop.dMs = StopDuringCvRead(host, lib,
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

// ---- RunDriver ----------------------------------------------------------------------------

void RunDriver(const DriverProfile& drv, const Options& opt, std::vector<Row>* pRows) {
  std::string sError;
  const DriverLib* pLib = DriverLib::Load(drv.sLibPath, &sError);
  if (pLib == nullptr) {
    AddFailure(pRows, drv, "loading", sError.c_str());
    return;
  }
  const int nBoxes = BoxCount();
  std::vector<StopSample> xStops;
  InstantRun(drv, *pLib, opt, pRows, &xStops);
  if (opt.Runs("simulator"))
    for (unsigned nBaud : opt.xPacedBauds) PacedRun(drv, *pLib, opt, nBaud, pRows, &xStops);

  if (!xStops.empty()) {
    std::vector<double> xMs;
    std::string sEach;
    for (const StopSample& s : xStops) {
      if (s.dMs >= 0) xMs.push_back(s.dMs);
      sEach += Format("%s%.1f ms on the %s", sEach.empty() ? "" : "; ", s.dMs, s.sWhere.c_str());
    }
    const double dMax = Max(xMs);
    AddRow(pRows, drv, "DDGL_StopServer while a CV read waits, silent station",
           Format("max %.1f ms (%s)", dMax, sEach.c_str()), "-", "< 100 ms",
           xMs.empty() ? Verdict::None : Meets(dMax < 100));
  }
  if (BoxCount() != nBoxes) AddRow(pRows, drv, "message boxes shown", Format("%d", BoxCount() - nBoxes));
}

}  // namespace bench
