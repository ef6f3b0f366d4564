// COMMTIMEOUTS read semantics over a backend's ReadSource.
#include "comm_read.h"

#include <algorithm>

namespace plat::detail {

namespace {

enum class Mode {
  Immediate,  // interval MAXDWORD, totals 0: what is there, at once
  FirstByte,  // interval and multiplier MAXDWORD, 0 < constant < MAXDWORD
  Timed,      // the ordinary total and interval limits
};

Mode ModeOf(const CommTimeouts& t) {
  if (t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0)
    return Mode::Immediate;
  if (t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == kMaxDword &&
      t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < kMaxDword)
    return Mode::FirstByte;
  return Mode::Timed;
}

}  // namespace

bool ReadWithTimeouts(const CommTimeouts& t, uint8_t* pBuf, uint32_t nWanted, uint32_t* pnRead, ReadSource& src) {
  *pnRead = 0;
  if (nWanted == 0) return true;

  const Mode mode = ModeOf(t);
  const int64_t nStart = src.NowMs();
  const bool bTotal = t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0;
  // 64-bit: MAXDWORD x count must not wrap into a short limit.
  const int64_t nDeadline = mode == Mode::FirstByte
                                ? nStart + t.ReadTotalTimeoutConstant
                                : nStart + int64_t(t.ReadTotalTimeoutMultiplier) * nWanted + t.ReadTotalTimeoutConstant;
  int64_t nLastByte = 0;
  uint32_t nGot = 0;

  for (;;) {
    const int64_t nNow = src.NowMs();
    int64_t nWait = kWaitForever;
    switch (mode) {
      case Mode::Immediate: nWait = 0; break;
      case Mode::FirstByte: nWait = nGot > 0 ? 0 : std::max<int64_t>(0, nDeadline - nNow); break;
      case Mode::Timed:
        if (bTotal) nWait = std::max<int64_t>(0, nDeadline - nNow);
        if (t.ReadIntervalTimeout != 0 && nGot > 0) {
          const int64_t nGap = std::max<int64_t>(0, nLastByte + t.ReadIntervalTimeout - nNow);
          nWait = nWait == kWaitForever ? nGap : std::min(nWait, nGap);
        }
        break;
    }

    uint32_t nNew = 0;
    const FillStatus st = src.Fill(pBuf + nGot, nWanted - nGot, nWait, &nNew);
    if (nNew > 0) {
      nGot += nNew;
      nLastByte = src.NowMs();
    }
    *pnRead = nGot;
    if (st == FillStatus::Error) return false;
    if (nGot == nWanted || st == FillStatus::Woken) return true;
    if (mode == Mode::Immediate || (mode == Mode::FirstByte && nGot > 0)) return true;
    // A zero wait that brought nothing was the last look after a limit ran
    // out; otherwise go round and let the limits decide.
    if (nWait == 0 && nNew == 0) return true;
  }
}

int64_t WriteBudgetMs(const CommTimeouts& t, uint32_t nCount) {
  if (t.WriteTotalTimeoutMultiplier == 0 && t.WriteTotalTimeoutConstant == 0) return kWaitForever;
  return int64_t(t.WriteTotalTimeoutMultiplier) * nCount + t.WriteTotalTimeoutConstant;
}

}  // namespace plat::detail
