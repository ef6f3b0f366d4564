// A driver's interface thread as both drivers run it: the start, the stop
// request that every wait of the thread looks at, the short idle wait that
// a new command or a stop ends at once, and the stop that ends the thread,
// bounded, from any host thread. Each driver keeps one and starts it with
// its own thread body.
//
// Unloading the library (or a host exiting) without a stop never aborts the
// host: the first start registers a clean-up that runs before the library's
// own data go away (RunAtUnload).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform.h"

namespace core {

// How long a stop waits for the thread to leave its port operation.
constexpr int64_t kStopWaitMs = 2000;
// The longest idle wait on a port: bytes, a queued command or a stop end it
// earlier, so it only sets how often an idle thread wakes for nothing.
constexpr uint32_t kIdleWaitMs = 1000;

class InterfaceThread {
 public:
  using Body = void (*)(plat::Window hWnd);
  using Wake = void (*)();  // interrupts a port read of the thread

  // Starts pBody(hWnd); pWake (may be null) is called while a stop waits.
  // False when a thread runs already or none could be created.
  bool Start(Body pBody, plat::Window hWnd, Wake pWake);
  bool IsRunning() const { return bRunning_.load(std::memory_order_acquire); }
  // From the stop's request until the thread has ended.
  bool StopRequested() const { return bStop_.load(std::memory_order_acquire); }
  bool OnThisThread() const { return xThread_.IsCurrent(); }
  void* Handle() { return &xThread_; }
  uint32_t Id() const { return xThread_.Id(); }

  // Returns after nMs, at once when Notify() or a stop comes.
  void IdleWait(int nMs);
  // Returns after nMs, at once when a stop comes (a queued command does
  // not end it: a timed sequence on the line is kept whole); false on a
  // stop.
  bool PauseUnlessStopped(int nMs);
  // A command was queued: ends IdleWait, and WaitOnPort through the port's
  // wake-up. Any host thread.
  void Notify();

  // The idle wait on a port: at most nMs until bytes can be read, without
  // reading them; a queued command (pPending true, or Notify) or a stop ends
  // it at once. Only this wait is woken for a new command, never a read,
  // so no answer is ever cut in the middle. Readable when bytes wait; a
  // failing device is waited on for nMs too, so the thread never spins,
  // but for one that has gone (plat::IsDeviceGone), which the caller
  // handles.
  plat::WaitResult WaitOnPort(plat::PortHandle h, uint32_t nMs, bool (*pPending)());

  // Asks the thread to stop, wakes it and waits at most nTimeoutMs for its
  // body to return; true when no thread runs any more. A stop asked on the
  // thread itself cannot wait for it: false, the request stays.
  bool Stop(int64_t nTimeoutMs = kStopWaitMs);
  // A stop asked on the thread itself (from a box callback of the host):
  // the request is recorded and this returns at once; once the body has
  // returned (the callback with it), pFinish runs on the thread, before
  // the thread counts as ended, so a stop or start from a host thread that
  // waits for the end finds the run finished. The thread is joined by the
  // next Stop. Only on the thread.
  void StopFromItself(void (*pFinish)());
  // The unload's stop: never waits for a thread the system has ended, and
  // lets go of one that does not stop.
  void StopAtUnload();

 private:
  static void Run(void* pSelf);
  // Sets the stop request and wakes the thread until its body has returned
  // or nTimeoutMs passed; true when it returned.
  bool AskAndWait(int64_t nTimeoutMs);

  std::mutex xControlMutex_;  // one start or stop at a time
  plat::Thread xThread_;
  Body pBody_ = nullptr;
  plat::Window hWnd_ = nullptr;
  Wake pWake_ = nullptr;
  void (*pFinishOnThread_)() = nullptr;  // set and run on the thread only
  std::atomic<bool> bRunning_{false};
  std::atomic<bool> bStop_{false};
  std::mutex xMutex_;  // guards the two flags below
  std::condition_variable xCv_;
  bool bIdleWake_ = false;
  bool bFinished_ = false;
  // A port wake-up is decided under this lock but sent outside it: a thread
  // woken by it that found the lock still held would wait for the sender to
  // run again, on a busy machine for a whole scheduler slice. The counts let
  // the thread make sure no wake-up decided during its wait arrives after
  // it (it would cut the read that follows).
  std::mutex xPortWaitMutex_;  // guards the three fields below
  std::condition_variable xWakeSentCv_;
  bool bInPortWait_ = false;
  uint64_t nWakesDecided_ = 0;  // since the start, never reset
  uint64_t nWakesSent_ = 0;
};

// Runs fn when the library is unloaded or the process exits, before the
// library's static data are destroyed; to be called once the driver's data
// exist (at its first start). Functions run newest first.
void RunAtUnload(void (*fn)());

// The start and stop of a driver's thread (the context's xThread) with the
// fields of its context that tell of it (hComPort, hThread, dwThreadId).
// False when a thread runs already or none could be created; the caller
// resets what a new run starts from (a port no longer lost) in reset(),
// once the start is sure not to meet a running thread.
template <class Block, class Reset>
bool StartDriverThread(Block& d, InterfaceThread::Body pBody, plat::Window hWnd, plat::PortHandle h,
                       InterfaceThread::Wake pWake, Reset&& reset) {
  if (d.xThread.IsRunning()) return false;
  d.hComPort = h;
  reset();
  if (!d.xThread.Start(pBody, hWnd, pWake)) return false;
  d.hThread = d.xThread.Handle();
  d.dwThreadId = d.xThread.Id();
  return true;
}

template <class Block>
bool StopDriverThread(Block& d) {
  if (!d.xThread.Stop()) return false;
  d.hThread = nullptr;
  d.dwThreadId = 0;
  return true;
}

}  // namespace core
