// The check byte and the frame layout of XpressNet, and the texts of the read error,
// receive and completion codes shown by the diagnostics.
#include "dcc_codec.h"

namespace xpn {

// Both ends of the range are included, and a range with nLast below nFirst gives 0. The indexes
// are not checked against the buffer. For 21 81 the result is A0; run over a frame together with
// its check byte, the result is 0.
uint8_t DCCU_GenerateXOR(const uint8_t* pBuf, int32_t nFirst, int32_t nLast) {
  uint8_t c = 0;
  for (int32_t i = nFirst; i <= nLast; i++) c ^= pBuf[i];
  return c;
}

// Lays out prefix, header, data and check byte and returns the total length, n + 2 or with prefix
// n + 4, or -1 if the count is out of range. cFrame therefore needs room for kNbFields + 4 bytes.
int32_t DCCU_BuildFrame(const XpnCommand* pSndCmd, int32_t bLiUsb, uint8_t (&cFrame)[kFrameSize]) {
  // Cleared before the count is checked, so the caller finds zeros behind a short frame and an
  // all-zero buffer after a refusal.
  for (uint8_t& c : cFrame) c = 0;
  const int32_t n = pSndCmd->nNbDataBytes;
  // A negative count marks an unimplemented command. The upper limit keeps the copy below inside
  // xField.
  if (n < 0 || n > kNbFields) return -1;
  int32_t nPos = 0;
  if (bLiUsb) {
    cFrame[nPos++] = xUSBPrefix[0];
    cFrame[nPos++] = xUSBPrefix[1];
  }
  // The prefix is not covered by the check byte.
  const int32_t nHeader = nPos;
  // cHeader holds only the upper half; the count fills the lower one, as in 0xE0 + 4 = 0xE4.
  cFrame[nPos++] = static_cast<uint8_t>(pSndCmd->cHeader + n);
  for (int32_t i = 0; i < n; i++) cFrame[nPos++] = pSndCmd->xField[i].cValue;
  // nPos now stands on the place of the check byte, so the sum ends one before it. With a prefix
  // and one data byte it covers indexes 2 and 3 and is stored at 4. Without data it covers the
  // header alone.
  cFrame[nPos] = DCCU_GenerateXOR(cFrame, nHeader, nPos - 1);
  return nPos + 1;
}

namespace {

// The code itself is the index, so the order must follow the numeric values of the codes; an entry
// left out would shift every name after it.
constexpr const char* kRdErrorNames[] = {
    "DCC_RD_ERR_NONE",                           //  0
    "DCC_RD_ERR_COMMAND_NOT_IMPLEMENTED",        //  1
    "DCC_RD_ERR_NO_HEADER",                      //  2
    "DCC_RD_ERR_UNCOMPLETE_HEADER",              //  3
    "DCC_RD_ERR_WRONG_USB_PREFIX",               //  4
    "DCC_RD_ERR_NO_DATA_BYTES",                  //  5
    "DCC_RD_ERR_BAD_NB_DATA_BYTES",              //  6
    "DCC_RD_ERR_XOR_MISMATCH",                   //  7
    "DCC_RD_ERR_COMMAND_UNKNOWN",                //  8
    "DCC_RD_ERR_NB_BYTES_MISMATCH",              //  9
    "DCC_RD_ERR_MSG_ID_MISMATCH",                // 10
    "DCC_RD_ERR_EXPECTED_COMMAND_NOT_RECEIVED",  // 11
    "DCC_RD_ERR_UNSUPPORTED_COMMAND",            // 12
};

// Null where the diagnostics have no name for the code.
constexpr const char* kRcvNames[] = {
    "RCV_PC_IF_ERROR",                     //  0
    "RCV_IF_CS_ERROR",                     //  1
    "RCV_UNKNOWN_COMM_ERROR",              //  2
    "RCV_ACK",                             //  3
    "RCV_NO_CS_TIME_SLOT",                 //  4
    "RCV_IF_BUFFER_OVERFLOW",              //  5
    "COMMAND_NOT_UNDERSTOOD",              //  6
    "RCV_NORMAL_OPER_RESUMED",             //  7
    "RCV_TRACK_POWER_OFF",                 //  8
    "RCV_EMERGENCY_STOP",                  //  9
    "RCV_SERVICE_MODE_ENTRY",              // 10
    "RCV_FEEDBACK_BROADCAST",              // 11
    "RCV_PROG_SHORT_CIRCUIT",              // 12
    "RCV_PROG_DATA_BYTE_NOT_FOUND",        // 13
    "RCV_PROG_CMDSTATION_BUSY",            // 14
    "RCV_PROG_CMDSTATION_READY",           // 15
    "RCV_SRVC_MODE_RESP_REG_PAGED",        // 16
    "RCV_SRVC_MODE_RESP_DIRECT_CV",        // 17
    "RCV_CMDSTATION_SOFT_V_ANSWER_XBUS",   // 18
    "RCV_CMDSTATION_SOFT_V_ANSWER_XPNET",  // 19
    "RCV_CMDSTATION_STATUS",               // 20
    "RCV_TRANSFER_ERRORS",                 // 21
    "RCV_CMD_STATION_BUSY",                // 22
    "RCV_UNSUPPORTED_COMMAND",             // 23
    "RCV_ACCESSORY_INFO",                  // 24
    nullptr,                               // 25 RCV_DETECTOR_INFO
    "RCV_NORMAL_LOCO_INFO",                // 26
    "RCV_MULTI_UNIT_LOCO_INFO",            // 27
    "RCV_MULTI_UNIT_AD_LOCO_INFO",         // 28
    "RCV_DOUBLE_HEADER_LOCO_INFO",         // 29
    "RCV_LOCO_OPER_BY_ANOTHER_DEVICE",     // 30
    "RCV_FUNCTION_STATUS",                 // 31
    "RCV_LOCO_AD_RETRIEVAL",               // 32
    "RCV_DOUBLE_HEADER_ERROR",             // 33
    "RCV_MU_DH_ERROR",                     // 34
    "RCV_LENZ_IF_V_ANSWER",                // 35
    nullptr,                               // 36 RCV_LENZ_IF_SET_ADDRESS_ACK
    "RCV_LENZ_IF_SET_BD_RATE_ACK",         // 37
    nullptr,                               // 38
    nullptr,                               // 39
    nullptr,                               // 40 RCV_DETECTOR_BROADCAST
    nullptr,                               // 41 RCV_ACCESSORY_BROADCAST
    nullptr,                               // 42
    nullptr,                               // 43
    nullptr,                               // 44
    nullptr,                               // 45
    nullptr,                               // 46
    "RCV_NB_RCV_COMMANDS",                 // 47
    "RCV_NONE",                            // 48
};

// Indexed by the completion code in the same way, so a new name belongs at the position of its
// value.
constexpr const char* kCompletionNames[] = {
    "DGI_COMP_NONE",          // 0
    "DGI_COMP_OK",            // 1
    "DGI_COMP_OK_RD",         // 2
    "DGI_COMP_READ_ERR",      // 3
    "DGI_COMP_PROT_ERR",      // 4
    "DGI_COMP_PROG_ERR",      // 5
    "DGI_COMP_MUDH_ERR",      // 6
    "DGI_COMP_OPER_ERR",      // 7
    "DGI_COMP_WRITE_FAILED",  // 8
};

// N is deduced from the table, so the limit follows when a table grows. sOther covers negative
// codes, codes past the end and null entries alike.
template <size_t N>
const char* Lookup(const char* const (&names)[N], int32_t nCode, const char* sOther) {
  // The range tests must come first: they keep names[nCode] from being read with a bad index.
  if (nCode < 0 || nCode >= static_cast<int32_t>(N) || names[nCode] == nullptr) return sOther;
  return names[nCode];
}

}  // namespace

// The result points to a string literal, so it stays valid and must not be freed. Code 7 gives the
// XOR mismatch name, 13 the fallback text.
const char* DCCU_RdErrorStr(int32_t nReadError) { return Lookup(kRdErrorNames, nReadError, "unknown error code"); }

// Codes with a null entry, such as 25, give the same fallback as codes outside the table, so that
// text does not prove the code is invalid.
const char* DCCU_RcvCmdMnemonicStr(int32_t nRcvCode) { return Lookup(kRcvNames, nRcvCode, "Unrecognized rd command"); }

const char* DCCU_CompletionCodeStr(int32_t nCompletion) {
  return Lookup(kCompletionNames, nCompletion, "unrecognized completion code");
}

}  // namespace xpn
