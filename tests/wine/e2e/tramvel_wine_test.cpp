// tramvel.dll in a Windows process: started through its real dialog 60500
// on a COM port linked to dccppsim, with the S88 module count typed into
// the field and kept in the parameter file; requests, responses and
// messages; every display box with its exact text; the dump file.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "dgi_host.h"
#include "wine_session.h"

namespace winetest {
namespace {

using Strings = std::vector<std::string>;

class TramvelWine : public WineTest {
 protected:
  // What the simulator answers to a question, asked until it holds sPart.
  std::string AskUntil(simtest::SimProcess& sim, const std::string& sQuestion, const std::string& sPart) {
    std::string s;
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    do {
      s = sim.Ask(sQuestion);
      if (s.find(sPart) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < tEnd);
    return s;
  }
};

TEST_F(TramvelWine, StartsThroughItsDialogKeepsTheModuleCountRunsAScenarioAndShowsEveryBox) {
  // The host's folder holds ZEL_DGI with a parameter file of 2 modules.
  const std::string sHostFolder = sWorkDir + "/host";
  const std::string sParamFile = sHostFolder + "/ZEL_DGI/DCCpp_PARAMS.txt";
  std::filesystem::create_directories(sHostFolder + "/ZEL_DGI");
  std::ofstream(sParamFile) << "2\n";
  simtest::SimProcess& sim = StartSim(DCCPPSIM_PATH, 3, {"--cv-read-delay", "100", "--cv-write-delay", "100"});
  ASSERT_TRUE(LoadDriver(TRAMVEL_DLL, 30, 60500));
  Ok("set bDumpFile 1");
  Ok("set hostfolder " + Escape(WinPath(sHostFolder)));

  // The user reads the dialog, types 17 and "abc" (both refused: the field
  // goes back to 2), then 3, and confirms.
  Ok("plan text:60521 items:60520 text:60525 text:60526 select:60520:0 type:60526:17 text:60526 "
     "type:60526:abc text:60526 type:60526:3 text:60526 click:60600");
  const Reply start = Ok("start", 60000);
  ASSERT_EQ(start.Result(), 1) << start.sClosing;
  EXPECT_EQ(start.Field("dialogs"), "1");
  EXPECT_EQ(start.Details("obs "), (Strings{"dialog INTERFACE DCC++", "text:60521 COM #", "items:60520 sel=0 AUTO",
                                            "text:60525 MAX NB MODULES S88 (x 8 DET.)", "text:60526 2", "text:60526 2",
                                            "text:60526 2", "text:60526 3"}));
  EXPECT_TRUE(start.boxes.empty());
  EXPECT_EQ(start.Field("nComPort"), "3");
  EXPECT_NE(start.Field("hComPort"), "0");
  EXPECT_NE(start.Field("hComPort"), "-1");

  // The count the user typed is kept, and the station reads 3 modules.
  EXPECT_EQ(FileLines(sParamFile), Strings{"3"});
  EXPECT_NE(AskUntil(sim, "get s88", "modules 3 report 1").find("modules 3 report 1"), std::string::npos);
  const Strings dump = FileLines(sWorkDir + "/DCCpp.txt");
  ASSERT_FALSE(dump.empty());
  EXPECT_EQ(dump[0], "DLL DCC++ Essai transposition param\xE8tres sans scan COM");
  struct stat st {};
  EXPECT_EQ(stat((sWorkDir + "/DBG_DCCpp.txt").c_str(), &st), 0) << "the debug file";

  // Locomotive, power, accessory, feedback, programming track.
  Record r = Run("SetSpeed addr=3 value2=40 dir=1");
  EXPECT_TRUE(r.nCompletion == DGI_COMP_OK || r.nCompletion == DGI_COMP_OK_RD) << r.nCompletion;
  EXPECT_NE(sim.Ask("get loco 3").find("speed 40 dir 1"), std::string::npos);

  struct StatusStep {
    const char* sRequest;
    int16_t sStatus;  // bit 0 emergency stop, bit 1 power off
  };
  for (const StatusStep& step : {StatusStep{"PowerOff", 2}, StatusStep{"ResumeOperations", 0}}) {
    SCOPED_TRACE(step.sRequest);
    EXPECT_EQ(Run(step.sRequest).nCompletion, DGI_COMP_OK);
    r = Run("CommandStationStatusRequest");
    EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
    EXPECT_EQ(r.nRcvCode, RCV_CMDSTATION_STATUS);
    ASSERT_FALSE(r.entries.empty());
    EXPECT_EQ(r.entries[0].sValue, step.sStatus);
  }

  EXPECT_NE(Run("SetAccessoryState addr=7 value=1 value2=1").nCompletion, DGI_COMP_READ_ERR);
  EXPECT_EQ(AskUntil(sim, "get turnout 7", "7 2 2 1"), "OK turnout 7 2 2 1");
  r = Run("AccessoryInfoRequest addr=7");
  EXPECT_EQ(r.nRcvCode, RCV_ACCESSORY_INFO);
  ASSERT_FALSE(r.entries.empty());
  EXPECT_EQ(r.entries[0].nAddress, 6);
  EXPECT_EQ(r.entries[0].sValue, 1);

  EXPECT_EQ(sim.Ask("s88 5 1"), "OK");
  auto m = TakeMessage(RCV_FEEDBACK_BROADCAST);
  ASSERT_TRUE(m);
  ASSERT_FALSE(m->entries.empty());
  EXPECT_EQ(m->entries[0].nAddress, 4);
  EXPECT_EQ(m->entries[0].sValue, 1);

  EXPECT_EQ(Run("DirectCVRead addr=1").nCompletion, DGI_COMP_OK);
  r = Run("ServiceModeResultRequest addr=1");  // the CV number comes back from the tag
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_SRVC_MODE_RESP_DIRECT_CV);
  ASSERT_FALSE(r.entries.empty());
  EXPECT_EQ(r.entries[0].nAddress, 1);
  EXPECT_EQ(r.entries[0].sValue, 3);

