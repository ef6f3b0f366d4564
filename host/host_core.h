// The host's side of the DDGL_ protocol, with no user interface of its own:
// the ServerParams, the host tick (1 every 100 ms, in word 7 of every poll
// record), a background thread that polls responses and messages
// continuously, a unique CmdTag for every request (word 0 the request kind,
// word 1 a serial number, word 3 the request's address), every response
// matched to its request, every message box, and whether the device of the
// station's port is there (checked every second: a USB interface pulled out
// and plugged in again). Each of these reaches the front end as an Event
// through one callback, so a terminal, a script runner or a web page can
// sit on top of the same core.
//
// Threads: the callback runs on the poll thread (responses, messages) or on
// whichever driver thread shows a box; it must not call back into the core.
// Every driver call is made under one mutex, so requests, polls and displays
// never overlap (the drivers want requests from one thread at a time).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver.h"

namespace dgi {

struct RequestArgs {
  int32_t nAddress = 0;
  int32_t nCV = 0;
  int32_t nValue = 0;
  int32_t nValue2 = 0;
  int32_t nDirection = 0;
};

struct BoxInfo {
  std::string sCaption;  // the driver's bytes (Windows-1252)
  std::string sText;
  uint32_t nType = 0;     // DGI_MB_ bits
  int32_t nAnswer = 0;    // the button the front end chose
  int32_t nProbeCom = 0;  // shown by the start's probe of COM n: progress, not an alarm
};

struct Event {
  enum Kind { Response, Message, Box, Unmatched, Port };
  Kind eKind = Message;
  int32_t nTick = 0;      // host tick when it was taken
  DgiResponse xRecord{};  // Response, Message, Unmatched
  // Response: the request it answers.
  uint32_t nTag = 0;
  Req eReq = Req::Status;
  RequestArgs xArgs;
  std::string sLabel;  // what the front end called the request
  bool bEcho = true;   // false: the front end's command shows it itself
  BoxInfo xBox;        // Box
  // Port: the device of COM nCom (at sPortPath) went away, or came back.
  bool bPortPresent = true;
  int32_t nCom = 0;
  std::string sPortPath;
};

class HostCore {
 public:
  using EventFn = std::function<void(const Event&)>;
  // Answers a box (returns the button); also told of it as an Event.
  using BoxFn = std::function<int32_t(BoxInfo&)>;
  using DialogFn = std::function<void(DgiHostDialog*)>;
  // The driver's port events (POSIX drivers), on the thread that opens or
  // closes the port.
  using PortFn = std::function<void(const DgiPortEvent&)>;

  explicit HostCore(Driver& xDriver);
  ~HostCore();
  HostCore(const HostCore&) = delete;
  HostCore& operator=(const HostCore&) = delete;

  void SetEventHandler(EventFn fn) { fnEvent_ = std::move(fn); }
  void SetBoxHandler(BoxFn fn) { fnBox_ = std::move(fn); }
  void SetPortHandler(PortFn fn) { fnPort_ = std::move(fn); }
  Driver& GetDriver() { return xDriver_; }
  ServerParams& Params() { return xParams_; }

  // Installs the host UI (POSIX drivers), calls DDGL_StartServer (which
  // shows the start dialog: fnDialog operates it) and starts polling.
  bool Start(DialogFn fnDialog);
  // Polling stopped, then DDGL_StopServer. Safe to call twice.
  void Stop();
  bool Running() const { return bRunning_.load(); }

  int32_t Tick() const;

  // Why nothing was queued, as far as the host can tell.
  enum class Refusal { None, NotOffered, NotRunning, ListFull, Unknown };
  struct Submitted {
    bool bOffered = false;  // the driver exports this request
    bool bQueued = false;   // the export returned 1
    uint32_t nTag = 0;
    Refusal eRefusal = Refusal::None;
  };
  // Queues one request; nExpected responses will carry its tag. Its
  // responses are echoed (Event::bEcho) when bEcho, a failed one only when
  // bEchoFailures too (the front end then tells it after it learnt more).
  Submitted Submit(Req eReq, const RequestArgs& xArgs, const std::string& sLabel, bool bEcho = true, int nExpected = 1,
                   bool bEchoFailures = true);
  bool Done(uint32_t nTag);
  // The responses of a finished request (all of them), and forgets it.
  std::vector<DgiResponse> Take(uint32_t nTag);
  // Gives up on a request: a late response comes as Unmatched.
  void Forget(uint32_t nTag);

  // The display exports and DDGL_EnableErrorDisplay; false when the driver
  // lacks the export.
  bool Show(Display eDisplay);
  bool EnableErrorDisplay();
  // A display whose box is taken here instead of being shown: its text, or
  // "" when the driver lacks it. For facts only a display tells (Ferlane's
  // error display names the station's last error answer). *pFailed, when
  // given, gets the number of failed responses collected so far, at the
  // same moment as the text (the statistics count those errors).
  std::string Capture(Display eDisplay, uint64_t* pFailed = nullptr);

  // The number after a label of a statistics text ("Total Nb of errors:"),
  // -1 when the label is not there.
  static int64_t StatisticsNumber(const std::string& sStats, const char* sLabel);

 private:
  struct Pending {
    Req eReq;
    RequestArgs xArgs;
    std::string sLabel;
    bool bEcho;
    bool bEchoFailures;
    int nExpected;
    std::vector<DgiResponse> xGot;
  };

  static int32_t ShowMessageThunk(void* pUser, void* hOwner, const char* sText, const char* sCaption, uint32_t nType);
  static void RunDialogThunk(void* pUser, void* hOwner, DgiHostDialog* pDlg);
  static void PortEventThunk(void* pUser, const DgiPortEvent* pEvent);

  int32_t OnBox(const char* sText, const char* sCaption, uint32_t nType);
  // A refused request: the send list full (its overflow count went up), or no reason known.
  Refusal RefusalCause();
  void PollLoop();
  // The port's device, once a second; an event when it went or came back.
  void WatchPort(std::vector<Event>* pEvents);
  // One round: every response, then every message; the events in order.
  void PollOnce(std::vector<Event>* pEvents);
  Event MatchResponse(const DgiResponse& r);
  void Emit(const Event& e);

  Driver& xDriver_;
  ServerParams xParams_{};
  EventFn fnEvent_;
  BoxFn fnBox_;
  DialogFn fnDialog_;
  PortFn fnPort_;
  DgiHostUi xUi_{};

  const std::chrono::steady_clock::time_point tStart_ = std::chrono::steady_clock::now();
  std::mutex xDriverMutex_;  // every call into the driver
  std::mutex xPendingMutex_;
  std::map<uint32_t, Pending> xPending_;
  uint32_t nNextTag_ = 1;
  uint64_t nFailedCollected_ = 0;           // under xDriverMutex_
  std::atomic<int64_t> nSendOverflows_{0};  // the statistics' count at the last refusal

  // The port watch (poll thread only).
  std::chrono::steady_clock::time_point tNextPortCheck_{};
  bool bPortPresent_ = true;

  std::mutex xCaptureCallMutex_;  // one capture at a time (the web panel captures from several threads)
  std::mutex xCaptureMutex_;
  std::thread::id xCaptureThread_;  // boxes of this thread are captured
  bool bCapturing_ = false;
  std::string sCaptured_;

  std::atomic<bool> bRunning_{false};
  std::thread xPoller_;
  std::mutex xStopMutex_;
  std::condition_variable xStopCv_;
  bool bStopPolling_ = false;
};

}  // namespace dgi
