// Tramvel end to end against both station kinds dccppsim plays: the stock
// DCC++ base station and DCC-EX. Every request of the driver, with the
// same completions and records from both; where the two firmwares make the
// driver send other bytes, the test names the difference. Then what a
// station that restarts does (during a CV read, during a speed command,
// while idle), and the track power learned at the start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tramvel_host.h"

namespace e2e {
namespace {

bool Has(const std::string& s, const std::string& sPart) { return s.find(sPart) != std::string::npos; }

enum class Kind { Stock, DccEx };

std::string KindName(const ::testing::TestParamInfo<Kind>& i) { return i.param == Kind::Stock ? "Stock" : "DccEx"; }

class StationsTest : public TramvelTest, public ::testing::WithParamInterface<Kind> {
 protected:
  bool DccEx() const { return GetParam() == Kind::DccEx; }

  // The station on COM3 (dump file on); a quiet line before the test goes on.
  void Begin(std::vector<std::string> args = {}) {
    args.insert(args.end(), {"--cv-read-delay", "50", "--cv-write-delay", "50"});
    if (DccEx()) args.insert(args.end(), {"--firmware", "dcc-ex"});
    sim_ = &StartSim(3, args);
    params.bDumpFile = 1;
    ASSERT_EQ(Start(), 1);
    ASSERT_EQ(params.nComPort, 3);
    // The S88 set-up goes first (to DCC-EX its sensor request instead).
    ASSERT_TRUE(WaitWire(3, DccEx() ? "<Q>" : "<Y 4 1>"));
    ASSERT_TRUE(dgitest::WaitFor([&] { return Has(sim_->Ask("get busy"), "busy 0"); }, kDeadlineMs));
    Quiet();
    nWireMark_ = Wire(3).size();
  }

  // The driver has taken what the station sent (its late frames too).
  void Quiet() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

  // The stock text, or DCC-EX's where the driver words it otherwise.
  void ExpectWire(const std::string& sStock, const std::string& sDccEx) {
    const std::string& s = DccEx() ? sDccEx : sStock;
    EXPECT_EQ(NewWire(s.size()), s);
  }
  void ExpectWire(const std::string& s) { ExpectWire(s, s); }

  std::string Ask(const std::string& s) { return sim_->Ask(s); }

  int16_t Status() {
    const DgiResponse r = Run(f->CommandStationStatusRequest, Request(0));
    EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
    EXPECT_EQ(r.nRcvCode, RCV_CMDSTATION_STATUS);
    return r.xEntry[0].sValue;
  }
  // The next response of a request, with its completion.
  DgiResponse Expect(DriverLib::RequestFn fn, DgiRequest r, int32_t nCompletion) {
    const DgiResponse a = Run(fn, r);
    EXPECT_EQ(a.nCompletion, nCompletion);
    EXPECT_EQ(a.xCmdTag[3], r.nAddress);
    return a;
  }
  // The message the driver must have filed, and no other of that code.
  void ExpectMessage(int32_t nRcvCode) {
    EXPECT_TRUE(TakeMessage(nRcvCode).has_value()) << nRcvCode;
    PollMessages();
    for (const DgiMessage& m : messages) EXPECT_NE(m.nRcvCode, nRcvCode) << "a second one";
  }
  // The detector input changes at the station: an S88 input, or DCC-EX's
  // sensor of that number.
  void Occupy(int nInput, bool bOn) {
    const std::string sState = bOn ? " 1" : " 0";
    EXPECT_EQ(Ask((DccEx() ? "sensor " : "s88 ") + std::to_string(nInput) + sState), "OK");
  }

