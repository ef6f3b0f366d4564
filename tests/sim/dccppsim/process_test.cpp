// The dccppsim program on its pseudo-terminal: what a driver sees byte for
// byte, reopening the port, the control channel (stdin, FIFO, script), the
// fault options, the link and a clean end on a signal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim_process.h"

namespace {

using PtyClient = simtest::PtyClient<std::string>;
using simtest::SimProcess;

const std::string kBanner =
    "<iDCC++ BASE STATION FOR ARDUINO MEGA / ARDUINO MOTOR SHIELD: V-1.2.1+ / Mar 21 2016 "
    "20:36:22><N0: SERIAL>";

// A private directory for links, FIFOs, scripts and logs.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/dccppsim_test_XXXXXX";
    const char* p = mkdtemp(tmpl);
    sPath = p ? p : "/tmp";
  }
  ~TempDir() {
    const std::string cmd = "rm -rf '" + sPath + "'";
    [[maybe_unused]] int r = std::system(cmd.c_str());
  }
  std::string operator/(const std::string& name) const { return sPath + "/" + name; }

 private:
  std::string sPath;
};

// A started simulator with the client on its port, the banner read.
struct Station {
  explicit Station(std::vector<std::string> args = {}, bool readBanner = true) {
    args.insert(args.begin(), "--quiet");
    started = sim.Start(DCCPPSIM_PATH, args);
    opened = started && port.Open(sim.PtyPath());
    if (opened && readBanner) banner = port.Read(kBanner.size());
  }
  ~Station() { port.Close(); }
  SimProcess sim;
  PtyClient port;
  bool started = false;
  bool opened = false;
  std::string banner;
};

#define ASSERT_STARTED(s)   \
  ASSERT_TRUE((s).started); \
  ASSERT_TRUE((s).opened)

// Waits until the simulator has taken n bytes from the port in all: what it
// answers to them is on the port before the reply to a later control line.
bool WaitRx(SimProcess& sim, unsigned long n) {
  const double end = simtest::NowMs() + simtest::kWaitMs;
  while (simtest::NowMs() < end) {
    const std::string r = sim.Ask("rx");
    if (r.rfind("OK ", 0) == 0 && std::stoul(r.substr(3)) >= n) return true;
    usleep(2000);
  }
  return false;
}

TEST(DccppSimProcess, FirstLineBannerAndTheDriversProbe) {
  Station s;
  ASSERT_STARTED(s);
  EXPECT_EQ(s.sim.PtyPath().rfind("/dev/pts/", 0), 0u) << s.sim.PtyPath();
  EXPECT_EQ(s.banner, kBanner);
  // The probe of a driver's port walk: <s> and a carriage return.
  const std::string status = "<p0>" + kBanner + "<X><X>";
  EXPECT_EQ(s.port.Ask("<s>\r", status), status);
}

