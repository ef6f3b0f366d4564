// Stand-in for the emulated answer to a read, until the emulation module
// supplies DCCE_ReadResponse: the emulated station stays silent. Delete this
// file when dcc_emul.cpp defines it.
#include "dcc_port.h"

namespace xpn {

int32_t DCCE_ReadResponse(uint8_t*, uint32_t, uint32_t* pnRead, int32_t) {
  *pnRead = 0;
  return 1;
}

}  // namespace xpn
