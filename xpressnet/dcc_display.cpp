// Ferlane's display exports: identification of interface and station, the
// last error, the short and long statistics, the switch for the interface
// thread's error boxes, the traffic FIFOs. Every text goes into an
// information box owned by the host window; every export returns 1.
//
// Order: name tables; texts; exports.
#include "dcc_display.h"

#include <cstdio>

#include "ctxt_texts.h"
#include "dcc_codec.h"
#include "dcc_emul.h"
#include "dcc_thread.h"
#include "dcc_util.h"
#include "dgi_host.h"
#include "display_exports.h"

namespace xpn {

namespace {

// ---- name tables ----------------------------------------------------------------

constexpr const char* kStationNames[] = {
    "LZ 100",
    "LH 200",
    "Compact ...",
};

constexpr const char* kProtocolNames[] = {
    "unknown",
    "XBus V1",
    "XBus V2",
    "XPressNet 3.0",
};

// Captions by interface type found; null where DDGL_DisplayServer shows nothing.
constexpr const char* kServerCaptions[] = {
    nullptr,
    "XPRESSNET SERVER / LI-100",
    "XPRESSNET SERVER / LI-100F",
    "XPRESSNET SERVER / LI-101F",
    "XPRESSNET SERVER / LI-USB",
    "XPRESSNET SERVER / GENLI",
};

template <size_t N>
const char* Lookup(const char* const (&table)[N], int32_t nIndex) {
  return nIndex >= 0 && static_cast<size_t>(nIndex) < N ? table[nIndex] : nullptr;
}

// ---- texts -------------------------------------------------------------------------

std::string ServerText() {
  if (bEmulate) return bHandle_Z21_E7 ? "EMULATION MODE Z21/E7" : "EMULATION MODE";
  const DccCtxt& d = xDccCtxt;
  char sStation[32];
  if (const char* sName = Lookup(kStationNames, d.cCSIdent)) std::snprintf(sStation, sizeof sStation, "%s", sName);
  else std::snprintf(sStation, sizeof sStation, "UNKNOWN <%03d>", d.cCSIdent);
  // The start-up stores 0 to 3; anything else is shown as not known.
  const char* sProtocol = Lookup(kProtocolNames, d.nProtocol);
  if (sProtocol == nullptr) sProtocol = kProtocolNames[0];

  char sText[512];
  std::snprintf(sText, sizeof sText,
                "COM port:\t\t\t%d\nBaud rate:    \t\t\t%d\nInterface address:\t\t\t%d\n"
                "Interface Hw version:    \t\t%d.%d\nInterface Sw version:    \t\t%d.%d\n"
                "Command Station:\t\t\t%s\nCommand Station Sw version:\t\t%d.%d\nProtocol:\t\t\t\t%s\n"
                "Z21:\t\t\t\t%d\n",
                d.nComPort, d.nBaudRate, d.nXpnAddress, d.cIFHwVersion[0], d.cIFHwVersion[1], d.cIFSwVersion[0],
                d.cIFSwVersion[1], sStation, d.cCSSwVersion[0], d.cCSSwVersion[1], sProtocol, bHandle_Z21_E7 ? 1 : 0);
  return sText;
}

}  // namespace

double DCCU_MeanExecTicks() { return xDccCtxt.MeanExecTicks(); }

// Under the lock the interface thread changes the counters under: the
// boxes hold it already, the dump file's summary takes it here.
std::string DCCU_StatisticsText() {
  const DccCtxt& d = xDccCtxt;
  plat::LockGuard guard(xDccCtxt.xLock);
  return core::StatisticsText(d, {}, {{"Total Nb of ununderstood Msg:", d.lNbUnunderstoodMsg}});
}

std::string DCCU_StatusText() {
  plat::LockGuard guard(xDccCtxt.xLock);
  return core::StatusText(xDccCtxt, {});
}

}  // namespace xpn

using namespace xpn;

// ---- exports ------------------------------------------------------------------------------

extern "C" int32_t DGI_CALL DDGL_DisplayServer(ServerParams* pParams) {
  if (!core::IsRunning(pParams)) return 1;
  const char* sCaption = Lookup(kServerCaptions, xDccCtxt.nInterfaceType);
  if (sCaption == nullptr) return 1;
  plat::MessageBox(pParams->hWnd, ServerText(), sCaption, core::kInfoBox);
  return 1;
}

// The statistics boxes keep the lock while they are open: the counters
// shown stay true, and the interface thread waits at its next command.
extern "C" int32_t DGI_CALL DDGL_DisplayServerStatus(ServerParams* pParams) {
  if (!core::IsRunning(pParams)) return 1;
  const core::HeldLock guard(xDccCtxt);
  plat::MessageBox(pParams->hWnd, DCCU_StatusText(), "DCC STATUS", core::kInfoBox);
  return 1;
}

extern "C" int32_t DGI_CALL DDGL_DisplayStatistics(ServerParams* pParams) {
  if (!core::IsRunning(pParams)) return 1;
  const core::HeldLock guard(xDccCtxt);
  plat::MessageBox(pParams->hWnd, DCCU_StatisticsText(), "DCC STATISTICS", core::kInfoBox);
  return 1;
}

extern "C" int32_t DGI_CALL DDGL_DisplayCmdFifo(ServerParams* pParams) {
  DCCU_DumpCmdFifo(core::OwnerOf(pParams), nullptr, 0);
  DCCU_DumpCmdFifoToFile(DCCU_DumpFile());
  return 1;
}

DGI_ERROR_DISPLAY_EXPORTS(xpn, "XPN ERROR ", &DCCU_RdErrorStr, &DCCU_RcvCmdMnemonicStr)
