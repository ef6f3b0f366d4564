// Tramvel's request exports and the two polls: each host request becomes
// one or more queued DCC++ commands (some answered by the driver itself),
// with the loco, accessory and S88 memory kept on the way.
//
// Order: the guard; power and stops; programming track; station and
// accessory information; accessories; locomotives; polls.
#include "dccpp_commands.h"
#include "dccpp_specific.h"
#include "dccpp_thread.h"
#include "dccpp_util.h"
#include "dgi_host.h"

using namespace dccpp;

namespace {

// ---- the guard --------------------------------------------------------------------

// A request without a record cannot be encoded: nothing is queued. Nor is
// anything queued while no interface thread runs (before a start, after a
// stop): no response would ever come for it.
bool Accepts(const DgiRequest* pRequest) { return pRequest != nullptr && DCPT_IsIFThreadRunning(); }

plat::Window OwnerOf(const ServerParams* pParams) { return pParams != nullptr ? pParams->hWnd : nullptr; }

int32_t Queue(const ServerParams* pParams, const DgiRequest* pRequest, int32_t nSndCode, int32_t nNbData,
              int32_t nCmdType, uint32_t nPriority) {
  return DCPT_ScheduleSndMsg(OwnerOf(pParams), pRequest->pCmdTag, nSndCode, nNbData, xDataArray, 0, nCmdType,
                             nPriority);
}

// A command of the host's without data words.
int32_t QueueBare(const ServerParams* pParams, const DgiRequest* pRequest, int32_t nSndCode, int32_t nCmdType,
                  uint32_t nPriority) {
  return Queue(pParams, pRequest, nSndCode, 0, nCmdType, nPriority);
}

int32_t Absolute(int32_t n) { return n < 0 ? (n == INT32_MIN ? INT32_MAX : -n) : n; }

}  // namespace

// Each request runs under the driver's lock: it fills the shared data
// array and the loco and accessory tables, so requests from several host
// threads at once are made one after the other.
#define TRAMVEL_REQUEST(name)                                                                 \
  extern "C" int32_t DGI_CALL DDGL_##name(ServerParams* pParams, DgiRequest* pRequest) {      \
    if (!Accepts(pRequest)) return 0;                                                         \
    plat::LockGuard guard(xDccCtxt.xLock);                                                    \
    return name(pParams, *pRequest);                                                          \
  }

