// The interface thread's start and stop, and the clean-up at unload.
#include "if_thread.h"

#include <chrono>
#include <vector>

namespace core {

namespace {

// Between two wake-ups of a stop that waits: a read that was between two
// port calls when the first came sees the next.
constexpr int kStopWakeEveryMs = 5;

}  // namespace

void InterfaceThread::Run(void* pSelf) {
  auto* self = static_cast<InterfaceThread*>(pSelf);
  self->pBody_(self->hWnd_);
  if (void (*pFinish)() = self->pFinishOnThread_) {
    self->pFinishOnThread_ = nullptr;
    pFinish();
  }
  {
    std::lock_guard<std::mutex> guard(self->xMutex_);
    self->bFinished_ = true;
  }
  self->xCv_.notify_all();
}

bool InterfaceThread::Start(Body pBody, plat::Window hWnd, Wake pWake) {
  std::lock_guard<std::mutex> control(xControlMutex_);
  if (IsRunning() || xThread_.Started()) return false;
  pBody_ = pBody;
  hWnd_ = hWnd;
  pWake_ = pWake;
  pFinishOnThread_ = nullptr;
  bStop_.store(false, std::memory_order_release);
  {
    std::lock_guard<std::mutex> guard(xMutex_);
    bIdleWake_ = false;
    bFinished_ = false;
  }
  if (!xThread_.Start(&Run, this)) return false;
  bRunning_.store(true, std::memory_order_release);
  return true;
}

void InterfaceThread::IdleWait(int nMs) {
  std::unique_lock<std::mutex> lock(xMutex_);
  xCv_.wait_for(lock, std::chrono::milliseconds(nMs), [this] { return bIdleWake_ || StopRequested(); });
  bIdleWake_ = false;
}

bool InterfaceThread::PauseUnlessStopped(int nMs) {
  std::unique_lock<std::mutex> lock(xMutex_);
  return !xCv_.wait_for(lock, std::chrono::milliseconds(nMs), [this] { return StopRequested(); });
}

void InterfaceThread::Notify() {
  {
    std::lock_guard<std::mutex> guard(xMutex_);
    bIdleWake_ = true;
  }
  xCv_.notify_all();
  if (pWake_ == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(xPortWaitMutex_);
    if (!bInPortWait_) return;
    nWakesDecided_++;
  }
  pWake_();
  {
    std::lock_guard<std::mutex> guard(xPortWaitMutex_);
    nWakesSent_++;
  }
  xWakeSentCv_.notify_all();
}

plat::WaitResult InterfaceThread::WaitOnPort(plat::PortHandle h, uint32_t nMs, bool (*pPending)()) {
  uint64_t nDecidedBefore = 0;
  {
    std::lock_guard<std::mutex> guard(xPortWaitMutex_);
    bInPortWait_ = true;
    nDecidedBefore = nWakesDecided_;
  }
  // Queued before the flag was up: no wake-up came for it.
  plat::WaitResult r = plat::WaitResult::Woken;
  bool bWaited = false;
  if (!pPending() && !StopRequested()) {
    r = plat::WaitReadable(h, nMs);
    bWaited = true;
  }
  {
    // Every wake-up decided during the wait is dropped here, so that none
    // can cut the read that follows; none is decided later. One that has
    // not been sent yet is waited for, but for the one that ended the wait:
    // when it was the only one decided, it has arrived.
    std::unique_lock<std::mutex> lock(xPortWaitMutex_);
    bInPortWait_ = false;
    const bool bEndedByIt = bWaited && r == plat::WaitResult::Woken && nWakesDecided_ - nDecidedBefore == 1;
    if (!bEndedByIt) xWakeSentCv_.wait(lock, [this] { return nWakesSent_ == nWakesDecided_ || StopRequested(); });
    if (!StopRequested()) plat::ClearWake(h);
  }
  // A device that has gone is the caller's to handle (and to wait on).
  if (r == plat::WaitResult::Failed && !plat::IsDeviceGone(plat::LastError())) IdleWait(static_cast<int>(nMs));
  return r;
}

bool InterfaceThread::AskAndWait(int64_t nTimeoutMs) {
  bStop_.store(true, std::memory_order_release);
  {
    // A thread that waits for a wake-up to be sent waits no more.
    std::lock_guard<std::mutex> guard(xPortWaitMutex_);
  }
  xWakeSentCv_.notify_all();
  Notify();
  const int64_t nDeadline = plat::MonotonicMs() + nTimeoutMs;
  std::unique_lock<std::mutex> lock(xMutex_);
  while (!bFinished_) {
    if (pWake_ != nullptr) {
      lock.unlock();
      pWake_();
      lock.lock();
    }
    if (plat::MonotonicMs() >= nDeadline) return bFinished_;
    xCv_.wait_for(lock, std::chrono::milliseconds(kStopWakeEveryMs), [this] { return bFinished_; });
  }
  return true;
}

bool InterfaceThread::Stop(int64_t nTimeoutMs) {
  if (!IsRunning()) return true;
  bStop_.store(true, std::memory_order_release);
  // On the thread itself (a box callback of the host) there is nothing to
  // wait for: the request stays, the thread ends when the callback returns.
  if (OnThisThread()) return false;
  std::lock_guard<std::mutex> control(xControlMutex_);
  if (!IsRunning()) return true;
  if (!AskAndWait(nTimeoutMs)) return false;
  xThread_.Join();
  bRunning_.store(false, std::memory_order_release);
  // Reads made later without a thread (tests, a start-up) are not cut.
  bStop_.store(false, std::memory_order_release);
  return true;
}

void InterfaceThread::StopFromItself(void (*pFinish)()) {
  if (!OnThisThread()) return;
  pFinishOnThread_ = pFinish;
  bStop_.store(true, std::memory_order_release);
}

void InterfaceThread::StopAtUnload() {
  std::lock_guard<std::mutex> control(xControlMutex_);
  if (!IsRunning()) return;
  if (xThread_.HasEnded() || OnThisThread()) xThread_.Abandon();
  else if (AskAndWait(kStopWaitMs)) xThread_.Release();
  else xThread_.Abandon();
  bRunning_.store(false, std::memory_order_release);
}

namespace {

// Constructed at the first registration, so destroyed before the data
// that existed then.
struct UnloadList {
  std::vector<void (*)()> fns;
  ~UnloadList() {
    for (auto it = fns.rbegin(); it != fns.rend(); ++it) (*it)();
  }
};

}  // namespace

void RunAtUnload(void (*fn)()) {
  static UnloadList list;
  for (auto* f : list.fns)
    if (f == fn) return;
  list.fns.push_back(fn);
}

}  // namespace core
