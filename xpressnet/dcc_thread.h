// Ferlane's interface-thread module: queueing, hand-over to the host, and
// (in the thread sources) the interface thread itself.
#pragma once

#include "dcc_util.h"

namespace xpn {

// Queues a command; 1 queued, 0 refused (send list full for priority 0..2).
int32_t DCCT_ScheduleSndMsg(plat::Window hWnd, const CmdTag* pCmdTag, int32_t nSndCode, const DataArray& xData,
                            int32_t bShowBytes, uint32_t nPriority);
// 1 when a finished command was taken off the send list and pResponse filled.
int32_t DCCT_GetNextExpectedResponse(DgiResponse* pResponse);
// 1 when a message was taken off the message list and pMessage filled.
int32_t DCCT_GetNextUnExpectedMessage(DgiMessage* pMessage);

// Lets the interface thread see a newly queued command at once.
void DCCT_NotifyQueued();

}  // namespace xpn
