// Ferlane utilities: the driver context, command contexts and lists over the
// shared framework, and the traffic FIFOs with Ferlane's line formats.
//
// Order: shared data; contexts and lists; FIFO recording; FIFO dumps.
#include "dcc_util.h"

#include "dcc_mode.h"
#include "xpn_commands.h"

namespace xpn {

// ---- shared data --------------------------------------------------------------

DccCtxt xDccCtxt;
Fifo xFifo;

// ---- contexts and lists ----------------------------------------------------------

XpnCommand* DCCU_ClearCommand(XpnCommand* pCmd) {
  // nCode, nTimeOut and the fields' ranges are not touched, so a reused record keeps them until
  // they are written again.
  pCmd->cHeader = 0;
  pCmd->nNbDataBytes = 0;
  pCmd->nNbBytesRead = 0;
  // Zero would not do as the empty value: it is the code of RCV_PC_IF_ERROR.
  pCmd->nRcvCode.fill(RCV_NONE);
  for (XpnField& f : pCmd->xField) {
    f.nKind = FIELD_NONE;
    f.cValue = 0;
  }
  return pCmd;
}

core::Tag* DCCU_ClearCmdTag(core::Tag* pTag) {
  // The other slots of the tag keep their contents.
  for (int i : {0, 1, 2, 5, 6}) (*pTag)[i] = 0;
  return pTag;
}

// A result of 0 does not prove a refusal: an out-of-range code gives 0, but so do valid rows
// without data bytes, such as the stop of all locomotives (frame 80).
int32_t DCCU_CopySndCommand(int32_t nSndCode, const DataArray& xData, CommandCtxt* pCtxt) {
  if (nSndCode < 0 || nSndCode >= kNbSndCommands) return 0;
  const XpnCommand& row = xSndCommand[nSndCode];
  XpnCommand& snd = pCtxt->xSndCmd;
  snd.nCode = nSndCode;
  snd.cHeader = row.cHeader;
  snd.nNbDataBytes = row.nNbDataBytes;
  snd.nTimeOut = row.nTimeOut;
  // Taken from the table as it stands now, so a start-up rewrite for serial interfaces affects
  // only contexts filled after it.
  snd.nRcvCode = row.nRcvCode;
  size_t nNext = 0;
  for (int j = 0; j < row.nNbDataBytes && j < kNbFields; j++) {
    snd.xField[j] = row.xField[j];
    // xData holds only the variable bytes, in frame order. For the CV write row (16, CV, D),
    // xData[0] goes to field 1 and xData[1] to field 2. If xData runs out, the row's own value
    // stays.
    if (row.xField[j].nKind != FIELD_ID && nNext < xData.size()) snd.xField[j].cValue = xData[nNext++].cValue;
  }
  return row.nNbDataBytes;
}

CommandCtxt* DCCU_FileMessage(const CommandCtxt& ctxt) { return Lists::FileMessage(ctxt); }

CommandCtxt* DCCU_FileError(const CommandCtxt& ctxt) { return Lists::FileError(ctxt); }

// ---- FIFO recording -----------------------------------------------------------------

void DCCU_CopyBufferToFifo(const uint8_t* pBytes, int nCount, int bSent, int bNewEntry, int bGenerated) {
  // Continuations carry the emulation's script position; only the dump
  // lines of emulation mode show it (it stays 0 until an emulated run).
  xFifo.Record(pBytes, nCount, bSent != 0, bNewEntry != 0, [&](CmdFifoEntry& e, bool bOpened) {
    if (!bOpened) {
      e.nEmulState = bGenerated ? nFeedbackGenState : nPrevFeedbackGenState;
      e.nEmulSubIndex = nSubResponseIndex;
    }
  });
}

void DCCU_SetLastFifoEntryAsBroadcast() {
  // Marks whatever entry is newest, so it must be called before another frame is recorded.
  xFifo.Locked([] { xFifo.Newest().bBroadcast = 1; });
}

int32_t DCCU_SetLastRdFifoEntryAsPatched(uint8_t c0, uint8_t c1, uint8_t c2) {
  return xFifo.Locked([&]() -> int32_t {
    int32_t nIndex = xFifo.nCmdFifoWrPtr;
    // Walks back from the newest entry, wrapping from index 0 to the last slot, and visits each
    // slot once at most.
    for (int i = 0; i < core::kCmdFifoSize; i++) {
      CmdFifoEntry& e = xFifo.xCmdFifo[nIndex];
      if (e.bSend) return -1;  // the request's own frame: nothing older answers it
      // Four bytes are a header, two data bytes and the check byte; the check byte is not compared
      // because it follows from the other three.
      if (e.bBroadcast && e.nNbBytes == 4 && e.cData[0] == c0 && e.cData[1] == c1 && e.cData[2] == c2) {
        e.bPatched = 1;
        return nIndex;
      }
      nIndex = nIndex == 0 ? core::kCmdFifoSize - 1 : nIndex - 1;
    }
    return -1;
  });
}

// ---- FIFO dumps -------------------------------------------------------------------------

int FifoTraits::FormatLine(const CmdFifoEntry& e, bool bFull, char* pBuf, size_t nSize) {
  // The patched mark shows only on a received broadcast; a sent entry is SEND whatever its other
  // flags.
  const char* sTag = e.bSend ? "SEND" : e.bBroadcast ? (e.bPatched ? "PRSP" : "FBCK") : "RESP";
  char* pOut = pBuf;
  char* pEnd = pBuf + nSize;
  pOut += std::snprintf(pOut, pEnd - pOut, "%05ld %s: ", static_cast<long>(e.lTime), sTag);
  // Limited to the 16 bytes that cData can hold.
  int nBytes = e.nNbBytes < 0 ? 0 : e.nNbBytes > 16 ? 16 : e.nNbBytes;
  pOut = core::FormatHexBytes(pOut, pEnd, e.cData, nBytes);
  if (bFull && bEmulate)
    pOut += std::snprintf(pOut, pEnd - pOut, " ---- > Emul: (%d %d)", e.nEmulState, e.nEmulSubIndex);
  pOut += std::snprintf(pOut, pEnd - pOut, "\n");
  return static_cast<int>(pOut - pBuf);
}

}  // namespace xpn
