// Tramvel utilities: the driver context, command contexts and lists over the
// shared framework, the traffic FIFOs with Tramvel's line formats, the dump
// and debug files, and the code names of the diagnostics.
#pragma once

#include <cstdio>

#include "dccpp_ctxt.h"
#include "ctxt_lists.h"
#include "traffic_fifo.h"

namespace dccpp {

// ---- codes ------------------------------------------------------------------------

// Receive codes above 34, from 47 on (RCV_NONE = 53 is in cmd_records.h;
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

// ---- text helpers ------------------------------------------------------------------

// True for 0-9, a-f, A-F.
int32_t DCPU_IsHexaDecimal(char c);
// The n characters as one hexadecimal number; false at the first that is
// not a digit (*pnResult then holds the digits before it).
int32_t DCPU_Ascii2Hexa(const char* sText, int32_t n, uint32_t* pnResult);
// Moves *pnPos forward to the first character of sSet at or after it; false
// with *pnPos on the terminator when there is none.
int32_t DCPU_GetNextCharIndex(const char* sText, const char* sSet, int32_t* pnPos);

const char* DCPU_CompletionCodeStr(int32_t nCompletion);
const char* DCPU_RcvCmdMnemonicStr(int32_t nRcvCode);
const char* DCPU_RdErrorStr(int32_t nReadError);

// ---- driver context ---------------------------------------------------------------

extern DccCtxt xDccCtxt;
// Serial number of the last context taken (lock held), stored in lCmdId.
extern int32_t lCurrentCommandCtxtIndex;

// ---- traffic FIFOs ----------------------------------------------------------------

struct CmdFifoEntry {
  int32_t lTime = 0;
  int32_t bSend = 0;
  int32_t nCmdType = CMD_TYPE_USER;  // type the bytes were recorded under
  int32_t nNbBytes = 0;
  uint8_t cData[12] = {};
};

// Hexadecimal bytes are shown only for entries this short.
constexpr int kMaxHexBytesShown = 8;

struct FifoTraits {
  using Entry = CmdFifoEntry;
  static int32_t Tick() { return xDccCtxt.lTick.load(std::memory_order_relaxed); }
  static int FormatLine(const Entry& e, bool bFull, char* pBuf, size_t nSize);
  static constexpr bool kNestedFullDump = true;
};

using Fifo = core::TrafficFifo<FifoTraits>;
extern Fifo xFifo;
// DumpDbgFifo, DumpDbgFifoToFile, DumpCmdFifo, DumpCmdFifoToFile and
// PrintMessageToFile: the FIFO's own, under this driver's names.
DGI_FIFO_OPERATIONS(DCPU_, core::kCmdFifoSize)

void DCPU_CopyBufferToFifo(const uint8_t* pBytes, int nCount, int bSent, int bNewEntry, int32_t nCmdType);
// Re-tags a local command's entries, from its newest sent entry on.
void DCPU_UpdateLastCmdFifoEntry(const CommandCtxt* pCtxt);

// The dump file "DCCpp.txt" and the debug file "DBG_DCCpp.txt", created in
// the current folder with mode "w"; 1 when opened.
int32_t DCPU_OpenDumpFile();
void DCPU_CloseDumpFile();
int32_t DCPU_OpenDebugFile();
void DCPU_CloseDebugFile();
// The dump file (null while not open).
inline FILE* DCPU_DumpFile() { return xFifo.DumpFile(); }
bool DCPU_IsDebugFileOpen();

// One debug line "time %ld -> %s\r\n"; nothing while the debug file is closed.
void DCPU_PrintDebugMessage(const char* sText);
// The same with a printf-style text, formatted only while the file is open.
void DCPU_PrintDebugFormat(const char* sFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// ---- command contexts and lists ---------------------------------------------------

// New, Detach, FreeCommandCtxtEnv, Create, Copy and ClearCommandCtxt: the
// shared framework's, under this driver's names (after the list traits).
inline CommandCtxt* DCPU_ClearCommandCtxt(CommandCtxt* pCtxt);
DccppCommand* DCPU_ClearCommand(DccppCommand* pCmd);
core::Tag* DCPU_ClearCmdTag(core::Tag* pTag);
// Fills the send command from the row of nSndCode and the first nNbData
// words; returns the row's nNbParams (0 for a code outside the table).
int32_t DCPU_CopySndCommand(int32_t nSndCode, int32_t nNbData, const DataArray& xData, CommandCtxt* pCtxt);

// ---- mapping into generic records (dccpp_map.cpp) -----------------------------------

// Fills the response's entries from a collected answer; returns the receive
// code the host sees.
int32_t DCPU_MapResponseToGeneric(DgiResponse* pResponse, CommandCtxt* pCtxt, int32_t nRcvCode);
// Fills a message's entries from an event message (word 9 already set).
int32_t DCPU_MapMessageToGeneric(DgiMessage* pMessage, CommandCtxt* pCtxt);

// ---- list traits ---------------------------------------------------------------------

struct ListTraits : core::CtxtStates<STATE_QUEUED, STATE_ACTIVE, STATE_ANSWERED, STATE_DONE> {
  using Ctxt = CommandCtxt;
  static DccCtxt& Dcc() { return xDccCtxt; }
  static constexpr bool kDetachClearsCurrent = true;
  static void ResetOwnCounters() {
    xDccCtxt.lNbRefreshCmdSent = 0;
    xDccCtxt.lNbLocalCmdSent = 0;
    xDccCtxt.lNbUserCmdSent = 0;
  }
  static void ClearCommandCtxt(Ctxt& c) { DCPU_ClearCommandCtxt(&c); }
  static void ClearCmdTag(core::Tag& t) { DCPU_ClearCmdTag(&t); }
  static void OnNewCtxt(Ctxt& c) { c.lCmdId = ++lCurrentCommandCtxtIndex; }
  // Finished local commands are cleared away unreported.
  static bool SkipOnCollect(const Ctxt& c) { return c.nCmdType == CMD_TYPE_LOCAL; }
  // The collection's debug trace (dccpp_thread.cpp).
  static void OnCollect(const Ctxt& c);
  static void OnError(const Ctxt& c);
  static void OnSkip(const Ctxt& c);
  static void OnForward(const Ctxt& c);
  static int32_t DecodeResponse(Ctxt& c, DgiResponse& r);
  static void DecodeMessage(Ctxt& c, DgiMessage& m);
};

using Lists = core::CtxtLists<ListTraits>;

DGI_CTXT_LIST_OPERATIONS(DCPU_)

}  // namespace dccpp
