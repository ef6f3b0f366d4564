// Tramvel utilities: the driver context, command contexts and lists over the
// shared framework, the traffic FIFOs with Tramvel's line formats, the dump
// file. (The codes and their names are dccpp_codec's; the debug trace is
// dccpp_trace's.)
#pragma once

#include <cstdio>

#include "ctxt_lists.h"
#include "dccpp_ctxt.h"
#include "dccpp_trace.h"
#include "traffic_fifo.h"

namespace dccpp {

// ---- driver context ---------------------------------------------------------------

extern DccCtxt xDccCtxt;
// The station found at the start is a DCC-EX one.
inline bool DCPU_IsDccEx() { return xDccCtxt.nStationKind.load() == STATION_DCCEX; }
// What the station said of its track power: the status word follows.
void DCPU_SetPowerState(int32_t nPowerState);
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

// The dump file "DCCpp.txt", created in the current folder with mode "w";
// 1 when opened. (The debug file: dccpp_trace.h.)
int32_t DCPU_OpenDumpFile();
void DCPU_CloseDumpFile();
// The dump file (null while not open).
inline FILE* DCPU_DumpFile() { return xFifo.DumpFile(); }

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
    xDccCtxt.lNbStationFrames = 0;
    xDccCtxt.lNbSensorsIgnored = 0;
    xDccCtxt.lNbRestarts = 0;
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
