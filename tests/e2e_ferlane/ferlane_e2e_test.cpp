// Ferlane end to end: the driver, reached only through its DDGL_ exports,
// against the real xpnsim process playing an LI-USB or an LI-101F with a
// station behind it. The simulator's pty is COM5 of a DGI_PORT_DIR.
//
// The host here polls like a real one: its tick advances by one every
// 100 ms and every message poll hands it over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "dcc_detector.h"
#include "dcc_port.h"
#include "dcc_thread.h"
#include "dgi_host.h"
#include "station_process.h"
#include "test_support.h"
#include "xpn_commands.h"

namespace {

constexpr int kComPort = 5;
// Long enough for a loaded machine; a passing test never waits this long.
constexpr int kWaitMs = 10000;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Interface {
  const char* sName;     // xpnsim --interface
  int32_t nType;         // the driver's interface type
  uint32_t nBaudRate;    // the interface's line rate
};

constexpr Interface kLiUsb{"li-usb", 4, 57600};
constexpr Interface kLi101F{"li-101f", 3, 19200};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

class FerlaneE2E : public ::testing::TestWithParam<Interface> {
 protected:
  void SetUp() override {
    nStartMs_ = NowMs();
    ASSERT_FALSE(dir_.Path().empty());
    ASSERT_TRUE(station_.Start(XPNSIM_PATH,
                               {"--interface", GetParam().sName, "--link", dir_.LinkPath(kComPort), "--quiet",
                                "--exit-on-eof"},
                               kWaitMs));
    StartDriver();
  }

  void TearDown() override {
    xpn::DCCT_StopIFThread();
    if (hPort_ != plat::kInvalidPort) plat::ClosePort(hPort_);
    xpn::DCCU_FreeCommandCtxtEnv(&xpn::xDccCtxt.xSndList);
    xpn::DCCU_FreeCommandCtxtEnv(&xpn::xDccCtxt.xErrList);
    xpn::DCCU_FreeCommandCtxtEnv(&xpn::xDccCtxt.xMsgList);
    xpn::xDccCtxt.lNbBusyMsg = 0;
    xpn::xDccCtxt.bTrackPowerOff = 0;
    xpn::XPNI_ResetSndCommands();
    {
      plat::LockGuard guard(xpn::xDetectorLock);
      std::fill(std::begin(xpn::xDetectorStateArray), std::end(xpn::xDetectorStateArray), xpn::DetectorState{});
    }
    EXPECT_EQ(station_.Stop() >= 0, true);
  }

  // The driver as the start-up leaves it once the port scan found the
  // interface: the port open at the interface's rate with handshake and
  // the operating time-outs, the send table adjusted for a serial
  // interface, then the interface thread.
  void StartDriver() {
    hPort_ = plat::OpenPort(kComPort);
    ASSERT_NE(hPort_, plat::kInvalidPort);
    core::PortSnapshot xSaved;
    ASSERT_EQ(xpn::XPNI_SavePortSettings(hPort_, &xSaved), 1);
    xpn::XPNI_SetLineSettings(hPort_, xSaved, GetParam().nBaudRate, 1);
    xpn::DCCU_SetTimeOut(hPort_, xpn::kOperIntervalMs, xpn::kOperConstantMs);
    if (GetParam().nType != kLiUsb.nType) xpn::XPNI_AdjustSndCommandsForSerial();
    ASSERT_EQ(xpn::DCCT_StartIFThread(nullptr, hPort_, GetParam().nType), 1);
  }

  int32_t Tick() const { return static_cast<int32_t>((NowMs() - nStartMs_) / 100); }

  // One turn of the host's polling: the tick goes in with the message poll.
  void PollMessages() {
    for (;;) {
      DgiMessage m{};
      m.nTick = Tick();
      if (DDGL_GetNextUnExpectedMessage(&xParams_, &m) != 1) return;
      xMessages_.push_back(m);
    }
  }

