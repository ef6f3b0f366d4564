// xpnsim as a process: interface types and line rates, the station's
// answers byte for byte (with LI-USB prefixes), programming track, control
// channel, fault options, and the life of the program itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "sim_process.h"

using simtest::Bytes;
using simtest::Hex;
using simtest::HexOf;
using simtest::SimProcess;

namespace {

using Port = simtest::PtyClient<Bytes>;

// Header and data -> the XpressNet frame with its check byte.
Bytes WithXor(const std::string& s) { return dgitest::XpnFrame(s); }

// The process id keeps two test processes running at the same time off each other's files. Within
// one process the same name gives the same path, so tests need distinct names.
std::string TempPath(const std::string& name) { return "/tmp/xpnsim_test_" + std::to_string(getpid()) + "_" + name; }

// Holds one simulator process and one client on its pseudo-terminal, both fresh for each test. A
// test calls Launch first, then mixes port traffic through Expect with commands on the control
// channel through sim.Ask. Launch may be called again in the same test once the simulator before
// it has ended.
class XpnSimTest : public ::testing::Test {
 protected:
  // Starts xpnsim with args and opens the port at baud.
  void Launch(std::vector<std::string> args, unsigned baud, bool usb = false) {
    // Kept for Cmd, ExpectNothing and the tests, which choose prefixes by it, so it has to match
    // the --interface option in args.
    bUsb = usb;
    // With this option the simulator ends when its stdin does, so it does not outlive a test
    // program that dies. args is a copy, so the caller's list stays as it was.
    args.push_back("--exit-on-eof");
    ASSERT_TRUE(sim.Start(XPNSIM_PATH, args)) << sim.FirstLine();
    ASSERT_TRUE(port.Open(sim.PtyPath(), baud));
  }
  // The frame for a command given as header and data, prefixed for LI-USB.
  Bytes Cmd(const std::string& cmd) const {
    // The check byte is worked out before the prefix goes in front, because it covers header and
    // data alone: "21 24" becomes 21 24 05, and FF FE 21 24 05 for LI-USB.
    Bytes b = WithXor(cmd);
    if (bUsb) b.insert(b.begin(), {0xFF, 0xFE});
    return b;
  }
  // Sends cmd and checks the exact bytes that come back.
  void Expect(const std::string& cmd, const std::string& answer) {
    // The length of the expected answer sets how many bytes are asked for. Surplus bytes are
    // therefore not noticed here; a test that must exclude them follows up with port.ReadFor.
    const Bytes want = Hex(answer);
    EXPECT_EQ(HexOf(port.Exchange(Cmd(cmd), want.size())), HexOf(want)) << "after " << cmd;
  }
  // Nothing answers cmd: the status answer to the request after it is the
  // first thing that comes, and nothing follows it.
  void ExpectNothing(const std::string& cmd) {
    // Using a second request avoids guessing how long silence must last: an answer to cmd would
    // arrive ahead of the status answer and break the comparison. The status is expected as 00, so
    // this works only with track power on, no emergency stop and no service mode.
    ASSERT_TRUE(port.Write(Cmd(cmd)));
    const std::string status = bUsb ? "FF FE 62 22 00 40" : "62 22 00 40";
    Expect("21 24", status);
    EXPECT_EQ(HexOf(port.ReadFor(30)), "") << "after " << cmd;
  }
  // Waits until the simulator has taken n bytes in all.
  void WaitRx(unsigned long n) {
    // Polls up to 500 times with 5 ms between tries, so it gives up after about 2.5 seconds at the
    // earliest. The count runs from the start of the simulator and includes bytes that arrived at
    // the wrong line rate or got no answer; callers must add up everything sent so far.
    for (int i = 0; i < 500; ++i) {
      const std::string r = sim.Ask("rx");
      if (r.rfind("OK ", 0) == 0 && std::stoul(r.substr(3)) >= n) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "simulator did not take " << n << " bytes";
  }
  // Some tests end the simulator themselves, hence the check. Stop returns a wait status, so 0
  // means a normal exit with code 0 and not death by a signal.
  void TearDown() override {
    if (sim.Running()) {
      EXPECT_EQ(sim.Stop(), 0);
    }
  }

  SimProcess sim;
  Port port;
  bool bUsb = false;
};

// ------------------------------------------------------------ life cycle

TEST_F(XpnSimTest, PrintsPtyLineLinksAndRemovesLinkOnSignal) {
  // Each pass uses its own SimProcess instead of the fixture's, which stays unstarted, so TearDown
  // has nothing to stop.
  for (int sig : {SIGTERM, SIGINT}) {
    const std::string link = TempPath("COM7");
    SimProcess p;
    ASSERT_TRUE(p.Start(XPNSIM_PATH, {"--link", link, "--exit-on-eof"}));
    EXPECT_EQ(p.PtyPath().rfind("/dev/pts/", 0), 0u) << p.FirstLine();
    EXPECT_EQ(p.ReadLine(), "LINK " + link);
    // readlink does not terminate the string it writes; the zeroed array and the size less one do
    // that.
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), p.PtyPath());
    const int status = p.Stop(sig);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // lstat looks at the link itself. stat would follow it to a terminal that is gone by now and
    // fail even if the link were still there.
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "link left behind";
  }
}

