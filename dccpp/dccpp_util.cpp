// Tramvel utilities: the driver context, command contexts and lists over the
// shared framework, the traffic FIFOs with Tramvel's line formats, the dump
// and debug files, and the code names.
//
// Order: shared data; code names; contexts and lists; debug trace; FIFO
// recording; FIFO lines and dumps; dump and debug files.
#include "dccpp_util.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "dccpp_commands.h"

namespace dccpp {

// ---- shared data ----------------------------------------------------------------------

DccCtxt xDccCtxt;
int32_t lCurrentCommandCtxtIndex = 0;
Fifo xFifo;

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

// ---- contexts and lists -------------------------------------------------------------------

// sHeader keeps its text: the next copy from the table overwrites it.
DccppCommand* DCPU_ClearCommand(DccppCommand* pCmd) {
  pCmd->cClass = 0;
  pCmd->cCommand = 0;
  pCmd->nNbParams = 0;
  pCmd->nTimeOut = 0;
  pCmd->nRcvCode.fill(RCV_NONE);
  pCmd->nParam.fill(0);
  return pCmd;
}

// Word 0 stays: it is the host's kind of request, not a value of its own.
core::Tag* DCPU_ClearCmdTag(core::Tag* pTag) {
  for (int i : {1, 2, 3, 5, 6}) (*pTag)[i] = 0;
  return pTag;
}

int32_t DCPU_CopySndCommand(int32_t nSndCode, int32_t nNbData, const DataArray& xData, CommandCtxt* pCtxt) {
  if (nSndCode < 0 || nSndCode >= kNbSndCommands) return 0;
  const DccppCommand& row = xSendCommand[nSndCode];
  DccppCommand& snd = pCtxt->xSndCmd;
  snd.cClass = row.cClass;
  snd.cCommand = row.cCommand;
  snd.nNbParams = row.nNbParams;
  snd.nTimeOut = row.nTimeOut;
  snd.nRcvCode[0] = row.nRcvCode[0];
  for (size_t i = 0; i < sizeof snd.sHeader; i++) snd.sHeader[i] = row.sHeader[i];
  // Words the caller does not give stay 0, as the cleared context has them.
  int32_t nWords = nNbData < 0 ? 0 : nNbData > kNbParams ? kNbParams : nNbData;
  for (int32_t i = 0; i < nWords; i++) snd.nParam[i] = xData[i];
  return row.nNbParams;
}

// ---- debug trace --------------------------------------------------------------------------

void DCPU_PrintDebugMessage(const char* sText) { xFifo.PrintDebugMessage(sText); }

// On the stack: tracing a command must not allocate. The longest line (an
// answer of 512 characters, or its bytes in hexadecimal) fits.
constexpr size_t kDebugLineSize = 2048;

void DCPU_PrintDebugFormat(const char* sFormat, ...) {
  if (!DCPU_IsDebugFileOpen()) return;
  char sText[kDebugLineSize];
  va_list args;
  va_start(args, sFormat);
  std::vsnprintf(sText, sizeof sText, sFormat, args);
  va_end(args);
  DCPU_PrintDebugMessage(sText);
}

// ---- FIFO recording ---------------------------------------------------------------------------

void DCPU_CopyBufferToFifo(const uint8_t* pBytes, int nCount, int bSent, int bNewEntry, int32_t nCmdType) {
  if (nCount < 0) nCount = 0;
  if (DCPU_IsDebugFileOpen()) {
    if (nCount > 0 && pBytes[0] == '<') {
      DCPU_PrintDebugFormat("%d bytes |%.*s| ", nCount, nCount, reinterpret_cast<const char*>(pBytes));
    } else {
      char sText[kDebugLineSize];
      size_t n = static_cast<size_t>(std::snprintf(sText, sizeof sText, "%d bytes |", nCount));
      // Three characters a byte, and room for "|" and the terminator.
      for (int i = 0; i < nCount && n + 5 <= sizeof sText; i++)
        n += static_cast<size_t>(std::snprintf(sText + n, sizeof sText - n, "%02X ", pBytes[i]));
      std::snprintf(sText + n, sizeof sText - n, "|");
      DCPU_PrintDebugMessage(sText);
    }
  }
  xFifo.Record(pBytes, nCount, bSent != 0, bNewEntry != 0, [&](CmdFifoEntry& e, bool bOpened) {
    if (bOpened) e.nCmdType = nCmdType;
  });
}

void DCPU_UpdateLastCmdFifoEntry(const CommandCtxt* pCtxt) {
  if (pCtxt == nullptr || pCtxt->nCmdType != CMD_TYPE_LOCAL) return;
  xFifo.Locked([] {
    const int32_t nNewest = xFifo.nCmdFifoWrPtr;
    int32_t nIndex = nNewest;
    for (int i = 0; i < core::kCmdFifoSize; i++) {
      if (xFifo.xCmdFifo[nIndex].bSend) {
        for (;;) {
          xFifo.xCmdFifo[nIndex].nCmdType = CMD_TYPE_LOCAL;
          if (nIndex == nNewest) return;
          nIndex = (nIndex + 1) % core::kCmdFifoSize;
        }
      }
      nIndex = nIndex == 0 ? core::kCmdFifoSize - 1 : nIndex - 1;
    }
  });
}

// ---- FIFO lines and dumps -------------------------------------------------------------------------

namespace {

// Appends to a fixed line buffer, never past its end.
struct LineWriter {
  char* pOut;
  char* pEnd;

