// The host core: start and stop, the poll thread, tags and matching, boxes.
#include "host_core.h"

#include <cctype>
#include <string>

#include "decode.h"
#include "os.h"

namespace dgi {

namespace {

constexpr int kPollIntervalMs = 20;
constexpr int32_t kTickMs = 100;
constexpr int kPortCheckMs = 1000;

}  // namespace

// The driver is held by reference, so it must outlive the core. A hComPort of -1 counts as no open
// port in the cleanup of a failed start.
HostCore::HostCore(Driver& xDriver) : xDriver_(xDriver) {
  xParams_.hWnd = os::OwnerWindow();
  xParams_.hComPort = -1;
}

// Destroying a std::thread that is still joinable ends the program, so the poll thread is joined
// here even when the owner never called Stop.
HostCore::~HostCore() { Stop(); }

int32_t HostCore::Tick() const {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart_);
  // From 1: Ferlane's emulation takes a detector stamp of 0 for "never set"
  // and would not release inputs set in the first 100 ms.
  return static_cast<int32_t>(ms.count() / kTickMs) + 1;
}

// ---- host UI ----------------------------------------------------------------------

// The driver calls these from C: nothing may be thrown back into it.
int32_t HostCore::ShowMessageThunk(void* pUser, void*, const char* sText, const char* sCaption, uint32_t nType) {
  try {
    return static_cast<HostCore*>(pUser)->OnBox(sText, sCaption, nType);
  } catch (...) {
    return DGI_ID_OK;
  }
}

void HostCore::RunDialogThunk(void* pUser, void*, DgiHostDialog* pDlg) {
  try {
    auto* pCore = static_cast<HostCore*>(pUser);
    if (pCore->fnDialog_) pCore->fnDialog_(pDlg);
  } catch (...) {
    // The driver closes a dialog left open, as its close box would.
  }
}

void HostCore::PortEventThunk(void* pUser, const DgiPortEvent* pEvent) {
  try {
    auto* pCore = static_cast<HostCore*>(pUser);
    if (pCore->fnPort_ && pEvent != nullptr) pCore->fnPort_(*pEvent);
  } catch (...) {
  }
}

int32_t HostCore::OnBox(const char* sText, const char* sCaption, uint32_t nType) {
  {
    std::lock_guard<std::mutex> g(xCaptureMutex_);
    // The thread is compared too, because another driver thread may raise a box during a capture,
    // and that one still has to reach the front end.
    if (bCapturing_ && std::this_thread::get_id() == xCaptureThread_) {
      // Replaces earlier text, so a display that shows several boxes leaves the text of the last
      // one.
      sCaptured_ = sText != nullptr ? sText : "";
      return DGI_ID_OK;
    }
  }
  Event e;
  e.eKind = Event::Box;
  // Taken before the handler runs: the event tells when the box came up, not when it was answered.
  e.nTick = Tick();
  e.xBox.sText = sText != nullptr ? sText : "";
  e.xBox.sCaption = sCaption != nullptr ? sCaption : "";
  e.xBox.nType = nType;
  e.xBox.nAnswer = DGI_ID_OK;
  // The handler's return value is the answer, whatever it wrote into nAnswer. The event follows
  // afterwards so that it carries that answer.
  if (fnBox_) e.xBox.nAnswer = fnBox_(e.xBox);
  Emit(e);
  return e.xBox.nAnswer;
}

// ---- start and stop ------------------------------------------------------------------

bool HostCore::Start(DialogFn fnDialog) {
  if (bRunning_.load()) return true;
  fnDialog_ = std::move(fnDialog);
  if (xDriver_.SetHostUi != nullptr) {
    xUi_ = DgiHostUi{};
    xUi_.nSize = sizeof(DgiHostUi);
    xUi_.pUser = this;
    xUi_.ShowMessage = ShowMessageThunk;
    xUi_.RunDialog = RunDialogThunk;
    xUi_.PortEvent = PortEventThunk;
    xDriver_.SetHostUi(&xUi_);
  }
  int32_t nOk = 0;
  {
    std::lock_guard<std::mutex> g(xDriverMutex_);
    nOk = xDriver_.StartServer(&xParams_);
    // A start that failed after the port was opened (Ferlane's address
    // step) leaves its closing to the stop; nComPort still names the port.
    if (nOk == 0 && xParams_.hComPort != 0 && xParams_.hComPort != -1) xDriver_.StopServer(&xParams_);
  }
  if (nOk == 0) return false;
  bRunning_.store(true);
  bPortPresent_ = true;
  tNextPortCheck_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPortCheckMs);
  {
    std::lock_guard<std::mutex> g(xStopMutex_);
    bStopPolling_ = false;
  }
  xPoller_ = std::thread(&HostCore::PollLoop, this);
  return true;
}

