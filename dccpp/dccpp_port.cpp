// Tramvel's port layer over the port backend of the run and the shared
// helpers.
//
// Order: settings; write and read; start-up helpers.
#include "dccpp_port.h"

#include "dccpp_codec.h"
#include "dccpp_util.h"

namespace dccpp {

// ---- settings ---------------------------------------------------------------------

void DCPU_SetTimeOut(plat::PortHandle h, uint32_t nConstant) {
  xDccCtxt.Port().SetTimeOuts(
      h, core::TimeOutProfile(kIntervalMs, kMultiplierMs, nConstant, kMultiplierMs, kWriteConstantMs));
}

void DCPI_SetLineSettings(plat::PortHandle h, const core::PortSnapshot& xSaved) {
  core::ApplyLineSettings(h, xSaved, kBaudRate, true);
}

uint32_t DCPI_GetBaudRate(plat::PortHandle h) { return core::PortBaudRate(h); }

// ---- write and read -----------------------------------------------------------------

namespace {

// The OS errors of the port calls and the loss of the device.
core::PortWatch xPortWatch(&DCPU_DumpLine);

}  // namespace

int32_t DCPU_WriteFile(plat::PortHandle h, const uint8_t* pBytes, uint32_t nCount, uint32_t* pnWritten,
                       int32_t bRecord) {
  return xPortWatch.Write(xDccCtxt.Port(), h, pBytes, nCount, pnWritten, [bRecord](const uint8_t* p, uint32_t n) {
    if (bRecord) DCPU_CopyBufferToFifo(p, int(n), 1, 0, CMD_TYPE_USER);
  });
}

namespace {

// Returns a read that waits for nothing: what is there, or nothing.
constexpr plat::CommTimeouts kLookOnly = core::TimeOutProfile(plat::kMaxDword, 0, 0, kMultiplierMs, kWriteConstantMs);

void PassOverRestOfFrame(plat::PortHandle h) {
  uint8_t c = 0;
  for (uint32_t i = 0; i < kMaxPassedOverChars && !xDccCtxt.xThread.StopRequested(); i++) {
    uint32_t nGot = 0;
    if (!xDccCtxt.Port().Read(h, &c, 1, &nGot, false) || nGot == 0 || c == '>') return;
  }
}

}  // namespace

int32_t DCPU_ReadFile(plat::PortHandle h, uint8_t* pBuf, uint32_t* pnRead, int32_t bFirstByteWait, int32_t bRecord) {
  uint32_t n = 0;
  uint32_t nGaps = 0;  // line ends and blanks passed over: they count against the bound
  bool bResult = true;
  bool bMore = true;
  bool bLookOnly = false;
  if (bFirstByteWait) {
    DCPU_SetTimeOut(h, kFirstByteConstantMs);
    uint32_t nGot = 0;
    bResult = xDccCtxt.Port().Read(h, pBuf, 1, &nGot, true);
    bMore = bResult && nGot == 1;
    if (bMore) {
      DCPU_SetTimeOut(h, kOperConstantMs);
      if (DCPU_IsFrameGap(pBuf[0])) {
        // The line end after a frame read before: polling, take what
        // follows it only when it is there already.
        nGaps = 1;
        xDccCtxt.Port().SetTimeOuts(h, kLookOnly);
        bLookOnly = true;
      } else {
        n = 1;
      }
    }
  }
  // The first-byte character is not looked at: only a ">" read here ends
  // the answer. Line ends and blanks before the "<" are passed over, not
  // kept nor recorded. At most kMaxAnswerChars are taken in all. A stop
  // ends the read at once.
  bool bEnded = false;
  while (bMore && n + nGaps < kMaxAnswerChars && !xDccCtxt.xThread.StopRequested()) {
    uint32_t nGot = 0;
    bResult = xDccCtxt.Port().Read(h, pBuf + n, 1, &nGot, n == 0);
    if (!bResult || nGot == 0) break;
    if (n == 0 && DCPU_IsFrameGap(pBuf[0])) {
      nGaps++;
      continue;
    }
    if (bLookOnly) {
      DCPU_SetTimeOut(h, kOperConstantMs);
      bLookOnly = false;
    }
    if (pBuf[n++] == '>') {
      bEnded = true;
      break;
    }
  }
  if (bLookOnly) DCPU_SetTimeOut(h, kOperConstantMs);
  pBuf[n] = 0;
  // An answer that fills the bound without its ">" is no answer: report
  // the read as failed, so the caller takes the text as malformed instead
  // of parsing a truncated one. The rest stays in the port. A DCC-EX
  // diagnostic is the exception: it is one frame, cut here, whose rest is
  // passed over.
  if (n > 0 && n + nGaps >= kMaxAnswerChars && !bEnded) {
    if (DCPU_IsDccEx() && pBuf[0] == '<' && pBuf[1] == '*') PassOverRestOfFrame(h);
    else bResult = false;
  } else if (!bResult) {
    xPortWatch.Failed("read");
  } else {
    xPortWatch.Succeeded();
  }

  if (n > 0 && bRecord) DCPU_CopyBufferToFifo(pBuf, int(n), 0, 1, bFirstByteWait ? CMD_TYPE_FBCK_READ : CMD_TYPE_USER);
  *pnRead = n;
  return bResult ? 1 : 0;
}

core::PortLoss& DCPU_PortLoss() { return xPortWatch.Loss(); }

// ---- start-up helpers ------------------------------------------------------------------

void DCPI_Tempo(uint32_t nMs) { core::Tempo(nMs); }

bool DCPI_SendBreakSequence(plat::PortHandle h, bool (*pPause)(uint32_t nMs)) {
  constexpr uint32_t kBeforeBreakMs = 200;
  constexpr uint32_t kBreakMs = 1000;
  constexpr uint32_t kAfterBreakMs = 200;
  if (!pPause(kBeforeBreakMs)) return false;
  plat::SetBreak(h);
  const bool bGoOn = pPause(kBreakMs);
  plat::ClearBreak(h);
  return bGoOn && pPause(kAfterBreakMs);
}

}  // namespace dccpp
