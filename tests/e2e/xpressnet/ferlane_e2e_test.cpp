// Ferlane end to end: the real libferlane.so, loaded with dlopen and reached
// only through its exports, against the real xpnsim process playing an
// LI-USB or an LI-101F with a station behind it. The simulator's pty is
// COM5 of a DGI_PORT_DIR; the driver finds it by its own port scan and
// interface detection (the start dialog confirmed as it opens: automatic).
//
// The host here polls like a real one: its tick advances by one every
// 100 ms and every message poll hands it over.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "dgi_exports.h"
#include "dgi_host.h"
#include "dgi_hostui.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

constexpr int kComPort = 5;
using dgitest::kWaitMs;
using dgitest::NowMs;
constexpr int32_t kDetectorRequestTag = 9;  // CmdTag word 0 of a detector request

struct Interface {
  const char* sName;  // xpnsim --interface
  bool bLiUsb;
  const char* sCaption;  // of the server display
  const char* sTestName;
  const char* sOption = nullptr;  // one more xpnsim option
};

constexpr Interface kLiUsb{"li-usb", true, "XPRESSNET SERVER / LI-USB", "LiUsb"};
constexpr Interface kLi101F{"li-101f", false, "XPRESSNET SERVER / LI-101F", "Li101F"};
// Resume, power off and emergency stop answered by their broadcast alone.
constexpr Interface kLiUsbBroadcastOnly{"li-usb", true, "XPRESSNET SERVER / LI-USB", "LiUsbBroadcastOnly",
                                        "--broadcast-only"};

void PrintTo(const Interface& i, std::ostream* pOut) { *pOut << i.sTestName; }

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool Has(const std::string& s, const std::string& sPart) { return s.find(sPart) != std::string::npos; }

using RequestFn = int32_t(DGI_CALL*)(ServerParams*, DgiRequest*);
using PollFn = int32_t(DGI_CALL*)(ServerParams*, DgiResponse*);
using SetHostUiFn = void(DGI_CALL*)(const DgiHostUi*);

// The driver's exports of the list (dgi_exports.h), looked up once; the
// library stays loaded.
struct Ferlane {
  bool bOk = false;
#define FERLANE_FIELD(name, result, params, drivers) result(DGI_CALL* name) params = nullptr;
  DGI_EXPORT_LIST(FERLANE_FIELD)
#undef FERLANE_FIELD
  SetHostUiFn SetHostUi = nullptr;

  static const Ferlane& Get() {
    static const Ferlane lib = Load();
    return lib;
  }

 private:
  static Ferlane Load() {
    Ferlane f;
    void* h = dlopen(FERLANE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return f;
    f.bOk = true;
    auto find = [&](auto& fn, const char* sName) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, sName));
      f.bOk = f.bOk && fn != nullptr;
    };
#define FERLANE_FIND(name, result, params, drivers) \
  if ((drivers)&DGI_IN_FERLANE) find(f.name, "DDGL_" #name);
    DGI_EXPORT_LIST(FERLANE_FIND)
#undef FERLANE_FIND
    find(f.SetHostUi, "DGI_SetHostUi");
    return f;
  }
};

// Every message box of the driver, from any of its threads.
class Boxes {
 public:
  explicit Boxes(SetHostUiFn setter)
      : ui_(setter, {[this](const std::string& sText, const std::string& sCaption, uint32_t) {
                       std::lock_guard<std::mutex> guard(mutex_);
                       boxes_.push_back({sCaption, sText});
                       return DGI_ID_OK;
                     },
                     nullptr}) {}
  // The text of the newest box with that caption ("" when none).
  std::string Last(const std::string& sCaption) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = boxes_.rbegin(); it != boxes_.rend(); ++it)
      if (it->first == sCaption) return it->second;
    return {};
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> boxes_;
  dgitest::HostUiScope ui_;
};

class FerlaneE2E : public ::testing::TestWithParam<Interface> {
 protected:
  const Ferlane& lib = Ferlane::Get();

