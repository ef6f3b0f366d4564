// Tramvel's DCC++ text codec: the command text, the classification and the
// contents of answers, the texts of the codes and the text helpers.
//
// Order: command text; classification; contents; code names; text helpers.
#include "dccpp_codec.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dccpp_port.h"
#include "dccpp_specific.h"
#include "dccpp_util.h"

namespace dccpp {

std::atomic<uint8_t> cCurrentCVValue{0};

// ---- command text -------------------------------------------------------------------

int DCPU_BuildCommandText(const DccppCommand* pSndCmd, char* pBuf, size_t nSize) {
  const DccppCommand& snd = *pSndCmd;
  int n = std::snprintf(pBuf, nSize, "<%c", snd.cCommand);
  const int32_t nWords = snd.nNbParams < 0 ? 0 : snd.nNbParams > kNbParams ? kNbParams : snd.nNbParams;
  for (int32_t i = 0; i < nWords && n < int(nSize); i++)
    n += std::snprintf(pBuf + n, nSize - size_t(n), " %d", snd.nParam[i]);
  if (n < int(nSize) - 1) n += std::snprintf(pBuf + n, nSize - size_t(n), ">");
  return n < int(nSize) ? n : int(nSize) - 1;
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

// ---- code names -------------------------------------------------------------------------

namespace {

constexpr const char* sCompletionCode[8] = {
    /* 0 */ "C_NONE",
    /* 1 */ "C_OK",
    /* 2 */ "C_OK_RD",
    /* 3 */ "C_READ_ERR",
    /* 4 */ "C_PROT_ERR",
    /* 5 */ "C_PROG_ERR",
    /* 6 */ "C_PROT_ERR",
    /* 7 */ "C_PROT_ERR",
};

constexpr int kNbRcvCodeNames = 54;
constexpr const char* sRcvCmdMnemonic[kNbRcvCodeNames] = {
    /*  0 */ "R_PC_IF",
    /*  1 */ "R_IF_CS",
    /*  2 */ "R_U_CMD",
    /*  3 */ "R_ACK",
    /*  4 */ "R_NO_TS",
    /*  5 */ "R_IF_OVF",
    /*  6 */ "R_NOT_FOUND",
    /*  7 */ "RESUME",
    /*  8 */ "P_OFF",
    /*  9 */ "EM_STOP",
    /* 10 */ "SRVC_ENTRY",
    /* 11 */ "FBCK_BRDCST",
    /* 12 */ "R_PRG_SCKT",
    /* 13 */ "R_PRG_NO_D",
    /* 14 */ "R_S_BUSY",
    /* 15 */ "R_S_READY",
    /* 16 */ "R_PAGE_CV",
    /* 17 */ "R_DIR_CV",
    /* 18 */ "XXX",
    /* 19 */ "XXX",
    /* 20 */ "R_STATION_STATUS",
    /* 21 */ "R_XFER_ERR",
    /* 22 */ "R_BUSY",
    /* 23 */ "R_UNSUP_CMD",
    /* 24 */ "R_ACC_INFO",
    /* 25 */ "R_DET_INFO",
    /* 26 */ "R_LOCO_INFO",
    /* 27 */ "R_XXX",
    /* 28 */ "R_XXX",
    /* 29 */ "R_XXX",
    /* 30 */ "R_LOCO_CHG",
    /* 31 */ "R_FUNC_ST",
    /* 32 */ "R_LOCO_AD_RET",
    /* 33 */ "R_DH_ERROR",
    /* 34 */ "R_MU_DH_ERROR",
    /* 35 */ "R_NOT_FOUND",
    /* 36 */ "R_NOT_FOUND",
    /* 37 */ "R_NOT_FOUND",
    /* 38 */ "R_NOT_FOUND",
    /* 39 */ "R_NOT_FOUND",
    /* 40 */ "R_NOT_FOUND",
    /* 41 */ "R_NOT_FOUND",
    /* 42 */ "R_NOT_FOUND",
    /* 43 */ "R_NOT_FOUND",
    /* 44 */ "R_NOT_FOUND",
    /* 45 */ "R_NOT_FOUND",
    /* 46 */ "R_NOT_FOUND",
    /* 47 */ "R_NOT_FOUND",
    /* 48 */ "R_NOT_FOUND",
    /* 49 */ "R_NOT_FOUND",
    /* 50 */ "R_NOT_FOUND",
    /* 51 */ "R_NOT_FOUND",
    /* 52 */ "XXX",
    /* 53 */ "RCV_NONE",
};

constexpr int kNbRdErrorNames = 16;
constexpr const char* sRdError[kNbRdErrorNames] = {
    /*  0 */ "E_NO_ERR",
    /*  1 */ "E_NO_RESP",
    /*  2 */ "E_NO_PROMPT",
    /*  3 */ "E_OVRLD",
    /*  4 */ "E_D_CV",
    /*  5 */ "E_P_CV",
    /*  6 */ "E_ARG_FMT",
    /*  7 */ "E_UNRC_CMD",
    /*  8 */ "E_AD_2_LRG",
    /*  9 */ "E_SS_2_LRG",
    /* 10 */ "E_VAL_2_LRG",
    /* 11 */ "E_BOOT_CMD",
    /* 12 */ "E_ALRDY_PRG",
    /* 13 */ "E_UNDET",
    /* 14 */ "E_UNXP_RESP",
    /* 15 */ "E_BAD_NUM",
};

}  // namespace

// ---- code names (lookups) ----------------------------------------------------------------------

const char* DCPU_CompletionCodeStr(int32_t nCompletion) {
  if (nCompletion < 0 || nCompletion >= 8) return "C_NOT_FOUND";
  return sCompletionCode[nCompletion];
}

const char* DCPU_RcvCmdMnemonicStr(int32_t nRcvCode) {
  if (nRcvCode < 0 || nRcvCode >= kNbRcvCodeNames) return "R_NOT_FOUND";
  return sRcvCmdMnemonic[nRcvCode];
}

const char* DCPU_RdErrorStr(int32_t nReadError) {
  if (nReadError < 0 || nReadError >= kNbRdErrorNames) return "unknown error code";
  return sRdError[nReadError];
}

// ---- text helpers ---------------------------------------------------------------------------

int32_t DCPU_IsHexaDecimal(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ? 1 : 0;
}

int32_t DCPU_Ascii2Hexa(const char* sText, int32_t n, uint32_t* pnResult) {
  *pnResult = 0;
  for (int32_t i = 0; i < n; i++) {
    const char c = sText[i];
    if (!DCPU_IsHexaDecimal(c)) return 0;
    const uint32_t nDigit = c <= '9' ? uint32_t(c - '0') : c <= 'F' ? uint32_t(c - 'A' + 10) : uint32_t(c - 'a' + 10);
    *pnResult = *pnResult * 16 + nDigit;
  }
  return 1;
}

int32_t DCPU_GetNextCharIndex(const char* sText, const char* sSet, int32_t* pnPos) {
  while (sText[*pnPos] != 0) {
    if (std::strchr(sSet, sText[*pnPos]) != nullptr) return 1;
    (*pnPos)++;
  }
  return 0;
}

}  // namespace dccpp
