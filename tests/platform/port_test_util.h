// Shared fixture bits of the port tests: a pty linked as COMn in a
// temporary port directory, and a stopwatch.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform.h"
#include "test_support.h"

namespace porttest {

inline int64_t ElapsedSince(int64_t nStart) { return plat::MonotonicMs() - nStart; }

// COM3 on a fresh pseudo-terminal.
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

  dgitest::PtyPair pty_;
  dgitest::PortDir dir_;
  plat::PortHandle h_ = plat::kInvalidPort;
};

// Unsets a variable for one test and puts it back.
class ScopedUnsetEnv {
 public:
  explicit ScopedUnsetEnv(const char* sName) : sName_(sName) {
    if (const char* s = std::getenv(sName)) sSaved_ = s;
    unsetenv(sName);
  }
  ~ScopedUnsetEnv() {
    if (sSaved_) setenv(sName_, sSaved_->c_str(), 1);
  }

 private:
  const char* sName_;
  std::optional<std::string> sSaved_;
};

}  // namespace porttest
