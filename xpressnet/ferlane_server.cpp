// Ferlane from loaded to running and back: the library entry point (Win32),
// DDGL_StartServer (dialog, scan, address step, interface thread) and
// DDGL_StopServer (thread stopped, dump file closed with its summary, lists
// emptied, port closed).
#include <cstdio>

#include "dcc_display.h"
#include "dcc_emul.h"
#include "dcc_thread.h"
#include "dcc_util.h"
#include "dgi_host.h"
#include "xpn_dialog.h"
#include "xpn_startup.h"

namespace xpn {

namespace {

constexpr char kStopSeparator[] = "\n===============================================\n";
static_assert(sizeof(kStopSeparator) - 1 == 49, "a newline, 47 '=', a newline");

// The command FIFO, the separator and the summary, then the file is closed.
// Called once the interface thread has ended: nothing writes after it.
void CloseDumpFileWithSummary() {
  FILE* pFile = DCCU_DumpFile();
  if (pFile == nullptr) return;
  DCCU_DumpCmdFifoToFile(pFile);
  {
    plat::LockGuard guard(xFifo.xFifoLock);
    std::fputs(kStopSeparator, pFile);
    std::fputs(DCCU_StatisticsText().c_str(), pFile);
    std::fflush(pFile);
  }
  xFifo.CloseDumpFile();
}

void ClosePortInUse() {
  const plat::PortHandle hPort = xDccCtxt.hComPort;
  // 0xF34 of emulation mode names no port.
  if (!bEmulate && hPort != plat::kInvalidPort && hPort != 0) plat::ClosePort(hPort);
  xDccCtxt.hComPort = plat::kInvalidPort;
}

}  // namespace

}  // namespace xpn

using namespace xpn;

#if defined(_WIN32)
// Kept for the dialog resource; the platform finds the module the same way.
static void* hDLLInstance = nullptr;

extern "C" int __stdcall DllMain(void* hInstance, unsigned long, void*) {
  hDLLInstance = hInstance;
  return 1;
}
#endif

extern "C" int32_t DGI_CALL DDGL_StartServer(ServerParams* pParams) {
  if (pParams == nullptr) return 0;
  // A second start while the thread runs would reset the lists under it.
  if (DCCT_IsIFThreadRunning()) return 0;
  if (!XPNI_DisplayStartServerDlg(pParams)) return 0;
  if (!XPNI_StartServer(pParams)) return 0;
  // A failure from here on leaves the port open for DDGL_StopServer.
  if (pParams->bSetXpnAddress && !XPNI_TryIFAddress(pParams)) return 0;
  return XPNI_UpdateServer(pParams->hWnd, pParams->hComPort);
}

extern "C" int32_t DGI_CALL DDGL_StopServer(ServerParams* pParams) {
  plat::Window hWnd = pParams != nullptr ? pParams->hWnd : nullptr;
  if (DCCT_IsIFThreadRunning() && !DCCT_StopIFThread()) {
    // The thread still owns the lists, the port and its dump lines: leave
    // them all to it, so that a later stop can finish the job.
    plat::MessageBox(hWnd, "COULD NOT TERMINATE COMM THREAD", "XPRESSNET SERVER",
                     plat::kMbOk | plat::kMbIconInformation);
    return 1;
  }
  // The lock (a critical section living with the library) needs no deleting.
  CloseDumpFileWithSummary();
  Lists::EmptyAllLists();
  ClosePortInUse();
  if (pParams != nullptr) pParams->hComPort = 0;
  return 1;
}
