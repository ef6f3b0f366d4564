// A test host for Ferlane's start-up and displays: the real libferlane.so
// loaded with dlopen, its DDGL_ exports and DGI_SetHostUi, a fixture with a
// scratch working folder (for "XpressNet.txt"), a DGI_PORT_DIR, the host UI
// that records every box and plays the start dialog, xpnsim processes on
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

#include "dgi_host.h"
#include "dgi_hostui.h"
#include "sim_process.h"
#include "test_support.h"

namespace e2e {

using Bytes = std::vector<uint8_t>;

// Deadline for anything that should happen soon; a passing run never waits it out.
constexpr int kDeadlineMs = 20000;

// ---- the loaded driver -----------------------------------------------------------

struct Ferlane {
  using ParamsFn = int32_t(DGI_CALL*)(ServerParams*);
  using PollFn = int32_t(DGI_CALL*)(ServerParams*, DgiResponse*);
  using RequestFn = int32_t(DGI_CALL*)(ServerParams*, DgiRequest*);

  int32_t(DGI_CALL* Register)(int32_t, const char**, const char**, const char***, const char***) = nullptr;
  ParamsFn StartServer = nullptr;
  ParamsFn StopServer = nullptr;
  ParamsFn DisplayServer = nullptr;
  ParamsFn DisplayError = nullptr;
  ParamsFn DisplayServerStatus = nullptr;
  ParamsFn DisplayStatistics = nullptr;
  ParamsFn DisplayRcvBuffer = nullptr;
  ParamsFn DisplayCmdFifo = nullptr;
  PollFn GetNextExpectedResponse = nullptr;
  PollFn GetNextUnExpectedMessage = nullptr;
  RequestFn DirectCVRead = nullptr;
  RequestFn SetAccessoryState = nullptr;
  RequestFn CommandStationStatusRequest = nullptr;
  RequestFn ResumeOperations = nullptr;
  void(DGI_CALL* SetHostUi)(const DgiHostUi*) = nullptr;

  // Loaded once per process (FERLANE_PATH); null when it cannot be loaded.
  static const Ferlane* Get();
};

// A start with a serial interface other than LI-USB rewrites two send rows
// for the rest of the library's life; tests that need the rows as tabled
// run only in a process where that has not happened.
void NoteSerialStart();
bool SerialStartSeen();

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

// A pseudo-terminal whose master only listens: everything the driver
// writes is collected at once (a purge of the slave would drop unread
// bytes), and the held slave shows the line settings the port is left with.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  bool Ok() const { return pty_.Ok(); }
  const std::string& SlavePath() const { return pty_.SlavePath(); }
  int HeldSlaveFd() const { return pty_.HeldSlaveFd(); }
  Bytes Received();

 private:
  dgitest::PtyPair pty_;
  std::mutex mutex_;
  Bytes received_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// Raw 8N1 at the rate given, without hardware flow control: a state the
// driver's own settings never leave behind.
bool SetLine(int fd, unsigned nBaud, bool bCrtscts);
// Rate (in baud) and CRTSCTS of the tty behind fd; false when unreadable.
bool GetLine(int fd, unsigned* pnBaud, bool* pbCrtscts);
bool GetLineOfPath(const std::string& sPath, unsigned* pnBaud, bool* pbCrtscts);
// Descriptors of this process open on the tty at sPath.
int OpenCount(const std::string& sPath);

// The text of DDGL_DisplayServer for a detected interface.
inline std::string ServerText(const std::string& sCom, const std::string& sBaud, const std::string& sAddress,
                              const std::string& sHw, const std::string& sSw, const std::string& sStation,
                              const std::string& sCsVersion, const std::string& sProtocol, const std::string& sZ21) {
  return "COM port:\t\t\t" + sCom + "\nBaud rate:    \t\t\t" + sBaud + "\nInterface address:\t\t\t" + sAddress +
         "\nInterface Hw version:    \t\t" + sHw + "\nInterface Sw version:    \t\t" + sSw +
         "\nCommand Station:\t\t\t" + sStation + "\nCommand Station Sw version:\t\t" + sCsVersion +
         "\nProtocol:\t\t\t\t" + sProtocol + "\nZ21:\t\t\t\t" + sZ21 + "\n";
}

bool Contains(const Bytes& hay, const Bytes& needle);
std::string ReadFile(const std::string& sPath);

// ---- the fixture --------------------------------------------------------------------------

class FerlaneTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // xpnsim on COMn with its log; extra args such as {"--interface", "li-usb"}.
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

  std::string DumpFilePath() const { return sWorkDir + "/XpressNet.txt"; }

  const Ferlane* f = nullptr;
  ServerParams params{};
  DgiRequest request{};
  BoxLog boxes;
  std::vector<DgiMessage> messages;
  // Plays the start dialog; empty: Enter (the automatic choices).
  std::function<void(DgiHostDialog*)> dialog;
  std::string sWorkDir;

 private:
  std::string sOldDir_;
  std::unique_ptr<dgitest::PortDir> ports_;
  std::unique_ptr<dgitest::HostUiScope> ui_;
  std::vector<std::unique_ptr<simtest::SimProcess>> sims_;
  std::vector<std::pair<int, std::string>> logs_;
  std::vector<std::unique_ptr<SilentPort>> silent_;
};

}  // namespace e2e
