// Tramvel's traffic on the interface thread: a command written as DCC++
// text, one answer read and classified (the classification itself is
// dccpp_codec's), and the wait for a command's own answer.
//
// Order: writer; reader; the wait.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dccpp_codec.h"
#include "dccpp_commands.h"
#include "dccpp_display.h"
#include "dccpp_port.h"
#include "dccpp_specific.h"
#include "dccpp_thread.h"

namespace dccpp {

std::atomic<int32_t> nCurrentCVError{0};

namespace {

constexpr int32_t kStandingFactors[] = {0, 2};  // these leave the 200 ms constant
constexpr uint32_t kMsPerFactor = 100;

bool ChangesTimeOut(int32_t nT) {
  for (int32_t n : kStandingFactors)
    if (nT == n) return false;
  return true;
}

}  // namespace

// ---- writer ---------------------------------------------------------------------------------

int32_t DCPT_SendCommand(plat::Window, plat::PortHandle hPort, CommandCtxt* pCtxt) {
  char sText[kAnswerBufferSize];
  const uint32_t nLength = static_cast<uint32_t>(DCPU_BuildCommandText(&pCtxt->xSndCmd, sText, sizeof sText));

  uint32_t nWritten = 0;
  const int32_t bOk =
      DCPU_WriteFile(hPort, reinterpret_cast<const uint8_t*>(sText), nLength, &nWritten, 1) && nWritten == nLength;
  DCPU_PrintDebugFormat("send cmd %d %08X (%ld): %s  --> OK: %d", pCtxt->nSndCode,
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(pCtxt)), static_cast<long>(pCtxt->lCmdId),
                        sText, bOk ? 1 : 0);
  return bOk;
}

// ---- reader --------------------------------------------------------------------------------

int32_t DCPT_ReadCommand(plat::Window, plat::PortHandle hPort, DccppCommand* pRcvCmd, char* pBuf, int32_t nT,
                         int32_t nExpected, const char* sHeader, int32_t bWait) {
  std::memset(pBuf, 0, kAnswerBufferSize);
  pRcvCmd->nParam.fill(0);
  pRcvCmd->nRcvCode[0] = RCV_NONE;
  const bool bOwnTimeOut = ChangesTimeOut(nT);
  if (bOwnTimeOut) DCPU_SetTimeOut(hPort, static_cast<uint32_t>(nT) * kMsPerFactor);

  uint32_t nRead = 0;
  int32_t nResult;
  const int32_t bOk = DCPU_ReadFile(hPort, reinterpret_cast<uint8_t*>(pBuf), &nRead, bWait ? 0 : 1, 1);
  const int32_t nCount = static_cast<int32_t>(nRead);
  if (!bOk) {
    nResult = nCount == 0 ? E_NO_RESP : E_ARG_FMT;
  } else {
    nResult = DCPT_LookForErrorCode(pBuf, nCount);
    if (nResult == 0) nResult = DCPT_LookForUnexpectedResponse(pRcvCmd, sHeader, pBuf);
    if (nResult == E_UNXP_RESP) DCPU_PrintDebugFormat("FEEDBACK: %s Expected header %s", pBuf, sHeader);
    if (nResult == 0) nResult = DCPT_GetResponse(nExpected, pBuf, nCount);
  }
  if (bOwnTimeOut) DCPU_SetTimeOut(hPort, kOperConstantMs);
  if (nCount > 0) DCPU_PrintDebugFormat("%d read bytes: %s", nCount, pBuf);
  return nResult;
}

// ---- the wait ------------------------------------------------------------------------------

int32_t DCPT_ScanForResponse(plat::Window hWnd, plat::PortHandle hPort, CommandCtxt* pCtxt) {
  const int32_t nExpected = pCtxt->xSndCmd.nRcvCode[0];
  char sAnswer[kAnswerBufferSize];
  for (int nUnasked = 0;;) {
    int32_t nError = 0;
    if (nExpected == RCV_NONE) {
      pCtxt->nReadError = 0;
      pCtxt->nRcvCode = RCV_ACK;
    } else {
      nError = DCPT_ReadCommand(hWnd, hPort, &pCtxt->xRcvCmd, sAnswer, pCtxt->xSndCmd.nTimeOut, nExpected,
                                pCtxt->xSndCmd.sHeader, 1);
      // A write the station reports failed is no success.
      if (nError == 0 && pCtxt->nSndCode == SND_DIRECT_CV_WRITE) nError = DCPT_CheckCVWriteAnswer(sAnswer);
      pCtxt->nReadError = nError;
      pCtxt->nRcvCode = nExpected;
    }
    if (DCPT_StopRequested()) {
      // The server is going down: no answer will come, nothing is shown.
      pCtxt->nCompletion = DGI_COMP_READ_ERR;
      return 0;
    }
    if (nError == E_UNXP_RESP) {
      DCPT_HandleUnexpectedMessage(pCtxt, pCtxt->xRcvCmd.nRcvCode[0], sAnswer);
      // A station that keeps talking must not hold the queue for ever.
      if (++nUnasked < kMaxUnaskedReports) continue;
    } else if (nError == 0) {
      pCtxt->nCompletion = DGI_COMP_OK;
      DCPU_UpdateLastCmdFifoEntry(pCtxt);
      return 1;
    }
    DCPI_DisplayReadError(hWnd, nError, "");
    pCtxt->nCompletion = DGI_COMP_READ_ERR;
    xDccCtxt.nLastReadError = nError;
    return 0;
  }
}

}  // namespace dccpp
