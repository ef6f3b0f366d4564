// A test host for the drivers' end-to-end tests: the real driver library
// loaded with dlopen, its DDGL_ exports and DGI_SetHostUi, a fixture with a
// scratch working folder (for the dump files), a DGI_PORT_DIR, the host UI
// that records every box and plays the start dialog, simulator processes on
// COMn links, and silent pseudo-terminals.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dgi_exports.h"
#include "dgi_host.h"
#include "dgi_hostui.h"
#include "silent_port.h"
#include "sim_process.h"
#include "test_support.h"

namespace e2e {

using Bytes = std::vector<uint8_t>;

// Deadline for anything that should happen soon; a passing run never waits it out.
constexpr int kDeadlineMs = 20000;

// ---- the loaded driver -----------------------------------------------------------

// Every export of the list (dgi_exports.h), looked up by name in the
// loaded library; the ones it lacks stay null.
struct DriverLib {
  using ParamsFn = int32_t(DGI_CALL*)(ServerParams*);
  using PollFn = int32_t(DGI_CALL*)(ServerParams*, DgiResponse*);
  using RequestFn = int32_t(DGI_CALL*)(ServerParams*, DgiRequest*);
#define DRIVER_LIB_FIELD(name, result, params, drivers) result(DGI_CALL* name) params = nullptr;
  DGI_EXPORT_LIST(DRIVER_LIB_FIELD)
#undef DRIVER_LIB_FIELD
  void(DGI_CALL* SetHostUi)(const DgiHostUi*) = nullptr;
  void* pHandle = nullptr;

  // Loaded once per process and path; null when it cannot be loaded or
  // lacks an export both drivers have (or the host UI extension).
  static const DriverLib* Get(const char* sPath);
};

// ---- boxes -----------------------------------------------------------------------------

struct Box {
  std::string sText;
  std::string sCaption;
  uint32_t nType = 0;
};

// Boxes come from the host thread and from the interface thread.
class BoxLog {
 public:
  void Add(Box box);
  std::vector<Box> All();
  std::vector<Box> WithCaption(const std::string& sCaption);
  void Clear();
  // Called inside ShowMessage, before the box is recorded; may block.
  void SetHook(std::function<void(const Box&)> hook);

 private:
  std::mutex mutex_;
  std::vector<Box> boxes_;
  std::function<void(const Box&)> hook_;
};

// ---- a port nobody answers on ------------------------------------------------------------

using dgitest::GetLine;
using dgitest::SetLine;
using dgitest::SilentPort;
bool GetLineOfPath(const std::string& sPath, unsigned* pnBaud, bool* pbCrtscts);
// Descriptors of this process open on the tty at sPath.
int OpenCount(const std::string& sPath);

bool Contains(const Bytes& hay, const Bytes& needle);
std::string ReadFile(const std::string& sPath);
// Runs the program xArgs[0] with its arguments in folder sDir (with this
// process's environment) to its end; its wait status.
int RunProgram(const std::vector<std::string>& xArgs, const std::string& sDir);

// ---- the fixture --------------------------------------------------------------------------

class DriverTest : public ::testing::Test {
 protected:
  // The driver under test and the simulator StartSim runs.
  DriverTest(const char* sLibPath, const char* sSimPath) : sLibPath_(sLibPath), sSimPath_(sSimPath) {}
  void SetUp() override;
  void TearDown() override;

  // The simulator on COMn with its log; extra args such as {"--interface", "li-usb"}.
  simtest::SimProcess& StartSim(int nPort, const std::vector<std::string>& args);
  // Every byte the simulator on COMn received from the driver, in order.
  Bytes SimRx(int nPort);
  // A silent pseudo-terminal on COMn.
  SilentPort& AddSilentPort(int nPort);

  int32_t Start() { return f->StartServer(&params); }
  int32_t Stop() { return f->StopServer(&params); }

  // Polls until a response arrives (messages are collected meanwhile).
  std::optional<DgiResponse> WaitResponse(int nTimeoutMs = kDeadlineMs);
  // Polls messages until one with the code arrives.
  bool WaitMessage(int32_t nRcvCode, int nTimeoutMs = kDeadlineMs);
  void PollMessages();

  // The one box shown by fn, with its caption; fails when not exactly one.
  std::optional<Box> OnlyBox(const std::function<void()>& fn);

  std::string InWorkDir(const std::string& sName) const { return sWorkDir + "/" + sName; }

  const DriverLib* f = nullptr;
  ServerParams params{};
  DgiRequest request{};
  BoxLog boxes;
  std::vector<DgiMessage> messages;
  // The host's tick, handed over with every message poll.
  int32_t nTick = 0;
  // Plays the start dialog; empty: Enter (the automatic choices).
  std::function<void(DgiHostDialog*)> dialog;
  std::string sWorkDir;

 private:
  const char* sLibPath_;
  const char* sSimPath_;
  std::string sOldDir_;
  std::unique_ptr<dgitest::PortDir> ports_;
  std::unique_ptr<dgitest::HostUiScope> ui_;
  std::vector<std::unique_ptr<simtest::SimProcess>> sims_;
  std::vector<std::pair<int, std::string>> logs_;
  std::vector<std::unique_ptr<SilentPort>> silent_;
};

}  // namespace e2e
