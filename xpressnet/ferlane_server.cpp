// Ferlane from loaded to running and back: the library entry point (Win32),
// DDGL_Register, DDGL_StartServer (dialog, then on a port the scan, the
// address step and the interface thread, or the emulated start) and
// DDGL_StopServer (thread stopped, dump file closed with its summary, lists
// emptied, port closed), and the same at unload without a stop.
#include <cstdio>
#include <mutex>

#include "dcc_display.h"
#include "dcc_emul.h"
#include "dcc_thread.h"
#include "dcc_util.h"
#include "dcc_port.h"
#include "dgi_host.h"
#include "if_thread.h"
#include "xpn_dialog.h"
#include "xpn_startup.h"

namespace xpn {

namespace {

// The port of the run, closed; the host's handle is no longer ours.
void ClosePortInUse() {
  DCCU_ClosePort(xDccCtxt.hComPort);
  xDccCtxt.hComPort = plat::kInvalidPort;
}

// A host that unloads the library (or exits) without a stop: the thread is
// stopped and the files and the port are closed, as a stop would.
void StopAtUnload() {
  DCCT_StopIFThreadAtUnload();
  if (DCCT_IsIFThreadRunning()) return;
  xFifo.CloseDumpFile();
  ClosePortInUse();
}

}  // namespace

}  // namespace xpn

using namespace xpn;

#if defined(_WIN32)
// The platform's dialog layer finds the module by its own address, so the
// module handle given here is not kept.
extern "C" int __stdcall DllMain(void*, unsigned long, void*) { return 1; }
#endif

namespace {
const char* sProtocols[2] = {"DCC", nullptr};
const char* sLinks[2] = {"RS", nullptr};
}  // namespace

extern "C" int32_t DGI_CALL DDGL_Register(int32_t, const char** ppDriverName, const char** ppVersion,
                                          const char*** ppProtocols, const char*** ppLinks) {
  if (ppDriverName) *ppDriverName = kDriverName;
  if (ppVersion) *ppVersion = kDriverVersion;
  if (ppProtocols) *ppProtocols = sProtocols;
  if (ppLinks) *ppLinks = sLinks;
  return 1;
}

namespace {
// Recursive: a box the start shows may call the stop back on the same thread.
std::recursive_mutex xServerGateMutex;
}  // namespace

namespace {

// On a port: the scan, the interface's address when asked for, the thread.
int32_t StartOnPort(ServerParams* pParams) {
  if (!XPNI_StartServer(pParams)) return 0;
  core::RunAtUnload(&StopAtUnload);
  // A failure from here on leaves the port open for DDGL_StopServer.
  if (pParams->bSetXpnAddress && !XPNI_TryIFAddress(pParams)) return 0;
  return XPNI_UpdateServer(pParams->hWnd, pParams->hComPort);
}

// Emulated: the emulation is the port (handle 0xF34 names none) and there
// is no interface to detect or to give an address; the type in force is
// the one chosen, LI-101F for an automatic start.
int32_t StartEmulated(ServerParams* pParams) {
  xDccCtxt.pPort = &xEmulPort;
  xDccCtxt.nInterfaceType = pParams->nInterfaceType == IF_TYPE_AUTO ? IF_TYPE_LI101F : pParams->nInterfaceType;
  DCCE_Init();
  // Always a dump file, and no header line: nothing was detected.
  xFifo.OpenDumpFile(kDumpFileName);
  xDccCtxt.hComPort = kEmulPortHandle;
  pParams->hComPort = kEmulPortHandle;
  core::RunAtUnload(&StopAtUnload);
  return XPNI_UpdateServer(pParams->hWnd, pParams->hComPort);
}

}  // namespace

extern "C" int32_t DGI_CALL DDGL_StartServer(ServerParams* pParams) {
  if (pParams == nullptr) return 0;
  core::ServerGate gate(xServerGateMutex);
  // A second start while the thread runs would reset the lists under it.
  if (DCCT_IsIFThreadRunning()) return 0;
  if (!XPNI_DisplayStartServerDlg(pParams)) return 0;
  bHandle_Z21_E7 = pParams->bZ21Mode;
  // Chosen at every start: a real start after an emulated one must not be
  // answered by the emulation.
  bEmulate = pParams->bEmulate != 0 ? 1 : 0;
  return bEmulate ? StartEmulated(pParams) : StartOnPort(pParams);
}

extern "C" int32_t DGI_CALL DDGL_StopServer(ServerParams* pParams) {
  return core::StopServer(xServerGateMutex, pParams, &DCCT_IsIFThreadRunning, &DCCT_StopIFThread, [] {
    // The lock (a critical section living with the library) needs no deleting.
    xFifo.CloseDumpFileWithSummary(DCCU_StatisticsText());
    Lists::EmptyAllLists();
    ClosePortInUse();
  });
}
