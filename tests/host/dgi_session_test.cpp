// dgi at a terminal, as a person uses it: dgi runs on a pseudo-terminal
// against xpnsim; the test types and reads the screen. The prompt comes, a
// typo is told and the session goes on, help lists the commands, a message
// arriving at the prompt is printed above it, a long CV read shows its
// progress, and the history is kept.
#include <gtest/gtest.h>

#include "dgi_fixture.h"

namespace dgitest {
namespace {

constexpr const char* kPrompt = "dgi> ";

class DgiSession : public DgiFixture {};

TEST_F(DgiSession, APersonAtTheTerminal) {
  simtest::SimProcess& sim = StartXpnsim(3, {"--interface", "li-usb", "--prog-time", "1500"});
  DgiProcess dgi;
  DgiProcess::Setup x = Setup({"--driver", "ferlane"});
  x.bPty = true;
  ASSERT_TRUE(dgi.Start(DGI_PATH, x));
  size_t n = dgi.WaitForOutput(kPrompt, 0, kSoonMs);
  ASSERT_NE(n, std::string::npos) << dgi.OutputSoFar();

  // A typo: said clearly, and the prompt is back.
  dgi.Type("spede 3 20\r");
  n = dgi.WaitForOutput("dgi: spede 3 20: unknown command 'spede' (help lists the commands)", n, kSoonMs);
  ASSERT_NE(n, std::string::npos) << dgi.OutputSoFar();
  n = dgi.WaitForOutput(kPrompt, n, kSoonMs);
  ASSERT_NE(n, std::string::npos) << dgi.OutputSoFar();

  dgi.Type("help\r");
  for (const char* s : {"speed ADDR SPEED [forward|reverse] [14|27|28|128]", "f ADDR N|all on|off", "cv read CV",
                        "service enter|exit", "[not offered by this driver]", "quit"}) {
    const size_t nAt = dgi.WaitForOutput(s, n, kSoonMs);
    EXPECT_NE(nAt, std::string::npos) << s << " not in help:\n" << dgi.OutputSoFar();
  }
  n = dgi.WaitForOutput(kPrompt, n, kSoonMs);
  ASSERT_NE(n, std::string::npos);

  dgi.Type("status\r");
  n = dgi.WaitForOutput("status: OK_RD RCV_CMDSTATION_STATUS: track power on", n, kSoonMs);
  ASSERT_NE(n, std::string::npos) << dgi.OutputSoFar();
  n = dgi.WaitForOutput(kPrompt, n, kSoonMs);
  ASSERT_NE(n, std::string::npos);

  // A detector change while the person thinks: printed, prompt redrawn.
  EXPECT_EQ(sim.Ask("occupy 514"), "OK");
  n = dgi.WaitForOutput("message: RCV_DETECTOR_BROADCAST: inputs 513-516: 514 occupied", n, kSoonMs);
  ASSERT_NE(n, std::string::npos) << dgi.OutputSoFar();
  n = dgi.WaitForOutput(kPrompt, n, kSoonMs);
  ASSERT_NE(n, std::string::npos) << dgi.OutputSoFar();

  // A CV read takes a while: the terminal shows it is being waited for.
  dgi.Type("cv read 1\r");
  const size_t nProgress = dgi.WaitForOutput("cv read 1: waiting for the programming track", n, kRunMs);
  EXPECT_NE(nProgress, std::string::npos) << dgi.OutputSoFar();
  n = dgi.WaitForOutput("CV 1 = 3", n, kRunMs);
  ASSERT_NE(n, std::string::npos) << dgi.OutputSoFar();

  dgi.Type("quit\r");
  const DgiResult r = dgi.Wait(kRunMs);
  // The typo was a failed command.
  EXPECT_EQ(r.nExit, 1) << r.sOut;
  EXPECT_TRUE(Has(r.sOut, "stopped")) << r.sOut;
  const std::string sHistory = ReadFile(Dir() + "/home/.config/dgi/history");
  EXPECT_TRUE(Has(sHistory, "status")) << sHistory;
  EXPECT_TRUE(Has(sHistory, "spede")) << sHistory;
}

// The end of input (Ctrl-D at the prompt) stops the driver as quit does;
// Ctrl-C stops it too, and says so in the exit code.
struct EndCase {
  const char* sKeys;
  int nExit;
  const char* sLast;
};

class DgiSessionEnd : public DgiFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DgiSessionEnd, TheKeyStopsTheDriver) {
  DgiProcess dgi;
  DgiProcess::Setup x = Setup({"--driver", "ferlane", "--emulate"});
  x.bPty = true;
  ASSERT_TRUE(dgi.Start(DGI_PATH, x));
  size_t n = dgi.WaitForOutput(kPrompt, 0, kSoonMs);
  ASSERT_NE(n, std::string::npos) << dgi.OutputSoFar();
  dgi.Type("power off\r");
  n = dgi.WaitForOutput("message: RCV_TRACK_POWER_OFF: track power off", n, kSoonMs);
  ASSERT_NE(n, std::string::npos) << dgi.OutputSoFar();
  n = dgi.WaitForOutput(kPrompt, n, kSoonMs);
  ASSERT_NE(n, std::string::npos) << dgi.OutputSoFar();
  dgi.Type(GetParam().sKeys);
  const DgiResult r = dgi.Wait(kRunMs);
  EXPECT_EQ(r.nExit, GetParam().nExit) << r.sOut;
  EXPECT_TRUE(Has(r.sOut.substr(n), GetParam().sLast)) << r.sOut;
}

INSTANTIATE_TEST_SUITE_P(Keys, DgiSessionEnd,
                         ::testing::Values(EndCase{"\x04", 0, "\r\nstopped; dump file "},
                                           EndCase{"\x03", 130, "\r\nstopped (interrupted); dump file "}),
                         [](const ::testing::TestParamInfo<EndCase>& i) {
                           return std::string(i.param.nExit == 0 ? "ctrl_d" : "ctrl_c");
                         });

}  // namespace
}  // namespace dgitest
