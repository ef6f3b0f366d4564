// Ferlane emulation mode.
//
// Order: globals and tables; the command in progress and the frames built
// for it; recording and filing a generated event; the generators; the read
// answer; start; the port backend (its table last).
#include "dcc_emul.h"

#include <algorithm>
#include <cstring>

#include "dcc_codec.h"
#include "dcc_detector.h"
#include "dcc_util.h"
#include "xpn_commands.h"

namespace xpn {

// ---- globals and tables ----------------------------------------------------------

int32_t bHandle_Z21_E7 = 0;

const int32_t nFeedbackAddress[8][kNbSubResponses] = {
    {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0},
};

std::atomic<int32_t> nFeedbackGenState{0};
std::atomic<int32_t> nPrevFeedbackGenState{0};
std::atomic<int32_t> nSubResponseIndex{0};

namespace {

constexpr int32_t kLiUsb = 4;
constexpr uint8_t kFeedbackHeader = 0x42;  // instruction 4, two data bytes
constexpr int32_t kReleaseAgeTicks = 10;
constexpr uint8_t kLastAccessoryGroup = 63;                   // 64 to 127 are feedback modules
constexpr int kFirstReleaseNibble = kFirstDetectorEntry / 4;  // 128: inputs 513..
constexpr int kNbNibbles = kNbDetectorEntries / 4;            // 256: ..1024
constexpr uint32_t kReadDelayMs = 10;
constexpr int kEmulIdleMs = 20;  // the idle turn's pause

// Fixed answers, frames as on the wire without prefix, check byte included.
struct EmulAnswer {
  int32_t nSndCode;
  int32_t bZ21Only;  // only while bHandle_Z21_E7 is set
  uint8_t nNbBytes;
  uint8_t cFrame[10];
};

constexpr EmulAnswer xEmulAnswer[] = {
    {SND_STOP_LOCO_REQUEST, 1, 9, {0xE7, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE7}},
    {SND_LOCO_SPEED_OPER_128, 1, 9, {0xE7, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE7}},
    {SND_CMDSTATION_STATUS_REQUEST, 0, 4, {0x62, 0x22, 0x00, 0x40}},
    {SND_LOCO_INFO_REQUEST, 0, 6, {0xE4, 0x0C, 0x90, 0x00, 0x00, 0x78}},
};
constexpr EmulAnswer xAckAnswer = {-1, 0, 3, {0x01, 0x04, 0x05}};

// The broadcasts a station sends after resume, power off and emergency stop.
struct EmulBroadcast {
  int32_t nSndCode;
  int32_t nRcvCode;
  uint8_t cFrame[3];
};

constexpr EmulBroadcast xEmulBroadcast[] = {
    {SND_RESUME_OPER_REQUEST, RCV_NORMAL_OPER_RESUMED, {0x61, 0x01, 0x60}},
    {SND_STOP_ALL_OPERS_REQUEST, RCV_TRACK_POWER_OFF, {0x61, 0x00, 0x61}},
    {SND_STOP_ALL_LOCOS_REQUEST, RCV_EMERGENCY_STOP, {0x81, 0x00, 0x81}},
};

// A well-formed frame: header length nibble and check byte agree.
constexpr bool IsWellFormed(const uint8_t* pFrame, int nNbBytes) {
  if (nNbBytes != (pFrame[0] & 0x0F) + 2) return false;
  uint8_t x = 0;
  for (int i = 0; i < nNbBytes - 1; i++) x ^= pFrame[i];
  return x == pFrame[nNbBytes - 1];
}
constexpr bool AllWellFormed() {
  for (const EmulAnswer& a : xEmulAnswer)
    if (!IsWellFormed(a.cFrame, a.nNbBytes)) return false;
  for (const EmulBroadcast& b : xEmulBroadcast)
    if (!IsWellFormed(b.cFrame, 3)) return false;
  return IsWellFormed(xAckAnswer.cFrame, xAckAnswer.nNbBytes);
}
static_assert(AllWellFormed(), "an emulated frame has a wrong length nibble or check byte");

bool IsLiUsb() { return xDccCtxt.nInterfaceType == kLiUsb; }

// The script entry of row nState, column nSub; 0 past the end of a row.
int32_t ScriptEntry(int32_t nState, int32_t nSub) {
  if (nState < 0 || nState >= 8 || nSub < 0 || nSub >= kNbSubResponses) return 0;
  return nFeedbackAddress[nState][nSub];
}

// ---- the command in progress and the frames built for it ------------------------------

// What the answer depends on, copied under the lock: the host may take the
// context off the list as soon as the thread has finished it.
struct CmdInProgress {
  int32_t nSndCode = -1;  // -1: no command in progress
  uint8_t cData[2] = {0, 0};
  int32_t nTag0 = 0;
  int32_t nTag3 = 0;
};

CmdInProgress CommandInProgress() {
  CmdInProgress cmd;
  plat::LockGuard guard(xDccCtxt.xLock);
  const CommandCtxt* p = xDccCtxt.xSndList.pCurrent;
  if (p == nullptr) return cmd;
  cmd.nSndCode = p->xSndCmd.nCode;
  cmd.cData[0] = p->xSndCmd.xField[0].cValue;
  cmd.cData[1] = p->xSndCmd.xField[1].cValue;
  cmd.nTag0 = p->xCmdTag[0];
  cmd.nTag3 = p->xCmdTag[3];
  return cmd;
}

// The four bEmulState flags of the nibble holding entry nEntry, as bits 0..3;
// entries the array does not hold were never reported.
uint8_t CurrentNibble(int32_t nEntry) {
  if (nEntry < 0 || nEntry >= kNbDetectorEntries) return 0;
  const int32_t nBase = nEntry / 4 * 4;
  plat::LockGuard guard(xDetectorLock);
  uint8_t c = 0;
  for (int j = 0; j < 4; j++)
    if (xDetectorStateArray[nBase + j].bEmulState) c |= static_cast<uint8_t>(1 << j);
  return c;
}

// One frame: the header part (prefix and header byte) and the body.
struct EmulFrame {
  uint8_t cBytes[kFrameSize] = {};
  uint32_t nHeaderLen = 0;
  uint32_t nLen = 0;
  const uint8_t* Body() const { return cBytes + nHeaderLen; }
  uint32_t BodyLen() const { return nLen - nHeaderLen; }
};

// Prefix (LI-USB: FF and cUsbKind), then the unprefixed frame.
EmulFrame MakeFrame(const uint8_t* pFrame, uint32_t nNbBytes, bool bPrefix, uint8_t cUsbKind) {
  EmulFrame f;
  if (bPrefix) {
    f.cBytes[f.nLen++] = 0xFF;
    f.cBytes[f.nLen++] = cUsbKind;
  }
  nNbBytes = std::min<uint32_t>(nNbBytes, kFrameSize - f.nLen);
  std::memcpy(f.cBytes + f.nLen, pFrame, nNbBytes);
  f.nHeaderLen = f.nLen + (nNbBytes > 0 ? 1 : 0);
  f.nLen += nNbBytes;
  return f;
}

EmulFrame MakeFeedbackFrame(uint8_t cA, uint8_t cS, bool bPrefix, uint8_t cUsbKind) {
  const uint8_t cFrame[4] = {kFeedbackHeader, cA, cS, static_cast<uint8_t>(cA ^ cS ^ kFeedbackHeader)};
  return MakeFrame(cFrame, 4, bPrefix, cUsbKind);
}

// The accessory-information answer: the group and half the command asks
// about; for a tagged request the requested input is reported occupied with
// the rest of its nibble as the array knows it.
EmulFrame AccessoryInfoFrame(const CmdInProgress& cmd, uint8_t cUsbKind) {
  uint8_t cA = cmd.cData[0];
  uint8_t cS = (cmd.cData[1] & 0x01) ? 0x50 : 0x40;
  // Groups 0 to 63 are switching decoders: answered with feedback-module
  // type bits, the pair would name inputs 8A + 4N instead of turnouts
  // 4A + 2N, match no accessory request and leave it to time out. They are
  // answered as a decoder whose turnouts were never operated.
  if (cA <= kLastAccessoryGroup) {
    cS = (cmd.cData[1] & 0x01) ? 0x10 : 0x00;
    return MakeFeedbackFrame(cA, cS, IsLiUsb(), cUsbKind);
  }
  // Word 3 counts only when it names an input of the nibble asked about:
  // for an accessory (four to a group) or a tag word the host fills
  // otherwise it names some other group, an answer the request would never
  // match, and outside 1..2048 no input at all. Such a request is answered
  // "all four free" like an untagged one.
  const int32_t p = cmd.nTag3;
  const int32_t nFirstAsked = cA * 8 + ((cS & 0x10) ? 4 : 0) + 1;
  if (cmd.nTag0 != 0 && p >= nFirstAsked && p <= nFirstAsked + 3) {
    cA = static_cast<uint8_t>((p - 1) / 8);
    const int32_t nFirst = cA * 8 + 1;
    int32_t nBit;
    if (p - nFirst > 3) {
      cS = 0x50;
      nBit = p - nFirst - 4;
    } else {
      cS = 0x40;
      nBit = p - nFirst;
    }
    cS = static_cast<uint8_t>(cS | CurrentNibble(p - 1) | (1 << nBit));
  }
  return MakeFeedbackFrame(cA, cS, IsLiUsb(), cUsbKind);
}

// The release frame of the nibble starting at entry nEntry, as it now stands.
EmulFrame ReleaseFrame(int32_t nEntry) {
  const uint8_t cA = static_cast<uint8_t>(nEntry / 8);
  const uint8_t cS = static_cast<uint8_t>((((nEntry / 4) & 1) ? 0x50 : 0x40) | CurrentNibble(nEntry));
  return MakeFeedbackFrame(cA, cS, IsLiUsb(), kUsbBroadcastPrefix);
}

// The answer to the command in progress (the accessory-information answer
// is told apart by the caller, which also runs the script around it).
EmulFrame AnswerFrame(const CmdInProgress& cmd) {
  const bool bPrefix = IsLiUsb();
  if (cmd.nSndCode == SND_ACCESSORY_INFO_REQUEST) {
    const bool bScripted = ScriptEntry(nFeedbackGenState.load(), nSubResponseIndex.load()) != 0;
    return AccessoryInfoFrame(cmd, bScripted ? kUsbBroadcastPrefix : xUSBPrefix[1]);
  }
  for (const EmulAnswer& a : xEmulAnswer) {
    if (a.nSndCode != cmd.nSndCode || (a.bZ21Only && !bHandle_Z21_E7)) continue;
    return MakeFrame(a.cFrame, a.nNbBytes, bPrefix, xUSBPrefix[1]);
  }
  return MakeFrame(xAckAnswer.cFrame, xAckAnswer.nNbBytes, bPrefix, xUSBPrefix[1]);
}

// ---- recording and filing a generated event --------------------------------------------

// The receive record as the frame reader would leave it for frame f.
void FillScratch(CommandCtxt* pScratch, const EmulFrame& f, int32_t nRcvCode) {
  XpnCommand& rcv = pScratch->xRcvCmd;
  const uint8_t cHeader = f.cBytes[f.nHeaderLen - 1];
  const int32_t n = std::min<int32_t>(cHeader & 0x0F, kNbFields);
  rcv.cHeader = cHeader & 0xF0;
  rcv.nNbDataBytes = n;
  rcv.nNbBytesRead = n + 1;
  rcv.nRcvCode[0] = nRcvCode;
  for (int32_t i = 0; i < n; i++) {
    rcv.xField[i].nKind = xRcvCommand[nRcvCode].xField[i].nKind;
    rcv.xField[i].cValue = f.Body()[i];
  }
  pScratch->nReadError = DCC_RD_ERR_NONE;
  pScratch->nRcvCode = nRcvCode;
  pScratch->nCompletion = DGI_COMP_OK;
}

// The header part of the answer handed out last (guarded by the FIFO lock).
// Until its body is recorded behind it, a new entry would take that body as
// its own continuation.
struct OpenAnswer {
  uint8_t cHeader[3] = {};
  uint32_t nLen = 0;
  bool bOpen = false;
};
OpenAnswer xOpenAnswer;

// Called with the FIFO lock held.
bool NewestEntryHalfRecorded() {
  if (!xOpenAnswer.bOpen) return false;
  const CmdFifoEntry& e = xFifo.Newest();
  return !e.bSend && !e.bBroadcast && e.nNbBytes == static_cast<int32_t>(xOpenAnswer.nLen) &&
         std::memcmp(e.cData, xOpenAnswer.cHeader, xOpenAnswer.nLen) == 0;
}

// Records the frame as a received entry made up here, files the scratch
// context on the message list and flags the entry as a broadcast. Both
// locks are held throughout (xLock first, as everywhere), so the entry
// flagged is the one just recorded and the message list keeps FIFO order.
// bBetweenFrames: refuse (false) while the other thread is inside a frame.
bool RecordAndFile(const CommandCtxt& scratch, const EmulFrame& f, bool bBetweenFrames) {
  plat::LockGuard guard(xDccCtxt.xLock);
  return xFifo.Locked([&] {
    if (bBetweenFrames && NewestEntryHalfRecorded()) return false;
    DCCU_CopyBufferToFifo(f.cBytes, static_cast<int>(f.nHeaderLen), 0, 1, 1);
    DCCU_CopyBufferToFifo(f.Body(), static_cast<int>(f.BodyLen()), 0, 0, 1);
    DCCU_FileMessage(scratch);
    DCCU_SetLastFifoEntryAsBroadcast();
    return true;
  });
}

// Nibbles released but not reported yet (guarded by xLock): the host's scan
// may come while the interface thread has recorded the header of an
// emulated answer and not yet its body. Their broadcasts follow at the next
// tick change or the next emulated read, whichever comes first.
bool bReleasePending[kNbNibbles] = {};

int32_t FlushPendingReleases() {
  plat::LockGuard guard(xDccCtxt.xLock);
  int32_t nFiled = 0;
  CommandCtxt scratch;
  for (int g = kFirstReleaseNibble; g < kNbNibbles; g++) {
    if (!bReleasePending[g]) continue;
    if (!DCCE_GenerateFeedbackEvent(&scratch, 4 * g)) break;
    bReleasePending[g] = false;
    nFiled++;
  }
  return nFiled;
}

}  // namespace

// ---- the generators -------------------------------------------------------------------

int32_t DCCE_GenerateFeedbackEvent(CommandCtxt* pScratch, int32_t nEntry) {
  EmulFrame f;
  if (nEntry == 0) {
    f = AccessoryInfoFrame(CommandInProgress(), kUsbBroadcastPrefix);
  } else {
    if (nEntry < 0 || nEntry >= kNbDetectorEntries) return 0;
    f = ReleaseFrame(nEntry / 4 * 4);
  }
  DCCU_ClearCommandCtxt(pScratch);
  FillScratch(pScratch, f, RCV_FEEDBACK_BROADCAST);
  // An answer's feedback is made on the interface thread between frames; a
  // release may come from the host thread at any moment.
  return RecordAndFile(*pScratch, f, nEntry != 0) ? 1 : 0;
}

int32_t DCCE_GenerateBroadcastEvent(int32_t nSndCode) {
  for (const EmulBroadcast& b : xEmulBroadcast) {
    if (b.nSndCode != nSndCode) continue;
    // A broadcast of the station itself: no LI-USB prefix.
    const EmulFrame f = MakeFrame(b.cFrame, 3, false, 0);
    CommandCtxt scratch;
    DCCU_ClearCommandCtxt(&scratch);
    FillScratch(&scratch, f, b.nRcvCode);
    RecordAndFile(scratch, f, false);
    return 1;
  }
  return 0;
}

int32_t DCCE_ResetDetectorArray() {
  const int32_t lNow = xDccCtxt.lTick.load();
  for (int g = kFirstReleaseNibble; g < kNbNibbles; g++) {
    bool bCleared = false;
    {
      plat::LockGuard guard(xDetectorLock);
      for (int j = 0; j < 4; j++) {
        DetectorState& e = xDetectorStateArray[4 * g + j];
        // 0 marks an entry never set; the tick may wrap.
        if (e.lLastTick != 0 && core::TickDifference(lNow, e.lLastTick) > kReleaseAgeTicks) {
          e = DetectorState{};
          bCleared = true;
        }
      }
    }
    // Outside the leaf lock: filing takes the driver and FIFO locks.
    if (bCleared) {
      plat::LockGuard guard(xDccCtxt.xLock);
      bReleasePending[g] = true;
    }
  }
  return FlushPendingReleases();
}

// ---- the read answer ------------------------------------------------------------------

namespace {

// The answer being supplied: built at the header read, its body handed out
// at the next read. Interface thread only.
struct PendingAnswer {
  EmulFrame xFrame;
  bool bValid = false;
  bool bAccessoryInfo = false;
};
PendingAnswer xPending;

void AdvanceScript() {
  const int32_t nState = nFeedbackGenState.load();
  nPrevFeedbackGenState = nState;
  nFeedbackGenState = nState + 1 >= kNbFeedbackGenStates ? 0 : nState + 1;
}

}  // namespace

int32_t DCCE_ReadResponse(uint8_t* pBuf, uint32_t nMissing, uint32_t* pnRead, int32_t bNewEntry) {
  // The previous frame is complete here: releases held back can go first.
  if (bNewEntry) FlushPendingReleases();
  if (bNewEntry || !xPending.bValid) {
    const CmdInProgress cmd = CommandInProgress();
    xPending.bAccessoryInfo = cmd.nSndCode == SND_ACCESSORY_INFO_REQUEST;
    if (xPending.bAccessoryInfo && bNewEntry) {
      // The station's feedback broadcasts come ahead of its answer.
      const int32_t nState = nFeedbackGenState.load();
      nSubResponseIndex = 0;
      CommandCtxt scratch;
      while (ScriptEntry(nState, nSubResponseIndex.load()) != 0) {
        DCCE_GenerateFeedbackEvent(&scratch, 0);
        nSubResponseIndex++;
      }
    }
    xPending.xFrame = AnswerFrame(cmd);
    xPending.bValid = true;
  }

  const EmulFrame& f = xPending.xFrame;
  if (bNewEntry) {
    // Never more than the caller has room for.
    const uint32_t n = std::min({nMissing, f.nHeaderLen, static_cast<uint32_t>(sizeof xOpenAnswer.cHeader)});
    std::memcpy(pBuf, f.cBytes, n);
    *pnRead = n;
    xFifo.Locked([&] {
      std::memcpy(xOpenAnswer.cHeader, f.cBytes, n);
      xOpenAnswer.nLen = n;
      xOpenAnswer.bOpen = true;
    });
  } else {
    // The reader asks for exactly the body its header announced; anything
    // beyond the frame reads as 0.
    const uint32_t n = std::min(nMissing, f.BodyLen());
    std::memcpy(pBuf, f.Body(), n);
    std::memset(pBuf + n, 0, nMissing - n);
    *pnRead = nMissing;
    if (xPending.bAccessoryInfo) AdvanceScript();
    xPending.bValid = false;
  }
  plat::SleepMs(kReadDelayMs);
  return 1;
}

// ---- start ----------------------------------------------------------------------------

int32_t DCCE_Init() {
  xPending = PendingAnswer{};
  plat::LockGuard guard(xDccCtxt.xLock);
  std::fill(std::begin(bReleasePending), std::end(bReleasePending), false);
  xFifo.Locked([] { xOpenAnswer = OpenAnswer{}; });
  return 1;
}

// ---- the port backend ---------------------------------------------------------------------

namespace {

// Nothing goes anywhere: the whole frame counts as written (and shows in
// the traffic record as sent).
bool EmulWrite(plat::PortHandle, const uint8_t*, uint32_t nCount, uint32_t* pnWritten) {
  *pnWritten = nCount;
  return true;
}

bool EmulRead(plat::PortHandle, uint8_t* pBuf, uint32_t nWanted, uint32_t* pnRead, bool bFrameStart) {
  return DCCE_ReadResponse(pBuf, nWanted, pnRead, bFrameStart ? 1 : 0) != 0;
}

// The station says nothing unasked (its broadcasts are filed as they are
// made up): the idle turn only pauses, ended early by a queued command or
// a stop.
plat::WaitResult EmulWaitForBytes(core::InterfaceThread& xThread, plat::PortHandle, uint32_t, bool (*)()) {
  xThread.IdleWait(kEmulIdleMs);
  return plat::WaitResult::TimedOut;
}

void EmulWake(plat::PortHandle) {}

void EmulSetTimeOuts(plat::PortHandle, const plat::CommTimeouts&) {}

bool EmulPurge(plat::PortHandle, uint32_t) { return true; }

// 0xF34 names no port.
void EmulClose(plat::PortHandle) {}

}  // namespace

const core::PortBackend xEmulPort = {
    &EmulWrite, &EmulRead, &EmulWaitForBytes, &EmulWake, &EmulSetTimeOuts, &EmulPurge, &EmulClose,
};

}  // namespace xpn