// Covers two ways out without a signal: the quit command and the closing of stdin. Stop gets 0 in
// place of a signal number, and the expected status 0 shows a normal exit.
TEST_F(XpnSimTest, ExitsOnQuitAndOnEndOfStdin) {
  Launch({}, 19200);
  EXPECT_EQ(sim.Ask("quit"), "OK");
  EXPECT_EQ(sim.Stop(0), 0);
  Launch({}, 19200);
  // This ends the program only because Launch added --exit-on-eof.
  sim.CloseControl();
  EXPECT_EQ(sim.Stop(0), 0);
}

TEST_F(XpnSimTest, SurvivesThePortBeingClosedAndReopened) {
  Launch({}, 19200);
  // The simulator must keep its side of the terminal alive while no client has it open. Each round
  // checks this with a full request and answer on the same path.
  for (int i = 0; i < 5; ++i) {
    port.Close();
    ASSERT_TRUE(port.Open(sim.PtyPath(), 19200));
    Expect("21 24", "62 22 00 40");
  }
  // The line rate set before the close is still the one seen after it.
  ASSERT_TRUE(port.SetBaud(57600));
  port.Close();
  ASSERT_TRUE(port.Open(sim.PtyPath(), 57600));
  EXPECT_EQ(sim.Ask("baud"), "OK 57600");
}

TEST_F(XpnSimTest, RejectsBadOptionsAndPrintsHelp) {
  // The list mixes kinds of mistake: a value outside the allowed set, a missing value, an unknown
  // option, a value given to a plain switch, and a version with one number where two are needed,
  // as in "21,07".
  const std::vector<std::vector<std::string>> bad = {
      {"--interface", "li-200"}, {"--baud", "12345"}, {"--pace", "fast"}, {"--pace"},
      {"--status-bits", "odd"},  {"--bogus"},         {"--quiet=1"},      {"--if-version", "10"},
  };
  for (const auto& args : bad) {
    SimProcess p;
    EXPECT_FALSE(p.Start(XPNSIM_PATH, args)) << args[0];
    const int status = p.Stop(0);
    // Exit code 2 separates a refused command line from a crash or some other failure. args[0]
    // names the option in the message.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args[0];
  }
  SimProcess h;
  // Start reports failure because no terminal line is printed, yet FirstLine still holds the text
  // that came instead.
  EXPECT_FALSE(h.Start(XPNSIM_PATH, {"--help"}));
  EXPECT_EQ(h.FirstLine().rfind("usage: xpnsim", 0), 0u);
  h.Stop(0);
}

// ------------------------------------------------------- interface types

struct IfCase {
  // One row for each interface type. Answers are written with their check byte, and with FF FE
  // where the type uses prefixes.
  const char* sType;
  unsigned nBaud;
  const char* sF0;    // answer to F0, "" = none
  const char* sAddr;  // answer to F2 01 00
  const char* sRate;  // answer to F2 02 01 (19200: stays at the rate)
};

TEST_F(XpnSimTest, EachInterfaceTypeAnswersItsOwnCommands) {
  const IfCase cases[] = {
      {"li-usb", 57600, "FF FE 02 10 11 03", "FF FE F2 01 1E ED", ""},
      {"li-101f", 19200, "02 10 10 02", "F2 01 1E ED", "F2 02 01 F1"},
      {"li-100f", 19200, "02 10 03 11", "F2 01 1E ED", ""},
      {"li-100", 9600, "", "", ""},
      {"genli", 9600, "02 10 01 13", "F2 01 1E ED", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sType);
    // Ends the simulator of the previous pass before Launch starts the next. On the first pass
    // nothing is running, so the result is not checked.
    sim.Stop();
    Launch({"--interface", c.sType, "--quiet"}, c.nBaud, std::string(c.sType) == "li-usb");
    // The first element spells out std::pair so that the type of the list can be deduced; the
    // others are then converted to it. The rate command comes last, and where it is answered it
    // names the rate already in use, so the requests after it still get through.
    for (auto [cmd, ans] : {std::pair{"F0", c.sF0}, {"F2 01 00", c.sAddr}, {"F2 02 01", c.sRate}}) {
      if (*ans) Expect(cmd, ans);
      else ExpectNothing(cmd);
    }
    // The station is asked last to show that the line works for each type, even for li-100, which
    // answers none of the three interface commands.
    Expect("21 21", bUsb ? "FF FE 63 21 36 00 74" : "63 21 36 00 74");
  }
}

// Data 00 asks for the address without changing it, while 1F (31) sets it. After 40 (64) the
// answer is still 1F, so a refused value is answered with the address in force.
TEST_F(XpnSimTest, InterfaceAddressIsSetAndReported) {
  Launch({"--if-address", "5"}, 19200);
  Expect("F2 01 00", "F2 01 05 F6");
  Expect("F2 01 1F", "F2 01 1F EC");
  Expect("F2 01 00", "F2 01 1F EC");
  Expect("F2 01 40", "F2 01 1F EC");  // out of range: kept
}

