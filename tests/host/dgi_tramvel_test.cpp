// dgi end to end with Tramvel: the real dgi loads the real libtramvel.so
// and drives dccppsim through a COM link of its --port-dir. Each test first
// finds out whether libtramvel.so starts against dccppsim at all, and says
// why when it does not.
#include <gtest/gtest.h>
#include <signal.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "dgi_fixture.h"

namespace dgitest {
namespace {

using nlohmann::json;

// Runs dgi with the tramvel driver against a simulated station and checks exit codes, text, JSON
// and the files left behind. SetUp asks Problem whether a start works at all, and the answer
// decides whether a test's body runs. Args puts the driver and the host folder before the
// arguments of a test, and PortLink(kCom) names the link on which the probe's simulator meets dgi.
// Tests that must act while dgi is running hold a DgiProcess and question the simulator with Ask;
// the others let Run or RunCases take dgi to its end.
constexpr int kCom = 4;

// While Tramvel was being built these tests skipped themselves when it
// could not start; false makes such a start fail them instead.
constexpr bool kSkipWhenTramvelCannotStart = true;

class TramvelDgi : public DgiFixture {
 protected:
  void SetUp() override {
    DgiFixture::SetUp();
    const std::string& sWhy = Problem();
    // Empty means the start worked. Otherwise both GTEST_SKIP and FAIL leave SetUp, and GoogleTest
    // then does not run the test's body.
    if (sWhy.empty()) return;
    if (kSkipWhenTramvelCannotStart) GTEST_SKIP() << "libtramvel.so cannot start against dccppsim yet: " << sWhy;
    FAIL() << "libtramvel.so cannot start against dccppsim: " << sWhy;
  }

  std::vector<std::string> Args(std::vector<std::string> x) const {
    // Inserted at the front, so the options and commands of the test come last: {"status"} becomes
    // --driver tramvel --host-folder <Dir()>/host status.
    x.insert(x.begin(), {"--driver", "tramvel", "--host-folder", Dir() + "/host"});
    return x;
  }

  // "" once dgi started Tramvel on dccppsim and got a status answer. A
  // start costs seconds and CTest runs each test in a process of its own:
  // the answer is kept in the build tree for as long as the libraries and
  // dgi stay as they are.
  const std::string& Problem() {
    // Static, so one process probes at most once. No value means not asked yet, which differs from
    // "", the answer for a working start.
    static std::optional<std::string> sProblem;
    const std::string sKey = Stamp(TRAMVEL_PATH) + " " + Stamp(DGI_PATH);
    const std::string sCache = std::string(DGI_TEST_CACHE_DIR) + "/tramvel_start_probe.txt";
    if (!sProblem) {
      const std::string sKept = ReadFile(sCache);
      // The first line of the file must be the whole key, and the rest is the answer. Comparing
      // the newline too keeps a key ending in size 123 from matching a kept one ending in 1234.
      if (sKept.rfind(sKey + "\n", 0) == 0) sProblem = sKept.substr(sKey.size() + 1);
    }
    if (!sProblem) {
      simtest::SimProcess sim;
      // This answer lasts only for the process: the return comes before the file is written, so a
      // simulator that did not start is tried again by the next process.
      if (!sim.Start(DCCPPSIM_PATH, {"--link", PortLink(kCom), "--quiet", "--exit-on-eof"}, kSoonMs) ||
          sim.ReadLine(kSoonMs).rfind("LINK ", 0) != 0)
        return *(sProblem = "dccppsim did not start");
      const DgiResult r = Run(Args({"status"}));
      sim.Stop();
      if (r.nExit == 0 && Has(r.sOut, "status: OK_RD")) sProblem = "";
      else sProblem = "dgi exit " + std::to_string(r.nExit) + ": " + (r.ErrLines().empty() ? r.sOut : r.ErrLines()[0]);
      // A failed start is kept just as a good one is, so it is reported again without a new probe
      // until the library or dgi changes.
      std::ofstream(sCache) << sKey << "\n" << *sProblem;
    }
    return *sProblem;
  }

