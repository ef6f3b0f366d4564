// Both DLLs from load to unload in a Windows process: registration, a
// cancelled start dialog, a scan that finds no station, FreeLibrary and
// LoadLibrary after a stop and without one, a host that exits without a
// stop, and a stop while a CV read is pending (its duration goes to the
// log, no limit is asserted: a shared machine says nothing reliable about
// speed).
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "dgi_host.h"
#include "wine_session.h"

namespace winetest {
namespace {

struct DriverCase {
  const char* sName;
  const char* sDll;
  int nExports;
  int nDialog;
  const char* sSim;
  std::vector<std::string> simArgs;
  const char* sOk;      // the dialog's OK button
  const char* sCancel;  // its cancel button
  // Makes the station leave a CV read pending for a long time.
  std::vector<std::string> slowCvArgs;
  const char* sSlowCvControl;  // a control line for the simulator, or null
};

const DriverCase kFerlane{"ferlane",   FERLANE_DLL, 31, 20500,     XPNSIM_PATH, {"--interface", "li-usb"},
                          "click:200", "click:201", {}, "ignore 1"};
const DriverCase kTramvel{
    "tramvel", TRAMVEL_DLL, 30, 60500, DCCPPSIM_PATH, {}, "click:60600", "click:60601", {"--cv-read-delay", "60000"},
    nullptr};

void PrintTo(const DriverCase& c, std::ostream* pOut) { *pOut << c.sName; }

class Lifecycle : public WineTest, public ::testing::WithParamInterface<DriverCase> {
 protected:
  // The host with the driver loaded. The host's folder has no ZEL_DGI:
  // Tramvel's dialog works all the same and saves nothing.
  bool Load() {
    if (!LoadDriver(GetParam().sDll, GetParam().nExports, GetParam().nDialog)) return false;
    return Ok("set hostfolder " + Escape(WinPath(sWorkDir))).bOk;
  }

