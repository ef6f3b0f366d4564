// Ferlane's XpressNet frame codec: the check byte, the frame writer and
// reader of the interface thread (through the recording port wrappers), the
// frame identification against the receive table, the direct start-up
// writer and reader (plain port calls, nothing recorded), and the texts of
// the read error, receive and completion codes.
//
// Sources: dcc_codec.cpp (DCCU_), dcc_thread_io.cpp (DCCT_),
// xpni_codec.cpp (XPNI_).
#pragma once

#include <cstdint>

#include "dcc_ctxt.h"
#include "platform.h"

namespace xpn {

// Read error codes.
enum RdError : int32_t {
  DCC_RD_ERR_NONE = 0,
  DCC_RD_ERR_COMMAND_NOT_IMPLEMENTED = 1,
  DCC_RD_ERR_NO_HEADER = 2,
  DCC_RD_ERR_UNCOMPLETE_HEADER = 3,
  DCC_RD_ERR_WRONG_USB_PREFIX = 4,
  DCC_RD_ERR_NO_DATA_BYTES = 5,
  DCC_RD_ERR_BAD_NB_DATA_BYTES = 6,
  DCC_RD_ERR_XOR_MISMATCH = 7,
  DCC_RD_ERR_COMMAND_UNKNOWN = 8,
  DCC_RD_ERR_NB_BYTES_MISMATCH = 9,
  DCC_RD_ERR_MSG_ID_MISMATCH = 10,
  DCC_RD_ERR_EXPECTED_COMMAND_NOT_RECEIVED = 11,
  DCC_RD_ERR_UNSUPPORTED_COMMAND = 12,
};

// Longest frame: LI-USB prefix, header, 15 data bytes, check byte.
constexpr int kFrameSize = 19;
inline constexpr uint8_t xUSBPrefix[2] = {0xFF, 0xFE};
constexpr uint8_t kUsbBroadcastPrefix = 0xFD;

// XOR of pBuf[nFirst] .. pBuf[nLast].
uint8_t DCCU_GenerateXOR(const uint8_t* pBuf, int32_t nFirst, int32_t nLast);
// The frame of a send record (LI-USB prefix, header, data, check byte) into
// cFrame, zeroed first; its length, or -1 for a length no frame can carry.
int32_t DCCU_BuildFrame(const XpnCommand* pSndCmd, int32_t bLiUsb, uint8_t (&cFrame)[kFrameSize]);

// ---- interface-thread path ------------------------------------------------------

// Writes the send record as one frame; 1 when all of it was written.
int32_t DCCT_SendCommand(plat::Window hWnd, plat::PortHandle hPort, const XpnCommand* pSndCmd, int32_t bLiUsb,
                         int32_t bShowBytes);
// Reads the header part (prefix and header byte) into pFrame; returns 0,
// DCC_RD_ERR_NO_HEADER, DCC_RD_ERR_UNCOMPLETE_HEADER or
// DCC_RD_ERR_WRONG_USB_PREFIX. *pnRead: bytes read; *pbBroadcast: the
// LI-USB broadcast prefix FF FD.
int32_t DCCT_ReadHeader(plat::PortHandle hPort, uint8_t* pFrame, uint32_t* pnRead, int32_t nAttempts,
                        int32_t bInSendCycle, int32_t bLiUsb, int32_t* pbBroadcast);
// Reads, checks and identifies one frame into the receive record; returns a
// read error code. After a framing error the record holds the raw bytes.
int32_t DCCT_ReadCommand(plat::Window hWnd, plat::PortHandle hPort, XpnCommand* pRcvCmd, int32_t nAttempts,
                         int32_t bInSendCycle, int32_t bLiUsb, int32_t* pbBroadcast, int32_t bShowBytes);

// ---- identification and start-up path ------------------------------------------

// Identifies a frame by instruction (header & 0xF0), first data byte and
// length; 1 when identified. *pbLongLocoFrame: E7..EF, taken as RCV_ACK.
int32_t XPNI_GetCommand(uint8_t cInstruction, uint8_t cFirstByte, int32_t nNbDataBytes, int32_t bInSendCycle,
                        int32_t* pnRcvCode, int32_t* pbLongLocoFrame);
// Start-up writer: the row of nSndCode with its variable bytes from xData,
// written straight to the port; 1 when all of it was written.
int32_t XPNI_SendCommand(plat::Window hWnd, plat::PortHandle hPort, int32_t nSndCode, const DataArray& xData,
                         int32_t bLiUsb);
// Start-up reader: one frame with one port read per part; the FIELD_DATA
// bytes are appended to *pxFields. Returns a read error code.
int32_t XPNI_ReadCommand(plat::Window hWnd, plat::PortHandle hPort, int32_t* pnRcvCode, DataArray* pxFields,
                         int32_t bLiUsb);

// ---- texts ------------------------------------------------------------------------

const char* DCCU_RdErrorStr(int32_t nReadError);
const char* DCCU_RcvCmdMnemonicStr(int32_t nRcvCode);
const char* DCCU_CompletionCodeStr(int32_t nCompletion);

}  // namespace xpn
