// The web panel's state: the limits of each driver, what each response and
// message teaches (the station's state, locos, turnouts, detectors, the
// port), the errors, the panel's own changes, and the JSON of each part.
#include "web_state.h"

#include <algorithm>
#include <cstring>

#include "decode.h"
#include "failure.h"
#include "json.h"

namespace dgi {

namespace {

// Each core event goes through Apply, which updates the maps, facts and error list here and
// returns the JSON changes for the connected pages; Snapshot gives the same state whole, for a
// page that has just connected. Responses and unasked messages share the helpers for station
// reports, detector nibbles and turnout positions, so both teach the state in the same way. A
// sequence number raised once per event is stored with each station fact, and StationJson uses it
// to pick the condition to show. Nothing here takes a lock, so the owner must keep calls from
// overlapping.
constexpr size_t kMaxErrors = 50;
constexpr size_t kMaxLogLines = 300;
// Ticks count as 100 ms each, so a difference of 25 ticks is sent to the page as 2500 ms.
constexpr int32_t kTickMs = 100;

// The function bits each function request sets.
struct FunctionGroup {
  Req eReq;
  uint32_t nMask;
};
// Function n sits at bit n, so F5 to F8 are bits 5 to 8 (0x01E0). The first three masks do not
// overlap and together make the fourth, 0x1FFF; a new group must keep to that numbering, because
// WebLoco holds all functions in one word.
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
// One request stands for each page feature: "functions" is offered on the strength of SetF0F4
// alone, and "power" on that of Resume. DriverJson sends the keys under "offers".
constexpr Offer kOffers[] = {
    {"power", Req::Resume},
    {"power_off", Req::PowerOff},
    {"estop", Req::EmergencyStop},
    {"status", Req::Status},
    {"speed", Req::SetSpeed},
    {"stop", Req::StopLoco},
    {"functions", Req::SetF0F4},
    {"loco_read", Req::LocoInfo},
    {"turnout", Req::SetAccessory},
    {"turnout_read", Req::AccessoryInfo},
    {"detector_read", Req::DetectorInfo},
    {"cv_read", Req::DirectCVRead},
    {"cv_write", Req::DirectCVWrite},
};

// Returns 0 when the driver's status has no such bit. Callers take that as "the status cannot
// tell" and leave the fact alone, rather than reading it as false.
int32_t StatusMask(const Profile& p, const char* sKey) {
  for (int i = 0; i < p.nNbStatusBits; ++i)
    if (std::strcmp(p.pStatusBits[i].sKey, sKey) == 0) return p.pStatusBits[i].nMask;
  return 0;
}

// A negative value means not known and becomes JSON null, so the page can tell "not known" from
// "no".
Json Tristate(int n) { return n < 0 ? Json() : Json(n != 0); }

// A null pointer here means no position to show; TurnoutJson then sends JSON null.
const char* PositionText(int n) { return n == -3 ? nullptr : PositionName(n); }

// Where a request's failure shows on the page.
std::string AreaOf(const Event& e) {
  // The area carries the address the request was made for, so a failed SetSpeed for loco 3 gives
  // "loco:3". PushError also compares it, which keeps equal failures of different locos in
  // separate entries.
  const std::string sN = std::to_string(e.xArgs.nAddress);
  switch (e.eReq) {
    case Req::StopLoco:
    case Req::SetSpeed:
    case Req::SetF0F4:
    case Req::SetF5F8:
    case Req::SetF9F12:
    case Req::SetF0F12:
    case Req::LocoInfo:
    case Req::OperationModeProgramming: return "loco:" + sN;
    case Req::SetAccessory:
    case Req::AccessoryInfo: return "turnout:" + sN;
    case Req::DetectorInfo: return "detectors";
    case Req::DirectCVRead:
    case Req::DirectCVWrite:
    case Req::CVResult:
    case Req::EnterServiceMode:
    case Req::ExitServiceMode: return "prog";
    default: return "station";
  }
}

// The requests whose failure the panel tells itself once it knows more
// (the programming track asks the driver's error display): they say
// nothing yet of whether the station is there.
bool IsProgRequest(Req e) { return e == Req::DirectCVRead || e == Req::DirectCVWrite || e == Req::CVResult; }

}  // namespace

WebLimits WebLimitsFor(const Profile& xProfile, int nS88Modules) {
  // The profile's limits are copied, so the shared profile stays as it is. With 3 modules the grid
  // count becomes 3 * 8 = 24, or nInputMax if that is less; with 0 modules the profile's own count
  // stands.
  WebLimits x = xProfile.xWebLimits;
  if (xProfile.bS88Choice && nS88Modules > 0) x.nGridCount = std::min(nS88Modules * 8, x.nInputMax);
  return x;
}

// The driver's profile is dereferenced here, so it must be set before a WebState is made.
WebState::WebState(const Driver& xDriver, const ServerParams& xParams, const WebLimits& xLimits)
    : xDriver_(xDriver),
      xProfile_(*xDriver.pProfile),
      xParams_(xParams),
      xLimits_(xLimits),
      bEmulation_(xParams.bEmulate != 0) {}

// An unknown address gives a default WebLoco and adds nothing to the map, so asking about a loco
// does not make it appear on the pages.
WebLoco WebState::Loco(int32_t nAddress) const {
  auto it = xLocos_.find(nAddress);
  return it == xLocos_.end() ? WebLoco{} : it->second;
}

// ---- events ------------------------------------------------------------------------------

std::vector<Json> WebState::Apply(const Event& e, const std::string& sLogLine) {
  // Raised before anything is applied, so all facts learned from one event share a number and
  // count as said at once; StationJson settles such ties by a fixed order.
  ++nSeq_;
  std::vector<Json> x;
  // The log line goes first, so a page shows the event before the changes it caused.
  if (!sLogLine.empty()) x.push_back(AddLog(sLogLine));
  switch (e.eKind) {
    case Event::Response: ApplyResponse(e, &x); break;
    case Event::Message:
      // Any message at all proves that the link works, so a lost link is cleared before the
      // message's content is looked at, even when ApplyMessage then ignores it.
      if (!sLinkLost_.empty()) x.push_back(SetLinkLost(""));
      ApplyMessage(e.xRecord, &x);
      break;
    case Event::Box:
      x.push_back(AddError("driver", Utf8FromCp1252(e.xBox.sCaption) + ": " + Utf8FromCp1252(e.xBox.sText), e.nTick));
      break;
    case Event::Unmatched:
      // A late answer: the driver counted it if it failed.
      if (!CompletionOk(e.xRecord.nCompletion))
        x.push_back(PushError(
            "station",
            std::string("a late response to no pending request failed: ") + CompletionName(e.xRecord.nCompletion),
            e.nTick, 1, true, 0));
      break;
    case Event::Port: ApplyPort(e, &x); break;
  }
  return x;
}

// The port goes from "lost" to "back" here, but not to "ok": the device being there does not prove
// that commands get through. ApplyResponse makes that last step, on the first good answer that
// came from the station.
void WebState::ApplyPort(const Event& e, std::vector<Json>* pOut) {
  const std::string sCom = "COM" + std::to_string(e.nCom);
  if (!e.bPortPresent) {
    sPort_ = "lost";
    sPortText_ = sCom + " (" + e.sPortPath +
                 ") is gone: the driver opens it again every second, and commands fail "
                 "until it is back";
  } else {
    sPort_ = "back";
    sPortText_ = sCom + " (" + e.sPortPath + ") is there again: the driver carries on once it has opened it";
  }
  pOut->push_back({{"type", "station"}, {"station", StationJson()}});
}

// Works in three stages: a failure is listed and ends the matter; a success updates what the
// command itself implies, such as a loco's new speed; and only a completion with data goes on to
// the receive code and its entries.
void WebState::ApplyResponse(const Event& e, std::vector<Json>* pOut) {
  const DgiResponse& r = e.xRecord;
  const RequestArgs& a = e.xArgs;
  if (!CompletionOk(r.nCompletion)) {
    // The driver counts this one in its statistics' errors.
    pOut->push_back(
        PushError(AreaOf(e), e.sLabel + ": " + ResponseFailure(xProfile_, e).sText, e.nTick, 1, true, e.nTag));
    // Only a failed write or read suggests that the station is gone. Other failures are listed as
    // errors but leave the link as it was.
    const bool bNoAnswer = r.nCompletion == DGI_COMP_READ_ERR || r.nCompletion == DGI_COMP_WRITE_FAILED;
    if (bNoAnswer && !IsProgRequest(e.eReq))
      pOut->push_back(SetLinkLost(std::string("no valid answer from the station (") + CompletionName(r.nCompletion) +
                                  " to '" + e.sLabel + "')"));
    // A failed request changes no loco, turnout or detector, so the page keeps showing the last
    // values that were accepted.
    return;
  }
  // An answer the driver gives from its own tables says nothing of the station.
  if (!AnswersItself(xProfile_, e.eReq)) {
    if (!sLinkLost_.empty()) pOut->push_back(SetLinkLost(""));
    // Only "back" is lifted here; a port still marked "lost" waits for its own port event.
    if (sPort_ == "back") {
      sPort_ = "ok";
      sPortText_.clear();
      pOut->push_back({{"type", "station"}, {"station", StationJson()}});
    }
  }

  switch (e.eReq) {
    case Req::SetSpeed: {
      WebLoco& l = xLocos_[a.nAddress];
      // The speed may come with a sign, but the state keeps its size only: -40 is stored as 40.
      // The direction is taken from nDirection, not from that sign.
      l.nSpeed = a.nValue2 < 0 ? -a.nValue2 : a.nValue2;
      l.bForward = a.nDirection != 0;
      // A mode that matches no known speed steps leaves the loco's earlier steps in place.
      if (const SpeedSteps* p = SpeedStepsOfRequestMode(a.nValue)) l.nSteps = p->nSteps;
      // The station accepted a speed from this panel, so the mark for another throttle is dropped
      // until a report sets it again.
      l.bOtherThrottle = false;
      pOut->push_back({{"type", "loco"}, {"loco", LocoJson(a.nAddress)}});
      break;
    }
    case Req::StopLoco:
      // The direction and functions stay as they were. An address not seen before is added to the
      // map here, as a loco at speed 0.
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
        // Only the bits of the request's own group are replaced. With functions 0x0003 (F0 and F1
        // on), a SetF5F8 of 0x0020 gives 0x0023: F5 comes on and the others stay.
        l.nFunctions = (l.nFunctions & ~g.nMask) | (static_cast<uint32_t>(a.nValue) & g.nMask);
        // The request carried all 13 bits as the panel knew them.
        l.bFunctionsKnown = true;
        pOut->push_back({{"type", "loco"}, {"loco", LocoJson(a.nAddress)}});
      }
      break;
    case Req::SetAccessory:
      // Only a request with a non-zero nValue2 records a commanded position; one with zero leaves
      // the last commanded position as it is.
      if (a.nValue2 != 0) {
        xTurnouts_[a.nAddress].nCommanded = a.nValue != 0 ? 1 : 0;
        pOut->push_back({{"type", "turnout"}, {"turnout", TurnoutJson(a.nAddress)}});
      }
      break;
    default:
      // Resume, power off and emergency stop are acknowledged; what they
      // did comes as the station's report (both drivers file one).
      break;
  }
  // The command's own effects are applied by now. Any other successful completion stops here, as
  // only this one brings received data to read.
  if (r.nCompletion != DGI_COMP_OK_RD) return;
  // The emulation's fixed answers tell nothing of the layout.
  if (bEmulation_ && EmulationFixed(xProfile_, r.nRcvCode)) {
    // A fixed status answer still gives the page its text, marked by the decoder's emulation flag,
    // but it does not touch the power, emergency stop or service mode facts.
    if (r.nRcvCode == RCV_CMDSTATION_STATUS && EntryCount(r) > 0) {
      sStatusText_ = DecodeResponse(xProfile_, e, true).sText;
      pOut->push_back({{"type", "station"}, {"station", StationJson()}});
    }
    return;
  }
  // Without entries the receive code is the whole answer. Returning here also keeps the code below
  // from reading an entry that was not filled.
  if (EntryCount(r) == 0) {
    ApplyPower(r.nRcvCode, pOut);
    return;
  }
  const DgiEntry& x = r.xEntry[0];
  switch (r.nRcvCode) {
    case RCV_NORMAL_LOCO_INFO: {
      WebLoco& l = xLocos_[a.nAddress];
      // The mode is the low four bits of the high byte: an sValue4 of 0x0B00 gives 0x0B. Its 0x08
      // bit tells that another device drives the loco, and StepsOfAnswerMode turns the mode into
      // speed steps.
      const int nMode = (x.sValue4 >> 8) & 0x0F;
      l.nSpeed = x.sValue < 0 ? -x.sValue : x.sValue;
      // The sign gives the direction, so a speed of 0 says nothing about it and the last known
      // direction is kept.
      if (l.nSpeed != 0) l.bForward = x.sValue > 0;
      // A result of 0 means the mode names no known step count; the earlier steps are kept.
      if (const int nSteps = StepsOfAnswerMode(nMode)) l.nSteps = nSteps;
      // A function counts as on only where both words have its bit: 0x0015 and 0x0011 give 0x0011,
      // so F0 and F4. The casts to 16 bits keep a negative value from spreading its sign, and the
      // last mask leaves F0 to F12.
      l.nFunctions = static_cast<uint16_t>(x.sValue2) & static_cast<uint16_t>(x.sValue3) & 0x1FFFu;
      l.bFunctionsKnown = true;
      l.bOtherThrottle = (nMode & 0x08) != 0;
      pOut->push_back({{"type", "loco"}, {"loco", LocoJson(a.nAddress)}});
      break;
    }
    case RCV_ACCESSORY_INFO:
      // The position is filed under the number that was asked for, not the one in the entry.
      // Numbers outside the readable range are dropped, so they do not appear on the pages.
      if (a.nAddress >= xLimits_.nTurnoutMin && a.nAddress <= xLimits_.nTurnoutReadMax)
        SetTurnoutPosition(a.nAddress, x.sValue, pOut);
      break;
    case RCV_DETECTOR_INFO:
      // Entry addresses count from 0 and the panel's inputs from 1, so an entry at address 8 holds
      // the four inputs that start at 9.
      SetNibble(x.nAddress + 1, x.sValue);
      pOut->push_back({{"type", "detectors"}, {"nibbles", NibblesJson({x.nAddress + 1})}});
      break;
    case RCV_CMDSTATION_STATUS:
      ApplyStatus(x.sValue, pOut);
      // Set only for a status with data that passed the emulation check, so it tells when the
      // station's state was last really answered.
      nStatusTick_ = e.nTick;
      break;
    default: ApplyPower(r.nRcvCode, pOut);
  }
}

