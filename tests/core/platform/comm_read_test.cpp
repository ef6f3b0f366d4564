// The COMMTIMEOUTS rules on a virtual clock: each case is a script of byte
// arrivals (and wake-ups) and the count and time at which the read returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm_read.h"

namespace {

using plat::CommTimeouts;
using plat::kMaxDword;
using plat::detail::FillStatus;
using plat::detail::kWaitForever;

// Runs ReadWithTimeouts against a scripted device, so hours of waiting cost no real time and
// return times can be checked exactly. The read calls Fill with the longest wait it allows, and
// only Fill moves the clock, to the next event or to the end of that wait. The clock's value after
// the read is therefore the moment it returned. The write budget is plain arithmetic and needs no
// device.
struct Arrival {
  int64_t nAt;
  std::string sBytes;
};

// A device on a virtual clock: bytes become available at their time; a wait
// jumps the clock to the next arrival or wake-up, or by the wait.
class ScriptedSource final : public plat::detail::ReadSource {
 public:
  // A negative nWakeAt or nErrorAt means that the event never happens.
  ScriptedSource(std::vector<Arrival> arrivals, int64_t nWakeAt, int64_t nErrorAt)
      : arrivals_(std::move(arrivals)), nWakeAt_(nWakeAt), nErrorAt_(nErrorAt) {}

  int64_t NowMs() override { return nNow_; }

  // Bytes already due are taken before anything else, so they are counted in *pnGot even when the
  // call then reports an error. A wait of 0 only polls and leaves the clock alone.
  FillStatus Fill(uint8_t* pBuf, uint32_t nMax, int64_t nWaitMs, uint32_t* pnGot) override {
    ++nFills_;
    *pnGot = Take(pBuf, nMax);
    if (nErrorAt_ >= 0 && nNow_ >= nErrorAt_) return FillStatus::Error;
    if (*pnGot > 0 || nWaitMs == 0) return FillStatus::Ok;
    int64_t nNext = NextEvent();
    if (nNext < 0) {
      // Nothing will ever come: a read that waits forever here is a fault.
      EXPECT_NE(nWaitMs, kWaitForever) << "read would block forever";
      // A negative wait still moves the clock far ahead.
      nNow_ += nWaitMs < 0 ? 1000000 : nWaitMs;
      return FillStatus::Ok;
    }
    // With the clock at 0, a wait of 50 and the next event at 200, the clock stops at 50 without
    // bytes. An event exactly at the end of the wait still counts.
    if (nWaitMs != kWaitForever && nNext > nNow_ + nWaitMs) {
      nNow_ += nWaitMs;
      return FillStatus::Ok;
    }
    nNow_ = nNext;
    if (nWakeAt_ >= 0 && nNow_ >= nWakeAt_) {
      // A wake-up works once, and bytes due at the same moment are delivered with it.
      nWakeAt_ = -1;
      *pnGot = Take(pBuf, nMax);
      return FillStatus::Woken;
    }
    if (nErrorAt_ >= 0 && nNow_ >= nErrorAt_) return FillStatus::Error;
    *pnGot = Take(pBuf, nMax);
    return FillStatus::Ok;
  }

  int nFills_ = 0;

 private:
  uint32_t Take(uint8_t* pBuf, uint32_t nMax) {
    uint32_t n = 0;
    // Only the front arrival is looked at, so a script must list its arrivals in ascending time.
    // Several that are due can be joined in one call, and nPos_ keeps the place in one taken only
    // in part.
    while (n < nMax && next_ < arrivals_.size() && arrivals_[next_].nAt <= nNow_) {
      std::string& s = arrivals_[next_].sBytes;
      while (n < nMax && nPos_ < s.size()) pBuf[n++] = uint8_t(s[nPos_++]);
      if (nPos_ == s.size()) {
        ++next_;
        nPos_ = 0;
      }
    }
    return n;
  }

  // Gives the earliest of the next arrival, the wake-up and the error, or -1 when none is left.
  int64_t NextEvent() const {
    int64_t n = -1;
    if (next_ < arrivals_.size()) n = arrivals_[next_].nAt;
    for (int64_t e : {nWakeAt_, nErrorAt_})
      if (e >= 0 && (n < 0 || e < n)) n = e;
    return n;
  }

