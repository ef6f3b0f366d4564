// Helpers of the Tramvel unit tests: a scratch working folder for the files
// the driver creates, the steps the interface thread takes on a command,
// the driver's memory put back as at load (with loco records the tests
// own), and the station's side of a pseudo-terminal.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dccpp_port.h"
#include "dccpp_specific.h"
#include "dccpp_thread.h"
#include "dccpp_util.h"
#include "pty_port_test.h"
#include "test_support.h"
#include "test_util.h"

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

// A fresh folder as the current one while it lives, so the dump and debug
// files land there; the files are closed and the folder removed at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    sPrevious_ = std::filesystem::current_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string sTest =
        info != nullptr ? std::string(info->test_suite_name()) + "_" + info->name() : std::string("none");
    std::replace(sTest.begin(), sTest.end(), '/', '_');  // parameterised names
    sFolder_ = std::filesystem::temp_directory_path() /
               ("tramvel_" + sTest + "_" + std::to_string(getpid()) + "_" + std::to_string(plat::MonotonicMs()));
    std::filesystem::create_directories(sFolder_);
    std::filesystem::current_path(sFolder_);
  }
  ~ScratchFolder() {
    DCPU_CloseDebugFile();
    DCPU_CloseDumpFile();
    std::filesystem::current_path(sPrevious_);
    std::error_code ec;
    std::filesystem::remove_all(sFolder_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return sFolder_; }
  std::string DebugText() const { return ReadFile(sFolder_ / "DBG_DCCpp.txt"); }
  std::string DumpText() const { return ReadFile(sFolder_ / "DCCpp.txt"); }

 private:
  std::filesystem::path sPrevious_;
  std::filesystem::path sFolder_;
};

// Runs each test in a scratch folder.
class ScratchFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pFolder_ = std::make_unique<ScratchFolder>();
    sFolder = pFolder_->Path();
  }
  void TearDown() override { pFolder_.reset(); }
  std::string DebugText() const { return pFolder_->DebugText(); }
  std::string DumpText() const { return pFolder_->DumpText(); }

  std::filesystem::path sFolder;

 private:
  std::unique_ptr<ScratchFolder> pFolder_;
};

// ---- the driver's memory ----------------------------------------------------------------

// Loco records made for the tests: the driver leaks its own by design; these
// are freed when the memory is put back, so a leak checker sees none.
inline std::vector<std::unique_ptr<LocoParameters>>& TestLocoRecords() {
  static std::vector<std::unique_ptr<LocoParameters>> records;
  return records;
}
inline LocoParameters* NewTestLocoRecord() {
  TestLocoRecords().push_back(std::make_unique<LocoParameters>());
  return TestLocoRecords().back().get();
}
// An exhausted heap.
inline LocoParameters* NoLocoRecord() { return nullptr; }

// Everything a test may have changed, as the library has it when loaded:
// lists, counters and FIFO, locos and registers, accessories, S88 tables
// and change marks, flags, the CV result, the tick. Call without a running
// interface thread.
inline void ResetDriverMemory() {
  Lists::ResetForStart();
  xFifo.Clear();
  pLocoList = nullptr;
  std::fill(std::begin(xLocoRegister), std::end(xLocoRegister), nullptr);
  TestLocoRecords().clear();
  pfnNewLocoRecord = &NewTestLocoRecord;
  std::fill(std::begin(xAccessoryState), std::end(xAccessoryState), uint8_t{0});
  nNbDetectors = 32;
  for (auto& g : xS88State) g = 0;
  nS88NibbleChanges = 0;
  xDccCtxt.bEmergencyStopInForce = 0;
  xDccCtxt.bTrackPowerOff = 0;
  xDccCtxt.lTick = 0;
  xDccCtxt.nLastReadError = 0;
  xDccCtxt.hComPort = plat::kInvalidPort;
  cCurrentCVValue = 0;
  nCurrentCVError = 0;
  bDisplayErrors = 0;
  hMainWnd = nullptr;
  DCPU_PortLoss().Reset();
}

// A test that starts and ends with the driver's memory as at load.
class DriverMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetDriverMemory(); }
  void TearDown() override { ResetDriverMemory(); }
};

// The loco list from its head, as addresses.
inline std::vector<int32_t> LocoAddresses() {
  std::vector<int32_t> v;
  for (const LocoParameters* p = pLocoList; p != nullptr; p = p->pNext) v.push_back(p->nLocoAddress);
  return v;
}

// The send list from its head.
inline std::vector<const CommandCtxt*> SendList() {
  std::vector<const CommandCtxt*> v;
  for (const CommandCtxt* p = xDccCtxt.xSndList.pFirst; p != nullptr; p = p->pNext) v.push_back(p);
  return v;
}

// The data words a context carries, as many as its command writes.
inline std::vector<int32_t> Words(const CommandCtxt& c) {
  return std::vector<int32_t>(c.xSndCmd.nParam.begin(), c.xSndCmd.nParam.begin() + c.xSndCmd.nNbParams);
}

// ---- the station's side of a pseudo-terminal ---------------------------------------------------

// Reads what the driver writes, one command "<...>" at a time, and answers.
class StationSide {
 public:
  explicit StationSide(dgitest::PtyPair& pty) : pty_(pty) {}

  // The next command up to its ">"; what came when none was complete
  // within nMs.
  std::string NextCommand(int nMs = dgitest::kWaitMs) {
    const int64_t nDeadline = dgitest::NowMs() + nMs;
    for (;;) {
      const size_t nEnd = sPending_.find('>');
      if (nEnd != std::string::npos) {
        std::string s = sPending_.substr(0, nEnd + 1);
        sPending_.erase(0, nEnd + 1);
        return s;
      }
      const int64_t nLeft = nDeadline - dgitest::NowMs();
      if (nLeft <= 0) break;
      const dgitest::Bytes b = pty_.Receive(512, int(nLeft), 5);
      sPending_.append(b.begin(), b.end());
    }
    std::string s;
    s.swap(sPending_);
    return s;
  }

  void Answer(const std::string& sText) { ASSERT_TRUE(pty_.Send(sText)); }

 private:
  dgitest::PtyPair& pty_;
  std::string sPending_;
};

// The driver's port opened on a pseudo-terminal at COM nPort for each test,
// with the operating time-out, over the driver's memory as at load.
class OperatingPortTest : public dgitest::PtyPortTest {
 protected:
  explicit OperatingPortTest(int nPort) : dgitest::PtyPortTest(OpenAt::SetUp, nPort) {}
  void SetUp() override {
    dgitest::PtyPortTest::SetUp();
    ResetDriverMemory();
    DCPU_SetTimeOut(h_, kOperConstantMs);
  }
  void TearDown() override {
    dgitest::PtyPortTest::TearDown();
    ResetDriverMemory();
  }
};

}  // namespace dccpp::test
