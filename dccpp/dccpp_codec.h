// Tramvel's DCC++ text codec: the read error codes and the receive codes
// above 34, the text of a command, the classification of one answer (the
// awaited one, an unasked report, a failure) and the contents of the two
// answers the driver uses, the writer and reader of the interface thread
// (through the recording port wrappers), and the texts of the codes with the
// small text helpers.
//
// Sources: dccpp_codec.cpp (DCPU_, and the DCPT_ classification),
// dccpp_thread_io.cpp (DCPT_ writer and reader).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "dccpp_ctxt.h"
#include "platform.h"

namespace dccpp {

// ---- codes ------------------------------------------------------------------------

// Receive codes above 34, from 47 on (RCV_NONE = 53 is in dccpp_ctxt.h;
// 52 is unnamed).
enum RcvCode : int32_t { RCV_P2_REPORT = 47, RCV_P3_REPORT, RCV_Q_REPORT, RCV_LOWER_Q_REPORT, RCV_S88_STATE };
static_assert(RCV_S88_STATE == 51);

// Read error codes, kept in a context's nReadError, numbered from 0 in the
// order of their names (DCPU_RdErrorStr).
enum RdError : int32_t {
  E_NO_ERR, E_NO_RESP, E_NO_PROMPT, E_OVRLD, E_D_CV, E_P_CV, E_ARG_FMT, E_UNRC_CMD,
  E_AD_2_LRG, E_SS_2_LRG, E_VAL_2_LRG, E_BOOT_CMD, E_ALRDY_PRG, E_UNDET, E_UNXP_RESP, E_BAD_NUM,
};
static_assert(E_D_CV == 4 && E_ARG_FMT == 6 && E_UNXP_RESP == 14 && E_BAD_NUM == 15);

// ---- command text -----------------------------------------------------------------

// "<" letter, the data words as " %d", ">" into pBuf (nSize bytes, kept
// terminated); its length.
int DCPU_BuildCommandText(const DccppCommand* pSndCmd, char* pBuf, size_t nSize);

// ---- answers ------------------------------------------------------------------------

// E_ARG_FMT without "<" (or with nothing but blanks after it), E_UNXP_RESP
// for a failure answer (X after blanks), else 0.
int32_t DCPT_LookForErrorCode(const char* sText, int32_t nCount);
// E_UNXP_RESP with the report's code in pRcvCmd->nRcvCode[0] for an unasked
// power, Q, q or S88 report; E_ARG_FMT without "<"; else 0.
int32_t DCPT_LookForUnexpectedResponse(DccppCommand* pRcvCmd, const char* sHeader, const char* sText);
// The contents of the two answers the driver uses: the CV value (E_D_CV
// when not four numbers or outside 0..255) and the S88 state. sText is
// changed in place.
int32_t DCPT_GetResponse(int32_t nExpected, char* sText, int32_t nCount);
// The value of the last CV answer read, kept for the host's result request.
extern std::atomic<uint8_t> cCurrentCVValue;
// The answer to a CV write carries the value written, -1 when the station
// could not write it: E_D_CV then (or when it is no CV answer), else 0.
int32_t DCPT_CheckCVWriteAnswer(const char* sText);

// ---- interface-thread path ------------------------------------------------------

// "<" letter, the data words as " %d", ">": written and recorded; true
// when the whole text went out.
int32_t DCPT_SendCommand(plat::Window hWnd, plat::PortHandle hPort, CommandCtxt* pCtxt);

// One answer off the port into pBuf (kAnswerBufferSize characters),
// classified against the expected code and opening; bWait 1: the first
// character is awaited under the time-out factor t, 0: at most 200 ms. The
// read error code (0 when accepted).
int32_t DCPT_ReadCommand(plat::Window hWnd, plat::PortHandle hPort, DccppCommand* pRcvCmd, char* pBuf, int32_t nT,
                         int32_t nExpected, const char* sHeader, int32_t bWait);

// ---- text helpers ------------------------------------------------------------------

// True for 0-9, a-f, A-F.
int32_t DCPU_IsHexaDecimal(char c);
// The n characters as one hexadecimal number; false at the first that is
// not a digit (*pnResult then holds the digits before it).
int32_t DCPU_Ascii2Hexa(const char* sText, int32_t n, uint32_t* pnResult);
// Moves *pnPos forward to the first character of sSet at or after it; false
// with *pnPos on the terminator when there is none.
int32_t DCPU_GetNextCharIndex(const char* sText, const char* sSet, int32_t* pnPos);

// ---- texts ------------------------------------------------------------------------

const char* DCPU_CompletionCodeStr(int32_t nCompletion);
const char* DCPU_RcvCmdMnemonicStr(int32_t nRcvCode);
const char* DCPU_RdErrorStr(int32_t nReadError);

}  // namespace dccpp