  simtest::SimProcess* sim_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(BothKinds, StationsTest, ::testing::Values(Kind::Stock, Kind::DccEx), KindName);

// ---- every request -------------------------------------------------------------------------

TEST_P(StationsTest, EveryRequestWithTheSameCompletionsAndRecords) {
  Begin();
  // The start-up answers said the track power is off.
  EXPECT_EQ(Status(), 2);

  SCOPED_TRACE("power");
  EXPECT_EQ(Expect(f->ResumeOperations, Request(0), DGI_COMP_OK).nRcvCode, -1);
  ExpectWire("<1>");
  ExpectMessage(RCV_NORMAL_OPER_RESUMED);
  EXPECT_EQ(Status(), 0);
  // On already: DCC-EX does not answer, and nothing is awaited from it.
  Expect(f->ResumeOperations, Request(0), DGI_COMP_OK);
  ExpectWire("<1>");
  ExpectMessage(RCV_NORMAL_OPER_RESUMED);

  SCOPED_TRACE("loco");
  Expect(f->SetSpeed, Request(1234, 3, -40, 0), DGI_COMP_OK);
  ExpectWire("<t 1 1234 40 0>");
  EXPECT_EQ(Ask("get loco 1234"), "OK loco 1234 reg 1 speed 40 dir 0");
  Expect(f->SetF0F4, Request(3, 0x05), DGI_COMP_OK);
  Expect(f->SetF5F8, Request(3, 0x120), DGI_COMP_OK);
  Expect(f->SetF9F12, Request(3, 0x1000), DGI_COMP_OK);
  ExpectWire("<f 3 146><f 3 185><f 3 168>");
  EXPECT_EQ(Ask("get func 3"), "OK func 3 0x1125");
  Expect(f->SetSpeed, Request(3, 3, 20, 1), DGI_COMP_OK);
  ExpectWire("<t 2 3 20 1>");
  // Two throttle commands, one response.
  Expect(f->StopLoco, Request(3), DGI_COMP_OK);
  ExpectWire("<t 2 3 0 1><t 2 3 -1 1>");
  EXPECT_FALSE(WaitResponse(300).has_value());
  EXPECT_EQ(Ask("get reg 2"), "OK reg 2 cab 3 speed 0 dir 1");

  SCOPED_TRACE("emergency stop and resume");
  Expect(f->SetSpeed, Request(3, 3, 30, 1), DGI_COMP_OK);
  ExpectWire("<t 2 3 30 1>");
  Expect(f->EmergencyStop, Request(0), DGI_COMP_OK);
  ExpectWire("<t 2 3 -1 1><t 1 1234 -1 0>");
  ExpectMessage(RCV_EMERGENCY_STOP);
  EXPECT_EQ(Status(), 1);
  Expect(f->ResumeOperations, Request(0), DGI_COMP_OK);
  ExpectWire("<1><t 2 3 30 1><t 1 1234 40 0>");
  ExpectMessage(RCV_NORMAL_OPER_RESUMED);
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(Ask("get loco 3"), "OK loco 3 reg 2 speed 30 dir 1");

  SCOPED_TRACE("programming track");
  Expect(f->EnterServiceMode, Request(0), DGI_COMP_OK);
  DgiResponse r = Expect(f->DirectCVRead, Request(1), DGI_COMP_OK);
  EXPECT_EQ(r.nRcvCode, -1);  // a plain acknowledgement
  ExpectWire("<R 1 1 1>");
  r = Expect(f->ServiceModeResultRequest, Request(1), DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_SRVC_MODE_RESP_DIRECT_CV);
  EXPECT_EQ(r.xEntry[0].nAddress, 1);
  EXPECT_EQ(r.xEntry[0].sValue, 3);
  Expect(f->DirectCVWrite, Request(29, 34), DGI_COMP_OK);
  ExpectWire("<W 29 34 1 1>");
  EXPECT_EQ(Ask("get cv 29"), "OK cv 29 34");
  Expect(f->DirectCVRead, Request(29), DGI_COMP_OK);
  r = Expect(f->ServiceModeResultRequest, Request(29), DGI_COMP_OK_RD);
  EXPECT_EQ(r.xEntry[0].sValue, 34);
  Expect(f->ExitServiceMode, Request(0), DGI_COMP_OK);
  NewWire();

  SCOPED_TRACE("station information");
  Expect(f->CommandStationVersionRequest, Request(0), DGI_COMP_NONE);  // collected as an error

  SCOPED_TRACE("accessories");
  // The definition, its store, the operation. DCC-EX gets the definition in
  // its DCC form and the state request behind each operation, since it does
  // not answer a throw (nor an operation that changes nothing).
  Expect(f->SetAccessoryState, Request(7, 1, 1), DGI_COMP_OK);
  ExpectWire("<T 7 2 2><E><T 7 1>", "<T 7 DCC 2 2><E><T 7 1><JT 7>");
  EXPECT_FALSE(WaitResponse(300).has_value());
  EXPECT_EQ(Ask("get turnout 7"), "OK turnout 7 2 2 1");
  Expect(f->SetAccessoryState, Request(7, 1, 1), DGI_COMP_OK);  // thrown already
  ExpectWire("<T 7 1>", "<T 7 1><JT 7>");
  Expect(f->SetAccessoryState, Request(7, 0, 1), DGI_COMP_OK);
  ExpectWire("<T 7 0>", "<T 7 0><JT 7>");
  EXPECT_EQ(Ask("get turnout 7"), "OK turnout 7 2 2 0");
  r = Expect(f->AccessoryInfoRequest, Request(7), DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_ACCESSORY_INFO);
  EXPECT_EQ(r.xEntry[0].nAddress, 6);
  EXPECT_EQ(r.xEntry[0].sValue, 2);
  // Without activation: the definition, then a plain acknowledgement.
  Expect(f->SetAccessoryState, Request(9, 1, 0), DGI_COMP_OK);
  ExpectWire("<T 9 3 0><E>", "<T 9 DCC 3 0><E>");
  EXPECT_EQ(Expect(f->AccessoryInfoRequest, Request(9), DGI_COMP_OK_RD).xEntry[0].sValue, 0);

  SCOPED_TRACE("detectors");
  // Input 6 is bit 1 of the group of inputs 5 to 8 (an S88 input of the
  // stock station, DCC-EX's sensor 6).
  Occupy(6, true);
  const std::optional<DgiMessage> m = TakeMessage(RCV_FEEDBACK_BROADCAST);
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->nNbEntries, 1);
  EXPECT_EQ(m->xEntry[0].nAddress, 4);
  EXPECT_EQ(m->xEntry[0].sValue, 2);
  r = Expect(f->DetectorInfoRequest, Request(6), DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_DETECTOR_INFO);
  EXPECT_EQ(r.xEntry[0].nAddress, 4);
  EXPECT_EQ(r.xEntry[0].sValue, 2);
  ExpectWire("<Y>", "<Q>");  // the station's state asked after each request
  Occupy(6, false);
  EXPECT_TRUE(TakeMessage(RCV_FEEDBACK_BROADCAST).has_value());
  EXPECT_EQ(Expect(f->DetectorInfoRequest, Request(6), DGI_COMP_OK_RD).xEntry[0].sValue, 0);
  NewWire();

