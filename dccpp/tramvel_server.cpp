// Tramvel from loaded to running and back: the library entry point
// (Win32), DDGL_Register, DDGL_StartServer (dialog, port walk, station
// check, driver context, log files) and DDGL_StopServer (thread stopped,
// dump file closed with its summary, lists emptied, port closed).
#include <cstdio>
#include <mutex>

#include "dccpp_display.h"
#include "dccpp_port.h"
#include "dccpp_specific.h"
#include "dccpp_startup.h"
#include "dccpp_thread.h"
#include "dccpp_util.h"
#include "dgi_host.h"
#include "if_thread.h"

namespace dccpp {

plat::Window hMainWnd = nullptr;

namespace {

const char* sProtocols[2] = {"DCC", nullptr};
const char* sLinks[1] = {nullptr};

// The port of the run, closed; the host's handle is no longer ours.
void ClosePortInUse() {
  DCPU_ClosePort(xDccCtxt.hComPort);
  xDccCtxt.hComPort = plat::kInvalidPort;
}

// A host that unloads the library (or exits) without a stop: the thread is
// stopped and the files and the port are closed, as a stop would.
void StopAtUnload() {
  DCPT_StopIFThreadAtUnload();
  if (DCPT_IsIFThreadRunning()) return;
  xFifo.CloseDumpFile();
  DCPU_CloseDebugFile();
  ClosePortInUse();
}

// Opens COM n and checks for a station there; the handle when one answered.
plat::PortHandle TryPort(ServerParams* pParams, int nPort) {
  const plat::PortHandle hPort = plat::OpenPort(nPort);
  if (hPort == plat::kInvalidPort) return hPort;
  pParams->nComPort = nPort;
  xDccCtxt.nComPort = nPort;
  pParams->hComPort = hPort;
  if (DCPI_CheckServer(pParams->hWnd, hPort)) return hPort;
  plat::ClosePort(hPort);
  return plat::kInvalidPort;
}

}  // namespace

}  // namespace dccpp

using namespace dccpp;

#if defined(_WIN32)
// The platform's dialog layer finds the module by its own address, so the
// module handle given here is not kept.
extern "C" int __stdcall DllMain(void*, unsigned long, void*) { return 1; }
#endif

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

extern "C" int32_t DGI_CALL DDGL_StartServer(ServerParams* pParams) {
  if (pParams == nullptr) return 0;
  core::ServerGate gate(xServerGateMutex);
  // A second start while the thread runs would reset the lists under it.
  if (DCPT_IsIFThreadRunning()) return 0;
  hMainWnd = pParams->hWnd;
  if (!DCPI_DisplayStartServerDlg(pParams)) return 0;

  plat::PortHandle hPort = plat::kInvalidPort;
  int nPort = kFirstComPort;
  for (; nPort <= kLastComPort && hPort == plat::kInvalidPort; nPort++) hPort = TryPort(pParams, nPort);
  if (hPort == plat::kInvalidPort) {
    pParams->hComPort = plat::kInvalidPort;
    pParams->nComPort = 0;
    xDccCtxt.nComPort = 0;
    return 0;
  }
  nPort--;
  xDccCtxt.nComPort = nPort;
  xDccCtxt.nBaudRate = static_cast<int32_t>(DCPI_GetBaudRate(hPort));
  xDccCtxt.hComPort = hPort;
  DCPU_SetTimeOut(hPort, kOperConstantMs);
  core::RunAtUnload(&StopAtUnload);
  DCPI_UpdateServer(pParams->hWnd, hPort);

  if (pParams->bDumpFile && DCPU_OpenDumpFile()) xFifo.WriteToDumpFile("DLL %s %s\n", kDriverName, kDriverVersion);
  pParams->hComPort = hPort;
  pParams->nComPort = nPort;
  DCPU_OpenDebugFile();
  return 1;
}

extern "C" int32_t DGI_CALL DDGL_StopServer(ServerParams* pParams) {
  return core::StopServer(xServerGateMutex, pParams, &DCPT_IsIFThreadRunning, &DCPT_StopIFThread, [] {
    xFifo.CloseDumpFileWithSummary(DCPI_StatisticsText());
    DCPU_CloseDebugFile();
    Lists::EmptyAllLists();
    ClosePortInUse();
  });
}