  std::vector<Arrival> arrivals_;
  size_t next_ = 0;
  size_t nPos_ = 0;
  int64_t nNow_ = 0;
  int64_t nWakeAt_;
  int64_t nErrorAt_;
};

struct ReadCase {
  const char* sName;
  CommTimeouts t;  // interval, multiplier, constant (write fields unused)
  uint32_t nWanted;
  std::vector<Arrival> arrivals;
  int64_t nWakeAt;  // -1: none
  std::string sExpected;
  int64_t nReturnsAt;
};

// The total limit is multiplier * count + constant: TotalWithNothing ends at 10 * 3 + 100 = 130.
// The interval runs from the latest byte: in IntervalResetByEachByte that is 80 + 50 = 130, before
// "d" comes. In HugeMultiplierNoWrap a 32-bit product would wrap to a limit of 8 ms and lose the
// bytes due at 5000.
const ReadCase kCases[] = {
    {"IntervalEndsAfterGap", {50, 0, 0}, 3, {{0, "ab"}, {200, "c"}}, -1, "ab", 50},
    {"IntervalTimerStartsWithFirstByte", {50, 0, 0}, 3, {{1000, "a"}}, -1, "a", 1050},
    {"IntervalResetByEachByte", {50, 0, 0}, 4, {{0, "a"}, {40, "b"}, {80, "c"}, {200, "d"}}, -1, "abc", 130},
    {"TotalWithNothing", {0, 10, 100}, 3, {}, -1, "", 130},
    {"TotalCutsSlowBytes", {0, 0, 100}, 3, {{0, "a"}, {50, "b"}, {150, "c"}}, -1, "ab", 100},
    {"ReturnsWhenCountArrived", {0, 0, 5000}, 3, {{100, "a"}, {200, "bc"}}, -1, "abc", 200},
    {"CountArrivedKeepsTheRest", {20, 2, 100}, 2, {{10, "abcd"}}, -1, "ab", 10},
    {"OperatingProfileOneByte", {2, 2, 100}, 1, {}, -1, "", 102},
    {"PollProfileIdle", {2, 2, 0}, 1, {}, -1, "", 2},
    {"NoLimitsWaitForCount", {0, 0, 0}, 3, {{500, "a"}, {1000, "bc"}}, -1, "abc", 1000},
    {"IntervalBeforeTotal", {20, 0, 1000}, 5, {{0, "ab"}}, -1, "ab", 20},
    {"TotalBeforeInterval", {500, 0, 100}, 5, {{0, "ab"}}, -1, "ab", 100},
    {"ImmediateWithData", {kMaxDword, 0, 0}, 5, {{0, "ab"}, {10, "c"}}, -1, "ab", 0},
    {"ImmediateWithNothing", {kMaxDword, 0, 0}, 5, {{10, "c"}}, -1, "", 0},
    {"FirstByteWaitsForAny", {kMaxDword, kMaxDword, 200}, 5, {{100, "ab"}, {110, "c"}}, -1, "ab", 100},
    {"FirstByteTimesOut", {kMaxDword, kMaxDword, 200}, 5, {}, -1, "", 200},
    {"FirstByteDataThere", {kMaxDword, kMaxDword, 200}, 5, {{0, "abc"}}, -1, "abc", 0},
    // MAXDWORD x count must not wrap into a short limit.
    {"HugeMultiplierNoWrap", {0, kMaxDword, 10}, 2, {{5000, "ab"}}, -1, "ab", 5000},
    {"WakeEndsUnboundedRead", {0, 0, 0}, 3, {{100, "a"}}, 300, "a", 300},
    {"WakeEndsTimedRead", {0, 0, 30000}, 3, {}, 250, "", 250},
};

class ReadRules : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadRules, ReturnsAsWin32Does) {
  const ReadCase& c = GetParam();
  ScriptedSource src(c.arrivals, c.nWakeAt, -1);
  std::vector<uint8_t> buf(c.nWanted + 1, 0);
  // Starts at a wrong value so that a read which never sets the count is noticed.
  uint32_t nRead = 99;
  EXPECT_TRUE(plat::detail::ReadWithTimeouts(c.t, buf.data(), c.nWanted, &nRead, src));
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + nRead), c.sExpected);
  EXPECT_EQ(src.NowMs(), c.nReturnsAt);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadRules, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.sName); });

TEST(ReadRulesEdges, ZeroCountReturnsAtOnceWithoutTouchingTheDevice) {
  ScriptedSource src({{0, "abc"}}, -1, -1);
  uint8_t b = 0;
  uint32_t nRead = 99;
  EXPECT_TRUE(plat::detail::ReadWithTimeouts({0, 0, 0}, &b, 0, &nRead, src));
  EXPECT_EQ(nRead, 0u);
  EXPECT_EQ(src.nFills_, 0);
}

// The first two bytes are there at 0, and the error at 40 falls within the 1000 ms limit while the
// read waits for the rest.
TEST(ReadRulesEdges, DeviceErrorFailsAndKeepsTheBytesCounted) {
  ScriptedSource src({{0, "ab"}}, -1, 40);
  uint8_t buf[4] = {};
  uint32_t nRead = 99;
  EXPECT_FALSE(plat::detail::ReadWithTimeouts({0, 0, 1000}, buf, 4, &nRead, src));
  EXPECT_EQ(nRead, 2u);
}

// 2 * 6 + 10 = 22 and 200 * 4 + 200 = 1000. Multiplier and constant both 0 mean no limit, and the
// last product needs 64 bits.
TEST(WriteBudget, MultiplierTimesCountPlusConstantOrUnlimited) {
  EXPECT_EQ(plat::detail::WriteBudgetMs({0, 0, 0, 2, 10}, 6), 22);
  EXPECT_EQ(plat::detail::WriteBudgetMs({0, 0, 0, 200, 200}, 4), 1000);
  EXPECT_EQ(plat::detail::WriteBudgetMs({0, 0, 0, 0, 0}, 100), kWaitForever);
  EXPECT_EQ(plat::detail::WriteBudgetMs({0, 0, 0, kMaxDword, 0}, 2), int64_t(kMaxDword) * 2);
}

}  // namespace
