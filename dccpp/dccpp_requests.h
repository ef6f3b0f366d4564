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
#define TRAMVEL_REQUESTS(X)       \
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

// What a station can take; a request outside it is refused (0, nothing
// queued, no loco record or register taken), as Ferlane refuses what it
// cannot encode. Loco addresses end at the DCC standard's last long
// address, 10239: DCC++ takes up to 10293 in its register commands, but no
// decoder has the addresses above 10239, and the station would put them on
// the track as packets of the range the standard keeps for other uses.
constexpr int32_t kFirstLocoAddress = 1;
constexpr int32_t kLastLocoAddress = 10239;
constexpr int32_t kFirstCV = 1;
constexpr int32_t kLastCV = 1024;
constexpr int32_t kLastCVValue = 255;
// 128 speed steps: 0 stops, 1 to 126 drive (a negative speed is taken as
// its value); the station's emergency stop (-1) is the driver's own.
constexpr int32_t kLastSpeed = 126;
// The function bits the three groups hold: F0 (bit 0) to F12 (bit 12).
constexpr int32_t kAllFunctionBits = 0x1FFF;

// Each returns 1 when its last command was queued, 0 when it was refused
// (the send list is full, a value outside the ranges above, an accessory
// outside the table, no loco record).
namespace request {

TRAMVEL_REQUESTS(DGI_DECLARE_REQUEST)

// The two polls. The message poll takes the host's tick (word 7) as the
// driver tick first.
int32_t GetNextExpectedResponse(DgiResponse* pResponse);
int32_t GetNextUnExpectedMessage(DgiMessage* pMessage);

}  // namespace request

}  // namespace dccpp
