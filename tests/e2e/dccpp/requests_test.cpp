// Tramvel's requests end to end against dccppsim: what reaches the wire,
// what the host gets back, and the station's state afterwards.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "tramvel_host.h"

namespace e2e {
namespace {

bool Has(const std::string& s, const std::string& sPart) { return s.find(sPart) != std::string::npos; }

// Started on COM3; sModules into the parameter file when not empty.
class RequestsTest : public TramvelTest {
 protected:
  void Begin(const std::string& sModules = {}) {
    if (!sModules.empty()) WriteParamFile(sModules + "\n");
    sim_ = &StartSim(3, {"--cv-read-delay", "50", "--cv-write-delay", "50"});
    ASSERT_EQ(Start(), 1);
    ASSERT_EQ(params.nComPort, 3);
    // The S88 set-up goes first; the tests start from a quiet line.
    ASSERT_TRUE(WaitWire(3, "<Y "));
    ASSERT_TRUE(dgitest::WaitFor([&] { return Has(sim_->Ask("get busy"), "busy 0"); }, kDeadlineMs));
    nWireMark_ = Wire(3).size();
  }

  // sExpected, and nothing else, reached the wire next. Waited for: the
  // answer to a command the station does not answer comes from the driver
  // and can be here before the station has logged the command.
  void ExpectWire(const std::string& sExpected) { EXPECT_EQ(NewWire(sExpected.size()), sExpected); }

  std::string Ask(const std::string& s) { return sim_->Ask(s); }