TEST_F(XpnSimTest, VersionOptions) {
  // The two parts of --if-version become the two data bytes 21 07 of the answer to F0. The options
  // for the station show up in the answer to 21 21 instead, version first and then id.
  Launch({"--if-version", "21,07", "--cs-version", "30", "--cs-id", "01"}, 19200);
  Expect("F0", "02 21 07 24");
  Expect("21 21", "63 21 30 01 73");
  sim.Stop();
  // With --xbus the version answer is one byte shorter: header 62 in place of 63, and no id byte.
  Launch({"--xbus", "--cs-version", "25"}, 19200);
  Expect("21 21", "62 21 25 66");
}

// --------------------------------------------------------- line rates

TEST_F(XpnSimTest, IgnoresTheDriverAtAnotherRate) {
  Launch({}, 57600);  // LI-101F works at 19200
  ASSERT_TRUE(port.Write(WithXor("F0")));
  // F0 is its own check byte, so two bytes were sent. They must be taken in before the client
  // changes its rate, or they might be judged at 19200 and answered after all.
  WaitRx(2);
  ASSERT_TRUE(port.SetBaud(19200));
  Expect("F0", "02 10 10 02");
  // A second answer here would mean that the request sent at 57600 had been kept and not dropped.
  EXPECT_EQ(HexOf(port.ReadFor(30)), "");
}

TEST_F(XpnSimTest, BaudRateCommandSwitchesTheInterfaceAfterItsAnswer) {
  Launch({}, 19200);
  Expect("F2 02 03", "F2 02 03 F3");          // answered at the old rate
  ASSERT_TRUE(port.Write(WithXor("21 24")));  // still at 19200: lost
  // Four bytes of F2 02 03 F3 and three of 21 24 05 make seven. Without the wait the rate change
  // below could overtake the request that is meant to be lost.
  WaitRx(7);
  ASSERT_TRUE(port.SetBaud(57600));
  Expect("21 24", "62 22 00 40");
  EXPECT_EQ(sim.Ask("state").find("rate=57600") != std::string::npos, true);
}

// The same command as in the test before, but the simulator switches first and answers afterwards.
// The client still listens at 19200 and gets nothing; the first thing it sees at 57600 is the
// status answer, so the lost one is not sent later.
TEST_F(XpnSimTest, BaudRateAnswerAtTheNewRateIsLost) {
  Launch({"--bd-ack", "new"}, 19200);
  ASSERT_TRUE(port.Write(WithXor("F2 02 03")));
  WaitRx(4);
  EXPECT_EQ(HexOf(port.ReadFor(50)), "");
  ASSERT_TRUE(port.SetBaud(57600));
  Expect("21 24", "62 22 00 40");
}

TEST_F(XpnSimTest, BaudRateSwitchCanLag) {
  Launch({"--bd-switch-delay", "300"}, 19200);
  Expect("F2 02 03", "F2 02 03 F3");
  Expect("21 24", "62 22 00 40");  // within the lag the old rate still works
  // 400 ms leaves a margin over the lag of 300 ms, which was already running during the request
  // above.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_TRUE(port.SetBaud(57600));
  Expect("21 24", "62 22 00 40");
}

TEST_F(XpnSimTest, RateCheckCanBeSwitchedOffAndRateSet) {
  // 115200 is not the rate of the default interface, which works at 19200, so an answer here shows
  // that the comparison of rates is off.
  Launch({"--no-baud-check"}, 115200);
  Expect("F0", "02 10 10 02");
  sim.Stop();
  Launch({"--baud", "38400"}, 38400);
  Expect("F0", "02 10 10 02");
}

// ---------------------------------------------------- station answers

struct Exchange {
  // Header and data only; Cmd adds the check byte and prefix. The two answer columns are compared
  // as they stand, so they include the check byte.
  const char* sCmd;
  const char* sAnswer;  // serial interfaces
  const char* sUsb;     // LI-USB, prefixes included
};