TEST(DccppSimProcess, AnswersByteExact) {
  Station s({"--cv-read-delay", "30", "--cv-write-delay", "20"});
  ASSERT_STARTED(s);
  const std::pair<const char*, std::string> rows[] = {
      {"<1>", "<p1>"},
      {"<t 2 1234 40 1>", "<T2 40 1>"},
      {"<t 3 3 -1 0>", "<T3 0 0>"},
      // Never answered: the next answer comes right after.
      {"<f 3 146><J 1><0>", "<p0>"},
      {"<1>", "<p1>"},
      {"<T 7 2 2>", "<O>"},
      {"<T 7 1>", "<H7 1>"},
      {"<T 9 1>", "<X>"},
      {"<E>", "<e 1 0 0>"},
      {"<s>", "<p1><T2 40 1>" + kBanner + "<H7 1><X>"},
      {"<Y 2 1>", "<y 0000>"},
      {"<Y>", "<y 0000>"},
      {"<R 29 1 1>", "<r1|1|29 6>"},
      {"<W 1 3 1 1>", "<r1|1|1 3>"},
      // Values beyond a byte: the low byte is written, the value echoed.
      {"<W 1 300 1 1>", "<r1|1|1 300>"},
      {"<R 1 1 1>", "<r1|1|1 44>"},
      {"<W 1 -2 1 1>", "<r1|1|1 -2>"},
      {"<R 1 1 1>", "<r1|1|1 254>"},
      {"<T 7>", "<O>"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(s.port.Ask(in, out), out) << in;
}

TEST(DccppSimProcess, CvReadTakesItsTimeAndWhatArrivesMeanwhileRunsAfterIt) {
  Station s({"--cv-read-delay", "400"});
  ASSERT_STARTED(s);
  EXPECT_EQ(s.port.Ask("<1>", "<p1>"), "<p1>");
  const double t0 = simtest::NowMs();
  s.port.Write("<R 29 1 1><0>");
  ASSERT_TRUE(WaitRx(s.sim, 3 + 13));
  s.port.Write("<c>");
  const std::string answer = "<r1|1|29 6><p0><a0>";
  EXPECT_EQ(s.port.Read(answer.size()), answer);
  EXPECT_GE(simtest::NowMs() - t0, 350);
  EXPECT_EQ(s.sim.Ask("get power"), "OK power main 0 prog 0");
}

// DCC-EX: its start-up text when the port opens (its banner near the end),
// a line end after each frame, power in several frames, <JT> for turnouts,
// sensors reported in its words, a restart on the control line.
TEST(DccppSimProcess, DccExPersonality) {
  Station s({"--firmware", "dcc-ex"}, false);
  ASSERT_STARTED(s);
  const std::string sTail = "<@ 0 3 \"Free RAM= 5700b\">\n";
  std::string sBoot;
  for (int i = 0; i < 100 && sBoot.find(sTail) == std::string::npos; i++) sBoot += s.port.ReadFor(50);
  EXPECT_EQ(sBoot.rfind("<* License GPLv3 fsf.org (c) dcc-ex.com *>\n", 0), 0u) << sBoot;
  const std::string sBanner = "<iDCC-EX V-5.6.0 / MEGA / STANDARD_MOTOR_SHIELD G-master-202605011818Z>\n";
  EXPECT_NE(sBoot.find(sBanner + "<@ 0 3 \"Ready\">\n<p0 A>\n"), std::string::npos) << sBoot;
  EXPECT_EQ(sBoot.substr(sBoot.size() - sTail.size()), sTail);
  const std::string sOn = "<p1 A>\n<p1 B>\n<p1>\n<p1 MAIN>\n<p1 PROG>\n<@ 0 2 \"PWR On\">\n";
  EXPECT_EQ(s.port.Ask("<1>", sOn), sOn);
  EXPECT_EQ(s.port.Ask("<T 4 DCC 1 3>", "<O>\n"), "<O>\n");
  EXPECT_EQ(s.port.Ask("<T 4 0><JT 4>", "<jT 4 C \"\">\n"), "<jT 4 C \"\">\n");  // closed already: no <H>
  EXPECT_EQ(s.sim.Ask("sensor 7 1"), "OK");
  EXPECT_EQ(s.port.Read(6), "<Q 7>\n");
  EXPECT_EQ(s.sim.Ask("reset"), "OK");
  sBoot.clear();
  for (int i = 0; i < 100 && sBoot.find(sTail) == std::string::npos; i++) sBoot += s.port.ReadFor(50);
  EXPECT_NE(sBoot.find(sBanner), std::string::npos) << sBoot;
  EXPECT_EQ(s.sim.Ask("get power"), "OK power main 0 prog 0");
  EXPECT_EQ(s.sim.Ask("s88 1 1").rfind("ERR", 0), 0u);
}

// A real board's boot loader holds the line for about a second after the
// open: a command sent then is lost, one sent after the banner answered.
TEST(DccppSimProcess, BootDelayAndInputLostWhileBooting) {
  const double t0 = simtest::NowMs();
  Station s({"--boot-delay", "1000"}, false);
  ASSERT_STARTED(s);
  s.port.Write("<1>");
  EXPECT_EQ(s.port.Read(kBanner.size()), kBanner);
  // The open came after t0, the banner a boot time after the open.
  EXPECT_GE(simtest::NowMs() - t0, 990);
  EXPECT_EQ(s.port.Ask("<c>", "<a0>"), "<a0>");
  EXPECT_EQ(s.sim.Ask("get power"), "OK power main 0 prog 0");
  EXPECT_EQ(s.port.Ask("<1>", "<p1>"), "<p1>");
  // The next open resets the board again, with the same deaf time.
  s.port.Close();
  ASSERT_TRUE(s.port.Open(s.sim.PtyPath()));
  s.port.Write("<s>");
  EXPECT_EQ(s.port.Read(kBanner.size()), kBanner);
  EXPECT_EQ(s.port.Ask("<c>", "<a0>"), "<a0>");
}

TEST(DccppSimProcess, DiagnosticModeDeafUntilTheNextOpen) {
  Station s;
  ASSERT_STARTED(s);
  s.port.Write("<D><1>");
  ASSERT_TRUE(WaitRx(s.sim, 6));
  EXPECT_EQ(s.sim.Ask("get power"), "OK power main 0 prog 0");
  EXPECT_EQ(s.sim.Ask("power on"), "OK");
  // The <p1> of that would have come by now.
  EXPECT_EQ(s.port.ReadFor(200), "");
  s.port.Close();
  ASSERT_TRUE(s.port.Open(s.sim.PtyPath()));
  EXPECT_EQ(s.port.Read(kBanner.size()), kBanner);
  EXPECT_EQ(s.port.Ask("<1>", "<p1>"), "<p1>");
}

TEST(DccppSimProcess, EveryOpenResetsTheBoard) {
  Station s;
  ASSERT_STARTED(s);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.port.Ask("<1>", "<p1>"), "<p1>");
    // Left unread: a later opener must not get it.
    s.port.Write("<t 1 3 40 1>");
    s.port.Close();
    // A station command makes sure the close was seen, so the answer left
    // unread is gone before the port opens again (a driver never reopens
    // within the microseconds this takes).
    EXPECT_EQ(s.sim.Ask("get busy"), "OK busy 0");
    // A port scan's probe: open and close again at once.
    ASSERT_TRUE(s.port.Open(s.sim.PtyPath()));
    s.port.Close();
    ASSERT_TRUE(s.port.Open(s.sim.PtyPath()));
    EXPECT_EQ(s.port.Read(kBanner.size()), kBanner);
    const std::string status = "<p0>" + kBanner + "<X><X>";
    EXPECT_EQ(s.port.Ask("<s>", status), status);
  }
}

