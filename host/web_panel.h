// The web panel behind the HTTP server, with no HTTP of its own: the JSON
// API (each call validated, then run as requests through the host core and
// answered once the station has answered), the state every page shares
// (web_state.h), the streams of changes to the connected pages, and a
// background thread that reads the station's state at the start, keeps the
// driver's statistics and command FIFO text fresh, and asks the station's
// status now and then so that a lost station shows while nobody drives.
//
// Threads: the API calls run on the HTTP server's threads, OnEvent on the
// core's poll thread (or a driver thread showing a box). The state lock is
// never held while calling into the core; it is taken before the stream
// lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "failure.h"
#include "host_core.h"
#include "output.h"
#include "web_state.h"

namespace dgi {

struct ApiResult {
  int nStatus = 200;
  Json xBody;
};

class WebPanel {
 public:
  WebPanel(HostCore& xCore, const WebLimits& xLimits, int nTimeoutMs, int nProgTimeoutMs);
  ~WebPanel();
  WebPanel(const WebPanel&) = delete;
  WebPanel& operator=(const WebPanel&) = delete;

  // Every event of the core, before the console prints it.
  void OnEvent(const Event& e);
  // Where the panel tells its own outcomes (a CV read, a failure) beside
  // the events: the command, and its failure or (pFailure null) its
  // result; set before Start.
  using LineFn = std::function<void(const std::string& sCmd, const Failure* pFailure, const std::string& sText)>;
  void SetLineSink(LineFn fn) { fnLine_ = std::move(fn); }

  // The background thread: first reads, diagnostics, status.
  void Start();
  // Ends every wait and every stream; the API answers 503 from now on.
  void BeginStop();
  void Join();

  // POST /api/<sName> with a JSON body.
  ApiResult Post(const std::string& sName, const std::string& sBody);
  // GET /api/state.
  ApiResult State();

  // The change streams. Subscribe gives the whole state as the first event,
  // or null when too many pages are connected.
  struct Subscriber;
  std::shared_ptr<Subscriber> Subscribe(std::string* pFirstEvent);
  // The next change (JSON text), "" after nWaitMs with none; false when the
  // stream ends (dgi stops, or the page fell too far behind: it reconnects
  // and gets the whole state again).
  bool NextEvent(Subscriber& xSub, std::string* pEvent, int nWaitMs);
  void Unsubscribe(const std::shared_ptr<Subscriber>& pSub);

 private:
  struct Round;
  using Handler = ApiResult (WebPanel::*)(const Json&);
  struct Route;
  static const Route kRoutes[];

  // ---- the API calls ----
  ApiResult PostPower(const Json& j);
  ApiResult PostEstop(const Json& j);
  ApiResult PostStatus(const Json& j);
  ApiResult PostSpeed(const Json& j);
  ApiResult PostLocoRequest(const Json& j, Req eReq, const char* sWord);
  ApiResult PostStop(const Json& j);
  ApiResult PostFunction(const Json& j);
  ApiResult PostLocoRead(const Json& j);
  ApiResult PostLocoForget(const Json& j);
  ApiResult PostTurnout(const Json& j);
  ApiResult PostTurnoutRead(const Json& j);
  ApiResult PostDetectorRead(const Json& j);
  ApiResult PostCvRead(const Json& j);
  ApiResult PostCvWrite(const Json& j);
  ApiResult PostDiagnostics(const Json& j);

  // ---- requests ----
  Round Request(Req eReq, const RequestArgs& a, const std::string& sLabel, int nTimeoutMs = -1, bool bEcho = true);
  // The round's outcome as an answer; failures are also told to every page.
  ApiResult Judge(const Round& r, const std::string& sArea, const std::string& sLabel);
  // A failure of sLabel: told on the terminal, in the log and (unless
  // bListed: its response put it there) in the error list; the answer.
  ApiResult Failed(int nStatus, const std::string& sArea, const std::string& sLabel, const Failure& f,
                   bool bListed = false);
  // The error entry of response e told better.
  void Refine(const Event& e, const std::string& sText);
  // The note of a turnout out of the panel's range.
  std::string TurnoutNote() const;
  bool Sleep(int nMs);  // false when stopping
  bool Stopping() const { return bStopping_.load(); }

  // The programming track: a read or a write and its result.
  ApiResult RunProg(bool bWrite, int32_t nCv, int32_t nValue);
  ApiResult ProgFailed(const Event& e, const std::string& sLabel, int32_t nCv, bool bWrite);
  ApiResult ProgResult(int32_t nCv, int32_t nWritten, const std::string& sLabel, int nDeadlineTick);
  void SetProgPhase(const std::string& sPhase);

  // ---- the background ----
  void Background();
  void FirstReads();
  void RefreshDiagnostics();

  // ---- state and streams ----
  void Publish(const Json& x);  // the state lock held
  std::string LogLine(const Event& e) const;

  HostCore& xCore_;
  const Profile& xProfile_;
  const int nTimeoutMs_;
  const int nProgTimeoutMs_;
  Output xText_;  // dgi's event lines, for the page's log
  LineFn fnLine_;

  std::mutex xStateMutex_;
  WebState xState_;
  bool bDiagDirty_ = true;

  // Operations other than the programming track run one at a time (a
  // function change reads and writes the loco's other functions).
  std::mutex xOpMutex_;
  std::atomic<bool> bProgBusy_{false};

  std::mutex xWaitMutex_;
  std::condition_variable xWaitCv_;  // a response came, or stopping
  std::atomic<bool> bStopping_{false};
  std::atomic<int32_t> nLastRequestTick_{0};

  std::mutex xHubMutex_;
  std::condition_variable xHubCv_;
  std::vector<std::shared_ptr<Subscriber>> xSubscribers_;

  std::thread xBackground_;
};

}  // namespace dgi
