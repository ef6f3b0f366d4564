// What the port-wrapper tests of both drivers share: COM3 on a fresh
// pseudo-terminal, a mark in a traffic FIFO to see what a call recorded,
// a device that answers later from a thread, and the delay checks with a
// made-up wall clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform.h"
#include "pty_port_test.h"
#include "test_support.h"
#include "traffic_fifo.h"

namespace porttest {

using dgitest::ElapsedSince;

// ---- the port -------------------------------------------------------------------

// Opened at set-up: every test here starts on an open port.
class OpenPortTest : public dgitest::PtyPortTest {
 protected:
  OpenPortTest() : dgitest::PtyPortTest(OpenAt::SetUp) {}
};

// Sends after a delay, from its own thread; joined on scope exit.
class LateDevice {
 public:
  LateDevice(dgitest::PtyPair& pty, int nDelayMs, dgitest::Bytes xBytes)
      : thread_([&pty, nDelayMs, xBytes] {
          std::this_thread::sleep_for(std::chrono::milliseconds(nDelayMs));
          pty.Send(xBytes);
        }) {}
  ~LateDevice() { thread_.join(); }

 private:
  std::thread thread_;
};

// ---- the traffic FIFO --------------------------------------------------------------

template <class Fifo>
class FifoMark {
 public:
  explicit FifoMark(Fifo& fifo) : fifo_(fifo), nEntry_(fifo.nCmdFifoWrPtr), nByte_(fifo.nRcvFifoWrPtr) {}

  int EntriesOpened() const { return (fifo_.nCmdFifoWrPtr - nEntry_ + core::kCmdFifoSize) % core::kCmdFifoSize; }
  int BytesRecorded() const { return (fifo_.nRcvFifoWrPtr - nByte_ + core::kRcvFifoSize) % core::kRcvFifoSize; }
  // The i-th entry opened since the mark.
  const typename Fifo::Entry& Entry(int i) const { return fifo_.xCmdFifo[(nEntry_ + 1 + i) % core::kCmdFifoSize]; }
  static dgitest::Bytes Data(const typename Fifo::Entry& e) { return dgitest::Bytes(e.cData, e.cData + e.nNbBytes); }

 private:
  Fifo& fifo_;
  int32_t nEntry_;
  int32_t nByte_;
};

// ---- the delay ------------------------------------------------------------------------

constexpr int64_t kMsPerHour = 3600000;
constexpr int64_t kMsPerDay = 24 * kMsPerHour;

constexpr int64_t MsOfDay(int nHour, int nMinute, int nSecond, int nMs) {
  return ((int64_t(nHour) * 60 + nMinute) * 60 + nSecond) * 1000 + nMs;
}

// Thrown out of the clock at a delay that is still waiting after 3 s, so a
// wrong one fails the test instead of hanging it.
struct ClockRanOver {};

// A wall clock that starts at a chosen time and runs at the real pace. It
// keeps the last time it gave out: the time at which the delay returned.
class MadeUpClock {
 public:
  explicit MadeUpClock(int64_t nStartMsOfDay) : state_(std::make_shared<State>()) {
    state_->nStart = nStartMsOfDay;
    state_->nRealStart = plat::MonotonicMs();
    state_->nLast = nStartMsOfDay;
    std::shared_ptr<State> s = state_;
    plat::SetSystemTimeHook([s] {
      const int64_t nElapsed = plat::MonotonicMs() - s->nRealStart;
      if (nElapsed > 3000) throw ClockRanOver{};
      const int64_t t = (s->nStart + nElapsed) % kMsPerDay;
      s->nLast = t;
      plat::SystemTime st;
      st.wHour = int(t / kMsPerHour);
      st.wMinute = int(t / 60000 % 60);
      st.wSecond = int(t / 1000 % 60);
      st.wMilliseconds = int(t % 1000);
      return st;
    });
  }
  ~MadeUpClock() { plat::SetSystemTimeHook({}); }
  MadeUpClock(const MadeUpClock&) = delete;
  MadeUpClock& operator=(const MadeUpClock&) = delete;

  // Made-up milliseconds from the start to the last time given out.
  int64_t LastSinceStart() const { return (state_->nLast - state_->nStart + kMsPerDay) % kMsPerDay; }

 private:
  struct State {
    int64_t nStart = 0;
    int64_t nRealStart = 0;
    std::atomic<int64_t> nLast{0};
  };
  std::shared_ptr<State> state_;
};

struct TempoCase {
  const char* sName;
  int64_t nStartMsOfDay;
};

inline constexpr TempoCase kTempoCases[] = {
    {"within the hour", MsOfDay(12, 30, 0, 0)},
    {"across an hour change", MsOfDay(10, 59, 59, 900)},
    {"across midnight", MsOfDay(23, 59, 59, 900)},
};

// A 200 ms delay returns 200 ms or later on the wall clock, neither at
// once nor an hour late.
template <class TempoFn>
void CheckTempo(TempoFn tempo) {
  for (const TempoCase& c : kTempoCases) {
    SCOPED_TRACE(c.sName);
    MadeUpClock clock(c.nStartMsOfDay);
    const int64_t nStart = plat::MonotonicMs();
    try {
      tempo(200);
    } catch (const ClockRanOver&) {
      ADD_FAILURE() << "still waiting after 3 s";
      continue;
    }
    const int64_t nReal = ElapsedSince(nStart);
    EXPECT_GE(clock.LastSinceStart(), 200);
    EXPECT_LT(clock.LastSinceStart(), 2000);
    EXPECT_GE(nReal, 190);
    EXPECT_LT(nReal, 2900);
  }
}

}  // namespace porttest
