// Every failure dgi tells says what happened and what to try: the JSON
// "error" line with its reason word, the same sentence on stderr. The
// cases run through one dgi, fed line by line while the simulator is set
// up for each (a fault, no decoder, silence); then the answers named for
// what they are (Ferlane reads turnouts and feedback inputs by number),
// the emulation's refusals and fixed answers, and the station's port
// going away and coming back. Tramvel's are in dgi_tramvel_test.cpp.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dgi_fixture.h"

namespace dgitest {
namespace {

using nlohmann::json;

class DgiFailures : public DgiFixture {};

TEST_F(DgiFailures, FerlaneTellsEachFailureWithItsReason) {
  simtest::SimProcess& sim = StartXpnsim(3, {"--interface", "li-usb"});
  const std::vector<ReasonCase> kCases = {
      {nullptr, "statsu", "unknown_command", "unknown command 'statsu' (help lists the commands)"},
      {nullptr, "speed 3 fast", "usage", "usage: speed ADDR SPEED [forward|reverse] [14|27|28|128]"},
      {nullptr, "speed 3 127", "out_of_range", "speed 127 is above 126, the top speed with 128 speed steps"},
      {nullptr, "loco 10000", "out_of_range", "locomotive address 10000 is out of range: Ferlane takes 0 to 9999"},
      {nullptr, "cv read 257", "out_of_range", "CV 257 is out of range: Ferlane takes 1 to 256"},
      {nullptr, "acc 300", "out_of_range",
       "turnout 300 is out of range: Ferlane takes 1 to 256 (the turnouts whose position it reads back; numbers 513 "
       "to 1024 read feedback inputs)"},
      {nullptr, "detector 300", "out_of_range",
       "detector input 300 is out of range: Ferlane takes 513 to 1024 (numbers 1 to 256 read a turnout's position)"},
      {nullptr, "acc 1025 thrown", "out_of_range", "turnout 1025 is out of range: Ferlane takes 1 to 1024"},
      {nullptr, "service enter", "not_offered",
       "not offered by Xpressnet (Lenz/Roco) (it has no DDGL_EnterServiceMode)"},
      {"iferror 1 1", "status", "station_error",
       "the interface or the station reported a communication error; try again"},
      {"prog nodecoder", "cv read 1", "cv_failed",
       "the station could not read CV 1: no decoder answered on the programming track; put the locomotive on the "
       "programming track"},
      {"prog short", "cv write 2 5", "prog_short", "short circuit on the programming track at CV 2"},
      {"prog decoder;prog-time 600000", "cv read 3", "prog_busy",
       "the station was still busy programming after 2 s (--prog-timeout waits longer)"},
      {"prog-finish;prog-time 100;silent on", "loco 3", "no_answer",
       "the station gave no valid answer (a read error, or no answer in time); check that it is switched on"},
  };
  const DgiResult r = RunCases(sim, {"--driver", "ferlane", "--prog-timeout", "2"}, kCases);
  EXPECT_EQ(r.nExit, 1) << r.sErr;
  CheckErrors(r, kCases);
  // A failed response says the same in its own line, with its reason.
  bool bSeen = false;
  for (const json& j : JsonLines(r)) {
    if (j["event"] != "response" || j["cmd"] != "status" || j["ok"] != false) continue;
    bSeen = true;
    EXPECT_EQ(j["reason"], "station_error");
    EXPECT_TRUE(Has(j["text"], "communication error")) << j.dump();
  }
  EXPECT_TRUE(bSeen) << r.sOut;
}

// Ferlane reads turnouts (1-256) and feedback inputs (513-1024) through one
// request: the answer says which it is, and setting a turnout whose
// outputs come back as inputs says so.
TEST_F(DgiFailures, FerlaneAnswersAreNamedForWhatTheyAre) {
  StartXpnsim(3, {"--interface", "li-usb"});
  const DgiResult r = Run({"--driver", "ferlane", "detector 1", "acc 515", "acc 257 thrown", "help detector"});
  EXPECT_EQ(r.nExit, 0) << r.sOut << r.sErr;
  EXPECT_TRUE(InOrder(
      r.OutLines(), {"detector 1: OK_RD RCV_ACCESSORY_INFO: turnout 1 not operated (Ferlane reads numbers 1 to 256 as "
                     "turnouts; its feedback inputs are 513 to 1024)",
                     "acc 515: OK_RD RCV_DETECTOR_INFO: input 515 free (inputs 513-516: all free) (Ferlane reads "
                     "numbers from 513 as feedback inputs)",
                     "turnout 257: on XpressNet turnouts 257-512 share their addresses with the feedback inputs "
                     "513-1024",
                     "(inputs 513-1024; 1-256 read a turnout's position)"}));
}

// The emulation refuses at once what it cannot answer, and says which of
// its answers are fixed frames.
TEST_F(DgiFailures, TheEmulationDoesNotPretend) {
  const DgiResult r = Run({"--driver", "ferlane", "--emulate", "--json", "cv read 1", "cv write 1 3", "version",
                           "speed 3 50", "loco 3", "acc 5 thrown", "acc 5"});
  EXPECT_EQ(r.nExit, 1) << r.sOut << r.sErr;
  std::vector<json> xErrors;
  std::map<std::string, json> xLast;
  for (const json& j : JsonLines(r)) {
    if (j["event"] == "error") xErrors.push_back(j);
    if (j["event"] == "response") xLast[j["cmd"]] = j;
  }
  ASSERT_EQ(xErrors.size(), 3u) << r.sOut;
  for (const json& e : xErrors) EXPECT_EQ(e["reason"], "emulation") << e.dump();
  EXPECT_TRUE(Has(xErrors[0]["message"], "the emulation has no programming track: it gives no CV values"));
  // Nothing was sent for them: no response came.
  EXPECT_EQ(xLast.count("cv read 1"), 0u);
  EXPECT_EQ(xLast.count("version"), 0u);
  EXPECT_TRUE(Has(xLast["loco 3"]["text"], "(the emulation's fixed answer, not the layout's)")) << xLast["loco 3"];
  EXPECT_TRUE(Has(xLast["acc 5"]["text"], "(the emulation's fixed answer, not the layout's)")) << xLast["acc 5"];
}

// The device of the station's port goes away and comes back: said as it
// happens, without 'errors on'.
TEST_F(DgiFailures, APortLostAndBackIsTold) {
  simtest::SimProcess& sim = StartXpnsim(3, {"--interface", "li-usb"});
  DgiProcess dgi;
  DgiProcess::Setup x = Setup({"--driver", "ferlane"});
  x.sStdin = "";
  x.bKeepStdin = true;
  ASSERT_TRUE(dgi.Start(DGI_PATH, x));
  size_t n = dgi.WaitForOutput("started: ", 0, kRunMs);
  ASSERT_NE(n, std::string::npos) << dgi.OutputSoFar();
  sim.Stop();  // its link goes with it
  n = dgi.WaitForOutput("port lost: COM3 (" + PortLink(3) + ") is gone; the driver opens it again every second", n,
                        kSoonMs);
  ASSERT_NE(n, std::string::npos) << dgi.OutputSoFar();
  StartXpnsim(3, {"--interface", "li-usb"});
  n = dgi.WaitForOutput("port back: COM3 (" + PortLink(3) + ") is there again", n, kSoonMs);
  EXPECT_NE(n, std::string::npos) << dgi.OutputSoFar();
  dgi.WriteStdin("quit\n");
  dgi.Wait(kRunMs);
}

}  // namespace
}  // namespace dgitest
