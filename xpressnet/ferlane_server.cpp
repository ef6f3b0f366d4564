// Ferlane from loaded to running and back: the library entry point (Win32),
// DDGL_Register, DDGL_StartServer (dialog, then on a port the scan, the
// address step and the interface thread, or the emulated start),
// DDGL_StopServer (thread stopped, dump file closed with its summary, lists
// emptied, port closed) and the same at unload without a stop.
//
// Order: register; start on a port (the scan); emulated start; the start;
// stop and unload; the exports.
#include "dcc_display.h"
#include "dcc_emul.h"
#include "dcc_port.h"
#include "dcc_thread.h"
#include "dcc_util.h"
#include "dgi_host.h"
#include "driver_server.h"
#include "port_walk.h"
#include "xpn_commands.h"
#include "xpn_dialog.h"
#include "xpn_startup.h"

namespace xpn {

namespace {

// ---- register ---------------------------------------------------------------------

const char* sProtocols[2] = {"DCC", nullptr};
const char* sLinks[2] = {"RS", nullptr};
const core::DriverIdentity xIdentity = {kDriverName, kDriverVersion, sProtocols, sLinks};

void StopAtUnload() {
  core::StopAtUnload<DccCtxt, Lists>(xDccCtxt, [] { xFifo.CloseDumpFile(); });
}

void OpenDumpFileWithHeader() {
  if (xFifo.OpenDumpFile(kDumpFileName)) xFifo.WriteToDumpFile("DLL %s %s \n", kDriverName, kDriverVersion);
}

}  // namespace

// ---- start on a port (the scan) -------------------------------------------------------

int32_t XPNI_StartServer(ServerParams* pParams) {
  xDccCtxt.pPort = &core::xSerialPort;
  xDccCtxt.nInterfaceType = IF_TYPE_AUTO;
  xDccCtxt.nXpnAddress = 0;
  xDccCtxt.cCSIdent = 3;

  const plat::PortHandle hPort =
      core::WalkPorts(pParams, xDccCtxt.nComPort, [pParams](plat::PortHandle) { return XPNI_CheckServer(pParams); });
  if (hPort == plat::kInvalidPort) return 0;
  xDccCtxt.hComPort = hPort;
  xDccCtxt.nBaudRate = static_cast<int32_t>(XPNI_GetBaudRate(hPort));

  if (xDccCtxt.nInterfaceType != IF_TYPE_LIUSB) XPNI_AdjustSndCommandsForSerial();
  if (pParams->bDumpFile) OpenDumpFileWithHeader();
  return 1;
}

namespace {

// The scan, the interface's address when asked for, the thread.
int32_t StartOnPort(ServerParams* pParams) {
  if (!XPNI_StartServer(pParams)) return 0;
  core::RunAtUnload(&StopAtUnload);
  // A failure from here on leaves the port open for DDGL_StopServer.
  if (pParams->bSetXpnAddress && !XPNI_TryIFAddress(pParams)) return 0;
  return XPNI_UpdateServer(pParams->hWnd, pParams->hComPort);
}

// ---- emulated start -------------------------------------------------------------------

// The emulation is the port (handle 0xF34 names none) and there is no
// interface to detect or to give an address; the type in force is the one
// chosen, LI-101F for an automatic start.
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

// ---- the start ----------------------------------------------------------------------

int32_t ShowDialog(ServerParams* pParams) { return XPNI_DisplayStartServerDlg(pParams); }

// After the dialog.
int32_t Start(ServerParams* pParams) {
  bHandle_Z21_E7 = pParams->bZ21Mode;
  // Chosen at every start: a real start after an emulated one must not be
  // answered by the emulation.
  bEmulate = pParams->bEmulate != 0 ? 1 : 0;
  return bEmulate ? StartEmulated(pParams) : StartOnPort(pParams);
}

// ---- stop and unload ----------------------------------------------------------------

void FinishRun() { xFifo.CloseDumpFileWithSummary(DCCU_StatisticsText()); }

}  // namespace

}  // namespace xpn

// ---- the exports --------------------------------------------------------------------

DGI_SERVER_EXPORTS(xpn)
