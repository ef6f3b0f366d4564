// The fixture of the dgi end-to-end tests: a scratch folder (the working
// folder of dgi, its HOME, the port folder with COMn links), simulators on
// those links, dgi runs, and small readers of its output.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "dgi_process.h"
#include "sim_process.h"

namespace dgitest {

// A command that fails: the simulator's control lines before it (';'
// between, or null), and the reason and the sentence its error must carry.
struct ReasonCase {
  const char* sControl;
  const char* sCmd;
  const char* sReason;
  const char* sText;  // in the error's message
};

// Long enough for a loaded machine; a passing run never waits this long.
constexpr int kSoonMs = 20000;
// A whole dgi run, which may include a programming-track operation.
constexpr int kRunMs = 90000;

class DgiFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string& Dir() const { return sDir_; }
  std::string Ports() const { return sDir_ + "/ports"; }
  std::string PortLink(int nCom) const { return Ports() + "/COM" + std::to_string(nCom); }

  // A simulator on COMn; its control channel is the returned process.
  simtest::SimProcess& StartSim(const std::string& sProgram, int nCom, const std::vector<std::string>& xArgs);
  simtest::SimProcess& StartXpnsim(int nCom, const std::vector<std::string>& xArgs);
  simtest::SimProcess& StartDccppsim(int nCom, const std::vector<std::string>& xArgs);

  // dgi in the scratch folder, with --port-dir and its own HOME.
  DgiProcess::Setup Setup(const std::vector<std::string>& xArgs) const;
  DgiResult Run(const std::vector<std::string>& xArgs, int nTimeoutMs = kRunMs) const;
  // dgi (xArgs with --json) on a kept stdin: each command after its
  // simulator controls, the next once its "done" line came; then quit.
  DgiResult RunCases(simtest::SimProcess& sim, const std::vector<std::string>& xArgs,
                     const std::vector<ReasonCase>& xCases) const;
  // One error line per case, in order, with its reason and sentence, and
  // the same sentence on stderr after the command.
  static void CheckErrors(const DgiResult& r, const std::vector<ReasonCase>& xCases);

 private:
  std::string sDir_;
  std::vector<std::unique_ptr<simtest::SimProcess>> xSims_;
};

bool Has(const std::string& s, const std::string& sPart);
// The first line holding sPart, or "".
std::string LineWith(const std::vector<std::string>& xLines, const std::string& sPart);
// Every fragment appears, each in a later line than the one before.
::testing::AssertionResult InOrder(const std::vector<std::string>& xLines, const std::vector<std::string>& xParts);
std::string ReadFile(const std::string& sPath);
// The JSON lines of a --json run.
std::vector<nlohmann::json> JsonLines(const DgiResult& r);

}  // namespace dgitest
