// The lost port: noticed once, waited on, opened again.
#include "port_loss.h"

#include <cstdio>

namespace core {

void ShowPortLostBox(plat::Window hWnd, const std::string& sNews) {
  plat::MessageBox(hWnd, "PORT LOST!!\n" + sNews, "INTERFACE THREAD", plat::kMbOk | plat::kMbIconInformation);
}

bool PortLoss::NoteFailure() {
  const int nError = plat::LastError();
  if (!plat::IsDeviceGone(nError)) return false;
  if (!bLost_.load(std::memory_order_relaxed)) nError_.store(nError, std::memory_order_relaxed);
  bLost_.store(true, std::memory_order_release);
  return true;
}

std::string PortLoss::TakeNews() {
  if (bReported_) return {};
  bReported_ = true;
  // The first reopen a second from now: a device being pulled out fails
  // a few calls in a row before it is gone for good.
  nNextTryMs_ = plat::MonotonicMs() + kReopenEveryMs;
  const int nError = nError_.load(std::memory_order_relaxed);
  char sLine[192];
  std::snprintf(sLine, sizeof sLine, "port lost: OS error %d (%s), opening it again every second", nError,
                plat::ErrorText(nError).c_str());
  return sLine;
}

bool PortLoss::WaitAndReopen(InterfaceThread& xThread, plat::PortHandle h) {
  const int64_t nNow = plat::MonotonicMs();
  if (nNow < nNextTryMs_) {
    xThread.IdleWait(static_cast<int>(nNextTryMs_ - nNow));
    return false;
  }
  nNextTryMs_ = nNow + kReopenEveryMs;
  if (xThread.StopRequested() || !plat::ReopenPort(h)) return false;
  bReported_ = false;
  bLost_.store(false, std::memory_order_release);
  return true;
}

void PortLoss::Reset() {
  bLost_.store(false, std::memory_order_relaxed);
  nError_.store(0, std::memory_order_relaxed);
  bReported_ = false;
  nNextTryMs_ = 0;
}

}  // namespace core
