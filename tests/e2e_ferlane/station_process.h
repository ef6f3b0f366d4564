// The station simulator as a child process of a test: control lines on its
// stdin, replies on its stdout, its pty named by the --link it was given.
// It is stopped when the object goes, whatever the test did.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e {

class StationProcess {
 public:
  StationProcess() = default;
  ~StationProcess() { Stop(); }
  StationProcess(const StationProcess&) = delete;
  StationProcess& operator=(const StationProcess&) = delete;

  // Starts the program and waits for its PTY line (and LINK line when
  // --link is among the args). False when it did not come up.
  bool Start(const std::string& sProgram, const std::vector<std::string>& args, int nTimeoutMs);
  const std::string& PtyPath() const { return sPty_; }

  // A control line and its one reply line ("" when none came in time).
  std::string Ask(const std::string& sLine, int nTimeoutMs);

  // Ends the process (SIGTERM, then SIGKILL if it lingers); its exit status
  // as waitpid gives it, or -1.
  int Stop();

 private:
  std::string ReadLine(int nTimeoutMs);

  pid_t nPid_ = -1;
  int nIn_ = -1;
  int nOut_ = -1;
  std::string sPty_;
  std::string sBuffer_;
};

}  // namespace e2e
