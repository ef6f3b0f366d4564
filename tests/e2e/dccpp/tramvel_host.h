// Tramvel's end-to-end host: the drivers' test host with libtramvel.so and
// dccppsim, the host folder of the parameter file, and the texts the
// station and the driver give.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "dialog_ids.h"
#include "driver_host.h"

namespace e2e {

namespace dccpp_dlg = dgitest::dccpp_dlg;

inline size_t Count(const std::string& s, const std::string& sWhat) {
  size_t n = 0;
  for (size_t p = s.find(sWhat); p != std::string::npos; p = s.find(sWhat, p + 1)) n++;
  return n;
}

// What the simulated station answers to the version part of <s>.
inline constexpr char kVersion[] = " V-1.2.1+ ";
inline constexpr char kDriverVersion[] = "Essai transposition param\xE8tres sans scan COM";

class TramvelTest : public DriverTest {
 protected:
  TramvelTest() : DriverTest(TRAMVEL_PATH, DCCPPSIM_PATH) {}

  void SetUp() override {
    DriverTest::SetUp();
    if (HasFatalFailure()) return;
    params.pHostFolder = sWorkDir.c_str();
  }

  std::string DumpFilePath() const { return InWorkDir("DCCpp.txt"); }
  std::string DebugFilePath() const { return InWorkDir("DBG_DCCpp.txt"); }
  std::string ParamFilePath() const { return InWorkDir("ZEL_DGI/DCCpp_PARAMS.txt"); }

  // The host folder's ZEL_DGI folder with a parameter file holding sText.
  void WriteParamFile(const std::string& sText) {
    std::filesystem::create_directories(InWorkDir("ZEL_DGI"));
    std::FILE* f = std::fopen(ParamFilePath().c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(sText.c_str(), f);
    std::fclose(f);
  }

  // Everything the driver wrote to the station on COMn, as text.
  std::string Wire(int nPort) {
    const Bytes b = SimRx(nPort);
    return std::string(b.begin(), b.end());
  }

  // Waits until the station on COMn has received sText (after the start).
  bool WaitWire(int nPort, const std::string& sText, int nTimeoutMs = kDeadlineMs) {
    const int64_t nEnd = dgitest::NowMs() + nTimeoutMs;
    while (Wire(nPort).find(sText) == std::string::npos) {
      if (dgitest::NowMs() > nEnd) return false;
      PollMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // What reached the wire of COM3 since the last call (or since
  // nWireMark_ was set); nAtLeast characters of it are waited for.
  std::string NewWire(size_t nAtLeast = 0) {
    std::string s = Wire(3);
    dgitest::WaitFor(
        [&] {
          s = Wire(3);
          return s.size() >= nWireMark_ + nAtLeast;
        },
        kDeadlineMs);
    const std::string sNew = s.substr(nWireMark_);
    nWireMark_ = s.size();
    return sNew;
  }
  size_t nWireMark_ = 0;

  // A request with a tag whose word 3 is the request's address.
  DgiRequest Request(int32_t nAddress, int32_t nValue = 0, int32_t nValue2 = 0, int32_t nDirection = 0) {
    tag_ = CmdTag{{0, 0, 0, nAddress, 0, 0, 0}};
    DgiRequest r{};
    r.pCmdTag = &tag_;
    r.nAddress = nAddress;
    r.nValue = nValue;
    r.nValue2 = nValue2;
    r.nDirection = nDirection;
    return r;
  }

  // Queues it and waits for its response.
  DgiResponse Run(DriverLib::RequestFn fn, DgiRequest r) {
    EXPECT_EQ(fn(&params, &r), 1);
    std::optional<DgiResponse> resp = WaitResponse();
    EXPECT_TRUE(resp.has_value()) << "no response";
    return resp.value_or(DgiResponse{});
  }

  // Takes the oldest message of that code, waiting for it.
  std::optional<DgiMessage> TakeMessage(int32_t nRcvCode, int nTimeoutMs = kDeadlineMs) {
    if (!WaitMessage(nRcvCode, nTimeoutMs)) return std::nullopt;
    for (auto it = messages.begin(); it != messages.end(); ++it) {
      if (it->nRcvCode != nRcvCode) continue;
      DgiMessage m = *it;
      messages.erase(it);
      return m;
    }
    return std::nullopt;
  }

 private:
  CmdTag tag_{};
};

}  // namespace e2e