void WebState::ApplyMessage(const DgiResponse& m, std::vector<Json>* pOut) {
  if (bEmulation_ && EmulationFixed(xProfile_, m.nRcvCode)) return;
  switch (m.nRcvCode) {
    case RCV_FEEDBACK_BROADCAST:  // Tramvel: the S88 groups that changed
    case RCV_DETECTOR_BROADCAST: {
      // All groups in the message are stored first and then sent as one change, so a page draws
      // them together.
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
        // One entry covers two neighbouring turnouts and counts from 0: address 4 carries turnout
        // 5 in sValue and turnout 6 in sValue2.
        SetTurnoutPosition(e.nAddress + 1, e.sValue, pOut);
        SetTurnoutPosition(e.nAddress + 2, e.sValue2, pOut);
      }
      break;
    case RCV_LOCO_OPER_BY_ANOTHER_DEVICE:
      if (EntryCount(m) > 0) {
        // The address comes from the message itself, as no request stands behind it. A loco not
        // seen before is added, with default values apart from this mark.
        xLocos_[m.xEntry[0].nAddress].bOtherThrottle = true;
        pOut->push_back({{"type", "loco"}, {"loco", LocoJson(m.xEntry[0].nAddress)}});
      }
      break;
    default: ApplyPower(m.nRcvCode, pOut);
  }
}

