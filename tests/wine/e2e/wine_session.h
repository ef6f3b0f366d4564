// The Linux side of the Windows runs: the test host (host/wine_host.cpp)
// started under Wine as a child process and driven line by line, the
// simulators on pseudo-terminals that Wine's dosdevices/comN links name,
// and a fixture with a scratch working folder (the host's current folder,
// where the drivers write their dump files).
//
// run_wine.sh sets the scene: WINEPREFIX (a prefix made for these tests),
// DISPLAY (an Xvfb of xvfb-run) and a running wineserver. Without them the
// tests skip.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_wire.h"
#include "silent_port.h"
#include "sim_process.h"
#include "test_support.h"

namespace winetest {

using Bytes = std::vector<uint8_t>;

// Long enough for Wine on a loaded machine; a passing test never waits it out.
constexpr int kWaitMs = 20000;

// ---- what the host reports ------------------------------------------------------------

struct Box {
  std::string sCaption;
  std::string sText;
  std::string sIcon;     // information, error, warning, question, none
  std::string sButtons;  // "OK", "OK,Cancel", ...
  std::string sOwner;    // host (the host's window), none, other
  std::string sThread;   // main (the host's calling thread) or other
  bool operator==(const Box&) const = default;
};
void PrintTo(const Box& b, std::ostream* pOut);

// One reply block: detail lines, the boxes met meanwhile, the closing line.
struct Reply {
  bool bOk = false;
  std::string sClosing;              // without "ok " / "err "
  std::vector<std::string> details;  // "obs ...", "msg ...", "val ..." lines
  std::vector<Box> boxes;

  // The first word of the closing line as a number (a call's result).
  int Result() const;
  // key=value words of the closing line.
  std::map<std::string, std::string> Fields() const;
  std::string Field(const std::string& sKey) const;
  // Details that start with sPrefix, without it ("obs text:60526 " -> "3").
  std::vector<std::string> Details(const std::string& sPrefix) const;
};

// A response or message record as the host printed it.
struct Entry {
  int32_t nAddress = 0;
  int32_t sValue = 0, sValue2 = 0, sValue3 = 0, sValue4 = 0;
};
struct Record {
  bool bGot = false;
  std::vector<int32_t> tag;  // responses only
  int32_t nCompletion = -1;
  int32_t nRcvCode = -1;
  int32_t nNbEntries = 0;
  std::vector<Entry> entries;
};
Record ParseRecord(const std::string& sWords);

using wirehost::Unescape;
// A text as one word of a command to the host.
inline std::string Escape(const std::string& s) { return wirehost::EscapeWord(s); }
// The Windows name of a Linux path (drive Z: is the root).
std::string WinPath(const std::string& sPath);
// The lines of a text file, without their ends (LF or CR LF).
std::vector<std::string> FileLines(const std::string& sPath);
// The lines of a text, without their ends.
std::vector<std::string> TextLines(const std::string& s);
bool Contains(const Bytes& hay, const Bytes& needle);

// ---- the host process ------------------------------------------------------------------

class WineHost {
 public:
  WineHost() = default;
  ~WineHost();
  WineHost(const WineHost&) = delete;
  WineHost& operator=(const WineHost&) = delete;

  // wine HOST_EXE in sWorkDir (its current folder), stderr to sWorkDir/wine.err;
  // true once it said "ok ready".
  bool Start(const std::string& sWorkDir);
  Reply Call(const std::string& sLine, int nTimeoutMs = kWaitMs);
  // Waits for the end; the exit code, or -1 (killed after the time-out, or signalled).
  int WaitExit(int nTimeoutMs = kWaitMs);
  bool Running() const { return nPid_ > 0; }
  void Kill();

 private:
  bool ReadLine(std::string* pLine, int nTimeoutMs);
  pid_t nPid_ = -1;
  int nIn_ = -1, nOut_ = -1;
  std::string sBuf_;
};

// ---- a port nobody answers on ------------------------------------------------------------

using dgitest::SilentPort;

// ---- the fixture ------------------------------------------------------------------------

class WineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the host and loads the DLL; the export count it reports goes to nExports.
  bool StartHost(const std::string& sDll, int* pnExports = nullptr);
  // The same for a driver that must have all its nExports exports and its
  // start dialog, resource nDialog.
  bool LoadDriver(const std::string& sDll, int nExports, int nDialog);
  // A call that must succeed ("ok ..."); its reply either way.
  Reply Ok(const std::string& sLine, int nTimeoutMs = kWaitMs);
  // A request with its response: req NAME ARGS, then resp.
  Record Run(const std::string& sRequest);
  Record NextResponse(int nTimeoutMs = kWaitMs);
  // Messages collected so far, waiting up to nTimeoutMs for one with nCode.
  std::vector<Record> Messages(int32_t nCode = -1, int nTimeoutMs = kWaitMs);
  // Takes the oldest collected message with nCode, waiting for it.
  std::optional<Record> TakeMessage(int32_t nCode);
  // Messages collected, taken or not.
  size_t MessagesSeen() const { return messages.size() + nTaken_; }
  // The one box a display export shows (on the calling thread).
  std::optional<Box> Display(const std::string& sName);
  // Waits until boxLog holds at least n boxes shown by other threads than
  // the host's calling one (the interface thread's); returns those.
  std::vector<Box> OtherThreadBoxes(size_t n);

  // A simulator on COMn: its pty linked as dosdevices/comN (removed again
  // when it ends), its traffic logged.
  simtest::SimProcess& StartSim(const std::string& sProgram, int nPort, const std::vector<std::string>& args);
  Bytes SimRx(int nPort);
  std::string SimLog(int nPort);
  std::string ComLink(int nPort) const;
  // A silent pseudo-terminal on COMn.
  SilentPort& AddSilentPort(int nPort);

  std::string sWorkDir;
  std::unique_ptr<WineHost> host;
  std::vector<Record> messages;  // every message Messages() has seen
  std::vector<Box> boxLog;       // every box of every reply, in order

 private:
  void RemoveComLinks();
  size_t nTaken_ = 0;
  std::vector<std::unique_ptr<simtest::SimProcess>> sims_;
  std::vector<std::unique_ptr<SilentPort>> silent_;
  std::map<int, std::string> logs_;
};

// Why the Windows runs cannot go on here, or nothing when they can.
std::optional<std::string> MissingScene();

}  // namespace winetest
