// Mapping of collected answers and event messages into the host's generic
// records: the CV value, the station status, the accessory and detector
// states, the changed S88 groups.
#include <cstdint>

#include "dccpp_specific.h"
#include "dccpp_util.h"

namespace dccpp {

namespace {

// The request's number (tag word 3) less one, without overflow.
int64_t RequestIndex(const DgiResponse* pResponse) { return int64_t(pResponse->xCmdTag[3]) - 1; }

int32_t Clamped(int64_t n) { return n < INT32_MIN ? INT32_MIN : n > INT32_MAX ? INT32_MAX : int32_t(n); }

int32_t DCPU_MapCVInfoToGeneric(DgiResponse* pResponse, const CommandCtxt* pCtxt) {
  DgiEntry& e = pResponse->xEntry[0];
  e.nAddress = pResponse->xCmdTag[3];
  if (pCtxt->nReadError != 0) return RCV_PROG_DATA_BYTE_NOT_FOUND;
  e.sValue = static_cast<int16_t>(pCtxt->xRcvCmd.nParam[0]);
  return RCV_SRVC_MODE_RESP_DIRECT_CV;
}

// Bit 0 emergency stop, bit 1 track power off.
int32_t DCPU_MapCSStatusToGeneric(DgiResponse* pResponse) {
  pResponse->xEntry[0].sValue =
      static_cast<int16_t>((xDccCtxt.bEmergencyStopInForce.load() ? 1 : 0) + (xDccCtxt.bTrackPowerOff.load() ? 2 : 0));
  return RCV_CMDSTATION_STATUS;
}

int32_t DCPU_MapAccessoryInfoToGeneric(DgiResponse* pResponse) {
  pResponse->xEntry[0].nAddress = Clamped(RequestIndex(pResponse));
  DCPS_GetAccessoryInfo(pResponse, pResponse->xCmdTag[3]);
  return RCV_ACCESSORY_INFO;
}

// The group of four the detector belongs to; a detector outside the 128
// the table holds (below 1 too, whose group would round to 0) reports a
// group with no detector occupied.
int32_t DCPU_MapDetectorInfoToGeneric(DgiResponse* pResponse) {
  const int64_t nIndex = RequestIndex(pResponse);
  const int64_t nGroup = nIndex / 4;  // truncating toward zero
  pResponse->xEntry[0].nAddress = Clamped(4 * nGroup);
  pResponse->xEntry[0].sValue =
      nIndex >= 0 && nGroup < kNbS88Groups ? DCPS_S88GroupState(static_cast<int32_t>(nGroup)) : 0;
  return RCV_DETECTOR_INFO;
}

constexpr int32_t kMaxFeedbackEntries = 8;

int32_t DCPU_MapFeedbackBroadcastToGeneric(DgiMessage* pMessage) {
  int32_t nGroups[kMaxFeedbackEntries];
  const int32_t n = DCPS_TakeS88Changes(nGroups, kMaxFeedbackEntries);
  for (int32_t i = 0; i < n; i++) {
    pMessage->xEntry[i].nAddress = 4 * nGroups[i];
    pMessage->xEntry[i].sValue = DCPS_S88GroupState(nGroups[i]);
  }
  pMessage->nNbEntries = n;
  return RCV_FEEDBACK_BROADCAST;
}

}  // namespace

int32_t DCPU_MapResponseToGeneric(DgiResponse* pResponse, CommandCtxt* pCtxt, int32_t nRcvCode) {
  DCPU_PrintDebugMessage("MapResponseToGeneric");
  pResponse->nNbEntries = 1;
  switch (nRcvCode) {
    case RCV_SRVC_MODE_RESP_DIRECT_CV: nRcvCode = DCPU_MapCVInfoToGeneric(pResponse, pCtxt); break;
    case RCV_CMDSTATION_STATUS: nRcvCode = DCPU_MapCSStatusToGeneric(pResponse); break;
    case RCV_ACCESSORY_INFO: nRcvCode = DCPU_MapAccessoryInfoToGeneric(pResponse); break;
    case RCV_DETECTOR_INFO: nRcvCode = DCPU_MapDetectorInfoToGeneric(pResponse); break;
    default: break;
  }
  // The answer as the host gets it, in the traffic record.
  const uint8_t cRecord[3] = {static_cast<uint8_t>(nRcvCode), static_cast<uint8_t>(pCtxt->nCompletion),
                              static_cast<uint8_t>(pCtxt->nReadError)};
  DCPU_CopyBufferToFifo(cRecord, 3, 0, 1, pCtxt->nCmdType);
  return nRcvCode;
}

int32_t DCPU_MapMessageToGeneric(DgiMessage* pMessage, CommandCtxt* pCtxt) {
  // Power and emergency-stop events carry nothing more.
  pMessage->nNbEntries = 0;
  if (pCtxt->nRcvCode == RCV_FEEDBACK_BROADCAST) DCPU_MapFeedbackBroadcastToGeneric(pMessage);
  return 1;
}

}  // namespace dccpp