  void Append(const char* sFormat, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
  {
    if (pEnd - pOut <= 1) return;
    va_list args;
    va_start(args, sFormat);
    int n = std::vsnprintf(pOut, static_cast<size_t>(pEnd - pOut), sFormat, args);
    va_end(args);
    if (n > 0) pOut += n < pEnd - pOut ? n : pEnd - pOut - 1;
  }
};

}  // namespace

int FifoTraits::FormatLine(const CmdFifoEntry& e, bool, char* pBuf, size_t nSize) {
  const int nPrefix = 2 * e.nCmdType + (e.bSend ? 0 : 1);
  const char* sTag = e.nCmdType >= 0 && nPrefix < kNbCommandPrefixes ? sCommandPrefix[nPrefix] : "";
  const int nBytes = e.nNbBytes < 0 ? 0 : e.nNbBytes > Fifo::kEntryBytes ? Fifo::kEntryBytes : e.nNbBytes;
  LineWriter w{pBuf, pBuf + nSize};
  w.Append("%05ld %s: ", static_cast<long>(e.lTime), sTag);
  if (nBytes <= kMaxHexBytesShown) w.pOut = core::FormatHexBytes(w.pOut, w.pEnd, e.cData, nBytes);
  w.Append("   (");
  switch (e.nCmdType) {
    case CMD_TYPE_STANDALONE:
      if (e.bSend)
        w.Append("%s", DCPU_SndCmdMnemonicStr(e.cData[0]));
      else
        w.Append("%s/%s/%s", DCPU_RcvCmdMnemonicStr(e.cData[0]), DCPU_CompletionCodeStr(e.cData[1]),
                 DCPU_RdErrorStr(e.cData[2]));
      break;
    case CMD_TYPE_EVENT:
      w.Append("%s", DCPU_RcvCmdMnemonicStr(e.cData[0]));
      break;
    default:
      // The text itself; line ends would break the dump line. A NUL ends
      // the text, as it ends any C text.
      for (int i = 0; i < nBytes && e.cData[i] != 0; i++) {
        char c = static_cast<char>(e.cData[i]);
        w.Append("%c", c == '\r' || c == '\n' ? ' ' : c);
      }
      break;
  }
  w.Append(")\n");
  return static_cast<int>(w.pOut - pBuf);
}

// ---- dump and debug files ---------------------------------------------------------------------------

int32_t DCPU_OpenDumpFile() { return xFifo.OpenDumpFile("DCCpp.txt") ? 1 : 0; }

void DCPU_CloseDumpFile() { xFifo.CloseDumpFile(); }

int32_t DCPU_OpenDebugFile() { return xFifo.OpenDebugFile("DBG_DCCpp.txt") ? 1 : 0; }

void DCPU_CloseDebugFile() { xFifo.CloseDebugFile(); }

bool DCPU_IsDebugFileOpen() { return xFifo.IsDebugFileOpen(); }

}  // namespace dccpp
