// Tramvel utilities: the driver context, command contexts and lists over the
// shared framework, the traffic FIFOs with Tramvel's line formats, the dump
// file.
//
// Order: shared data; contexts and lists; FIFO recording; FIFO lines and
// dumps; dump file.
#include "dccpp_util.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "dccpp_codec.h"
#include "dccpp_commands.h"

namespace dccpp {

// ---- shared data ----------------------------------------------------------------------

DccCtxt xDccCtxt;
// Incremented before it is stored, so the first context gets number 1.
int32_t lCurrentCommandCtxtIndex = 0;
Fifo xFifo;

void DCPU_SetPowerState(int32_t nPowerState) {
  xDccCtxt.nPowerState = nPowerState;
  if (nPowerState != POWER_UNKNOWN) xDccCtxt.bTrackPowerOff = nPowerState == POWER_OFF ? 1 : 0;
}

// ---- contexts and lists -------------------------------------------------------------------

// sHeader keeps its text: the next copy from the table overwrites it.
DccppCommand* DCPU_ClearCommand(DccppCommand* pCmd) {
  pCmd->cClass = 0;
  pCmd->cCommand = 0;
  pCmd->nNbParams = 0;
  pCmd->nTimeOut = 0;
  // Filled with RCV_NONE (53) and not 0, because 0 is itself a receive code with a name.
  pCmd->nRcvCode.fill(RCV_NONE);
  pCmd->nParam.fill(0);
  return pCmd;
}

// Word 0 stays: it is the host's kind of request, not a value of its own.
core::Tag* DCPU_ClearCmdTag(core::Tag* pTag) {
  // Word 4 is not in the list either, so it keeps its value as word 0 does.
  for (int i : {1, 2, 3, 5, 6}) (*pTag)[i] = 0;
  return pTag;
}

// The result is the row's parameter count, not the number of words copied. A valid command without
// parameters therefore returns 0 just as an unknown code does.
int32_t DCPU_CopySndCommand(int32_t nSndCode, int32_t nNbData, const DataArray& xData, CommandCtxt* pCtxt) {
  if (nSndCode < 0 || nSndCode >= kNbSndCommands) return 0;
  const DccppCommand& row = xSendCommand[nSndCode];
  DccppCommand& snd = pCtxt->xSndCmd;
  snd.cClass = row.cClass;
  snd.cCommand = row.cCommand;
  snd.nNbParams = row.nNbParams;
  snd.nTimeOut = row.nTimeOut;
  // Only the first receive code comes from the row; the other slots keep what the context holds.
  snd.nRcvCode[0] = row.nRcvCode[0];
  for (size_t i = 0; i < sizeof snd.sHeader; i++) snd.sHeader[i] = row.sHeader[i];
  // Words the caller does not give stay 0, as the cleared context has them.
  int32_t nWords = nNbData < 0 ? 0 : nNbData > kNbParams ? kNbParams : nNbData;
  for (int32_t i = 0; i < nWords; i++) snd.nParam[i] = xData[i];
  return row.nNbParams;
}

// ---- FIFO recording ---------------------------------------------------------------------------

void DCPU_CopyBufferToFifo(const uint8_t* pBytes, int nCount, int bSent, int bNewEntry, int32_t nCmdType) {
  if (nCount < 0) nCount = 0;
  DCPU_PrintDebugBytes(pBytes, nCount);
  xFifo.Record(pBytes, nCount, bSent != 0, bNewEntry != 0, [&](CmdFifoEntry& e, bool bOpened) {
    if (bOpened) e.nCmdType = nCmdType;
  });
}

void DCPU_UpdateLastCmdFifoEntry(const CommandCtxt* pCtxt) {
  if (pCtxt == nullptr || pCtxt->nCmdType != CMD_TYPE_LOCAL) return;
  xFifo.Locked([] {
    const int32_t nNewest = xFifo.nCmdFifoWrPtr;
    int32_t nIndex = nNewest;
    // Walks back from the newest entry, at most once round the ring. If no entry was sent, nothing
    // is changed.
    for (int i = 0; i < core::kCmdFifoSize; i++) {
      if (xFifo.xCmdFifo[nIndex].bSend) {
        // Now forward again, so the answers recorded after the sent entry are tagged too. With the
        // newest at 1 and the sent entry in the last slot, the last slot, 0 and 1 are tagged.
        for (;;) {
          xFifo.xCmdFifo[nIndex].nCmdType = CMD_TYPE_LOCAL;
          // Compared after tagging, so the newest entry is included. The return leaves only the
          // lambda.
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
    // One remaining byte holds just the terminator, so there is no room for text.
    if (pEnd - pOut <= 1) return;
    va_list args;
    va_start(args, sFormat);
    int n = std::vsnprintf(pOut, static_cast<size_t>(pEnd - pOut), sFormat, args);
    va_end(args);
    // vsnprintf returns the full length even when it cuts. With 10 bytes left and a text of 15,
    // pOut moves 9, onto the terminator, which the next call overwrites.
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
      if (e.bSend) w.Append("%s", DCPU_SndCmdMnemonicStr(e.cData[0]));
      else
        w.Append("%s/%s/%s", DCPU_RcvCmdMnemonicStr(e.cData[0]), DCPU_CompletionCodeStr(e.cData[1]),
                 DCPU_RdErrorStr(e.cData[2]));
      break;
    case CMD_TYPE_EVENT: w.Append("%s", DCPU_RcvCmdMnemonicStr(e.cData[0])); break;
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

// ---- dump file ---------------------------------------------------------------------------

int32_t DCPU_OpenDumpFile() { return xFifo.OpenDumpFile("DCCpp.txt") ? 1 : 0; }

void DCPU_CloseDumpFile() { xFifo.CloseDumpFile(); }

}  // namespace dccpp
