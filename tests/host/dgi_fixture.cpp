// The scratch folder, the simulators and the dgi runs of the fixture.
#include "dgi_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using nlohmann::json;

namespace dgitest {

void DgiFixture::SetUp() {
  // mkdtemp writes the real name over the six X's, so this must be a writable array and not a
  // pointer to a literal.
  char sTemplate[] = "/tmp/dgi-e2e.XXXXXX";
  ASSERT_NE(mkdtemp(sTemplate), nullptr);
  // Set only once the folder exists: if mkdtemp fails, sDir_ stays empty and TearDown removes
  // nothing.
  sDir_ = sTemplate;
  ASSERT_EQ(mkdir(Ports().c_str(), 0755), 0);
  ASSERT_EQ(mkdir((sDir_ + "/home").c_str(), 0755), 0);
}

void DgiFixture::TearDown() {
  // The simulators stop before the folder goes, since their COMn links live in it.
  for (auto& p : xSims_) p->Stop();
  xSims_.clear();
  std::error_code ec;
  // Setting DGI_TEST_KEEP to anything, even an empty value, keeps the folder; the error_code form
  // keeps a failed removal from throwing.
  if (!sDir_.empty() && !std::getenv("DGI_TEST_KEEP")) std::filesystem::remove_all(sDir_, ec);
}

simtest::SimProcess& DgiFixture::StartSim(const std::string& sProgram, int nCom,
                                          const std::vector<std::string>& xArgs) {
  std::vector<std::string> x = {"--link", PortLink(nCom), "--quiet", "--exit-on-eof"};
  x.insert(x.end(), xArgs.begin(), xArgs.end());
  // Held by pointer so that the reference returned here stays valid when a later StartSim makes
  // the vector grow; tests hold several simulators at once.
  xSims_.push_back(std::make_unique<simtest::SimProcess>());
  simtest::SimProcess& p = *xSims_.back();
  // EXPECT and not ASSERT, because gtest's fatal checks need a function returning void; after a
  // failure the caller still gets the process.
  EXPECT_TRUE(p.Start(sProgram, x, kSoonMs)) << sProgram;
  // The link exists once the LINK line came.
  EXPECT_EQ(p.ReadLine(kSoonMs).rfind("LINK ", 0), 0u);
  return p;
}

simtest::SimProcess& DgiFixture::StartXpnsim(int nCom, const std::vector<std::string>& xArgs) {
  return StartSim(XPNSIM_PATH, nCom, xArgs);
}

simtest::SimProcess& DgiFixture::StartDccppsim(int nCom, const std::vector<std::string>& xArgs) {
  return StartSim(DCCPPSIM_PATH, nCom, xArgs);
}

DgiProcess::Setup DgiFixture::Setup(const std::vector<std::string>& xArgs) const {
  DgiProcess::Setup x;
  x.xArgs = {"--port-dir", Ports()};
  x.xArgs.insert(x.xArgs.end(), xArgs.begin(), xArgs.end());
  x.xEnv["HOME"] = sDir_ + "/home";
  x.xEnv["XDG_CONFIG_HOME"] = std::nullopt;
  x.xEnv["DGI_PORT_DIR"] = std::nullopt;
  x.sCwd = sDir_;
  return x;
}

DgiResult DgiFixture::Run(const std::vector<std::string>& xArgs, int nTimeoutMs) const {
  return RunDgi(DGI_PATH, Setup(xArgs), nTimeoutMs);
}

namespace {

// "a;b" gives two parts and a trailing ';' adds none, but "a;;b" gives an empty one in the middle.
std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> x;
  std::stringstream in(s);
  for (std::string sPart; std::getline(in, sPart, ';');) x.push_back(sPart);
  return x;
}

}  // namespace

