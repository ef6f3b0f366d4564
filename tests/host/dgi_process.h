// The dgi program as a child process of a test: on pipes (stdout and
// stderr apart, optional standard input) or on a pseudo-terminal, as a
// person at a terminal would run it.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dgitest {

struct DgiResult {
  int nExit = -1;    // exit code, or 128 + signal when it died of one; -1 when it had to be killed
  std::string sOut;  // stdout (on a pty: everything the terminal showed)
  std::string sErr;  // stderr (empty on a pty)
  std::vector<std::string> OutLines() const;
  std::vector<std::string> ErrLines() const;
};

class DgiProcess {
 public:
  DgiProcess() = default;
  ~DgiProcess();
  DgiProcess(const DgiProcess&) = delete;
  DgiProcess& operator=(const DgiProcess&) = delete;

  struct Setup {
    std::vector<std::string> xArgs;                          // after the program name
    std::map<std::string, std::optional<std::string>> xEnv;  // set, or removed when empty
    std::string sCwd;
    std::optional<std::string> sStdin;  // pipe mode: written first; none: /dev/null
    bool bKeepStdin = false;            // ... and the pipe stays open for WriteStdin
    bool bPty = false;                  // stdin, stdout and stderr on one terminal
    std::optional<unsigned> nRunAsUid;  // (root only) run as this user, its group the same number
  };
  bool Start(const std::string& sProgram, const Setup& xSetup);

  // Pty mode: keys as typed ("status\r").
  void Type(const std::string& sKeys);
  // Pipe mode with bKeepStdin: more lines, and the end of input.
  void WriteStdin(const std::string& s);
  void CloseStdin();
  // Waits until the output so far holds sNeedle after position nFrom; the
  // position after it, or npos at the time-out.
  size_t WaitForOutput(const std::string& sNeedle, size_t nFrom, int nTimeoutMs);
  const std::string& OutputSoFar();

  void Signal(int nSig);
  // Waits for the end (kills it at the time-out) and collects the rest.
  DgiResult Wait(int nTimeoutMs);

 private:
  void Pump(int nMs);

  pid_t nPid_ = -1;
  int nIn_ = -1, nOut_ = -1, nErr_ = -1, nPty_ = -1;
  std::string sOut_, sErr_;
};

// Runs dgi to its end.
DgiResult RunDgi(const std::string& sProgram, const DgiProcess::Setup& xSetup, int nTimeoutMs);

}  // namespace dgitest
