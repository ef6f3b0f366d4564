// Tramvel's display exports and texts. Every export returns 1; the boxes
// are information boxes owned by the host window.
//
// Order: texts; the read-error box; exports.
#include "dccpp_display.h"

#include <cstdio>

#include "ctxt_texts.h"
#include "dccpp_specific.h"
#include "dccpp_thread.h"
#include "dccpp_util.h"
#include "dgi_host.h"
#include "display_exports.h"

namespace dccpp {

// ---- texts --------------------------------------------------------------------------------

double DCPI_MeanExecTicks() { return xDccCtxt.MeanExecTicks(); }

// The counters and lists as one moment of them: taken under the lock the
// interface thread changes them under (the box is shown after).
// A DCC-EX station adds what only it sends: frames that are never an
// answer, sensor reports without a detector, and the restarts seen.
std::string DCPI_StatisticsText() {
  const DccCtxt& d = xDccCtxt;
  plat::LockGuard guard(xDccCtxt.xLock);
  const std::initializer_list<core::CountRow> xSent = {{"Total Nb of refresh commands sent:", d.lNbRefreshCmdSent},
                                                       {"Total Nb of local commands sent:", d.lNbLocalCmdSent},
                                                       {"Total Nb of user commands sent:", d.lNbUserCmdSent}};
  if (!DCPU_IsDccEx()) return core::StatisticsText(d, xSent, {});
  return core::StatisticsText(d, xSent,
                              {{"Total Nb of station frames taken:", d.lNbStationFrames.load()},
                               {"Total Nb of sensor reports ignored:", d.lNbSensorsIgnored.load()},
                               {"Total Nb of station restarts:", d.lNbRestarts.load()}});
}

std::string DCPI_StatusText() {
  const DccCtxt& d = xDccCtxt;
  plat::LockGuard guard(xDccCtxt.xLock);
  return core::StatusText(d, {{"Total Nb of refresh commands sent:", d.lNbRefreshCmdSent},
                              {"Total Nb of local commands sent:", d.lNbLocalCmdSent},
                              {"Total Nb of user commands sent:", d.lNbUserCmdSent}});
}

// A DCC-EX station says so in a line of its own at the end.
std::string DCPI_ServerText() {
  const DccCtxt& d = xDccCtxt;
  char sText[256];
  std::snprintf(sText, sizeof sText,
                "COM port____:\t\t%d\nBaud rate___:\t\t%d\nVersion_____:\t\t%s\nS88 modules_:\t\t%d\n", d.nComPort,
                d.nBaudRate, d.sVersion, nNbDetectors.load() / 8);
  std::string s = sText;
  if (DCPU_IsDccEx()) s += "Station_____:\t\tDCC-EX\n";
  return s;
}

// ---- the read-error box -------------------------------------------------------------------

void DCPI_DisplayReadError(plat::Window hWnd, int32_t nReadError, const char* sText) {
  if (!bDisplayErrors.load()) return;
  char sBox[256];
  std::snprintf(sBox, sizeof sBox, "READ ERROR %s: %s (%d)", sText, DCPU_RdErrorStr(nReadError), nReadError);
  plat::MessageBox(hWnd, sBox, "", plat::kMbOk | plat::kMbIconError);
}

}  // namespace dccpp

// ---- exports ----------------------------------------------------------------------------------

using namespace dccpp;

extern "C" int32_t DGI_CALL DDGL_DisplayServer(ServerParams* pParams) {
  if (core::IsRunning(pParams)) plat::MessageBox(pParams->hWnd, DCPI_ServerText(), "DCCpp SERVER", core::kInfoBox);
  return 1;
}

extern "C" int32_t DGI_CALL DDGL_DisplayServerStatus(ServerParams* pParams) {
  if (core::IsRunning(pParams)) plat::MessageBox(pParams->hWnd, DCPI_StatusText(), "DCC STATUS", core::kInfoBox);
  return 1;
}

extern "C" int32_t DGI_CALL DDGL_DisplayStatistics(ServerParams* pParams) {
  if (core::IsRunning(pParams))
    plat::MessageBox(pParams->hWnd, DCPI_StatisticsText(), "DCC STATISTICS", core::kInfoBox);
  return 1;
}

extern "C" int32_t DGI_CALL DDGL_DisplayCmdFifo(ServerParams* pParams) {
  DCPU_DumpCmdFifo(core::OwnerOf(pParams), nullptr, 0);
  // The same lines into the dump file; nothing when it is not open.
  if (FILE* pFile = DCPU_DumpFile()) DCPU_DumpCmdFifo(core::OwnerOf(pParams), pFile, 0);
  return 1;
}

DGI_ERROR_DISPLAY_EXPORTS(dccpp, "DCCpp ERROR ", &DCPU_RdErrorStr, &DCPU_RcvCmdMnemonicStr)
