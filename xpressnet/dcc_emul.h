// Ferlane emulation mode: the station's answers and broadcasts made up
// without any port.
#pragma once

#include <cstdint>

namespace xpn {

// Set once at start-up for emulation mode; read by the port wrappers.
extern int32_t bEmulate;

// Feedback script position, recorded with FIFO continuations.
extern int32_t nFeedbackGenState;
extern int32_t nPrevFeedbackGenState;
extern int32_t nSubResponseIndex;

}  // namespace xpn
