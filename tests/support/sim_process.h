// A station simulator as a child process of a test, and a client on the
// pty it printed.
//
// SimProcess: stdin for control lines, stdout for the "PTY <path>" line (and
// "LINK <path>" after it when --link was given) and the replies. It is
// stopped when the object goes, whatever the test did.
// PtyClient: the driver's side of the simulator's pty, raw 8N1; Buf is what
// the test compares with: std::string for a text protocol, Bytes for a
// binary one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "test_util.h"

namespace simtest {

using dgitest::Bytes;
using dgitest::Hex;
using dgitest::HexOf;
using dgitest::kWaitMs;
using dgitest::NowMs;

class SimProcess {
 public:
  SimProcess() = default;
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Starts the program with args (stderr discarded unless SIMTEST_TRACE is
  // set) and reads its first line; false unless it is "PTY <path>". A
  // stopped object can be started again.
  bool Start(const std::string& program, const std::vector<std::string>& args, int timeoutMs = kWaitMs);
  const std::string& PtyPath() const { return sPty; }
  const std::string& FirstLine() const { return sFirst; }

  // A control line on stdin.
  void Control(const std::string& line);
  // The next stdout line without its end; false, or "", at the time-out or
  // once the process has gone.
  bool ReadLine(std::string& line, int timeoutMs = kWaitMs);
  std::string ReadLine(int timeoutMs = kWaitMs);
  // Control line, then its reply line ("" when none came).
  std::string Ask(const std::string& line, int timeoutMs = kWaitMs);
  // Closes the simulator's stdin.
  void CloseControl();

  // Sends sig (0: none, just waits) and waits for the end; the status as
  // waitpid gives it, or -1 if it had to be killed or was not running.
  int Stop(int sig = 15);
  bool Running() const { return nPid > 0; }

 private:
  void ClosePipes();

  pid_t nPid = -1;
  int nIn = -1, nOut = -1;
  std::string sPty, sFirst, sOutBuf;
};

template <class Buf>
class PtyClient {
 public:
  PtyClient() = default;
  ~PtyClient() { Close(); }
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;

  // Opens the pty raw at the rate given; an open one is closed first.
  bool Open(const std::string& path, unsigned baud = 115200);
  void Close();
  bool SetBaud(unsigned baud);

  // True when every byte went out.
  bool Write(const Buf& bytes);
  // Exactly n bytes, or fewer after the time-out.
  Buf Read(size_t n, int timeoutMs = kWaitMs);
  // Whatever arrives within ms (for "nothing came" checks after a sentinel).
  Buf ReadFor(int ms);
  // Writes bytes and reads n bytes, or as many as answer has.
  Buf Exchange(const Buf& bytes, size_t n) { return Write(bytes) ? Read(n) : Buf{}; }
  Buf Ask(const Buf& bytes, const Buf& answer) { return Exchange(bytes, answer.size()); }

 private:
  int nFd = -1;
};

extern template class PtyClient<std::string>;
extern template class PtyClient<Bytes>;

}  // namespace simtest