  void SetUp() override {
    ASSERT_TRUE(lib.bOk) << "cannot load " << FERLANE_PATH;
    boxes_.emplace(lib.SetHostUi);
    ASSERT_FALSE(dir_.Path().empty());
    std::vector<std::string> args = {"--interface",           GetParam().sName, "--link",
                                     dir_.LinkPath(kComPort), "--quiet",        "--exit-on-eof"};
    if (GetParam().sOption != nullptr) args.push_back(GetParam().sOption);
    ASSERT_TRUE(station_.Start(XPNSIM_PATH, args, kWaitMs));
    // The link the driver's port scan finds exists once the LINK line came.
    ASSERT_EQ(station_.ReadLine(kWaitMs).rfind("LINK ", 0), 0u);
    xParams_.nBaudRateIndex = 3;
    ASSERT_EQ(lib.StartServer(&xParams_), 1);
    EXPECT_EQ(xParams_.nComPort, kComPort);
    // An LI-101F takes its new rate only after it acknowledged it: what the
    // driver writes before is noise to it. Start once it is there.
    const int64_t nDeadline = NowMs() + kWaitMs;
    while (!Has(Ask("state"), "rate=57600") && NowMs() < nDeadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(Has(Ask("state"), "rate=57600"));
    nStartMs_ = NowMs();
    // The interface the detection found names the server display.
    EXPECT_EQ(lib.DisplayServer(&xParams_), 1);
    EXPECT_FALSE(boxes_->Last(GetParam().sCaption).empty());
  }

  void TearDown() override {
    if (lib.bOk) {
      EXPECT_EQ(lib.StopServer(&xParams_), 1);
      EXPECT_EQ(xParams_.hComPort, 0);
    }
    EXPECT_GE(station_.Stop(), 0);
    boxes_.reset();
  }

  int32_t Tick() const { return static_cast<int32_t>((NowMs() - nStartMs_) / 100); }

  // One turn of the host's polling: the tick goes in with the message poll.
  void PollMessages() {
    for (;;) {
      DgiMessage m{};
      m.nTick = Tick();
      if (lib.GetNextUnExpectedMessage(&xParams_, &m) != 1) return;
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

  bool NextResponse(DgiResponse* pResponse) {
    return WaitFor([&] {
      *pResponse = DgiResponse{};
      pResponse->nRcvCode = -1;
      pResponse->nTick = Tick();
      return lib.GetNextExpectedResponse(&xParams_, pResponse) == 1;
    });
  }

  // Queues a request (with a tag that names its address) and waits for its
  // response.
  DgiResponse Run(RequestFn fn, int32_t nAddress, int32_t nValue = 0, int32_t nValue2 = 0, int32_t nDirection = 0,
                  int32_t nKind = 0) {
    CmdTag tag{{nKind, 0, 0, nAddress, 0, 0, 0}};
    DgiRequest r{};
    r.pCmdTag = &tag;
    r.nAddress = nAddress;
    r.nValue = nValue;
    r.nValue2 = nValue2;
    r.nDirection = nDirection;
    DgiResponse resp{};
    EXPECT_EQ(fn(&xParams_, &r), 1);
    EXPECT_TRUE(NextResponse(&resp)) << "no response";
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

  // The driver's statistics as its display shows them.
  std::string Statistics() {
    EXPECT_EQ(lib.DisplayStatistics(&xParams_), 1);
    return boxes_->Last("DCC STATISTICS");
  }

  std::optional<Boxes> boxes_;
  simtest::SimProcess station_;
  dgitest::PortDir dir_;
  ServerParams xParams_{};
  std::deque<DgiMessage> xMessages_;
  int64_t nStartMs_ = 0;
};

// ---- locomotives ------------------------------------------------------------------------

TEST_P(FerlaneE2E, SpeedReachesTheStationAndComesBackInTheLocoInformation) {
  EXPECT_EQ(Run(lib.SetSpeed, 3, 2, 10, 1).nCompletion, DGI_COMP_OK);  // 28 steps, forward
  const std::string sLoco = Ask("loco 3");
  EXPECT_TRUE(Has(sLoco, "steps=28") && Has(sLoco, "speed=0x96")) << sLoco;

  const DgiResponse r = Run(lib.LocoInfoRequest, 3);
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_NORMAL_LOCO_INFO);
  EXPECT_EQ(r.xEntry[0].nAddress, 3);
  EXPECT_EQ(r.xEntry[0].sValue, 10);
  EXPECT_EQ(r.xEntry[0].sValue3, 0x1FFF);
  EXPECT_EQ(r.xEntry[0].sValue4, 0x0203);  // 28 steps

  EXPECT_EQ(Run(lib.SetSpeed, 1234, 3, -50).nCompletion, DGI_COMP_OK);  // 128 steps, reverse
  const std::string sLong = Ask("loco 1234");
  EXPECT_TRUE(Has(sLong, "steps=128") && Has(sLong, "speed=0x33")) << sLong;
  EXPECT_EQ(Run(lib.LocoInfoRequest, 1234).xEntry[0].sValue, -50);
}

TEST_P(FerlaneE2E, FunctionsOfAllThreeGroups) {
  EXPECT_EQ(Run(lib.SetF0F12, 3, 0x11A5).nCompletion, DGI_COMP_OK);  // F0, F2, F5, F7, F8, F12
  // The three groups are three commands: two more responses follow.
  DgiResponse r{};
  ASSERT_TRUE(WaitFor([&] { return lib.GetNextExpectedResponse(&xParams_, &r) == 1; }));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK);
  ASSERT_TRUE(WaitFor([&] { return lib.GetNextExpectedResponse(&xParams_, &r) == 1; }));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(Run(lib.LocoInfoRequest, 3).xEntry[0].sValue2, 0x11A5);

  EXPECT_EQ(Run(lib.SetF5F8, 3, 0x020).nCompletion, DGI_COMP_OK);  // F5 alone of its group
  EXPECT_EQ(Run(lib.LocoInfoRequest, 3).xEntry[0].sValue2, 0x1025);
}

TEST_P(FerlaneE2E, StopOneLoco) {
  EXPECT_EQ(Run(lib.SetSpeed, 7, 2, 20, 1).nCompletion, DGI_COMP_OK);
  EXPECT_EQ(Run(lib.LocoInfoRequest, 7).xEntry[0].sValue, 20);
  EXPECT_EQ(Run(lib.StopLoco, 7).nCompletion, DGI_COMP_OK);
  EXPECT_EQ(Run(lib.LocoInfoRequest, 7).xEntry[0].sValue, 0);
}

TEST_P(FerlaneE2E, LocoTakenOverByAnotherThrottle) {
  EXPECT_EQ(Run(lib.SetSpeed, 3, 2, 5, 1).nCompletion, DGI_COMP_OK);
  EXPECT_EQ(Ask("takeover 3"), "ok");
  const DgiMessage m = Message(RCV_LOCO_OPER_BY_ANOTHER_DEVICE);
  EXPECT_EQ(m.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(m.nNbEntries, 1);
  EXPECT_EQ(m.xEntry[0].nAddress, 3);
  // The station now reports the loco as driven elsewhere (bit 3 of its mode).
  EXPECT_EQ(Run(lib.LocoInfoRequest, 3).xEntry[0].sValue4, 0x0A03);
}

// ---- stops and power ---------------------------------------------------------------------

TEST_P(FerlaneE2E, EmergencyStopPowerOffAndResumeWithTheirBroadcasts) {
  EXPECT_EQ(Run(lib.EmergencyStop, 0).nCompletion, DGI_COMP_OK);
  EXPECT_EQ(Message(RCV_EMERGENCY_STOP).nCompletion, DGI_COMP_OK);
  EXPECT_TRUE(Has(Ask("state"), "estop=1"));

  EXPECT_EQ(Run(lib.PowerOff, 0).nCompletion, DGI_COMP_OK);
  Message(RCV_TRACK_POWER_OFF);
  EXPECT_TRUE(Has(Ask("state"), "power=off"));
  DgiResponse r = Run(lib.CommandStationStatusRequest, 0);
  EXPECT_EQ(r.nRcvCode, RCV_CMDSTATION_STATUS);
  EXPECT_EQ(r.xEntry[0].sValue & 1, 1);

  EXPECT_EQ(Run(lib.ResumeOperations, 0).nCompletion, DGI_COMP_OK);
  Message(RCV_NORMAL_OPER_RESUMED);
  const std::string sState = Ask("state");
  EXPECT_TRUE(Has(sState, "power=on") && Has(sState, "estop=0")) << sState;
}

// ---- programming track --------------------------------------------------------------------

TEST_P(FerlaneE2E, DirectCVReadWriteAndResult) {
  const DgiResponse read = Run(lib.DirectCVRead, 1);
  if (GetParam().bLiUsb) {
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
    r = Run(lib.ServiceModeResultRequest, 0);
    return r.nCompletion != DGI_COMP_PROG_ERR;
  }));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_SRVC_MODE_RESP_DIRECT_CV);
  EXPECT_EQ(r.xEntry[0].nAddress, 1);
  EXPECT_EQ(r.xEntry[0].sValue, 3);

