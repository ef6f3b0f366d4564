// Receive records filled as the frame reader fills them, for tests that
// start after the read (detector state, decoding).
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "dcc_codec.h"
#include "dcc_ctxt.h"
#include "xpn_commands.h"

namespace xpn::test {

using Bytes = std::vector<uint8_t>;

// frame: header byte and data bytes, without prefix and check byte.
inline void FillReceived(CommandCtxt* pCtxt, const Bytes& frame, int32_t bInSendCycle = 1) {
  XpnCommand& rcv = pCtxt->xRcvCmd;
  rcv = XpnCommand{};
  const int32_t n = frame[0] & 0x0F;
  ASSERT_EQ(static_cast<size_t>(n + 1), frame.size());
  rcv.cHeader = frame[0] & 0xF0;
  rcv.nNbDataBytes = n;
  rcv.nNbBytesRead = n + 1;
  int32_t nCode = RCV_NONE, bLong = 0;
  ASSERT_EQ(XPNI_GetCommand(rcv.cHeader, n > 0 ? frame[1] : 0, n, bInSendCycle, &nCode, &bLong), 1);
  ASSERT_EQ(bLong, 0);
  rcv.nRcvCode[0] = nCode;
  for (int32_t i = 0; i < n; i++) {
    rcv.xField[i].nKind = xRcvCommand[nCode].xField[i].nKind;
    rcv.xField[i].cValue = frame[i + 1];
  }
  pCtxt->nRcvCode = nCode;
  pCtxt->nReadError = DCC_RD_ERR_NONE;
}

}  // namespace xpn::test
