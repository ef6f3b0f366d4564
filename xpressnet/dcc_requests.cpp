// Ferlane's requests: encoding of the host's values into XpressNet bytes and
// the queueing of one command (three for all functions at once).
//
// Order: byte encoders; queueing; the requests; the polls.
#include "dcc_requests.h"

#include <initializer_list>

#include "dcc_emul.h"
#include "dcc_thread.h"
#include "xpn_commands.h"

namespace xpn {

// ---- byte encoders ------------------------------------------------------------

namespace {

// Highest step of each speed-step mode: 14, 27, 28 and 126 (127 of the
// 128-step byte is step 126).
constexpr int32_t kMaxSpeedStep[4] = {14, 27, 28, 126};

// Direction is bit 7 of the speed byte, so it is kept apart from the step code and survives at
// speed 0.
constexpr uint8_t kForwardBit = 0x80;

constexpr int32_t kLastTurnout = 256;
constexpr int32_t kFirstFeedbackInput = 513;
constexpr int32_t kLastAccessory = 1024;

constexpr int32_t kLastDirectCV = 256;
constexpr int32_t kLastOperModeCV = 1024;

}  // namespace

// The sign of nSpeed gives the direction; nDirection decides only at speed 0, where there is no
// sign. An unknown mode yields 0, which is also the byte for standing in reverse, so callers must
// check the mode first, as SetSpeed does.
uint8_t DCCU_SpeedInt2Byte(int32_t nSpeed, int32_t nMode, int32_t nDirection) {
  if (nMode < SPEED_MODE_14 || nMode > SPEED_MODE_128) return 0;
  bool bForward;
  int64_t nMagnitude;
  if (nSpeed < 0) {
    bForward = false;
    // Widened before negating, because the lowest int32_t has no positive counterpart in 32 bits.
    nMagnitude = -static_cast<int64_t>(nSpeed);
  } else if (nSpeed > 0) {
    bForward = true;
    nMagnitude = nSpeed;
  } else {
    bForward = nDirection != 0;
    nMagnitude = 0;
  }
  // Too high a speed is limited to the top step, not refused. The mode test above keeps the table
  // index in range.
  if (nMagnitude > kMaxSpeedStep[nMode]) nMagnitude = kMaxSpeedStep[nMode];
  uint8_t cValue = 0;
  if (nMagnitude != 0) {
    if (nMode == SPEED_MODE_14 || nMode == SPEED_MODE_128) {
      // Code 1 means emergency stop in XpressNet, so step 1 is sent as 2 and step 126 as 127.
      cValue = static_cast<uint8_t>(nMagnitude + 1);
    } else {
      // 27/28 steps: the lowest bit of the step code travels in bit 4.
      const int32_t v = static_cast<int32_t>(nMagnitude) + 3;
      // Adding 3 skips the four stop codes. Step 1 gives v = 4 and byte 0x02, step 2 gives v = 5
      // and 0x12, step 28 gives v = 31 and 0x1F.
      cValue = static_cast<uint8_t>((v & 1) * 16 + (v & 0x1E) / 2);
    }
  }
  return bForward ? static_cast<uint8_t>(cValue | kForwardBit) : cValue;
}

// Bit n of nBits stands for function n. F0 moves to bit 4 and F1..F4 drop to bits 0..3, so F0 and
// F1 together (0x03) give 0x11; higher bits are ignored.
uint8_t DCCU_FunctionGroup1Byte(int32_t nBits) { return static_cast<uint8_t>((nBits & 1) * 16 + (nBits & 0x1E) / 2); }

// F5..F8 move from bits 5..8 to bits 0..3: F8 alone (0x100) gives 8.
uint8_t DCCU_FunctionGroup2Byte(int32_t nBits) { return static_cast<uint8_t>((nBits & 0x1E0) / 32); }

uint8_t DCCU_FunctionGroup3Byte(int32_t nBits) { return static_cast<uint8_t>((nBits & 0x1E00) / 512); }

// On refusal the result is 0 and neither output byte is written.
int32_t DCCU_LocoAddressBytes(int32_t nAddress, uint8_t* pHigh, uint8_t* pLow) {
  // Beyond 14 bits the frame would name another locomotive.
  if (nAddress < 0 || nAddress > kMaxLocoAddress) return 0;
  // Taking 0x4000 away modulo 65536 sets the two top bits that mark a long address: 1000 (0x03E8)
  // becomes 0xC3E8, sent as C3 E8.
  const uint32_t v = nAddress <= kLastShortAddress ? static_cast<uint32_t>(nAddress)
                                                   : static_cast<uint32_t>(nAddress - 0x4000) & 0xFFFF;
  *pHigh = static_cast<uint8_t>(v >> 8);
  *pLow = static_cast<uint8_t>(v & 0xFF);
  return 1;
}

// Finds the group and which half of it is asked about; bit 0 of the second byte selects the upper
// half. Turnout 7 gives group 1 and 0x81, input 518 gives group 64 and 0x81.
int32_t DCCU_AccessoryInfoBytes(int32_t nNumber, uint8_t* pGroup, uint8_t* pNibble) {
  if (nNumber >= 1 && nNumber <= kLastTurnout) {
    *pGroup = static_cast<uint8_t>((nNumber - 1) / 4);
    *pNibble = static_cast<uint8_t>(0x80 + ((nNumber - 1) % 4 >= 2 ? 1 : 0));
    return 1;
  }
  if (nNumber >= kFirstFeedbackInput && nNumber <= kLastAccessory) {
    *pGroup = static_cast<uint8_t>((nNumber - 1) / 8);
    *pNibble = static_cast<uint8_t>(0x80 + ((nNumber - 1) % 8 >= 4 ? 1 : 0));
    return 1;
  }
  // Numbers 257..512 end here too, although DCCU_AccessoryOperBytes accepts them.
  return 0;
}

// Every number up to 1024 is a turnout here, four to a decoder, so the decoder byte reaches 255 at
// most. Number 7 with output 1 activated gives decoder 1 and 0x80 + 8 + 4 + 1 = 0x8D.
int32_t DCCU_AccessoryOperBytes(int32_t nNumber, int32_t nOutput, int32_t bActivate, uint8_t* pDecoder,
                                uint8_t* pOper) {
  if (nNumber < 1 || nNumber > kLastAccessory) return 0;
  *pDecoder = static_cast<uint8_t>((nNumber - 1) / 4);
  *pOper = static_cast<uint8_t>(0x80 + 8 * (bActivate != 0 ? 1 : 0) + 2 * ((nNumber - 1) % 4) + (nOutput != 0 ? 1 : 0));
  return 1;
}

// ---- queueing -------------------------------------------------------------------

namespace {

// One command with the host's tag, its bytes in frame order.
int32_t Queue(const DgiRequest& req, int32_t nSndCode, std::initializer_list<uint8_t> bytes, uint32_t nPriority) {
  SndMsg xMsg{nSndCode, nPriority};
  size_t i = 0;
  // The count is not checked against xData, so callers must pass no more bytes than it holds.
  for (uint8_t c : bytes) xMsg.xData[i++].cValue = c;
  return DCCT_ScheduleSndMsg(req.pCmdTag, xMsg);
}

// A locomotive command: AH, AL and the bytes that follow.
int32_t QueueLoco(const DgiRequest& req, int32_t nSndCode, uint32_t nPriority,
                  std::initializer_list<uint8_t> tail = {}) {
  uint8_t cHigh, cLow;
  // An address that cannot be encoded ends the request before anything is queued.
  if (!DCCU_LocoAddressBytes(req.nAddress, &cHigh, &cLow)) return 0;
  SndMsg xMsg{nSndCode, nPriority};
  xMsg.xData[0].cValue = cHigh;
  xMsg.xData[1].cValue = cLow;
  size_t i = 2;
  for (uint8_t c : tail) xMsg.xData[i++].cValue = c;
  return DCCT_ScheduleSndMsg(req.pCmdTag, xMsg);
}

}  // namespace

// ---- the requests -----------------------------------------------------------------

namespace request {

int32_t ResumeOperations(plat::Window, const DgiRequest& req) {
  return Queue(req, SND_RESUME_OPER_REQUEST, {}, core::kPriorityStop);
}

int32_t PowerOff(plat::Window, const DgiRequest& req) {
  return Queue(req, SND_STOP_ALL_OPERS_REQUEST, {}, core::kPriorityStop);
}

int32_t EmergencyStop(plat::Window, const DgiRequest& req) {
  return Queue(req, SND_STOP_ALL_LOCOS_REQUEST, {}, core::kPriorityStop);
}

int32_t StopLoco(plat::Window, const DgiRequest& req) {
  return QueueLoco(req, SND_STOP_LOCO_REQUEST, core::kPriorityStop);
}

int32_t DirectCVRead(plat::Window, const DgiRequest& req) {
  // CV 257 and up would be sent as another CV's low byte.
  if (req.nAddress < 1 || req.nAddress > kLastDirectCV) return 0;
  // Cleared before queueing, as the command may run as soon as it is on the list; a refused CV
  // leaves the old value.
  xDccCtxt.nLastReadError = 0;
  return Queue(req, SND_DIRECT_CV_READ, {DCCU_DirectCVByte(req.nAddress)}, core::kPriorityDefault);
}

int32_t ServiceModeResultRequest(plat::Window, const DgiRequest& req) {
  return Queue(req, SND_SERVICE_MODE_EVENT_REQUEST, {}, core::kPriorityDefault);
}

int32_t DirectCVWrite(plat::Window, const DgiRequest& req) {
  if (req.nAddress < 1 || req.nAddress > kLastDirectCV) return 0;
  // Only the low eight bits of the value are sent: 300 would go out as 44.
  return Queue(req, SND_DIRECT_CV_WRITE, {DCCU_DirectCVByte(req.nAddress), static_cast<uint8_t>(req.nValue & 0xFF)},
               core::kPriorityDefault);
}

int32_t CommandStationVersionRequest(plat::Window, const DgiRequest& req) {
  return Queue(req, SND_CMDSTATION_VERSION_REQUEST, {}, core::kPriorityDefault);
}

int32_t CommandStationStatusRequest(plat::Window, const DgiRequest& req) {
  return Queue(req, SND_CMDSTATION_STATUS_REQUEST, {}, core::kPriorityDefault);
}

int32_t AccessoryInfoRequest(plat::Window, const DgiRequest& req) {
  uint8_t cGroup, cNibble;
  if (!DCCU_AccessoryInfoBytes(req.nAddress, &cGroup, &cNibble)) return 0;
  const uint32_t nPriority = req.nAddress >= kFirstFeedbackInput ? kPriorityFeedback : core::kPriorityDefault;
  return Queue(req, SND_ACCESSORY_INFO_REQUEST, {cGroup, cNibble}, nPriority);
}

// Shares the whole path, so turnout numbers 1..256 are accepted here as well.
int32_t DetectorInfoRequest(plat::Window hWnd, const DgiRequest& req) { return AccessoryInfoRequest(hWnd, req); }

int32_t SetAccessoryState(plat::Window, const DgiRequest& req) {
  uint8_t cDecoder, cOper;
  if (!DCCU_AccessoryOperBytes(req.nAddress, req.nValue, req.nValue2, &cDecoder, &cOper)) return 0;
  return Queue(req, SND_ACCESSORY_OPER, {cDecoder, cOper}, core::kPriorityDefault);
}

int32_t LocoInfoRequest(plat::Window, const DgiRequest& req) {
  return QueueLoco(req, SND_LOCO_INFO_REQUEST, core::kPriorityLoco);
}

int32_t SetSpeed(plat::Window, const DgiRequest& req) {
  // No send row and no speed byte exist for another mode.
  if (req.nValue < SPEED_MODE_14 || req.nValue > SPEED_MODE_128) return 0;
  // Adding the mode to the 14-step code requires the four speed codes to be consecutive and in
  // mode order. nValue is the mode, nValue2 the signed speed.
  return QueueLoco(req, SND_LOCO_SPEED_OPER_14 + req.nValue, core::kPriorityLoco,
                   {DCCU_SpeedInt2Byte(req.nValue2, req.nValue, req.nDirection)});
}

int32_t SetF0F4(plat::Window, const DgiRequest& req) {
  return QueueLoco(req, SND_FUNCTION_F0F4_OPER, core::kPriorityDefault, {DCCU_FunctionGroup1Byte(req.nValue)});
}

int32_t SetF5F8(plat::Window, const DgiRequest& req) {
  return QueueLoco(req, SND_FUNCTION_F5F8_OPER, core::kPriorityDefault, {DCCU_FunctionGroup2Byte(req.nValue)});
}

int32_t SetF9F12(plat::Window, const DgiRequest& req) {
  return QueueLoco(req, SND_FUNCTION_F9F12_OPER, core::kPriorityDefault, {DCCU_FunctionGroup3Byte(req.nValue)});
}

// All three requests read the same nValue mask and pick out their own bits. A result of 0 can
// therefore follow one or two groups already queued, and repeating the call queues those again.
int32_t SetF0F12(plat::Window hWnd, const DgiRequest& req) {
  // A refusal stops the sequence; what was queued stays queued.
  return SetF0F4(hWnd, req) && SetF5F8(hWnd, req) && SetF9F12(hWnd, req) ? 1 : 0;
}

int32_t OperationModeProgramming(plat::Window, const DgiRequest& req) {
  // CV 1..1024 is what the two CV bits of the instruction byte can carry.
  if (req.nCV < 1 || req.nCV > kLastOperModeCV) return 0;
  // The CV travels counted from 0, its upper two bits in the instruction byte: CV 300 becomes 299,
  // sent as ED 2B, and CV 1024 as EF FF.
  const int32_t nCV = req.nCV - 1;
  return QueueLoco(req, SND_OPER_MODE_PROG_WRITE, core::kPriorityDefault,
                   {static_cast<uint8_t>(0xEC + nCV / 256), static_cast<uint8_t>(nCV & 0xFF),
                    static_cast<uint8_t>(req.nValue & 0xFF)});
}

// ---- the polls ------------------------------------------------------------------------

int32_t GetNextExpectedResponse(DgiResponse* pResponse) { return DCCT_GetNextExpectedResponse(pResponse); }

int32_t GetNextUnExpectedMessage(DgiMessage* pMessage) {
  // The host's tick is the driver's only clock: stamps and response budgets.
  if (pMessage->nTick != xDccCtxt.lTick.load()) {
    // Stored before the release, which reads lTick to work out each detector's age. With the limit
    // of 10 ticks, an input set at tick 100 is released at 111.
    xDccCtxt.lTick = pMessage->nTick;
    if (bEmulate) DCCE_ResetDetectorArray();
  }
  // Polled last, so release broadcasts filed just above are already on the message list.
  return DCCT_GetNextUnExpectedMessage(pMessage);
}

}  // namespace request

}  // namespace xpn