// One sequence, run on a serial interface and on an LI-USB.
const Exchange kSession[] = {
    {"21 24", "62 22 00 40", "FF FE 62 22 00 40"},
    {"21 80", "01 04 05 61 00 61", "FF FE 01 04 05 FF FD 61 00 61"},
    {"21 24", "62 22 01 41", "FF FE 62 22 01 41"},
    {"80", "01 04 05 81 00 81", "FF FE 01 04 05 FF FD 81 00 81"},
    {"21 24", "62 22 03 43", "FF FE 62 22 03 43"},
    {"21 81", "01 04 05 61 01 60", "FF FE 01 04 05 FF FD 61 01 60"},
    {"21 24", "62 22 00 40", "FF FE 62 22 00 40"},
    // Locos: a new one at 28 steps, then each mode, functions, stop.
    {"E3 00 00 03", "E4 02 00 00 00 E6", "FF FE E4 02 00 00 00 E6"},
    {"E4 13 00 03 95", "01 04 05", "FF FE 01 04 05"},
    {"E4 20 00 03 15", "01 04 05", "FF FE 01 04 05"},
    {"E4 21 00 03 01", "01 04 05", "FF FE 01 04 05"},
    {"E3 00 00 03", "E4 04 95 15 01 61", "FF FE E4 04 95 15 01 61"},
    {"E4 22 00 03 0C", "01 04 05", "FF FE 01 04 05"},
    {"E3 00 00 03", "E4 04 95 15 C1 A1", "FF FE E4 04 95 15 C1 A1"},
    {"E4 10 C0 64 05", "01 04 05", "FF FE 01 04 05"},
    {"E3 00 C0 64", "E4 00 05 00 00 E1", "FF FE E4 00 05 00 00 E1"},
    {"E4 11 C0 64 93", "01 04 05", "FF FE 01 04 05"},
    {"E3 00 C0 64", "E4 01 93 00 00 76", "FF FE E4 01 93 00 00 76"},
    {"E4 12 C0 64 1F", "01 04 05", "FF FE 01 04 05"},
    {"92 C0 64", "01 04 05", "FF FE 01 04 05"},
    {"E3 00 C0 64", "E4 02 01 00 00 E7", "FF FE E4 02 01 00 00 E7"},
    {"E3 07 00 03", "E3 50 00 00 B3", "FF FE E3 50 00 00 B3"},
    {"E6 30 00 03 EC 00 05", "01 04 05", "FF FE 01 04 05"},
    // Accessories: operate turnout 1 (output 2) and 6 (output 1), ask.
    {"52 00 89", "01 04 05 42 00 02 40", "FF FE 01 04 05 FF FD 42 00 02 40"},
    {"52 00 81", "01 04 05", "FF FE 01 04 05"},
    {"52 01 8A", "01 04 05 42 01 04 47", "FF FE 01 04 05 FF FD 42 01 04 47"},
    {"42 00 80", "42 00 02 40", "FF FE 42 00 02 40"},
    {"42 01 80", "42 01 04 47", "FF FE 42 01 04 47"},
    {"42 01 81", "42 01 10 53", "FF FE 42 01 10 53"},
    // Feedback module 64 (inputs 513-520), nothing occupied.
    {"42 40 80", "42 40 40 42", "FF FE 42 40 40 42"},
    {"42 40 81", "42 40 50 52", "FF FE 42 40 50 52"},
    // Unknown to the station.
    {"22 11 01", "61 82 E3", "FF FE 61 82 E3"},
    {"B3 01 02 03", "61 82 E3", "FF FE 61 82 E3"},
    {"E4 30 00 03 00", "61 82 E3", "FF FE 61 82 E3"},
};

// The rows of kSession build on each other: power, loco and turnout states set by one row are read
// back by later ones, so their order matters. The control channel then confirms what the station
// holds.
TEST_F(XpnSimTest, StationAnswersOnASerialInterface) {
  Launch({"--quiet"}, 19200);
  for (const auto& e : kSession) Expect(e.sCmd, e.sAnswer);
  // Bit n of f stands for function n. Group bytes 15 (F0, F1, F3), 01 (F5) and 0C (F11, F12) give
  // bits 0, 1, 3, 5, 11 and 12, which is 0x182B.
  EXPECT_EQ(sim.Ask("loco 3"), "OK steps=128 speed=0x95 f=0x182B other=0");
  // Loco 100 travels on the line as C0 64. Its last speed was 1F, and the stop command 92 left 01:
  // stopped, with the direction bit still clear.
  EXPECT_EQ(sim.Ask("loco 100"), "OK steps=28 speed=0x01 f=0x0000 other=0");
  // The CV number counts from zero on the line, so EC 00 05 wrote 5 to CV 1.
  EXPECT_EQ(sim.Ask("pom 3 1"), "OK 5");
  EXPECT_EQ(sim.Ask("turnout 1"), "OK 2");
  EXPECT_EQ(sim.Ask("turnout 6"), "OK 1");
  // Never operated in the session, so its position is still unknown and reads 0.
  EXPECT_EQ(sim.Ask("turnout 2"), "OK 0");
}

TEST_F(XpnSimTest, StationAnswersOnAnLiUsbWithPrefixes) {
  Launch({"--interface", "li-usb", "--quiet"}, 57600, true);
  for (const auto& e : kSession) Expect(e.sCmd, e.sUsb);
}

TEST_F(XpnSimTest, LiUsbSkipsFramesWithoutPrefix) {
  Launch({"--interface", "li-usb", "--quiet"}, 57600, true);
  // Both requests are the same, so a reply to the bare one would show up as a second status answer
  // in the ReadFor below.
  ASSERT_TRUE(port.Write(WithXor("21 24")));
  Expect("21 24", "FF FE 62 22 00 40");
  EXPECT_EQ(HexOf(port.ReadFor(30)), "");
}