namespace {

// ---- power and stops ----------------------------------------------------------------

// The resume goes ahead of the per-loco restarts still waiting (priority 3
// against 2): power returns before the locos get their speeds back. The
// request holds the lock over both, so the thread takes no restart in
// between.
int32_t ResumeOperations(ServerParams* pParams, const DgiRequest& r) {
  DCPS_RestartAllLocos();
  return QueueBare(pParams, &r, SND_RESUME_OPER_REQUEST, CMD_TYPE_USER, 3);
}

int32_t PowerOff(ServerParams* pParams, const DgiRequest& r) {
  return QueueBare(pParams, &r, SND_STOP_ALL_OPERS_REQUEST, CMD_TYPE_USER, 3);
}

// The per-loco stops go first (same priority, queued earlier).
int32_t EmergencyStop(ServerParams* pParams, const DgiRequest& r) {
  DCPS_EmergencyStopAllLocos();
  return QueueBare(pParams, &r, SND_STOP_ALL_LOCOS_REQUEST, CMD_TYPE_STANDALONE, 2);
}

// Speed 0, then the station's emergency stop of the loco; only the second
// is the host's.
int32_t StopLoco(ServerParams* pParams, const DgiRequest& r) {
  const int32_t nRegister = DCPS_UpdateLocoParameters(r.nAddress, 0, 3, 1, 0, 0);
  if (nRegister == 0) return 0;
  xDataArray = {nRegister, r.nAddress, 0, 1};
  if (!DCPT_ScheduleSndMsg(OwnerOf(pParams), nullptr, SND_LOCO_SPEED_OPER, 4, xDataArray, 0, CMD_TYPE_LOCAL, 3))
    return 0;
  xDataArray = {nRegister, r.nAddress, -1, 1};
  return Queue(pParams, &r, SND_LOCO_SPEED_OPER, 4, CMD_TYPE_USER, 3);
}

// ---- programming track ----------------------------------------------------------------

int32_t EnterServiceMode(ServerParams* pParams, const DgiRequest& r) {
  return QueueBare(pParams, &r, SND_ENTER_SERVICE_MODE, CMD_TYPE_STANDALONE, 0);
}

int32_t DirectCVRead(ServerParams* pParams, const DgiRequest& r) {
  xDataArray = {r.nAddress, 1, 1};
  return Queue(pParams, &r, SND_DIRECT_CV_READ, 3, CMD_TYPE_USER, 0);
}

int32_t ServiceModeResultRequest(ServerParams* pParams, const DgiRequest& r) {
  return QueueBare(pParams, &r, SND_SERVICE_MODE_EVENT_REQUEST, CMD_TYPE_STANDALONE, 0);
}

int32_t DirectCVWrite(ServerParams* pParams, const DgiRequest& r) {
  xDataArray = {r.nAddress, r.nValue, 1, 1};
  return Queue(pParams, &r, SND_DIRECT_CV_WRITE, 4, CMD_TYPE_USER, 0);
}

int32_t ExitServiceMode(ServerParams* pParams, const DgiRequest& r) {
  return QueueBare(pParams, &r, SND_EXIT_SERVICE_MODE, CMD_TYPE_STANDALONE, 0);
}

// ---- station and accessory information -------------------------------------------------

int32_t CommandStationVersionRequest(ServerParams* pParams, const DgiRequest& r) {
  return QueueBare(pParams, &r, SND_CMDSTATION_VERSION_REQUEST, CMD_TYPE_STANDALONE, 0);
}

int32_t CommandStationStatusRequest(ServerParams* pParams, const DgiRequest& r) {
  return QueueBare(pParams, &r, SND_CMDSTATION_STATUS_REQUEST, CMD_TYPE_STANDALONE, 0);
}

bool IsAccessory(int32_t nAddress) { return nAddress >= kFirstAccessory && nAddress <= kLastAccessory; }

// A number outside the table is refused: the answer would read outside it.
int32_t AccessoryInfoRequest(ServerParams* pParams, const DgiRequest& r) {
  if (!IsAccessory(r.nAddress)) return 0;
  return QueueBare(pParams, &r, SND_ACCESSORY_INFO_REQUEST, CMD_TYPE_STANDALONE, 0);
}

int32_t DetectorInfoRequest(ServerParams* pParams, const DgiRequest& r) {
  return QueueBare(pParams, &r, SND_DETECTOR_INFO_REQUEST, CMD_TYPE_STANDALONE, 0);
}

// ---- accessories ----------------------------------------------------------------------------

// The station is told an accessory's definition (and stores it) before its
// first operation since the driver was loaded.
int32_t SetAccessoryState(ServerParams* pParams, const DgiRequest& r) {
  const int32_t a = r.nAddress;
  if (!IsAccessory(a)) return 0;
  plat::Window hWnd = OwnerOf(pParams);
  if (!DCPS_AccessoryDefined(a)) {
    xDataArray = {a, (a - 1) / 4 + 1, (a - 1) - 4 * ((a - 1) / 4)};
    if (!DCPT_ScheduleSndMsg(hWnd, nullptr, SND_ACCESSORY_DEFINE, 3, xDataArray, 0, CMD_TYPE_LOCAL, 1)) return 0;
    if (!DCPT_ScheduleSndMsg(hWnd, nullptr, SND_STORE_DEFINITIONS, 0, xDataArray, 0, CMD_TYPE_LOCAL, 0)) return 0;
  }
  if (r.nValue2 != 0) {
    DCPS_SetAccessoryState(a, r.nValue != 0 ? 1 : 0);
    xDataArray = {a, r.nValue != 0 ? 1 : 0};
    return Queue(pParams, &r, SND_ACCESSORY_OPER, 2, CMD_TYPE_USER, 0);
  }
  // Without activation nothing is sent: a plain acknowledgement.
  return QueueBare(pParams, &r, SND_ACCESSORY_OPER, CMD_TYPE_STANDALONE, 0);
}

// ---- locomotives ------------------------------------------------------------------------------

// Always 128 speed steps; the host's speed is taken as an absolute value.
int32_t SetSpeed(ServerParams* pParams, const DgiRequest& r) {
  const int32_t nSpeed = Absolute(r.nValue2);
  const int32_t nRegister = DCPS_UpdateLocoParameters(r.nAddress, nSpeed, 3, r.nDirection, 0, 0);
  if (nRegister == 0) return 0;
  xDataArray = {nRegister, r.nAddress, nSpeed, r.nDirection != 0 ? 1 : 0};
  return Queue(pParams, &r, SND_LOCO_SPEED_OPER, 4, CMD_TYPE_USER, 2);
}

int32_t SetFunctions(ServerParams* pParams, const DgiRequest& r, int32_t nSndCode, int32_t nMask) {
  if (!DCPS_UpdateLocoFx(r.nAddress, r.nValue, nMask)) return 0;
  xDataArray = {r.nAddress, DCPS_SetFxByte(r.nValue, nMask)};
  return Queue(pParams, &r, nSndCode, 2, CMD_TYPE_USER, 0);
}

int32_t SetF0F4(ServerParams* pParams, const DgiRequest& r) {
  return SetFunctions(pParams, r, SND_FUNCTION_F0F4_OPER, kMaskF0F4);
}
int32_t SetF5F8(ServerParams* pParams, const DgiRequest& r) {
  return SetFunctions(pParams, r, SND_FUNCTION_F5F8_OPER, kMaskF5F8);
}
int32_t SetF9F12(ServerParams* pParams, const DgiRequest& r) {
  return SetFunctions(pParams, r, SND_FUNCTION_F9F12_OPER, kMaskF9F12);
}

}  // namespace