// The sequence number is that of the event being applied. bReport tells a report of the station
// from a status answer, which ApplyStatus needs to know before it overwrites a fact.
void WebState::Learn(Fact& f, int nValue, bool bReport) {
  f.nValue = nValue;
  f.nSeq = nSeq_;
  f.bReported = bReport;
}

// A status answer: the station's own (Ferlane) counts in its order of
// arrival; one from the driver's record (Tramvel) only tells what no
// report told, since the driver learns nothing newer than the reports.
void WebState::ApplyStatus(int nStatus, std::vector<Json>* pOut) {
  const bool bOwnRecord = AnswersItself(xProfile_, Req::Status);
  auto learn = [&](Fact& f, int nValue) {
    if (!bOwnRecord || !f.bReported) Learn(f, nValue, false);
  };
  // The power mask is turned round: any of its bits set means off (0), none means on (1).
  learn(xPower_, (nStatus & xProfile_.nPowerOffMask) ? 0 : 1);
  // Without such a bit in the driver's status the fact stays as it is, possibly not known, instead
  // of turning false.
  if (const int32_t n = StatusMask(xProfile_, "emergency_stop")) learn(xEstop_, (nStatus & n) ? 1 : 0);
  if (const int32_t n = StatusMask(xProfile_, "service_mode")) learn(xService_, (nStatus & n) ? 1 : 0);
  // The parts are joined by commas. With the power on and one status bit set, the text is "track
  // power on, " and that bit's text; with the power off, only the set bits' texts appear.
  std::string s = (nStatus & xProfile_.nPowerOffMask) ? "" : "track power on";
  for (int i = 0; i < xProfile_.nNbStatusBits; ++i)
    if (nStatus & xProfile_.pStatusBits[i].nMask)
      s += (s.empty() ? "" : ", ") + std::string(xProfile_.pStatusBits[i].sText);
  if (bOwnRecord) s += " (the driver's own record: it does not ask the station)";
  sStatusText_ = s;
  pOut->push_back({{"type", "station"}, {"station", StationJson()}});
}