  // A station gone silent, with the error boxes switched on: the read
  // error (an empty caption), the failed command and the receive FIFO, all
  // from the interface thread.
  EXPECT_EQ(Ok("enable_errors").Result(), 1);
  EXPECT_EQ(sim.Ask("silent on"), "OK");
  EXPECT_EQ(Run("SetSpeed addr=3 value2=0 dir=1").nCompletion, DGI_COMP_READ_ERR);
  EXPECT_EQ(sim.Ask("silent off"), "OK");
  const std::vector<Box> reports = OtherThreadBoxes(3);
  ASSERT_EQ(reports.size(), 3u) << ::testing::PrintToString(reports);
  EXPECT_EQ(reports[0].sCaption, "");
  EXPECT_EQ(reports[0].sText, "READ ERROR : E_ARG_FMT (6)");
  EXPECT_EQ(reports[0].sIcon, "error");
  EXPECT_EQ(reports[1].sCaption, "INTERFACE THREAD");
  EXPECT_EQ(reports[1].sText.rfind("ERROR!!\nCompletion code : C_READ_ERR\nError code:       E_ARG_FMT\n"
                                   "Read command:     ",
                                   0),
            0u)
      << reports[1].sText;
  EXPECT_EQ(reports[1].sIcon, "information");
  EXPECT_EQ(reports[2].sCaption, "RCV FIFO DUMP");
  for (const Box& b : reports) EXPECT_EQ(b.sOwner, "host");

