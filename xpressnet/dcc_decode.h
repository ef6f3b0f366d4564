// Decoding of the frame in a context's receive record into the generic
// entries of a DgiResponse / DgiMessage: parse by field kinds, then map by
// receive code.
#pragma once

#include <cstdint>

#include "dcc_ctxt.h"
#include "dgi_host.h"

namespace xpn {

// What the parse collects besides the number. Undefined (0) when the frame
// has no field that sets them.
struct DecodedValues {
  int32_t nValue = 0;  // data byte or function bits (last such field wins)
  int32_t nSpeed = 0;  // signed speed of a locomotive answer, negative = reverse
  int32_t nMode = 0;   // identification byte minus the row's base value
};

// Speed-step modes of DCCU_SpeedByte2Int.
enum SpeedStepMode : int32_t { STEPS_14 = 0, STEPS_27 = 1, STEPS_28 = 2, STEPS_128 = 3 };

void DCCU_ParseCommandCtxt(const CommandCtxt* pCtxt, int32_t* pnRcvCode, int32_t* pnNumber, DecodedValues* pValues,
                           int32_t* pnNbBytes, uint8_t* pBytes /* kNbFields */);
void DCCU_MapResponseToGeneric(DgiResponse* pResponse, const CommandCtxt* pCtxt, int32_t* pnRcvCode, int32_t* pnNumber,
                               DecodedValues* pValues, int32_t* pnNbBytes, uint8_t* pBytes);
void DCCU_MapAccessoryInfoToGeneric(DgiResponse* pResponse, int32_t* pnRcvCode, DecodedValues* pValues);
void DCCU_MapLocoInfoToGeneric(DgiResponse* pResponse, int32_t nRcvCode, const DecodedValues* pValues);
void DCCU_MapMessageToGeneric(DgiMessage* pMessage, const CommandCtxt* pCtxt, int32_t* pnRcvCode, int32_t* pnNumber,
                              DecodedValues* pValues, int32_t* pnNbBytes, uint8_t* pBytes);
void DCCU_MapFeedbackBroadcastToGeneric(DgiMessage* pMessage, int32_t* pnRcvCode, int32_t* pnNbBytes, uint8_t* pBytes);

// Locomotive address from the two address bytes (long addresses carry 0xC0).
int32_t DCCU_AddressByte2Int(uint8_t cHigh, uint8_t cLow);
// Signed speed from a speed byte (bit 7 forward) in a step mode above.
int32_t DCCU_SpeedByte2Int(uint8_t cSpeed, int32_t nStepMode);
// Function bits, F0 in bit 0 and Fn in bit n, from F0..F4 and F5..F12 bytes.
int32_t DCCU_F0F12Byte2Int(uint8_t cByte1, uint8_t cByte2);

}  // namespace xpn