TEST_F(XpnSimTest, InterfaceErrors) {
  Launch({"--frame-timeout", "100"}, 19200);
  // The right check byte would be 05, since 21 xor 24 is 05.
  EXPECT_EQ(HexOf(port.Exchange(Hex("21 24 06"), 3)), "01 01 00");  // check byte wrong
  // A frame left unfinished is dropped with 01 01 after the time-out.
  EXPECT_EQ(HexOf(port.Exchange(Hex("E4 13 00"), 3)), "01 01 00");
  Expect("21 24", "62 22 00 40");
}

TEST_F(XpnSimTest, StationVariants) {
  // Three options at once, each seen in a different answer: power commands bring the broadcast
  // without 01 04 05 before it, power off sets status bit 02 where the default is 01, and a new
  // loco reports 00 for 14 steps.
  Launch({"--broadcast-only", "--status-bits", "swapped", "--steps", "14"}, 19200);
  Expect("21 80", "61 00 61");
  Expect("21 24", "62 22 02 42");
  Expect("80", "81 00 81");
  Expect("21 24", "62 22 03 43");
  Expect("21 81", "61 01 60");
  Expect("E3 00 00 07", "E4 00 00 00 00 E4");
  sim.Stop();
  // Here the 128-step drive command and the loco stop are answered with an E7 frame of zeros,
  // while the 28-step drive command keeps its usual acknowledgement.
  Launch({"--z21-e7"}, 19200);
  Expect("E4 13 00 03 95", "E7 00 00 00 00 00 00 00 E7");
  Expect("92 00 03", "E7 00 00 00 00 00 00 00 E7");
  Expect("E4 12 00 03 95", "01 04 05");
}

// ------------------------------------------------------ programming track

TEST_F(XpnSimTest, DirectCvReadAndWrite) {
  for (bool usb : {false, true}) {
    SCOPED_TRACE(usb ? "li-usb" : "li-101f");
    sim.Stop();
    // Ten minutes is far longer than the test runs, so programming stays pending until prog-finish
    // ends it. That makes the "not ready" answer 61 1F certain and not a matter of timing.
    if (usb) Launch({"--interface", "li-usb", "--prog-time", "600000"}, 57600, true);
    else Launch({"--prog-time", "600000"}, 19200);
    const std::string pc = usb ? "FF FE " : "";
    ASSERT_EQ(sim.Ask("cv 5 42"), "OK");
    // Entering service mode: the serial interface passes the entry broadcast
    // on as the answer, the LI-USB acknowledges and then broadcasts it.
    Expect("22 15 05", usb ? "FF FE 01 04 05 FF FD 61 02 63" : "61 02 63");
    Expect("21 10", pc + "61 1F 7E");
    Expect("21 24", pc + "62 22 08 48");
    ASSERT_EQ(sim.Ask("prog-finish"), "OK");
    // The answer carries the CV number and its value: 05 and 2A, which is the 42 stored above.
    Expect("21 10", pc + "63 14 05 2A 58");
    Expect("21 10", pc + "63 14 05 2A 58");  // the result stays
    // Already in service mode: a plain acknowledgement.
    Expect("23 16 00 07", pc + "01 04 05");  // CV 256
    ASSERT_EQ(sim.Ask("prog-finish"), "OK");
    Expect("21 10", pc + "63 14 00 07 70");
    EXPECT_EQ(sim.Ask("cv 256"), "OK 7");
    // Decides how the next operation ends: prog-finish then leads to 61 13 for a missing decoder,
    // and to 61 12 for the short circuit below.
    ASSERT_EQ(sim.Ask("prog nodecoder"), "OK");
    Expect("22 15 01", pc + "01 04 05");
    ASSERT_EQ(sim.Ask("prog-finish"), "OK");
    Expect("21 10", pc + "61 13 72");
    ASSERT_EQ(sim.Ask("prog short"), "OK");
    Expect("22 15 01", pc + "01 04 05");
    ASSERT_EQ(sim.Ask("prog-finish"), "OK");
    Expect("21 10", pc + "61 12 73");
    // Resume leaves service mode; a result request then is not understood.
    Expect("21 81", pc + "01 04 05 " + (usb ? "FF FD " : "") + "61 01 60");
    Expect("21 10", pc + "61 82 E3");
    // Nothing is being programmed any more, so there is nothing to finish.
    EXPECT_EQ(sim.Ask("prog-finish").rfind("ERR", 0), 0u);
  }
}

