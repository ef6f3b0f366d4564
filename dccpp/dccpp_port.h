// Tramvel's port layer: the write wrapper and the one-answer reader, both
// recording in the traffic FIFOs when asked, and the time-out setter,
// through the port backend of the run (xDccCtxt.Port(), the serial port);
// the time-out profile, the line settings and the start-up delay and break,
// which the start-up uses on the bare port.
#pragma once

#include <cstdint>

#include "platform.h"
#include "port_backend.h"
#include "port_common.h"
#include "port_loss.h"

namespace dccpp {

// ---- settings ---------------------------------------------------------------------

constexpr uint32_t kBaudRate = 115200;
// The one time-out profile: read interval, multipliers and the write
// constant 200 ms; only the read total constant changes.
constexpr uint32_t kIntervalMs = 200, kMultiplierMs = 200, kWriteConstantMs = 200;
// Read total constants: operating, while a first character is awaited, and
// while detecting a station.
constexpr uint32_t kOperConstantMs = 200;
constexpr uint32_t kFirstByteConstantMs = 0;
constexpr uint32_t kDetectConstantMs = 5000;

// Read interval, multipliers and write constant 200; read total constant as
// given.
void DCPU_SetTimeOut(plat::PortHandle h, uint32_t nConstant);

// Writes 115200 8N1 with CTS output flow and RTS on over the saved settings.
void DCPI_SetLineSettings(plat::PortHandle h, const core::PortSnapshot& xSaved);
// The baud rate in force, 0 when it cannot be read.
uint32_t DCPI_GetBaudRate(plat::PortHandle h);

// ---- write and read -----------------------------------------------------------------

// WriteFile; on success, and when bRecord is set, the bytes written open a
// SEND entry.
int32_t DCPU_WriteFile(plat::PortHandle h, const uint8_t* pBytes, uint32_t nCount, uint32_t* pnWritten,
                       int32_t bRecord);

// The reader's buffer: one answer of at most 511 characters and its NUL.
constexpr uint32_t kAnswerBufferSize = 512;
constexpr uint32_t kMaxAnswerChars = kAnswerBufferSize - 1;
// The rest of a DCC-EX diagnostic longer than the buffer, passed over up to
// its ">", but never more than this: a frame without end must not hold the
// reader.
constexpr uint32_t kMaxPassedOverChars = 8 * kAnswerBufferSize;

// Reads one answer, one character at a time, up to and including ">", into
// pBuf (kAnswerBufferSize bytes) and terminates it. bFirstByteWait: the
// first character is awaited at most 200 ms, the others 400 ms each; else
// all under the time-outs in force. Line ends and blanks before the "<"
// belong to no answer and are passed over (polling, what follows them is
// taken only when it is there already); they count against the bound of
// kMaxAnswerChars taken off the line. With bRecord the answer opens one
// received entry. Returns the result of the last port read, or 0 when the
// answer filled the buffer without its ">" (but for a DCC-EX diagnostic,
// kept cut, its rest passed over).
int32_t DCPU_ReadFile(plat::PortHandle h, uint8_t* pBuf, uint32_t* pnRead, int32_t bFirstByteWait, int32_t bRecord);

// Set by the two wrappers above when a port call fails because the device
// has gone; the interface thread acts on it.
core::PortLoss& DCPU_PortLoss();

// ---- start-up helpers ------------------------------------------------------------------

// Returns after at least nMs (wall clock, across an hour change too).
void DCPI_Tempo(uint32_t nMs);
// The station restarts when its port opens; the break sequence gives it
// the time: 200 ms, 1 s of break, 200 ms. pPause(nMs) waits; a pause that
// returns false (a stop) ends the sequence, with the break cleared, and
// the result is false.
bool DCPI_SendBreakSequence(plat::PortHandle h, bool (*pPause)(uint32_t nMs));

}  // namespace dccpp
