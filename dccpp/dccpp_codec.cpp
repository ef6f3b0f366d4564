// Tramvel's DCC++ text codec: the command text, the classification and the
// contents of answers, the texts of the codes and the text helpers.
//
// Order: command text (and DCC-EX's own); classification; what DCC-EX
// sends besides; the start-up text; contents, with the answers that fit
// their command; code names; text helpers.
#include "dccpp_codec.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dccpp_commands.h"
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

int DCPU_BuildDccExCommandText(int32_t nSndCode, const DccppCommand* pSndCmd, char* pBuf, size_t nSize) {
  const auto& w = pSndCmd->nParam;
  int n = -1;
  switch (nSndCode) {
    // The DCC form: the turnout reads closed once defined (the old form of
    // the stock station makes it read thrown).
    case SND_ACCESSORY_DEFINE: n = std::snprintf(pBuf, nSize, "<T %d DCC %d %d>", w[0], w[1], w[2]); break;
    // DCC-EX does not answer a throw, nor an operation that changes
    // nothing: the state request behind it always answers.
    case SND_ACCESSORY_OPER:
      if (pSndCmd->nNbParams == 2) n = std::snprintf(pBuf, nSize, "<T %d %d><JT %d>", w[0], w[1], w[0]);
      break;
    // No S88 on DCC-EX: its occupancy inputs are sensors; <Q> has each of
    // them report its state.
    case SND_S88_INIT:
    case SND_S88_STATE_REQUEST: n = std::snprintf(pBuf, nSize, "<Q>"); break;
    default: break;
  }
  if (n < 0) return -1;
  return n < int(nSize) ? n : int(nSize) - 1;
}

bool DCPU_DccExAwaitsNoAnswer(int32_t nSndCode) {
  return nSndCode == SND_S88_INIT || nSndCode == SND_S88_STATE_REQUEST;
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
    {"p0", "p0", RCV_TRACK_POWER_OFF}, {"p1", "p1", RCV_NORMAL_OPER_RESUMED}, {"p2", nullptr, RCV_P2_REPORT},
    {"p3", nullptr, RCV_P3_REPORT},    {"Q", nullptr, RCV_Q_REPORT},          {"q", nullptr, RCV_LOWER_Q_REPORT},
    {"y", "y", RCV_S88_STATE},
};

bool Opens(const char* sText, const char* sOpening) {
  return std::strncmp(sText, sOpening, std::strlen(sOpening)) == 0;
}

const char* SkipBlanks(const char* p) {
  while (DCPU_IsFrameGap(*p)) p++;
  return p;
}

// Decimal numbers from p on, each after blanks, into pnOut (at most nMax);
// the count read, *ppEnd after the last.
int ScanNumbers(const char* p, long* pnOut, int nMax, const char** ppEnd = nullptr) {
  int n = 0;
  while (n < nMax) {
    const char* q = SkipBlanks(p);
    char* pEnd = nullptr;
    errno = 0;
    const long v = std::strtol(q, &pEnd, 10);
    if (pEnd == q || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) break;
    pnOut[n++] = v;
    p = pEnd;
  }
  if (ppEnd != nullptr) *ppEnd = p;
  return n;
}

// The track a DCC-EX power frame names after its digit ("", "A", "PROG");
// the main track is A, or no track at all.
bool NamesMainTrack(const char* p) {
  p = SkipBlanks(p);
  size_t n = 0;
  while (p[n] != 0 && p[n] != '>' && !DCPU_IsFrameGap(p[n])) n++;
  return n == 0 || (n == 1 && p[0] == 'A') || (n == 4 && std::strncmp(p, "MAIN", 4) == 0);
}

// An accessory operation, the one command whose answer is DCC-EX's state
// list "<jT id state ...>".
bool IsAccessoryOperation(const DccppCommand* p) { return p != nullptr && p->cCommand == 'T' && p->nNbParams == 2; }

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

// ---- what DCC-EX sends besides ---------------------------------------------------------------

