// Ferlane's frame reader on the interface thread's path, through the real
// port layer: the input plays an XpressNet interface on COM1 (LI-USB or a
// serial one) while the driver reads frames as its thread does: one frame
// at a time, an idle poll for unsolicited frames, or a command written and
// its answer awaited.
//
// Input: a mode byte (bit 0 LI-USB; bits 1-2: 0 and 1 raw frame reads,
// 2 idle polls, 3 a command and its answer; bit 3 show-bytes boxes; bit 4
// error boxes), a send code, three data bytes, an attempt count, then the
// station's chunks (fake_station.h).
//
// Promises: a read takes no more than one frame off the line and reports
// no more bytes than its record holds, with a known result code; a frame
// accepted has a known receive code and its data-byte count; the answer
// wait ends with a completion code, OK exactly when it says it succeeded;
// the message and error lists stay within their limits.
#include <cstddef>
#include <cstdint>

#include "dcc_codec.h"
#include "dcc_port.h"
#include "dcc_thread.h"
#include "dcc_util.h"
#include "fake_station.h"
#include "ferlane_state.h"
#include "fuzz_check.h"
#include "host_ui.h"
#include "xpn_commands.h"

namespace {

using namespace xpn;
using dgifuzz::FakeStation;

constexpr size_t kHeaderBytes = 6;

void CheckRecord(const XpnCommand& rcv, int32_t nResult, size_t nTaken) {
  FUZZ_CHECK(nResult >= DCC_RD_ERR_NONE && nResult <= DCC_RD_ERR_UNSUPPORTED_COMMAND, "unknown read result");
  FUZZ_CHECK(nTaken <= size_t(kFrameSize), "one frame read took more than the longest frame off the line");
  FUZZ_CHECK(rcv.nNbBytesRead >= 0 && rcv.nNbBytesRead <= kNbFields + 1, "a read reports more bytes than its record");
  if (nResult == DCC_RD_ERR_NONE) {
    FUZZ_CHECK(rcv.nNbDataBytes >= 0 && rcv.nNbDataBytes <= kNbFields, "an accepted frame with a wrong byte count");
    FUZZ_CHECK(rcv.nRcvCode[0] >= 0 && rcv.nRcvCode[0] < kNbRcvCommands, "an accepted frame without a receive code");
  }
}

void CheckLists() {
  plat::LockGuard guard(xDccCtxt.xLock);
  FUZZ_CHECK(xDccCtxt.xMsgList.nNbCtxt <= core::kMsgListLimit, "the message list outgrew its limit");
  FUZZ_CHECK(xDccCtxt.xErrList.nNbCtxt <= core::kErrListLimit, "the error list outgrew its limit");
}

void RawReads(FakeStation& station, size_t nSize, plat::PortHandle h, int32_t bLiUsb, int32_t bInSendCycle,
              int32_t nAttempts, int32_t bShowBytes) {
  for (dgifuzz::QuietLineBound bound(station.GetScript(), nSize); bound.Turn();) {
    XpnCommand rcv;
    int32_t bBroadcast = 0;
    const size_t nBefore = station.BytesRead();
    const int32_t nResult =
        DCCT_ReadCommand(nullptr, h, &rcv, nAttempts, bInSendCycle, bLiUsb, &bBroadcast, bShowBytes);
    CheckRecord(rcv, nResult, station.BytesRead() - nBefore);
    FUZZ_CHECK(bBroadcast == 0 || bLiUsb, "a broadcast prefix on a serial interface");
    if (nResult == DCC_RD_ERR_NO_HEADER && station.Quiet()) return;
  }
  FUZZ_FAIL("the frame reader keeps reading a line that has gone quiet");
}

void IdlePolls(FakeStation& station, size_t nSize, plat::PortHandle h, int32_t bLiUsb) {
  for (dgifuzz::QuietLineBound bound(station.GetScript(), nSize); bound.Turn();) {
    CommandCtxt ctxt;
    const size_t nBefore = station.BytesRead();
    const int32_t bGot = DCCT_LookForUnexpectedMessage(nullptr, h, &ctxt, bLiUsb, 0);
    CheckRecord(ctxt.xRcvCmd, ctxt.nReadError, station.BytesRead() - nBefore);
    CheckLists();
    if (!bGot && station.Quiet()) return;
  }
  FUZZ_FAIL("the idle poll keeps reading a line that has gone quiet");
}

void CommandAndAnswer(plat::PortHandle h, int32_t bLiUsb, const uint8_t* pHeader) {
  CommandCtxt ctxt;
  DataArray xData{};
  for (int i = 0; i < 3; i++) xData[i].cValue = pHeader[2 + i];
  DCCU_CopySndCommand(pHeader[1] % kNbSndCommands, xData, &ctxt);
  if (!DCCT_SendCommand(nullptr, h, &ctxt.xSndCmd, bLiUsb, 0)) return;
  ctxt.lSendTick = xDccCtxt.lTick.load();
  const int32_t bOk = DCCT_ScanForResponse(nullptr, h, &ctxt, bLiUsb, 0);
  FUZZ_CHECK(ctxt.nCompletion >= DGI_COMP_OK && ctxt.nCompletion <= DGI_COMP_WRITE_FAILED,
             "the answer wait ended without a completion");
  FUZZ_CHECK((bOk == 1) == (ctxt.nCompletion == DGI_COMP_OK), "the answer wait's result and completion disagree");
  CheckLists();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize < kHeaderBytes) return 0;
  dgifuzz::ResetFerlane();
  dgifuzz::QuietHostUi ui(&DGI_SetHostUi);
  const uint8_t cMode = pData[0];
  const int32_t bLiUsb = cMode & 0x01;
  bDisplayErrors = (cMode >> 4) & 0x01;
  xDccCtxt.nInterfaceType = bLiUsb ? 4 : 3;
  FakeStation station(dgifuzz::ParseScript(pData + kHeaderBytes, nSize - kHeaderBytes));
  const plat::PortHandle h = plat::OpenPort(1);
  FUZZ_CHECK(h != plat::kInvalidPort, "the fake port does not open");
  station.WatchPort(h);
  DCCU_SetTimeOut(h, kOperIntervalMs, kOperConstantMs);
  const int32_t nAttempts = 1 + pData[5] % 32;
  switch ((cMode >> 1) & 0x03) {
    case 0: RawReads(station, nSize, h, bLiUsb, 1, nAttempts, (cMode >> 3) & 0x01); break;
    case 1: RawReads(station, nSize, h, bLiUsb, 0, nAttempts, (cMode >> 3) & 0x01); break;
    case 2: IdlePolls(station, nSize, h, bLiUsb); break;
    default: CommandAndAnswer(h, bLiUsb, pData); break;
  }
  plat::ClosePort(h);
  return 0;
}