TEST(DccppSimProcess, KeepStateAndNoReset) {
  {
    Station s({"--keep-state"});
    ASSERT_STARTED(s);
    EXPECT_EQ(s.port.Ask("<1><t 1 3 40 1>", "<p1><T1 40 1>"), "<p1><T1 40 1>");
    s.port.Close();
    ASSERT_TRUE(s.port.Open(s.sim.PtyPath()));
    EXPECT_EQ(s.port.Read(kBanner.size()), kBanner);
    const std::string status = "<p1><T1 40 1>" + kBanner + "<X><X>";
    EXPECT_EQ(s.port.Ask("<s>", status), status);
  }
  {
    Station s({"--no-reset"}, false);
    ASSERT_STARTED(s);
    // No banner: the first bytes are the answer.
    EXPECT_EQ(s.port.Ask("<1>", "<p1>"), "<p1>");
    s.port.Close();
    ASSERT_TRUE(s.port.Open(s.sim.PtyPath()));
    EXPECT_EQ(s.port.Ask("<s>", "<p1>"), "<p1>");
  }
}

TEST(DccppSimProcess, ControlOnStdin) {
  Station s({"--cv-read-delay", "20"});
  ASSERT_STARTED(s);
  EXPECT_EQ(s.port.Ask("<T 7 2 2><Y 1 1>", "<O><y 00>"), "<O><y 00>");
  struct Row {
    const char* sLine;
    const char* sReply;
    std::string sBytes;  // unasked, on the port
  };
  const Row rows[] = {
      {"s88 3 1", "OK", "<y 40>"},
      {"s88-hex 0A", "OK", "<y 0A>"},
      {"throw 7 1", "OK", "<H7 1>"},
      {"power on", "OK", "<p1>"},
      {"overload", "OK", "<p2>"},
      {"overload prog", "OK", "<p3>"},
      {"power on", "OK", "<p1>"},
      {"sensor 12 1", "OK", "<Q12>"},
      {"sensor 12 0", "OK", "<q12>"},
      {"send <iAny\\stext>\\r\\n", "OK", "<iAny text>\r\n"},
      {"raw 3C 58 3E", "OK", "<X>"},
      {"held cv:29 0 1e12", "OK 6", ""},
      {"cv 29 34", "OK", ""},
      {"get cv 29", "OK cv 29 34", ""},
      {"held cv:29 0 1e12", "OK 6 34", ""},  // the held log has the decoder's CVs
      {"get turnout 7", "OK turnout 7 2 2 1", ""},
      {"get s88", "OK s88 modules 1 report 1 digits 0A", ""},
      {"throw 9 1", "ERR no turnout 9", ""},
      {"s88 0 1", "ERR usage: s88 INPUT 0|1", ""},
      {"frobnicate", "ERR unknown command: frobnicate", ""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(s.sim.Ask(r.sLine), r.sReply) << r.sLine;
    if (!r.sBytes.empty()) {
      EXPECT_EQ(s.port.Read(r.sBytes.size()), r.sBytes) << r.sLine;
    }
  }
  EXPECT_EQ(s.port.Ask("<R 29 1 1>", "<r1|1|29 34>"), "<r1|1|29 34>");
  EXPECT_EQ(s.sim.Ask("decoder off"), "OK");
  EXPECT_EQ(s.port.Ask("<R 29 1 1>", "<r1|1|29 -1>"), "<r1|1|29 -1>");
  // Silence: the station goes on working but says nothing.
  EXPECT_EQ(s.sim.Ask("silent on"), "OK");
  s.port.Write("<0>");
  EXPECT_EQ(s.sim.Ask("get power"), "OK power main 0 prog 0");
  EXPECT_EQ(s.sim.Ask("silent off"), "OK");
  EXPECT_EQ(s.port.Ask("<1>", "<p1>"), "<p1>");
}

TEST(DccppSimProcess, ControlFifoAndScript) {
  TempDir dir;
  const std::string fifo = dir / "ctl";
  const std::string script = dir / "script";
  {
    std::ofstream f(script);
    // Starts once the driver has said something, then reports unasked.
    f << "wait-rx\nsleep 50\npower on\nsensor 3 1\n";
  }
  Station s({"--control", fifo, "--script", script});
  ASSERT_STARTED(s);
  EXPECT_EQ(s.port.Ask("<c>", "<a0><p1><Q3>"), "<a0><p1><Q3>");
  std::string line;
  ASSERT_TRUE(s.sim.ReadLine(line));
  ASSERT_TRUE(s.sim.ReadLine(line));
  ASSERT_TRUE(s.sim.ReadLine(line));
  EXPECT_EQ(line, "END " + script);
  {
    std::ofstream f(fifo);
    f << "overload\n";
  }
  EXPECT_EQ(s.port.Read(4), "<p2>");
}

struct FaultCase {
  const char* sName;
  std::vector<std::string> xArgs;
  std::string sBanner;
  const char* sIn;
  std::string sOut;
  std::string sNext;  // the answer to a following <c>; empty: not asked
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.sName; }

const std::string kGarbageBanner =
    "\r\n<iDCC++ BASE STATION FOR ARDUINO MEGA / ARDUINO MOTOR SHIELD: V-1.2.1+ / Mar 21 2016 "
    "20:36:22>\r\n<N0: SERIAL>";
const std::string kCutBanner =
    "<iDCC++ BASE STATION FOR ARDUINO MEGA / ARDUINO MOTOR SHIELD: V-1.2.1+ / Mar 21 2016 "
    "20:36:22<N0: SERIAL";

const std::vector<FaultCase> kFaultCases = {
    {"garbage", {"--garbage", "\\r\\n"}, kGarbageBanner, "<1>", "\r\n<p1>", "\r\n<a0>"},
    {"cut", {"--cut"}, kCutBanner, "<1><0>", "<p1<p0", "<a0"},
    {"no_s88", {"--no-s88"}, kBanner, "<Y 4 1><Y><Y 2><Y 33 1><Yx><Y 0 1><1>", "<p1>", "<a0>"},
    {"s88_modules", {"--s88-modules", "1"}, kBanner, "<Y>", "<y 00>", "<a0>"},
    {"no_decoder",
     {"--no-decoder", "--power-on", "--cv-read-delay", "10"},
     kBanner,
     "<R 1 1 1>",
     "<r1|1|1 -1>",
     "<a0>"},
    {"cv_value", {"--cv", "1=77", "--power-on", "--cv-read-delay", "10"}, kBanner, "<R 1 1 1>", "<r1|1|1 77>", "<a0>"},
    {"power_on", {"--power-on"}, kBanner, "<s>", "<p1>" + kBanner + "<X><X>", "<a0>"},
    {"silent", {"--silent"}, "", "<1>", "", ""},
};

class DccppSimFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DccppSimFaults, BannerAndAnswer) {
  const auto& c = GetParam();
  Station s(c.xArgs, false);
  ASSERT_STARTED(s);
  if (c.sBanner.empty()) {
    // Nothing arrives; wait out the boot before sending.
    EXPECT_EQ(s.port.ReadFor(300), "");
  } else {
    EXPECT_EQ(s.port.Read(c.sBanner.size()), c.sBanner);
  }
  EXPECT_EQ(s.port.Ask(c.sIn, c.sOut), c.sOut);
  // Nothing more: the following answer comes next.
  if (!c.sNext.empty()) {
    EXPECT_EQ(s.port.Ask("<c>", c.sNext), c.sNext);
  }
  if (c.sBanner.empty()) {
    // Silence: nothing at all arrives, yet the command was done.
    EXPECT_EQ(s.sim.Ask("get power"), "OK power main 1 prog 1");
    EXPECT_EQ(s.port.ReadFor(100), "");
  }
}