// The receive codes that report the station's state, in a response or a message.
void WebState::ApplyPower(int32_t nRcv, std::vector<Json>* pOut) {
  switch (nRcv) {
    // A resume settles all three facts at once, so no older emergency stop or service mode can
    // still be shown as the active state.
    case RCV_NORMAL_OPER_RESUMED:
      Learn(xPower_, 1, true);
      Learn(xEstop_, 0, true);
      Learn(xService_, 0, true);
      break;
    case RCV_TRACK_POWER_OFF: Learn(xPower_, 0, true); break;
    case RCV_EMERGENCY_STOP:
      // Must run before Learn sets the fact below: the speeds are zeroed only on the change into
      // emergency stop, not at each repeated report. Where a resume restarts the locos, their
      // speeds are kept, as they will hold again.
      if (xEstop_.nValue != 1 && !xLimits_.bResumeRestarts) {
        // The station stops every loco; a resume does not start them again.
        for (auto& [nAddr, l] : xLocos_) {
          // Locos already at 0 are skipped, so the pages get a change only for those that really
          // stopped.
          if (l.nSpeed == 0) continue;
          l.nSpeed = 0;
          pOut->push_back({{"type", "loco"}, {"loco", LocoJson(nAddr)}});
        }
      }
      Learn(xEstop_, 1, true);
      break;
    case RCV_SERVICE_MODE_ENTRY: Learn(xService_, 1, true); break;
    // A code that says nothing of the station's state leaves the status text alone and sends
    // nothing to the pages.
    default: return;
  }
  sStatusText_.clear();  // the last status answer is out of date
  pOut->push_back({{"type", "station"}, {"station", StationJson()}});
}