  // The displays.
  auto box = Display("Server");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->sCaption, "DCCpp SERVER");
  EXPECT_EQ(box->sText,
            "COM port____:\t\t3\nBaud rate___:\t\t115200\nVersion_____:\t\t V-1.2.1+ \nS88 modules_:\t\t3\n");
  EXPECT_EQ(box->sIcon, "information");
  EXPECT_EQ(box->sOwner, "host");
  for (const char* sText : {"E_ARG_FMT", "R_PC_IF"}) {
    box = Display("Error");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->sCaption, "DCCpp ERROR ");
    EXPECT_EQ(box->sText, sText);
  }
  Messages(-1, 0);
  box = Display("ServerStatus");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->sCaption, "DCC STATUS");
  EXPECT_TRUE(std::regex_match(box->sText, std::regex("Total Nb of commands sent:             [0-9]+\n"
                                                      "Total Nb of refresh commands sent:     0\n"
                                                      "Total Nb of local commands sent:       [0-9]+\n"
                                                      "Total Nb of user commands sent:        [0-9]+\n"
                                                      "Total Nb of errors:                    [1-9][0-9]*\n"
                                                      "Total Nb of overflows:                 0\n"
                                                      "Mean execution time \\(ticks\\):           0.000000\n"
                                                      "Current Nb of active commands:         0\n"
                                                      "Current Nb of pending commands:        0\n"
                                                      "Current Nb of free CmdCtxt:            [0-9]+\n")))
      << box->sText;
  box = Display("Statistics");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->sCaption, "DCC STATISTICS");
  const std::string sStatistics = box->sText;
  EXPECT_TRUE(std::regex_search(sStatistics, std::regex("^Total Nb of commands sent: +[0-9]+\n"
                                                        "Total Nb of refresh commands sent:     0\n")))
      << sStatistics;
  box = Display("RcvBuffer");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->sCaption, "RCV FIFO DUMP");
  box = Display("CmdFifo");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->sCaption, "CMD FIFO DUMP");
  EXPECT_EQ(TextLines(box->sText).size(), 32u) << box->sText;

  const Reply stop = Ok("stop");
  EXPECT_EQ(stop.Result(), 1);
  EXPECT_EQ(stop.Field("hComPort"), "0");
  EXPECT_TRUE(stop.boxes.empty());

  // The dump file ends with the command FIFO, the separator and the
  // statistics, value for value as the box showed them.
  const Strings file = FileLines(sWorkDir + "/DCCpp.txt");
  const Strings summary = TextLines(sStatistics);
  ASSERT_GE(file.size(), summary.size() + 132);
  const size_t nSummary = file.size() - summary.size();
  EXPECT_EQ(Strings(file.begin() + long(nSummary), file.end()), summary);
  EXPECT_EQ(file[nSummary - 1], std::string(47, '='));
  EXPECT_EQ(file[nSummary - 2], "");
  EXPECT_EQ(file[nSummary - 3], std::string(44, '='));
  const auto header = std::find(file.rbegin(), file.rend(), "=================CMD DUMP===================");
  ASSERT_NE(header, file.rend());
  EXPECT_GE(nSummary - size_t(file.rend() - header), 128u) << "the whole FIFO, 128 lines, before the summary";
  EXPECT_EQ(FileLines(sParamFile), Strings{"3"});
}

// A port without a station costs its break and two read time-outs, each
// reported in a box the user closes; the walk then goes on to the station.
TEST_F(TramvelWine, SilentPortBeforeTheStationShowsItsTwoBoxesAndIsRestored) {
  SilentPort& com1 = AddSilentPort(1);
  ASSERT_TRUE(com1.SetLine(4800, false));
  StartSim(DCCPPSIM_PATH, 2, {});
  ASSERT_TRUE(LoadDriver(TRAMVEL_DLL, 30, 60500));
  Ok("set hostfolder " + Escape(WinPath(sWorkDir)));
  Ok("plan click:60600");
  const Reply start = Ok("start", 60000);
  ASSERT_EQ(start.Result(), 1) << start.sClosing;
  EXPECT_EQ(start.Field("nComPort"), "2");
  ASSERT_EQ(start.boxes.size(), 2u);
  for (const Box& b : start.boxes) {
    EXPECT_EQ(b.sCaption, "");
    EXPECT_EQ(b.sText, "CANNOT READ command response #1");
    EXPECT_EQ(b.sIcon, "information");
    EXPECT_EQ(b.sOwner, "host");
    EXPECT_EQ(b.sThread, "main");
  }
  EXPECT_EQ(simtest::HexOf(com1.Received()), "3C 73 3E 0D 3C 73 3E 0D") << "<s> and a carriage return, twice";
  unsigned nBaud = 0;
  bool bCrtscts = true;
  ASSERT_TRUE(com1.GetLine(&nBaud, &bCrtscts));
  EXPECT_EQ(nBaud, 4800u) << "settings of a port without a station restored";
  EXPECT_FALSE(bCrtscts);
  EXPECT_EQ(Ok("stop").Result(), 1);
}

}  // namespace
}  // namespace winetest
