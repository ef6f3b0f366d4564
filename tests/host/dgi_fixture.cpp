// The scratch folder, the simulators and the dgi runs of the fixture.
#include "dgi_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace dgitest {

void DgiFixture::SetUp() {
  char sTemplate[] = "/tmp/dgi-e2e.XXXXXX";
  ASSERT_NE(mkdtemp(sTemplate), nullptr);
  sDir_ = sTemplate;
  ASSERT_EQ(mkdir(Ports().c_str(), 0755), 0);
  ASSERT_EQ(mkdir((sDir_ + "/home").c_str(), 0755), 0);
}

void DgiFixture::TearDown() {
  for (auto& p : xSims_) p->Stop();
  xSims_.clear();
  std::error_code ec;
  if (!sDir_.empty() && !std::getenv("DGI_TEST_KEEP")) std::filesystem::remove_all(sDir_, ec);
}

simtest::SimProcess& DgiFixture::StartSim(const std::string& sProgram, int nCom, const std::vector<std::string>& xArgs) {
  std::vector<std::string> x = {"--link", PortLink(nCom), "--quiet", "--exit-on-eof"};
  x.insert(x.end(), xArgs.begin(), xArgs.end());
  xSims_.push_back(std::make_unique<simtest::SimProcess>());
  simtest::SimProcess& p = *xSims_.back();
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
    ++nLine;
  }
  return ::testing::AssertionSuccess();
}

std::string ReadFile(const std::string& sPath) {
  std::ifstream f(sPath);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace dgitest
