// dccppsim's random faults as a process: refused commands answer as the
// firmware does when it cannot do them, junk before an answer and answers
// without their ">", floods of unasked reports that agree with the
// station, the board vanishing and booting again on a new pty, and the
// fault lists it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "sim_process.h"

namespace {

using PtyClient = simtest::PtyClient<std::string>;
using simtest::SimProcess;

const std::string kBanner =
    "<iDCC++ BASE STATION FOR ARDUINO MEGA / ARDUINO MOTOR SHIELD: V-1.2.1+ / Mar 21 2016 "
    "20:36:22><N0: SERIAL>";

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class DccRandomFaults : public ::testing::Test {
 protected:
  // Started with args, the port opened on path (the pty when empty) and
  // the banner read.
  void Launch(std::vector<std::string> args) {
    args.insert(args.end(), {"--quiet", "--exit-on-eof", "--cv-read-delay", "20", "--cv-write-delay", "20"});
    ASSERT_TRUE(sim.Start(DCCPPSIM_PATH, args)) << sim.FirstLine();
    ASSERT_TRUE(port.Open(sim.PtyPath()));
    ASSERT_EQ(port.Read(kBanner.size()), kBanner);
  }
  void TearDown() override {
    port.Close();
    if (sim.Running()) {
      EXPECT_EQ(sim.Stop(), 0);
    }
  }
  // Sends text and takes everything it brought: the station has read it
  // and answered by the time its byte count says so (a programming answer
  // is awaited until it has come).
  std::string Exchange(const std::string& text, bool programming = false) {
    nSent += text.size();
    EXPECT_TRUE(port.Write(text));
    EXPECT_TRUE(dgitest::WaitFor([&] {
      const std::string r = sim.Ask("rx");
      return r.rfind("OK ", 0) == 0 && std::stoul(r.substr(3)) >= nSent &&
             (!programming || sim.Ask("get busy") == "OK busy 0");
    }));
    return port.ReadFor(50);
  }
  std::string Stats() { return sim.Ask("faults stats"); }

  SimProcess sim;
  PtyClient port;
  unsigned long nSent = 0;
};

// Refused, a command that can fail answers as the firmware does when it
// cannot do it, and is not done; one that cannot fail is done as usual.
TEST_F(DccRandomFaults, RefusedCommandsAnswerAsFailuresAndAreNotDone) {
  struct Case {
    const char* sIn;
    const char* sOut;
    bool bProgramming;
    const char* sGet;  // a query that shows nothing was done, or ""
    const char* sState;
  };
  const Case cases[] = {
      {"<T 7 2 2>", "<X>", false, "get turnout 7", "ERR no turnout 7"},
      {"<R 1 1 1>", "<r1|1|1 -1>", true, "", ""},
      {"<W 1 5 1 1>", "<r1|1|1 -1>", true, "get cv 1", "OK cv 1 3"},
      {"<B 29 0 1 1 1>", "<r1|1|29 0 -1>", true, "get cv 29", "OK cv 29 6"},
      {"<Y>", "<X>", false, "", ""},
      {"<1>", "<p1>", false, "get power", "OK power main 1 prog 1"},
      {"<t 1 3 20 1>", "<T1 20 1>", false, "get reg 1", "OK reg 1 cab 3 speed 20 dir 1"},
  };
  Launch({"--power-on"});
  ASSERT_EQ(sim.Ask("faults busy=1"), "OK");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sIn);
    EXPECT_EQ(Exchange(c.sIn, c.bProgramming), c.sOut);
    if (*c.sGet) {
      EXPECT_EQ(sim.Ask(c.sGet), c.sState);
    }
  }
  EXPECT_TRUE(Has(Stats(), "busy=5")) << Stats();  // the five that can fail
  ASSERT_EQ(sim.Ask("faults off"), "OK");
  EXPECT_EQ(Exchange("<T 7 2 2>"), "<O>");
  EXPECT_EQ(Exchange("<W 1 5 1 1>", true), "<r1|1|1 5>");
}

TEST_F(DccRandomFaults, JunkBeforeAnAnswerAndAnswersWithoutTheirEnd) {
  Launch({"--fault-seed", "4"});
  ASSERT_EQ(sim.Ask("faults garbage=1"), "OK");
  for (int i = 0; i < 20; ++i) {
    const std::string got = Exchange(i % 2 ? "<0>" : "<1>");
    const std::string token = i % 2 ? "<p0>" : "<p1>";
    ASSERT_GT(got.size(), token.size()) << got;
    EXPECT_EQ(got.substr(got.size() - token.size()), token);
    const std::string junk = got.substr(0, got.size() - token.size());
    EXPECT_LE(junk.size(), 8u);
    EXPECT_EQ(junk.find_first_of("<>"), std::string::npos) << junk;
  }
  EXPECT_TRUE(Has(Stats(), "garbage=20")) << Stats();
  ASSERT_EQ(sim.Ask("faults garbage=0,cut=1"), "OK");
  EXPECT_EQ(Exchange("<1><c>"), "<p1<a0");
  EXPECT_TRUE(Has(Stats(), "cut=2")) << Stats();
}

