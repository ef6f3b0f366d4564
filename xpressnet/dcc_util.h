// Ferlane utilities: the driver context, command contexts and lists, the
// traffic FIFOs and dump file. (Codec, detector state and decoding
// declarations live in their own headers.)
#pragma once

#include <cstdio>

#include "ctxt_lists.h"
#include "dcc_ctxt.h"
#include "traffic_fifo.h"

namespace xpn {

// ---- driver context ------------------------------------------------------------

extern DccCtxt xDccCtxt;

// ---- traffic FIFOs ------------------------------------------------------------

struct CmdFifoEntry {
  int32_t lTime = 0;
  int32_t bSend = 0;
  int32_t bBroadcast = 0;
  int32_t bPatched = 0;
  int32_t nNbBytes = 0;
  int32_t nEmulState = 0;
  int32_t nEmulSubIndex = 0;
  uint8_t cData[16] = {};
};

struct FifoTraits {
  using Entry = CmdFifoEntry;
  static int32_t Tick() { return xDccCtxt.lTick.load(std::memory_order_relaxed); }
  static int FormatLine(const Entry& e, bool bFull, char* pBuf, size_t nSize);
};

using Fifo = core::TrafficFifo<FifoTraits>;
extern Fifo xFifo;
// DumpDbgFifo, DumpDbgFifoToFile, DumpCmdFifo, DumpCmdFifoToFile and
// PrintMessageToFile: the FIFO's own, under this driver's names.
DGI_FIFO_OPERATIONS(DCCU_, core::kBoxCmdEntries)

void DCCU_CopyBufferToFifo(const uint8_t* pBytes, int nCount, int bSent, int bNewEntry, int bGenerated);
void DCCU_SetLastFifoEntryAsBroadcast();
int32_t DCCU_SetLastRdFifoEntryAsPatched(uint8_t c0, uint8_t c1, uint8_t c2);
// The dump file "XpressNet.txt" (null while not open).
inline FILE* DCCU_DumpFile() { return xFifo.DumpFile(); }

// ---- command contexts and lists -------------------------------------------------

// New, Detach, FreeCommandCtxtEnv, Create, Copy and ClearCommandCtxt: the
// shared framework's, under this driver's names (after the list traits).
inline CommandCtxt* DCCU_ClearCommandCtxt(CommandCtxt* pCtxt);
XpnCommand* DCCU_ClearCommand(XpnCommand* pCmd);
core::Tag* DCCU_ClearCmdTag(core::Tag* pTag);
// Fills the send record from the row of nSndCode; returns the row's length.
int32_t DCCU_CopySndCommand(int32_t nSndCode, const DataArray& xData, CommandCtxt* pCtxt);
// Files a copy of the context on the message / error list (lock held).
CommandCtxt* DCCU_FileMessage(const CommandCtxt& ctxt);
CommandCtxt* DCCU_FileError(const CommandCtxt& ctxt);

// ---- decoding into generic records (dcc_decode.cpp) -------------------------------

// Receive code that the host sees for a collected answer / message.
int32_t DCCU_DecodeResponse(CommandCtxt& ctxt, DgiResponse& response);
void DCCU_DecodeMessage(CommandCtxt& ctxt, DgiMessage& message);

// ---- list traits -----------------------------------------------------------------

struct ListTraits : core::CtxtStates<STATE_QUEUED, STATE_ACTIVE, STATE_ANSWERED, STATE_DONE> {
  using Ctxt = CommandCtxt;
  static DccCtxt& Dcc() { return xDccCtxt; }
  static constexpr bool kDetachClearsCurrent = false;
  static void ResetOwnCounters() { xDccCtxt.lNbUnunderstoodMsg = 0; }
  static void ClearCommandCtxt(Ctxt& c) { DCCU_ClearCommandCtxt(&c); }
  static void ClearCmdTag(core::Tag& t) { DCCU_ClearCmdTag(&t); }
  static void OnNewCtxt(Ctxt&) {}
  static void OnCollect(const Ctxt&) {}
  static bool SkipOnCollect(const Ctxt&) { return false; }
  static void OnSkip(const Ctxt&) {}
  static void OnError(const Ctxt&) {}
  static int32_t DecodeResponse(Ctxt& c, DgiResponse& r) { return DCCU_DecodeResponse(c, r); }
  static void DecodeMessage(Ctxt& c, DgiMessage& m) { DCCU_DecodeMessage(c, m); }
};

using Lists = core::CtxtLists<ListTraits>;

DGI_CTXT_LIST_OPERATIONS(DCCU_)

}  // namespace xpn
