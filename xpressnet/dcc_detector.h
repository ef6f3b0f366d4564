// Ferlane's picture of the occupancy detectors on feedback inputs 513 to
// 1024, fed from every feedback frame the interface thread reads, and the
// completion ("patch") of a pending detector request from a broadcast.
#pragma once

#include <cstdint>

#include "dcc_ctxt.h"
#include "platform.h"

namespace xpn {

struct DetectorState {
  int32_t lLastTick = 0;   // driver tick when last set; 0 = never reported or released
  uint8_t bState = 0;      // occupied, as last reported
  uint8_t bEmulState = 0;  // the same, as used to build emulated feedback
};

constexpr int kNbDetectorEntries = 1024;    // entry i is input i + 1
constexpr int kFirstDetectorEntry = 512;    // inputs 1..512 belong to accessory decoders
constexpr int32_t kDetectorRequestTag = 9;  // CmdTag word 0 of a detector request

extern DetectorState xDetectorStateArray[kNbDetectorEntries];
// Guards the array: the emulation's release scan runs on a host thread
// beside the interface thread. A leaf lock: nothing else is taken under it.
extern plat::Lock xDetectorLock;

// Records every address/data pair of the feedback frame in the receive
// record; may complete the command in progress. Returns the number of pairs.
int32_t DCCU_UpdateDetectorArray(CommandCtxt* pCtxt);
// 1 when the first pair of the receive record agrees with the array, or
// the command is no detector request; else 0.
int32_t DCCU_CheckFeedbackReceived(CommandCtxt* pCtxt);
// Completes a pending detector request for an input of the nibble starting
// at input nFirst with the unchanged pair (cA, cS) of a broadcast.
void DCCU_CheckAndPatchToResponse(int32_t nFirst, uint8_t cA, uint8_t cS);

}  // namespace xpn