  SCOPED_TRACE("power off");
  Expect(f->PowerOff, Request(0), DGI_COMP_OK);
  ExpectWire("<0>");
  ExpectMessage(RCV_TRACK_POWER_OFF);
  EXPECT_EQ(Status(), 2);
  Expect(f->PowerOff, Request(0), DGI_COMP_OK);  // off already: DCC-EX says nothing
  ExpectMessage(RCV_TRACK_POWER_OFF);

  // Nothing failed: the error list is empty but for the version request.
  Quiet();
  EXPECT_EQ(Stop(), 1);
  const std::string sDump = ReadFile(DumpFilePath());
  EXPECT_FALSE(Has(sDump, "ERROR!!\ntime")) << sDump;
  EXPECT_TRUE(Has(sDump, "Total Nb of errors:                    1\n")) << sDump;
}

// DCC-EX sensors are the detector inputs of their ids, 1 to 128 whatever the
// module count; another id is counted and ignored. (The stock station's S88
// inputs stop at its modules.)
using DccExStationsTest = StationsTest;
INSTANTIATE_TEST_SUITE_P(DccExOnly, DccExStationsTest, ::testing::Values(Kind::DccEx), KindName);

TEST_P(DccExStationsTest, SensorsAndInputsBeyondTheModules) {
  WriteParamFile("1\n");  // one S88 module: 8 inputs
  Begin();
  Occupy(128, true);
  std::optional<DgiMessage> m = TakeMessage(RCV_FEEDBACK_BROADCAST);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->xEntry[0].nAddress, 124);
  EXPECT_EQ(m->xEntry[0].sValue, 8);
  Occupy(129, true);
  Occupy(0, true);
  Occupy(1, true);
  m = TakeMessage(RCV_FEEDBACK_BROADCAST);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->xEntry[0].nAddress, 0);
  EXPECT_EQ(m->xEntry[0].sValue, 1);
  EXPECT_FALSE(TakeMessage(RCV_FEEDBACK_BROADCAST, 300).has_value());
  boxes.Clear();
  EXPECT_EQ(f->DisplayStatistics(&params), 1);
  ASSERT_EQ(boxes.All().size(), 1u);
  EXPECT_TRUE(Has(boxes.All()[0].sText, "Total Nb of sensor reports ignored:    2\n")) << boxes.All()[0].sText;
  EXPECT_TRUE(Has(ReadFile(DebugFilePath()), "sensor 129 ignored")) << ReadFile(DebugFilePath());
}

// ---- the track power at the start ------------------------------------------------------