void WebState::SetNibble(int nFirst, int nBits) {
  // The key is the first of four inputs and only the low four bits are kept: 0x1A is stored as
  // 0x0A. A first input below 1 is dropped, and NibblesJson then finds no entry for it.
  if (nFirst >= 1) xNibbles_[nFirst] = nBits & 0x0F;
}

void WebState::SetTurnoutPosition(int nTurnout, int nState, std::vector<Json>* pOut) {
  // The two low bits pick one of the four positions in the profile's table, so each driver can
  // give them its own meaning. The commanded position beside it is not changed.
  xTurnouts_[nTurnout].nPosition = xProfile_.xPosition[nState & 3];
  pOut->push_back({{"type", "turnout"}, {"turnout", TurnoutJson(nTurnout)}});
}

// ---- errors ---------------------------------------------------------------------------------

Json WebState::PushError(const std::string& sArea, const std::string& sText, int32_t nTick, int nCount, bool bCounted,
                         uint32_t nTag) {
  // The same failure again, right after: one entry that counts them.
  if (!xErrors_.empty()) {
    // Only the newest entry is compared, so the failures A, A, B, A make three entries, the first
    // with a count of 2.
    Error& b = xErrors_.back();
    if (b.sArea == sArea && b.sText == sText && b.bCounted == bCounted) {
      b.nCount += nCount;
      b.nTick = nTick;
      // The entry takes the tag of its latest response, so RefineError finds the newest failure of
      // the run.
      if (nTag != 0) b.nTag = nTag;
      return {{"type", "error"}, {"error", ErrorJson(b)}};
    }
  }
  xErrors_.push_back({nNextErrorId_++, sArea, sText, nTick, nCount, bCounted, nTag});
  if (xErrors_.size() > kMaxErrors) {
    // The oldest go into one entry, so the list still adds up to what the
    // driver counted.
    Error a = xErrors_.front();
    // The oldest entry was copied above because pop_front destroys it. The next oldest then takes
    // in both, which brings the list back to kMaxErrors.
    xErrors_.pop_front();
    Error& b = xErrors_.front();
    // Only failures that the driver counts too are added up: a counted entry of 3 and an uncounted
    // one of 2 make 3.
    const int nCounted = (a.bCounted ? a.nCount : 0) + (b.bCounted ? b.nCount : 0);
    b = {b.nId, "earlier", "earlier errors, no longer listed one by one", b.nTick, nCounted, nCounted > 0, 0};
    // The pages draw the list again: an entry left it.
    return {{"type", "errors"}, {"errors", DiagJson()["errors"]}, {"driver_errors", DiagJson()["driver_errors"]}};
  }
  return {{"type", "error"}, {"error", ErrorJson(xErrors_.back())}};
}