// The last unasked report of each thing tells the state the station holds.
TEST_F(DccRandomFaults, FloodReportsAgreeWithTheStation) {
  Launch({"--fault-seed", "8"});
  for (const char* define : {"<T 1 1 0>", "<T 2 1 1>", "<T 3 1 2>"}) ASSERT_EQ(Exchange(define), "<O>");
  ASSERT_EQ(sim.Ask("faults flood=1,flood-n=16"), "OK");
  std::string last_y;
  std::map<int, int> turnouts;
  int tokens = 0;
  for (int round = 0; round < 6; ++round) {
    const std::string got = Exchange("<1>");
    ASSERT_EQ(got.rfind("<p1>", 0), 0u) << got;
    for (size_t p = 4; p < got.size();) {
      const size_t end = got.find('>', p);
      ASSERT_TRUE(got[p] == '<' && end != std::string::npos) << got;
      const std::string t = got.substr(p + 1, end - p - 1);
      p = end + 1;
      ++tokens;
      int id = 0, state = 0;
      if (t.rfind("y ", 0) == 0) {
        last_y = t.substr(2);
      } else if (std::sscanf(t.c_str(), "H%d %d", &id, &state) == 2) {
        turnouts[id] = state;
      } else {
        ASSERT_TRUE(std::sscanf(t.c_str(), "Q%d", &id) == 1 || std::sscanf(t.c_str(), "q%d", &id) == 1) << t;
        EXPECT_TRUE(id >= 1 && id <= 16) << t;
      }
    }
  }
  EXPECT_GE(tokens, 6);
  ASSERT_FALSE(last_y.empty());
  EXPECT_TRUE(Has(sim.Ask("get s88"), " digits " + last_y)) << last_y;
  for (const auto& [id, state] : turnouts) {
    EXPECT_EQ(sim.Ask("get turnout " + std::to_string(id)),
              "OK turnout " + std::to_string(id) + " 1 " + std::to_string(id - 1) + " " + std::to_string(state));
  }
  EXPECT_TRUE(Has(Stats(), "flood=6")) << Stats();
}

// Pulled out and plugged in again: the old descriptor fails, the link
// moves to a new pty, and opening it boots the board afresh.
TEST_F(DccRandomFaults, TheBoardVanishesAndBootsAgainOnANewPty) {
  char dir[] = "/tmp/dccppsim_faults_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/COM4";
  Launch({"--link", link});
  EXPECT_EQ(sim.ReadLine(), "LINK " + link);
  EXPECT_EQ(Exchange("<1>"), "<p1>");
  // On command, then at random: the next write makes it go.
  for (const std::string how : {"vanish 200", "raw 55"}) {
    SCOPED_TRACE(how);
    if (how == "raw 55") {
      ASSERT_EQ(sim.Ask("faults vanish=1,vanish-ms=200"), "OK");
    }
    ASSERT_EQ(sim.Ask(how), "OK");
    ASSERT_EQ(sim.Ask("faults off"), "OK");
    EXPECT_EQ(sim.Ask("pty"), "OK gone");
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0);
    EXPECT_FALSE(port.Write("<s>"));
    ASSERT_TRUE(dgitest::WaitFor([&] { return sim.Ask("pty") != "OK gone"; }));
    ASSERT_TRUE(port.Open(link));
    EXPECT_EQ(port.Read(kBanner.size()), kBanner);
    nSent = std::stoul(sim.Ask("rx").substr(3));
    EXPECT_EQ(Exchange("<s>").rfind("<p0>", 0), 0u);  // the reset lost the power
  }
  EXPECT_TRUE(Has(Stats(), "vanish=2 back=2")) << Stats();
  port.Close();
  sim.Stop();
  rmdir(dir);
}

// A brown-out on a command: the board restarts before it answers, with its
// banner after the boot delay and the power off; then, on command, the same
// with the control line.
TEST_F(DccRandomFaults, TheBoardRestartsOnACommand) {
  Launch({});
  EXPECT_EQ(Exchange("<1>"), "<p1>");
  ASSERT_EQ(sim.Ask("faults restart=1"), "OK");
  port.Write("<0>");
  EXPECT_EQ(port.Read(kBanner.size()), kBanner);  // and no <p0>
  ASSERT_EQ(sim.Ask("faults off"), "OK");
  EXPECT_TRUE(Has(Stats(), "restart=1")) << Stats();
  nSent = std::stoul(sim.Ask("rx").substr(3));
  EXPECT_EQ(Exchange("<1>"), "<p1>");
  ASSERT_EQ(sim.Ask("reset"), "OK");
  EXPECT_EQ(port.Read(kBanner.size()), kBanner);
  EXPECT_EQ(sim.Ask("get power"), "OK power main 0 prog 0");
}

TEST_F(DccRandomFaults, RefusesFaultsItHasNot) {
  for (const char* list : {"check=0.1", "busy=1.5", "flood-n=0", "cut"}) {
    SimProcess p;
    EXPECT_FALSE(p.Start(DCCPPSIM_PATH, {"--faults", list})) << list;
    const int status = p.Stop(0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << list;
  }
  ASSERT_TRUE(sim.Start(DCCPPSIM_PATH, {"--quiet", "--exit-on-eof", "--faults", "garbage=0.5,cut=0.25"}));
  const std::string settings = sim.Ask("faults");
  EXPECT_TRUE(Has(settings, ",garbage=0.5,cut=0.25,")) << settings;
  EXPECT_FALSE(Has(settings, "check")) << settings;
  EXPECT_EQ(sim.Ask("faults check=1").rfind("ERR", 0), 0u);
}

}  // namespace
