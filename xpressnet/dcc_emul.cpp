// Ferlane emulation mode.
#include "dcc_emul.h"

namespace xpn {

int32_t bEmulate = 0;
int32_t nFeedbackGenState = 0;
int32_t nPrevFeedbackGenState = 0;
int32_t nSubResponseIndex = 0;

}  // namespace xpn
