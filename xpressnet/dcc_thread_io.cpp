// Frame writer and reader of the interface thread. Every byte goes through
// the recording port wrappers (and so through the emulation in emulation
// mode); every read error is written to the dump file as it is returned.
//
// Order: helpers; writer; header reader; frame reader.
#include <cstdio>
#include <cstring>
#include <string>

#include "dcc_codec.h"
#include "dcc_port.h"
#include "dcc_util.h"
#include "xpn_commands.h"

namespace xpn {

namespace {

// ---- helpers ------------------------------------------------------------------

void ShowBytes(plat::Window hWnd, const char* sFormat, uint32_t nCount, const uint8_t* pFrame) {
  char sText[128];
  std::snprintf(sText, sizeof sText, sFormat, static_cast<int>(nCount), pFrame[0], pFrame[1], pFrame[2], pFrame[3],
                pFrame[4], pFrame[5], pFrame[6], pFrame[7]);
  plat::MessageBox(hWnd, sText, "", plat::kMbIconInformation);
}

// LI-USB puts two prefix bytes ahead of the header byte, so its header is 3 bytes; a serial
// interface sends the header byte alone.
int HeaderLength(int32_t bLiUsb) { return bLiUsb ? 3 : 1; }

// The bytes of a failed read stay in the record for the diagnostics. A
// record has 15 fields, fewer than the longest frame: the rest is dropped.
void KeepRawBytes(XpnCommand* pRcvCmd, const uint8_t* pFrame, uint32_t nCount) {
  // Clamping to kNbFields keeps the copy inside xField when a whole long frame is handed in.
  uint32_t nKept = nCount < static_cast<uint32_t>(kNbFields) ? nCount : static_cast<uint32_t>(kNbFields);
  for (uint32_t i = 0; i < nKept; i++) {
    pRcvCmd->xField[i].nKind = FIELD_NONE;
    pRcvCmd->xField[i].cValue = pFrame[i];
  }
  // Counts the bytes kept, not those received, so a reader of the record never goes past its
  // fields.
  pRcvCmd->nNbBytesRead = static_cast<int32_t>(nKept);
}

}  // namespace

// ---- writer ---------------------------------------------------------------------

int32_t DCCT_SendCommand(plat::Window hWnd, plat::PortHandle hPort, const XpnCommand* pSndCmd, int32_t bLiUsb,
                         int32_t bShowBytes) {
  uint8_t cFrame[kFrameSize];
  // A negative result means that no frame could be built, and nothing is written; otherwise it is
  // the frame's length, prefix and check byte included.
  const int32_t nPos = DCCU_BuildFrame(pSndCmd, bLiUsb, cFrame);
  if (nPos < 0) {
    plat::MessageBox(hWnd, "Unimplemented SND command", "", plat::kMbIconError);
    return 0;
  }

  if (bShowBytes) ShowBytes(hWnd, "Write %d bytes: %02X %02X %02X %02X %02X %02X %02X %02X", nPos, cFrame);

  uint32_t nWritten = 0;
  int32_t bOk = DCCU_WriteFile(hPort, cFrame, static_cast<uint32_t>(nPos), &nWritten);
  // A short write counts as a failure even when the port call itself succeeded.
  return bOk && nWritten == static_cast<uint32_t>(nPos) ? 1 : 0;
}

// ---- header reader ------------------------------------------------------------------

int32_t DCCT_ReadHeader(plat::PortHandle hPort, uint8_t* pFrame, uint32_t* pnRead, int32_t nAttempts,
                        int32_t bInSendCycle, int32_t bLiUsb, int32_t* pbBroadcast) {
  const uint32_t nHeaderLen = static_cast<uint32_t>(HeaderLength(bLiUsb));
  *pbBroadcast = 0;
  *pnRead = 0;

  // An idle poll must not hold the line: one short attempt.
  int32_t nFirstAttempts = nAttempts;
  // The short time-outs hold for this one attempt only; the operating ones are set again below,
  // before the rest of a split header or the body is read.
  if (!bInSendCycle) {
    DCCU_SetTimeOut(hPort, kPollIntervalMs, kPollConstantMs);
    nFirstAttempts = 1;
  }

  uint32_t nRead = 0;
  int32_t nResult = DCC_RD_ERR_NONE;
  if (!DCCU_ReadFile(hPort, pFrame, nFirstAttempts, nHeaderLen, &nRead, 1)) {
    if (nRead > 0) {
      // Only LI-USB can get here, since a serial header is a single byte. Silence in an idle poll
      // is normal, so only a missing answer is logged.
      nResult = DCC_RD_ERR_UNCOMPLETE_HEADER;
    } else {
      nResult = DCC_RD_ERR_NO_HEADER;
      if (bInSendCycle) DCCU_DumpLine("no header");
    }
  }

  if (!bInSendCycle) DCCU_SetTimeOut(hPort, kOperIntervalMs, kOperConstantMs);

  // The rest of a split header, with the caller's attempts.
  if (nResult == DCC_RD_ERR_UNCOMPLETE_HEADER) {
    uint32_t nMore = 0;
    // If 1 of 3 bytes came, this reads the other 2 in behind it. When they do not all come, the
    // result stays DCC_RD_ERR_UNCOMPLETE_HEADER and *pnRead still counts what arrived.
    if (DCCU_ReadFile(hPort, pFrame + nRead, nAttempts, nHeaderLen - nRead, &nMore, 0)) nResult = DCC_RD_ERR_NONE;
    nRead += nMore;
  }
  *pnRead = nRead;

  if (bLiUsb && nResult == DCC_RD_ERR_NONE) {
    // The second prefix byte tells an answer from a broadcast; anything else means that the reader
    // is out of step with the stream.
    if (pFrame[0] != 0xFF || (pFrame[1] != xUSBPrefix[1] && pFrame[1] != kUsbBroadcastPrefix)) {
      DCCU_DumpLine("wrong USB prefix");
      return DCC_RD_ERR_WRONG_USB_PREFIX;
    }
    if (pFrame[1] == kUsbBroadcastPrefix) *pbBroadcast = 1;
  }
  return nResult;
}

// ---- frame reader ---------------------------------------------------------------------

int32_t DCCT_ReadCommand(plat::Window hWnd, plat::PortHandle hPort, XpnCommand* pRcvCmd, int32_t nAttempts,
                         int32_t bInSendCycle, int32_t bLiUsb, int32_t* pbBroadcast, int32_t bShowBytes) {
  uint8_t cFrame[kFrameSize] = {};
  for (XpnField& f : pRcvCmd->xField) {
    f.nKind = FIELD_NONE;
    f.cValue = 0;
  }
  // Every error return before the field loop leaves this code as RCV_NONE, so a code from an
  // earlier read cannot be taken for this one.
  pRcvCmd->nRcvCode[0] = RCV_NONE;

  uint32_t nCount = 0;
  int32_t nResult = DCCT_ReadHeader(hPort, cFrame, &nCount, nAttempts, bInSendCycle, bLiUsb, pbBroadcast);
  if (nResult != DCC_RD_ERR_NONE) {
    KeepRawBytes(pRcvCmd, cFrame, nCount);
    return nResult;
  }

  // Index of the header byte: 2 behind the LI-USB prefix, 0 on a serial line.
  const int nHeader = HeaderLength(bLiUsb) - 1;
  const uint8_t cHeaderByte = cFrame[nHeader];
  // The low nibble is the number of data bytes, the high one the instruction: 0x63 gives n = 3 and
  // cHeader = 0x60.
  const int32_t n = cHeaderByte & 0x0F;
  pRcvCmd->cHeader = cHeaderByte & 0xF0;
  pRcvCmd->nNbDataBytes = n;

  uint32_t nBody = 0;
  // One byte more than n, for the XOR byte that ends the frame.
  if (!DCCU_ReadFile(hPort, cFrame + nCount, nAttempts, static_cast<uint32_t>(n + 1), &nBody, 0)) {
    DCCU_DumpLine("no data bytes");
    KeepRawBytes(pRcvCmd, cFrame, nCount);
    return DCC_RD_ERR_NO_DATA_BYTES;
  }
  // Data bytes plus XOR byte, without the header; a later KeepRawBytes replaces it with the raw
  // count.
  pRcvCmd->nNbBytesRead = n + 1;
  nCount += nBody;

  if (bShowBytes) ShowBytes(hWnd, "READ %d bytes: %02X %02X %02X %02X %02X %02X %02X %02X ", nCount, cFrame);

  const uint8_t* pData = cFrame + nHeader + 1;
  // The XOR runs from the header byte to the last data byte and leaves out the USB prefix. For 61
  // 01 it is 0x60, which must equal pData[1].
  if (DCCU_GenerateXOR(cFrame, nHeader, nHeader + n) != pData[n]) {
    DCCU_DumpLine("XOR mismatch");
    KeepRawBytes(pRcvCmd, cFrame, nCount);
    return DCC_RD_ERR_XOR_MISMATCH;
  }

  int32_t nCode = RCV_NONE;
  int32_t bLongLocoFrame = 0;
  // The bytes alone do not always settle the code: 42 A N fits the feedback broadcast as well as
  // the accessory answer, so bInSendCycle goes along. With n = 0, pData[0] is the XOR byte.
  if (!XPNI_GetCommand(pRcvCmd->cHeader, pData[0], n, bInSendCycle, &nCode, &bLongLocoFrame)) {
    DCCU_DumpLine("command unknown");
    KeepRawBytes(pRcvCmd, cFrame, nCount);
    return DCC_RD_ERR_COMMAND_UNKNOWN;
  }
  if (nCode == RCV_UNSUPPORTED_COMMAND) {
    DCCU_DumpLine("command unsupported");
    KeepRawBytes(pRcvCmd, cFrame, nCount);
    return DCC_RD_ERR_UNSUPPORTED_COMMAND;
  }

  // Long locomotive frames (a Z21's answer) only acknowledge.
  if (bLongLocoFrame) {
    // Returning before the table lookup skips the length and ID checks, and the fields stay empty.
    pRcvCmd->nRcvCode[0] = RCV_ACK;
    return DCC_RD_ERR_NONE;
  }

  const XpnCommand& row = xRcvCommand[nCode];
  // A length of -1 in a row accepts any number of bytes, so only lower values are turned away
  // here.
  if (row.nNbDataBytes < -1) {
    DCCU_DumpLine("command not implemented");
    return DCC_RD_ERR_COMMAND_NOT_IMPLEMENTED;
  }
  if (row.nNbDataBytes != -1 && row.nNbDataBytes != n) {
    char sText[64];
    std::snprintf(sText, sizeof sText, "%d received instead of %d expected", n, row.nNbDataBytes);
    DCCU_DumpLine(sText);
    return DCC_RD_ERR_NB_BYTES_MISMATCH;
  }

  pRcvCmd->nRcvCode[0] = nCode;
  nResult = DCC_RD_ERR_NONE;
  // n is at most 15, so it fits the record. A mismatch does not end the loop: the receive code and
  // all the bytes stay in the record beside the error.
  for (int32_t i = 0; i < n; i++) {
    pRcvCmd->xField[i].nKind = row.xField[i].nKind;
    pRcvCmd->xField[i].cValue = pData[i];
    if (row.xField[i].nKind == FIELD_ID && !row.xField[i].Accepts(pData[i])) {
      DCCU_DumpLine("message ID mismatch");
      nResult = DCC_RD_ERR_MSG_ID_MISMATCH;
    }
  }
  return nResult;
}

}  // namespace xpn