  EXPECT_EQ(Run(lib.DirectCVWrite, 29, 0x22).nCompletion, DGI_COMP_OK);
  EXPECT_EQ(Ask("prog-finish"), "ok");
  EXPECT_EQ(Ask("cv 29"), "ok 34");
}

TEST_P(FerlaneE2E, OperationModeProgramming) {
  DgiRequest req{};
  req.nAddress = 3;
  req.nCV = 3;
  req.nValue = 7;
  ASSERT_EQ(lib.OperationModeProgramming(&xParams_, &req), 1);
  DgiResponse r{};
  ASSERT_TRUE(WaitFor([&] { return lib.GetNextExpectedResponse(&xParams_, &r) == 1; }));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(Ask("pom 3 3"), "ok 7");
}

// ---- station information ------------------------------------------------------------------

TEST_P(FerlaneE2E, StatusAndVersion) {
  const DgiResponse status = Run(lib.CommandStationStatusRequest, 0);
  EXPECT_EQ(status.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(status.nRcvCode, RCV_CMDSTATION_STATUS);
  EXPECT_EQ(status.xEntry[0].sValue, 0);
  const DgiResponse version = Run(lib.CommandStationVersionRequest, 0);
  EXPECT_EQ(version.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(version.nRcvCode, RCV_CMDSTATION_SOFT_V_ANSWER_XPNET);
}

// ---- accessories and feedback -------------------------------------------------------------------

TEST_P(FerlaneE2E, AccessoryOperationAndInformation) {
  EXPECT_EQ(Run(lib.SetAccessoryState, 5, 1, 1).nCompletion, DGI_COMP_OK);  // output 2, on
  // The station tells everybody: decoder 1, lower nibble, turnout 5 at output 2.
  const DgiMessage m = Message(RCV_ACCESSORY_BROADCAST);
  EXPECT_EQ(m.xEntry[0].nAddress, 4);
  EXPECT_EQ(m.xEntry[0].sValue, 2);
  EXPECT_EQ(Run(lib.SetAccessoryState, 5, 1, 0).nCompletion, DGI_COMP_OK);  // output off

  const DgiResponse r = Run(lib.AccessoryInfoRequest, 5);
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_ACCESSORY_INFO);
  EXPECT_EQ(r.xEntry[0].nAddress, 4);
  EXPECT_EQ(r.xEntry[0].sValue, 2);
  EXPECT_EQ(Run(lib.AccessoryInfoRequest, 6).xEntry[0].sValue, 0);  // never operated
}

TEST_P(FerlaneE2E, FeedbackInputInformationWithItsBroadcast) {
  EXPECT_EQ(Ask("occupy 515"), "ok");
  DgiMessage m = Message(RCV_DETECTOR_BROADCAST);
  EXPECT_EQ(m.nNbEntries, 1);
  EXPECT_EQ(m.xEntry[0].nAddress, 512);
  EXPECT_EQ(m.xEntry[0].sValue, 4);

  const DgiResponse r = Run(lib.DetectorInfoRequest, 515, 0, 0, 0, kDetectorRequestTag);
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
  EXPECT_EQ(Ask("power on"), "ok");
  Message(RCV_NORMAL_OPER_RESUMED);
  // Power is on again for the driver too: a busy answer is resent.
  EXPECT_EQ(Ask("busy 1"), "ok");
  EXPECT_EQ(Run(lib.SetSpeed, 3, 2, 12, 1).nCompletion, DGI_COMP_OK);
}

// ---- a difficult station -------------------------------------------------------------------------

TEST_P(FerlaneE2E, BusyAnswerIsResent) {
  EXPECT_EQ(Ask("busy 2"), "ok");
  EXPECT_EQ(Run(lib.SetSpeed, 3, 2, 12, 1).nCompletion, DGI_COMP_OK);
  EXPECT_TRUE(Has(Statistics(), "Total Nb of Cmd Busy Msg:              2\n"));
  EXPECT_EQ(Run(lib.LocoInfoRequest, 3).xEntry[0].sValue, 12);
}

TEST_P(FerlaneE2E, BusyAnswerWhilePowerIsOffEndsTheCommand) {
  EXPECT_EQ(Ask("power off"), "ok");
  // Filed by the idle listening, which takes the power as off before it
  // takes the next command.
  Message(RCV_TRACK_POWER_OFF);
  EXPECT_EQ(Ask("busy 1"), "ok");
  EXPECT_EQ(Run(lib.SetSpeed, 3, 2, 12, 1).nCompletion, DGI_COMP_OPER_ERR);
  EXPECT_TRUE(Has(Statistics(), "Total Nb of Cmd Busy Msg:              0\n"));
}

TEST_P(FerlaneE2E, SilentStationGivesAReadError) {
  EXPECT_EQ(Ask("ignore 1"), "ok");
  EXPECT_EQ(Run(lib.CommandStationStatusRequest, 0).nCompletion, DGI_COMP_READ_ERR);
  // The next command finds the station again.
  EXPECT_EQ(Run(lib.CommandStationStatusRequest, 0).nCompletion, DGI_COMP_OK_RD);
}

// The station answers a loco information request after the driver has
// given up on it; the next request of the same kind, about another loco,
// gets that loco's data, not the late answer's.
TEST_P(FerlaneE2E, LateAnswerFollowedByARequestOfTheSameKind) {
  EXPECT_EQ(Run(lib.SetSpeed, 3, 2, 10, 1).nCompletion, DGI_COMP_OK);
  EXPECT_EQ(Run(lib.SetSpeed, 5, 2, 20, 1).nCompletion, DGI_COMP_OK);
  // Past the half second the driver waits for it, within as long again.
  EXPECT_EQ(Ask("late 800"), "ok");
  EXPECT_EQ(Run(lib.LocoInfoRequest, 3).nCompletion, DGI_COMP_READ_ERR);
  const DgiResponse r = Run(lib.LocoInfoRequest, 5);
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.xEntry[0].nAddress, 5);
  EXPECT_EQ(r.xEntry[0].sValue, 20);
  EXPECT_TRUE(Has(Statistics(), "Total Nb of ununderstood Msg:          1\n")) << Statistics();
  EXPECT_EQ(Run(lib.LocoInfoRequest, 3).xEntry[0].sValue, 10);
}

