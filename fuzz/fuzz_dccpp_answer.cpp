// Tramvel's answer reader and classifier on the interface thread's path,
// through the real port layer: the input plays a DCC++ station on COM1
// while the driver reads answers one character at a time as its thread
// does: single reads against the answer a command awaits, idle polls for
// unasked reports, or a command written and its answer awaited (unasked
// power and S88 reports handled on the way).
//
// Input: a mode byte (bits 0-1: 0 reads that await the first character,
// 1 reads that give it 200 ms, 2 idle polls, 3 a command and its answer;
// bit 2 error boxes; bit 3 the station is a DCC-EX one), a send code, the
// S88 module count, the time-out factor, then the station's chunks
// (fake_station.h).
//
// Promises: a read keeps its answer within the 512-character buffer and
// terminated, takes no more than that off the line (a DCC-EX diagnostic
// cut there, and its rest up to a bound), and ends with a known read
// error; the failure-answer check gives only its three results; an
// accepted CV answer leaves a value of 0 to 255; the answer wait ends with
// a completion, OK exactly when it says so; the S88 groups hold nibbles;
// the message list stays within its limit.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dccpp_commands.h"
#include "dccpp_port.h"
#include "dccpp_specific.h"
#include "dccpp_thread.h"
#include "dccpp_util.h"
#include "fake_station.h"
#include "fuzz_check.h"
#include "host_ui.h"
#include "tramvel_state.h"

namespace {

using namespace dccpp;
using dgifuzz::FakeStation;

constexpr size_t kHeaderBytes = 4;

// What one read may take off the line: the buffer's worth, and for a DCC-EX
// diagnostic cut there the rest it passes over.
size_t MaxTaken() { return kMaxAnswerChars + (DCPU_IsDccEx() ? kMaxPassedOverChars : 0); }

void CheckAnswer(const char* sBuf, int32_t nResult, size_t nTaken) {
  FUZZ_CHECK(nResult >= E_NO_ERR && nResult <= E_BAD_NUM, "unknown read error");
  FUZZ_CHECK(std::memchr(sBuf, 0, kAnswerBufferSize) != nullptr, "an answer left without its terminator");
  FUZZ_CHECK(nTaken <= MaxTaken(), "one answer read took more than the buffer holds off the line");
}

void CheckState() {
  for (const auto& s : xS88State) FUZZ_CHECK(s.load() <= 0x0F, "an S88 group holds more than a nibble");
  plat::LockGuard guard(xDccCtxt.xLock);
  FUZZ_CHECK(xDccCtxt.xMsgList.nNbCtxt <= core::kMsgListLimit, "the message list outgrew its limit");
  FUZZ_CHECK(xDccCtxt.xErrList.nNbCtxt <= core::kErrListLimit, "the error list outgrew its limit");
}

const DccppCommand& RowOf(uint8_t cCode) { return xSendCommand[cCode % kNbSndCommands]; }

void Reads(FakeStation& station, size_t nSize, plat::PortHandle h, uint8_t cCode, int32_t nT, int32_t bWait) {
  const DccppCommand& row = RowOf(cCode);
  for (dgifuzz::QuietLineBound bound(station.GetScript(), nSize); bound.Turn();) {
    DccppCommand rcv;
    char sBuf[kAnswerBufferSize];
    const size_t nBefore = station.BytesRead();
    const int32_t nResult = DCPT_ReadCommand(nullptr, h, &rcv, sBuf, nT, row.nRcvCode[0], row.sHeader, bWait);
    CheckAnswer(sBuf, nResult, station.BytesRead() - nBefore);
    const int32_t nError = DCPT_LookForErrorCode(sBuf, static_cast<int32_t>(std::strlen(sBuf)));
    FUZZ_CHECK(nError == 0 || nError == E_ARG_FMT || nError == E_UNXP_RESP, "the failure check gave another result");
    CheckState();
    // A quiet line gives no bytes (a time-out is no failed read).
    if (station.BytesRead() == nBefore && station.Quiet()) return;
  }
  FUZZ_FAIL("the answer reader keeps reading a line that has gone quiet");
}

void IdlePolls(FakeStation& station, size_t nSize, plat::PortHandle h) {
  for (dgifuzz::QuietLineBound bound(station.GetScript(), nSize); bound.Turn();) {
    CommandCtxt ctxt;
    DCPT_LookForUnexpectedMessage(nullptr, h, &ctxt);
    CheckState();
    if (station.Quiet()) return;
  }
  FUZZ_FAIL("the idle poll keeps reading a line that has gone quiet");
}

void CommandAndAnswer(FakeStation& station, plat::PortHandle h, uint8_t cCode, const uint8_t* pWords) {
  CommandCtxt ctxt;
  DataArray xData{};
  for (int i = 0; i < 4; i++) xData[i] = static_cast<int8_t>(pWords[i]);
  const int32_t nSndCode = cCode % kNbSndCommands;
  ctxt.nSndCode = nSndCode;
  DCPU_CopySndCommand(nSndCode, 4, xData, &ctxt);
  if (!DCPT_SendCommand(nullptr, h, &ctxt)) return;
  const size_t nBefore = station.BytesRead();
  const int32_t bOk = DCPT_ScanForResponse(nullptr, h, &ctxt);
  FUZZ_CHECK(ctxt.nCompletion == DGI_COMP_OK || ctxt.nCompletion == DGI_COMP_READ_ERR,
             "the answer wait ended without a completion");
  FUZZ_CHECK((bOk == 1) == (ctxt.nCompletion == DGI_COMP_OK), "the answer wait's result and completion disagree");
  // Each report read is at most one read's worth; the wait reads its answer
  // and at most the bounded number of reports before it (of a DCC-EX
  // station, the bounded number of frames).
  const size_t nFrames = DCPU_IsDccEx() ? kMaxFramesPerAnswer : kMaxUnaskedReports;
  FUZZ_CHECK(station.BytesRead() - nBefore <= (nFrames + 1) * MaxTaken(),
             "the answer wait read through more reports than it may");
  if (bOk && ctxt.nSndCode == SND_DIRECT_CV_READ) FUZZ_CHECK(cCurrentCVValue.load() <= 255, "a CV value out of range");
  CheckState();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize < kHeaderBytes) return 0;
  dgifuzz::ResetTramvel(pData[2] % (kMaxS88Modules + 1));
  dgifuzz::QuietHostUi ui(&DGI_SetHostUi);
  const uint8_t cMode = pData[0];
  bDisplayErrors = (cMode >> 2) & 0x01;
  if (cMode & 0x08) xDccCtxt.nStationKind = STATION_DCCEX;
  FakeStation station(dgifuzz::ParseScript(pData + kHeaderBytes, nSize - kHeaderBytes));
  const plat::PortHandle h = plat::OpenPort(1);
  FUZZ_CHECK(h != plat::kInvalidPort, "the fake port does not open");
  station.WatchPort(h);
  DCPU_SetTimeOut(h, kOperConstantMs);
  const int32_t nT = pData[3] % 40;
  switch (cMode & 0x03) {
    case 0: Reads(station, nSize, h, pData[1], nT, 1); break;
    case 1: Reads(station, nSize, h, pData[1], nT, 0); break;
    case 2: IdlePolls(station, nSize, h); break;
    default: CommandAndAnswer(station, h, pData[1], pData); break;
  }
  plat::ClosePort(h);
  return 0;
}