  simtest::SimProcess* sim_ = nullptr;
};

TEST_F(RequestsTest, SpeedOfLoco1234BackwardAtMinus40) {
  Begin();
  const DgiResponse r = Run(f->SetSpeed, Request(1234, 3, -40, 0));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK);
  ExpectWire("<t 1 1234 40 0>");
  EXPECT_EQ(Ask("get loco 1234"), "OK loco 1234 reg 1 speed 40 dir 0");
}

TEST_F(RequestsTest, StopLocoSendsTwoThrottleCommandsAndGivesOneResponse) {
  Begin();
  EXPECT_EQ(Run(f->SetSpeed, Request(3, 3, 20, 1)).nCompletion, DGI_COMP_OK);
  NewWire();
  const DgiResponse r = Run(f->StopLoco, Request(3));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(r.xCmdTag[3], 3);
  ExpectWire("<t 1 3 0 1><t 1 3 -1 1>");
  EXPECT_FALSE(WaitResponse(300).has_value());  // the first was the driver's own
}

TEST_F(RequestsTest, AccessorySevenIsDefinedStoredAndOperatedThenOnlyOperated) {
  Begin();
  EXPECT_EQ(Run(f->SetAccessoryState, Request(7, 1, 1)).nCompletion, DGI_COMP_OK);
  ExpectWire("<T 7 2 2><E><T 7 1>");
  EXPECT_FALSE(WaitResponse(300).has_value());
  EXPECT_EQ(Ask("get turnout 7"), "OK turnout 7 2 2 1");

  EXPECT_EQ(Run(f->SetAccessoryState, Request(7, 0, 1)).nCompletion, DGI_COMP_OK);
  ExpectWire("<T 7 0>");
  // The information comes from the driver's memory: the last state was 0.
  DgiResponse info = Run(f->AccessoryInfoRequest, Request(7));
  EXPECT_EQ(info.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(info.nRcvCode, RCV_ACCESSORY_INFO);
  EXPECT_EQ(info.nNbEntries, 1);
  EXPECT_EQ(info.xEntry[0].nAddress, 6);
  EXPECT_EQ(info.xEntry[0].sValue, 2);
  EXPECT_TRUE(NewWire().empty());

  // Without activation: the definition for a new accessory, then a plain
  // acknowledgement without traffic of its own.
  EXPECT_EQ(Run(f->SetAccessoryState, Request(9, 1, 0)).nCompletion, DGI_COMP_OK);
  ExpectWire("<T 9 3 0><E>");
  info = Run(f->AccessoryInfoRequest, Request(9));
  EXPECT_EQ(info.xEntry[0].sValue, 0);  // still not operated

  // Numbers the table cannot hold are refused.
  for (int32_t a : {0, 2048, -3}) {
    DgiRequest r = Request(a, 1, 1);
    EXPECT_EQ(f->SetAccessoryState(&params, &r), 0) << a;
    EXPECT_EQ(f->AccessoryInfoRequest(&params, &r), 0) << a;
  }
}

TEST_F(RequestsTest, DetectorInformationComesFromTheTableAndAsksForTheState) {
  Begin();
  // The station reports the change by itself; the table follows.
  EXPECT_EQ(Ask("s88-hex 5A000000"), "OK");  // groups 0 and 1
  ASSERT_TRUE(TakeMessage(RCV_FEEDBACK_BROADCAST).has_value());
  NewWire();
  struct Case {
    int32_t nDetector, nAddress, nState;
  } cases[] = {{1, 0, 5}, {4, 0, 5}, {8, 4, 10}, {9, 8, 0}, {128, 124, 0}, {200, 196, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nDetector);
    const DgiResponse r = Run(f->DetectorInfoRequest, Request(c.nDetector));
    EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
    EXPECT_EQ(r.nRcvCode, RCV_DETECTOR_INFO);
    EXPECT_EQ(r.nNbEntries, 1);
    EXPECT_EQ(r.xEntry[0].nAddress, c.nAddress);
    EXPECT_EQ(r.xEntry[0].sValue, c.nState);
    // Each request asks the station for its state afterwards.
    EXPECT_EQ(NewWire(3), "<Y>");
  }
}

TEST_F(RequestsTest, PowerEmergencyStopAndResumeWithTheirEventsAndTheStatus) {
  Begin();
  auto status = [&] {
    const DgiResponse r = Run(f->CommandStationStatusRequest, Request(0));
    EXPECT_EQ(r.nRcvCode, RCV_CMDSTATION_STATUS);
    return r.xEntry[0].sValue;
  };
  EXPECT_EQ(Run(f->ResumeOperations, Request(0)).nCompletion, DGI_COMP_OK);
  ExpectWire("<1>");
  EXPECT_TRUE(TakeMessage(RCV_NORMAL_OPER_RESUMED).has_value());
  EXPECT_EQ(status(), 0);

  EXPECT_EQ(Run(f->PowerOff, Request(0)).nCompletion, DGI_COMP_OK);
  ExpectWire("<0>");
  EXPECT_TRUE(TakeMessage(RCV_TRACK_POWER_OFF).has_value());
  EXPECT_EQ(status(), 2);

  EXPECT_EQ(Run(f->EmergencyStop, Request(0)).nCompletion, DGI_COMP_OK);
  EXPECT_TRUE(NewWire().empty());  // no loco known, and the stop-all is the driver's
  EXPECT_TRUE(TakeMessage(RCV_EMERGENCY_STOP).has_value());
  EXPECT_EQ(status(), 3);

  EXPECT_EQ(Run(f->ResumeOperations, Request(0)).nCompletion, DGI_COMP_OK);
  EXPECT_TRUE(TakeMessage(RCV_NORMAL_OPER_RESUMED).has_value());
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(Ask("get power"), "OK power main 1 prog 1");

  // The station cuts the power by itself: a message, and the status word
  // tells it too.
  EXPECT_EQ(Ask("power off"), "OK");
  EXPECT_TRUE(TakeMessage(RCV_TRACK_POWER_OFF).has_value());
  EXPECT_EQ(status(), 2);
  EXPECT_EQ(Ask("power on"), "OK");
  EXPECT_TRUE(TakeMessage(RCV_NORMAL_OPER_RESUMED).has_value());
  EXPECT_EQ(status(), 0);
}

TEST_F(RequestsTest, EmergencyStopThenResumeSendTheLocosInOrder) {
  Begin();
  EXPECT_EQ(Run(f->ResumeOperations, Request(0)).nCompletion, DGI_COMP_OK);
  EXPECT_EQ(Run(f->SetSpeed, Request(5, 3, 30, 1)).nCompletion, DGI_COMP_OK);
  EXPECT_EQ(Run(f->SetSpeed, Request(3, 3, 20, 0)).nCompletion, DGI_COMP_OK);
  NewWire();
  EXPECT_EQ(Run(f->EmergencyStop, Request(0)).nCompletion, DGI_COMP_OK);
  // Lowest address first, each with the register it holds.
  ExpectWire("<t 2 3 -1 0><t 1 5 -1 1>");
  // A speed changed during the stop is the one the restart gives.
  EXPECT_EQ(Run(f->SetSpeed, Request(5, 3, 44, 1)).nCompletion, DGI_COMP_OK);
  NewWire();
  EXPECT_EQ(Run(f->ResumeOperations, Request(0)).nCompletion, DGI_COMP_OK);
  // Power comes back before the locos get their speeds.
  const std::string sExpected = "<1><t 2 3 20 0><t 1 5 44 1>";
  ExpectWire(sExpected);
}

TEST_F(RequestsTest, CvReadThenItsResult) {
  Begin();
  // The programming track has power once the station has.
  EXPECT_EQ(Run(f->ResumeOperations, Request(0)).nCompletion, DGI_COMP_OK);
  NewWire();
  DgiResponse r = Run(f->DirectCVRead, Request(1));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(r.nRcvCode, -1);  // a plain acknowledgement leaves word 9
  ExpectWire("<R 1 1 1>");
  r = Run(f->ServiceModeResultRequest, Request(1));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_SRVC_MODE_RESP_DIRECT_CV);
  EXPECT_EQ(r.xEntry[0].nAddress, 1);
  EXPECT_EQ(r.xEntry[0].sValue, 3);

  // A write, then a read that finds no decoder.
  EXPECT_EQ(Run(f->DirectCVWrite, Request(29, 34)).nCompletion, DGI_COMP_OK);
  ExpectWire("<W 29 34 1 1>");
  EXPECT_EQ(Ask("get cv 29"), "OK cv 29 34");
  EXPECT_EQ(Ask("decoder off"), "OK");
  // A write the station cannot make (it answers -1) fails.
  EXPECT_EQ(Run(f->DirectCVWrite, Request(29, 6)).nCompletion, DGI_COMP_READ_ERR);
  EXPECT_EQ(Ask("get cv 29"), "OK cv 29 34");
  EXPECT_EQ(Run(f->DirectCVRead, Request(29)).nCompletion, DGI_COMP_OK);
  r = Run(f->ServiceModeResultRequest, Request(29));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_PROG_DATA_BYTE_NOT_FOUND);
}