TEST_P(FerlaneE2E, StationErrorAnswersEndTheCommand) {
  EXPECT_EQ(Ask("iferror 5"), "ok");  // no time slot
  EXPECT_EQ(Run(lib.CommandStationStatusRequest, 0).nCompletion, DGI_COMP_PROT_ERR);
  EXPECT_EQ(Ask("answer 61 80"), "ok");  // transfer errors
  EXPECT_EQ(Run(lib.SetSpeed, 3, 2, 1, 1).nCompletion, DGI_COMP_OPER_ERR);
  EXPECT_EQ(Ask("answer E1 81"), "ok");  // multi-unit / double-header refusal
  EXPECT_EQ(Run(lib.SetSpeed, 3, 2, 1, 1).nCompletion, DGI_COMP_MUDH_ERR);
  EXPECT_EQ(Run(lib.SetSpeed, 3, 2, 1, 1).nCompletion, DGI_COMP_OK);
}

std::string TestName(const ::testing::TestParamInfo<Interface>& info) { return info.param.sTestName; }

INSTANTIATE_TEST_SUITE_P(Interfaces, FerlaneE2E, ::testing::Values(kLiUsb, kLi101F), TestName);

// ---- commands answered by their broadcast ------------------------------------------------

// An LI-USB whose station answers resume, power off and emergency stop with
// the broadcast alone, and one that acknowledges first: the commands
// complete either way, the broadcasts reach the host as messages, and the
// dump file has neither a time-out nor an error report for them.
class BroadcastAnswers : public FerlaneE2E {
 protected:
  void SetUp() override {
    sOldDir_ = std::filesystem::current_path();
    sDir_ = std::filesystem::temp_directory_path() / ("ferlane_bcast_" + std::to_string(getpid()));
    std::filesystem::create_directories(sDir_);
    std::filesystem::current_path(sDir_);
    xParams_.bDumpFile = 1;
    FerlaneE2E::SetUp();
  }
  void TearDown() override {
    FerlaneE2E::TearDown();
    std::filesystem::current_path(sOldDir_);
    std::error_code ec;
    std::filesystem::remove_all(sDir_, ec);
  }
  std::string DumpText() const {
    std::ifstream in(sDir_ / "XpressNet.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path sOldDir_, sDir_;
};

TEST_P(BroadcastAnswers, CommandsCompleteAndTheBroadcastsAreMessages) {
  struct Step {
    RequestFn fn;
    int32_t nBroadcast;
  };
  for (const Step& step : {Step{lib.EmergencyStop, RCV_EMERGENCY_STOP}, Step{lib.PowerOff, RCV_TRACK_POWER_OFF},
                           Step{lib.ResumeOperations, RCV_NORMAL_OPER_RESUMED}}) {
    SCOPED_TRACE(step.nBroadcast);
    const DgiResponse r = Run(step.fn, 0);
    if (GetParam().sOption != nullptr) {
      // The broadcast is the answer, decoded as such.
      EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
      EXPECT_EQ(r.nRcvCode, step.nBroadcast);
    } else {
      EXPECT_EQ(r.nCompletion, DGI_COMP_OK);
    }
    EXPECT_EQ(Message(step.nBroadcast).nCompletion, DGI_COMP_OK);
  }
  const std::string sState = Ask("state");
  EXPECT_TRUE(Has(sState, "power=on") && Has(sState, "estop=0")) << sState;
  EXPECT_EQ(lib.StopServer(&xParams_), 1);
  const std::string sDump = DumpText();
  EXPECT_FALSE(Has(sDump, "no response / time-out")) << sDump;
  EXPECT_FALSE(Has(sDump, "ERROR!!")) << sDump;
  // Each broadcast was received and marked as one.
  for (const char* sFrame : {"FF FD 81 00 81", "FF FD 61 00 61", "FF FD 61 01 60"})
    EXPECT_TRUE(Has(sDump, std::string("FBCK: ") + sFrame)) << sFrame << "\n" << sDump;
}

INSTANTIATE_TEST_SUITE_P(LiUsb, BroadcastAnswers, ::testing::Values(kLiUsb, kLiUsbBroadcastOnly), TestName);

}  // namespace
