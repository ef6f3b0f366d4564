// Ferlane emulation mode: the station's answers and broadcasts made up
// without any port. An emulated start makes xEmulPort the port backend:
// writes go nowhere and every read is answered by DCCE_ReadResponse; the
// interface thread adds the power and emergency-stop broadcasts, the
// message poll the release of emulated detectors.
//
// Threads: DCCE_ReadResponse and DCCE_GenerateBroadcastEvent run on the
// interface thread, DCCE_ResetDetectorArray on the host thread that polls
// for messages. They share the detector array (under xDetectorLock, a leaf
// lock), the message list (xLock) and the FIFOs (their own lock); a
// generated event is recorded, filed and flagged under xLock and the FIFO
// lock together, so the other thread cannot slip a frame in between, and a
// release waits while the interface thread is between the header and the
// body of a frame (the body would otherwise continue the release's entry).
#pragma once

#include <atomic>
#include <cstdint>

#include "dcc_ctxt.h"
#include "dcc_mode.h"
#include "platform.h"
#include "port_backend.h"

namespace xpn {

// The feedback script: row r is used while nFeedbackGenState is r; each
// non-zero entry, read left to right up to the first 0, makes one feedback
// event ahead of an accessory-information answer.
constexpr int kNbFeedbackGenStates = 7;  // rows in use; row 7 is never reached
constexpr int kNbSubResponses = 4;
extern const int32_t nFeedbackAddress[8][kNbSubResponses];

// The emulation as the port of a run: no port operation at all, reads
// answered as above, the idle turn a short pause.
extern const core::PortBackend xEmulPort;

// Start of an emulated server: forgets any half-supplied answer and any
// release held back in a previous run. The script position is kept (it
// lives with the library).
int32_t DCCE_Init();

// Supplies the next bytes of the emulated answer to the command in progress:
// with bNewEntry the header part (prefix and header byte), else the body
// (data and check byte). *pnRead: the header length, or nMissing for a body.
// Always 1. Interface thread, from DCCU_ReadFile.
int32_t DCCE_ReadResponse(uint8_t* pBuf, uint32_t nMissing, uint32_t* pnRead, int32_t bNewEntry);

// Files the broadcast that follows SND code 0 (61 01), 1 (61 00) or 2
// (81 00) as an unsolicited message; 1 when one was filed, 0 for any other
// code. Interface thread, after such a command was answered.
int32_t DCCE_GenerateBroadcastEvent(int32_t nSndCode);

// Releases emulated detectors (inputs 513..1024) set more than 10 ticks ago
// and files one release broadcast per nibble that had one; returns the
// number filed. A broadcast that would split a frame the interface thread
// is recording is held back and filed at the next call or the next emulated
// read. Host thread, from the message poll on a tick change.
int32_t DCCE_ResetDetectorArray();

// Builds one feedback frame, records it and files it as an unsolicited
// message. nEntry 0: the accessory-information answer to the command in
// progress; otherwise the release frame of the nibble starting at detector
// entry nEntry (512 or more). pScratch is cleared and filled. 1 when filed;
// 0 for a release while a received frame is only half recorded.
int32_t DCCE_GenerateFeedbackEvent(CommandCtxt* pScratch, int32_t nEntry);

}  // namespace xpn
