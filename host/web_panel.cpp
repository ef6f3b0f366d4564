// The web panel: checking the fields of a call, the routes, the request
// round trip, the calls one by one (station, locos, turnouts, detectors,
// the programming track, diagnostics), the background thread, and the
// change streams.
#include "web_panel.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "commands.h"
#include "decode.h"
#include "failure.h"
#include "json.h"

namespace dgi {

namespace {

constexpr int kPulseMs = 200;      // a push-button accessory output stays on this long
constexpr int kBusyRetryMs = 300;  // between two result requests while the station programs
constexpr int kBackgroundSliceMs = 500;
constexpr int32_t kHeartbeatTicks = 100;   // 10 s without a request: ask the station's status
constexpr int32_t kStatsEveryTicks = 10;   // the statistics, at most once a second
constexpr int32_t kStatsAnywayTicks = 50;  // and every 5 s: the driver counts errors no event tells
constexpr int32_t kTickMs = 100;
// Also counts streams that have ended but were not yet taken out with Unsubscribe; at 32 entries
// Subscribe returns null.
constexpr size_t kMaxSubscribers = 32;
// Bounds the memory one slow reader can hold: when 2000 events wait and another comes, Publish
// ends that stream instead of queueing the event.
constexpr size_t kMaxQueuedEvents = 2000;

// Compact, one-line JSON. With the replace handler a byte that is not valid UTF-8 becomes the
// replacement character; with the default handler dump would throw, and driver texts end up in
// these events.
std::string Dump(const Json& x) { return x.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The reason a status stands for when the call says no other.
Reason ReasonOfStatus(int nStatus) {
  switch (nStatus) {
    case 404: return Reason::NotFound;
    case 409: return Reason::Busy;
    case 422: return Reason::OutOfRange;
    case 503: return Reason::Stopping;
  }
  return Reason::BadRequest;
}

// The one shape of a refused call: ok false, a machine-readable reason word and a sentence for the
// user. ProgFailed and Judge add "completion" to it when the driver answered with an error.
ApiResult Bad(int nStatus, const Failure& f) {
  return {nStatus, {{"ok", false}, {"reason", ReasonWord(f.eReason)}, {"error", f.sText}}};
}
ApiResult Bad(int nStatus, const std::string& sText) { return Bad(nStatus, Failure{ReasonOfStatus(nStatus), sText}); }

// ---- fields ----------------------------------------------------------------------------

// What a number of a call is, in its out-of-range sentence.
struct NumberKind {
  const char* sWhat;  // "locomotive address"
  const Profile& xProfile;
  std::string sNote;  // after the range, "" for none
};

// An integer field within [nMin, nMax]; absent is fine when bOptional (then
// *pOut is left as it is).
bool IntField(const Json& j, const char* sKey, int32_t nMin, int32_t nMax, const NumberKind& k, int32_t* pOut,
              ApiResult* pErr, bool bOptional = false) {
  const auto it = j.find(sKey);
  // An absent optional field keeps the caller's preset, which is how PostSpeed falls back to the
  // loco's current steps and PostDetectorRead to 4 inputs.
  if (it == j.end()) {
    if (bOptional) return true;
    *pErr = Bad(400, std::string("'") + sKey + "' is missing");
    return false;
  }
  // A number with a fraction or exponent, such as 3.0, is refused here with 400. So is an integer
  // too large for 64 bits, because the parser turns it into a floating-point value.
  if (!it->is_number_integer()) {
    *pErr = Bad(400, std::string("'") + sKey + "' must be a whole number");
    return false;
  }
  // Compared as unsigned first, because reading a number above 63 bits as int64_t would wrap:
  // 18446744073709551615 would become -1. Such a number is replaced by nMax + 1, which surely
  // fails the range check below.
  const bool bTooBig = it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(nMax);
  const int64_t n = bTooBig ? int64_t(nMax) + 1 : it->get<int64_t>();
  // A well-formed number outside the range is 422, while a missing field or one of the wrong type
  // is 400.
  if (n < nMin || n > nMax) {
    // The number as the call gave it (even beyond 63 bits).
    Failure f = OutOfRange(k.sWhat, it->dump(), nMin, nMax, k.xProfile, k.sNote);
    f.sText = std::string("'") + sKey + "': " + f.sText;
    *pErr = Bad(422, f);
    return false;
  }
  *pOut = static_cast<int32_t>(n);
  return true;
}

// Takes JSON true or false and nothing else: 1, 0 and "true" are refused, and so is a missing
// field, for there is no optional form.
bool BoolField(const Json& j, const char* sKey, bool* pOut, ApiResult* pErr) {
  const auto it = j.find(sKey);
  if (it == j.end() || !it->is_boolean()) {
    *pErr = Bad(400, std::string("'") + sKey + "' must be true or false");
    return false;
  }
  *pOut = it->get<bool>();
  return true;
}

// One of two words: *pOut true for the first. Absent is fine when bOptional.
bool WordField(const Json& j, const char* sKey, const char* sYes, const char* sNo, bool* pOut, ApiResult* pErr,
               bool bOptional = false) {
  const auto it = j.find(sKey);
  if (it == j.end() && bOptional) return true;
  // The comparison is exact, capitals included. When the field is optional and present, it must
  // still be one of the two words.
  if (it == j.end() || !it->is_string() || (*it != sYes && *it != sNo)) {
    *pErr = Bad(400, std::string("'") + sKey + "' must be \"" + sYes + "\" or \"" + sNo + "\"");
    return false;
  }
  *pOut = *it == sYes;
  return true;
}

// Every key of the body is one the call takes.
bool KnownFields(const Json& j, const char* sFields, ApiResult* pErr) {
  const std::vector<std::string> xAllowed = Words(sFields);
  for (const auto& [sKey, v] : j.items()) {
    if (std::find(xAllowed.begin(), xAllowed.end(), sKey) != xAllowed.end()) continue;
    *pErr = Bad(400, "unknown field '" + sKey + "'" + (xAllowed.empty() ? " (this call takes none)" : ""));
    return false;
  }
  return true;
}

}  // namespace

// ---- routes ------------------------------------------------------------------------------

struct WebPanel::Route {
  const char* sName;    // after /api/
  const char* sFields;  // the body's keys, blank-separated
  // Called by Post with the parsed object, after the keys were checked against sFields; types and
  // ranges are left to the handler.
  Handler fn;
};

// Post searches this table for the exact name. A new call needs its row here, and each field its
// handler reads must stand in the row's key list, or KnownFields refuses the body before the
// handler runs.
const WebPanel::Route WebPanel::kRoutes[] = {
    {"power", "state", &WebPanel::PostPower},
    {"estop", "", &WebPanel::PostEstop},
    {"status", "", &WebPanel::PostStatus},
    {"loco/speed", "address speed direction steps", &WebPanel::PostSpeed},
    {"loco/stop", "address", &WebPanel::PostStop},
    {"loco/function", "address function on", &WebPanel::PostFunction},
    {"loco/read", "address", &WebPanel::PostLocoRead},
    {"loco/forget", "address", &WebPanel::PostLocoForget},
    {"turnout", "number position", &WebPanel::PostTurnout},
    {"turnout/read", "number", &WebPanel::PostTurnoutRead},
    {"detector/read", "first count", &WebPanel::PostDetectorRead},
    {"cv/read", "cv", &WebPanel::PostCvRead},
    {"cv/write", "cv value", &WebPanel::PostCvWrite},
    {"diagnostics", "", &WebPanel::PostDiagnostics},
};

// The outcome of one trip through Request. The other fields complete eEnd: eRefusal goes with
// Refused and NotOffered, nWaitMs with Timeout, xResponses and bOk with Done.
struct WebPanel::Round {
  // Stopped is the preset, so a Round returned before anything was submitted reads as "dgi is
  // stopping". Done means that the request completed, not that it succeeded; that is bOk.
  enum End { Done, NotOffered, Emulation, Refused, Timeout, Stopped } eEnd = Stopped;
  Req eReq = Req::Status;
  std::vector<Event> xResponses;
  bool bOk = false;
  int nWaitMs = 0;  // how long a time-out waited
  HostCore::Refusal eRefusal = HostCore::Refusal::None;
};

// One page's stream, guarded by xHubMutex_. It is shared between the hub's list and the holder, so
// it stays valid for the holder after Unsubscribe.
struct WebPanel::Subscriber {
  std::deque<std::string> xQueue;
  // Set by Publish on overflow and never cleared: the next NextEvent returns false, and the page
  // has to subscribe again for a fresh snapshot.
  bool bEnded = false;
};

WebPanel::WebPanel(HostCore& xCore, const WebLimits& xLimits, int nTimeoutMs, int nProgTimeoutMs)
    : xCore_(xCore),
      xProfile_(*xCore.GetDriver().pProfile),
      nTimeoutMs_(nTimeoutMs),
      nProgTimeoutMs_(nProgTimeoutMs),
      xText_(Format::Text, [](const std::string&, bool) {}),
      xState_(xCore.GetDriver(), xCore.Params(), xLimits) {
  // xText_ serves here just to format lines for the log, so its own output function drops what it
  // is given.
  xText_.SetProfile(&xProfile_);
  xText_.SetEmulation(xCore.Params().bEmulate != 0);
}

// The background thread uses the members of this object, so it must have ended before they are
// destroyed. Both steps may already have been done by the owner; repeating them does no harm.
WebPanel::~WebPanel() {
  BeginStop();
  Join();
}

// ---- events and streams ----------------------------------------------------------------------

std::string WebPanel::LogLine(const Event& e) const {
  switch (e.eKind) {
    // Responses to requests made without echo, such as the heartbeat and the repeated CV result
    // requests, yield an empty line.
    case Event::Response: return e.bEcho ? xText_.ResponseLine(e) : std::string();
    case Event::Message: return xText_.MessageLine(e);
    case Event::Box: return xText_.BoxLine(e);
    case Event::Unmatched: return xText_.ResponseLine(e);
    case Event::Port: return xText_.PortLine(e);
  }
  return {};
}

// Must be called without xStateMutex_ held. It applies the event to the state, queues the
// resulting changes for the pages, and then wakes the threads waiting in Request so that they look
// again whether their request is done.
void WebPanel::OnEvent(const Event& e) {
  const std::string sLine = LogLine(e);
  {
    std::lock_guard<std::mutex> g(xStateMutex_);
    // Applying and publishing under one hold of the state lock gives the streams the changes in
    // the order in which the state took them.
    for (const Json& x : xState_.Apply(e, sLine)) Publish(x);
    bDiagDirty_ = true;
  }
  { std::lock_guard<std::mutex> g(xWaitMutex_); }
  // The empty lock just above closes a gap: a waiter that has found its condition false but is not
  // yet asleep still holds xWaitMutex_. Taking the mutex once waits until it sleeps, so this
  // notification cannot be missed.
  xWaitCv_.notify_all();
}

// Its callers hold xStateMutex_, and it takes xHubMutex_ inside. That order, state before hub, is
// the one Subscribe uses too; the reverse order anywhere could deadlock.
void WebPanel::Publish(const Json& x) {
  const std::string s = Dump(x);
  std::lock_guard<std::mutex> g(xHubMutex_);
  for (const auto& p : xSubscribers_) {
    if (p->bEnded) continue;
    if (p->xQueue.size() >= kMaxQueuedEvents) {
      // A page that does not keep up starts afresh rather than miss a change.
      p->bEnded = true;
      // The waiting events are worthless once one has been dropped, so their memory is given back
      // at once, without waiting for Unsubscribe.
      p->xQueue.clear();
      continue;
    }
    p->xQueue.push_back(s);
  }
  xHubCv_.notify_all();
}

// Returns null while stopping or when the hub is full. Otherwise the snapshot in pFirstEvent must
// be sent before anything from NextEvent, since the queued changes build on it.
std::shared_ptr<WebPanel::Subscriber> WebPanel::Subscribe(std::string* pFirstEvent) {
  // Under the state lock: no change falls between the state and the stream.
  std::lock_guard<std::mutex> gs(xStateMutex_);
  std::lock_guard<std::mutex> g(xHubMutex_);
  if (Stopping() || xSubscribers_.size() >= kMaxSubscribers) return nullptr;
  *pFirstEvent = Dump(xState_.Snapshot(xCore_.Tick()));
  xSubscribers_.push_back(std::make_shared<Subscriber>());
  return xSubscribers_.back();
}

// Returns false when the stream is over. True with an empty string means that the wait ran out
// without an event; true with a text hands over the oldest one.
bool WebPanel::NextEvent(Subscriber& xSub, std::string* pEvent, int nWaitMs) {
  std::unique_lock<std::mutex> lk(xHubMutex_);
  xHubCv_.wait_for(lk, std::chrono::milliseconds(nWaitMs),
                   [&] { return Stopping() || xSub.bEnded || !xSub.xQueue.empty(); });
  // Stopping wins over events still queued: they are not delivered any more.
  if (Stopping() || xSub.bEnded) return false;
  pEvent->clear();
  if (xSub.xQueue.empty()) return true;
  *pEvent = std::move(xSub.xQueue.front());
  xSub.xQueue.pop_front();
  return true;
}

void WebPanel::Unsubscribe(const std::shared_ptr<Subscriber>& pSub) {
  std::lock_guard<std::mutex> g(xHubMutex_);
  // Removing a subscriber that is not in the list changes nothing.
  xSubscribers_.erase(std::remove(xSubscribers_.begin(), xSubscribers_.end(), pSub), xSubscribers_.end());
}

// ---- start and stop ------------------------------------------------------------------------------

void WebPanel::SetStation(const std::string& sStation) {
  std::lock_guard<std::mutex> g(xStateMutex_);
  xState_.SetStation(sStation);
}

void WebPanel::Start() {
  // A second call while the thread has not been joined does nothing; assigning over a joinable
  // std::thread would end the program.
  if (!xBackground_.joinable()) xBackground_ = std::thread(&WebPanel::Background, this);
}

// Sets the flag first, then wakes both groups of waiters: Request and Sleep on xWaitCv_, NextEvent
// on xHubCv_. The empty locks keep a waiter from testing the flag just before it is set and then
// sleeping through the notification. It does not wait for anyone; Join does.
void WebPanel::BeginStop() {
  bStopping_.store(true);
  { std::lock_guard<std::mutex> g(xWaitMutex_); }
  xWaitCv_.notify_all();
  { std::lock_guard<std::mutex> g(xHubMutex_); }
  xHubCv_.notify_all();
}

void WebPanel::Join() {
  if (xBackground_.joinable()) xBackground_.join();
}

// Returns true after the full time and false as soon as the panel stops. OnEvent notifies the same
// condition variable, but the predicate sends the thread back to sleep for the rest of the time.
bool WebPanel::Sleep(int nMs) {
  std::unique_lock<std::mutex> lk(xWaitMutex_);
  return !xWaitCv_.wait_for(lk, std::chrono::milliseconds(nMs), [this] { return Stopping(); });
}

// ---- the API -----------------------------------------------------------------------------------------

ApiResult WebPanel::Post(const std::string& sName, const std::string& sBody) {
  const Route* pRoute = nullptr;
  for (const Route& r : kRoutes)
    if (sName == r.sName) pRoute = &r;
  if (pRoute == nullptr) return Bad(404, "no such call: /api/" + sName);
  // An empty body counts as {}, so calls without fields need none. The false argument makes a
  // syntax error yield a discarded value instead of an exception.
  const Json j = sBody.empty() ? Json::object() : Json::parse(sBody, nullptr, false);
  if (j.is_discarded()) return Bad(400, "the body is not valid JSON");
  if (!j.is_object()) return Bad(400, "the body must be a JSON object");
  ApiResult xErr;
  if (!KnownFields(j, pRoute->sFields, &xErr)) return xErr;
  if (Stopping()) return Bad(503, "dgi is stopping");
  return (this->*pRoute->fn)(j);
}

ApiResult WebPanel::State() {
  std::lock_guard<std::mutex> g(xStateMutex_);
  return {200, xState_.Snapshot(xCore_.Tick())};
}

// ---- requests --------------------------------------------------------------------------------------

WebPanel::Round WebPanel::Request(Req eReq, const RequestArgs& a, const std::string& sLabel, int nTimeoutMs,
                                  bool bEcho) {
  Round r;
  r.eReq = eReq;
  if (Stopping()) return r;
  // Refused at once: waiting would only end in "no answer".
  if (xCore_.Params().bEmulate != 0 && EmulationCannot(xProfile_, eReq)) {
    r.eEnd = Round::Emulation;
    return r;
  }
  // Noted before the submit, so that the heartbeat in Background counts its 10 s from the last
  // attempt, its own included.
  nLastRequestTick_.store(xCore_.Tick());
  const HostCore::Submitted q = xCore_.Submit(eReq, a, sLabel, bEcho);
  if (!q.bOffered || !q.bQueued) {
    r.eEnd = q.bOffered ? Round::Refused : Round::NotOffered;
    r.eRefusal = q.eRefusal;
    return r;
  }
  // A negative time-out stands for the panel's normal one; FirstReads and the heartbeat pass -1.
  // RunProg passes the longer-lived programming time-out explicitly.
  r.nWaitMs = nTimeoutMs >= 0 ? nTimeoutMs : nTimeoutMs_;
  const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(r.nWaitMs);
  {
    std::unique_lock<std::mutex> lk(xWaitMutex_);
    // The end is a fixed point in time, so wake-ups by events of other requests do not lengthen
    // the wait.
    xWaitCv_.wait_until(lk, tEnd, [&] { return Stopping() || xCore_.Done(q.nTag); });
  }
  // Asked once more rather than inferred from how the wait ended: an answer that came just as the
  // time ran out or the panel began to stop still counts.
  if (!xCore_.Done(q.nTag)) {
    xCore_.Forget(q.nTag);
    r.eEnd = Stopping() ? Round::Stopped : Round::Timeout;
    return r;
  }
  r.eEnd = Round::Done;
  // Starts true and is lowered by a failing response, so a request that completes without
  // responses is also ok. Code that uses xResponses.back() must therefore test for empty first.
  r.bOk = true;
  for (const DgiResponse& x : xCore_.Take(q.nTag)) {
    Event e;
    e.eKind = Event::Response;
    e.nTick = x.nTick;
    e.xRecord = x;
    e.nTag = q.nTag;
    e.eReq = eReq;
    e.xArgs = a;
    e.sLabel = sLabel;
    // A response fails in two ways: the driver's completion code says so, or the completion is
    // fine but the decoded answer of the station is a failure. Both lower bOk.
    r.bOk = r.bOk && CompletionOk(x.nCompletion) && !DecodeResponse(xProfile_, e).bFailure;
    r.xResponses.push_back(e);
  }
  return r;
}

// Reports a failure in all places at once: the line callback, the log, the error list and the
// returned answer. With bListed the list already has an entry for it, and adding another would
// count one error twice. It takes xStateMutex_, so the caller must not hold it.
ApiResult WebPanel::Failed(int nStatus, const std::string& sArea, const std::string& sLabel, const dgi::Failure& f,
                           bool bListed) {
  if (fnLine_) fnLine_(sLabel, &f, "");
  const std::string sText = sLabel + ": " + f.sText;
  std::lock_guard<std::mutex> g(xStateMutex_);
  Publish(xState_.AddLog("error: " + sText));
  if (!bListed) Publish(xState_.AddError(sArea, sText, xCore_.Tick()));
  return Bad(nStatus, dgi::Failure{f.eReason, sText});
}

// Replaces the general text of an error already in the list, found by the request's tag, with a
// more exact one. A null result means there is no change to send.
void WebPanel::Refine(const Event& e, const std::string& sText) {
  std::lock_guard<std::mutex> g(xStateMutex_);
  const Json x = xState_.RefineError(e.nTag, sText);
  if (!x.is_null()) Publish(x);
}

namespace {

// The driver counted a response of this completion among its errors: the
// panel's error list has it already (it came with the response).
bool Counted(const Event& e) { return !CompletionOk(e.xRecord.nCompletion); }

// The HTTP status of a failed answer.
int StatusOf(Reason e) {
  switch (e) {
    case Reason::Timeout:
    case Reason::ProgBusy: return 504;
    default: return 502;
  }
}

}  // namespace

// Turns a Round into the HTTP answer. Requests that were not offered, that the emulation cannot
// do, or that were cut short by stopping never reached a result, so they return without log or
// error entry; the other failures go through Failed.
ApiResult WebPanel::Judge(const Round& r, const std::string& sArea, const std::string& sLabel) {
  switch (r.eEnd) {
    case Round::NotOffered:
      return Bad(422, dgi::Failure{Reason::NotOffered, sLabel + ": " + NotOffered(xCore_.GetDriver(), r.eReq).sText});
    case Round::Emulation:
      return Bad(422, dgi::Failure{Reason::Emulation, sLabel + ": " + EmulationRefusal(r.eReq).sText});
    case Round::Refused: return Failed(503, sArea, sLabel, RefusalFailure(r.eRefusal));
    // The area "prog" also selects the programming variant of the time-out text, so it must be
    // spelt the same by the callers.
    case Round::Timeout: return Failed(504, sArea, sLabel, TimeoutFailure(r.nWaitMs, sArea == "prog"));
    case Round::Stopped: return Bad(503, sLabel + ": dgi is stopping");
    case Round::Done: break;
  }
  // The first failing response decides the answer and the later ones are not reported. If none
  // fails, the last response supplies the text, or "done" when it has none.
  for (const Event& e : r.xResponses) {
    if (CompletionOk(e.xRecord.nCompletion) && !DecodeResponse(xProfile_, e).bFailure) continue;
    const dgi::Failure f = ResponseFailure(xProfile_, e);
    ApiResult a = Failed(StatusOf(f.eReason), sArea, sLabel, f, Counted(e));
    a.xBody["completion"] = CompletionName(e.xRecord.nCompletion);
    return a;
  }
  std::string sText = "done";
  if (!r.xResponses.empty()) {
    const Decoded x = DecodeResponse(xProfile_, r.xResponses.back(), xCore_.Params().bEmulate != 0);
    if (!x.sText.empty()) sText = x.sText;
  }
  return {200, {{"ok", true}, {"text", sText}}};
}

// ---- the station ----------------------------------------------------------------------------------

ApiResult WebPanel::PostPower(const Json& j) {
  bool bOn = false;
  ApiResult xErr;
  if (!WordField(j, "state", "on", "off", &bOn, &xErr)) return xErr;
  // xOpMutex_ is held through the whole round trip, so the panel's station, loco, turnout and
  // detector operations run one after the other. It is taken before xStateMutex_, never while that
  // one is held.
  std::lock_guard<std::mutex> g(xOpMutex_);
  const std::string sLabel = bOn ? "power on" : "power off";
  return Judge(Request(bOn ? Req::Resume : Req::PowerOff, {}, sLabel), "station", sLabel);
}

ApiResult WebPanel::PostEstop(const Json&) {
  std::lock_guard<std::mutex> g(xOpMutex_);
  return Judge(Request(Req::EmergencyStop, {}, "estop"), "station", "estop");
}

ApiResult WebPanel::PostStatus(const Json&) {
  std::lock_guard<std::mutex> g(xOpMutex_);
  return Judge(Request(Req::Status, {}, "status"), "station", "status");
}

// ---- locomotives -------------------------------------------------------------------------------------

ApiResult WebPanel::PostSpeed(const Json& j) {
  const WebLimits& l = xState_.Limits();
  int32_t nAddr = 0, nSpeed = 0, nSteps = 0;
  bool bForward = true;
  ApiResult xErr;
  if (!IntField(j, "address", l.nLocoMin, l.nLocoMax, {"locomotive address", xProfile_, ""}, &nAddr, &xErr))
    return xErr;
  if (!IntField(j, "speed", 0, 126, {"speed", xProfile_, "the direction goes apart"}, &nSpeed, &xErr)) return xErr;
  {
    std::lock_guard<std::mutex> g(xStateMutex_);
    // Copied under the lock and the lock released at once. The loco's current steps and direction
    // become the presets for the two optional fields that follow.
    const WebLoco x = xState_.Loco(nAddr);
    nSteps = x.nSteps;
    bForward = x.bForward;
  }
  if (!WordField(j, "direction", "forward", "reverse", &bForward, &xErr, true)) return xErr;
  // The range lets values such as 20 through; FindSpeedSteps then returns null for them and the
  // call is refused below.
  if (!IntField(j, "steps", 14, 128, {"speed steps", xProfile_, "14, 27, 28 or 128"}, &nSteps, &xErr, true))
    return xErr;
  const SpeedSteps* pSteps = FindSpeedSteps(nSteps);
  // Tested before the null check, so on such a station 20 steps gets the sentence that explains
  // why 128 is required, not the list of four values.
  if (l.bOnly128Steps && nSteps != 128)
    return Bad(422, dgi::Failure{Reason::NotOffered, std::string("'steps' must be 128: ") + xProfile_.sTitle +
                                                         " drives every locomotive with 128 speed steps"});
  if (pSteps == nullptr) return Bad(422, "'steps' must be 14, 27, 28 or 128");
  // The field check allows up to 126, but the real top depends on the steps, which are known only
  // now.
  if (nSpeed > pSteps->nTop)
    return Bad(422, "speed " + std::to_string(nSpeed) + " is above " + std::to_string(pSteps->nTop) +
                        ", the top speed with " + std::to_string(nSteps) + " speed steps");
  RequestArgs a;
  a.nAddress = nAddr;
  a.nValue = pSteps->nRequestMode;
  // Negative for reverse (Ferlane reads the sign), the direction word too
  // (Tramvel reads the magnitude and the direction).
  a.nValue2 = bForward ? nSpeed : -nSpeed;
  // At speed 0 the sign above carries nothing, since -0 is 0; there the direction is told by this
  // field alone.
  a.nDirection = bForward ? 1 : 0;
  const std::string sLabel = "speed " + std::to_string(nAddr) + " " + std::to_string(nSpeed) +
                             (bForward ? " forward " : " reverse ") + std::to_string(nSteps);
  std::lock_guard<std::mutex> g(xOpMutex_);
  return Judge(Request(Req::SetSpeed, a, sLabel), "loco:" + std::to_string(nAddr), sLabel);
}

// A request about one loco that needs nothing but its address.
ApiResult WebPanel::PostLocoRequest(const Json& j, Req eReq, const char* sWord) {
  const WebLimits& l = xState_.Limits();
  RequestArgs a;
  ApiResult xErr;
  if (!IntField(j, "address", l.nLocoMin, l.nLocoMax, {"locomotive address", xProfile_, ""}, &a.nAddress, &xErr))
    return xErr;
  // The parentheses build the string " 3" first, so that sWord, a plain character pointer, is
  // joined to a std::string, giving for example "stop 3".
  const std::string sLabel = sWord + (" " + std::to_string(a.nAddress));
  std::lock_guard<std::mutex> g(xOpMutex_);
  return Judge(Request(eReq, a, sLabel), "loco:" + std::to_string(a.nAddress), sLabel);
}

ApiResult WebPanel::PostStop(const Json& j) { return PostLocoRequest(j, Req::StopLoco, "stop"); }

ApiResult WebPanel::PostFunction(const Json& j) {
  const WebLimits& l = xState_.Limits();
  int32_t nAddr = 0, nFn = 0;
  bool bOn = false;
  ApiResult xErr;
  if (!IntField(j, "address", l.nLocoMin, l.nLocoMax, {"locomotive address", xProfile_, ""}, &nAddr, &xErr))
    return xErr;
  if (!IntField(j, "function", 0, 12, {"function", xProfile_, ""}, &nFn, &xErr)) return xErr;
  if (!BoolField(j, "on", &bOn, &xErr)) return xErr;
  const std::string sArea = "loco:" + std::to_string(nAddr);
  const std::string sLabel = "f " + std::to_string(nAddr) + " " + std::to_string(nFn) + (bOn ? " on" : " off");
  // Held from reading the known functions to sending the new group. If another function call came
  // between, it could send bits computed from the old state and undo this one.
  std::lock_guard<std::mutex> g(xOpMutex_);
  // A function request sends its whole group: the others must be known
  // first (Ferlane reads them from the station).
  bool bKnown = false;
  {
    std::lock_guard<std::mutex> gs(xStateMutex_);
    bKnown = xState_.Loco(nAddr).bFunctionsKnown;
  }
  if (!bKnown && xCore_.GetDriver().Offers(Req::LocoInfo)) {
    RequestArgs r;
    r.nAddress = nAddr;
    const Round x = Request(Req::LocoInfo, r, "loco " + std::to_string(nAddr));
    if (x.eEnd == Round::Stopped) return Bad(503, "dgi is stopping");
  }
  uint32_t nBits = 0;
  {
    std::lock_guard<std::mutex> gs(xStateMutex_);
    // Read again after the request above, because its answer reaches xState_ through OnEvent and
    // may have changed the bits.
    nBits = xState_.Loco(nAddr).nFunctions;
  }
  // Bit n stands for function n. With F0 on, the bits are 0x01; switching function 5 on gives
  // 0x21, switching it off again gives 0x01.
  nBits = bOn ? (nBits | (1u << nFn)) : (nBits & ~(1u << nFn));
  RequestArgs a;
  a.nAddress = nAddr;
  a.nValue = static_cast<int32_t>(nBits);
  // All known bits travel in nValue, and the request chosen here says which group is meant: 0 to
  // 4, 5 to 8, or 9 to 12. Function 5, for instance, goes out as SetF5F8.
  const Req eGroup = nFn <= 4 ? Req::SetF0F4 : nFn <= 8 ? Req::SetF5F8 : Req::SetF9F12;
  return Judge(Request(eGroup, a, sLabel), sArea, sLabel);
}

ApiResult WebPanel::PostLocoRead(const Json& j) { return PostLocoRequest(j, Req::LocoInfo, "loco"); }

ApiResult WebPanel::PostLocoForget(const Json& j) {
  const WebLimits& l = xState_.Limits();
  int32_t nAddr = 0;
  ApiResult xErr;
  if (!IntField(j, "address", l.nLocoMin, l.nLocoMax, {"locomotive address", xProfile_, ""}, &nAddr, &xErr))
    return xErr;
  // Sends nothing to the station and so needs no xOpMutex_: the loco just leaves the panel's state
  // and the pages.
  std::lock_guard<std::mutex> g(xStateMutex_);
  if (!xState_.HasLoco(nAddr)) return Bad(404, "loco " + std::to_string(nAddr) + " was never driven here");
  Publish(xState_.ForgetLoco(nAddr));
  return {200, {{"ok", true}, {"text", "loco " + std::to_string(nAddr) + " left the panel"}}};
}

// ---- turnouts and detectors ---------------------------------------------------------------------------

// The panel takes only the turnouts whose position the driver reads back,
// so every turnout it shows was read.
std::string WebPanel::TurnoutNote() const {
  return xProfile_.sHighTurnoutNote[0] != '\0' ? "the turnouts whose position it reads back; dgi's acc command "
                                                 "sets the others"
                                               : "";
}

ApiResult WebPanel::PostTurnout(const Json& j) {
  const WebLimits& l = xState_.Limits();
  RequestArgs a;
  bool bThrown = false;
  ApiResult xErr;
  if (!IntField(j, "number", l.nTurnoutMin, l.nTurnoutReadMax, {"turnout", xProfile_, TurnoutNote()}, &a.nAddress,
                &xErr))
    return xErr;
  if (!WordField(j, "position", "thrown", "straight", &bThrown, &xErr)) return xErr;
  const std::string sN = std::to_string(a.nAddress);
  const std::string sArea = "turnout:" + sN;
  const std::string sLabel = "acc " + sN + (bThrown ? " thrown" : " straight");
  a.nValue = bThrown ? 1 : 0;
  // nValue is the position, nValue2 whether the output is switched on; the second request below
  // repeats the position with 0 to switch it off.
  a.nValue2 = 1;
  std::lock_guard<std::mutex> g(xOpMutex_);
  Round r = Request(Req::SetAccessory, a, sLabel);
  if (r.eEnd != Round::Done || !r.bOk) return Judge(r, sArea, sLabel);
  if (xProfile_.bPulseAccessories) {
    // The output goes off again, as a push button does: coils without an
    // end switch must not stay powered.
    if (!Sleep(kPulseMs)) return Bad(503, "dgi is stopping");
    a.nValue2 = 0;
    r = Request(Req::SetAccessory, a, sLabel + " (output off)");
    if (r.eEnd != Round::Done || !r.bOk) return Judge(r, sArea, sLabel + " (output off)");
  }
  if (!xCore_.GetDriver().Offers(Req::AccessoryInfo)) return Judge(r, sArea, sLabel);
  // What the driver knows now, as the page shows it.
  RequestArgs q;
  q.nAddress = a.nAddress;
  // From here on the answer is that of the read-back, with its own label, not that of the
  // switching.
  return Judge(Request(Req::AccessoryInfo, q, "acc " + sN), sArea, "acc " + sN);
}

ApiResult WebPanel::PostTurnoutRead(const Json& j) {
  const WebLimits& l = xState_.Limits();
  RequestArgs a;
  ApiResult xErr;
  if (!IntField(j, "number", l.nTurnoutMin, l.nTurnoutReadMax, {"turnout", xProfile_, TurnoutNote()}, &a.nAddress,
                &xErr))
    return xErr;
  const std::string sLabel = "acc " + std::to_string(a.nAddress);
  std::lock_guard<std::mutex> g(xOpMutex_);
  return Judge(Request(Req::AccessoryInfo, a, sLabel), "turnout:" + std::to_string(a.nAddress), sLabel);
}

ApiResult WebPanel::PostDetectorRead(const Json& j) {
  const WebLimits& l = xState_.Limits();
  int32_t nFirst = 0, nCount = 4;
  ApiResult xErr;
  if (!IntField(j, "first", l.nInputMin, l.nInputMax, {"detector input", xProfile_, ""}, &nFirst, &xErr)) return xErr;
  if (!IntField(j, "count", 1, 128, {"input count", xProfile_, "four inputs a request"}, &nCount, &xErr, true))
    return xErr;
  // Each field may be in range and the pair still not: with a last input of 2048, first 2046 and
  // count 4 would reach 2049.
  if (nFirst + nCount - 1 > l.nInputMax)
    return Bad(422, "inputs " + std::to_string(nFirst) + " to " + std::to_string(nFirst + nCount - 1) +
                        " go beyond input " + std::to_string(l.nInputMax));
  std::lock_guard<std::mutex> g(xOpMutex_);
  // One request tells four inputs.
  ApiResult xLast = Bad(500, "nothing read");
  // Starts at the first input of the group of four that holds nFirst. First 6 and count 4 give a
  // start of (5 / 4) * 4 + 1 = 5, then 9, so inputs 5 to 12 are read to cover 6 to 9.
  for (int32_t n = ((nFirst - 1) / 4) * 4 + 1; n <= nFirst + nCount - 1; n += 4) {
    RequestArgs a;
    a.nAddress = n;
    const std::string sLabel = "detector " + std::to_string(n);
    xLast = Judge(Request(Req::DetectorInfo, a, sLabel), "detectors", sLabel);
    // Stops at the first failed group; groups read before it have already reached the state
    // through OnEvent. On success the answer is that of the last group.
    if (xLast.nStatus != 200) return xLast;
  }
  return xLast;
}

// ---- the programming track ----------------------------------------------------------------------------

ApiResult WebPanel::PostCvRead(const Json& j) {
  const WebLimits& l = xState_.Limits();
  int32_t nCv = 0;
  ApiResult xErr;
  if (!IntField(j, "cv", l.nCvMin, l.nCvMax, {"CV", xProfile_, ""}, &nCv, &xErr)) return xErr;
  return RunProg(false, nCv, -1);
}

ApiResult WebPanel::PostCvWrite(const Json& j) {
  const WebLimits& l = xState_.Limits();
  int32_t nCv = 0, nValue = 0;
  ApiResult xErr;
  if (!IntField(j, "cv", l.nCvMin, l.nCvMax, {"CV", xProfile_, ""}, &nCv, &xErr)) return xErr;
  if (!IntField(j, "value", 0, 255, {"CV value", xProfile_, ""}, &nValue, &xErr)) return xErr;
  return RunProg(true, nCv, nValue);
}

void WebPanel::SetProgPhase(const std::string& sPhase) {
  std::lock_guard<std::mutex> g(xStateMutex_);
  WebProg p = xState_.Prog();
  // Repeated rounds of ProgResult set the same phase again; an unchanged text is not sent to the
  // pages.
  if (p.sPhase == sPhase) return;
  p.sPhase = sPhase;
  Publish(xState_.SetProg(p, xCore_.Tick()));
}

// A failed CV operation, told apart by the driver's error display where
// its profile says how (Tramvel: the station's -1, or no answer at all);
// the error list then tells it so too.
ApiResult WebPanel::ProgFailed(const Event& e, const std::string& sLabel, int32_t nCv, bool bWrite) {
  const dgi::Failure f = CvResponseFailure(xCore_, xProfile_, e, nCv, bWrite);
  // The entry exists only if the completion was an error. A failure found in the decoded answer
  // has no entry yet, and Failed adds one.
  if (Counted(e)) Refine(e, f.sText);
  // No answer at all says something about the connection and not just about this CV, so the link
  // is marked lost as well. The lock ends with the block, since Failed takes it again.
  if (f.eReason == Reason::NoAnswer) {
    std::lock_guard<std::mutex> g(xStateMutex_);
    Publish(xState_.SetLinkLost("no valid answer from the station to '" + sLabel + "'"));
  }
  ApiResult a = Failed(StatusOf(f.eReason), "prog", sLabel, f, Counted(e));
  a.xBody["completion"] = CompletionName(e.xRecord.nCompletion);
  return a;
}

// Runs one CV operation from start to end: claims the track, sends the read or write, fetches the
// result where one is needed, and publishes the outcome. nValue is -1 for a read. It does not take
// xOpMutex_, so other calls can go on during the long wait.
ApiResult WebPanel::RunProg(bool bWrite, int32_t nCv, int32_t nValue) {
  const Req eReq = bWrite ? Req::DirectCVWrite : Req::DirectCVRead;
  const std::string sLabel =
      bWrite ? "cv write " + std::to_string(nCv) + " " + std::to_string(nValue) : "cv read " + std::to_string(nCv);
  Round xNot;
  xNot.eReq = eReq;
  xNot.eEnd = Round::NotOffered;
  // Both refusals come before the track is claimed, so they can return without releasing it or
  // showing an operation on the pages.
  if (!xCore_.GetDriver().Offers(eReq)) return Judge(xNot, "prog", sLabel);
  xNot.eEnd = Round::Emulation;
  if (xCore_.Params().bEmulate != 0 && EmulationCannot(xProfile_, eReq)) return Judge(xNot, "prog", sLabel);
  // The exchange claims the track in one step, so of two calls at the same moment one gets it and
  // the other is refused at once instead of waiting. Past this test the flag must be released on
  // each way out, which is why the code below collects its result in xOut and returns at the end.
  if (bProgBusy_.exchange(true)) {
    std::lock_guard<std::mutex> g(xStateMutex_);
    const WebProg& p = xState_.Prog();
    return Bad(409, "the programming track is busy (CV " + std::to_string(p.nCv) + " " + p.sOp + ")");
  }
  const int32_t nStart = xCore_.Tick();
  WebProg p;
  p.bBusy = true;
  p.sOp = bWrite ? "write" : "read";
  p.nCv = nCv;
  p.nValue = bWrite ? nValue : -1;
  p.sPhase = (bWrite ? "writing CV " : "reading CV ") + std::to_string(nCv);
  p.nStartTick = nStart;
  {
    std::lock_guard<std::mutex> g(xStateMutex_);
    Publish(xState_.SetProg(p, nStart));
  }
  RequestArgs a;
  a.nAddress = nCv;
  // The -1 that marks a read inside the panel is not passed to the driver.
  a.nValue = nValue < 0 ? 0 : nValue;
  ApiResult xOut;
  const Round r = Request(eReq, a, sLabel, nProgTimeoutMs_);
  if (r.eEnd == Round::Done && !r.bOk && !r.xResponses.empty())
    xOut = ProgFailed(r.xResponses.back(), sLabel, nCv, bWrite);
  else if (r.eEnd != Round::Done || !r.bOk) xOut = Judge(r, "prog", sLabel);
  else if (bWrite && !xProfile_.bPollCvResult)
    // Tramvel's result request tells only the last read: its write is done
    // with its own answer.
    xOut = {200,
            {{"ok", true},
             {"cv", nCv},
             {"value", nValue},
             {"text", "CV " + std::to_string(nCv) + " = " + std::to_string(nValue)}}};
  else xOut = ProgResult(nCv, bWrite ? nValue : -1, sLabel, nStart + nProgTimeoutMs_ / kTickMs);

  // p is this function's own copy, still with the first phase text; SetProgPhase changed the one
  // in xState_. Publishing p at the end replaces that one entirely.
  p.bBusy = false;
  p.bDone = true;
  p.bOk = xOut.nStatus == 200;
  p.sText = p.bOk ? xOut.xBody.value("text", std::string()) : xOut.xBody.value("error", std::string());
  // A read learns its value here. If it failed, -1 stays; a failed write keeps the value that was
  // asked for.
  if (p.bOk && xOut.xBody.contains("value")) p.nValue = xOut.xBody["value"].get<int32_t>();
  p.sPhase.clear();
  // Successes are reported here, failures were already by Failed, so each operation gives one line
  // at most.
  if (p.bOk && fnLine_) fnLine_(sLabel, nullptr, p.sText);
  {
    std::lock_guard<std::mutex> g(xStateMutex_);
    if (p.bOk) Publish(xState_.AddLog(sLabel + ": " + p.sText));
    Publish(xState_.SetProg(p, xCore_.Tick()));
  }
  // Released after the final state is published. Earlier, a new operation could start and have its
  // busy state overwritten by this one's result.
  bProgBusy_.store(false);
  return xOut;
}

// After a read or a write: the result request, repeated while the station
// is still busy (Ferlane) until the programming time-out.
ApiResult WebPanel::ProgResult(int32_t nCv, int32_t nWritten, const std::string& sLabel, int nDeadlineTick) {
  // nWritten is -1 after a read, which accepts whatever value comes back; CV values are 0 to 255,
  // so the sign is enough to tell.
  const bool bWrite = nWritten >= 0;
  RequestArgs a;
  a.nAddress = nCv;
  for (;;) {
    SetProgPhase("waiting for the station's result");
    // Ticks of 100 ms to milliseconds; negative once the deadline has passed. The request still
    // gets at least 1000 ms: with 3 ticks left it would have 300. Passing a negative number on
    // would select the normal time-out instead.
    const int nLeftMs = (nDeadlineTick - xCore_.Tick()) * kTickMs;
    // Ferlane's repeated requests are not echoed: only the result counts.
    const Round r = Request(Req::CVResult, a, sLabel, std::max(nLeftMs, 1000), !xProfile_.bPollCvResult);
    if (r.eEnd != Round::Done || r.xResponses.empty()) return Judge(r, "prog", sLabel);
    const Event& e = r.xResponses.back();
    if (e.xRecord.nCompletion == DGI_COMP_PROG_ERR && xProfile_.bPollCvResult) {
      // The completion is the same for "busy", "no decoder" and "short";
      // Ferlane's error display names the station's last error answer.
      const std::string sLast = xCore_.Capture(Display::Error);
      // An empty display names no error, so it is treated as busy and asked again.
      const bool bBusy = sLast.empty() || sLast.find("BUSY") != std::string::npos;
      // The time left was measured before the request, so the loop ends with the first busy answer
      // to a request sent at or after the deadline.
      if (bBusy && nLeftMs > 0) {
        // The driver has counted each busy answer as an error. Its entry is reworded so that the
        // list does not show a plain programming error for a normal wait.
        Refine(e, "the station was still busy programming (dgi asked again)");
        SetProgPhase("the station is busy programming");
        if (!Sleep(kBusyRetryMs)) return Bad(503, "dgi is stopping");
        continue;
      }
      const dgi::Failure f = bBusy ? ProgBusyFailure(nProgTimeoutMs_) : ProgErrorFailure(xProfile_, sLast, nCv, bWrite);
      Refine(e, f.sText);
      // The list already has this error from the response, and Refine has just given it the exact
      // text, hence true. Busy until the deadline becomes 504, other causes 502.
      return Failed(StatusOf(f.eReason), "prog", sLabel, f, true);
    }
    if (!r.bOk) return ProgFailed(e, sLabel, nCv, bWrite);
    // A successful completion is not enough: the answer must be a CV value and contain an entry,
    // or xEntry[0] below would be read from nothing.
    if (e.xRecord.nCompletion != DGI_COMP_OK_RD || e.xRecord.nRcvCode != RCV_SRVC_MODE_RESP_DIRECT_CV ||
        EntryCount(e.xRecord) == 0)
      return Failed(502, "prog", sLabel, {Reason::StationError, "the station gave no CV value"});
    const int nValue = e.xRecord.xEntry[0].sValue;
    // After a write the value reported must be the one written: written 3 and reported 5 ends in
    // 502, not in a success with 5.
    if (nWritten >= 0 && nValue != nWritten)
      return Failed(502, "prog", sLabel, CvMismatchFailure(nCv, nValue, nWritten));
    return {200,
            {{"ok", true},
             {"cv", nCv},
             {"value", nValue},
             {"text", "CV " + std::to_string(nCv) + " = " + std::to_string(nValue)}}};
  }
}

// ---- diagnostics ------------------------------------------------------------------------------------

ApiResult WebPanel::PostDiagnostics(const Json&) {
  // Without this hook the texts cannot be captured, so the call is refused before any display is
  // asked for.
  if (xCore_.GetDriver().SetHostUi == nullptr)
    return Bad(422, dgi::Failure{Reason::NotOffered,
                                 "this build shows the driver's displays as real boxes: they cannot be read here"});
  // The command FIFO only on demand: the drivers also write it into their
  // dump file each time.
  const std::string sFifo = Utf8FromCp1252(xCore_.Capture(Display::CmdFifo));
  uint64_t nFailed = 0;
  const std::string sStats = Utf8FromCp1252(xCore_.Capture(Display::Statistics, &nFailed));
  std::lock_guard<std::mutex> g(xStateMutex_);
  // Brings the error list in line with the total the driver prints in its statistics, as
  // RefreshDiagnostics does.
  for (const Json& x :
       xState_.ReconcileErrors(HostCore::StatisticsNumber(sStats, "Total Nb of errors:"), nFailed, xCore_.Tick()))
    Publish(x);
  Publish(xState_.SetDiagnostics(sStats, sFifo, xCore_.Tick()));
  bDiagDirty_ = false;
  return {200, {{"ok", true}, {"stats", sStats}, {"cmdfifo", sFifo}}};
}

// The background counterpart of PostDiagnostics: it reads the statistics alone and keeps the FIFO
// text of the last request on demand.
void WebPanel::RefreshDiagnostics() {
  uint64_t nFailed = 0;
  const std::string sStats = Utf8FromCp1252(xCore_.Capture(Display::Statistics, &nFailed));
  std::lock_guard<std::mutex> g(xStateMutex_);
  bDiagDirty_ = false;
  // Errors the driver counted without a response (its own commands, a lost
  // port) get an entry, so the list adds up to the statistics' count.
  for (const Json& x :
       xState_.ReconcileErrors(HostCore::StatisticsNumber(sStats, "Total Nb of errors:"), nFailed, xCore_.Tick()))
    Publish(x);
  // Sent only when the text has changed, so an idle station does not fill the streams with equal
  // events.
  if (sStats != xState_.Stats()) Publish(xState_.SetDiagnostics(sStats, xState_.CmdFifo(), xCore_.Tick()));
}

// ---- the background thread ------------------------------------------------------------------------------

// What a page shows from the start: the station's status and the detector
// inputs of the grid. A station that does not answer them is not asked
// further: the page's own actions would wait behind the reads.
void WebPanel::FirstReads() {
  // Held over all the first reads, so a call from a page that needs it waits until they end; hence
  // the early exits below.
  std::lock_guard<std::mutex> g(xOpMutex_);
  const Round x = Request(Req::Status, {}, "status", -1, false);
  // A driver that offers no status request has not failed to answer, so the detector reads still
  // go ahead.
  if ((x.eEnd != Round::Done || !x.bOk) && x.eEnd != Round::NotOffered) return;
  // Ferlane's emulation answers a detector request by occupying the input
  // for a while: asking would light inputs that nothing occupies.
  if (xCore_.Params().bEmulate != 0) return;
  const WebLimits& l = xState_.Limits();
  // One request covers four inputs: a grid from 1 with 16 inputs asks for 1, 5, 9 and 13. The stop
  // flag is tested between requests.
  for (int32_t n = l.nGridFirst; n < l.nGridFirst + l.nGridCount && !Stopping(); n += 4) {
    RequestArgs a;
    a.nAddress = n;
    const Round r = Request(Req::DetectorInfo, a, "detector " + std::to_string(n), -1, false);
    if (r.eEnd != Round::Done || !r.bOk) break;
  }
}

// Runs until Sleep reports the stop. Each round of half a second may refresh the statistics and,
// if nothing was asked for 10 s, send a status request to see whether the station still answers.
void WebPanel::Background() {
  FirstReads();
  RefreshDiagnostics();
  int32_t nLastStats = xCore_.Tick();
  // Only where the status request goes to the station does its answer tell
  // that the station is there (Tramvel answers it from its own flags).
  const bool bHeartbeat =
      !AnswersItself(xProfile_, Req::Status) && xCore_.GetDriver().Offers(Req::Status) && xCore_.Params().bEmulate == 0;
  while (Sleep(kBackgroundSliceMs)) {
    const int32_t nNow = xCore_.Tick();
    bool bDirty = false;
    {
      std::lock_guard<std::mutex> g(xStateMutex_);
      bDirty = bDiagDirty_;
    }
    // After an event the statistics are read again once 10 ticks have passed since the last time;
    // without one, after 50.
    if ((bDirty && nNow - nLastStats >= kStatsEveryTicks) || nNow - nLastStats >= kStatsAnywayTicks) {
      RefreshDiagnostics();
      nLastStats = nNow;
    }
    // A CV operation does not hold xOpMutex_, so the try_lock below would not notice it; the busy
    // flag keeps the heartbeat off while the station programs.
    if (!bHeartbeat || bProgBusy_.load() || nNow - nLastRequestTick_.load() < kHeartbeatTicks) continue;
    // Tries without waiting: if a call is under way, it talks to the station itself, and the
    // statistics must not be held up behind it.
    std::unique_lock<std::mutex> lk(xOpMutex_, std::try_to_lock);
    if (!lk.owns_lock()) continue;
    const Round r = Request(Req::Status, {}, "status", -1, false);
    // Other failures still show that something answered, so a time-out is the one result that
    // marks the link lost here.
    if (r.eEnd == Round::Timeout) {
      std::lock_guard<std::mutex> g(xStateMutex_);
      Publish(xState_.SetLinkLost("no response from the driver to a status request within " +
                                  std::to_string(nTimeoutMs_ / 1000) + " s"));
    }
  }
}

}  // namespace dgi