void HostCore::Stop() {
  // Polling ends before StopServer, so no poll can reach a stopped driver. On a second call the
  // thread is no longer joinable and this is skipped.
  if (xPoller_.joinable()) {
    {
      std::lock_guard<std::mutex> g(xStopMutex_);
      bStopPolling_ = true;
    }
    xStopCv_.notify_all();
    xPoller_.join();
  }
  // The exchange gives one StopServer for each successful start, however often Stop is called.
  if (bRunning_.exchange(false)) {
    std::lock_guard<std::mutex> g(xDriverMutex_);
    xDriver_.StopServer(&xParams_);
  }
  // Comes last so that a box raised during StopServer still finds the host UI.
  if (xDriver_.SetHostUi != nullptr) xDriver_.SetHostUi(nullptr);
}

// ---- polling --------------------------------------------------------------------------

void HostCore::PollLoop() {
  std::unique_lock<std::mutex> lk(xStopMutex_);
  while (!bStopPolling_) {
    lk.unlock();
    std::vector<Event> xEvents;
    PollOnce(&xEvents);
    WatchPort(&xEvents);
    for (const Event& e : xEvents) Emit(e);
    lk.lock();
    xStopCv_.wait_for(lk, std::chrono::milliseconds(kPollIntervalMs), [this] { return bStopPolling_; });
  }
}

void HostCore::PollOnce(std::vector<Event>* pEvents) {
  std::vector<DgiResponse> xResponses, xMessages;
  {
    std::lock_guard<std::mutex> g(xDriverMutex_);
    for (;;) {
      DgiResponse r{};
      r.nTick = Tick();
      if (xDriver_.GetNextExpectedResponse(&xParams_, &r) == 0) break;
      // The driver counts each of these in its statistics' errors.
      if (!CompletionOk(r.nCompletion)) ++nFailedCollected_;
      xResponses.push_back(r);
    }
    for (;;) {
      DgiMessage m{};
      m.nTick = Tick();
      if (xDriver_.GetNextUnExpectedMessage(&xParams_, &m) == 0) break;
      xMessages.push_back(m);
    }
  }
  for (const DgiResponse& r : xResponses) pEvents->push_back(MatchResponse(r));
  for (const DgiMessage& m : xMessages) {
    Event e;
    e.eKind = Event::Message;
    e.nTick = m.nTick;
    e.xRecord = m;
    pEvents->push_back(e);
  }
}

void HostCore::WatchPort(std::vector<Event>* pEvents) {
  // The emulation has no port; a start without a COM number names none.
  if (xParams_.bEmulate != 0 || xParams_.nComPort <= 0) return;
  const auto tNow = std::chrono::steady_clock::now();
  if (tNow < tNextPortCheck_) return;
  tNextPortCheck_ = tNow + std::chrono::milliseconds(kPortCheckMs);
  const bool bPresent = os::PortPresent(xParams_.nComPort);
  if (bPresent == bPortPresent_) return;
  bPortPresent_ = bPresent;
  Event e;
  e.eKind = Event::Port;
  e.nTick = Tick();
  e.bPortPresent = bPresent;
  e.nCom = xParams_.nComPort;
  e.sPortPath = os::ComPortPath(xParams_.nComPort);
  pEvents->push_back(e);
}

Event HostCore::MatchResponse(const DgiResponse& r) {
  Event e;
  e.eKind = Event::Unmatched;
  e.nTick = r.nTick;
  e.xRecord = r;
  const uint32_t nTag = static_cast<uint32_t>(r.xCmdTag[1]);
  std::lock_guard<std::mutex> g(xPendingMutex_);
  auto it = xPending_.find(nTag);
  if (it == xPending_.end() || static_cast<int32_t>(it->second.eReq) != r.xCmdTag[0] ||
      static_cast<int>(it->second.xGot.size()) >= it->second.nExpected)
    return e;
  Pending& p = it->second;
  p.xGot.push_back(r);
  e.eKind = Event::Response;
  e.nTag = nTag;
  e.eReq = p.eReq;
  e.xArgs = p.xArgs;
  e.sLabel = p.sLabel;
  e.bEcho = p.bEcho && (p.bEchoFailures || CompletionOk(r.nCompletion));
  return e;
}

void HostCore::Emit(const Event& e) {
  if (fnEvent_) fnEvent_(e);
}

// ---- requests -----------------------------------------------------------------------------

