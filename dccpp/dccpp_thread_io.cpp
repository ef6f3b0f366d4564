// Tramvel's traffic on the interface thread: a command written as DCC++
// text, one answer read and classified, the contents of the CV and S88
// answers, and the wait for a command's own answer.
//
// Order: writer; classification; contents; reader; the wait.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dccpp_commands.h"
#include "dccpp_display.h"
#include "dccpp_port.h"
#include "dccpp_specific.h"
#include "dccpp_thread.h"

namespace dccpp {

std::atomic<uint8_t> cCurrentCVValue{0};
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
  const DccppCommand& snd = pCtxt->xSndCmd;
  char sText[kAnswerBufferSize];
  int n = std::snprintf(sText, sizeof sText, "<%c", snd.cCommand);
  const int32_t nWords = snd.nNbParams < 0 ? 0 : snd.nNbParams > kNbParams ? kNbParams : snd.nNbParams;
  for (int32_t i = 0; i < nWords && n < int(sizeof sText); i++)
    n += std::snprintf(sText + n, sizeof sText - size_t(n), " %d", snd.nParam[i]);
  if (n < int(sizeof sText) - 1) n += std::snprintf(sText + n, sizeof sText - size_t(n), ">");
  const uint32_t nLength = static_cast<uint32_t>(n);

  uint32_t nWritten = 0;
  const int32_t bOk =
      DCPU_WriteFile(hPort, reinterpret_cast<const uint8_t*>(sText), nLength, &nWritten, 1) && nWritten == nLength;
  DCPU_PrintDebugFormat("send cmd %d %08X (%ld): %s  --> OK: %d", pCtxt->nSndCode,
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(pCtxt)), static_cast<long>(pCtxt->lCmdId),
                        sText, bOk ? 1 : 0);
  return bOk;
}

// ---- classification ------------------------------------------------------------------------

int32_t DCPT_LookForErrorCode(const char* sText, int32_t nCount) {
  if (nCount < 1 || sText[0] != '<') return E_ARG_FMT;
  int32_t i = 1;
  while (i < nCount && sText[i] == ' ') i++;
  // Nothing but blanks after "<" (a "<" cut off by the time-out) is no
  // answer at all.
  if (i >= nCount) return E_ARG_FMT;
  return sText[i] == 'X' || sText[i] == 'x' ? E_UNXP_RESP : 0;
}

namespace {

// The unasked reports, tried in order after the failure answer: the
// opening after "<", the opening of the awaited answer that makes it the
// answer instead (null: never), and the report's receive code.
struct ReportRow {
  const char* sOpening;
  const char* sAwaited;
  int32_t nRcvCode;
};

constexpr ReportRow kReportRows[] = {
    {"p0", "p0", RCV_TRACK_POWER_OFF},
    {"p1", "p1", RCV_NORMAL_OPER_RESUMED},
    {"p2", nullptr, RCV_P2_REPORT},
    {"p3", nullptr, RCV_P3_REPORT},
    {"Q", nullptr, RCV_Q_REPORT},
    {"q", nullptr, RCV_LOWER_Q_REPORT},
    {"y", "y", RCV_S88_STATE},
};

bool Opens(const char* sText, const char* sOpening) { return std::strncmp(sText, sOpening, std::strlen(sOpening)) == 0; }

}  // namespace

int32_t DCPT_LookForUnexpectedResponse(DccppCommand* pRcvCmd, const char* sHeader, const char* sText) {
  if (sText[0] != '<') return E_ARG_FMT;
  const char* sAfter = sText + 1;
  for (const ReportRow& r : kReportRows) {
    if (!Opens(sAfter, r.sOpening)) continue;
    if (r.sAwaited != nullptr && Opens(sHeader, r.sAwaited)) return 0;
    pRcvCmd->nRcvCode[0] = r.nRcvCode;
    return E_UNXP_RESP;
  }
  return 0;
}

// ---- contents ------------------------------------------------------------------------------

namespace {

// Four decimal numbers, whatever separates them; false when there are not
// four, or one does not fit.
bool ReadFourNumbers(const char* sText, long (&nValues)[4]) {
  char sDigits[kAnswerBufferSize];
  std::snprintf(sDigits, sizeof sDigits, "%s", sText);
  for (char* p = sDigits; *p != 0; p++)
    if (!((*p >= '0' && *p <= '9') || *p == '-')) *p = ' ';
  const char* p = sDigits;
  for (long& n : nValues) {
    char* pEnd = nullptr;
    errno = 0;
    n = std::strtol(p, &pEnd, 10);
    if (pEnd == p || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) return false;
    p = pEnd;
  }
  return true;
}

}  // namespace

int32_t DCPT_CheckCVWriteAnswer(const char* sText) {
  long nNumbers[4];
  if (!ReadFourNumbers(sText, nNumbers)) return E_D_CV;
  return nNumbers[3] == -1 ? E_D_CV : 0;
}

int32_t DCPT_GetResponse(int32_t nExpected, char* sText, int32_t nCount) {
  if (nCount >= 0 && nCount < int32_t(kAnswerBufferSize)) sText[nCount] = 0;
  if (nExpected == RCV_SRVC_MODE_RESP_DIRECT_CV) {
    long nNumbers[4];
    if (!ReadFourNumbers(sText, nNumbers)) return E_D_CV;
    DCPU_PrintDebugFormat("DCPT_GetResponse nCVNum = %d nCVVal = %d", int(nNumbers[2]), int(nNumbers[3]));
    // -1 is the station's failed read.
    if (nNumbers[3] < 0 || nNumbers[3] > 255) return E_D_CV;
    cCurrentCVValue = static_cast<uint8_t>(nNumbers[3]);
    return 0;
  }
  if (nExpected == RCV_S88_STATE) DCPS_ExtractS88State(sText);  // a bad answer changes nothing
  return 0;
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
