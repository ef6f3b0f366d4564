// The mode Ferlane runs in, for the modules below the emulation: whether
// the emulation plays the station, the Z21 answers, and the emulation's
// feedback-script position that the FIFO entries record. Defined in
// dcc_emul.cpp but for the flag.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform.h"

namespace xpn {

// Set at each start: 1 in emulation mode. The port is reached through the
// emulation's backend then (xDccCtxt.pPort); the flag itself is read only
// where the emulation behaves otherwise than a station would be driven:
// its broadcasts after resume, power off and emergency stop, the release
// of its detectors at the host's poll, the server text and the dump lines.
inline int32_t bEmulate = 0;
// Copied at start-up from the host's bZ21Mode: in emulation mode the stop
// and 128-step speed commands are answered with a long locomotive frame (E7).
extern int32_t bHandle_Z21_E7;

// What start-up reports as the port in emulation mode; it names no port and
// is never closed.
constexpr plat::PortHandle kEmulPortHandle = 0xF34;

// Feedback script position, recorded with FIFO continuations. Written by
// the interface thread, read by both threads when they record.
extern std::atomic<int32_t> nFeedbackGenState;
extern std::atomic<int32_t> nPrevFeedbackGenState;  // row of the answer just given
extern std::atomic<int32_t> nSubResponseIndex;

}  // namespace xpn
