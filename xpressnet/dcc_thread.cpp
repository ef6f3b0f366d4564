// Ferlane's interface-thread module: queueing and the hand-over to the host.
#include "dcc_thread.h"

namespace xpn {

int32_t DCCT_ScheduleSndMsg(plat::Window, const CmdTag* pCmdTag, int32_t nSndCode, const DataArray& xData,
                            int32_t bShowBytes, uint32_t nPriority) {
  int32_t bQueued = Lists::Schedule(pCmdTag ? pCmdTag->nWord : nullptr, nPriority, [&](CommandCtxt& c) {
    DCCU_CopySndCommand(nSndCode, xData, &c);
    c.bShowBytes = bShowBytes;
  });
  if (bQueued) DCCT_NotifyQueued();
  return bQueued;
}

int32_t DCCT_GetNextExpectedResponse(DgiResponse* pResponse) { return Lists::GetNextExpectedResponse(pResponse); }

int32_t DCCT_GetNextUnExpectedMessage(DgiMessage* pMessage) { return Lists::GetNextUnExpectedMessage(pMessage); }

void DCCT_NotifyQueued() {}

}  // namespace xpn