DgiResult DgiFixture::RunCases(simtest::SimProcess& sim, const std::vector<std::string>& xArgs,
                               const std::vector<ReasonCase>& xCases) const {
  DgiProcess dgi;
  DgiProcess::Setup x = Setup(xArgs);
  x.xArgs.push_back("--json");
  x.sStdin = "";
  x.bKeepStdin = true;
  EXPECT_TRUE(dgi.Start(DGI_PATH, x));
  // n takes the result of each wait and is where the next one starts searching, so the search
  // moves forward through the output.
  size_t n = dgi.WaitForOutput("\"event\":\"start\"", 0, kRunMs);
  EXPECT_NE(n, std::string::npos) << dgi.OutputSoFar();
  for (const ReasonCase& c : xCases) {
    if (c.sControl != nullptr) {
      // Each control must be acknowledged before the command is written, so the simulator is
      // already in the wanted state when dgi acts on it.
      for (const std::string& sLine : Split(c.sControl)) EXPECT_EQ(sim.Ask(sLine), "OK") << sLine;
    }
    dgi.WriteStdin(std::string(c.sCmd) + "\n");
    n = dgi.WaitForOutput("\"event\":\"done\",\"cmd\":\"" + std::string(c.sCmd) + "\"", n, kRunMs);
    if (n == std::string::npos) {
      ADD_FAILURE() << c.sCmd << " never ended:\n" << dgi.OutputSoFar();
      // The remaining cases are not sent, but dgi is still told to quit and its output so far is
      // returned.
      break;
    }
  }
  dgi.WriteStdin("quit\n");
  return dgi.Wait(kRunMs);
}

void DgiFixture::CheckErrors(const DgiResult& r, const std::vector<ReasonCase>& xCases) {
  std::vector<json> xErrors;
  for (const json& j : JsonLines(r))
    if (j["event"] == "error") xErrors.push_back(j);
  // Equal counts make the shared index below valid; a mismatch leaves this function only, and the
  // calling test goes on.
  ASSERT_EQ(xErrors.size(), xCases.size()) << r.sOut;
  for (size_t i = 0; i < xCases.size(); ++i) {
    const ReasonCase& c = xCases[i];
    const json& e = xErrors[i];
    EXPECT_EQ(e["cmd"], c.sCmd);
    EXPECT_EQ(e["reason"], c.sReason) << c.sCmd << ": " << e.dump();
    const std::string sMessage = e.value("message", "");
    EXPECT_TRUE(Has(sMessage, c.sText)) << c.sCmd << ": " << sMessage;
    // The whole message is wanted here, not just the fragment sText: command "status" with message
    // "no answer" needs "dgi: status: no answer" and a line end.
    EXPECT_TRUE(Has(r.sErr, "dgi: " + std::string(c.sCmd) + ": " + sMessage + "\n")) << r.sErr;
  }
}

std::vector<json> JsonLines(const DgiResult& r) {
  std::vector<json> x;
  for (const std::string& s : r.OutLines()) {
    // With exceptions off, a bad line comes back as discarded; it fails the test but the lines
    // after it are still read.
    json j = json::parse(s, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON: " << s;
    if (!j.is_discarded()) x.push_back(j);
  }
  return x;
}

bool Has(const std::string& s, const std::string& sPart) { return s.find(sPart) != std::string::npos; }

std::string LineWith(const std::vector<std::string>& xLines, const std::string& sPart) {
  for (const std::string& s : xLines)
    if (Has(s, sPart)) return s;
  return {};
}

::testing::AssertionResult InOrder(const std::vector<std::string>& xLines, const std::vector<std::string>& xParts) {
  size_t nLine = 0;
  for (const std::string& sPart : xParts) {
    while (nLine < xLines.size() && !Has(xLines[nLine], sPart)) ++nLine;
    if (nLine == xLines.size()) {
      std::string sAll;
      for (const std::string& s : xLines) sAll += "\n  " + s;
      return ::testing::AssertionFailure() << "no line with '" << sPart << "' (in order) in:" << sAll;
    }
    // Moves past the matched line, so one line can't serve two fragments: "a" then "b" fails on
    // the single line "a b".
    ++nLine;
  }
  return ::testing::AssertionSuccess();
}

// A file that can't be opened reads as "", the same as an empty one.
std::string ReadFile(const std::string& sPath) {
  std::ifstream f(sPath);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace dgitest
