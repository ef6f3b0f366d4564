// Tramvel's interface-thread module: queueing and the hand-over to the host
// (the thread itself joins this module with the station traffic).
#pragma once

#include "dccpp_util.h"

namespace dccpp {

// Queues a command of the given type with the first nNbData words of xData;
// 1 queued, 0 refused (send list full for priority 0..2, or an unknown code).
int32_t DCPT_ScheduleSndMsg(plat::Window hWnd, const CmdTag* pCmdTag, int32_t nSndCode, int32_t nNbData,
                            const DataArray& xData, int32_t bShowBytes, int32_t nCmdType, uint32_t nPriority);
// 1 when a finished host command was taken off the send list and pResponse
// filled; finished local commands in front of it are cleared away unreported.
int32_t DCPT_GetNextExpectedResponse(DgiResponse* pResponse);
// 1 when a message was taken off the message list and pMessage filled.
int32_t DCPT_GetNextUnExpectedMessage(DgiMessage* pMessage);

}  // namespace dccpp
