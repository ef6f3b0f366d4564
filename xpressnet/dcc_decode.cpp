// Decoding into generic records, run by the collection under the driver's
// lock: the parse walks the received data bytes by their field kinds, the
// mappings write the entries and may change the receive code the host sees.
//
// Order: converters; parse; answers; messages; collection hooks.
#include "dcc_decode.h"

#include <algorithm>

#include "dcc_util.h"
#include "xpn_commands.h"

namespace xpn {

// ---- converters ---------------------------------------------------------------

int32_t DCCU_AddressByte2Int(uint8_t cHigh, uint8_t cLow) {
  uint16_t v = static_cast<uint16_t>(cHigh * 256 + cLow);
  if (v > 0xC000) v = static_cast<uint16_t>(v + 0x4000);
  return v;
}

int32_t DCCU_SpeedByte2Int(uint8_t cSpeed, int32_t nStepMode) {
  const bool bForward = (cSpeed & 0x80) != 0;
  const int32_t s = cSpeed & 0x7F;
  int32_t nSpeed;
  if (nStepMode == STEPS_27 || nStepMode == STEPS_28) {
    // 27/28 steps: bit 4 is the half step below bits 0..3; codes 0..3 stop.
    const int32_t x = (s & 0x0F) * 2 + ((s & 0x10) ? 1 : 0);
    nSpeed = x <= 3 ? 0 : x - 3;
  } else {
    // 14 and 128 steps, and any other mode: plain binary, 0 stop, 1 emergency stop.
    nSpeed = s <= 1 ? 0 : s - 1;
  }
  return bForward ? nSpeed : -nSpeed;
}

int32_t DCCU_F0F12Byte2Int(uint8_t cByte1, uint8_t cByte2) {
  return cByte2 * 32 + ((cByte1 & 0x10) ? 1 : 0) + (cByte1 & 0x0F) * 2;
}

namespace {

// Step mode from the low three bits of a locomotive answer's identification
// byte. The protocol defines 0, 1, 2 and 4; the other patterns are read as
// 128 steps, whose plain binary speed byte is also the 14-step reading, so
// a stray pattern never gets the 27/28-step half-step interleave.
constexpr int32_t kStepModeOfId[8] = {
    STEPS_14,   // 0
    STEPS_27,   // 1
    STEPS_28,   // 2
    STEPS_128,  // 3 (undefined)
    STEPS_128,  // 4
    STEPS_128,  // 5 (undefined)
    STEPS_128,  // 6 (undefined)
    STEPS_128,  // 7 (undefined)
};

}  // namespace

// ---- parse ------------------------------------------------------------------------

void DCCU_ParseCommandCtxt(const CommandCtxt* pCtxt, int32_t* pnRcvCode, int32_t* pnNumber, DecodedValues* pValues,
                           int32_t* pnNbBytes, uint8_t* pBytes) {
  const XpnCommand& rcv = pCtxt->xRcvCmd;
  const int32_t nRcvCode = pCtxt->nRcvCode;
  const int32_t n = std::clamp(rcv.nNbDataBytes, 0, kNbFields);
  *pnRcvCode = nRcvCode;
  *pnNbBytes = rcv.nNbDataBytes;
  for (int i = 0; i < kNbFields; i++) pBytes[i] = i < n ? rcv.xField[i].cValue : 0;

  const uint8_t cBase =
      nRcvCode >= 0 && nRcvCode < kNbRcvCommands ? xRcvCommand[nRcvCode].xField[0].cValue : uint8_t{0};
  const auto Next = [&](int i) { return i + 1 < kNbFields ? pBytes[i + 1] : uint8_t{0}; };
  uint8_t cModeByte = 0;
  for (int i = 0; i < n; i++) {
    const uint8_t c = pBytes[i];
    switch (rcv.xField[i].nKind) {
      case FIELD_ID:
      case FIELD_ID_MODE:
        pValues->nMode = c - cBase;
        cModeByte = static_cast<uint8_t>(pValues->nMode);
        break;
      case FIELD_BYTE:
      case FIELD_CV:
      case FIELD_REGISTER:
      case FIELD_MTR: *pnNumber = c; break;
      case FIELD_ADDR_HIGH:
        *pnNumber = DCCU_AddressByte2Int(c, Next(i));
        i++;
        break;
      case FIELD_DATA: pValues->nValue = c; break;
      case FIELD_FUNC_GROUP1:
      case FIELD_FUNC_STATUS1:
        pValues->nValue = DCCU_F0F12Byte2Int(c, Next(i));
        i++;
        break;
      case FIELD_SPEED: pValues->nSpeed = DCCU_SpeedByte2Int(c, kStepModeOfId[cModeByte & 0x07]); break;
      default:  // FIELD_NONE and the second bytes, consumed with the first
        break;
    }
  }
}

// ---- answers -------------------------------------------------------------------------

void DCCU_MapAccessoryInfoToGeneric(DgiResponse* pResponse, int32_t* pnRcvCode, DecodedValues* pValues) {
  // 64-bit: the host's word 3 may be any 32-bit value.
  const int64_t n = pResponse->xCmdTag[3];
  const int32_t d = pValues->nValue;
  DgiEntry& e = pResponse->xEntry[0];
  if (n <= 256) {
    // Turnouts: two per nibble, two bits each.
    e.nAddress = static_cast<int32_t>(((n - 1) / 2) * 2);
    e.sValue = static_cast<int16_t>((n % 2 != 0) ? (d & 0x03) : (d & 0x0C) / 4);
  } else if (n > 512) {
    // Feedback inputs: four per nibble.
    e.nAddress = static_cast<int32_t>(((n - 1) / 4) * 4);
    e.sValue = static_cast<int16_t>(d & 0x0F);
    *pnRcvCode = RCV_DETECTOR_INFO;
  }
}

void DCCU_MapLocoInfoToGeneric(DgiResponse* pResponse, int32_t, const DecodedValues* pValues) {
  DgiEntry& e = pResponse->xEntry[0];
  e.nAddress = pResponse->xCmdTag[3];
  e.sValue = static_cast<int16_t>(pValues->nSpeed);
  e.sValue2 = static_cast<int16_t>(pValues->nValue);
  e.sValue3 = 0x1FFF;  // F0..F12 are valid
  e.sValue4 = static_cast<int16_t>((pValues->nMode & 0x0F) * 256 + 3);
}

void DCCU_MapResponseToGeneric(DgiResponse* pResponse, const CommandCtxt*, int32_t* pnRcvCode, int32_t* pnNumber,
                               DecodedValues* pValues, int32_t*, uint8_t*) {
  pResponse->nNbEntries = 1;
  DgiEntry& e = pResponse->xEntry[0];
  switch (*pnRcvCode) {
    case RCV_SRVC_MODE_RESP_DIRECT_CV:
      e.nAddress = *pnNumber;
      e.sValue = static_cast<int16_t>(pValues->nValue);
      break;
    case RCV_CMDSTATION_STATUS: e.sValue = static_cast<int16_t>(pValues->nValue); break;
    case RCV_ACCESSORY_INFO: DCCU_MapAccessoryInfoToGeneric(pResponse, pnRcvCode, pValues); break;
    case RCV_NORMAL_LOCO_INFO: DCCU_MapLocoInfoToGeneric(pResponse, *pnRcvCode, pValues); break;
    default: break;
  }
}

// ---- messages ----------------------------------------------------------------------------

void DCCU_MapFeedbackBroadcastToGeneric(DgiMessage* pMessage, int32_t* pnRcvCode, int32_t* pnNbBytes, uint8_t* pBytes) {
  const int32_t p = std::clamp(*pnNbBytes, 0, kNbFields) / 2;
  pMessage->nNbEntries = p;
  // Addresses alone decide: one group above 63 makes them all feedback inputs.
  bool bInputs = false;
  for (int32_t i = 0; i < p; i++) bInputs = bInputs || pBytes[2 * i] > 63;

  for (int32_t i = 0; i < p; i++) {
    const int32_t a = pBytes[2 * i];
    const int32_t d = pBytes[2 * i + 1];
    const bool bUpper = (d & 0x10) != 0;
    DgiEntry& e = pMessage->xEntry[i];
    if (bInputs) {
      e.nAddress = a * 8 + (bUpper ? 4 : 0);
      e.sValue = static_cast<int16_t>(d & 0x0F);
    } else {
      e.nAddress = a * 4 + (bUpper ? 2 : 0);
      e.sValue = static_cast<int16_t>(d & 0x03);
      e.sValue2 = static_cast<int16_t>((d & 0x0C) / 4);
    }
  }
  *pnRcvCode = bInputs ? RCV_DETECTOR_BROADCAST : RCV_ACCESSORY_BROADCAST;
}

void DCCU_MapMessageToGeneric(DgiMessage* pMessage, const CommandCtxt*, int32_t* pnRcvCode, int32_t* pnNumber,
                              DecodedValues*, int32_t* pnNbBytes, uint8_t* pBytes) {
  switch (*pnRcvCode) {
    case RCV_FEEDBACK_BROADCAST: DCCU_MapFeedbackBroadcastToGeneric(pMessage, pnRcvCode, pnNbBytes, pBytes); break;
    case RCV_LOCO_OPER_BY_ANOTHER_DEVICE:
      pMessage->nNbEntries = 1;
      pMessage->xEntry[0].nAddress = *pnNumber;
      break;
    default: break;
  }
}

// ---- collection hooks ------------------------------------------------------------------------

int32_t DCCU_DecodeResponse(CommandCtxt& ctxt, DgiResponse& response) {
  int32_t nRcvCode = RCV_NONE, nNumber = 0, nNbBytes = 0;
  DecodedValues xValues;
  uint8_t cBytes[kNbFields];
  DCCU_ParseCommandCtxt(&ctxt, &nRcvCode, &nNumber, &xValues, &nNbBytes, cBytes);
  // A feedback frame taken as the answer is the accessory information asked for.
  if (nRcvCode == RCV_FEEDBACK_BROADCAST) nRcvCode = RCV_ACCESSORY_INFO;
  DCCU_MapResponseToGeneric(&response, &ctxt, &nRcvCode, &nNumber, &xValues, &nNbBytes, cBytes);
  return nRcvCode;
}

void DCCU_DecodeMessage(CommandCtxt& ctxt, DgiMessage& message) {
  int32_t nRcvCode = RCV_NONE, nNumber = 0, nNbBytes = 0;
  DecodedValues xValues;
  uint8_t cBytes[kNbFields];
  DCCU_ParseCommandCtxt(&ctxt, &nRcvCode, &nNumber, &xValues, &nNbBytes, cBytes);
  DCCU_MapMessageToGeneric(&message, &ctxt, &nRcvCode, &nNumber, &xValues, &nNbBytes, cBytes);
  message.nRcvCode = nRcvCode;
}

}  // namespace xpn