  Reply Start(const std::string& sPlan) {
    Ok("plan " + sPlan);
    return Ok("start", 60000);
  }
};

// ---- registration ------------------------------------------------------------------------------

struct RegisterCase {
  const char* sDll;
  std::vector<std::string> values;  // name, version, protocols, links, each list to its null
};

class RegisterLifecycle : public WineTest, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(RegisterLifecycle, RegisterNamesTheDriver) {
  ASSERT_TRUE(StartHost(GetParam().sDll));
  const Reply r = Ok("register");
  std::vector<std::string> values;
  for (const std::string& s : r.Details("val ")) values.push_back(Unescape(s.substr(s.find(' ') + 1)));
  EXPECT_EQ(values, GetParam().values);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, RegisterLifecycle,
    ::testing::Values(
        RegisterCase{FERLANE_DLL, {"Xpressnet (Lenz/Roco)", "V7.04 (2020/05/04)", "DCC (null)", "RS (null)"}},
        // Windows-1252 text: the \xE8 is an e with a grave accent.
        RegisterCase{TRAMVEL_DLL,
                     {"DCC++", "Essai transposition param\xE8tres sans scan COM", "DCC (null)", "(null)"}}),
    [](const auto& info) { return info.index == 0 ? std::string("ferlane") : std::string("tramvel"); });

// ---- the dialog cancelled --------------------------------------------------------------------

struct CancelCase {
  DriverCase driver;
  bool bCloseBox;  // the window's close box instead of the cancel button
};

void PrintTo(const CancelCase& c, std::ostream* pOut) {
  *pOut << c.driver.sName << (c.bCloseBox ? " close box" : " cancel");
}

class CancelLifecycle : public WineTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelLifecycle, CancelledDialogReturnsZeroWithNothingOpened) {
  const CancelCase& c = GetParam();
  StartSim(c.driver.sSim, 3, c.driver.simArgs);
  ASSERT_TRUE(LoadDriver(c.driver.sDll, c.driver.nExports, c.driver.nDialog));
  Ok(std::string("plan ") + (c.bCloseBox ? "close" : c.driver.sCancel));
  const Reply start = Ok("start");
  EXPECT_EQ(start.Result(), 0);
  EXPECT_EQ(start.Field("dialogs"), "1");
  EXPECT_EQ(start.Field("hComPort"), "-1") << "the host's value stays";
  EXPECT_TRUE(start.boxes.empty());
  EXPECT_TRUE(SimRx(3).empty()) << "the station heard something";
  EXPECT_EQ(SimLog(3).find("port opened"), std::string::npos);
  // Nothing runs: a request is refused, the displays that need a port show nothing.
  EXPECT_EQ(Ok("req CommandStationStatusRequest").Result(), 0);
  EXPECT_TRUE(Ok("display Server").boxes.empty());
  EXPECT_EQ(Ok("stop").Result(), 1);
}

INSTANTIATE_TEST_SUITE_P(Drivers, CancelLifecycle,
                         ::testing::Values(CancelCase{kFerlane, false}, CancelCase{kFerlane, true},
                                           CancelCase{kTramvel, false}, CancelCase{kTramvel, true}),
                         [](const auto& info) {
                           return std::string(info.param.driver.sName) + (info.param.bCloseBox ? "CloseBox" : "Cancel");
                         });

// ---- nothing on any port ------------------------------------------------------------------------

TEST_P(Lifecycle, ScanWithNoStationReturnsZeroAndMinusOne) {
  ASSERT_TRUE(Load());
  const Reply start = Start(GetParam().sOk);
  EXPECT_EQ(start.Result(), 0);
  EXPECT_EQ(start.Field("dialogs"), "1");
  EXPECT_EQ(start.Field("hComPort"), "-1");
  EXPECT_EQ(start.Field("nComPort"), "0");
  EXPECT_TRUE(start.boxes.empty()) << start.boxes[0].sCaption << ": " << start.boxes[0].sText;
  EXPECT_TRUE(Ok("display Statistics").boxes.empty());
  const Reply stop = Ok("stop");
  EXPECT_EQ(stop.Result(), 1);
  EXPECT_EQ(stop.Field("hComPort"), "0");
}

// ---- unload and load again ------------------------------------------------------------------------

TEST_P(Lifecycle, FreeLibraryThenLoadLibraryStartsAfresh) {
  simtest::SimProcess& sim = StartSim(GetParam().sSim, 4, GetParam().simArgs);
  ASSERT_TRUE(Load());
  for (int nRound = 0; nRound < 2; nRound++) {
    SCOPED_TRACE("round " + std::to_string(nRound));
    if (nRound > 0) {
      const Reply load = Ok("load " + Escape(WinPath(GetParam().sDll)));
      EXPECT_EQ(load.Field("exports"), std::to_string(GetParam().nExports));
    }
    const Reply start = Start(GetParam().sOk);
    ASSERT_EQ(start.Result(), 1) << start.sClosing;
    EXPECT_EQ(start.Field("nComPort"), "4");
    const Record r = Run("CommandStationStatusRequest");
    EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
    EXPECT_EQ(r.nRcvCode, RCV_CMDSTATION_STATUS);
    const Reply stop = Ok("stop");
    EXPECT_EQ(stop.Result(), 1);
    EXPECT_EQ(stop.Field("hComPort"), "0");
    EXPECT_EQ(Ok("free").Result(), 1) << "FreeLibrary";
  }
  EXPECT_TRUE(sim.Running());
}

// A host may unload a running driver: the library stops its thread and
// lets the port go on its way out, so a new load finds the station again.
TEST_P(Lifecycle, FreeLibraryWithoutAStopReleasesThePort) {
  StartSim(GetParam().sSim, 4, GetParam().simArgs);
  ASSERT_TRUE(Load());
  ASSERT_EQ(Start(GetParam().sOk).Result(), 1);
  EXPECT_EQ(Run("CommandStationStatusRequest").nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(Ok("free").Result(), 1) << "FreeLibrary";
  Ok("sleep 300");  // the host goes on living after the unload
  const Reply load = Ok("load " + Escape(WinPath(GetParam().sDll)));
  EXPECT_EQ(load.Field("exports"), std::to_string(GetParam().nExports));
  Ok("set hComPort -1");
  const Reply start = Start(GetParam().sOk);
  ASSERT_EQ(start.Result(), 1) << "the port is still held: " << start.sClosing;
  EXPECT_EQ(start.Field("nComPort"), "4");
  EXPECT_EQ(Run("CommandStationStatusRequest").nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(Ok("stop").Result(), 1);
}

// ---- the host goes without a stop ---------------------------------------------------------------------

TEST_P(Lifecycle, HostExitingWithoutAStopEndsCleanly) {
  StartSim(GetParam().sSim, 5, GetParam().simArgs);
  ASSERT_TRUE(Load());
  const Reply start = Start(GetParam().sOk);
  ASSERT_EQ(start.Result(), 1) << start.sClosing;
  EXPECT_EQ(Run("CommandStationStatusRequest").nCompletion, DGI_COMP_OK_RD);
  // The interface thread is running, the port open: the host just ends.
  EXPECT_TRUE(host->Call("exit").bOk);
  EXPECT_EQ(host->WaitExit(), 0) << "exit code of the host";
  // TearDown reads Wine's report for a fault on the way out.
}

// ---- a stop while a CV read waits -----------------------------------------------------------------------

TEST_P(Lifecycle, StopDuringAPendingCvReadEndsTheWaitAndIsLogged) {
  std::vector<std::string> args = GetParam().simArgs;
  args.insert(args.end(), GetParam().slowCvArgs.begin(), GetParam().slowCvArgs.end());
  simtest::SimProcess& sim = StartSim(GetParam().sSim, 6, args);
  ASSERT_TRUE(Load());
  const Reply start = Start(GetParam().sOk);
  ASSERT_EQ(start.Result(), 1) << start.sClosing;
  if (GetParam().sSlowCvControl != nullptr) {
    EXPECT_EQ(sim.Ask(GetParam().sSlowCvControl), "OK");
  }
  EXPECT_EQ(Ok("req DirectCVRead addr=1").Result(), 1);
  // The read is on the wire and its long wait has begun.
  Ok("sleep 500");
  EXPECT_FALSE(NextResponse(0).bGot) << "the CV read ended before the stop";
  const Reply stop = Ok("stop");
  EXPECT_EQ(stop.Result(), 1);
  EXPECT_EQ(stop.Field("hComPort"), "0");
  EXPECT_TRUE(stop.boxes.empty());
  const std::string sLine =
      std::string(GetParam().sName) + ".dll: DDGL_StopServer during a pending CV read took " + stop.Field("ms") + " ms";
  std::cout << sLine << "\n";
  RecordProperty("stop_during_cv_read_ms", stop.Field("ms"));
  if (const char* sLog = std::getenv("DGI_WINE_LOG")) std::ofstream(sLog, std::ios::app) << sLine << "\n";
}

INSTANTIATE_TEST_SUITE_P(Drivers, Lifecycle, ::testing::Values(kFerlane, kTramvel),
                         [](const auto& info) { return std::string(info.param.sName); });

}  // namespace
}  // namespace winetest