// For errors outside the driver's statistics: they are marked as not counted, and tag 0 ties them
// to no response, so they stay out of the sum kept for the driver's counter.
Json WebState::AddError(const std::string& sArea, const std::string& sText, int32_t nTick) {
  return PushError(sArea, sText, nTick, 1, false, 0);
}

// Replaces the reason in the error entry of one response, once more is known. Pass a non-zero tag,
// since 0 marks entries tied to no response. A null result means that the entry is no longer there
// under its tag, for example because it was folded into the earlier errors.
Json WebState::RefineError(uint32_t nTag, const std::string& sText) {
  for (auto it = xErrors_.rbegin(); it != xErrors_.rend(); ++it) {
    if (it->nTag != nTag) continue;
    // The text up to the first ": " is the request's label, as ApplyResponse put it together; it
    // is kept and only the reason after it changes.
    const std::string sLabel = it->sText.substr(0, it->sText.find(": "));
    Error& e = *it;
    const std::string sNew = sLabel + ": " + sText;
    if (e.nCount > 1) {
      // Only the last of a run was this response.
      e.nCount--;
      // The tag moves to the new entry made below. A run of 3 becomes one of 2 with the old text,
      // and the refined failure is counted apart, so the sum stays the same.
      e.nTag = 0;
      // Copied before PushError is called, as that may take the oldest entry off the list, and
      // this reference could be to that very entry.
      const std::string sArea = e.sArea;
      const int32_t nTick = e.nTick;
      PushError(sArea, sNew, nTick, 1, true, nTag);
      return {{"type", "errors"}, {"errors", DiagJson()["errors"]}, {"driver_errors", DiagJson()["driver_errors"]}};
    }
    if (it == xErrors_.rbegin() && xErrors_.size() > 1) {
      const Error& b = *(it + 1);
      // The entry before must be a counted one too: PushError merges only entries that agree in
      // area, text and bCounted, and the failure is pushed again as counted.
      if (b.sArea == e.sArea && b.sText == sNew && b.bCounted) {
        // Told better, it is the same as the one before: one entry.
        const std::string sArea = e.sArea;
        const int32_t nTick = e.nTick;
        xErrors_.pop_back();
        // The entry before is now the newest and equals this failure, so PushError raises its
        // count and gives it the newer tick and tag.
        PushError(sArea, sNew, nTick, 1, true, nTag);
        // The pages draw the list again: an entry left it.
        return {{"type", "errors"}, {"errors", DiagJson()["errors"]}, {"driver_errors", DiagJson()["driver_errors"]}};
      }
    }
    e.sText = sNew;
    return {{"type", "error"}, {"error", ErrorJson(e)}};
  }
  return nullptr;
}

// Compares the driver's own error counter with the failures that responses brought, and lists the
// difference as errors of the driver. A negative nCounted means that the counter could not be
// told; nothing changes then.
std::vector<Json> WebState::ReconcileErrors(int64_t nCounted, uint64_t nFailedSeen, int32_t nTick) {
  std::vector<Json> x;
  if (nCounted < 0) return x;
  nDriverErrors_ = nCounted;
  const int64_t nUnseen = nCounted - static_cast<int64_t>(nFailedSeen);
  // Only the growth since the last call is reported. With 7 counted and 5 seen, 2 are unseen; if 1
  // was reported before, one new error is added. nUnseenErrors_ is not lowered, so a difference
  // that shrinks and comes back is not listed twice.
  if (nUnseen > static_cast<int64_t>(nUnseenErrors_)) {
    const int nNew = static_cast<int>(nUnseen - static_cast<int64_t>(nUnseenErrors_));
    nUnseenErrors_ = static_cast<uint64_t>(nUnseen);
    x.push_back(PushError("driver",
                          "the driver counted an error that no response brought (a command of its own, or the port "
                          "lost): 'display error' and the dump file tell more",
                          nTick, nNew, true, 0));
  }
  return x;
}

// ---- the panel's own changes -------------------------------------------------------------------

Json WebState::SetProg(const WebProg& xProg, int32_t nTick) {
  // The whole record is replaced, so the caller must pass every field it wants kept. nTick is only
  // used to work out the elapsed time in the message.
  xProg_ = xProg;
  return {{"type", "prog"}, {"prog", ProgJson(nTick)}};
}

Json WebState::AddLog(const std::string& sLine) {
  xLog_.push_back(sLine);
  while (xLog_.size() > kMaxLogLines) xLog_.pop_front();
  return {{"type", "log"}, {"line", sLine}};
}

