// Clock: monotonic time and sleep, and the wall clock with its test hook.
#include <gtest/gtest.h>

#include <ctime>

#include "platform.h"

namespace {

// Checks elapsed time and the wall clock against bounds, and against exact values only while a
// hook supplies them. A hook stays in force until an empty one replaces it, so a test that
// installs one must clear it again.
TEST(Clock, SleepLastsAtLeastItsTime) {
  const int64_t nStart = plat::MonotonicMs();
  plat::SleepMs(100);
  const int64_t nTook = plat::MonotonicMs() - nStart;
  // Readings are in whole milliseconds, so one is allowed for rounding.
  EXPECT_GE(nTook, 99);
  EXPECT_LT(nTook, 5000);
}

TEST(Clock, HookReplacesTheWallClockUntilCleared) {
  int nCalls = 0;
  plat::SetSystemTimeHook([&nCalls] {
    ++nCalls;
    return plat::SystemTime{10, 59, 59, 900};
  });
  const plat::SystemTime st = plat::GetSystemTime();
  EXPECT_EQ(st.wHour, 10);
  EXPECT_EQ(st.wMinute, 59);
  EXPECT_EQ(st.wSecond, 59);
  EXPECT_EQ(st.wMilliseconds, 900);
  EXPECT_EQ(nCalls, 1);
  plat::SetSystemTimeHook({});
  plat::GetSystemTime();
  // The count stands still because the cleared hook is no longer asked.
  EXPECT_EQ(nCalls, 1);
}

TEST(Clock, RealWallClockIsUtc) {
  plat::SetSystemTimeHook({});
  const std::time_t nBefore = std::time(nullptr);
  const plat::SystemTime st = plat::GetSystemTime();
  const std::time_t nAfter = std::time(nullptr);
  std::tm utc{};
  const auto SecondOfDay = [&utc](std::time_t t) {
    gmtime_r(&t, &utc);
    return utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec;
  };
  const int nSecond = st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
  // The clock reading must lie between two readings of std::time taken around it.
  const int nLo = SecondOfDay(nBefore), nHi = SecondOfDay(nAfter);
  EXPECT_TRUE((nSecond >= nLo && nSecond <= nHi) || nHi < nLo) << nSecond;  // nHi < nLo: midnight passed
  EXPECT_GE(st.wMilliseconds, 0);
  EXPECT_LT(st.wMilliseconds, 1000);
}

}  // namespace