TEST_F(RequestsTest, FunctionsKeepTheLocosState) {
  Begin();
  EXPECT_EQ(Run(f->SetF0F4, Request(3, 0x05)).nCompletion, DGI_COMP_OK);     // F0 and F2
  EXPECT_EQ(Run(f->SetF5F8, Request(3, 0x120)).nCompletion, DGI_COMP_OK);    // F5 and F8
  EXPECT_EQ(Run(f->SetF9F12, Request(3, 0x1000)).nCompletion, DGI_COMP_OK);  // F12
  ExpectWire("<f 3 146><f 3 185><f 3 168>");
  EXPECT_EQ(Ask("get func 3"), "OK func 3 0x1125");
}

TEST_F(RequestsTest, TenChangedGroupsComeAsEightThenTwo) {
  Begin("8");  // 16 groups
  EXPECT_EQ(Ask("s88-hex 1111111111000000"), "OK");
  auto first = TakeMessage(RCV_FEEDBACK_BROADCAST);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->nNbEntries, 8);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(first->xEntry[i].nAddress, 4 * i);
    EXPECT_EQ(first->xEntry[i].sValue, 1);
  }
  // The next report changes nothing, and still brings the two left.
  EXPECT_EQ(Ask("s88-report"), "OK");
  auto second = TakeMessage(RCV_FEEDBACK_BROADCAST);
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->nNbEntries, 2);
  EXPECT_EQ(second->xEntry[0].nAddress, 32);
  EXPECT_EQ(second->xEntry[1].nAddress, 36);
  // A report with nothing marked files nothing.
  EXPECT_EQ(Ask("s88-report"), "OK");
  EXPECT_FALSE(TakeMessage(RCV_FEEDBACK_BROADCAST, 500).has_value());
}

TEST_F(RequestsTest, ThirteenLocosShareTwelveRegisters) {
  Begin();
  // Locos 101..112 take registers 1..12, each driven later than the one before.
  for (int32_t i = 0; i < 12; i++) {
    nTick = 10 + i;
    PollMessages();
    EXPECT_EQ(Run(f->SetSpeed, Request(101 + i, 3, 10, 1)).nCompletion, DGI_COMP_OK);
  }
  // Loco 104 stops: a stopped holder goes first, however recent.
  nTick = 50;
  PollMessages();
  EXPECT_EQ(Run(f->SetSpeed, Request(104, 3, 0, 1)).nCompletion, DGI_COMP_OK);
  NewWire();
  EXPECT_EQ(Run(f->SetSpeed, Request(113, 3, 10, 1)).nCompletion, DGI_COMP_OK);
  ExpectWire("<t 4 113 10 1>");
  // The next newcomer takes the oldest moving holder's register: 101's.
  EXPECT_EQ(Run(f->SetSpeed, Request(114, 3, 10, 1)).nCompletion, DGI_COMP_OK);
  ExpectWire("<t 1 114 10 1>");
  // The evicted loco keeps its speed and gets a register again when driven.
  EXPECT_EQ(Run(f->SetSpeed, Request(101, 3, 12, 1)).nCompletion, DGI_COMP_OK);
  ExpectWire("<t 2 101 12 1>");  // 102 was the oldest left
  EXPECT_EQ(Ask("get reg 2"), "OK reg 2 cab 101 speed 12 dir 1");
}

// ---- what no station can take --------------------------------------------------------------

// One request: the export, and the words it reads.
struct RangeCase {
  const char* sWhat;
  DriverLib::RequestFn DriverLib::*pFn;
  int32_t nAddress, nValue, nValue2;
};

constexpr int32_t kMin = INT32_MIN;
constexpr int32_t kMax = INT32_MAX;