Json WebState::SetDiagnostics(const std::string& sStats, const std::string& sCmdFifo, int32_t nTick) {
  // The driver's error count goes out as ReconcileErrors last left it, so that call has to come
  // first for the page to see a fresh number beside the new texts.
  sStats_ = sStats;
  sCmdFifo_ = sCmdFifo;
  nDiagTick_ = nTick;
  return {{"type", "diag"},
          {"diag",
           {{"stats", sStats_},
            {"cmdfifo", sCmdFifo_},
            {"tick", nDiagTick_},
            {"driver_errors", nDriverErrors_ < 0 ? Json() : Json(nDriverErrors_)}}}};
}

Json WebState::SetLinkLost(const std::string& sWhy) {
  // An empty text means that the link is fine; there is no separate flag, so a lost link must come
  // with a reason.
  sLinkLost_ = sWhy;
  return {{"type", "station"}, {"station", StationJson()}};
}

Json WebState::ForgetLoco(int32_t nAddress) {
  // An address that is not in the map does no harm, and the pages are told in either case. A later
  // answer or report for this loco adds it again with default values.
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
  // Looked up without adding, as in Loco: a turnout nobody has heard of is sent with the defaults
  // of WebTurnout.
  auto it = xTurnouts_.find(nNumber);
  const WebTurnout t = it == xTurnouts_.end() ? WebTurnout{} : it->second;
  const char* sPos = PositionText(t.nPosition);
  return {{"number", nNumber},
          {"position", sPos ? Json(sPos) : Json()},
          {"commanded", t.nCommanded < 0 ? Json() : Json(PositionName(t.nCommanded))}};
}

// The one state the page shows: the one said last of track power off,
// service mode and emergency stop (at once: in that order), else track
// power on, else not known.
Json WebState::StationJson() const {
  // Holds a reference to the fact, not a copy, because the loop tells the power fact from the
  // others by its address.
  struct Said {
    const Fact& f;
    const char* sState;
    const char* sText;
  };
  const Said xActive[] = {{xPower_, "off", "track power off"},
                          {xService_, "service_mode", "service mode"},
                          {xEstop_, "emergency_stop", "emergency stop"}};
  const char* sState = xPower_.nValue == 1 ? "on" : "unknown";
  const char* sText = xPower_.nValue == 1 ? "track power on" : "track power not known";
  uint64_t nLatest = 0;
  for (const Said& x : xActive) {
    // The power fact is active when it is 0 (off), the other two when they are 1.
    const bool bActive = &x.f == &xPower_ ? x.f.nValue == 0 : x.f.nValue == 1;
    // The comparison is strict, so on equal numbers the earlier row of xActive wins. Power off
    // from event 5 and emergency stop from event 8 show as emergency stop; both from one status
    // answer show as track power off. The test for 0 lets the first active fact in whatever its
    // number.
    if (bActive && (x.f.nSeq > nLatest || nLatest == 0)) {
      nLatest = x.f.nSeq;
      sState = x.sState;
      sText = x.sText;
    }
  }
  return {{"power", xPower_.nValue < 0 ? Json() : Json(xPower_.nValue ? "on" : "off")},
          {"emergency_stop", Tristate(xEstop_.nValue)},
          {"service_mode", Tristate(xService_.nValue)},
          {"state", sState},
          {"state_text", sText},
          {"status_text", sStatusText_},
          {"link", sLinkLost_.empty() ? "ok" : "lost"},
          {"link_text", sLinkLost_},
          {"port", sPort_},
          {"port_text", sPortText_}};
}

Json WebState::ErrorJson(const Error& e) const {
  // The tag is left out, as it only serves RefineError. The id stays the same while an entry's
  // count or text changes, so a page can update the entry it already shows.
  return {{"id", e.nId},     {"area", e.sArea},   {"text", e.sText},
          {"tick", e.nTick}, {"count", e.nCount}, {"counted", e.bCounted}};
}

Json WebState::DiagJson() const {
  Json xErrors = Json::array();
  for (const Error& e : xErrors_) xErrors.push_back(ErrorJson(e));
  return {{"stats", sStats_},
          {"cmdfifo", sCmdFifo_},
          {"tick", nDiagTick_},
          {"errors", xErrors},
          {"driver_errors", nDriverErrors_ < 0 ? Json() : Json(nDriverErrors_)}};
}

Json WebState::NibblesJson(const std::vector<int>& xFirsts) const {
  Json x = Json::array();
  for (int nFirst : xFirsts) {
    auto it = xNibbles_.find(nFirst);
    // A group that was never stored is left out rather than sent as all clear.
    if (it != xNibbles_.end()) x.push_back({{"first", nFirst}, {"bits", it->second}});
  }
  return x;
}