int32_t DCPT_LookForDccExFrame(DccppCommand* pRcvCmd, const DccppCommand* pAwaiting, const char* sText) {
  if (sText[0] != '<') return E_ARG_FMT;
  const char* s = sText + 1;
  const char* sAwaited = pAwaiting != nullptr ? pAwaiting->sHeader : "";
  auto unasked = [pRcvCmd](int32_t nRcvCode) {
    pRcvCmd->nRcvCode[0] = nRcvCode;
    return E_UNXP_RESP;
  };
  switch (*s) {
    // Loco broadcasts, diagnostics (also over several lines, and the late
    // ones of the packet queue), display lines, track modes, slot counts.
    case 'l':
    case '*':
    case '@':
    case '=':
    case '#': return unasked(RCV_STATION_FRAME);
    // Of DCC-EX's lists only the turnout states answer (an accessory
    // operation); the others answer nothing the driver asks.
    case 'j': return IsAccessoryOperation(pAwaiting) && s[1] == 'T' ? 0 : unasked(RCV_STATION_FRAME);
    case 'p': {
      // A power answer comes as several frames, one per track and one for
      // all; the programming track's tell nothing of the track power.
      if (!NamesMainTrack(s + 2)) return unasked(RCV_STATION_FRAME);
      if ((s[1] == '0' || s[1] == '1') && sAwaited[0] == 'p' && sAwaited[1] == s[1]) return 0;
      switch (s[1]) {
        case '0': return unasked(RCV_TRACK_POWER_OFF);
        case '1': return unasked(RCV_NORMAL_OPER_RESUMED);
        case '2': return unasked(RCV_P2_REPORT);
        case '3': return unasked(RCV_P3_REPORT);
        default: return unasked(RCV_STATION_FRAME);
      }
    }
    case 'Q':
    case 'q': {
      int32_t nId = 0, bActive = 0;
      if (!DCPU_ReadSensorReport(sText, &nId, &bActive)) return unasked(RCV_STATION_FRAME);  // a sensor listing
      return unasked(*s == 'Q' ? RCV_Q_REPORT : RCV_LOWER_Q_REPORT);
    }
    default: break;
  }
  return sAwaited[0] != 0 && *s == sAwaited[0] ? 0 : unasked(RCV_NONE);
}

int32_t DCPU_PowerReported(const char* sText) {
  const char* p = SkipBlanks(sText);
  if (p[0] != '<' || p[1] != 'p' || !NamesMainTrack(p + 3)) return POWER_UNKNOWN;
  if (p[3] != '>' && !DCPU_IsFrameGap(p[3])) return POWER_UNKNOWN;  // "<p10>" is no power frame
  switch (p[2]) {
    case '1': return POWER_ON;
    case '0':
    case '2': return POWER_OFF;  // p2: the main track's short circuit cut it
    default: return POWER_UNKNOWN;
  }
}

int32_t DCPU_ReadSensorReport(const char* sText, int32_t* pnId, int32_t* pbActive) {
  const char* p = SkipBlanks(sText);
  if (p[0] != '<' || (p[1] != 'Q' && p[1] != 'q')) return 0;
  long nId = 0;
  const char* pEnd = nullptr;
  if (ScanNumbers(p + 2, &nId, 1, &pEnd) != 1 || *SkipBlanks(pEnd) != '>') return 0;
  *pnId = static_cast<int32_t>(nId);
  *pbActive = p[1] == 'Q' ? 1 : 0;
  return 1;
}

// ---- the start-up text ------------------------------------------------------------------------

bool DCPT_IsBanner(const char* sText) { return sText[0] == '<' && sText[1] == 'i'; }

bool DCPT_IsFirstStartUpLine(const char* sText) { return Opens(sText, "<* License "); }

int32_t DCPT_LookForStartUpText(DccppCommand* pRcvCmd, const char* sText) {
  if (sText[0] != '<') return 0;
  const char* s = sText + 1;
  const bool bStartUp = DCPT_IsBanner(sText) || DCPT_IsFirstStartUpLine(sText) ||
                        (s[0] == 'N' && s[1] >= '0' && s[1] <= '9');  // the stock "<N0: SERIAL>"
  if (!bStartUp) return 0;
  pRcvCmd->nRcvCode[0] = RCV_STATION_RESTART;
  return E_UNXP_RESP;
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

// ---- answers that fit their command -------------------------------------------------------------

int32_t DCPT_CheckAnswerFits(const DccppCommand* p, const char* sText) {
  if (p == nullptr || sText[0] != '<') return 0;
  const char* s = sText + 1;
  long n[4];
  // A CV answer names callback, sub-number and CV; one that does not give
  // four numbers fails its own check later.
  if ((p->cCommand == 'R' || p->cCommand == 'W') && *s == 'r') {
    if (!ReadFourNumbers(sText, n)) return 0;
    const int nCallback = p->cCommand == 'R' ? 1 : 2;
    const bool bFits = n[2] == p->nParam[0] && n[0] == p->nParam[nCallback] && n[1] == p->nParam[nCallback + 1];
    return bFits ? 0 : E_UNXP_RESP;
  }
  long nFirst = 0;
  if (p->cCommand == 't' && *s == 'T')
    return ScanNumbers(s + 1, &nFirst, 1) == 1 && nFirst != p->nParam[0] ? E_UNXP_RESP : 0;
  if (IsAccessoryOperation(p)) {
    const char* pNumbers = *s == 'H' ? s + 1 : Opens(s, "jT") ? s + 2 : nullptr;
    if (pNumbers != nullptr && ScanNumbers(pNumbers, &nFirst, 1) == 1 && nFirst != p->nParam[0]) return E_UNXP_RESP;
  }
  return 0;
}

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
