// Ferlane's requests: the host's DgiRequest turned into the variable bytes
// of one send row, queued with its priority. No traffic happens here; the
// interface thread sends the command and the host collects the outcome.
#pragma once

#include <cstdint>

#include "dgi_host.h"
#include "platform.h"
#include "request_exports.h"

namespace xpn {

// ---- byte encoders ------------------------------------------------------------

// Speed-step modes of a speed request.
enum SpeedMode : int32_t { SPEED_MODE_14 = 0, SPEED_MODE_27 = 1, SPEED_MODE_28 = 2, SPEED_MODE_128 = 3 };

// The XpressNet speed byte (direction in bit 7). Never yields an
// emergency-stop code. nMode must be 0..3.
uint8_t DCCU_SpeedInt2Byte(int32_t nSpeed, int32_t nMode, int32_t nDirection);

// Function bytes from the host's bits (F0 in bit 0, Fn in bit n).
uint8_t DCCU_FunctionGroup1Byte(int32_t nBits);  // F0 in bit 4, F1..F4 in bits 0..3
uint8_t DCCU_FunctionGroup2Byte(int32_t nBits);  // F5..F8
uint8_t DCCU_FunctionGroup3Byte(int32_t nBits);  // F9..F12

constexpr int32_t kMaxLocoAddress = 9999;
constexpr int32_t kLastShortAddress = 99;

// AH, AL of a locomotive address; 0 when the address (0..9999) cannot be
// encoded.
int32_t DCCU_LocoAddressBytes(int32_t nAddress, uint8_t* pHigh, uint8_t* pLow);

// Accessory information request (1..256 turnouts, 513..1024 feedback
// inputs): group address and 0x80 + nibble; 0 for a number not served.
int32_t DCCU_AccessoryInfoBytes(int32_t nNumber, uint8_t* pGroup, uint8_t* pNibble);

// Accessory operation (1..1024): decoder address and operation byte; 0 when
// the number is out of range.
int32_t DCCU_AccessoryOperBytes(int32_t nNumber, int32_t nOutput, int32_t bActivate, uint8_t* pDecoder, uint8_t* pOper);

// CV byte of direct access: CV 256 goes as 0.
constexpr uint8_t DCCU_DirectCVByte(int32_t nCV) { return static_cast<uint8_t>(nCV & 0xFF); }

// ---- requests -------------------------------------------------------------------

// Ferlane's requests, one row each: the export DDGL_<name> and the function
// request::<name> behind it.
#define FERLANE_REQUESTS(X)       \
  X(ResumeOperations)             \
  X(PowerOff)                     \
  X(EmergencyStop)                \
  X(StopLoco)                     \
  X(DirectCVRead)                 \
  X(ServiceModeResultRequest)     \
  X(DirectCVWrite)                \
  X(CommandStationVersionRequest) \
  X(CommandStationStatusRequest)  \
  X(AccessoryInfoRequest)         \
  X(DetectorInfoRequest)          \
  X(SetAccessoryState)            \
  X(LocoInfoRequest)              \
  X(SetSpeed)                     \
  X(SetF0F4)                      \
  X(SetF5F8)                      \
  X(SetF9F12)                     \
  X(SetF0F12)                     \
  X(OperationModeProgramming)

// Each returns 1 when the command was queued, 0 when it was refused (a value
// that cannot be encoded, or the send list is full).
namespace request {

FERLANE_REQUESTS(DGI_DECLARE_REQUEST)

// The two polls. The message poll takes the host's tick (word 7) as the
// driver tick first.
int32_t GetNextExpectedResponse(DgiResponse* pResponse);
int32_t GetNextUnExpectedMessage(DgiMessage* pMessage);

}  // namespace request

}  // namespace xpn
