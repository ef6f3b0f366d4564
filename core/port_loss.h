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
#include "port_backend.h"
#include "port_common.h"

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

  // One turn of the interface thread while the port is lost: the news
  // once (pDump(news), the box when bShowBox, and an error of the thread's
  // own on the error list with the loss's completion and read error, the
  // codes of a command the loss cut short), every queued command ended
  // unsent with what endQueued(ctxt) sets, the wait and the reopen, and
  // resume() once the port is back (the driver's line set-up).
  template <class Lists, class EndQueued, class Resume>
  void LostPortTurn(InterfaceThread& xThread, plat::Window hWnd, plat::PortHandle h, void (*pDump)(const char*),
                    bool bShowBox, int32_t nLossCompletion, int32_t nLossReadError, EndQueued&& endQueued,
                    Resume&& resume) {
    if (const std::string sNews = TakeNews(); !sNews.empty()) {
      pDump(sNews.c_str());
      if (bShowBox) ShowPortLostBox(hWnd, sNews);
      Lists::FileThreadError(nLossCompletion, nLossReadError);
    }
    Lists::EndPendingCommands(endQueued);
    if (WaitAndReopen(xThread, h)) resume();
  }

 private:
  std::atomic<bool> bLost_{false};
  std::atomic<int> nError_{0};
  bool bReported_ = false;  // the interface thread's own from here on
  int64_t nNextTryMs_ = 0;
};

// What a driver's port wrappers keep of their port: the OS error of a
// failing call, written to the dump file (once while the same error
// repeats), and whether the device has gone.
class PortWatch {
 public:
  using DumpLine = void (*)(const char* sLine);
  explicit constexpr PortWatch(DumpLine pDump) : pDump_(pDump) {}

  // A port call just failed (plat::LastError() tells why): its OS error
  // line; true when the device has gone.
  bool Failed(const char* sOperation) {
    ReportError(sOperation);
    return xLoss_.NoteFailure();
  }
  // Failed in two steps, for a read of several attempts that notes the
  // loss at each and writes its line once.
  bool NoteFailure() { return xLoss_.NoteFailure(); }
  void ReportError(const char* sOperation) {
    const std::string sLine = xErrors_.Take(sOperation);
    if (!sLine.empty()) pDump_(sLine.c_str());
  }
  void Succeeded() { xErrors_.Success(); }
  PortLoss& Loss() { return xLoss_; }

  // A write through the port's backend, watched; on success
  // record(bytes, count written) files what went out, a short write
  // included. 1 on success, else 0 with nothing recorded.
  template <class Record>
  int32_t Write(const PortBackend& xPort, plat::PortHandle h, const uint8_t* pBytes, uint32_t nCount,
                uint32_t* pnWritten, Record&& record) {
    uint32_t nWritten = 0;
    const bool bOk = xPort.Write(h, pBytes, nCount, &nWritten);
    if (pnWritten != nullptr) *pnWritten = nWritten;
    if (!bOk) {
      Failed("write");
      return 0;
    }
    Succeeded();
    record(pBytes, nWritten);
    return 1;
  }

 private:
  DumpLine pDump_;
  OsErrorLog xErrors_;
  PortLoss xLoss_;
};

}  // namespace core
