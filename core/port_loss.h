// A port whose device went away (a USB interface pulled out, the other end
// of the line closed): the driver's port wrappers note it when a call fails
// with such an error, and its interface thread then ends every queued
// command at once, waits without spinning and tries to open the same port
// again about once a second. The handle the host holds stays the same all
// along, so DDGL_StopServer works in every state.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "if_thread.h"
#include "platform.h"

namespace core {

constexpr int64_t kReopenEveryMs = 1000;

// The box that tells of the loss: "PORT LOST!!" and the news line.
void ShowPortLostBox(plat::Window hWnd, const std::string& sNews);

class PortLoss {
 public:
  // A port call just failed (plat::LastError() tells why): true, and lost
  // from now on, when the error means the device has gone.
  bool NoteFailure();
  bool Lost() const { return bLost_.load(std::memory_order_acquire); }
  // The interface thread: the loss's news once, with the dump-file line
  // that reports it ("port lost: OS error 5 (Input/output error), opening
  // it again every second"); empty on every later call.
  std::string TakeNews();
  // Waits until the next reopen is due (a queued command or a stop ends
  // the wait early, so the caller can end the command) and then tries it;
  // true when the port is back and the loss is over.
  bool WaitAndReopen(InterfaceThread& xThread, plat::PortHandle h);
  // At start: nothing lost.
  void Reset();

  // One turn of the interface thread while the port is lost: report(news)
  // once, endQueued() to end what waits, the wait and the reopen, and
  // resume() once the port is back (the driver's line set-up).
  template <class Report, class EndQueued, class Resume>
  void LostPortTurn(InterfaceThread& xThread, plat::PortHandle h, Report&& report, EndQueued&& endQueued,
                    Resume&& resume) {
    if (const std::string sNews = TakeNews(); !sNews.empty()) report(sNews);
    endQueued();
    if (WaitAndReopen(xThread, h)) resume();
  }

 private:
  std::atomic<bool> bLost_{false};
  std::atomic<int> nError_{0};
  bool bReported_ = false;  // the interface thread's own from here on
  int64_t nNextTryMs_ = 0;
};

}  // namespace core