  bool WaitFor(const std::function<bool()>& f) {
    const int64_t nDeadline = NowMs() + kWaitMs;
    for (;;) {
      PollMessages();
      if (f()) return true;
      if (NowMs() > nDeadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Queues a request (with a tag that names its address) and waits for its
  // response.
  DgiResponse Run(int32_t(DGI_CALL* fn)(ServerParams*, DgiRequest*), int32_t nAddress, int32_t nValue = 0,
                  int32_t nValue2 = 0, int32_t nDirection = 0, int32_t nKind = 0) {
    CmdTag tag{{nKind, 0, 0, nAddress, 0, 0, 0}};
    DgiRequest r{};
    r.pCmdTag = &tag;
    r.nAddress = nAddress;
    r.nValue = nValue;
    r.nValue2 = nValue2;
    r.nDirection = nDirection;
    DgiResponse resp{};
    resp.nRcvCode = -1;
    EXPECT_EQ(fn(&xParams_, &r), 1);
    const bool bGot = WaitFor([&] {
      resp.nTick = Tick();
      return DDGL_GetNextExpectedResponse(&xParams_, &resp) == 1;
    });
    EXPECT_TRUE(bGot) << "no response";
    EXPECT_EQ(resp.xCmdTag[3], nAddress);
    return resp;
  }

  // Takes the oldest message of that receive code, waiting for it.
  DgiMessage Message(int32_t nRcvCode) {
    DgiMessage found{};
    found.nRcvCode = -1;
    const bool bGot = WaitFor([&] {
      auto it = std::find_if(xMessages_.begin(), xMessages_.end(),
                             [&](const DgiMessage& m) { return m.nRcvCode == nRcvCode; });
      if (it == xMessages_.end()) return false;
      found = *it;
      xMessages_.erase(it);
      return true;
    });
    EXPECT_TRUE(bGot) << "no message with code " << nRcvCode;
    return found;
  }

  std::string Ask(const std::string& sLine) { return Lower(station_.Ask(sLine, kWaitMs)); }

  e2e::StationProcess station_;
  dgitest::PortDir dir_;
  plat::PortHandle hPort_ = plat::kInvalidPort;
  ServerParams xParams_{};
  std::deque<DgiMessage> xMessages_;
  int64_t nStartMs_ = 0;
};

bool Has(const std::string& s, const std::string& sPart) { return s.find(sPart) != std::string::npos; }

// ---- locomotives ------------------------------------------------------------------------

TEST_P(FerlaneE2E, SpeedReachesTheStationAndComesBackInTheLocoInformation) {
  EXPECT_EQ(Run(DDGL_SetSpeed, 3, 2, 10, 1).nCompletion, DGI_COMP_OK);  // 28 steps, forward
  const std::string sLoco = Ask("loco 3");
  EXPECT_TRUE(Has(sLoco, "steps=28") && Has(sLoco, "speed=0x96")) << sLoco;

  const DgiResponse r = Run(DDGL_LocoInfoRequest, 3);
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_NORMAL_LOCO_INFO);
  EXPECT_EQ(r.xEntry[0].nAddress, 3);
  EXPECT_EQ(r.xEntry[0].sValue, 10);
  EXPECT_EQ(r.xEntry[0].sValue3, 0x1FFF);
  EXPECT_EQ(r.xEntry[0].sValue4, 0x0203);  // 28 steps

  EXPECT_EQ(Run(DDGL_SetSpeed, 1234, 3, -50).nCompletion, DGI_COMP_OK);  // 128 steps, reverse
  const std::string sLong = Ask("loco 1234");
  EXPECT_TRUE(Has(sLong, "steps=128") && Has(sLong, "speed=0x33")) << sLong;
  EXPECT_EQ(Run(DDGL_LocoInfoRequest, 1234).xEntry[0].sValue, -50);
}

TEST_P(FerlaneE2E, FunctionsOfAllThreeGroups) {
  EXPECT_EQ(Run(DDGL_SetF0F12, 3, 0x11A5).nCompletion, DGI_COMP_OK);  // F0, F2, F5, F7, F8, F12
  // The three groups are three commands: two more responses follow.
  DgiResponse r{};
  ASSERT_TRUE(WaitFor([&] { return DDGL_GetNextExpectedResponse(&xParams_, &r) == 1; }));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK);
  ASSERT_TRUE(WaitFor([&] { return DDGL_GetNextExpectedResponse(&xParams_, &r) == 1; }));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(Run(DDGL_LocoInfoRequest, 3).xEntry[0].sValue2, 0x11A5);

  EXPECT_EQ(Run(DDGL_SetF5F8, 3, 0x020).nCompletion, DGI_COMP_OK);  // F5 alone of its group
  EXPECT_EQ(Run(DDGL_LocoInfoRequest, 3).xEntry[0].sValue2, 0x1025);
}

TEST_P(FerlaneE2E, StopOneLoco) {
  EXPECT_EQ(Run(DDGL_SetSpeed, 7, 2, 20, 1).nCompletion, DGI_COMP_OK);
  EXPECT_EQ(Run(DDGL_LocoInfoRequest, 7).xEntry[0].sValue, 20);
  EXPECT_EQ(Run(DDGL_StopLoco, 7).nCompletion, DGI_COMP_OK);
  EXPECT_EQ(Run(DDGL_LocoInfoRequest, 7).xEntry[0].sValue, 0);
}

TEST_P(FerlaneE2E, LocoTakenOverByAnotherThrottle) {
  EXPECT_EQ(Run(DDGL_SetSpeed, 3, 2, 5, 1).nCompletion, DGI_COMP_OK);
  EXPECT_EQ(Ask("takeover 3"), "ok");
  const DgiMessage m = Message(RCV_LOCO_OPER_BY_ANOTHER_DEVICE);
  EXPECT_EQ(m.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(m.nNbEntries, 1);
  EXPECT_EQ(m.xEntry[0].nAddress, 3);
  // The station now reports the loco as driven elsewhere (bit 3 of its mode).
  EXPECT_EQ(Run(DDGL_LocoInfoRequest, 3).xEntry[0].sValue4, 0x0A03);
}

// ---- stops and power ---------------------------------------------------------------------

TEST_P(FerlaneE2E, EmergencyStopPowerOffAndResumeWithTheirBroadcasts) {
  EXPECT_EQ(Run(DDGL_EmergencyStop, 0).nCompletion, DGI_COMP_OK);
  EXPECT_EQ(Message(RCV_EMERGENCY_STOP).nCompletion, DGI_COMP_OK);
  EXPECT_TRUE(Has(Ask("state"), "estop=1"));

  EXPECT_EQ(Run(DDGL_PowerOff, 0).nCompletion, DGI_COMP_OK);
  Message(RCV_TRACK_POWER_OFF);
  EXPECT_TRUE(Has(Ask("state"), "power=off"));
  DgiResponse r = Run(DDGL_CommandStationStatusRequest, 0);
  EXPECT_EQ(r.nRcvCode, RCV_CMDSTATION_STATUS);
  EXPECT_EQ(r.xEntry[0].sValue & 1, 1);

  EXPECT_EQ(Run(DDGL_ResumeOperations, 0).nCompletion, DGI_COMP_OK);
  Message(RCV_NORMAL_OPER_RESUMED);
  const std::string sState = Ask("state");
  EXPECT_TRUE(Has(sState, "power=on") && Has(sState, "estop=0")) << sState;
  ASSERT_TRUE(WaitFor([] { return xpn::xDccCtxt.bTrackPowerOff.load() == 0; }));
}

// ---- programming track --------------------------------------------------------------------

TEST_P(FerlaneE2E, DirectCVReadWriteAndResult) {
  const DgiResponse read = Run(DDGL_DirectCVRead, 1);
  if (GetParam().nType == kLiUsb.nType) {
    EXPECT_EQ(read.nCompletion, DGI_COMP_OK);
    Message(RCV_SERVICE_MODE_ENTRY);
  } else {
    // A serial interface answers with the service-mode entry itself.
    EXPECT_EQ(read.nCompletion, DGI_COMP_OK_RD);
    EXPECT_EQ(read.nRcvCode, RCV_SERVICE_MODE_ENTRY);
  }
  EXPECT_EQ(Ask("prog-finish"), "ok");
  DgiResponse r{};
  // The station may still be at it on a slow machine: it says so (61 1F).
  ASSERT_TRUE(WaitFor([&] {
    r = Run(DDGL_ServiceModeResultRequest, 0);
    return r.nCompletion != DGI_COMP_PROG_ERR;
  }));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_SRVC_MODE_RESP_DIRECT_CV);
  EXPECT_EQ(r.xEntry[0].nAddress, 1);
  EXPECT_EQ(r.xEntry[0].sValue, 3);

  EXPECT_EQ(Run(DDGL_DirectCVWrite, 29, 0x22).nCompletion, DGI_COMP_OK);
  EXPECT_EQ(Ask("prog-finish"), "ok");
  EXPECT_EQ(Ask("cv 29"), "ok 34");
}

TEST_P(FerlaneE2E, OperationModeProgramming) {
  DgiRequest req{};
  req.nAddress = 3;
  req.nCV = 3;
  req.nValue = 7;
  ASSERT_EQ(DDGL_OperationModeProgramming(&xParams_, &req), 1);
  DgiResponse r{};
  ASSERT_TRUE(WaitFor([&] { return DDGL_GetNextExpectedResponse(&xParams_, &r) == 1; }));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(Ask("pom 3 3"), "ok 7");
}

// ---- station information ------------------------------------------------------------------

TEST_P(FerlaneE2E, StatusAndVersion) {
  const DgiResponse status = Run(DDGL_CommandStationStatusRequest, 0);
  EXPECT_EQ(status.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(status.nRcvCode, RCV_CMDSTATION_STATUS);
  EXPECT_EQ(status.xEntry[0].sValue, 0);
  const DgiResponse version = Run(DDGL_CommandStationVersionRequest, 0);
  EXPECT_EQ(version.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(version.nRcvCode, RCV_CMDSTATION_SOFT_V_ANSWER_XPNET);
}

// ---- accessories and feedback -------------------------------------------------------------------

TEST_P(FerlaneE2E, AccessoryOperationAndInformation) {
  EXPECT_EQ(Run(DDGL_SetAccessoryState, 5, 1, 1).nCompletion, DGI_COMP_OK);  // output 2, on
  // The station tells everybody: decoder 1, lower nibble, turnout 5 at output 2.
  const DgiMessage m = Message(RCV_ACCESSORY_BROADCAST);
  EXPECT_EQ(m.xEntry[0].nAddress, 4);
  EXPECT_EQ(m.xEntry[0].sValue, 2);
  EXPECT_EQ(Run(DDGL_SetAccessoryState, 5, 1, 0).nCompletion, DGI_COMP_OK);  // output off

  const DgiResponse r = Run(DDGL_AccessoryInfoRequest, 5);
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_ACCESSORY_INFO);
  EXPECT_EQ(r.xEntry[0].nAddress, 4);
  EXPECT_EQ(r.xEntry[0].sValue, 2);
  EXPECT_EQ(Run(DDGL_AccessoryInfoRequest, 6).xEntry[0].sValue, 0);  // never operated
}

TEST_P(FerlaneE2E, FeedbackInputInformationWithItsBroadcast) {
  EXPECT_EQ(Ask("occupy 515"), "ok");
  DgiMessage m = Message(RCV_DETECTOR_BROADCAST);
  EXPECT_EQ(m.nNbEntries, 1);
  EXPECT_EQ(m.xEntry[0].nAddress, 512);
  EXPECT_EQ(m.xEntry[0].sValue, 4);

  const DgiResponse r = Run(DDGL_DetectorInfoRequest, 515, 0, 0, 0, xpn::kDetectorRequestTag);
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_DETECTOR_INFO);
  EXPECT_EQ(r.xEntry[0].nAddress, 512);
  EXPECT_EQ(r.xEntry[0].sValue, 4);

  EXPECT_EQ(Ask("free 515"), "ok");
  m = Message(RCV_DETECTOR_BROADCAST);
  EXPECT_EQ(m.xEntry[0].sValue, 0);
}

TEST_P(FerlaneE2E, UnsolicitedBroadcastsAreFiledAsMessages) {
  EXPECT_EQ(Ask("throw 9 1"), "ok");  // another throttle: turnout 9 to output 2
  const DgiMessage m = Message(RCV_ACCESSORY_BROADCAST);
  EXPECT_EQ(m.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(m.xEntry[0].nAddress, 8);
  EXPECT_EQ(m.xEntry[0].sValue, 2);

  EXPECT_EQ(Ask("power off"), "ok");  // the station cuts the power by itself
  Message(RCV_TRACK_POWER_OFF);
  ASSERT_TRUE(WaitFor([] { return xpn::xDccCtxt.bTrackPowerOff.load() == 1; }));
  EXPECT_EQ(Ask("power on"), "ok");
  Message(RCV_NORMAL_OPER_RESUMED);
  ASSERT_TRUE(WaitFor([] { return xpn::xDccCtxt.bTrackPowerOff.load() == 0; }));
}

// ---- a difficult station -------------------------------------------------------------------------

TEST_P(FerlaneE2E, BusyAnswerIsResent) {
  EXPECT_EQ(Ask("busy 2"), "ok");
  EXPECT_EQ(Run(DDGL_SetSpeed, 3, 2, 12, 1).nCompletion, DGI_COMP_OK);
  EXPECT_EQ(xpn::xDccCtxt.lNbBusyMsg.load(), 2);
  EXPECT_EQ(Run(DDGL_LocoInfoRequest, 3).xEntry[0].sValue, 12);
}

TEST_P(FerlaneE2E, BusyAnswerWhilePowerIsOffEndsTheCommand) {
  EXPECT_EQ(Ask("power off"), "ok");
  Message(RCV_TRACK_POWER_OFF);
  ASSERT_TRUE(WaitFor([] { return xpn::xDccCtxt.bTrackPowerOff.load() == 1; }));
  EXPECT_EQ(Ask("busy 1"), "ok");
  EXPECT_EQ(Run(DDGL_SetSpeed, 3, 2, 12, 1).nCompletion, DGI_COMP_OPER_ERR);
  EXPECT_EQ(xpn::xDccCtxt.lNbBusyMsg.load(), 0);
}

TEST_P(FerlaneE2E, SilentStationGivesAReadError) {
  EXPECT_EQ(Ask("ignore 1"), "ok");
  EXPECT_EQ(Run(DDGL_CommandStationStatusRequest, 0).nCompletion, DGI_COMP_READ_ERR);
  // The next command finds the station again.
  EXPECT_EQ(Run(DDGL_CommandStationStatusRequest, 0).nCompletion, DGI_COMP_OK_RD);
}

TEST_P(FerlaneE2E, StationErrorAnswersEndTheCommand) {
  EXPECT_EQ(Ask("iferror 5"), "ok");  // no time slot
  EXPECT_EQ(Run(DDGL_CommandStationStatusRequest, 0).nCompletion, DGI_COMP_PROT_ERR);
  EXPECT_EQ(Ask("answer 61 80"), "ok");  // transfer errors
  EXPECT_EQ(Run(DDGL_SetSpeed, 3, 2, 1, 1).nCompletion, DGI_COMP_OPER_ERR);
  EXPECT_EQ(Ask("answer E1 81"), "ok");  // multi-unit / double-header refusal
  EXPECT_EQ(Run(DDGL_SetSpeed, 3, 2, 1, 1).nCompletion, DGI_COMP_MUDH_ERR);
  EXPECT_EQ(Run(DDGL_SetSpeed, 3, 2, 1, 1).nCompletion, DGI_COMP_OK);
}

INSTANTIATE_TEST_SUITE_P(Interfaces, FerlaneE2E, ::testing::Values(kLiUsb, kLi101F),
                         [](const ::testing::TestParamInfo<Interface>& info) {
                           return std::string(info.param.nType == kLiUsb.nType ? "LiUsb" : "Li101F");
                         });

}  // namespace
