// Detector state array and response patching.
//
// XpressNet reports feedback as pairs (A, S): group A covers inputs
// A x 8 + 1 to A x 8 + 8, bit 4 of S selects the upper four, bits 0..3 carry
// them. Only groups 64..127 (inputs 513..1024) are detectors.
//
// Order: helpers; array update; answer check; patch.
#include <algorithm>

#include "dcc_codec.h"
#include "dcc_detector.h"
#include "dcc_util.h"
#include "xpn_commands.h"

namespace xpn {

DetectorState xDetectorStateArray[kNbDetectorEntries];
plat::Lock xDetectorLock;

namespace {

// ---- helpers -------------------------------------------------------------------

// First input (1-based) of the nibble that the pair reports.
int32_t FirstInput(uint8_t cA, uint8_t cS) { return cA * 8 + ((cS & 0x10) ? 4 : 0) + 1; }

// Group addresses above 127 name no input the array holds.
bool IsTracked(int32_t nFirst) { return nFirst > kFirstDetectorEntry && nFirst + 3 <= kNbDetectorEntries; }

}  // namespace

// ---- array update ----------------------------------------------------------------

int32_t DCCU_UpdateDetectorArray(CommandCtxt* pCtxt) {
  const int32_t n = std::clamp(pCtxt->xRcvCmd.nNbDataBytes, 0, kNbFields);
  // The patch below may rewrite this very record (the command in progress):
  // work on a copy of the pairs.
  uint8_t cData[kNbFields];
  for (int32_t i = 0; i < n; i++) cData[i] = pCtxt->xRcvCmd.xField[i].cValue;

  const int32_t lTick = xDccCtxt.lTick.load(std::memory_order_relaxed);
  for (int32_t k = 0; k < n / 2; k++) {
    const uint8_t cA = cData[2 * k];
    const uint8_t cS = cData[2 * k + 1];
    const int32_t nFirst = FirstInput(cA, cS);
    if (!IsTracked(nFirst)) continue;

    bool bChanged = false;
    {
      plat::LockGuard guard(xDetectorLock);
      for (int j = 0; j < 4; j++) {
        const uint8_t bOccupied = (cS >> j) & 1;
        DetectorState& e = xDetectorStateArray[nFirst + j - 1];
        if (bOccupied != e.bState || e.lLastTick == 0) {
          e.bEmulState = e.bState = bOccupied;
          e.lLastTick = lTick;
          bChanged = true;
        }
      }
    }
    // Only a multi-pair broadcast can carry the station's answer to a
    // detector request that is still waiting.
    if (!bChanged && n > 3) {
      DCCU_DumpLine("look for response patch");
      DCCU_CheckAndPatchToResponse(nFirst, cA, cS);
    }
  }
  return n / 2;
}

// ---- answer check ------------------------------------------------------------------

int32_t DCCU_CheckFeedbackReceived(CommandCtxt* pCtxt) {
  if (pCtxt->xCmdTag[0] != kDetectorRequestTag) return 1;
  const uint8_t cA = pCtxt->xRcvCmd.xField[0].cValue;
  const uint8_t cS = pCtxt->xRcvCmd.xField[1].cValue;
  const int32_t nFirst = FirstInput(cA, cS);

  plat::LockGuard guard(xDetectorLock);
  for (int i = 0; i < 4; i++) {
    const int32_t nEntry = nFirst + i - 1;
    // Inputs beyond the array are never reported, so taken as free.
    const bool bKnown = nEntry < kNbDetectorEntries && xDetectorStateArray[nEntry].bState != 0;
    if ((((cS >> i) & 1) != 0) != bKnown) return 0;
  }
  return 1;
}

// ---- patch ---------------------------------------------------------------------------

void DCCU_CheckAndPatchToResponse(int32_t nFirst, uint8_t cA, uint8_t cS) {
  // pCurrent and the state of the command are shared with the host's
  // collecting thread.
  plat::LockGuard guard(xDccCtxt.xLock);
  CommandCtxt* pCur = xDccCtxt.xSndList.pCurrent;
  if (pCur == nullptr || pCur->nState != STATE_ACTIVE || pCur->xSndCmd.nCode != SND_ACCESSORY_INFO_REQUEST ||
      pCur->xCmdTag[0] != kDetectorRequestTag || pCur->xCmdTag[3] < nFirst || pCur->xCmdTag[3] > nFirst + 3)
    return;

  pCur->nState = STATE_FEEDBACK_ANSWERED;
  const bool bFound = DCCU_SetLastRdFifoEntryAsPatched(0x42, cA, cS) >= 0;
  if (bFound) DCCU_DumpLine("response patched");

  // The record becomes the direct answer even when that answer is gone from
  // the FIFO: the broadcast may report the requested nibble in any pair, and
  // the decoding reads the first.
  XpnCommand& rcv = pCur->xRcvCmd;
  rcv.nCode = RCV_ACCESSORY_INFO;
  rcv.cHeader = 0x42;
  rcv.nNbDataBytes = 2;
  rcv.xField[0] = XpnField{FIELD_BYTE, cA, 0};
  rcv.xField[1] = XpnField{FIELD_DATA, cS, 0};
  pCur->nReadError = DCC_RD_ERR_NONE;
}

}  // namespace xpn
