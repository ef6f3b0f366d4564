// The fixture of every test that opens a port on a pseudo-terminal: the
// platform layer, both drivers' port wrappers, the frame reader. COM n on a
// fresh pseudo-terminal in a temporary port directory, opened at set-up or
// by the test, closed at the end; and what the device side needs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform.h"
#include "test_support.h"

namespace dgitest {

inline int64_t ElapsedSince(int64_t nStart) { return plat::MonotonicMs() - nStart; }

class PtyPortTest : public testing::Test {
 protected:
  enum class OpenAt { SetUp, Test };
  explicit PtyPortTest(OpenAt eOpen = OpenAt::Test, int nPort = 3) : eOpen_(eOpen), nPort_(nPort) {}

  void SetUp() override {
    ASSERT_TRUE(pty_.Ok());
    ASSERT_TRUE(dir_.Ok());
    ASSERT_TRUE(dir_.Link(nPort_, pty_.SlavePath()));
    if (eOpen_ == OpenAt::SetUp) {
      ASSERT_NE(Open(), plat::kInvalidPort);
    }
  }
  void TearDown() override {
    if (h_ != plat::kInvalidPort) plat::ClosePort(h_);
    h_ = plat::kInvalidPort;
  }

  plat::PortHandle Open() {
    h_ = plat::OpenPort(nPort_);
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

  // The device sends now and gives the bytes time to reach the port.
  void DeviceSends(const Bytes& xBytes) {
    ASSERT_TRUE(pty_.Send(xBytes));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }

  // Whatever is left in the port, taken without waiting long.
  Bytes LeftInPort() {
    plat::CommTimeouts t;
    t.ReadIntervalTimeout = 20;
    t.ReadTotalTimeoutConstant = 100;
    plat::SetCommTimeouts(h_, t);
    uint8_t buf[1024];
    uint32_t n = 0;
    plat::ReadPort(h_, buf, sizeof buf, &n);
    return Bytes(buf, buf + n);
  }

  const OpenAt eOpen_;
  const int nPort_;
  PtyPair pty_;
  PortDir dir_;
  plat::PortHandle h_ = plat::kInvalidPort;
};

}  // namespace dgitest