TRAMVEL_REQUEST(ResumeOperations)
TRAMVEL_REQUEST(PowerOff)
TRAMVEL_REQUEST(EmergencyStop)
TRAMVEL_REQUEST(StopLoco)
TRAMVEL_REQUEST(EnterServiceMode)
TRAMVEL_REQUEST(DirectCVRead)
TRAMVEL_REQUEST(ServiceModeResultRequest)
TRAMVEL_REQUEST(DirectCVWrite)
TRAMVEL_REQUEST(ExitServiceMode)
TRAMVEL_REQUEST(CommandStationVersionRequest)
TRAMVEL_REQUEST(CommandStationStatusRequest)
TRAMVEL_REQUEST(AccessoryInfoRequest)
TRAMVEL_REQUEST(DetectorInfoRequest)
TRAMVEL_REQUEST(SetAccessoryState)
TRAMVEL_REQUEST(SetSpeed)
TRAMVEL_REQUEST(SetF0F4)
TRAMVEL_REQUEST(SetF5F8)
TRAMVEL_REQUEST(SetF9F12)

#undef TRAMVEL_REQUEST

// ---- polls ------------------------------------------------------------------------------------

extern "C" int32_t DGI_CALL DDGL_GetNextExpectedResponse(ServerParams*, DgiResponse* pResponse) {
  return pResponse != nullptr ? DCPT_GetNextExpectedResponse(pResponse) : 0;
}

// The host's tick becomes the driver's clock.
extern "C" int32_t DGI_CALL DDGL_GetNextUnExpectedMessage(ServerParams*, DgiMessage* pMessage) {
  if (pMessage == nullptr) return 0;
  if (pMessage->nTick != xDccCtxt.lTick.load()) xDccCtxt.lTick = pMessage->nTick;
  return DCPT_GetNextUnExpectedMessage(pMessage);
}
