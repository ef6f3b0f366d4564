// Ferlane's display exports end to end: every text byte for byte through
// the host UI, the running conditions, the name tables, the counters behind
// the statistics (overflows made on purpose against xpnsim) and the lock
// that the statistics boxes hold while they are open.
#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "ferlane_host.h"

namespace e2e {
namespace {

using simtest::Hex;

class DisplayTest : public FerlaneTest {
 protected:
  // The LI-USB is found at once; the station answers are its defaults.
  simtest::SimProcess& StartLiUsb(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--interface", "li-usb"};
    args.insert(args.end(), extra.begin(), extra.end());
    simtest::SimProcess& sim = StartSim(1, args);
    EXPECT_EQ(Start(), 1);
    return sim;
  }

  std::string StatisticsText() {
    auto box = OnlyBox([&] { EXPECT_EQ(f->DisplayStatistics(&params), 1); });
    if (!box) return {};
    EXPECT_EQ(box->sCaption, "DCC STATISTICS");
    EXPECT_EQ(box->nType, unsigned(DGI_MB_ICONINFORMATION));
    return box->sText;
  }
};

std::string FreeCount(const std::string& sText) {
  std::smatch m;
  if (!std::regex_search(sText, m, std::regex("free CmdCtxt: +([0-9]+)\n$"))) return "?";
  return m[1].str();
}

// ---- running conditions ----------------------------------------------------------------

TEST_F(DisplayTest, ServerAndStatisticsShowNothingBeforeAStartAndAfterTheStop) {
  for (intptr_t hPort : {intptr_t(-1), intptr_t(0)}) {
    params.hComPort = hPort;
    EXPECT_EQ(f->DisplayServer(&params), 1);
    EXPECT_EQ(f->DisplayServerStatus(&params), 1);
    EXPECT_EQ(f->DisplayStatistics(&params), 1);
  }
  EXPECT_TRUE(boxes.All().empty());

  StartLiUsb();
  ASSERT_EQ(Stop(), 1);
  boxes.Clear();
  EXPECT_EQ(f->DisplayServer(&params), 1);
  EXPECT_EQ(f->DisplayServerStatus(&params), 1);
  EXPECT_EQ(f->DisplayStatistics(&params), 1);
  EXPECT_TRUE(boxes.All().empty());

  // The last error is shown whether or not the driver runs.
  auto box = OnlyBox([&] { EXPECT_EQ(f->DisplayError(&params), 1); });
  ASSERT_TRUE(box);
  EXPECT_EQ(box->sCaption, "XPN ERROR ");
}

// ---- identification ---------------------------------------------------------------------

struct StationCase {
  std::vector<std::string> xArgs;
  int32_t bZ21;
  const char* sStation;
  const char* sVersion;
  const char* sProtocol;
};

class StationNameTest : public DisplayTest, public ::testing::WithParamInterface<StationCase> {};

TEST_P(StationNameTest, ServerTextNamesStationAndProtocol) {
  const StationCase& c = GetParam();
  params.bZ21Mode = c.bZ21;
  StartLiUsb(c.xArgs);
  auto box = OnlyBox([&] { EXPECT_EQ(f->DisplayServer(&params), 1); });
  ASSERT_TRUE(box);
  EXPECT_EQ(box->sCaption, "XPRESSNET SERVER / LI-USB");
  EXPECT_EQ(box->sText,
            ServerText("1", "57600", "0", "1.0", "1.1", c.sStation, c.sVersion, c.sProtocol, c.bZ21 ? "1" : "0"));
}

INSTANTIATE_TEST_SUITE_P(
    Stations, StationNameTest,
    ::testing::Values(StationCase{{"--cs-id", "01"}, 0, "LH 200", "3.6", "XPressNet 3.0"},
                      StationCase{{"--cs-id", "02", "--cs-version", "40"}, 0, "Compact ...", "4.0", "XPressNet 3.0"},
                      StationCase{{"--cs-id", "05"}, 0, "UNKNOWN <005>", "3.6", "XPressNet 3.0"},
                      StationCase{{"--cs-id", "FF"}, 1, "UNKNOWN <255>", "3.6", "XPressNet 3.0"},
                      // An XBus answer has no identification: the start-up's 3 stays.
                      StationCase{{"--xbus", "--cs-version", "25"}, 0, "UNKNOWN <003>", "2.5", "XBus V2"},
                      StationCase{{"--xbus", "--cs-version", "17"}, 0, "UNKNOWN <003>", "1.7", "XBus V1"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// ---- the last error ------------------------------------------------------------------------

TEST_F(DisplayTest, ErrorShowsTheReadErrorOnceThenTheStationsLastErrorCode) {
  simtest::SimProcess& sim = StartLiUsb();
  // 01 06: the interface's buffer overflowed.
  ASSERT_EQ(sim.Ask("iferror 6 1"), "OK");
  ASSERT_EQ(f->CommandStationStatusRequest(&params, &request), 1);
  auto r = WaitResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->nCompletion, DGI_COMP_PROT_ERR);

  ASSERT_EQ(sim.Ask("ignore 1"), "OK");
  ASSERT_EQ(f->CommandStationStatusRequest(&params, &request), 1);
  r = WaitResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->nCompletion, DGI_COMP_READ_ERR);

  for (const char* sText : {"DCC_RD_ERR_NO_HEADER", "RCV_IF_BUFFER_OVERFLOW", "RCV_IF_BUFFER_OVERFLOW"}) {
    auto box = OnlyBox([&] { EXPECT_EQ(f->DisplayError(&params), 1); });
    ASSERT_TRUE(box);
    EXPECT_EQ(box->sText, sText);
    EXPECT_EQ(box->sCaption, "XPN ERROR ");
    EXPECT_EQ(box->nType, unsigned(DGI_MB_ICONINFORMATION));
  }
}

// ---- statistics -------------------------------------------------------------------------------

TEST_F(DisplayTest, StatisticsBeforeAnyCommandShowAZeroMean) {
  StartLiUsb();
  auto status = OnlyBox([&] { EXPECT_EQ(f->DisplayServerStatus(&params), 1); });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->sCaption, "DCC STATUS");
  EXPECT_EQ(status->sText,
            "Total Nb of commands sent:             0\n"
            "Total Nb of errors:                    0\n"
            "Total Nb of overflows:                 0\n"
            "Mean execution time (ticks):           0.000000\n"
            "Current Nb of active commands:         0\n"
            "Current Nb of pending commands:        0\n"
            "Current Nb of free CmdCtxt:            " +
                FreeCount(status->sText) + "\n");

  const std::string sStats = StatisticsText();
  EXPECT_EQ(sStats,
            "Total Nb of commands sent:             0\n"
            "Total Nb of errors:                    0\n"
            "Total Nb of messages reveived:         0\n"
            "Total Nb of Cmd Busy Msg:              0\n"
            "Total Nb of ununderstood Msg:          0\n"
            "Total Nb of overflows:                 0/0/0\n"
            "Mean execution time (ticks):           0.000000\n"
            "Current Nb of active commands:         0\n"
            "Current Nb of pending commands:        0\n"
            "Current Nb of errors in error list:    0\n"
            "Current Nb of messages in msg list:    0\n"
            "Current Nb of free CmdCtxt:            " +
                FreeCount(sStats) + "\n");
}

TEST_F(DisplayTest, OverflowLineCountsRefusedCommandsDroppedErrorsAndDroppedMessages) {
  simtest::SimProcess& sim = StartLiUsb();

  // 65 broadcasts nobody collects: the message list keeps 64.
  for (int i = 0; i < 65; i++) ASSERT_EQ(sim.Ask("power on"), "OK");
  const auto nEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  std::string sStats;
  do {
    sStats = StatisticsText();
    if (sStats.find("messages reveived:         65\n") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < nEnd);
  ASSERT_NE(sStats.find("Total Nb of overflows:                 0/0/1\n"), std::string::npos) << sStats;
  ASSERT_NE(sStats.find("Current Nb of messages in msg list:    64\n"), std::string::npos) << sStats;

  // 66 failed commands: the error list keeps 64.
  ASSERT_EQ(sim.Ask("iferror 1 66"), "OK");
  for (int i = 0; i < 66; i++) {
    ASSERT_EQ(f->CommandStationStatusRequest(&params, &request), 1);
    auto r = WaitResponse();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->nCompletion, DGI_COMP_PROT_ERR);
  }

  // 259 commands nobody collects: the send list takes 256.
  int nRefused = 0;
  for (int i = 0; i < 259; i++) nRefused += f->CommandStationStatusRequest(&params, &request) == 0 ? 1 : 0;
  EXPECT_EQ(nRefused, 3);

  sStats = StatisticsText();
  EXPECT_NE(sStats.find("Total Nb of commands sent:             322\n"), std::string::npos) << sStats;
  EXPECT_NE(sStats.find("Total Nb of errors:                    66\n"), std::string::npos) << sStats;
  EXPECT_NE(sStats.find("Total Nb of messages reveived:         65\n"), std::string::npos) << sStats;
  EXPECT_NE(sStats.find("Total Nb of overflows:                 3/2/1\n"), std::string::npos) << sStats;
  EXPECT_NE(sStats.find("Mean execution time (ticks):           0.000000\n"), std::string::npos) << sStats;
  EXPECT_NE(sStats.find("Current Nb of active commands:         256\n"), std::string::npos) << sStats;
  EXPECT_NE(sStats.find("Current Nb of errors in error list:    64\n"), std::string::npos) << sStats;

  auto status = OnlyBox([&] { f->DisplayServerStatus(&params); });
  ASSERT_TRUE(status);
  EXPECT_NE(status->sText.find("Total Nb of overflows:                 3\n"), std::string::npos) << status->sText;
  EXPECT_NE(status->sText.find("Total Nb of errors:                    66\n"), std::string::npos) << status->sText;
}

// While a statistics box is open, nobody else gets the driver's lock.
TEST_F(DisplayTest, StatisticsBoxesHoldTheLockUntilTheyAreClosed) {
  StartLiUsb();
  for (const char* sCaption : {"DCC STATISTICS", "DCC STATUS"}) {
    SCOPED_TRACE(sCaption);
    std::future<int32_t> poll;
    bool bBlocked = false;
    boxes.SetHook([&](const Box& box) {
      if (box.sCaption != sCaption) return;
      poll = std::async(std::launch::async, [&] {
        DgiResponse r{};
        return f->GetNextExpectedResponse(&params, &r);
      });
      bBlocked = poll.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout;
    });
    if (std::string(sCaption) == "DCC STATUS") f->DisplayServerStatus(&params);
    else f->DisplayStatistics(&params);
    boxes.SetHook(nullptr);
    ASSERT_TRUE(poll.valid());
    EXPECT_TRUE(bBlocked) << "the poll got the lock while the box was open";
    EXPECT_EQ(poll.get(), 0);  // and got it once the box was closed
  }
}

// ---- the traffic FIFOs ---------------------------------------------------------------------------

TEST_F(DisplayTest, FifoDisplaysShowTheRingsAndTheCommandFifoGoesToTheDumpFile) {
  params.bDumpFile = 1;
  StartLiUsb();
  ASSERT_EQ(f->CommandStationStatusRequest(&params, &request), 1);
  ASSERT_TRUE(WaitResponse());

  auto rcv = OnlyBox([&] { EXPECT_EQ(f->DisplayRcvBuffer(&params), 1); });
  ASSERT_TRUE(rcv);
  EXPECT_EQ(rcv->sCaption, "RCV FIFO DUMP");
  EXPECT_TRUE(std::regex_match(rcv->sText, std::regex("(([0-9A-F]{2} ){32}\n){32}"))) << rcv->sText;
  // The newest bytes: the status request with its prefix and the answer.
  std::string sBytes = rcv->sText;
  std::erase(sBytes, '\n');
  EXPECT_NE(sBytes.find("FF FE 21 24 05 FF FE 62 22 "), std::string::npos) << rcv->sText;

  const std::string kCmdDumpOpen = "\n=================CMD DUMP===================\n";
  EXPECT_EQ(ReadFile(DumpFilePath()).find(kCmdDumpOpen), std::string::npos);
  auto cmd = OnlyBox([&] { EXPECT_EQ(f->DisplayCmdFifo(&params), 1); });
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->sCaption, "CMD FIFO DUMP");
  EXPECT_TRUE(std::regex_match(cmd->sText, std::regex("([0-9]{5} (SEND|RESP|FBCK|PRSP): ([0-9A-F]{2} )*\n){32}")))
      << cmd->sText;
  EXPECT_TRUE(std::regex_search(cmd->sText, std::regex("SEND: FF FE 21 24 05 \n[0-9]{5} RESP: FF FE 62 22 ")))
      << cmd->sText;
  const std::string sFile = ReadFile(DumpFilePath());
  EXPECT_NE(sFile.find(kCmdDumpOpen), std::string::npos) << sFile;
}

}  // namespace
}  // namespace e2e
