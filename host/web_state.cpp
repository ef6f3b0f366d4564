// The web panel's state: the limits of each driver, what each response and
// message teaches, the panel's own changes, and the JSON of each part.
#include "web_state.h"

#include <algorithm>
#include <cstring>

#include "decode.h"
#include "json.h"

namespace dgi {

namespace {

constexpr size_t kMaxErrors = 50;
constexpr size_t kMaxLogLines = 300;
constexpr int32_t kTickMs = 100;

// The function bits each function request sets.
struct FunctionGroup {
  Req eReq;
  uint32_t nMask;
};
constexpr FunctionGroup kFunctionGroups[] = {
    {Req::SetF0F4, 0x001F},
    {Req::SetF5F8, 0x01E0},
    {Req::SetF9F12, 0x1E00},
    {Req::SetF0F12, 0x1FFF},
};

// What the page may offer, by the exports the driver has.
struct Offer {
  const char* sKey;
  Req eReq;
};
constexpr Offer kOffers[] = {
    {"power", Req::Resume},          {"power_off", Req::PowerOff},         {"estop", Req::EmergencyStop},
    {"status", Req::Status},         {"speed", Req::SetSpeed},             {"stop", Req::StopLoco},
    {"functions", Req::SetF0F4},     {"loco_read", Req::LocoInfo},         {"turnout", Req::SetAccessory},
    {"turnout_read", Req::AccessoryInfo}, {"detector_read", Req::DetectorInfo}, {"cv_read", Req::DirectCVRead},
    {"cv_write", Req::DirectCVWrite},
};

int32_t StatusMask(const Profile& p, const char* sKey) {
  for (int i = 0; i < p.nNbStatusBits; ++i)
    if (std::strcmp(p.pStatusBits[i].sKey, sKey) == 0) return p.pStatusBits[i].nMask;
  return 0;
}

Json Tristate(int n) { return n < 0 ? Json() : Json(n != 0); }

const char* PositionText(int n) { return n == -3 ? nullptr : PositionName(n); }

}  // namespace

WebLimits WebLimitsFor(const Profile& xProfile, int nS88Modules) {
  WebLimits x = xProfile.xWebLimits;
  if (xProfile.bS88Choice && nS88Modules > 0) x.nGridCount = std::min(nS88Modules * 8, x.nInputMax);
  return x;
}

WebState::WebState(const Driver& xDriver, const ServerParams& xParams, const WebLimits& xLimits)
    : xDriver_(xDriver), xProfile_(*xDriver.pProfile), xParams_(xParams), xLimits_(xLimits) {}

WebLoco WebState::Loco(int32_t nAddress) const {
  auto it = xLocos_.find(nAddress);
  return it == xLocos_.end() ? WebLoco{} : it->second;
}

// ---- events ------------------------------------------------------------------------------

std::vector<Json> WebState::Apply(const Event& e, const std::string& sLogLine) {
  std::vector<Json> x;
  if (!sLogLine.empty()) x.push_back(AddLog(sLogLine));
  switch (e.eKind) {
    case Event::Response:
      ApplyResponse(e, &x);
      break;
    case Event::Message:
      if (!sLinkLost_.empty()) x.push_back(SetLinkLost(""));
      ApplyMessage(e.xRecord, &x);
      break;
    case Event::Box:
      x.push_back(AddError("driver", Utf8FromCp1252(e.xBox.sCaption) + ": " + Utf8FromCp1252(e.xBox.sText), e.nTick));
      break;
    case Event::Unmatched:
      break;
  }
  return x;
}

void WebState::ApplyResponse(const Event& e, std::vector<Json>* pOut) {
  const DgiResponse& r = e.xRecord;
  const RequestArgs& a = e.xArgs;
  if (!CompletionOk(r.nCompletion)) {
    if (r.nCompletion == DGI_COMP_READ_ERR || r.nCompletion == DGI_COMP_WRITE_FAILED)
      pOut->push_back(SetLinkLost(std::string("no valid answer from the station (") + CompletionName(r.nCompletion) +
                                      " to '" + e.sLabel + "')"));
    return;
  }
  // An answer the driver gives from its own tables says nothing of the station.
  if (!AnswersItself(xProfile_, e.eReq) && !sLinkLost_.empty()) pOut->push_back(SetLinkLost(""));

  switch (e.eReq) {
    case Req::Resume:
      nPower_ = 1;
      nEmergencyStop_ = 0;
      sStatusText_.clear();
      pOut->push_back({{"type", "station"}, {"station", StationJson()}});
      break;
    case Req::PowerOff:
      nPower_ = 0;
      sStatusText_.clear();
      pOut->push_back({{"type", "station"}, {"station", StationJson()}});
      break;
    case Req::EmergencyStop:
      ApplyPower(RCV_EMERGENCY_STOP, pOut);
      break;
    case Req::SetSpeed: {
      WebLoco& l = xLocos_[a.nAddress];
      l.nSpeed = a.nValue2 < 0 ? -a.nValue2 : a.nValue2;
      l.bForward = a.nDirection != 0;
      if (const SpeedSteps* p = SpeedStepsOfRequestMode(a.nValue)) l.nSteps = p->nSteps;
      l.bOtherThrottle = false;
      pOut->push_back({{"type", "loco"}, {"loco", LocoJson(a.nAddress)}});
      break;
    }
    case Req::StopLoco:
      xLocos_[a.nAddress].nSpeed = 0;
      pOut->push_back({{"type", "loco"}, {"loco", LocoJson(a.nAddress)}});
      break;
    case Req::SetF0F4:
    case Req::SetF5F8:
    case Req::SetF9F12:
    case Req::SetF0F12:
      for (const FunctionGroup& g : kFunctionGroups) {
        if (g.eReq != e.eReq) continue;
        WebLoco& l = xLocos_[a.nAddress];
        l.nFunctions = (l.nFunctions & ~g.nMask) | (static_cast<uint32_t>(a.nValue) & g.nMask);
        // The request carried all 13 bits as the panel knew them.
        l.bFunctionsKnown = true;
        pOut->push_back({{"type", "loco"}, {"loco", LocoJson(a.nAddress)}});
      }
      break;
    case Req::SetAccessory:
      if (a.nValue2 != 0) {
        xTurnouts_[a.nAddress].nCommanded = a.nValue != 0 ? 1 : 0;
        pOut->push_back({{"type", "turnout"}, {"turnout", TurnoutJson(a.nAddress)}});
      }
      break;
    default:
      break;
  }
  if (r.nCompletion != DGI_COMP_OK_RD || EntryCount(r) == 0) {
    if (r.nCompletion == DGI_COMP_OK_RD) ApplyPower(r.nRcvCode, pOut);
    return;
  }
  const DgiEntry& x = r.xEntry[0];
  switch (r.nRcvCode) {
    case RCV_NORMAL_LOCO_INFO: {
      WebLoco& l = xLocos_[a.nAddress];
      const int nMode = (x.sValue4 >> 8) & 0x0F;
      l.nSpeed = x.sValue < 0 ? -x.sValue : x.sValue;
      if (l.nSpeed != 0) l.bForward = x.sValue > 0;
      if (const int nSteps = StepsOfAnswerMode(nMode)) l.nSteps = nSteps;
      l.nFunctions = static_cast<uint16_t>(x.sValue2) & static_cast<uint16_t>(x.sValue3) & 0x1FFFu;
      l.bFunctionsKnown = true;
      l.bOtherThrottle = (nMode & 0x08) != 0;
      pOut->push_back({{"type", "loco"}, {"loco", LocoJson(a.nAddress)}});
      break;
    }
    case RCV_ACCESSORY_INFO:
      if (a.nAddress >= xLimits_.nTurnoutMin && a.nAddress <= xLimits_.nTurnoutReadMax)
        SetTurnoutPosition(a.nAddress, x.sValue, pOut);
      break;
    case RCV_DETECTOR_INFO:
      SetNibble(x.nAddress + 1, x.sValue);
      pOut->push_back({{"type", "detectors"}, {"nibbles", NibblesJson({x.nAddress + 1})}});
      break;
    case RCV_CMDSTATION_STATUS:
      ApplyStatus(x.sValue, pOut);
      nStatusTick_ = e.nTick;
      break;
    default:
      ApplyPower(r.nRcvCode, pOut);
  }
}

void WebState::ApplyMessage(const DgiResponse& m, std::vector<Json>* pOut) {
  switch (m.nRcvCode) {
    case RCV_FEEDBACK_BROADCAST:  // Tramvel: the S88 groups that changed
    case RCV_DETECTOR_BROADCAST: {
      std::vector<int> xFirsts;
      for (int i = 0; i < EntryCount(m); ++i) {
        SetNibble(m.xEntry[i].nAddress + 1, m.xEntry[i].sValue);
        xFirsts.push_back(m.xEntry[i].nAddress + 1);
      }
      if (!xFirsts.empty()) pOut->push_back({{"type", "detectors"}, {"nibbles", NibblesJson(xFirsts)}});
      break;
    }
    case RCV_ACCESSORY_BROADCAST:
      for (int i = 0; i < EntryCount(m); ++i) {
        const DgiEntry& e = m.xEntry[i];
        SetTurnoutPosition(e.nAddress + 1, e.sValue, pOut);
        SetTurnoutPosition(e.nAddress + 2, e.sValue2, pOut);
      }
      break;
    case RCV_LOCO_OPER_BY_ANOTHER_DEVICE:
      if (EntryCount(m) > 0) {
        xLocos_[m.xEntry[0].nAddress].bOtherThrottle = true;
        pOut->push_back({{"type", "loco"}, {"loco", LocoJson(m.xEntry[0].nAddress)}});
      }
      break;
    default:
      ApplyPower(m.nRcvCode, pOut);
  }
}

void WebState::ApplyStatus(int nStatus, std::vector<Json>* pOut) {
  nPower_ = (nStatus & xProfile_.nPowerOffMask) ? 0 : 1;
  if (const int32_t n = StatusMask(xProfile_, "emergency_stop")) nEmergencyStop_ = (nStatus & n) ? 1 : 0;
  if (const int32_t n = StatusMask(xProfile_, "service_mode")) nServiceMode_ = (nStatus & n) ? 1 : 0;
  std::string s = nPower_ ? "track power on" : "";
  for (int i = 0; i < xProfile_.nNbStatusBits; ++i)
    if (nStatus & xProfile_.pStatusBits[i].nMask) s += (s.empty() ? "" : ", ") + std::string(xProfile_.pStatusBits[i].sText);
  sStatusText_ = s;
  pOut->push_back({{"type", "station"}, {"station", StationJson()}});
}

// The receive codes that tell the station's state, in a response or a message.
void WebState::ApplyPower(int32_t nRcv, std::vector<Json>* pOut) {
  switch (nRcv) {
    case RCV_NORMAL_OPER_RESUMED:
      nPower_ = 1;
      nEmergencyStop_ = 0;
      nServiceMode_ = 0;
      break;
    case RCV_TRACK_POWER_OFF:
      nPower_ = 0;
      break;
    case RCV_EMERGENCY_STOP:
      if (nEmergencyStop_ != 1 && !xLimits_.bResumeRestarts) {
        // The station stops every loco; a resume does not start them again.
        for (auto& [nAddr, l] : xLocos_) {
          if (l.nSpeed == 0) continue;
          l.nSpeed = 0;
          pOut->push_back({{"type", "loco"}, {"loco", LocoJson(nAddr)}});
        }
      }
      nEmergencyStop_ = 1;
      break;
    case RCV_SERVICE_MODE_ENTRY:
      nServiceMode_ = 1;
      break;
    default:
      return;
  }
  sStatusText_.clear();  // the last status answer is out of date
  pOut->push_back({{"type", "station"}, {"station", StationJson()}});
}

void WebState::SetNibble(int nFirst, int nBits) {
  if (nFirst >= 1) xNibbles_[nFirst] = nBits & 0x0F;
}

void WebState::SetTurnoutPosition(int nTurnout, int nState, std::vector<Json>* pOut) {
  xTurnouts_[nTurnout].nPosition = xProfile_.xPosition[nState & 3];
  pOut->push_back({{"type", "turnout"}, {"turnout", TurnoutJson(nTurnout)}});
}

// ---- the panel's own changes -------------------------------------------------------------------

Json WebState::SetProg(const WebProg& xProg, int32_t nTick) {
  xProg_ = xProg;
  return {{"type", "prog"}, {"prog", ProgJson(nTick)}};
}

Json WebState::AddError(const std::string& sArea, const std::string& sText, int32_t nTick) {
  xErrors_.push_back({sArea, sText, nTick});
  while (xErrors_.size() > kMaxErrors) xErrors_.pop_front();
  return {{"type", "error"}, {"error", {{"area", sArea}, {"text", sText}, {"tick", nTick}}}};
}

Json WebState::AddLog(const std::string& sLine) {
  xLog_.push_back(sLine);
  while (xLog_.size() > kMaxLogLines) xLog_.pop_front();
  return {{"type", "log"}, {"line", sLine}};
}

Json WebState::SetDiagnostics(const std::string& sStats, const std::string& sCmdFifo, int32_t nTick) {
  sStats_ = sStats;
  sCmdFifo_ = sCmdFifo;
  nDiagTick_ = nTick;
  return {{"type", "diag"}, {"diag", {{"stats", sStats_}, {"cmdfifo", sCmdFifo_}, {"tick", nDiagTick_}}}};
}

Json WebState::SetLinkLost(const std::string& sWhy) {
  sLinkLost_ = sWhy;
  return {{"type", "station"}, {"station", StationJson()}};
}

Json WebState::ForgetLoco(int32_t nAddress) {
  xLocos_.erase(nAddress);
  return {{"type", "loco_removed"}, {"address", nAddress}};
}

// ---- JSON -------------------------------------------------------------------------------------

Json WebState::LocoJson(int32_t nAddress) const {
  const WebLoco l = Loco(nAddress);
  return {{"address", nAddress},
          {"speed", l.nSpeed},
          {"direction", l.bForward ? "forward" : "reverse"},
          {"steps", l.nSteps},
          {"functions", l.nFunctions},
          {"functions_known", l.bFunctionsKnown},
          {"other_throttle", l.bOtherThrottle}};
}

Json WebState::TurnoutJson(int32_t nNumber) const {
  auto it = xTurnouts_.find(nNumber);
  const WebTurnout t = it == xTurnouts_.end() ? WebTurnout{} : it->second;
  const char* sPos = PositionText(t.nPosition);
  return {{"number", nNumber},
          {"position", sPos ? Json(sPos) : Json()},
          {"commanded", t.nCommanded < 0 ? Json() : Json(PositionName(t.nCommanded))}};
}

Json WebState::StationJson() const {
  return {{"power", nPower_ < 0 ? Json() : Json(nPower_ ? "on" : "off")},
          {"emergency_stop", Tristate(nEmergencyStop_)},
          {"service_mode", Tristate(nServiceMode_)},
          {"status_text", sStatusText_},
          {"link", sLinkLost_.empty() ? "ok" : "lost"},
          {"link_text", sLinkLost_}};
}

Json WebState::NibblesJson(const std::vector<int>& xFirsts) const {
  Json x = Json::array();
  for (int nFirst : xFirsts) {
    auto it = xNibbles_.find(nFirst);
    if (it != xNibbles_.end()) x.push_back({{"first", nFirst}, {"bits", it->second}});
  }
  return x;
}

Json WebState::ProgJson(int32_t nTick) const {
  const WebProg& p = xProg_;
  return {{"busy", p.bBusy},
          {"op", p.sOp},
          {"cv", p.nCv},
          {"value", p.nValue < 0 ? Json() : Json(p.nValue)},
          {"phase", p.sPhase},
          {"elapsed_ms", p.bBusy ? std::max(0, nTick - p.nStartTick) * kTickMs : 0},
          {"done", p.bDone},
          {"ok", p.bOk},
          {"text", p.sText}};
}

Json WebState::DriverJson() const {
  Json xOffers = Json::object();
  for (const Offer& o : kOffers) xOffers[o.sKey] = xDriver_.Offers(o.eReq);
  const WebLimits& l = xLimits_;
  Json xSteps = Json::array();
  for (const SpeedSteps& s : kSpeedSteps)
    if (!l.bOnly128Steps || s.nSteps == 128) xSteps.push_back({{"steps", s.nSteps}, {"top", s.nTop}});
  const bool bEmulation = xParams_.bEmulate != 0;
  const int32_t nCom = bEmulation ? 0 : xParams_.nComPort;
  return {{"key", xProfile_.sKey},
          {"name", Utf8FromCp1252(xDriver_.sName)},
          {"version", Utf8FromCp1252(xDriver_.sVersion)},
          {"com", nCom > 0 ? Json(nCom) : Json()},
          {"emulation", bEmulation},
          {"offers", xOffers},
          {"limits",
           {{"loco", {l.nLocoMin, l.nLocoMax}},
            {"turnout", {l.nTurnoutMin, l.nTurnoutMax}},
            {"turnout_read_max", l.nTurnoutReadMax},
            {"input", {l.nInputMin, l.nInputMax}},
            {"cv", {l.nCvMin, l.nCvMax}},
            {"steps", xSteps},
            {"grid", {{"first", l.nGridFirst}, {"count", l.nGridCount}}}}}};
}

Json WebState::Snapshot(int32_t nTick) const {
  Json xLocos = Json::array();
  for (const auto& [nAddr, l] : xLocos_) xLocos.push_back(LocoJson(nAddr));
  Json xTurnouts = Json::array();
  for (const auto& [n, t] : xTurnouts_) xTurnouts.push_back(TurnoutJson(n));
  std::vector<int> xFirsts;
  for (const auto& [n, b] : xNibbles_) xFirsts.push_back(n);
  Json xErrors = Json::array();
  for (const Error& e : xErrors_) xErrors.push_back({{"area", e.sArea}, {"text", e.sText}, {"tick", e.nTick}});
  return {{"type", "state"},
          {"tick", nTick},
          {"driver", DriverJson()},
          {"station", StationJson()},
          {"locos", xLocos},
          {"turnouts", xTurnouts},
          {"detectors", NibblesJson(xFirsts)},
          {"prog", ProgJson(nTick)},
          {"diag", {{"stats", sStats_}, {"cmdfifo", sCmdFifo_}, {"tick", nDiagTick_}}},
          {"errors", xErrors},
          {"log", Json(std::vector<std::string>(xLog_.begin(), xLog_.end()))}};
}

}  // namespace dgi