INSTANTIATE_TEST_SUITE_P(All, DccppSimFaults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.sName); });

TEST(DccppSimProcess, LinkLogAndCleanExitOnSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    const std::string link = dir / "COM3";
    const std::string log = dir / "log";
    Station s({"--link", link, "--log", log});
    ASSERT_STARTED(s);
    std::string line;
    ASSERT_TRUE(s.sim.ReadLine(line));
    EXPECT_EQ(line, "LINK " + link);
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(target, s.sim.PtyPath());
    EXPECT_EQ(s.port.Ask("<1>", "<p1>"), "<p1>");
    s.port.Close();
    EXPECT_EQ(s.sim.Stop(sig), 0);
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(" RX 3C 31 3E"), std::string::npos);
    EXPECT_NE(text.str().find(" TX 3C 70 31 3E"), std::string::npos);
  }
}

TEST(DccppSimProcess, HelpAndBadOptions) {
  const std::string bin = DCCPPSIM_PATH;
  auto run = [&](const std::string& args) {
    const std::string cmd = "'" + bin + "' " + args + " >/dev/null 2>&1 </dev/null";
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  EXPECT_EQ(run("--help"), 0);
  EXPECT_EQ(run("--bogus"), 2);
  EXPECT_EQ(run("--boot-delay"), 2);
  EXPECT_EQ(run("--boot-delay x"), 2);
  EXPECT_EQ(run("--s88-modules 33"), 2);
  EXPECT_EQ(run("--cv 1=256"), 2);
  EXPECT_EQ(run("--garbage '\\q'"), 2);
}

}  // namespace
