// Frame identification against the receive table, and the direct frame
// writer and reader of the start-up. The start-up path runs before the
// interface thread exists: plain port calls, no recording, no dump lines,
// no emulation, no retries.
//
// Order: identification; start-up writer; start-up reader.
#include "dcc_codec.h"
#include "xpn_commands.h"

namespace xpn {

// ---- identification -------------------------------------------------------------

int32_t XPNI_GetCommand(uint8_t cInstruction, uint8_t cFirstByte, int32_t nNbDataBytes, int32_t bInSendCycle,
                        int32_t* pnRcvCode, int32_t* pbLongLocoFrame) {
  // E7..EF: locomotive frames longer than any row; a Z21 acknowledges with them.
  if (cInstruction == 0xE0 && nNbDataBytes > 6) {
    *pnRcvCode = RCV_ACK;
    *pbLongLocoFrame = 1;
    return 1;
  }
  *pbLongLocoFrame = 0;

  int32_t nCode = RCV_NONE;
  // Rows are tried in table order and the first match wins, so a specific row must stand before a
  // broader one with the same header.
  for (int32_t i = 0; i < kNbRcvCommands; i++) {
    const XpnCommand& row = xRcvCommand[i];
    if (row.cHeader != cInstruction) continue;
    // A negative count in a row accepts a frame of any length.
    if (row.nNbDataBytes >= 0 && row.nNbDataBytes != nNbDataBytes) continue;
    // Only the first byte takes part in identification; ID bytes further on are left to the
    // caller.
    if (row.xField[0].nKind == FIELD_ID && !row.xField[0].Accepts(cFirstByte)) continue;
    nCode = i;
    break;
  }
  // Outside a send cycle a 0x40 frame cannot be an answer, so this overrides whatever the table
  // search gave, even no match.
  if (!bInSendCycle && cInstruction == 0x40) nCode = RCV_FEEDBACK_BROADCAST;
  *pnRcvCode = nCode;
  return nCode != RCV_NONE ? 1 : 0;
}

// ---- start-up writer ----------------------------------------------------------------

int32_t XPNI_SendCommand(plat::Window hWnd, plat::PortHandle hPort, int32_t nSndCode, const DataArray& xData,
                         int32_t bLiUsb) {
  if (nSndCode < 0 || nSndCode >= kNbSndCommands || xSndCommand[nSndCode].nNbDataBytes < 0 ||
      xSndCommand[nSndCode].nNbDataBytes > kNbFields) {
    plat::MessageBox(hWnd, "Unimplemented SND command", "", plat::kMbIconError);
    return 0;
  }
  const XpnCommand& row = xSndCommand[nSndCode];

  uint8_t cFrame[kFrameSize] = {};
  int nPos = 0;
  if (bLiUsb) {
    cFrame[nPos++] = xUSBPrefix[0];
    cFrame[nPos++] = xUSBPrefix[1];
  }
  const int nHeader = nPos;
  const int32_t n = row.nNbDataBytes;
  cFrame[nPos++] = static_cast<uint8_t>(row.cHeader + n);

  bool bFailed = false;
  size_t nNext = 0;
  for (int32_t i = 0; i < n; i++) {
    switch (row.xField[i].nKind) {
      case FIELD_ID: cFrame[nPos++] = row.xField[i].cValue; break;
      case FIELD_BYTE:
      case FIELD_ADDR_HIGH:
      case FIELD_ADDR_LOW:
      case FIELD_DATA: cFrame[nPos++] = xData[nNext++].cValue; break;
      default:
        plat::MessageBox(hWnd, "Unimplemented SND command field", "", plat::kMbIconError);
        bFailed = true;
        nPos++;
        break;
    }
  }
  if (bFailed) return 0;
  cFrame[nPos] = DCCU_GenerateXOR(cFrame, nHeader, nPos - 1);
  nPos++;

  uint32_t nWritten = 0;
  bool bOk = plat::WritePort(hPort, cFrame, static_cast<uint32_t>(nPos), &nWritten);
  return bOk && nWritten == static_cast<uint32_t>(nPos) ? 1 : 0;
}

// ---- start-up reader ------------------------------------------------------------------

int32_t XPNI_ReadCommand(plat::Window, plat::PortHandle hPort, int32_t* pnRcvCode, DataArray* pxFields,
                         int32_t bLiUsb) {
  uint8_t cFrame[kFrameSize] = {};
  // Cleared before the first read, so an early error leaves no old values; *pnRcvCode stays
  // untouched until the frame is accepted.
  for (XpnField& f : *pxFields) {
    f.nKind = FIELD_NONE;
    f.cValue = 0;
  }

  const uint32_t nHeaderLen = bLiUsb ? 3 : 1;
  uint32_t nRead = 0;
  if (!plat::ReadPort(hPort, cFrame, nHeaderLen, &nRead) || nRead < nHeaderLen) return DCC_RD_ERR_NO_HEADER;
  if (bLiUsb && (cFrame[0] != 0xFF || (cFrame[1] != xUSBPrefix[1] && cFrame[1] != kUsbBroadcastPrefix)))
    return DCC_RD_ERR_WRONG_USB_PREFIX;

  const int nHeader = static_cast<int>(nHeaderLen) - 1;
  const uint8_t cInstruction = cFrame[nHeader] & 0xF0;
  const int32_t n = cFrame[nHeader] & 0x0F;
  const uint8_t* pData = cFrame + nHeaderLen;
  uint32_t nBody = 0;
  // One byte more than the count, for the checksum.
  if (!plat::ReadPort(hPort, cFrame + nHeaderLen, static_cast<uint32_t>(n + 1), &nBody) ||
      nBody < static_cast<uint32_t>(n + 1))
    return DCC_RD_ERR_NO_DATA_BYTES;
  if (DCCU_GenerateXOR(cFrame, nHeader, nHeader + n) != pData[n]) return DCC_RD_ERR_XOR_MISMATCH;

  int32_t nCode = RCV_NONE;
  int32_t bLongLocoFrame = 0;
  // Passing 1 for the send cycle lets the table decide on 0x40 frames, since an answer is expected
  // here.
  if (!XPNI_GetCommand(cInstruction, pData[0], n, 1, &nCode, &bLongLocoFrame)) return DCC_RD_ERR_COMMAND_UNKNOWN;
  if (nCode == RCV_UNSUPPORTED_COMMAND) return DCC_RD_ERR_UNSUPPORTED_COMMAND;

  // Variable-length frames and long locomotive frames are refused here.
  const XpnCommand& row = xRcvCommand[nCode];
  if (row.nNbDataBytes < 0) return DCC_RD_ERR_COMMAND_NOT_IMPLEMENTED;
  // Identification has already matched the length for table rows, so this stops long locomotive
  // frames, reported as RCV_ACK without a length check.
  if (row.nNbDataBytes != n) return DCC_RD_ERR_NB_BYTES_MISMATCH;

  *pnRcvCode = nCode;
  int32_t nResult = DCC_RD_ERR_NONE;
  size_t nOut = 0;
  for (int32_t i = 0; i < n; i++) {
    const XpnField& field = row.xField[i];
    if (field.nKind == FIELD_ID) {
      // The loop goes on after a mismatch, so the fields and the code are filled in even when an
      // error is returned.
      if (pData[i] != field.cValue) nResult = DCC_RD_ERR_MSG_ID_MISMATCH;
    } else if (field.nKind == FIELD_DATA) {
      (*pxFields)[nOut].nKind = FIELD_DATA;
      (*pxFields)[nOut].cValue = pData[i];
      // Data bytes are packed from index 0: a row of ID, data, data fills entries 0 and 1.
      nOut++;
    }
  }
  return nResult;
}

}  // namespace xpn