HostCore::Submitted HostCore::Submit(Req eReq, const RequestArgs& xArgs, const std::string& sLabel, bool bEcho,
                                     int nExpected, bool bEchoFailures) {
  Submitted s;
  RequestFn fn = xDriver_.Export(eReq);
  s.bOffered = fn != nullptr;
  if (fn == nullptr) {
    s.eRefusal = Refusal::NotOffered;
    return s;
  }
  if (!bRunning_.load()) {
    s.eRefusal = Refusal::NotRunning;
    return s;
  }
  CmdTag xTag{};
  DgiRequest q{};
  q.pCmdTag = &xTag;
  q.nAddress = xArgs.nAddress;
  q.nCV = xArgs.nCV;
  q.nValue = xArgs.nValue;
  q.nValue2 = xArgs.nValue2;
  q.nDirection = xArgs.nDirection;
  {
    std::lock_guard<std::mutex> g(xPendingMutex_);
    s.nTag = nNextTag_++;
    if (nNextTag_ > 0x7FFFFFFF) nNextTag_ = 1;
    xPending_[s.nTag] = Pending{eReq, xArgs, sLabel, bEcho, bEchoFailures, nExpected, {}};
  }
  xTag.nWord[0] = static_cast<int32_t>(eReq);
  xTag.nWord[1] = static_cast<int32_t>(s.nTag);
  xTag.nWord[3] = xArgs.nAddress;
  {
    // Holding the driver mutex keeps the poll thread out until the request
    // is filed, so its response cannot be polled before it is pending.
    std::lock_guard<std::mutex> g(xDriverMutex_);
    s.bQueued = fn(&xParams_, &q) != 0;
  }
  if (!s.bQueued) {
    Forget(s.nTag);
    s.eRefusal = RefusalCause();
  }
  return s;
}

HostCore::Refusal HostCore::RefusalCause() {
  // The driver counts a request refused for a full send list (or a context
  // the heap would not give) as a send overflow, the first of the three.
  const std::string sStats = Capture(Display::Statistics);
  const int64_t nOverflows = StatisticsNumber(sStats, "Total Nb of overflows:");
  // Requests of several threads may be refused at once: one of them takes
  // a rise of the count.
  int64_t nBefore = nSendOverflows_.load();
  while (nOverflows > nBefore)
    if (nSendOverflows_.compare_exchange_weak(nBefore, nOverflows)) return Refusal::ListFull;
  return Refusal::Unknown;
}

int64_t HostCore::StatisticsNumber(const std::string& sStats, const char* sLabel) {
  const size_t nAt = sStats.find(sLabel);
  if (nAt == std::string::npos) return -1;
  size_t i = nAt + std::char_traits<char>::length(sLabel);
  while (i < sStats.size() && (sStats[i] == ' ' || sStats[i] == '\t')) ++i;
  if (i >= sStats.size() || !std::isdigit(static_cast<unsigned char>(sStats[i]))) return -1;
  int64_t n = 0;
  for (; i < sStats.size() && std::isdigit(static_cast<unsigned char>(sStats[i])) && n < (int64_t(1) << 50); ++i)
    n = n * 10 + (sStats[i] - '0');
  return n;
}

// An unknown or forgotten tag gives false, just like an unfinished request.
bool HostCore::Done(uint32_t nTag) {
  std::lock_guard<std::mutex> g(xPendingMutex_);
  auto it = xPending_.find(nTag);
  return it != xPending_.end() && static_cast<int>(it->second.xGot.size()) >= it->second.nExpected;
}

std::vector<DgiResponse> HostCore::Take(uint32_t nTag) {
  std::lock_guard<std::mutex> g(xPendingMutex_);
  auto it = xPending_.find(nTag);
  if (it == xPending_.end()) return {};
  std::vector<DgiResponse> x = std::move(it->second.xGot);
  xPending_.erase(it);
  return x;
}

void HostCore::Forget(uint32_t nTag) {
  std::lock_guard<std::mutex> g(xPendingMutex_);
  xPending_.erase(nTag);
}

// ---- displays ------------------------------------------------------------------------------

bool HostCore::Show(Display eDisplay) {
  ParamsFn fn = xDriver_.Export(eDisplay);
  if (fn == nullptr) return false;
  std::lock_guard<std::mutex> g(xDriverMutex_);
  fn(&xParams_);
  return true;
}

std::string HostCore::Capture(Display eDisplay, uint64_t* pFailed) {
  ParamsFn fn = xDriver_.Export(eDisplay);
  // Without the host UI (Windows) the box would really be shown.
  if (fn == nullptr || xDriver_.SetHostUi == nullptr) return {};
  std::lock_guard<std::mutex> gCall(xCaptureCallMutex_);
  {
    std::lock_guard<std::mutex> g(xCaptureMutex_);
    bCapturing_ = true;
    xCaptureThread_ = std::this_thread::get_id();
    sCaptured_.clear();
  }
  {
    std::lock_guard<std::mutex> g(xDriverMutex_);
    fn(&xParams_);
    if (pFailed != nullptr) *pFailed = nFailedCollected_;
  }
  std::lock_guard<std::mutex> g(xCaptureMutex_);
  bCapturing_ = false;
  return sCaptured_;
}

bool HostCore::EnableErrorDisplay() {
  if (xDriver_.EnableErrorDisplay == nullptr) return false;
  std::lock_guard<std::mutex> g(xDriverMutex_);
  xDriver_.EnableErrorDisplay();
  return true;
}

}  // namespace dgi
