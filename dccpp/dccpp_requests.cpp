// Tramvel's requests: the commands each host request queues, and the two
// polls.
//
// The loco and accessory tables are the driver's memory of the layout; the
// requests that keep it hold the driver's lock while they do, so that
// requests from several host threads at once are made one after the other
// and the interface thread takes none of the commands they queue before the
// last is queued (a resume ahead of the per-loco restarts, an accessory's
// definition ahead of its operation).
//
// Order: queueing; ranges; power and stops; programming track; station
// and accessory information; accessories; locomotives; polls.
#include "dccpp_requests.h"

#include "dccpp_commands.h"
#include "dccpp_specific.h"
#include "dccpp_thread.h"
#include "dccpp_util.h"

namespace dccpp {

namespace {

// ---- queueing -----------------------------------------------------------------------

// A command of the host's, with its tag.
int32_t Queue(const DgiRequest& req, int32_t nSndCode, int32_t nCmdType, uint32_t nPriority,
              std::initializer_list<int32_t> xWords = {}) {
  return DCPT_ScheduleSndMsg(req.pCmdTag, DCPT_SndMsg(nSndCode, nCmdType, nPriority, xWords));
}

// A command of the driver's own, without a tag: never reported to the host.
int32_t QueueLocal(int32_t nSndCode, uint32_t nPriority, std::initializer_list<int32_t> xWords = {}) {
  return DCPT_ScheduleSndMsg(nullptr, DCPT_SndMsg(nSndCode, CMD_TYPE_LOCAL, nPriority, xWords));
}

int32_t Absolute(int32_t n) { return n < 0 ? (n == INT32_MIN ? INT32_MAX : -n) : n; }

// ---- ranges: what a station can take --------------------------------------------------------

bool IsAccessory(int32_t nAddress) { return nAddress >= kFirstAccessory && nAddress <= kLastAccessory; }
bool IsLoco(int32_t nAddress) { return nAddress >= kFirstLocoAddress && nAddress <= kLastLocoAddress; }
bool IsCV(int32_t nCV) { return nCV >= kFirstCV && nCV <= kLastCV; }
bool IsCVValue(int32_t nValue) { return nValue >= 0 && nValue <= kLastCVValue; }
bool IsFunctionBits(int32_t nBits) { return (nBits & ~kAllFunctionBits) == 0; }

// Held by the requests that keep the loco and accessory memory.
using MemoryGuard = plat::LockGuard;

int32_t SetFunctions(const DgiRequest& r, int32_t nSndCode, int32_t nMask) {
  if (!IsLoco(r.nAddress) || !IsFunctionBits(r.nValue)) return 0;
  MemoryGuard guard(xDccCtxt.xLock);
  if (!DCPS_UpdateLocoFx(r.nAddress, r.nValue, nMask)) return 0;
  return Queue(r, nSndCode, CMD_TYPE_USER, core::kPriorityDefault, {r.nAddress, DCPS_SetFxByte(r.nValue, nMask)});
}

}  // namespace

namespace request {

// ---- power and stops ----------------------------------------------------------------

// The resume goes ahead of the per-loco restarts still waiting: power
// returns before the locos get their speeds back.
int32_t ResumeOperations(plat::Window, const DgiRequest& r) {
  MemoryGuard guard(xDccCtxt.xLock);
  DCPS_RestartAllLocos();
  return Queue(r, SND_RESUME_OPER_REQUEST, CMD_TYPE_USER, core::kPriorityStop);
}

int32_t PowerOff(plat::Window, const DgiRequest& r) {
  return Queue(r, SND_STOP_ALL_OPERS_REQUEST, CMD_TYPE_USER, core::kPriorityStop);
}

// The per-loco stops go first (same priority, queued earlier).
int32_t EmergencyStop(plat::Window, const DgiRequest& r) {
  MemoryGuard guard(xDccCtxt.xLock);
  DCPS_EmergencyStopAllLocos();
  return Queue(r, SND_STOP_ALL_LOCOS_REQUEST, CMD_TYPE_STANDALONE, core::kPriorityLoco);
}

// Speed 0, then the station's emergency stop of the loco; only the second
// is the host's.
int32_t StopLoco(plat::Window, const DgiRequest& r) {
  if (!IsLoco(r.nAddress)) return 0;
  MemoryGuard guard(xDccCtxt.xLock);
  const int32_t nRegister = DCPS_UpdateLocoParameters(r.nAddress, 0, 3, 1, 0, 0);
  if (nRegister == 0) return 0;
  if (!QueueLocal(SND_LOCO_SPEED_OPER, core::kPriorityStop, {nRegister, r.nAddress, 0, 1})) return 0;
  return Queue(r, SND_LOCO_SPEED_OPER, CMD_TYPE_USER, core::kPriorityStop, {nRegister, r.nAddress, -1, 1});
}

// ---- programming track ----------------------------------------------------------------

int32_t EnterServiceMode(plat::Window, const DgiRequest& r) {
  return Queue(r, SND_ENTER_SERVICE_MODE, CMD_TYPE_STANDALONE, core::kPriorityDefault);
}

int32_t DirectCVRead(plat::Window, const DgiRequest& r) {
  if (!IsCV(r.nAddress)) return 0;
  return Queue(r, SND_DIRECT_CV_READ, CMD_TYPE_USER, core::kPriorityDefault, {r.nAddress, 1, 1});
}

int32_t ServiceModeResultRequest(plat::Window, const DgiRequest& r) {
  return Queue(r, SND_SERVICE_MODE_EVENT_REQUEST, CMD_TYPE_STANDALONE, core::kPriorityDefault);
}

int32_t DirectCVWrite(plat::Window, const DgiRequest& r) {
  if (!IsCV(r.nAddress) || !IsCVValue(r.nValue)) return 0;
  return Queue(r, SND_DIRECT_CV_WRITE, CMD_TYPE_USER, core::kPriorityDefault, {r.nAddress, r.nValue, 1, 1});
}

int32_t ExitServiceMode(plat::Window, const DgiRequest& r) {
  return Queue(r, SND_EXIT_SERVICE_MODE, CMD_TYPE_STANDALONE, core::kPriorityDefault);
}

// ---- station and accessory information -------------------------------------------------

int32_t CommandStationVersionRequest(plat::Window, const DgiRequest& r) {
  return Queue(r, SND_CMDSTATION_VERSION_REQUEST, CMD_TYPE_STANDALONE, core::kPriorityDefault);
}

int32_t CommandStationStatusRequest(plat::Window, const DgiRequest& r) {
  return Queue(r, SND_CMDSTATION_STATUS_REQUEST, CMD_TYPE_STANDALONE, core::kPriorityDefault);
}

// A number outside the table is refused: the answer would read outside it.
int32_t AccessoryInfoRequest(plat::Window, const DgiRequest& r) {
  if (!IsAccessory(r.nAddress)) return 0;
  return Queue(r, SND_ACCESSORY_INFO_REQUEST, CMD_TYPE_STANDALONE, core::kPriorityDefault);
}

int32_t DetectorInfoRequest(plat::Window, const DgiRequest& r) {
  return Queue(r, SND_DETECTOR_INFO_REQUEST, CMD_TYPE_STANDALONE, core::kPriorityDefault);
}

// ---- accessories ----------------------------------------------------------------------------

// The station is told an accessory's definition (and stores it) before its
// first operation since the driver was loaded.
int32_t SetAccessoryState(plat::Window, const DgiRequest& r) {
  const int32_t a = r.nAddress;
  if (!IsAccessory(a)) return 0;
  MemoryGuard guard(xDccCtxt.xLock);
  if (!DCPS_AccessoryDefined(a)) {
    if (!QueueLocal(SND_ACCESSORY_DEFINE, kPriorityDefinition, {a, (a - 1) / 4 + 1, (a - 1) - 4 * ((a - 1) / 4)}))
      return 0;
    if (!QueueLocal(SND_STORE_DEFINITIONS, core::kPriorityDefault)) return 0;
  }
  if (r.nValue2 != 0) {
    DCPS_SetAccessoryState(a, r.nValue != 0 ? 1 : 0);
    return Queue(r, SND_ACCESSORY_OPER, CMD_TYPE_USER, core::kPriorityDefault, {a, r.nValue != 0 ? 1 : 0});
  }
  // Without activation nothing is sent: a plain acknowledgement.
  return Queue(r, SND_ACCESSORY_OPER, CMD_TYPE_STANDALONE, core::kPriorityDefault);
}

// ---- locomotives ------------------------------------------------------------------------------

// Always 128 speed steps; the host's speed is taken as an absolute value.
int32_t SetSpeed(plat::Window, const DgiRequest& r) {
  const int32_t nSpeed = Absolute(r.nValue2);
  if (!IsLoco(r.nAddress) || nSpeed > kLastSpeed) return 0;
  MemoryGuard guard(xDccCtxt.xLock);
  const int32_t nRegister = DCPS_UpdateLocoParameters(r.nAddress, nSpeed, 3, r.nDirection, 0, 0);
  if (nRegister == 0) return 0;
  return Queue(r, SND_LOCO_SPEED_OPER, CMD_TYPE_USER, core::kPriorityLoco,
               {nRegister, r.nAddress, nSpeed, r.nDirection != 0 ? 1 : 0});
}

int32_t SetF0F4(plat::Window, const DgiRequest& r) { return SetFunctions(r, SND_FUNCTION_F0F4_OPER, kMaskF0F4); }

int32_t SetF5F8(plat::Window, const DgiRequest& r) { return SetFunctions(r, SND_FUNCTION_F5F8_OPER, kMaskF5F8); }

int32_t SetF9F12(plat::Window, const DgiRequest& r) { return SetFunctions(r, SND_FUNCTION_F9F12_OPER, kMaskF9F12); }

// ---- polls ------------------------------------------------------------------------------------

int32_t GetNextExpectedResponse(DgiResponse* pResponse) { return DCPT_GetNextExpectedResponse(pResponse); }

// The host's tick becomes the driver's clock.
int32_t GetNextUnExpectedMessage(DgiMessage* pMessage) {
  if (pMessage->nTick != xDccCtxt.lTick.load()) xDccCtxt.lTick = pMessage->nTick;
  return DCPT_GetNextUnExpectedMessage(pMessage);
}

}  // namespace request

}  // namespace dccpp