TEST_P(StationsTest, TheStatusWordStartsFromTheStationsAnswers) {
  Begin({"--power-on"});
  EXPECT_EQ(Status(), 0);
  // The station's own report counts as much as the driver's command.
  EXPECT_EQ(Ask("power off"), "OK");
  EXPECT_TRUE(TakeMessage(RCV_TRACK_POWER_OFF).has_value());
  EXPECT_EQ(Status(), 2);
  boxes.Clear();
  EXPECT_EQ(f->DisplayServer(&params), 1);
  ASSERT_EQ(boxes.All().size(), 1u);
  const std::string sVersion = DccEx() ? "V-5.6.0" : kVersion;
  const std::string sStation = DccEx() ? "Station_____:\t\tDCC-EX\n" : "";
  EXPECT_EQ(boxes.All()[0].sText, "COM port____:\t\t3\nBaud rate___:\t\t115200\nVersion_____:\t\t" + sVersion +
                                      "\nS88 modules_:\t\t4\n" + sStation);
}

// ---- restarts ------------------------------------------------------------------------------------

// What every restart leaves: the power off (one message, the status word),
// the S88 set-up (DCC-EX: its sensor request) sent again, the registers
// forgotten, the dump line and a debug line.
class RestartTest : public StationsTest {
 protected:
  // Started with the track power on, the line quiet; what follows may
  // restart the station (DCC-EX as the measured build, 1.3 s of start-up
  // text with its Wi-Fi probing).
  void BeginPowered() {
    if (DccEx()) Begin({"--wifi-probe"});
    else Begin();
    Expect(f->ResumeOperations, Request(0), DGI_COMP_OK);
    ExpectMessage(RCV_NORMAL_OPER_RESUMED);
    EXPECT_EQ(Status(), 0);
    NewWire();
    nRestartMark_ = Wire(3).size();
  }
  void ExpectRestartHandled(int nRestarts) {
    ExpectMessage(RCV_TRACK_POWER_OFF);
    EXPECT_EQ(Status(), 2);
    const std::string sSetUp = DccEx() ? "<Q>" : "<Y 4 1>";
    EXPECT_TRUE(dgitest::WaitFor([&] { return Has(Wire(3).substr(nRestartMark_), sSetUp); }, kDeadlineMs));
    Quiet();
    NewWire();
    // The next loco gets register 1 again: the station has none.
    Expect(f->SetSpeed, Request(55, 3, 10, 1), DGI_COMP_OK);
    EXPECT_TRUE(Has(NewWire(), "<t 1 55 10 1>"));
    EXPECT_EQ(Stop(), 1);
    const std::string sDump = ReadFile(DumpFilePath());
    EXPECT_EQ(Count(sDump, " - station restarted\n"), size_t(nRestarts)) << sDump;
    EXPECT_EQ(Count(ReadFile(DebugFilePath()), "-> station restarted: <"), size_t(nRestarts));
  }
  size_t nRestartMark_ = 0;
};

INSTANTIATE_TEST_SUITE_P(BothKinds, RestartTest, ::testing::Values(Kind::Stock, Kind::DccEx), KindName);

TEST_P(RestartTest, WhileIdle) {
  BeginPowered();
  Expect(f->SetSpeed, Request(3, 3, 20, 1), DGI_COMP_OK);
  Expect(f->SetSpeed, Request(4, 3, 20, 1), DGI_COMP_OK);
  EXPECT_EQ(Ask("reset"), "OK");
  ExpectRestartHandled(1);
}

// The speed command the station lost fails (and is not sent again); the
// start-up text never completes it.
TEST_P(RestartTest, DuringASpeedCommand) {
  BeginPowered();
  Expect(f->SetSpeed, Request(3, 3, 20, 1), DGI_COMP_OK);
  NewWire();
  EXPECT_EQ(Ask("reset next"), "OK");
  Expect(f->SetSpeed, Request(3, 3, 40, 1), DGI_COMP_READ_ERR);
  EXPECT_EQ(Count(NewWire(), "<t 1 3 40 1>"), 1u);
  // The error the host can show names the restart.
  boxes.Clear();
  EXPECT_EQ(f->DisplayError(&params), 1);
  ASSERT_EQ(boxes.All().size(), 1u);
  EXPECT_EQ(boxes.All()[0].sText, "E_BOOT_CMD");
  ExpectRestartHandled(1);
  EXPECT_TRUE(Has(ReadFile(DumpFilePath()), "Error code:       E_BOOT_CMD\n"));
}

// The CV read the station lost: the read fails, and its result is "not
// found", never a value taken from the start-up text.
TEST_P(RestartTest, DuringACvRead) {
  BeginPowered();
  EXPECT_EQ(Ask("reset next"), "OK");
  Expect(f->DirectCVRead, Request(29), DGI_COMP_READ_ERR);
  const DgiResponse r = Expect(f->ServiceModeResultRequest, Request(29), DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_PROG_DATA_BYTE_NOT_FOUND);
  EXPECT_EQ(r.xEntry[0].sValue, 0);
  ExpectRestartHandled(1);
}

}  // namespace
}  // namespace e2e
