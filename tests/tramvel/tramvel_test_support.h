// Helpers of the Tramvel unit tests: a scratch working folder for the files
// the driver creates, and the steps the interface thread takes on a command.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dccpp_thread.h"
#include "dccpp_util.h"

namespace dccpp::test {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the interface thread does: take the context after pCurrent ...
inline CommandCtxt* TakeNext() { return Lists::TakeNextCommand(); }

// ... and finish it.
inline void Finish(CommandCtxt* p, int32_t nCompletion, int32_t nRcvCode) {
  p->nCompletion = nCompletion;
  p->nRcvCode = nRcvCode;
  Lists::FinishCommand(p);
}

// Runs each test in a fresh folder, so the dump and debug files it creates
// land there; closes them and removes the folder afterwards.
class ScratchFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sPrevious = std::filesystem::current_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    sFolder = std::filesystem::temp_directory_path() /
              ("tramvel_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
               std::to_string(plat::MonotonicMs()));
    std::filesystem::create_directories(sFolder);
    std::filesystem::current_path(sFolder);
  }
  void TearDown() override {
    DCPU_CloseDebugFile();
    DCPU_CloseDumpFile();
    std::filesystem::current_path(sPrevious);
    std::error_code ec;
    std::filesystem::remove_all(sFolder, ec);
  }
  std::string DebugText() const { return ReadFile(sFolder / "DBG_DCCpp.txt"); }
  std::string DumpText() const { return ReadFile(sFolder / "DCCpp.txt"); }

  std::filesystem::path sPrevious;
  std::filesystem::path sFolder;
};

}  // namespace dccpp::test
