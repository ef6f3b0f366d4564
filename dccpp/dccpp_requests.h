// Tramvel's requests: each host request turned into one or more queued
// DCC++ commands (some answered by the driver itself), with the loco,
// accessory and S88 memory kept on the way. No traffic happens here; the
// interface thread sends the commands and the host collects the outcome.
#pragma once

#include <cstdint>

#include "dgi_host.h"
#include "platform.h"
#include "request_exports.h"

namespace dccpp {

// Tramvel's requests, one row each: the export DDGL_<name> and the function
// request::<name> behind it.
#define TRAMVEL_REQUESTS(X)      \
  X(ResumeOperations)             \
  X(PowerOff)                     \
  X(EmergencyStop)                \
  X(StopLoco)                     \
  X(EnterServiceMode)             \
  X(DirectCVRead)                 \
  X(ServiceModeResultRequest)     \
  X(DirectCVWrite)                \
  X(ExitServiceMode)              \
  X(CommandStationVersionRequest) \
  X(CommandStationStatusRequest)  \
  X(AccessoryInfoRequest)         \
  X(DetectorInfoRequest)          \
  X(SetAccessoryState)            \
  X(SetSpeed)                     \
  X(SetF0F4)                      \
  X(SetF5F8)                      \
  X(SetF9F12)

// Each returns 1 when its last command was queued, 0 when it was refused
// (the send list is full, an accessory outside the table, no loco record).
namespace request {

TRAMVEL_REQUESTS(DGI_DECLARE_REQUEST)

// The two polls. The message poll takes the host's tick (word 7) as the
// driver tick first.
int32_t GetNextExpectedResponse(DgiResponse* pResponse);
int32_t GetNextUnExpectedMessage(DgiMessage* pMessage);

}  // namespace request

}  // namespace dccpp
