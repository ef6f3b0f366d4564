// Tramvel from loaded to running and back: the library entry point (Win32),
// DDGL_Register, DDGL_StartServer (dialog, the port walk with the station
// check, driver context, log files), DDGL_StopServer (thread stopped, dump
// file closed with its summary, lists emptied, port closed) and the same at
// unload without a stop.
//
// Order: register; start on a port (the walk); stop and unload; the
// exports.
#include "dccpp_dialog.h"
#include "dccpp_display.h"
#include "dccpp_port.h"
#include "dccpp_specific.h"
#include "dccpp_startup.h"
#include "dccpp_thread.h"
#include "dccpp_util.h"
#include "dgi_host.h"
#include "driver_server.h"
#include "port_walk.h"

namespace dccpp {

plat::Window hMainWnd = nullptr;

namespace {

// ---- register ---------------------------------------------------------------------

const char* sProtocols[2] = {"DCC", nullptr};
const char* sLinks[1] = {nullptr};
const core::DriverIdentity xIdentity = {kDriverName, kDriverVersion, sProtocols, sLinks};

void CloseFiles() {
  xFifo.CloseDumpFile();
  DCPU_CloseDebugFile();
}

void StopAtUnload() {
  core::StopAtUnload<DccCtxt, Lists>(xDccCtxt, [] {
    CloseFiles();
    DCPS_FreeLocoList();
  });
}

// ---- start on a port (the walk) ---------------------------------------------------------

// The window the driver's own boxes name is the one of the last start.
int32_t ShowDialog(ServerParams* pParams) {
  hMainWnd = pParams->hWnd;
  return DCPI_DisplayStartServerDlg(pParams);
}

// After the dialog: the walk, the station's port set up, the driver
// context and the thread, the log files.
int32_t Start(ServerParams* pParams) {
  const plat::PortHandle hPort = core::WalkPorts(
      pParams, xDccCtxt.nComPort, [pParams](plat::PortHandle h) { return DCPI_CheckServer(pParams->hWnd, h); });
  if (hPort == plat::kInvalidPort) return 0;
  xDccCtxt.nBaudRate = static_cast<int32_t>(DCPI_GetBaudRate(hPort));
  xDccCtxt.hComPort = hPort;
  DCPU_SetTimeOut(hPort, kOperConstantMs);
  core::RunAtUnload(&StopAtUnload);
  DCPI_UpdateServer(pParams->hWnd, hPort);

  if (pParams->bDumpFile && DCPU_OpenDumpFile()) xFifo.WriteToDumpFile("DLL %s %s\n", kDriverName, kDriverVersion);
  if (const std::string sReport = DCPI_TakeParameterFileReport(); !sReport.empty()) DCPU_DumpLine(sReport.c_str());
  DCPU_OpenDebugFile();
  return 1;
}

// ---- stop and unload ----------------------------------------------------------------

void FinishRun() {
  xFifo.CloseDumpFileWithSummary(DCPI_StatisticsText());
  DCPU_CloseDebugFile();
}

}  // namespace

}  // namespace dccpp

// ---- the exports --------------------------------------------------------------------

DGI_SERVER_EXPORTS(dccpp)