TEST_F(XpnSimTest, ExtendedCvNumbersAndTimedCompletion) {
  Launch({"--prog-time", "20"}, 19200);
  ASSERT_EQ(sim.Ask("cv 1000 9"), "OK");
  Expect("22 1B E8", "61 02 63");  // CV 3*256+232 = 1000
  std::string got;
  for (int i = 0; i < 200; ++i) {
    // The pending answer has three bytes and the result five. Reading three works for both, and
    // the last two are fetched after the loop. If the result never comes, got keeps the pending
    // answer and the comparison fails.
    got = HexOf(port.Exchange(WithXor("21 10"), 3));
    if (got != "61 1F 7E") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The two high bits of the CV number are added to the second byte: 14 + 3 = 17, followed by E8
  // for the rest of 1000.
  EXPECT_EQ(got + " " + HexOf(port.Read(2)), "63 17 E8 09 95");
}

TEST_F(XpnSimTest, SlotWithdrawnWhileProgramming) {
  // The long programming time holds the interface in the state without a slot. Station requests
  // get 01 05 until prog-finish; after that the result can be fetched, here the value 3 that CV 1
  // has from the start.
  Launch({"--slot-loss", "--prog-time", "600000"}, 19200);
  Expect("22 15 01", "61 02 63");
  Expect("21 10", "01 05 04");
  Expect("E3 00 00 03", "01 05 04");
  Expect("F0", "02 10 10 02");  // the interface itself still answers
  ASSERT_EQ(sim.Ask("prog-finish"), "OK");
  Expect("21 10", "63 14 01 03 75");
}

// --------------------------------------------------------- control channel

TEST_F(XpnSimTest, FeedbackInputsBroadcastOnChange) {
  for (bool usb : {false, true}) {
    SCOPED_TRACE(usb ? "li-usb" : "li-101f");
    sim.Stop();
    if (usb) Launch({"--interface", "li-usb"}, 57600, true);
    else Launch({}, 19200);
    const std::string all = usb ? "FF FD " : "";
    const std::string pc = usb ? "FF FE " : "";
    EXPECT_EQ(sim.Ask("occupy 513"), "OK");
    // Each prefix byte takes three characters in the string, so size / 3 is its length in bytes: 2
    // for LI-USB, 0 for the serial interface. Input 513 is bit 0 in the lower half of module (513
    // - 1) / 8 = 64, hence 40 41.
    EXPECT_EQ(HexOf(port.Read(all.size() / 3 + 4)), HexOf(Hex(all + "42 40 41 43")));
    EXPECT_EQ(sim.Ask("occupy 513"), "OK");       // no change, no broadcast
    EXPECT_EQ(sim.Ask("occupy 520 1024"), "OK");  // two modules: one frame
    // 520 is the last input of module 64 and 1024 the last of module 127 (7F). Both lie in the
    // upper half, marked by 50, with bit 3 set: 58.
    EXPECT_EQ(HexOf(port.Read(all.size() / 3 + 6)), HexOf(Hex(all + "44 40 58 7F 58 7B")));
    Expect("42 40 80", pc + "42 40 41 43");
    Expect("42 7F 81", pc + "42 7F 58 65");
    EXPECT_EQ(sim.Ask("free 513 520"), "OK");
    // One module but both of its halves changed, so the frame has two pairs with the same address
    // 40.
    EXPECT_EQ(HexOf(port.Read(all.size() / 3 + 6)), HexOf(Hex(all + "44 40 40 40 50 54")));
    EXPECT_EQ(sim.Ask("input 1024"), "OK 1");
    EXPECT_EQ(sim.Ask("input 513"), "OK 0");
    EXPECT_EQ(sim.Ask("occupy 512").rfind("ERR", 0), 0u);
  }
}

TEST_F(XpnSimTest, LayoutEventsFromTheControlChannel) {
  Launch({}, 19200);
  EXPECT_EQ(sim.Ask("throw 3 1"), "OK");
  // State 1 in throw is reported as position 2. Turnout 3 is the first in the upper half of its
  // group, marked by 10, which gives 12.
  EXPECT_EQ(HexOf(port.Read(4)), "42 00 12 50");
  Expect("E4 12 C0 64 9F", "01 04 05");
  EXPECT_EQ(sim.Ask("takeover 100 0x85"), "OK");
  EXPECT_EQ(HexOf(port.Read(5)), "E3 40 C0 64 07");
  // 0A is 02 for 28 steps plus the busy bit 08, and 85 is the speed given with takeover.
  Expect("E3 00 C0 64", "E4 0A 85 00 00 6B");  // busy bit: another device drives it
  Expect("E4 12 C0 64 9F", "01 04 05");        // driving it takes it back
  Expect("E3 00 C0 64", "E4 02 9F 00 00 79");
  EXPECT_EQ(sim.Ask("power off"), "OK");
  EXPECT_EQ(HexOf(port.Read(3)), "61 00 61");
  EXPECT_EQ(sim.Ask("power on"), "OK");
  EXPECT_EQ(HexOf(port.Read(3)), "61 01 60");
  EXPECT_EQ(sim.Ask("estop"), "OK");
  EXPECT_EQ(HexOf(port.Read(3)), "81 00 81");
  EXPECT_EQ(sim.Ask("service"), "OK");
  EXPECT_EQ(HexOf(port.Read(3)), "61 02 63");
  // Status 0A combines 08 for service mode and 02 for the emergency stop. Address 30 is the 1E
  // that F2 01 00 reports by default.
  EXPECT_EQ(sim.Ask("state"), "OK power=on estop=1 service=1 prog=idle status=0x0A rate=19200 address=30");
}

TEST_F(XpnSimTest, InjectedAnswers) {
  Launch({}, 19200);
  // Each injected answer is used up or switched off before the next is set, so the effects do not
  // overlap. The count here is the number of requests refused; the third one is carried out.
  EXPECT_EQ(sim.Ask("busy 2"), "OK");
  Expect("E4 12 00 03 80", "61 81 E0");
  Expect("E4 12 00 03 80", "61 81 E0");
  Expect("E4 12 00 03 80", "01 04 05");
  EXPECT_EQ(sim.Ask("iferror 2 1"), "OK");
  Expect("21 24", "01 02 03");
  EXPECT_EQ(sim.Ask("iferror 6"), "OK");
  Expect("21 24", "01 06 07");
  EXPECT_EQ(sim.Ask("slot off"), "OK");
  Expect("21 24", "01 05 04");
  EXPECT_EQ(sim.Ask("slot on"), "OK");
  Expect("21 24", "62 22 00 40");
  EXPECT_EQ(sim.Ask("answer 61 80"), "OK");
  Expect("21 80", "61 80 E1");
  Expect("21 24", "62 22 00 40");  // the answered power-off was not executed
  EXPECT_EQ(sim.Ask("ignore"), "OK");
  ExpectNothing("21 21");
  EXPECT_EQ(sim.Ask("corrupt-check"), "OK");
  // The correct check byte 40 is sent with all its bits inverted: BF.
  Expect("21 24", "62 22 00 BF");
  EXPECT_EQ(sim.Ask("frame E3 40 00 05"), "OK");
  // The frame command adds the check byte A6, whereas raw below sends its bytes as they are.
  EXPECT_EQ(HexOf(port.Read(5)), "E3 40 00 05 A6");
  EXPECT_EQ(sim.Ask("raw 01 02 03"), "OK");
  EXPECT_EQ(HexOf(port.Read(3)), "01 02 03");
  EXPECT_EQ(sim.Ask("iferror 4").rfind("ERR usage", 0), 0u);
  EXPECT_EQ(sim.Ask("bogus").rfind("ERR unknown command", 0), 0u);
}

TEST_F(XpnSimTest, LiUsbFramesFromControlCarryTheirPrefix) {
  Launch({"--interface", "li-usb"}, 57600, true);
  EXPECT_EQ(sim.Ask("frame E3 40 00 05"), "OK");
  EXPECT_EQ(HexOf(port.Read(7)), "FF FE E3 40 00 05 A6");
  // The command chooses the prefix: broadcast gives FF FD, while frame and the takeover message go
  // out with FF FE.
  EXPECT_EQ(sim.Ask("broadcast 61 00"), "OK");
  EXPECT_EQ(HexOf(port.Read(5)), "FF FD 61 00 61");
  EXPECT_EQ(sim.Ask("takeover 3"), "OK");
  EXPECT_EQ(HexOf(port.Read(7)), "FF FE E3 40 00 03 A0");
}

TEST_F(XpnSimTest, ControlFifoAndScript) {
  const std::string fifo = TempPath("ctl");
  const std::string script = TempPath("script");
  {
    // The inner block closes the stream, so the whole script is on disk before the simulator opens
    // it.
    std::ofstream s(script);
    // Broadcasts go nowhere until the client has the line at the
    // interface's rate: wait for its first bytes.
    s << "# wait for the client, occupy, then free\n"
         "wait-rx\n"
         "occupy 513\n"
         "sleep 20\n"
         "free 513\n";
  }
  Launch({"--control", fifo, "--script", script}, 19200);
  // This request also releases wait-rx in the script. Its answer is expected ahead of the two
  // broadcasts, so it has to be read first.
  Expect("21 24", "62 22 00 40");
  EXPECT_EQ(HexOf(port.Read(4)), "42 40 41 43");
  EXPECT_EQ(HexOf(port.Read(4)), "42 40 40 42");
  // Replies to script lines appear on the simulator's output, where wait-rx and sleep leave none.
  // They must be read in order, or the reply to the FIFO command below would be mistaken for one
  // of them.
  EXPECT_EQ(sim.ReadLine(), "OK");  // occupy
  EXPECT_EQ(sim.ReadLine(), "OK");  // free
  EXPECT_EQ(sim.ReadLine(), "END " + script);
  {
    std::ofstream f(fifo);
    f << "power off\n";
  }
  EXPECT_EQ(HexOf(port.Read(3)), "61 00 61");
  EXPECT_EQ(sim.ReadLine(), "OK");
  EXPECT_EQ(sim.Stop(), 0);
  struct stat st {};
  EXPECT_NE(stat(fifo.c_str(), &st), 0) << "fifo left behind";
  unlink(script.c_str());
}

// ------------------------------------------------------------- faults

TEST_F(XpnSimTest, DropAndCorruptBytes) {
  // The position counts bytes sent: of 62 22 00 40 the second is left out, and three arrive.
  Launch({"--drop", "2"}, 19200);  // from the start
  Expect("21 24", "62 00 40");
  // Counting starts anew with the command, so byte 4 is the check byte of the next answer.
  // Corrupting inverts all bits: 40 becomes BF.
  EXPECT_EQ(sim.Ask("corrupt 4"), "OK");
  Expect("21 24", "62 22 00 BF");
  EXPECT_EQ(sim.Ask("drop"), "OK");
  Expect("21 24", "22 00 40");
  sim.Stop();
  Launch({"--corrupt", "1"}, 19200);
  Expect("21 24", "9D 22 00 40");
}

TEST_F(XpnSimTest, SilenceAndStartSilent) {
  Launch({"--silent"}, 19200);
  ASSERT_TRUE(port.Write(WithXor("21 24")));
  WaitRx(3);
  EXPECT_EQ(sim.Ask("silent off"), "OK");
  // A different request is used on purpose, so that a late status answer could not pass for this
  // one.
  Expect("21 21", "63 21 36 00 74");  // the status answer was never sent
  EXPECT_EQ(sim.Ask("silent on"), "OK");
  ASSERT_TRUE(port.Write(WithXor("21 24")));
  // Three frames of three bytes so far. The last must be taken in while the simulator is still
  // silent, before the timed silence replaces the open-ended one.
  WaitRx(9);
  EXPECT_EQ(sim.Ask("silent 1"), "OK");  // timed: over after 1 ms
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Expect("21 24", "62 22 00 40");
}

TEST_F(XpnSimTest, DelayAndPace) {
  using Clock = std::chrono::steady_clock;
  Launch({"--delay", "200"}, 19200);
  auto t0 = Clock::now();
  Expect("21 24", "62 22 00 40");
  // Only a lower bound is checked, a little under the 200 ms set, because a busy machine can make
  // the answer later but not much earlier.
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(180));
  EXPECT_EQ(sim.Ask("delay 0"), "OK");
  sim.Stop();
  // 48 bytes at 2400 baud take 200 ms on the line.
  Launch({"--pace", "2400"}, 19200);
  std::string raw = "raw";
  for (int i = 0; i < 48; ++i) raw += " 55";
  t0 = Clock::now();
  sim.Control(raw);
  EXPECT_EQ(port.Read(48).size(), 48u);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(170));
}

