// The harness's scenarios for one driver: a run against the harness's own
// instant station (throughput with the list kept full, latencies, idle
// CPU, memory, allocations, the stop during a CV read) and runs against
// the driver's simulator pacing its bytes at a baud rate; each beside the
// minimal client doing the same exchanges.
#pragma once

#include <string>
#include <vector>

#include "dgi_host.h"
#include "instant_station.h"
#include "report.h"

namespace bench {

struct Options {
  int nCommands = 100000;     // the long run: memory and allocations
  int nWarmup = 10000;        // first look at memory, start of the counts
  int nLatencySamples = 500;  // request to response, one at a time
  int nWireSamples = 300;     // queue to wire, idle driver
  int nIdleSeconds = 10;
  int nClientRound = 5000;    // minimal client exchanges after each of 9 driver rounds
  int nPacedCommands = 1500;
  std::vector<unsigned> xPacedBauds{57600, 115200};
  // Scenario groups to run; empty: all. On the instant station: "load"
  // (throughput, memory, allocations), "latency", "idle", "paced"; on the
  // simulators: "simulator" (paced). Every run ends with the stop during
  // a CV read.
  std::vector<std::string> xOnly;
  bool Runs(const char* sGroup) const;
};

struct DriverProfile {
  const char* sName;
  const char* sLibPath;
  const char* sSimPath;
  StationKind eStation;
  unsigned nLineBaud;         // the rate the driver sets on its line
  std::string sCommand;       // the load's speed request on the wire
  std::string sAnswer;        // the station's answer to it
  DgiRequest xSpeed;          // that request (pCmdTag set by the harness)
  int nS88Modules;            // Tramvel's parameter file; -1: none
  // The simulator's options for a paced run.
  std::vector<std::string> (*pSimArgs)(unsigned nPaceBaud);
};

// The two drivers of the project.
const std::vector<DriverProfile>& Drivers();

// Runs every selected scenario of the driver; its rows are appended.
void RunDriver(const DriverProfile& drv, const Options& opt, std::vector<Row>* pRows);

}  // namespace bench
