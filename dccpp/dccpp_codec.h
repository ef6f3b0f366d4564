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

// Codes of the driver's own, above the named ones, for frames the host
// never sees as such: a DCC-EX frame that is never an answer (loco
// broadcasts, diagnostics, display lines, ...), and the station's start-up
// text arriving unasked (a restart).
constexpr int32_t RCV_STATION_FRAME = 54;
constexpr int32_t RCV_STATION_RESTART = 55;

// Read error codes, kept in a context's nReadError, numbered from 0 in the
// order of their names (DCPU_RdErrorStr).
enum RdError : int32_t {
  E_NO_ERR,
  E_NO_RESP,
  E_NO_PROMPT,
  E_OVRLD,
  E_D_CV,
  E_P_CV,
  E_ARG_FMT,
  E_UNRC_CMD,
  E_AD_2_LRG,
  E_SS_2_LRG,
  E_VAL_2_LRG,
  E_BOOT_CMD,
  E_ALRDY_PRG,
  E_UNDET,
  E_UNXP_RESP,
  E_BAD_NUM,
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

// The start-up text a station sends when it (re)starts: its banner (either
// kind), the stock station's "<N0: ...>", DCC-EX's first line. Never an
// answer: E_UNXP_RESP with RCV_STATION_RESTART, else 0.
int32_t DCPT_LookForStartUpText(DccppCommand* pRcvCmd, const char* sText);
// The banner itself, "<i...>": the last of DCC-EX's start-up text; and the
// first of it, DCC-EX's first line after a reset.
bool DCPT_IsBanner(const char* sText);
bool DCPT_IsFirstStartUpLine(const char* sText);

// A frame of a DCC-EX station against the command awaiting an answer (null
// while none does): 0 for its answer, else E_UNXP_RESP with the code of an
// unasked power or sensor report, RCV_STATION_FRAME for a frame that is
// never an answer, or RCV_NONE for a frame no command awaits. Openings are
// compared whole: only the awaited letter is an answer.
int32_t DCPT_LookForDccExFrame(DccppCommand* pRcvCmd, const DccppCommand* pAwaiting, const char* sText);

// An answer with the right opening must also name what was asked: the CV
// of a CV command, the register of a throttle command, the turnout of an
// accessory operation. E_UNXP_RESP (no code) when it names another, else 0.
int32_t DCPT_CheckAnswerFits(const DccppCommand* pAwaiting, const char* sText);

// The track power a frame reports for the main track: POWER_ON or
// POWER_OFF for "<p1>", "<p0>", "<p2>" (and DCC-EX's "<p0 A>", "<p1 MAIN>"),
// POWER_UNKNOWN for anything else (the programming track's too). Leading
// line ends and blanks are skipped.
int32_t DCPU_PowerReported(const char* sText);
// A DCC-EX sensor report "<Q id>" (active) or "<q id>": 1 with its id.
int32_t DCPU_ReadSensorReport(const char* sText, int32_t* pnId, int32_t* pbActive);

// The text a DCC-EX station is sent for the command where it differs from
// the stock one (an accessory's definition and operation, the detector
// requests); its length, or -1 when the stock text is the one.
int DCPU_BuildDccExCommandText(int32_t nSndCode, const DccppCommand* pSndCmd, char* pBuf, size_t nSize);
// A DCC-EX station gives no answer to the detector requests (they ask its
// sensors, which answer as reports).
bool DCPU_DccExAwaitsNoAnswer(int32_t nSndCode);

// ---- interface-thread path ------------------------------------------------------

// "<" letter, the data words as " %d", ">": written and recorded; true
// when the whole text went out.
int32_t DCPT_SendCommand(plat::Window hWnd, plat::PortHandle hPort, CommandCtxt* pCtxt);

// One answer off the port into pBuf (kAnswerBufferSize characters),
// classified against the expected code and opening; bWait 1: the first
// character is awaited under the time-out factor t, 0: at most 200 ms. The
// read error code (0 when accepted).
// pAwaiting (the send command, null while idle) adds the checks an answer
// must pass besides its opening (DCPT_CheckAnswerFits) and, for a DCC-EX
// station, the frames of DCPT_LookForDccExFrame.
int32_t DCPT_ReadCommand(plat::Window hWnd, plat::PortHandle hPort, DccppCommand* pRcvCmd, char* pBuf, int32_t nT,
                         int32_t nExpected, const char* sHeader, int32_t bWait,
                         const DccppCommand* pAwaiting = nullptr);

// ---- text helpers ------------------------------------------------------------------

// Line ends and blanks: what may stand between two frames, part of neither.
constexpr bool DCPU_IsFrameGap(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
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
