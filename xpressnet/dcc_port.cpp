// Ferlane's port layer over the port backend of the run and the shared
// helpers.
//
// Order: settings; write and read; start-up helpers.
#include "dcc_port.h"

#include <algorithm>

#include "dcc_codec.h"
#include "dcc_util.h"

namespace xpn {

// ---- settings ---------------------------------------------------------------------

void DCCU_SetTimeOut(plat::PortHandle h, uint32_t nInterval, uint32_t nConstant) {
  xDccCtxt.Port().SetTimeOuts(
      h, core::TimeOutProfile(nInterval, kMultiplierMs, nConstant, kMultiplierMs, kWriteConstantMs));
}

void XPNI_SetLineSettings(plat::PortHandle h, const core::PortSnapshot& xSaved, uint32_t nBaudRate,
                          int32_t bHandshake) {
  core::ApplyLineSettings(h, xSaved, nBaudRate, bHandshake != 0);
}

uint32_t XPNI_GetBaudRate(plat::PortHandle h) { return core::PortBaudRate(h); }

// ---- write and read -----------------------------------------------------------------

namespace {

// The OS errors of the port calls and the loss of the device.
core::PortWatch xPortWatch(&DCCU_DumpLine);

}  // namespace

int32_t DCCU_WriteFile(plat::PortHandle h, const uint8_t* pBytes, uint32_t nCount, uint32_t* pnWritten) {
  return xPortWatch.Write(xDccCtxt.Port(), h, pBytes, nCount, pnWritten,
                          [](const uint8_t* p, uint32_t n) { DCCU_CopyBufferToFifo(p, int(n), 1, 0, 0); });
}

int32_t DCCU_ReadFile(plat::PortHandle h, uint8_t* pBuf, int32_t nAttempts, uint32_t nWanted, uint32_t* pnRead,
                      int32_t bNewEntry) {
  uint32_t nTotal = 0;
  bool bFailed = false;
  // A stop ends the attempts at once, not one attempt at a time.
  for (int32_t nTry = 0; nTotal < nWanted && nTry < nAttempts && !xDccCtxt.xThread.StopRequested(); nTry++) {
    const uint32_t nMissing = nWanted - nTotal;
    uint32_t nGot = 0;
    const bool bOk = xDccCtxt.Port().Read(h, pBuf + nTotal, nMissing, &nGot, bNewEntry != 0);
    if (!bOk) {
      bFailed = true;
      // A device that has gone fails every attempt at once: no use trying.
      if (xPortWatch.NoteFailure()) break;
    }
    if (!bOk || nGot == 0) continue;  // an empty or failed attempt counts too
    nGot = std::min(nGot, nMissing);
    DCCU_CopyBufferToFifo(pBuf + nTotal, int(nGot), 0, bNewEntry, 0);
    nTotal += nGot;
  }
  if (bFailed) xPortWatch.ReportError("read");
  else xPortWatch.Succeeded();
  *pnRead = nTotal;
  return nTotal == nWanted ? 1 : 0;
}

core::PortLoss& DCCU_PortLoss() { return xPortWatch.Loss(); }

// ---- start-up helpers ------------------------------------------------------------------

void XPNI_Tempo(uint32_t nMs) { core::Tempo(nMs); }

void XPNI_ClearComm(plat::Window hWnd, plat::PortHandle h, int32_t bLIUSB) {
  constexpr uint32_t kPurgeAll = plat::kPurgeTxAbort | plat::kPurgeRxAbort | plat::kPurgeTxClear | plat::kPurgeRxClear;
  plat::PurgePort(h, kPurgeAll);
  plat::SetBreak(h);
  XPNI_Tempo(200);
  plat::ClearBreak(h);
  plat::PurgePort(h, kPurgeAll);
  XPNI_PurgeBuffer(hWnd, h, bLIUSB);
  XPNI_Tempo(200);
}

void XPNI_PurgeBuffer(plat::Window hWnd, plat::PortHandle h, int32_t bLIUSB) {
  int32_t nRcvCode = RCV_NONE;
  DataArray xFields{};
  // Any frame, good or bad, means the line is not quiet yet. A device that
  // never stops sending (a port scan meets all sorts) must not hold the
  // start-up for ever: give up after kPurgeLimitMs of continuous traffic.
  const int64_t tEnd = plat::MonotonicMs() + kPurgeLimitMs;
  while (XPNI_ReadCommand(hWnd, h, &nRcvCode, &xFields, bLIUSB) != DCC_RD_ERR_NO_HEADER) {
    if (plat::MonotonicMs() >= tEnd) break;
  }
}

}  // namespace xpn
