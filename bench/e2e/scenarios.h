// The harness's scenarios for one driver: a run against the harness's own
// instant station (the list kept full with a pausing and with a tight
// host, one request at a time, queue to wire, the line paced both ways,
// idle CPU, memory, allocations, system and lock calls, the files it
// writes, the stop during a CV read), the stop after its debug file has
// grown, and runs against its simulator pacing its answers; each beside
// the two baselines (the minimal client and the hand-off thread), round by
// round.
#pragma once

#include <string>
#include <vector>

#include "dgi_host.h"
#include "instant_station.h"
#include "report.h"

namespace bench {

struct Options {
  int nCommands = 100000;      // the long run: memory and allocations
  int nWarmup = 10000;         // first look at memory, start of the counts
  int nBaselineRound = 5000;   // a baseline's exchanges in each of its 9 rounds
  int nTightCommands = 30000;  // each subject, list kept full, tight host
  int nRepeats = 3;            // latencies: repeats ...
  int nSamples = 3000;         // ... of so many samples each, every subject
  int nRoundSamples = 250;     // a subject's samples before the next one's turn
  int nIdleSeconds = 10;
  int nPacedCommands = 900;  // each subject
  std::vector<unsigned> xPacedBauds{57600, 115200};
  std::vector<int> xDebugFileMiB{1, 30, 100};
  int nBabbleBytes = 65536;
  // Scenario groups to run; empty: all. On the instant station: "load"
  // (list kept full: throughput, memory, allocations, calls, files),
  // "tight", "latency" (one at a time), "wire", "paced", "idle"; "debug-file"
  // (its growth with line noise, the stop after 1, 30, 100 MiB of it);
  // "simulator" (paced). Every run ends with the stop during a CV read.
  std::vector<std::string> xOnly;
  bool Runs(const char* sGroup) const;
};

struct DriverProfile {
  const char* sName;
  const char* sLibPath;
  const char* sSimPath;
  StationKind eStation;
  unsigned nLineBaud;             // the rate the driver sets on its line
  std::string sCommand;           // the load's speed request on the wire
  std::string sAnswer;            // the station's answer to it
  DgiRequest xSpeed;              // that request (pCmdTag set by the harness)
  int nS88Modules;                // Tramvel's parameter file; -1: none
  const char* sDebugFile;         // the trace file the driver writes; null: none
  const char* sSimBanner;         // what the simulator says when its port opens; "": nothing
  double dStartTargetS;           // start-up target; 0: none
  const char* sCollectReference;  // the driver whose collection cost is the target; null: none
  // The simulator's options for a paced run.
  std::vector<std::string> (*pSimArgs)(unsigned nPaceBaud);
};

// The two drivers of the project.
const std::vector<DriverProfile>& Drivers();

// What a driver's run leaves for the rows across drivers.
struct DriverResult {
  std::string sName;
  double dCollectUs = -1;  // p50 of a look that hands a response over
};

// Runs every selected scenario of the driver; its rows are appended.
DriverResult RunDriver(const DriverProfile& drv, const Options& opt, std::vector<Row>* pRows);
// The rows that compare drivers (a collection cost against another's).
void AddCrossDriverRows(const std::vector<DriverResult>& xResults, std::vector<Row>* pRows);

}  // namespace bench
