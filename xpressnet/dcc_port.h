// Ferlane's port layer: the write and read wrappers that record every byte
// in the traffic FIFOs and the time-out setter, through the port backend of
// the run (xDccCtxt.Port(): the serial port, or the emulation that answers
// instead of a station); the time-out profiles, the line settings and the
// start-up helpers (delay, line reset, input purge), which only ever meet a
// serial port.
#pragma once

#include <cstdint>

#include "platform.h"
#include "port_backend.h"
#include "port_common.h"
#include "port_loss.h"

namespace xpn {

// ---- settings ---------------------------------------------------------------------

// Interface baud rates by index; the start dialog offers 0 to 3, 57600 is
// the LI-USB rate.
inline constexpr uint32_t xBaudRate[] = {
    9600, 19200, 38400, 57600, 115200,
};
constexpr int kNbBaudRates = sizeof(xBaudRate) / sizeof(xBaudRate[0]);

// Time-out profiles (read interval, read total constant). The write
// profile is the same for all: multipliers 2, write constant 10.
constexpr uint32_t kOperIntervalMs = 2, kOperConstantMs = 100;     // operating
constexpr uint32_t kStartIntervalMs = 20, kStartConstantMs = 500;  // start-up exchange
constexpr uint32_t kPollIntervalMs = 2, kPollConstantMs = 0;       // unsolicited-message poll
constexpr uint32_t kMultiplierMs = 2, kWriteConstantMs = 10;
// The input purge gives up on a line that has not gone quiet by then.
constexpr int64_t kPurgeLimitMs = 3000;

// Read interval and total constant as given; multipliers and the write
// constant of the profiles.
void DCCU_SetTimeOut(plat::PortHandle h, uint32_t nInterval, uint32_t nConstant);

// Writes the driver's 8N1 settings at nBaudRate over the saved ones: with
// handshake (CTS output flow, RTS on) or without (both off).
void XPNI_SetLineSettings(plat::PortHandle h, const core::PortSnapshot& xSaved, uint32_t nBaudRate, int32_t bHandshake);
// The baud rate in force, 0 when it cannot be read.
uint32_t XPNI_GetBaudRate(plat::PortHandle h);

// ---- write and read -----------------------------------------------------------------

// WriteFile; on success the bytes written open a SEND entry (the
// emulation writes nowhere: the whole count is reported and recorded).
int32_t DCCU_WriteFile(plat::PortHandle h, const uint8_t* pBytes, uint32_t nCount, uint32_t* pnWritten);
// Up to nAttempts reads, each for the bytes still missing; 1 when all
// nWanted arrived. *pnRead is always set. Each chunk received opens a
// received entry when bNewEntry is set, else continues the newest one.
int32_t DCCU_ReadFile(plat::PortHandle h, uint8_t* pBuf, int32_t nAttempts, uint32_t nWanted, uint32_t* pnRead,
                      int32_t bNewEntry);

// Set by the two wrappers above when a port call fails because the device
// has gone; the interface thread acts on it.
core::PortLoss& DCCU_PortLoss();

// ---- start-up helpers ------------------------------------------------------------------

// Returns after at least nMs (wall clock, across an hour change too).
void XPNI_Tempo(uint32_t nMs);
// Line reset: purge, 200 ms of break, purge, input purge, 200 ms pause.
void XPNI_ClearComm(plat::Window hWnd, plat::PortHandle h, int32_t bLIUSB);
// Reads and drops frames until a read finds no header: the line has been
// silent for one header time-out of the profile in force.
void XPNI_PurgeBuffer(plat::Window hWnd, plat::PortHandle h, int32_t bLIUSB);

}  // namespace xpn
