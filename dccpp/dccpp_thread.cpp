// Tramvel's interface-thread module: queueing, the hand-over to the host and
// the trace of each collection.
//
// Order: queueing; hand-over; collection trace (list hooks).
#include "dccpp_thread.h"

#include "dccpp_commands.h"

namespace dccpp {

// ---- queueing -------------------------------------------------------------------------

int32_t DCPT_ScheduleSndMsg(plat::Window, const CmdTag* pCmdTag, int32_t nSndCode, int32_t nNbData,
                            const DataArray& xData, int32_t bShowBytes, int32_t nCmdType, uint32_t nPriority) {
  // A code outside the table would give the thread a command it cannot write.
  if (nSndCode < 0 || nSndCode >= kNbSndCommands) return 0;
  return Lists::Schedule(pCmdTag ? pCmdTag->nWord : nullptr, nPriority, [&](CommandCtxt& c) {
    c.nSndCode = nSndCode;
    c.nCmdType = nCmdType;
    if (nCmdType == CMD_TYPE_LOCAL)
      xDccCtxt.lNbLocalCmdSent++;
    else
      xDccCtxt.lNbUserCmdSent++;
    DCPU_CopySndCommand(nSndCode, nNbData, xData, &c);
    c.bShowBytes = bShowBytes;
  });
}

// ---- hand-over ----------------------------------------------------------------------------

int32_t DCPT_GetNextExpectedResponse(DgiResponse* pResponse) { return Lists::GetNextExpectedResponse(pResponse); }

int32_t DCPT_GetNextUnExpectedMessage(DgiMessage* pMessage) { return Lists::GetNextUnExpectedMessage(pMessage); }

// ---- collection trace (list hooks) ----------------------------------------------------------

void ListTraits::OnCollect(const CommandCtxt& c) {
  DCPU_PrintDebugFormat("Get cmd %d (%ld) type %d, expected response %d completion %d", c.nSndCode,
                        static_cast<long>(c.lCmdId), c.nCmdType, c.nRcvCode, c.nCompletion);
}

void ListTraits::OnError(const CommandCtxt& c) {
  DCPU_PrintDebugFormat("Get cmd %d (%ld) expected response: ERROR", c.nSndCode, static_cast<long>(c.lCmdId));
}

void ListTraits::OnSkip(const CommandCtxt&) { DCPU_PrintDebugMessage("local: not forwarded"); }

void ListTraits::OnForward(const CommandCtxt&) { DCPU_PrintDebugMessage("standard: forwarded to main"); }

int32_t ListTraits::DecodeResponse(CommandCtxt& c, DgiResponse& r) {
  int32_t nRcvCode = DCPU_MapResponseToGeneric(&r, &c, c.nRcvCode);
  DCPU_PrintDebugFormat("Get cmd %d (%ld) -> MapResponseToGeneric", c.nSndCode, static_cast<long>(c.lCmdId));
  return nRcvCode;
}

// The event code is in word 9 before the mapping looks at the message.
void ListTraits::DecodeMessage(CommandCtxt& c, DgiMessage& m) {
  m.nRcvCode = c.nRcvCode;
  DCPU_MapMessageToGeneric(&m, &c);
}

}  // namespace dccpp