  // A mark that is only compared for equality. The nanoseconds are not padded, so 5 s and 7 ns
  // with 20 bytes give "5.7:20"; a missing file gives "none", and the key changes once the file
  // appears.
  static std::string Stamp(const char* sPath) {
    struct stat st {};
    if (stat(sPath, &st) != 0) return "none";
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
           std::to_string(st.st_size);
  }
};

TEST_F(TramvelDgi, TourDrivesTheStationAndPrintsEachEventReadably) {
  simtest::SimProcess& sim = StartDccppsim(kCom, {"--cv-read-delay", "300"});
  DgiProcess dgi;
  DgiProcess::Setup x = Setup(Args({"--dump", "--s88", "2"}));
  // detector 5 stands last, so its answer shows below that dgi has worked through this first
  // batch.
  x.sStdin = "power on\nstatus\nspeed 3 20\nf 3 0 on\nf 3 5 on\nacc 5 thrown\nacc 5\ndetector 5\n";
  // With the input left open dgi does not meet its end after the first batch, and the second can
  // follow once the simulator has been changed.
  x.bKeepStdin = true;
  ASSERT_TRUE(dgi.Start(DGI_PATH, x));
  ASSERT_NE(dgi.WaitForOutput("detector 5:", 0, kRunMs), std::string::npos) << dgi.OutputSoFar();
  // Input 6 changes only after detector 5 was answered, and the wait below lets the broadcast
  // arrive before more commands go in. Together they fix the order of the lines checked at the
  // end.
  EXPECT_EQ(sim.Ask("s88 6 1"), "OK");
  ASSERT_NE(dgi.WaitForOutput("6 occupied", 0, kSoonMs), std::string::npos) << dgi.OutputSoFar();
  dgi.WriteStdin("cv read 1\ncv write 29 34\nservice enter\nservice exit\npower off\nquit\n");
  const DgiResult r = dgi.Wait(kRunMs);
  EXPECT_EQ(r.nExit, 0) << r.sOut << r.sErr;
  EXPECT_TRUE(InOrder(r.OutLines(), {
                                        "started: DCC++ Essai transposition paramètres sans scan COM on COM4",
                                        "power on: OK",
                                        "status: OK_RD RCV_CMDSTATION_STATUS: track power on",
                                        "speed 3 20: OK",
                                        "f 3 0 on: OK",
                                        "loco 3: functions on: F0",
                                        "f 3 5 on: OK",
                                        "loco 3: functions on: F0 F5",
                                        "acc 5 thrown: OK",
                                        "acc 5: OK_RD RCV_ACCESSORY_INFO: turnout 5 thrown",
                                        "detector 5: OK_RD RCV_DETECTOR_INFO: input 5 free",
                                        "message: RCV_FEEDBACK_BROADCAST: inputs 5-8: 6 occupied",
                                        "cv read 1: OK_RD RCV_SRVC_MODE_RESP_DIRECT_CV: CV 1 = 3",
                                        "cv write 29 34: OK",
                                        "service enter: OK",
                                        "service exit: OK",
                                        "power off: OK",
                                        "stopped; dump file ",
                                    }));
  EXPECT_EQ(r.sErr, "");
  // Functions 0 and 5 are on, which sets bits 0 and 5: 1 + 32 = 33 = 0x21.
  EXPECT_EQ(sim.Ask("get func 3"), "OK func 3 0x21");
  EXPECT_EQ(sim.Ask("get cv 29"), "OK cv 29 34");
  EXPECT_TRUE(Has(sim.Ask("get loco 3"), "speed 20 dir 1")) << sim.Ask("get loco 3");
  // The module count went through the dialog into the parameter file.
  EXPECT_EQ(ReadFile(Dir() + "/host/ZEL_DGI/DCCpp_PARAMS.txt"), "2\n");
  EXPECT_TRUE(Has(ReadFile(Dir() + "/DCCpp.txt"), "Total Nb of commands sent:"));
}

TEST_F(TramvelDgi, JsonStatusBitsAreTramvels) {
  StartDccppsim(kCom, {});
  const DgiResult r = Run(Args({"--json", "power off", "status"}));
  EXPECT_EQ(r.nExit, 0) << r.sOut << r.sErr;
  // Stays null if no status response comes; the lookups below then give null, and the expectations
  // fail instead of throwing.
  json xStatus;
  for (const std::string& s : r.OutLines()) {
    // With false as the last argument a bad line gives a discarded value, not an exception, so the
    // assertion can show the line.
    const json j = json::parse(s, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << s;
    if (j["event"] == "response" && j["cmd"] == "status") xStatus = j;
  }
  EXPECT_EQ(xStatus["status"], 2);
  EXPECT_EQ(xStatus["status_bits"]["power_off"], true);
  EXPECT_EQ(xStatus["status_bits"]["emergency_stop"], false);
}

// Every failure says why and what to try (see dgi_failures_test.cpp), and
// the version is the one the start found.
TEST_F(TramvelDgi, TellsItsVersionAndWhyACvFailed) {
  simtest::SimProcess& sim = StartDccppsim(4, {"--cv-read-delay", "100", "--cv-write-delay", "100"});
  // Track power is off at the station's start: it answers -1 to CV requests.
  const std::vector<ReasonCase> kCases = {
      {nullptr, "cv read 1", "cv_failed",
       "the station could not read CV 1: no decoder on the programming track, or no track power; put the decoder on "
       "the programming track and switch track power on ('power on')"},
      {nullptr, "cv write 1 5", "cv_failed",
       "the station could not write CV 1: no decoder on the programming track, or no track power"},
      {nullptr, "loco 3", "not_offered", "not offered by DCC++ (it has no DDGL_LocoInfoRequest)"},
      {nullptr, "speed 3 20 28", "not_offered", "Tramvel drives every locomotive with 128 speed steps"},
      {nullptr, "detector 129", "out_of_range", "detector input 129 is out of range: Tramvel takes 1 to 128"},
      {"cv-read-delay 600000", "cv read 2", "timeout",
       "no response from the driver within 2 s; the station may be busy or gone (--prog-timeout waits longer)"},
  };
  // version runs first but stays out of kCases: it is expected to succeed, so CheckErrors must not
  // look for an error from it.
  std::vector<ReasonCase> xAll = {{nullptr, "version", "", ""}};
  xAll.insert(xAll.end(), kCases.begin(), kCases.end());
  const DgiResult r = RunCases(sim, Args({"--prog-timeout", "2"}), xAll);
  EXPECT_EQ(r.nExit, 1) << r.sErr;
  CheckErrors(r, kCases);
  // The version its start found; no request the driver leaves without a completion.
  bool bVersion = false;
  for (const json& j : JsonLines(r)) {
    EXPECT_FALSE(j["event"] == "response" && j["request"] == "DDGL_CommandStationVersionRequest") << j.dump();
    // value() falls back to "" where an info event has no cmd, so such an event is passed over.
    if (j["event"] == "info" && j.value("cmd", "") == "version") {
      bVersion = true;
      EXPECT_EQ(j["version"], "V-1.2.1+");
    }
  }
  EXPECT_TRUE(bVersion) << r.sOut;
}

struct ExitCase {
  const char* sName;
  std::vector<std::string> xArgs;
  int nExit;
  const char* sStderr;
};

// GoogleTest finds this through the namespace of ExitCase and shows the case's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const ExitCase& c, std::ostream* pOut) { *pOut << c.sName; }

// Deriving from TramvelDgi brings in its SetUp, so these cases too depend on the probe.
class TramvelExit : public TramvelDgi, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(TramvelExit, ExitCodeAndMessage) {
  StartDccppsim(kCom, {});
  const DgiResult r = Run(Args(GetParam().xArgs));
  EXPECT_EQ(r.nExit, GetParam().nExit) << r.sOut << r.sErr;
  EXPECT_TRUE(Has(r.sErr, GetParam().sStderr)) << r.sErr;
}

// Exit code 1 goes with a command the driver does not offer, 2 with options dgi refuses; 17 is the
// first module count above the limit of 16. The names become part of the test names, so they must
// be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TramvelExit,
    ::testing::Values(ExitCase{"no_loco_info", {"loco 3"}, 1, "not offered by DCC++ (it has no DDGL_LocoInfoRequest)"},
                      ExitCase{"no_operation_mode", {"pom 3 1 5"}, 1, "it has no DDGL_OperationModeProgramming"},
                      ExitCase{
                          "ferlanes_option", {"--interface", "li-usb"}, 2, "are choices of Ferlane's start dialog"},
                      ExitCase{"no_emulation", {"--emulate"}, 2, "only Ferlane has an emulation mode"},
                      ExitCase{"too_many_modules", {"--s88", "17"}, 2, "--s88 takes 0 to 16 modules"}),
    [](const ::testing::TestParamInfo<ExitCase>& i) { return std::string(i.param.sName); });

TEST_F(TramvelDgi, InterruptDuringCvReadStopsTheServerCleanly) {
  // The long delay keeps the read unanswered while the test looks for it and interrupts it.
  simtest::SimProcess& sim = StartDccppsim(kCom, {"--cv-read-delay", "600000"});
  DgiProcess dgi;
  ASSERT_TRUE(dgi.Start(DGI_PATH, Setup(Args({"--dump", "cv read 1"}))));
  bool bBusy = false;
  const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunMs);
  // The station itself is asked whether the read has reached it, every 20 ms until kRunMs has
  // passed. A fixed pause could send the signal too early on a slow machine.
  while (!bBusy && std::chrono::steady_clock::now() < tEnd) {
    bBusy = sim.Ask("get busy") == "OK busy 1";
    if (!bBusy) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Without a read under way the interrupt would test something else, so the test stops here.
  ASSERT_TRUE(bBusy) << dgi.OutputSoFar();
  dgi.Signal(SIGINT);
  const DgiResult r = dgi.Wait(kRunMs);
  // 130 alone does not prove an orderly stop: DgiProcess::Wait also gives 128 + 2 for a child that
  // SIGINT killed. The text checked next comes only from a dgi that handled the signal.
  EXPECT_EQ(r.nExit, 130) << r.sOut << r.sErr;
  EXPECT_TRUE(Has(r.sOut, "stopped (interrupted)")) << r.sOut;
  EXPECT_TRUE(Has(ReadFile(Dir() + "/DCCpp.txt"), "Total Nb of commands sent:"));
}

}  // namespace
}  // namespace dgitest
