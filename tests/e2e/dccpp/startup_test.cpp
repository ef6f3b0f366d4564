// Tramvel's start-up end to end: the real library walks the COM ports,
// checks each with the break sequence and the version query, finds
// dccppsim, reads and writes its parameter file through the start dialog,
// and stops with its summary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tramvel_host.h"

namespace e2e {
namespace {

bool Has(const std::string& s, const std::string& sPart) { return s.find(sPart) != std::string::npos; }

// The dialog as it opened: what its module field shows.
std::string ModuleField(DgiHostDialog* pDlg) { return dgitest::DialogText(pDlg, dccpp_dlg::kModules); }

using StartupTest = TramvelTest;

TEST_F(StartupTest, StationOnCom3AfterTwoSilentPorts) {
  SilentPort& com1 = AddSilentPort(1);
  SilentPort& com2 = AddSilentPort(2);
  StartSim(3, {});
  params.bDumpFile = 1;
  ASSERT_EQ(Start(), 1);
  EXPECT_EQ(params.nComPort, 3);
  EXPECT_NE(params.hComPort, 0);
  EXPECT_NE(params.hComPort, -1);
  // Each silent port was asked twice, and said nothing: two boxes each.
  for (SilentPort* p : {&com1, &com2}) {
    const Bytes rx = p->Received();
    EXPECT_EQ(std::string(rx.begin(), rx.end()), "<s>\r<s>\r");
  }
  const std::vector<Box> all = boxes.All();
  ASSERT_EQ(all.size(), 4u);
  for (const Box& b : all) {
    EXPECT_EQ(b.sText, "CANNOT READ command response #1");
    EXPECT_EQ(b.sCaption, "");
    EXPECT_EQ(b.nType, DGI_MB_OK | DGI_MB_ICONINFORMATION);
  }
  EXPECT_EQ(ReadFile(DumpFilePath()).rfind(std::string("DLL DCC++ ") + kDriverVersion + "\n", 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(DebugFilePath()));
  // The server display: port, rate, the version text between ":" and "/".
  boxes.Clear();
  EXPECT_EQ(f->DisplayServer(&params), 1);
  ASSERT_EQ(boxes.All().size(), 1u);
  EXPECT_EQ(boxes.All()[0].sCaption, "DCCpp SERVER");
  EXPECT_EQ(boxes.All()[0].sText, std::string("COM port____:\t\t3\nBaud rate___:\t\t115200\nVersion_____:\t\t") +
                                      kVersion + "\nS88 modules_:\t\t4\n");
}

TEST_F(StartupTest, BoardThatBootsForASecondOnEveryOpen) {
  simtest::SimProcess& sim = StartSim(3, {"--boot-delay", "1000"});
  ASSERT_EQ(Start(), 1);
  EXPECT_EQ(params.nComPort, 3);
  // The S88 set-up of the start reaches the booted board.
  EXPECT_TRUE(WaitWire(3, "<Y 4 1>"));
  EXPECT_EQ(sim.Ask("get s88").rfind("OK s88 modules 4", 0), 0u);
}

// The station answers <s> at once and says one thing more a second later,
// long after the line has gone quiet: the start does not wait for it, and
// the interface thread takes it as an unasked report.
TEST_F(StartupTest, ALateAnswerAfterTheVersionIsAnUnaskedReport) {
  const std::string sScript = InWorkDir("late.script");
  std::ofstream(sScript) << "wait-rx\nsleep 1000\nraw 3C 70 31 3E\n";  // <p1>
  StartSim(3, {"--script", sScript});
  ASSERT_EQ(Start(), 1);
  EXPECT_TRUE(TakeMessage(RCV_NORMAL_OPER_RESUMED).has_value());
}

TEST_F(StartupTest, NoStationAnywhere) {
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(params.hComPort, -1);
  EXPECT_EQ(params.nComPort, 0);
  EXPECT_FALSE(std::filesystem::exists(DumpFilePath()));
  EXPECT_FALSE(std::filesystem::exists(DebugFilePath()));
  // Nothing runs: the requests are refused.
  DgiRequest r = Request(0);
  EXPECT_EQ(f->PowerOff(&params, &r), 0);
}

TEST_F(StartupTest, QuitOpensNothing) {
  StartSim(3, {});
  dialog = [](DgiHostDialog* pDlg) { EXPECT_EQ(pDlg->Click(pDlg, dccpp_dlg::kQuit), DGI_UI_OK); };
  ASSERT_EQ(Start(), 0);
  EXPECT_TRUE(Wire(3).empty());
  EXPECT_FALSE(std::filesystem::exists(DebugFilePath()));
}

TEST_F(StartupTest, TheDialogShowsItsControlsAndTheCountOfTheParameterFile) {
  WriteParamFile("3\n");
  StartSim(3, {});
  dialog = [](DgiHostDialog* pDlg) {
    EXPECT_EQ(pDlg->nResourceId, dccpp_dlg::kResource);
    EXPECT_STREQ(pDlg->sCaption, "INTERFACE DCC++");
    EXPECT_EQ(dgitest::DialogText(pDlg, dccpp_dlg::kComLabel), "COM #");
    EXPECT_EQ(dgitest::DialogText(pDlg, dccpp_dlg::kModulesLabel), "MAX NB MODULES S88 (x 8 DET.)");
    EXPECT_EQ(dgitest::DialogListEntries(pDlg, dccpp_dlg::kComList), std::vector<std::string>{"AUTO"});
    EXPECT_EQ(pDlg->GetListSelection(pDlg, dccpp_dlg::kComList), 0);
    EXPECT_EQ(ModuleField(pDlg), "3");
    // 17 and text revert to the count before; 16 is taken, then 2.
    for (const auto& [sTyped, sShown] : std::vector<std::pair<std::string, std::string>>{
             {"17", "3"}, {"abc", "3"}, {"-1", "3"}, {"16", "16"}, {"2", "2"}}) {
      EXPECT_EQ(pDlg->TypeText(pDlg, dccpp_dlg::kModules, sTyped.c_str()), DGI_UI_OK);
      EXPECT_EQ(ModuleField(pDlg), sShown) << sTyped;
    }
    EXPECT_EQ(pDlg->Click(pDlg, dccpp_dlg::kOk), DGI_UI_OK);
  };
  ASSERT_EQ(Start(), 1);
  EXPECT_EQ(ReadFile(ParamFilePath()), "2\n");
  EXPECT_TRUE(WaitWire(3, "<Y 2 1>"));
}

TEST_F(StartupTest, ParameterFileAbsentThenCreatedByOk) {
  std::filesystem::create_directories(InWorkDir("ZEL_DGI"));
  StartSim(3, {});
  dialog = [](DgiHostDialog* pDlg) {
    EXPECT_EQ(ModuleField(pDlg), "4");  // the count at load
    pDlg->Click(pDlg, dccpp_dlg::kOk);
  };
  ASSERT_EQ(Start(), 1);
  EXPECT_EQ(ReadFile(ParamFilePath()), "4\n");
}

TEST_F(StartupTest, NoFolderForTheParameterFileSavesNothing) {
  StartSim(3, {});
  dialog = [](DgiHostDialog* pDlg) {
    pDlg->TypeText(pDlg, dccpp_dlg::kModules, "0");
    pDlg->Click(pDlg, dccpp_dlg::kOk);
  };
  ASSERT_EQ(Start(), 1);
  EXPECT_FALSE(std::filesystem::exists(InWorkDir("ZEL_DGI")));
  // No module: no S88 set-up.
  DgiRequest r = Request(0);
  EXPECT_EQ(Run(f->CommandStationStatusRequest, r).nCompletion, DGI_COMP_OK_RD);
  EXPECT_FALSE(Has(Wire(3), "<Y"));
}

// A host folder whose parameter-file path does not fit the driver's
// buffer: the start goes on with the count it has, and says so once a
// start: a line in the dump file, and a box when errors are shown (the
// dialog's read and its save meet the path both).
TEST_F(StartupTest, AParameterFilePathTooLongIsToldOnceAStart) {
  const std::string sFolder = sWorkDir + "/" + std::string(1100, 'f');
  params.pHostFolder = sFolder.c_str();
  params.bDumpFile = 1;
  StartSim(3, {});
  dialog = [](DgiHostDialog* pDlg) {
    EXPECT_EQ(ModuleField(pDlg), "4");
    pDlg->Click(pDlg, dccpp_dlg::kOk);
  };
  const std::string sTold = "PARAMETER FILE PATH TOO LONG (";
  for (const bool bErrorsShown : {false, true}) {
    if (bErrorsShown) f->EnableErrorDisplay();
    boxes.Clear();
    ASSERT_EQ(Start(), 1);
    ASSERT_EQ(Stop(), 1);
    const std::vector<Box> xTold = boxes.WithCaption("DCC++ PARAMETERS");
    ASSERT_EQ(xTold.size(), bErrorsShown ? 1u : 0u);
    if (bErrorsShown) {
      EXPECT_EQ(xTold[0].sText.rfind(sTold, 0), 0u) << xTold[0].sText;
    }
    EXPECT_EQ(Count(ReadFile(DumpFilePath()), sTold), 1u) << ReadFile(DumpFilePath());
  }
}

TEST_F(StartupTest, ACountAboveSixteenInTheFileIsRefused) {
  WriteParamFile("40\n");
  StartSim(3, {});
  dialog = [](DgiHostDialog* pDlg) {
    EXPECT_EQ(ModuleField(pDlg), "4");  // the file's 40 is not taken
    pDlg->Click(pDlg, dccpp_dlg::kQuit);
  };
  EXPECT_EQ(Start(), 0);
}

TEST_F(StartupTest, StopWritesTheSummaryAndASecondStopIsHarmless) {
  StartSim(3, {});
  params.bDumpFile = 1;
  ASSERT_EQ(Start(), 1);
  DgiRequest r = Request(0);
  EXPECT_EQ(Run(f->CommandStationStatusRequest, r).nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(Stop(), 1);
  EXPECT_EQ(params.hComPort, 0);
  const std::string sDump = ReadFile(DumpFilePath());
  const size_t nAt = sDump.find("\n===============================================\nTotal Nb of commands sent:");
  ASSERT_NE(nAt, std::string::npos) << sDump;
  const std::string sSummary = sDump.substr(nAt + 49);
  // The S88 set-up (local) and the status request (standalone): 2 commands.
  EXPECT_EQ(sSummary,
            "Total Nb of commands sent:             2\n"
            "Total Nb of refresh commands sent:     0\n"
            "Total Nb of local commands sent:       1\n"
            "Total Nb of user commands sent:        1\n"
            "Total Nb of errors:                    0\n"
            "Total Nb of messages reveived:         0\n"
            "Total Nb of Cmd Busy Msg:              0\n"
            "Total Nb of overflows:                 0/0/0\n"
            "Mean execution time (ticks):           0.000000\n"
            "Current Nb of active commands:         0\n"
            "Current Nb of pending commands:        0\n"
            "Current Nb of errors in error list:    0\n"
            "Current Nb of messages in msg list:    0\n"
            "Current Nb of free CmdCtxt:            2\n");
  // The command FIFO dump comes before it.
  EXPECT_NE(sDump.rfind("\n=================CMD DUMP===================\n", nAt), std::string::npos);
  EXPECT_EQ(Stop(), 1);
  EXPECT_EQ(params.hComPort, 0);
  EXPECT_EQ(ReadFile(DumpFilePath()), sDump);
}

TEST_F(StartupTest, AStationWithoutS88KeepsWorking) {
  simtest::SimProcess& sim = StartSim(3, {"--no-s88"});
  params.bDumpFile = 1;
  ASSERT_EQ(Start(), 1);
  // The set-up and each state request time out into the dump and the
  // error list; no box, the queue moves on.
  DgiRequest det = Request(1);
  const DgiResponse r = Run(f->DetectorInfoRequest, det);
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_DETECTOR_INFO);
  DgiRequest status = Request(0);
  EXPECT_EQ(Run(f->CommandStationStatusRequest, status).nCompletion, DGI_COMP_OK_RD);
  ASSERT_TRUE(WaitWire(3, "<Y>"));
  // Once the state request has failed too, its report is in the dump.
  ASSERT_TRUE(dgitest::WaitFor(
      [&] {
        PollMessages();
        return Count(ReadFile(DumpFilePath()), "ERROR!!\ntime : ") >= 2;
      },
      kDeadlineMs));
  const std::string sDump = ReadFile(DumpFilePath());
  EXPECT_TRUE(Has(sDump, "Completion code : C_READ_ERR\nError code:       E_ARG_FMT\n")) << sDump;
  EXPECT_TRUE(boxes.All().empty());
  EXPECT_EQ(sim.Ask("echo alive"), "OK alive");
  // The failed local commands reach the error list when they are cleared away.
  EXPECT_EQ(Run(f->CommandStationStatusRequest, status).nCompletion, DGI_COMP_OK_RD);
  boxes.Clear();
  f->DisplayStatistics(&params);
  ASSERT_EQ(boxes.All().size(), 1u);
  EXPECT_TRUE(Has(boxes.All()[0].sText, "Total Nb of errors:                    2\n")) << boxes.All()[0].sText;
}

}  // namespace
}  // namespace e2e