// What the station held over time, for a client that checks answers.
TEST_F(XpnSimTest, HeldLogTellsWhatEachItemHeldWhen) {
  Launch({}, 19200);
  // Strips "OK " and keeps the simulator's own time as text, ready to be put into a held command.
  // Using its clock avoids comparing two clocks.
  auto clock = [&] { return sim.Ask("clock").substr(3); };
  const std::string t0 = clock();
  EXPECT_EQ(sim.Ask("held loco:3 0 " + t0), "OK");  // never driven yet
  // In 28-step mode bit 4 is the lowest bit of the step: 96 gives 6 * 2 + 1 = 13, less 3 for the
  // stop codes, which is step 10. Bit 7 is the direction.
  Expect("E4 12 00 03 96", "01 04 05");             // 28 steps, forward step 10
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string t1 = clock();
  Expect("E4 20 00 03 12", "01 04 05");  // F0 and F2
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string t2 = clock();
  // Equal limits ask for a single moment. Over a range, as in the next line, the value held at its
  // start comes first and each change after it; f:5 is bits 0 and 2, for F0 and F2.
  EXPECT_EQ(sim.Ask("held loco:3 " + t1 + " " + t1), "OK speed:10,f:0,steps:28,other:0");
  EXPECT_EQ(sim.Ask("held loco:3 " + t1 + " " + t2), "OK speed:10,f:0,steps:28,other:0 speed:10,f:5,steps:28,other:0");
  // 1e12 ms lies far beyond any clock value here and so means "until now".
  EXPECT_EQ(sim.Ask("held loco:3 " + t2 + " 1e12"), "OK speed:10,f:5,steps:28,other:0");
  Expect("80", "01 04 05 81 00 81");  // stopped at once, direction kept
  EXPECT_EQ(sim.Ask("held loco:3 " + clock() + " 1e12"), "OK speed:0,f:5,steps:28,other:0");
  EXPECT_EQ(sim.Ask("held cv:29 0 1e12"), "OK 6");
  EXPECT_EQ(sim.Ask("throw 5 1"), "OK");
  EXPECT_EQ(sim.Ask("held turnout:5 " + clock() + " 1e12"), "OK 2");
  EXPECT_EQ(sim.Ask("occupy 600"), "OK");
  // The input was free from the start, so both that state and the change are listed.
  EXPECT_EQ(sim.Ask("held input:600 0 1e12"), "OK 0 1");
  EXPECT_EQ(sim.Ask("held input:600 0"), "ERR usage: held ITEM FROM-MS TO-MS");
}

TEST_F(XpnSimTest, LogRecordsBothDirections) {
  const std::string log = TempPath("log");
  Launch({"--log", log}, 19200);
  Expect("21 24", "62 22 00 40");
  // The simulator is stopped before the log is read, so that everything it wrote is in the file.
  EXPECT_EQ(sim.Stop(), 0);
  std::ifstream in(log);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  // The space in front and the line end behind pin down a whole entry: one frame with its check
  // byte and nothing after it.
  EXPECT_NE(text.find(" RX 21 24 05\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" TX 62 22 00 40\n"), std::string::npos) << text;
  unlink(log.c_str());
}

}  // namespace
