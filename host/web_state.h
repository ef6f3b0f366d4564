// What the web panel knows of the layout, kept so that every tab, even one
// opened late, sees the same: the station (power, emergency stop, service
// mode, whether it answers), the locomotives driven (speed, direction,
// speed steps, functions), the turnouts, the detector inputs, the
// programming track, the driver's diagnostics, the errors and the event
// lines. It learns from the host core's events (every response and
// message) and from the panel's own operations, and gives the whole state
// or one change at a time as JSON.
//
// Not thread-safe: the panel holds its lock around every call.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "driver.h"
#include "host_core.h"

namespace dgi {

using Json = nlohmann::json;

// The profile's limits; where the start dialog takes a number of S88
// modules, the detector grid shows their inputs.
WebLimits WebLimitsFor(const Profile& xProfile, int nS88Modules);

struct WebLoco {
  int nSpeed = 0;
  bool bForward = true;
  int nSteps = 128;
  uint32_t nFunctions = 0;      // F0 in bit 0
  bool bFunctionsKnown = false; // read from the station, or all set here
  bool bOtherThrottle = false;
};

struct WebTurnout {
  int nPosition = -3;   // as the driver knows it: 0 straight, 1 thrown, -1 not operated, -2 invalid, -3 not read
  int nCommanded = -1;  // last set here: 0 straight, 1 thrown, -1 never
};

struct WebProg {
  bool bBusy = false;
  std::string sOp;      // "read", "write"
  int32_t nCv = 0;
  int32_t nValue = -1;  // the value written, or read
  std::string sPhase;   // what the station is doing
  int32_t nStartTick = 0;
  bool bDone = false;   // a result or an error is there
  bool bOk = false;
  std::string sText;    // the result or the error
};

class WebState {
 public:
  WebState(const Driver& xDriver, const ServerParams& xParams, const WebLimits& xLimits);

  // One event of the host core; the changes it made, one JSON object each
  // (with "type"), to be pushed to the pages.
  std::vector<Json> Apply(const Event& e, const std::string& sLogLine);

  // The whole state, as a page gets it when it connects.
  Json Snapshot(int32_t nTick) const;

  // The panel's own changes; each returns the change to push.
  Json SetProg(const WebProg& xProg, int32_t nTick);
  Json AddError(const std::string& sArea, const std::string& sText, int32_t nTick);
  Json AddLog(const std::string& sLine);
  Json SetDiagnostics(const std::string& sStats, const std::string& sCmdFifo, int32_t nTick);
  Json SetLinkLost(const std::string& sWhy);  // "" when it answers again
  Json ForgetLoco(int32_t nAddress);

  const WebLimits& Limits() const { return xLimits_; }
  bool LinkLost() const { return !sLinkLost_.empty(); }
  const WebProg& Prog() const { return xProg_; }
  // What is known of a loco (a default record when never driven).
  WebLoco Loco(int32_t nAddress) const;
  bool HasLoco(int32_t nAddress) const { return xLocos_.count(nAddress) != 0; }
  const std::string& Stats() const { return sStats_; }
  const std::string& CmdFifo() const { return sCmdFifo_; }

 private:
  void ApplyResponse(const Event& e, std::vector<Json>* pOut);
  void ApplyMessage(const DgiResponse& m, std::vector<Json>* pOut);
  void ApplyStatus(int nStatus, std::vector<Json>* pOut);
  void ApplyPower(int32_t nRcv, std::vector<Json>* pOut);
  void SetNibble(int nFirst, int nBits);
  void SetTurnoutPosition(int nTurnout, int nState, std::vector<Json>* pOut);

  Json LocoJson(int32_t nAddress) const;
  Json TurnoutJson(int32_t nNumber) const;
  Json StationJson() const;
  Json NibblesJson(const std::vector<int>& xFirsts) const;
  Json ProgJson(int32_t nTick) const;
  Json DriverJson() const;

  const Driver& xDriver_;
  const Profile& xProfile_;
  const ServerParams& xParams_;  // the port in use, once the driver started
  const WebLimits xLimits_;

  // The station: -1 not known, 0 off / no, 1 on / yes.
  int nPower_ = -1;
  int nEmergencyStop_ = -1;
  int nServiceMode_ = -1;
  std::string sStatusText_;
  int32_t nStatusTick_ = 0;
  std::string sLinkLost_;

  std::map<int32_t, WebLoco> xLocos_;
  std::map<int32_t, WebTurnout> xTurnouts_;
  std::map<int, int> xNibbles_;  // first input (1-based) -> bits of its four inputs
  WebProg xProg_;
  std::string sStats_, sCmdFifo_;
  int32_t nDiagTick_ = 0;

  struct Error {
    std::string sArea, sText;
    int32_t nTick;
  };
  std::deque<Error> xErrors_;
  std::deque<std::string> xLog_;
};

}  // namespace dgi
