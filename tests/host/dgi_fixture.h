// The fixture of the dgi end-to-end tests: a scratch folder (the working
// folder of dgi, its HOME, the port folder with COMn links), simulators on
// those links, dgi runs, and small readers of its output.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dgi_process.h"
#include "sim_process.h"

namespace dgitest {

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

}  // namespace dgitest
