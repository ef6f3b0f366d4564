// Every failure dgi tells says what happened and what to try: the JSON
// "error" line with its reason word, the same sentence on stderr. The
// cases run through one dgi per driver, fed line by line while the
// simulator is set up for each (a fault, no decoder, silence); then the
// answers named for what they are (Ferlane reads turnouts and feedback
// inputs by number), Tramvel's version, the emulation's refusals and
// fixed answers, and the station's port going away and coming back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "dgi_fixture.h"

namespace dgitest {
namespace {

using nlohmann::json;

struct ReasonCase {
  const char* sControl;  // simulator control lines before the command (';' between), or null
  const char* sCmd;
  const char* sReason;
  const char* sText;     // in the error's message
};

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> x;
  std::stringstream in(s);
  for (std::string sPart; std::getline(in, sPart, ';');) x.push_back(sPart);
  return x;
}

std::vector<json> JsonLines(const DgiResult& r) {
  std::vector<json> x;
  for (const std::string& s : r.OutLines()) {
    json j = json::parse(s, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON: " << s;
    if (!j.is_discarded()) x.push_back(j);
  }
  return x;
}

class DgiFailures : public DgiFixture {
 protected:
  // dgi with --json on a kept stdin: each command after its simulator
  // controls, the next once its "done" line came.
  DgiResult RunCases(simtest::SimProcess& sim, const std::vector<std::string>& xArgs,
                     const std::vector<ReasonCase>& xCases) {
    DgiProcess dgi;
    DgiProcess::Setup x = Setup(xArgs);
    x.sStdin = "";
    x.bKeepStdin = true;
    EXPECT_TRUE(dgi.Start(DGI_PATH, x));
    size_t n = dgi.WaitForOutput("\"event\":\"start\"", 0, kRunMs);
    EXPECT_NE(n, std::string::npos) << dgi.OutputSoFar();
    for (const ReasonCase& c : xCases) {
      if (c.sControl != nullptr) {
        for (const std::string& sLine : Split(c.sControl)) EXPECT_EQ(sim.Ask(sLine), "OK") << sLine;
      }
      dgi.WriteStdin(std::string(c.sCmd) + "\n");
      n = dgi.WaitForOutput("\"event\":\"done\",\"cmd\":\"" + std::string(c.sCmd) + "\"", n, kRunMs);
      if (n == std::string::npos) {
        ADD_FAILURE() << c.sCmd << " never ended:\n" << dgi.OutputSoFar();
        break;
      }
    }
    dgi.WriteStdin("quit\n");
    return dgi.Wait(kRunMs);
  }

  // One error line per case, in order, with its reason and sentence; the
  // same sentence on stderr after the command.
  void CheckErrors(const DgiResult& r, const std::vector<ReasonCase>& xCases) {
    std::vector<json> xErrors;
    for (const json& j : JsonLines(r))
      if (j["event"] == "error") xErrors.push_back(j);
    ASSERT_EQ(xErrors.size(), xCases.size()) << r.sOut;
    for (size_t i = 0; i < xCases.size(); ++i) {
      const ReasonCase& c = xCases[i];
      const json& e = xErrors[i];
      EXPECT_EQ(e["cmd"], c.sCmd);
      EXPECT_EQ(e["reason"], c.sReason) << c.sCmd << ": " << e.dump();
      const std::string sMessage = e.value("message", "");
      EXPECT_TRUE(Has(sMessage, c.sText)) << c.sCmd << ": " << sMessage;
      EXPECT_TRUE(Has(r.sErr, "dgi: " + std::string(c.sCmd) + ": " + sMessage + "\n")) << r.sErr;
    }
  }
};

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
  const DgiResult r = RunCases(sim, {"--driver", "ferlane", "--json", "--prog-timeout", "2"}, kCases);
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
  EXPECT_TRUE(InOrder(r.OutLines(),
                      {"detector 1: OK_RD RCV_ACCESSORY_INFO: turnout 1 not operated (Ferlane reads numbers 1 to 256 as "
                       "turnouts; its feedback inputs are 513 to 1024)",
                       "acc 515: OK_RD RCV_DETECTOR_INFO: input 515 free (inputs 513-516: all free) (Ferlane reads "
                       "numbers from 513 as feedback inputs)",
                       "turnout 257: on XpressNet turnouts 257-512 share their addresses with the feedback inputs "
                       "513-1024",
                       "(inputs 513-1024; 1-256 read a turnout's position)"}));
}

TEST_F(DgiFailures, TramvelTellsItsVersionAndWhyACvFailed) {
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
      {"cv-read-delay 600000", "cv read 2", "timeout", "no response from the driver within 2 s"},
  };
  std::vector<ReasonCase> xAll = {{nullptr, "version", "", ""}};
  xAll.insert(xAll.end(), kCases.begin(), kCases.end());
  const DgiResult r = RunCases(sim,
                               {"--driver", "tramvel", "--host-folder", Dir() + "/host", "--json", "--prog-timeout", "2"},
                               xAll);
  if (Has(r.sErr, "no station found")) GTEST_SKIP() << "libtramvel.so cannot start against dccppsim: " << r.sErr;
  EXPECT_EQ(r.nExit, 1) << r.sErr;
  CheckErrors(r, kCases);
  // The version its start found; no request the driver leaves without a completion.
  bool bVersion = false;
  for (const json& j : JsonLines(r)) {
    EXPECT_FALSE(j["event"] == "response" && j["request"] == "DDGL_CommandStationVersionRequest") << j.dump();
    if (j["event"] == "info" && j.value("cmd", "") == "version") {
      bVersion = true;
      EXPECT_EQ(j["version"], "V-1.2.1+");
    }
  }
  EXPECT_TRUE(bVersion) << r.sOut;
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
