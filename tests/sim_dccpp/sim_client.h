// A simulator started as a real process, and a client on its pty, for tests
// that talk to it as a driver would.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace simtest {

class SimProcess {
 public:
  SimProcess() = default;
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Starts `program args...` with stdin and stdout on pipes and stderr
  // discarded, and reads its first line "PTY <path>". False on failure.
  bool Start(const std::string& program, const std::vector<std::string>& args);
  const std::string& PtyPath() const { return sPty; }
  // One control line on its stdin.
  void Command(const std::string& line);
  // The next line of its stdout, without the line end; false at the time-out.
  bool ReadLine(std::string& line, int timeoutMs = 10000);
  // Sends `line` and returns the next stdout line.
  std::string Ask(const std::string& line);
  // Signals it and waits for its end; returns the exit code, or -1.
  int Stop(int sig);
  pid_t Pid() const { return nPid; }

 private:
  pid_t nPid = -1;
  int nIn = -1;
  int nOut = -1;
  std::string sBuffered;
  std::string sPty;
};

class PtyClient {
 public:
  PtyClient() = default;
  ~PtyClient();
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;

  bool Open(const std::string& path);  // raw, 115200 8N1
  void Close();
  void Write(const std::string& bytes);
  // Exactly n bytes, or fewer when the time-out ends first.
  std::string Read(size_t n, int timeoutMs = 10000);
  // Whatever arrives within ms.
  std::string ReadFor(int ms);
  // Writes `bytes` and reads as many bytes as `answer` has.
  std::string Ask(const std::string& bytes, const std::string& answer);

 private:
  int nFd = -1;
};

// Milliseconds on the monotonic clock.
double NowMs();

}  // namespace simtest
