// What the web panel knows of the layout, kept so that every tab, even one
// opened late, sees the same: the station (track power, emergency stop,
// service mode, whether it answers, whether its port is there), the
// locomotives driven (speed, direction, speed steps, functions), the
// turnouts, the detector inputs, the programming track, the driver's
// diagnostics, the errors and the event lines. It learns from the host
// core's events (every response and message) and from the panel's own
// operations, and gives the whole state or one change at a time as JSON.
//
// The station's state is what was said, and only that: each of power,
// emergency stop and service mode stays "not known" until a report of the
// station or an answer says it; reports and the station's answers count in
// the order they arrived; an answer the driver gives from its own record
// never overrides a report; and the one state the page shows is the one
// said last, so its parts cannot contradict each other.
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
  uint32_t nFunctions = 0;       // F0 in bit 0
  bool bFunctionsKnown = false;  // read from the station, or all set here
  bool bOtherThrottle = false;
};

struct WebTurnout {
  int nPosition = -3;   // as the driver knows it: 0 straight, 1 thrown, -1 not operated, -2 invalid, -3 not read
  int nCommanded = -1;  // last set here: 0 straight, 1 thrown, -1 never
};

struct WebProg {
  bool bBusy = false;
  std::string sOp;  // "read", "write"
  int32_t nCv = 0;
  int32_t nValue = -1;  // the value written, or read
  std::string sPhase;   // what the station is doing
  int32_t nStartTick = 0;
  bool bDone = false;  // a result or an error is there
  bool bOk = false;
  std::string sText;  // the result or the error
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
  // A failure of the panel's own (a refusal, no response in time); the
  // errors the driver counts come with their responses.
  Json AddError(const std::string& sArea, const std::string& sText, int32_t nTick);
  // The failure of the response with tag nTag told better than its
  // completion alone tells it (after asking the driver's error display);
  // null when no error entry holds that response.
  Json RefineError(uint32_t nTag, const std::string& sText);
  // The driver's statistics count nCounted errors, of which nFailedSeen
  // came as failed responses: the others get an entry of their own.
  std::vector<Json> ReconcileErrors(int64_t nCounted, uint64_t nFailedSeen, int32_t nTick);
  Json AddLog(const std::string& sLine);
  Json SetDiagnostics(const std::string& sStats, const std::string& sCmdFifo, int32_t nTick);
  Json SetLinkLost(const std::string& sWhy);  // "" when it answers again
  Json ForgetLoco(int32_t nAddress);

  const WebLimits& Limits() const { return xLimits_; }
  // The station the driver found ("DCC-EX V-5.6.0"), told the pages.
  void SetStation(std::string sStation) { sStation_ = std::move(sStation); }
  bool LinkLost() const { return !sLinkLost_.empty(); }
  const WebProg& Prog() const { return xProg_; }
  // What is known of a loco (a default record when never driven).
  WebLoco Loco(int32_t nAddress) const;
  bool HasLoco(int32_t nAddress) const { return xLocos_.count(nAddress) != 0; }
  const std::string& Stats() const { return sStats_; }
  const std::string& CmdFifo() const { return sCmdFifo_; }

 private:
  // One part of the station's state: -1 not known, 0 off / no, 1 on / yes;
  // when it was learnt (the order of arrival) and whether a report said it.
  struct Fact {
    int nValue = -1;
    uint64_t nSeq = 0;
    bool bReported = false;
  };
  struct Error {
    uint64_t nId;
    std::string sArea, sText;
    int32_t nTick;
    int nCount;     // the same failure this often in a row
    bool bCounted;  // the driver's statistics count it
    uint32_t nTag;  // the response it came with (0 for none)
  };

  void ApplyResponse(const Event& e, std::vector<Json>* pOut);
  void ApplyMessage(const DgiResponse& m, std::vector<Json>* pOut);
  void ApplyStatus(int nStatus, std::vector<Json>* pOut);
  void ApplyPower(int32_t nRcv, std::vector<Json>* pOut);
  void ApplyPort(const Event& e, std::vector<Json>* pOut);
  void Learn(Fact& f, int nValue, bool bReport);
  void SetNibble(int nFirst, int nBits);
  void SetTurnoutPosition(int nTurnout, int nState, std::vector<Json>* pOut);
  Json PushError(const std::string& sArea, const std::string& sText, int32_t nTick, int nCount, bool bCounted,
                 uint32_t nTag);

  Json LocoJson(int32_t nAddress) const;
  Json TurnoutJson(int32_t nNumber) const;
  Json StationJson() const;
  Json NibblesJson(const std::vector<int>& xFirsts) const;
  Json ProgJson(int32_t nTick) const;
  Json DriverJson() const;
  Json ErrorJson(const Error& e) const;
  Json DiagJson() const;

  const Driver& xDriver_;
  const Profile& xProfile_;
  const ServerParams& xParams_;  // the port in use, once the driver started
  const WebLimits xLimits_;
  const bool bEmulation_;

  uint64_t nSeq_ = 0;  // events applied so far: their order of arrival
  Fact xPower_, xEstop_, xService_;
  std::string sStatusText_;
  std::string sStation_;
  int32_t nStatusTick_ = 0;
  std::string sLinkLost_;
  std::string sPort_ = "ok";  // "ok", "lost", "back"
  std::string sPortText_;

  std::map<int32_t, WebLoco> xLocos_;
  std::map<int32_t, WebTurnout> xTurnouts_;
  std::map<int, int> xNibbles_;  // first input (1-based) -> bits of its four inputs
  WebProg xProg_;
  std::string sStats_, sCmdFifo_;
  int32_t nDiagTick_ = 0;
  int64_t nDriverErrors_ = -1;  // the statistics' error count, -1 before they were read
  uint64_t nUnseenErrors_ = 0;  // of those, listed as not coming with a response

  std::deque<Error> xErrors_;
  uint64_t nNextErrorId_ = 1;
  std::deque<std::string> xLog_;
};

}  // namespace dgi
