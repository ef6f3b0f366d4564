// The mode Ferlane runs in, for the modules below the emulation: whether
// the emulation plays the station (the port wrappers ask), the Z21 answers,
// and the emulation's feedback-script position that the FIFO entries
// record. Defined in dcc_emul.cpp.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform.h"

namespace xpn {

// Set at each start: 1 in emulation mode; read by the port wrappers.
extern int32_t bEmulate;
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
