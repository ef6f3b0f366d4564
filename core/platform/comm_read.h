// The COMMTIMEOUTS read rules, once for both backends. A backend supplies a
// ReadSource (take what is there, or wait a bounded time for some); the
// engine decides how long each wait may be and when the read is over.
#pragma once

#include <cstdint>

#include "platform.h"

namespace plat::detail {

// Wait value meaning "no limit" (the backend still returns on a wake-up).
constexpr int64_t kWaitForever = -1;

enum class FillStatus { Ok, Woken, Error };

class ReadSource {
 public:
  virtual ~ReadSource() = default;
  // Stores up to nMax bytes that are available now; when none are and
  // nWaitMs is not 0, waits at most nWaitMs (kWaitForever: unbounded) for
  // some. Woken: a WakePort ended the wait (bytes may still be stored).
  // Error: the device failed; the OS error is already in LastError().
  virtual FillStatus Fill(uint8_t* pBuf, uint32_t nMax, int64_t nWaitMs, uint32_t* pnGot) = 0;
  virtual int64_t NowMs() = 0;
};

// ReadFile on a serial handle: returns false only on a device error; the
// count stored is always set.
bool ReadWithTimeouts(const CommTimeouts& t, uint8_t* pBuf, uint32_t nWanted, uint32_t* pnRead, ReadSource& src);

// The write budget of a count, kWaitForever when the write time-outs are 0.
int64_t WriteBudgetMs(const CommTimeouts& t, uint32_t nCount);

void SetLastError(int nError);

}  // namespace plat::detail
