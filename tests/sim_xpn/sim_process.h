// A simulator started as a child process for a test: its stdin for control
// lines, its stdout for the PTY line and the replies, and the pty it printed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<uint8_t>;

// Waits long enough for a loaded machine; a passing test never waits this long.
constexpr int kWaitMs = 5000;

Bytes Hex(const std::string& s);         // "21 24 05" -> bytes
std::string HexOf(const Bytes& b);       // bytes -> "21 24 05"
Bytes WithXor(const std::string& s);     // header and data -> frame with check byte

class SimProcess {
 public:
  SimProcess() = default;
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Starts the program with args, reads the "PTY <path>" line; false on failure.
  bool Start(const std::string& program, const std::vector<std::string>& args);
  const std::string& PtyPath() const { return sPty; }
  const std::string& FirstLine() const { return sFirst; }

  // Opens the slave in raw mode at the rate given; reopen closes it first.
  bool OpenPort(unsigned baud);
  void ClosePort();
  bool SetBaud(unsigned baud);

  bool Write(const Bytes& b);
  // Exactly n bytes, or fewer after the time-out.
  Bytes Read(size_t n, int timeoutMs = kWaitMs);
  // Whatever arrives within ms (for "nothing came" checks after a sentinel).
  Bytes ReadFor(int ms);
  // Writes b and reads as many bytes as expected holds.
  Bytes Exchange(const Bytes& b, size_t expectedSize);

  // A control line on stdin, and the next stdout line ("" on time-out).
  void Control(const std::string& line);
  std::string ReadLine(int timeoutMs = kWaitMs);
  // Control line, then its reply line.
  std::string Ask(const std::string& line) {
    Control(line);
    return ReadLine();
  }

  // Closes the simulator's stdin.
  void CloseControl();

  // SIGTERM (or the signal given; 0 just waits), wait for the end; returns the exit status
  // as from waitpid, or -1 if it had to be killed.
  int Stop(int sig = 15);
  bool Running() const { return nPid > 0; }

 private:
  pid_t nPid = -1;
  int nIn = -1, nOut = -1, nPort = -1;
  std::string sPty, sFirst, sOutBuf;
};

}  // namespace simtest
