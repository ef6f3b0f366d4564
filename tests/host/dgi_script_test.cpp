// dgi's scripts and what a person sees: a folder or a file that cannot be
// read stops dgi before it starts the driver (exit 2), an error names the
// script's line (text and JSON), a UTF-8 byte order mark is no command, a
// failed completion is told once on a terminal, and dgi web listening on
// every address prints the addresses of this machine a phone can open.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "dgi_fixture.h"

namespace dgitest {
namespace {

using nlohmann::json;

class DgiScript : public DgiFixture {
 protected:
  std::string Write(const std::string& sName, const std::string& sText) const {
    const std::string sPath = Dir() + "/" + sName;
    std::ofstream(sPath, std::ios::binary) << sText;
    return sPath;
  }
};

TEST_F(DgiScript, AScriptThatCannotBeReadStopsDgi) {
  const std::string sFolder = Dir() + "/scripts";
  ASSERT_EQ(mkdir(sFolder.c_str(), 0755), 0);
  struct Case {
    std::string sPath;
    std::string sStderr;
  };
  std::vector<Case> xCases = {
      {sFolder, "dgi: cannot read the script " + sFolder + ": it is a folder"},
      {Dir() + "/none.dgi", "dgi: cannot read the script " + Dir() + "/none.dgi: No such file or directory"},
  };
  // Root reads any file: the mode alone shuts out only other users.
  if (getuid() != 0) {
    const std::string sLocked = Write("locked.dgi", "status\n");
    ASSERT_EQ(chmod(sLocked.c_str(), 0), 0);
    xCases.push_back({sLocked, "dgi: cannot read the script " + sLocked + ": Permission denied"});
  }
  for (const Case& c : xCases) {
    const DgiResult r = Run({"--driver", "ferlane", "--emulate", "--script", c.sPath});
    EXPECT_EQ(r.nExit, 2) << c.sPath << ": " << r.sOut << r.sErr;
    EXPECT_TRUE(Has(r.sErr, c.sStderr)) << r.sErr;
    EXPECT_FALSE(Has(r.sOut, "started:")) << "the driver was started for " << c.sPath;
  }
}

// Errors name the line; a byte order mark before the first command is
// skipped; the lines after an error still run.
TEST_F(DgiScript, ErrorsNameTheScriptLine) {
  const std::string sScript = Write("evening.dgi",
                                    "\xEF\xBB\xBF"
                                    "echo first line\n# the loco\nspeed 3 fast\nspede 3 20\nstatus\n");
  DgiResult r = Run({"--driver", "ferlane", "--emulate", "--script", sScript});
  EXPECT_EQ(r.nExit, 1) << r.sOut << r.sErr;
  EXPECT_TRUE(InOrder(r.OutLines(), {"first line", "status: OK_RD"})) << r.sOut;
  EXPECT_TRUE(Has(r.sErr, "dgi: " + sScript + ":3: speed 3 fast: usage: speed ADDR SPEED")) << r.sErr;
  EXPECT_TRUE(Has(r.sErr, "dgi: " + sScript + ":4: spede 3 20: unknown command 'spede'")) << r.sErr;
  EXPECT_FALSE(Has(r.sErr, "echo")) << r.sErr;

  r = Run({"--driver", "ferlane", "--emulate", "--json", "--script", sScript});
  std::vector<json> xErrors;
  for (const std::string& s : r.OutLines()) {
    const json j = json::parse(s, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << s;
    if (j["event"] == "error") xErrors.push_back(j);
  }
  ASSERT_EQ(xErrors.size(), 2u) << r.sOut;
  EXPECT_EQ(xErrors[0]["script"], sScript);
  EXPECT_EQ(xErrors[0]["line"], 3);
  EXPECT_EQ(xErrors[0]["reason"], "usage");
  EXPECT_EQ(xErrors[1]["line"], 4);
  EXPECT_EQ(xErrors[1]["reason"], "unknown_command");
}

// On a terminal stdout and stderr are one screen: the response line tells
// the failure, and nothing tells it again.
TEST_F(DgiScript, AFailedCompletionIsToldOnceOnATerminal) {
  simtest::SimProcess& sim = StartXpnsim(3, {"--interface", "li-usb"});
  DgiProcess dgi;
  // The commands as arguments; the watch holds them until the interface
  // is set to answer the status with an error, and Enter ends it.
  DgiProcess::Setup x = Setup({"--driver", "ferlane", "watch", "status"});
  x.bPty = true;
  ASSERT_TRUE(dgi.Start(DGI_PATH, x));
  ASSERT_NE(dgi.WaitForOutput("watching for messages", 0, kRunMs), std::string::npos) << dgi.OutputSoFar();
  EXPECT_EQ(sim.Ask("iferror 1 1"), "OK");
  dgi.Type("\r");
  const DgiResult r = dgi.Wait(kRunMs);
  EXPECT_EQ(r.nExit, 1) << r.sOut;
  const std::string sWhy = "the interface or the station reported a communication error";
  size_t nTimes = 0;
  for (size_t n = r.sOut.find(sWhy); n != std::string::npos; n = r.sOut.find(sWhy, n + 1)) ++nTimes;
  EXPECT_EQ(nTimes, 1u) << r.sOut;
  EXPECT_TRUE(Has(r.sOut, "status: failed: PROT_ERR: " + sWhy)) << r.sOut;
}

// The IPv4 addresses of this machine's interfaces that are up.
std::set<std::string> MachineAddresses() {
  std::set<std::string> x;
  ifaddrs* pList = nullptr;
  if (getifaddrs(&pList) != 0) return x;
  for (const ifaddrs* p = pList; p != nullptr; p = p->ifa_next) {
    if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET || (p->ifa_flags & IFF_UP) == 0) continue;
    char s[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr, s, sizeof s);
    if (std::string(s).rfind("127.", 0) != 0) x.insert(s);
  }
  freeifaddrs(pList);
  return x;
}

// Nothing is sent to those addresses: the test only reads what dgi prints.
TEST_F(DgiScript, ListeningOnEveryAddressPrintsTheAddressesAPhoneOpens) {
  DgiProcess dgi;
  ASSERT_TRUE(dgi.Start(DGI_PATH, Setup({"web", "--listen", "0.0.0.0:0", "--driver", "ferlane", "--emulate"})));
  const size_t n = dgi.WaitForOutput("(Ctrl-C stops dgi)", 0, kRunMs);
  if (n == std::string::npos && Has(dgi.OutputSoFar(), "built without the web panel")) GTEST_SKIP();
  ASSERT_NE(n, std::string::npos) << dgi.OutputSoFar();
  // The lines for the other addresses follow at once; the stop ends the output.
  dgi.Signal(SIGINT);
  const DgiResult r = dgi.Wait(kRunMs);
  const std::string sFirst = LineWith(r.OutLines(), "web panel on http://127.0.0.1:");
  ASSERT_FALSE(sFirst.empty()) << r.sOut;
  const std::string sPort =
      sFirst.substr(sFirst.rfind(':') + 1, sFirst.find('/', sFirst.rfind(':')) - sFirst.rfind(':') - 1);
  // Each address with its port (what follows the host may carry more).
  const std::string sAlso = "web panel also on http://";
  std::set<std::string> xPrinted;
  for (const std::string& s : r.OutLines())
    if (s.rfind(sAlso, 0) == 0) xPrinted.insert(s.substr(sAlso.size(), s.find('/', sAlso.size()) - sAlso.size()));
  std::set<std::string> xExpected;
  for (const std::string& a : MachineAddresses()) xExpected.insert(a + ":" + sPort);
  EXPECT_EQ(xPrinted, xExpected) << r.sOut;
}

}  // namespace
}  // namespace dgitest
