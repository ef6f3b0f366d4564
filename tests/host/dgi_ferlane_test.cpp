// dgi end to end with Ferlane: the real dgi program loads the real
// libferlane.so (by name, from the build tree) and drives xpnsim through a
// COM link of its --port-dir. Checked: the readable lines, the JSON lines,
// the exit codes, the start options applied through the start dialog, and
// a Ctrl-C in the middle of a CV read.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <set>
#include <thread>

#include "dgi_fixture.h"

namespace dgitest {
namespace {

using nlohmann::json;

constexpr int kCom = 3;

class FerlaneDgi : public DgiFixture {
 protected:
  std::vector<std::string> Args(std::vector<std::string> x) const {
    x.insert(x.begin(), {"--driver", "ferlane"});
    return x;
  }
};

// A person's evening in text: every command's line, an unsolicited
// detector change while dgi waits for input, and what the station did.
TEST_F(FerlaneDgi, TourDrivesTheStationAndPrintsEachEventReadably) {
  simtest::SimProcess& sim = StartXpnsim(kCom, {"--interface", "li-usb"});
  DgiProcess dgi;
  DgiProcess::Setup x = Setup(Args({"--dump"}));
  x.sStdin =
      "status\npower on\nspeed 3 20 forward 128\nf 3 0 on\nf 3 5 on\nloco 3\nacc 5 thrown\nacc 5\ndetector "
      "515\nwatch\n";
  x.bKeepStdin = true;
  ASSERT_TRUE(dgi.Start(DGI_PATH, x));
  ASSERT_NE(dgi.WaitForOutput("watching for messages", 0, kRunMs), std::string::npos) << dgi.OutputSoFar();
  // Someone sets a train on input 515 while dgi watches; the next line
  // ends the watch.
  EXPECT_EQ(sim.Ask("occupy 515"), "OK");
  ASSERT_NE(dgi.WaitForOutput("515 occupied", 0, kSoonMs), std::string::npos) << dgi.OutputSoFar();
  dgi.WriteStdin("cv read 1\ncv write 29 34\nstop 3\nquit\n");
  const DgiResult r = dgi.Wait(kRunMs);
  EXPECT_EQ(r.nExit, 0) << r.sOut << r.sErr;
  EXPECT_TRUE(InOrder(r.OutLines(), {
                                        "started: Xpressnet (Lenz/Roco) V7.04 (2020/05/04) on COM3; dump file ",
                                        "status: OK_RD RCV_CMDSTATION_STATUS: track power on",
                                        "power on: OK",
                                        "speed 3 20 forward 128: OK",
                                        "f 3 0 on: reading loco 3 first: OK_RD RCV_NORMAL_LOCO_INFO",
                                        "loco 3: functions on: F0",
                                        "f 3 5 on: OK",
                                        "loco 3: functions on: F0 F5",
                                        "loco 3: OK_RD RCV_NORMAL_LOCO_INFO: loco 3: speed 20 forward, 128 "
                                        "steps, functions F0 F5",
                                        "acc 5 thrown: OK",
                                        "acc 5 thrown (output off): OK",
                                        "acc 5: OK_RD RCV_ACCESSORY_INFO: turnout 5 thrown",
                                        "detector 515: OK_RD RCV_DETECTOR_INFO: input 515 free (inputs 513-516: "
                                        "all free)",
                                        "message: RCV_DETECTOR_BROADCAST: inputs 513-516: 515 occupied",
                                        "cv read 1: OK_RD RCV_SRVC_MODE_RESP_DIRECT_CV: CV 1 = 3",
                                        "cv write 29 34: OK_RD RCV_SRVC_MODE_RESP_DIRECT_CV: CV 29 = 34",
                                        "stop 3: OK",
                                        "stopped; dump file ",
                                    }));
  EXPECT_FALSE(LineWith(r.OutLines(), "message: RCV_ACCESSORY_BROADCAST: turnout 5 thrown").empty()) << r.sOut;
  // Nothing but diagnostics on stderr, and no progress indicator on a pipe.
  EXPECT_EQ(r.sErr, "");
  // The station did it: the functions kept, the turnout on its second output.
  EXPECT_TRUE(Has(sim.Ask("loco 3"), "f=0x0021")) << sim.Ask("loco 3");
  EXPECT_EQ(sim.Ask("turnout 5"), "OK 2");
  EXPECT_EQ(sim.Ask("cv 29"), "OK 34");
  // The dump file is closed with its summary.
  EXPECT_TRUE(Has(ReadFile(Dir() + "/XpressNet.txt"), "Total Nb of commands sent:"));
}

// Every stdout line of --json is an object of a documented kind with the
// documented fields; every request has its own tag.
TEST_F(FerlaneDgi, JsonLinesParseAndCarryTheDocumentedFields) {
  StartXpnsim(kCom, {"--interface", "li-usb"});
  const DgiResult r = Run(Args({"--json", "status", "speed 3 -12 28", "loco 3", "acc 7 straight", "acc 7",
                                "detector 515", "cv read 29", "service enter", "acc 300"}));
  EXPECT_EQ(r.nExit, 1) << r.sOut << r.sErr;
  std::vector<json> xAll;
  for (const std::string& sLine : r.OutLines()) {
    json j = json::parse(sLine, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << "not JSON: " << sLine;
    ASSERT_TRUE(j.is_object() && j.contains("event")) << sLine;
    xAll.push_back(j);
  }
  ASSERT_GE(xAll.size(), 3u);
  EXPECT_EQ(xAll.front()["event"], "start");
  EXPECT_EQ(xAll.front()["com"], kCom);
  EXPECT_EQ(xAll.front()["emulation"], false);
  EXPECT_EQ(xAll.back()["event"], "stop");

  const std::set<std::string> kKinds = {"start",     "stop",  "response", "message", "box",
                                        "unmatched", "error", "info",     "done",    "port"};
  std::set<int> xTags;
  std::map<std::string, json> xByCmd;  // the last response of each command
  std::vector<json> xErrors, xDone;
  for (const json& j : xAll) {
    ASSERT_TRUE(kKinds.count(j["event"])) << j.dump();
    if (j["event"] == "response") {
      for (const char* k : {"cmd", "request", "tag", "kind", "address", "completion", "completion_code", "ok", "rcv",
                            "rcv_code", "entries", "text", "tick"})
        EXPECT_TRUE(j.contains(k)) << k << " missing in " << j.dump();
      xByCmd[j["cmd"]] = j;
      xTags.insert(j["tag"].get<int>());
    }
    if (j["event"] == "error") xErrors.push_back(j);
    if (j["event"] == "done") xDone.push_back(j);
  }
  EXPECT_EQ(xByCmd["status"]["rcv"], "RCV_CMDSTATION_STATUS");
  EXPECT_EQ(xByCmd["status"]["status_bits"]["power_off"], false);
  const json& loco = xByCmd["loco 3"];
  EXPECT_EQ(loco["speed"], 12);
  EXPECT_EQ(loco["direction"], "reverse");
  EXPECT_EQ(loco["steps"], 28);
  EXPECT_EQ(loco["kind"], 11);
  EXPECT_EQ(loco["address"], 3);
  EXPECT_EQ(xByCmd["acc 7"]["position"], "straight");
  EXPECT_EQ(xByCmd["acc 7"]["kind"], 0);  // accessory information
  EXPECT_EQ(xByCmd["detector 515"]["kind"], 9);
  EXPECT_EQ(xByCmd["detector 515"]["occupied"], false);
  EXPECT_EQ(xByCmd["cv read 29"]["cv"], 29);
  EXPECT_EQ(xByCmd["cv read 29"]["cv_value"], 6);
  EXPECT_EQ(xByCmd["speed 3 -12 28"]["completion"], "OK");
  EXPECT_EQ(xByCmd["speed 3 -12 28"]["rcv"], nullptr);
  // One tag per request: the loco info read before nothing, the two CV
  // requests, the accessory operation and its output off each their own.
  EXPECT_GE(xTags.size(), 9u);
  ASSERT_EQ(xErrors.size(), 2u);
  EXPECT_EQ(xErrors[0]["cmd"], "service enter");
  EXPECT_TRUE(Has(xErrors[0]["message"], "not offered"));
  EXPECT_EQ(xErrors[0]["reason"], "not_offered");
  // Ferlane reads turnout positions 1-256: 300 is refused before anything is sent.
  EXPECT_EQ(xErrors[1]["cmd"], "acc 300");
  EXPECT_EQ(xErrors[1]["reason"], "out_of_range");
  EXPECT_TRUE(Has(xErrors[1]["message"], "turnout 300 is out of range: Ferlane takes 1 to 256"));
  ASSERT_EQ(xDone.size(), 9u);
  EXPECT_EQ(xDone[0]["ok"], true);
  EXPECT_EQ(xDone[8]["ok"], false);
  // Diagnostics still on stderr, for a person watching the script.
  EXPECT_TRUE(Has(r.sErr, "dgi: acc 300: turnout 300 is out of range"));
}

// An error completion: its line on stdout with what happened and what to
// try, the same sentence on stderr (stdout is no terminal here), exit 1,
// and the commands after it still run.
TEST_F(FerlaneDgi, ErrorCompletionIsToldAndTheScriptGoesOn) {
  simtest::SimProcess& sim = StartXpnsim(kCom, {"--interface", "li-usb"});
  DgiProcess dgi;
  DgiProcess::Setup x = Setup(Args({}));
  x.sStdin = "";
  x.bKeepStdin = true;
  ASSERT_TRUE(dgi.Start(DGI_PATH, x));
  ASSERT_NE(dgi.WaitForOutput("started: ", 0, kRunMs), std::string::npos) << dgi.OutputSoFar();
  EXPECT_EQ(sim.Ask("iferror 1 1"), "OK");
  dgi.WriteStdin("status\nstatus\n");
  const DgiResult r = dgi.Wait(kRunMs);
  EXPECT_EQ(r.nExit, 1) << r.sOut << r.sErr;
  const std::string sWhy =
      "the interface or the station reported a communication error; try again, and check the cable between the "
      "interface and the station if it comes back";
  EXPECT_TRUE(InOrder(r.OutLines(),
                      {"status: failed: PROT_ERR: " + sWhy, "status: OK_RD RCV_CMDSTATION_STATUS: track power on"}));
  EXPECT_EQ(r.sErr, "dgi: status: " + sWhy + "\n");
}

struct ExitCase {
  const char* sName;
  bool bStation;
  bool bDriver;  // --driver ferlane goes first
  std::vector<std::string> xArgs;
  const char* sSimControl;  // sent to the station before dgi runs, or null
  int nExit;
  const char* sStderr;       // expected in stderr ("" for nothing)
  const char* sNotInStdout;  // a command that must not have run, or null
};

void PrintTo(const ExitCase& c, std::ostream* pOut) { *pOut << c.sName; }

class FerlaneExit : public FerlaneDgi, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(FerlaneExit, ExitCodeAndMessage) {
  const ExitCase& c = GetParam();
  if (c.bStation) {
    simtest::SimProcess& sim = StartXpnsim(kCom, {"--interface", "li-usb"});
    if (c.sSimControl) {
      EXPECT_EQ(sim.Ask(c.sSimControl), "OK");
    }
  }
  const DgiResult r = Run(c.bDriver ? Args(c.xArgs) : c.xArgs);
  EXPECT_EQ(r.nExit, c.nExit) << r.sOut << r.sErr;
  if (*c.sStderr) {
    EXPECT_TRUE(Has(r.sErr, c.sStderr)) << r.sErr;
  } else {
    EXPECT_EQ(r.sErr, "");
  }
  if (c.sNotInStdout) {
    EXPECT_FALSE(Has(r.sOut, c.sNotInStdout)) << r.sOut;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FerlaneExit,
    ::testing::Values(
        ExitCase{"success", true, true, {"status"}, nullptr, 0, "", nullptr},
        ExitCase{"driver_by_path", true, false, {"--driver", FERLANE_PATH, "status"}, nullptr, 0, "", nullptr},
        ExitCase{"typo", true, true, {"statsu"}, nullptr, 1, "dgi: statsu: unknown command 'statsu'", nullptr},
        ExitCase{"bad_arguments", true, true, {"speed 3 fast"}, nullptr, 1, "usage: speed ADDR SPEED", nullptr},
        ExitCase{
            "out_of_range", true, true, {"acc 300"}, nullptr, 1, "dgi: acc 300: turnout 300 is out of range", nullptr},
        ExitCase{"not_offered",
                 true,
                 true,
                 {"service enter"},
                 nullptr,
                 1,
                 "not offered by Xpressnet (Lenz/Roco) (it has no DDGL_EnterServiceMode)",
                 nullptr},
        ExitCase{"error_completion",
                 true,
                 true,
                 {"cv read 1"},
                 "prog nodecoder",
                 1,
                 "dgi: cv read 1: the station could not read CV 1: no decoder answered on the programming track",
                 nullptr},
        ExitCase{
            "exit_on_error", true, true, {"-e", "statsu", "power off"}, nullptr, 1, "unknown command", "power off:"},
        ExitCase{
            "no_station", false, true, {"status"}, nullptr, 2, "dgi: no station found on COM1 to COM50", "status:"},
        ExitCase{"baud_not_offered",
                 true,
                 true,
                 {"--interface", "li-usb", "--baud", "19200", "status"},
                 nullptr,
                 2,
                 "offers no baud rate 19200 here (it offers: 57600); the dialog was cancelled",
                 "status:"},
        ExitCase{"hidden_control",
                 true,
                 true,
                 {"--interface", "genli", "--xpn-address", "5"},
                 nullptr,
                 2,
                 "does not offer the XpressNet address setting here",
                 nullptr},
        ExitCase{
            "usage", false, true, {"--baud", "1234"}, nullptr, 2, "--baud takes 9600, 19200, 38400 or 57600", nullptr},
        ExitCase{"other_drivers_option",
                 false,
                 true,
                 {"--s88", "2"},
                 nullptr,
                 2,
                 "--s88 is a choice of Tramvel's start dialog",
                 nullptr},
        ExitCase{
            "no_driver", false, false, {"--driver", "nowhere", "status"}, nullptr, 2, "no driver 'nowhere'", nullptr},
        ExitCase{"driver_missing", false, false, {"status"}, nullptr, 2, "--driver is missing", nullptr}),
    [](const ::testing::TestParamInfo<ExitCase>& i) { return std::string(i.param.sName); });

// The start dialog is operated as a person would: the interface type, the
// baud rate, the XpressNet address and Z21, and the station found says so.
struct DialogCase {
  const char* sName;
  std::vector<std::string> xSim;
  std::vector<std::string> xOptions;
  std::vector<std::string> xServerText;  // in the server display
  const char* sSimState;                 // in the station's state, or null
};

void PrintTo(const DialogCase& c, std::ostream* pOut) { *pOut << c.sName; }

class FerlaneDialog : public FerlaneDgi, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(FerlaneDialog, OptionsReachTheStart) {
  const DialogCase& c = GetParam();
  simtest::SimProcess& sim = StartXpnsim(kCom, c.xSim);
  std::vector<std::string> xArgs = c.xOptions;
  xArgs.push_back("display server");
  const DgiResult r = Run(Args(xArgs));
  EXPECT_EQ(r.nExit, 0) << r.sOut << r.sErr;
  for (const std::string& s : c.xServerText) EXPECT_TRUE(Has(r.sOut, s)) << s << " not in:\n" << r.sOut;
  if (c.sSimState) {
    EXPECT_TRUE(Has(sim.Ask("state"), c.sSimState)) << sim.Ask("state");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FerlaneDialog,
    ::testing::Values(
        DialogCase{"li100_at_9600",
                   {"--interface", "li-100"},
                   {"--interface", "li-100", "--baud", "9600"},
                   {"XPRESSNET SERVER / LI-100: COM port:\t\t\t3", "Baud rate:    \t\t\t9600"},
                   nullptr},
        DialogCase{"li101f_address",
                   {"--interface", "li-101f"},
                   {"--interface", "li-101f", "--xpn-address", "5"},
                   {"XPRESSNET SERVER / LI-101F", "Interface address:\t\t\t5"},
                   "address=5"},
        DialogCase{
            "z21", {"--interface", "li-usb"}, {"--z21"}, {"XPRESSNET SERVER / LI-USB", "Z21:\t\t\t\t1"}, nullptr},
        DialogCase{
            "automatic", {"--interface", "li-usb"}, {}, {"XPRESSNET SERVER / LI-USB", "Z21:\t\t\t\t0"}, nullptr}),
    [](const ::testing::TestParamInfo<DialogCase>& i) { return std::string(i.param.sName); });

// Ctrl-C while the programming track is busy: the server is stopped (its
// dump file closed with the summary) and dgi leaves with 130.
TEST_F(FerlaneDgi, InterruptDuringCvReadStopsTheServerCleanly) {
  simtest::SimProcess& sim = StartXpnsim(kCom, {"--interface", "li-usb", "--prog-time", "600000"});
  DgiProcess dgi;
  ASSERT_TRUE(dgi.Start(DGI_PATH, Setup(Args({"--dump", "cv read 1"}))));
  bool bBusy = false;
  const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunMs);
  while (!bBusy && std::chrono::steady_clock::now() < tEnd) {
    bBusy = Has(sim.Ask("state"), "prog=busy");
    if (!bBusy) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(bBusy) << dgi.OutputSoFar();
  dgi.Signal(SIGINT);
  const DgiResult r = dgi.Wait(kRunMs);
  EXPECT_EQ(r.nExit, 130) << r.sOut << r.sErr;
  EXPECT_TRUE(Has(r.sOut, "stopped (interrupted); dump file ")) << r.sOut;
  EXPECT_FALSE(Has(r.sOut, "CV 1 =")) << r.sOut;
  EXPECT_TRUE(Has(ReadFile(Dir() + "/XpressNet.txt"), "Total Nb of commands sent:"));
}

// SIGTERM while watching: the driver stopped, its dump file closed, 143.
TEST_F(FerlaneDgi, TerminateDuringWatchStopsTheServerCleanly) {
  DgiProcess dgi;
  ASSERT_TRUE(dgi.Start(DGI_PATH, Setup(Args({"--emulate", "watch"}))));
  ASSERT_NE(dgi.WaitForOutput("watching for messages", 0, kRunMs), std::string::npos) << dgi.OutputSoFar();
  dgi.Signal(SIGTERM);
  const DgiResult r = dgi.Wait(kRunMs);
  EXPECT_EQ(r.nExit, 143) << r.sOut << r.sErr;
  EXPECT_TRUE(Has(r.sOut, "stopped (interrupted); dump file ")) << r.sOut;
  EXPECT_TRUE(Has(ReadFile(Dir() + "/XpressNet.txt"), "Total Nb of commands sent:"));
}

// Emulation: no station, no port; detector requests are answered and the
// inputs released again by the driver a second later.
TEST_F(FerlaneDgi, EmulationModeNeedsNoStation) {
  const DgiResult r = Run(Args({"--emulate", "display server", "detector 515", "wait 2500ms"}));
  EXPECT_EQ(r.nExit, 0) << r.sOut << r.sErr;
  EXPECT_TRUE(InOrder(r.OutLines(), {"in emulation mode (no station, no port)", "EMULATION MODE",
                                     "detector 515: OK_RD RCV_DETECTOR_INFO: input 515 occupied",
                                     "message: RCV_DETECTOR_BROADCAST: inputs 513-516: all free", "stopped"}));
}

// dgi ports: each COM link, where it leads, and whether it can be opened.
TEST_F(FerlaneDgi, PortsListsEachLinkAndWhetherItOpens) {
  StartXpnsim(kCom, {"--interface", "li-usb"});
  ASSERT_EQ(symlink("/nonexistent/ttyUSB9", PortLink(7).c_str()), 0);
  DgiResult r = Run({"ports"});
  EXPECT_EQ(r.nExit, 0) << r.sErr;
  EXPECT_TRUE(InOrder(r.OutLines(), {"COM ports in " + Ports(), "COM3  " + PortLink(3) + " -> /dev/pts/",
                                     "COM7  " + PortLink(7) + ": cannot be opened: points to /nonexistent/ttyUSB9"}))
      << r.sOut;
  EXPECT_TRUE(Has(LineWith(r.OutLines(), "COM3 "), ": can be opened")) << r.sOut;

  // A port that another program holds is busy; JSON says the same.
  const int fd = open(PortLink(kCom).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  r = Run({"ports", "--json"});
  close(fd);
  std::map<int, json> xPorts;
  for (const std::string& s : r.OutLines()) {
    const json j = json::parse(s, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << s;
    if (j["event"] == "port") xPorts[j["com"].get<int>()] = j;
  }
  ASSERT_EQ(xPorts.size(), 2u) << r.sOut;
  EXPECT_EQ(xPorts[3]["state"], "busy");
  EXPECT_EQ(xPorts[3]["path"], PortLink(3));
  EXPECT_EQ(xPorts[7]["state"], "error");
}

// A user who may not open the device is told why and what to do.
TEST_F(FerlaneDgi, PortsTellAUserWithoutPermissionWhatToDo) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to run dgi as another user";
  const group* pDialout = getgrnam("dialout");
  if (pDialout == nullptr) GTEST_SKIP() << "no dialout group on this machine";
  StartXpnsim(kCom, {"--interface", "li-usb"});
  char sDevice[PATH_MAX] = {};
  ASSERT_NE(realpath(PortLink(kCom).c_str(), sDevice), nullptr);
  ASSERT_EQ(chmod(Dir().c_str(), 0755), 0);
  ASSERT_EQ(chown(sDevice, 0, pDialout->gr_gid), 0);
  struct Case {
    mode_t nMode;
    const char* sHint;
  };
  for (const Case& c :
       {Case{0660, "it belongs to group 'dialout': add yourself to it (sudo usermod -aG dialout $USER)"},
        Case{0600, "only its owner may open it"}}) {
    ASSERT_EQ(chmod(sDevice, c.nMode), 0);
    DgiProcess::Setup x = Setup({"ports"});
    x.nRunAsUid = 65534;  // nobody
    const DgiResult r = RunDgi(DGI_PATH, x, kRunMs);
    if (r.nExit == 127) GTEST_SKIP() << "the user nobody cannot run " << DGI_PATH;
    EXPECT_EQ(r.nExit, 0) << r.sErr;
    const std::string sLine = LineWith(r.OutLines(), "COM3 ");
    EXPECT_TRUE(Has(sLine, ": no permission: ")) << r.sOut;
    EXPECT_TRUE(Has(sLine, c.sHint)) << sLine;
  }
}

}  // namespace
}  // namespace dgitest