// Loco addresses 1 to 10239, speeds 0 to 126 (either sign), function bits
// F0 to F12, CVs 1 to 1024 and values 0 to 255.
const RangeCase kRefused[] = {
    {"speed, loco 0", &DriverLib::SetSpeed, 0, 3, 10},
    {"speed, loco -5", &DriverLib::SetSpeed, -5, 3, 10},
    {"speed, loco 10240", &DriverLib::SetSpeed, 10240, 3, 10},
    {"speed, loco 10293", &DriverLib::SetSpeed, 10293, 3, 10},
    {"speed, loco INT32_MIN", &DriverLib::SetSpeed, kMin, 3, 5},
    {"speed, loco 100000 at INT32_MAX", &DriverLib::SetSpeed, 100000, 3, kMax},
    {"speed 127", &DriverLib::SetSpeed, 3, 3, 127},
    {"speed -127", &DriverLib::SetSpeed, 3, 3, -127},
    {"speed INT32_MIN", &DriverLib::SetSpeed, 3, 3, kMin},
    {"stop, loco 0", &DriverLib::StopLoco, 0, 0, 0},
    {"stop, loco 10240", &DriverLib::StopLoco, 10240, 0, 0},
    {"F0-F4, loco INT32_MAX", &DriverLib::SetF0F4, kMax, 0x1F, 0},
    {"F0-F4, bit 13", &DriverLib::SetF0F4, 3, 0x2000, 0},
    {"F0-F4, all bits", &DriverLib::SetF0F4, 3, -1, 0},
    {"F5-F8, loco 10240", &DriverLib::SetF5F8, 10240, 0x1E0, 0},
    {"F9-F12, bit 14", &DriverLib::SetF9F12, 3, 0x4000, 0},
    {"CV read, CV 0", &DriverLib::DirectCVRead, 0, 0, 0},
    {"CV read, CV 1025", &DriverLib::DirectCVRead, 1025, 0, 0},
    {"CV read, CV 100000", &DriverLib::DirectCVRead, 100000, 0, 0},
    {"CV write, CV -5 value 100000", &DriverLib::DirectCVWrite, -5, 100000, 0},
    {"CV write, CV 1025", &DriverLib::DirectCVWrite, 1025, 3, 0},
    {"CV write, value -1", &DriverLib::DirectCVWrite, 1, -1, 0},
    {"CV write, value 256", &DriverLib::DirectCVWrite, 1, 256, 0},
};

// Each is refused (0) with nothing queued: no response ever comes for it,
// nothing reaches the wire, and no refused loco took a register (the first
// loco driven afterwards gets register 1).
TEST_F(RequestsTest, WhatNoStationCanTakeIsRefusedAndQueuesNothing) {
  Begin();
  int32_t nTag = 1;
  for (const RangeCase& c : kRefused) {
    CmdTag tag{{0, nTag++, 0, c.nAddress, 0, 0, 0}};
    DgiRequest r = Request(c.nAddress, c.nValue, c.nValue2, 1);
    r.pCmdTag = &tag;
    EXPECT_EQ((f->*c.pFn)(&params, &r), 0) << c.sWhat;
  }
  // Answered by the driver behind anything of its priority or above that
  // was queued: the first response is this one.
  const DgiResponse r = Run(f->CommandStationStatusRequest, Request(0));
  EXPECT_EQ(r.xCmdTag[1], 0) << "a refused request was queued (tag word 1 is its row + 1)";
  ExpectWire("");
  EXPECT_EQ(Run(f->SetSpeed, Request(3, 3, 10, 1)).nCompletion, DGI_COMP_OK);
  ExpectWire("<t 1 3 10 1>");
}

// The last of each range is taken and sent as it is.
TEST_F(RequestsTest, TheEdgesOfTheRangesReachTheWire) {
  Begin();
  EXPECT_EQ(Run(f->SetSpeed, Request(10239, 3, -126, 0)).nCompletion, DGI_COMP_OK);
  ExpectWire("<t 1 10239 126 0>");
  EXPECT_EQ(Run(f->SetF0F4, Request(10239, 0x1FFF)).nCompletion, DGI_COMP_OK);
  ExpectWire("<f 10239 159>");
  EXPECT_EQ(Run(f->StopLoco, Request(1)).nCompletion, DGI_COMP_OK);
  ExpectWire("<t 2 1 0 1><t 2 1 -1 1>");
  // The decoder on the programming track has no CV 1024: what matters is
  // that the command went.
  Run(f->DirectCVWrite, Request(1024, 255));
  ExpectWire("<W 1024 255 1 1>");
  Run(f->DirectCVRead, Request(1024));
  ExpectWire("<R 1024 1 1>");
}

}  // namespace
}  // namespace e2e
