// Shared fixture bits of the platform port tests: the pty linked as COM3
// and the stopwatch of all port tests, and a variable unset for a test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "pty_port_test.h"

namespace porttest {

using dgitest::ElapsedSince;
using dgitest::PtyPortTest;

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
