// Tramvel's requests: each host request turned into one or more queued
// DCC++ commands (some answered by the driver itself), with the loco,
// accessory and S88 memory kept on the way. No traffic happens here; the
// interface thread sends the commands and the host collects the outcome.
#pragma once

#include <cstdint>

#include "dgi_host.h"
#include "platform.h"

namespace dccpp {

// Each returns 1 when its last command was queued, 0 when it was refused
// (the send list is full, an accessory outside the table, no loco record).
namespace request {

int32_t ResumeOperations(plat::Window hWnd, const DgiRequest& req);
int32_t PowerOff(plat::Window hWnd, const DgiRequest& req);
int32_t EmergencyStop(plat::Window hWnd, const DgiRequest& req);
int32_t StopLoco(plat::Window hWnd, const DgiRequest& req);
int32_t EnterServiceMode(plat::Window hWnd, const DgiRequest& req);
int32_t DirectCVRead(plat::Window hWnd, const DgiRequest& req);
int32_t ServiceModeResultRequest(plat::Window hWnd, const DgiRequest& req);
int32_t DirectCVWrite(plat::Window hWnd, const DgiRequest& req);
int32_t ExitServiceMode(plat::Window hWnd, const DgiRequest& req);
int32_t CommandStationVersionRequest(plat::Window hWnd, const DgiRequest& req);
int32_t CommandStationStatusRequest(plat::Window hWnd, const DgiRequest& req);
int32_t AccessoryInfoRequest(plat::Window hWnd, const DgiRequest& req);
int32_t DetectorInfoRequest(plat::Window hWnd, const DgiRequest& req);
int32_t SetAccessoryState(plat::Window hWnd, const DgiRequest& req);
int32_t SetSpeed(plat::Window hWnd, const DgiRequest& req);
int32_t SetF0F4(plat::Window hWnd, const DgiRequest& req);
int32_t SetF5F8(plat::Window hWnd, const DgiRequest& req);
int32_t SetF9F12(plat::Window hWnd, const DgiRequest& req);

// The two polls. The message poll takes the host's tick (word 7) as the
// driver tick first.
int32_t GetNextExpectedResponse(DgiResponse* pResponse);
int32_t GetNextUnExpectedMessage(DgiMessage* pMessage);

}  // namespace request

}  // namespace dccpp
