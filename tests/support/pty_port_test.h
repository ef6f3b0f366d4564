// The fixture of the port tests, of the platform layer and of both drivers'
// port wrappers: COM3 on a fresh pseudo-terminal in a temporary port
// directory, the port closed at the end; and a stopwatch.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "platform.h"
#include "test_support.h"

namespace dgitest {

inline int64_t ElapsedSince(int64_t nStart) { return plat::MonotonicMs() - nStart; }

// The port is opened by Open(), in a test or in a derived SetUp.
class PtyPortTest : public testing::Test {
 protected:
  static constexpr int kPort = 3;

  void SetUp() override {
    ASSERT_TRUE(pty_.Ok());
    ASSERT_TRUE(dir_.Ok());
    ASSERT_TRUE(dir_.Link(kPort, pty_.SlavePath()));
  }
  void TearDown() override {
    if (h_ != plat::kInvalidPort) plat::ClosePort(h_);
  }

  plat::PortHandle Open() {
    h_ = plat::OpenPort(kPort);
    return h_;
  }

  void SetReadTimeouts(uint32_t nInterval, uint32_t nMultiplier, uint32_t nConstant) {
    plat::CommTimeouts t;
    ASSERT_TRUE(plat::GetCommTimeouts(h_, &t));
    t.ReadIntervalTimeout = nInterval;
    t.ReadTotalTimeoutMultiplier = nMultiplier;
    t.ReadTotalTimeoutConstant = nConstant;
    ASSERT_TRUE(plat::SetCommTimeouts(h_, t));
  }

  PtyPair pty_;
  PortDir dir_;
  plat::PortHandle h_ = plat::kInvalidPort;
};

}  // namespace dgitest