Json WebState::ProgJson(int32_t nTick) const {
  const WebProg& p = xProg_;
  // Time elapsed is given only while busy: a start at tick 100 seen at tick 125 gives 2500 ms. The
  // max keeps it from going negative when nTick is older than the start.
  return {{"busy", p.bBusy},   {"op", p.sOp},
          {"cv", p.nCv},       {"value", p.nValue < 0 ? Json() : Json(p.nValue)},
          {"phase", p.sPhase}, {"elapsed_ms", p.bBusy ? std::max(0, nTick - p.nStartTick) * kTickMs : 0},
          {"done", p.bDone},   {"ok", p.bOk},
          {"text", p.sText}};
}

Json WebState::DriverJson() const {
  Json xOffers = Json::object();
  for (const Offer& o : kOffers) xOffers[o.sKey] = xDriver_.Offers(o.eReq);
  const WebLimits& l = xLimits_;
  Json xSteps = Json::array();
  // Drivers limited to 128 steps offer that choice alone; the others offer the whole table, each
  // with its top speed.
  for (const SpeedSteps& s : kSpeedSteps)
    if (!l.bOnly128Steps || s.nSteps == 128) xSteps.push_back({{"steps", s.nSteps}, {"top", s.nTop}});
  const bool bEmulation = xParams_.bEmulate != 0;
  // The emulation uses no port, so the number is forced to 0 here and the page gets null for it.
  const int32_t nCom = bEmulation ? 0 : xParams_.nComPort;
  // What the station's state is made of: what its status or reports tell.
  Json xFacts = {"power", "emergency_stop"};
  // Listed only if the driver's status has such a bit, so the page does not wait for a fact that
  // this driver's status cannot tell.
  if (StatusMask(xProfile_, "service_mode") != 0) xFacts.push_back("service_mode");
  return {{"key", xProfile_.sKey},
          {"title", xProfile_.sTitle},
          {"name", Utf8FromCp1252(xDriver_.sName)},
          {"version", Utf8FromCp1252(xDriver_.sVersion)},
          {"com", nCom > 0 ? Json(nCom) : Json()},
          {"station", sStation_.empty() ? Json() : Json(sStation_)},
          {"emulation", bEmulation},
          {"emulation_note", bEmulation ? Json(EmulationRefusal(Req::DirectCVRead).sText) : Json()},
          {"offers", xOffers},
          {"facts", xFacts},
          {"limits",
           {{"loco", {l.nLocoMin, l.nLocoMax}},
            // The panel takes the turnouts whose position it reads back.
            {"turnout", {l.nTurnoutMin, l.nTurnoutReadMax}},
            {"turnout_read_max", l.nTurnoutReadMax},
            {"input", {l.nInputMin, l.nInputMax}},
            {"cv", {l.nCvMin, l.nCvMax}},
            {"steps", xSteps},
            {"grid", {{"first", l.nGridFirst}, {"count", l.nGridCount}}}}}};
}

// Holds only the locos, turnouts and detector groups that something was learned about. The parts
// are built by the same functions as the single changes, so a page can treat both alike.
Json WebState::Snapshot(int32_t nTick) const {
  Json xLocos = Json::array();
  for (const auto& [nAddr, l] : xLocos_) xLocos.push_back(LocoJson(nAddr));
  Json xTurnouts = Json::array();
  for (const auto& [n, t] : xTurnouts_) xTurnouts.push_back(TurnoutJson(n));
  std::vector<int> xFirsts;
  for (const auto& [n, b] : xNibbles_) xFirsts.push_back(n);
  // Built once and then split: the error list goes beside "diag" rather than in it, which gives
  // "diag" the same shape as in the change SetDiagnostics sends.
  const Json xDiag = DiagJson();
  return {
      {"type", "state"},
      {"tick", nTick},
      {"driver", DriverJson()},
      {"station", StationJson()},
      {"locos", xLocos},
      {"turnouts", xTurnouts},
      {"detectors", NibblesJson(xFirsts)},
      {"prog", ProgJson(nTick)},
      {"diag",
       {{"stats", sStats_}, {"cmdfifo", sCmdFifo_}, {"tick", nDiagTick_}, {"driver_errors", xDiag["driver_errors"]}}},
      {"errors", xDiag["errors"]},
      {"log", Json(std::vector<std::string>(xLog_.begin(), xLog_.end()))}};
}

}  // namespace dgi
