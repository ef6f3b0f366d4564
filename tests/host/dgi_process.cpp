// Starting dgi on pipes or on a pty, feeding it, reading it, ending it.
#include "dgi_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

// Runs a program as a child process on pipes or a pseudo-terminal and gathers what it writes.
// Start sets up the descriptors and forks; Pump then moves whatever has arrived into sOut_ and
// sErr_. WaitForOutput, OutputSoFar and Wait read through Pump, so output is collected only while
// one of them runs. A descriptor of -1 is closed or not used in this mode, and nPid_ is -1 when
// there is no child left to reap. Wait ends the input, reaps the child and returns copies of both
// buffers.
extern char** environ;

namespace dgitest {

namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> x;
  std::string sLine;
  for (char c : s) {
    if (c == '\n') {
      // A terminal turns "\n" into "\r\n"; dropping one '\r' makes pty and pipe output compare
      // alike.
      if (!sLine.empty() && sLine.back() == '\r') sLine.pop_back();
      x.push_back(sLine);
      sLine.clear();
    } else {
      sLine += c;
    }
  }
  // A last line without a newline still counts, while a text ending in a newline gives no extra
  // empty line.
  if (!sLine.empty()) x.push_back(sLine);
  return x;
}

void NonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what fd has now into s; false at its end.
bool Drain(int fd, std::string* s) {
  char sBuf[4096];
  for (;;) {
    const ssize_t n = read(fd, sBuf, sizeof sBuf);
    if (n > 0) {
      s->append(sBuf, static_cast<size_t>(n));
      continue;
    }
    // EAGAIN means empty for now; after EINTR the next Pump reads on.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return false;  // end of file, or EIO once a pty's other side is gone
  }
}

void ApplyEnv(const DgiProcess::Setup& x) {
  for (const auto& [sName, sValue] : x.xEnv) {
    if (sValue) setenv(sName.c_str(), sValue->c_str(), 1);
    else unsetenv(sName.c_str());
  }
}

[[noreturn]] void Exec(const std::string& sProgram, const DgiProcess::Setup& x) {
  ApplyEnv(x);
  // The order matters: once setuid has given up root, the process may no longer change its groups.
  if (x.nRunAsUid && (setgroups(0, nullptr) != 0 || setgid(*x.nRunAsUid) != 0 || setuid(*x.nRunAsUid) != 0)) _exit(125);
  if (!x.sCwd.empty() && chdir(x.sCwd.c_str()) != 0) _exit(126);
  std::vector<char*> xArgv;
  xArgv.push_back(const_cast<char*>(sProgram.c_str()));
  for (const std::string& s : x.xArgs) xArgv.push_back(const_cast<char*>(s.c_str()));
  xArgv.push_back(nullptr);
  // Descriptors 0 to 2 are in place; others inherited from the test would keep foreign pipes open
  // and hold back their end of file.
  for (int fd = 3; fd < 256; ++fd) close(fd);
  signal(SIGINT, SIG_DFL);
  // An ignored signal stays ignored across execv, and Start ignores SIGPIPE in the parent.
  signal(SIGPIPE, SIG_DFL);
  execv(sProgram.c_str(), xArgv.data());
  // _exit leaves the exit handlers and unflushed buffers copied from the test process alone.
  _exit(127);
}

}  // namespace

std::vector<std::string> DgiResult::OutLines() const { return Lines(sOut); }
std::vector<std::string> DgiResult::ErrLines() const { return Lines(sErr); }

DgiProcess::~DgiProcess() {
  if (nPid_ > 0) {
    kill(nPid_, SIGKILL);
    waitpid(nPid_, nullptr, 0);
  }
  for (int fd : {nIn_, nOut_, nErr_, nPty_})
    if (fd >= 0) close(fd);
}

bool DgiProcess::Start(const std::string& sProgram, const Setup& x) {
  // Writing to a child that has gone must fail in write, not kill the test.
  signal(SIGPIPE, SIG_IGN);
  if (x.bPty) {
    winsize ws{};
    ws.ws_row = 40;
    ws.ws_col = 200;
    nPid_ = forkpty(&nPty_, nullptr, nullptr, &ws);
    if (nPid_ == 0) Exec(sProgram, x);
    if (nPid_ < 0) return false;
    NonBlocking(nPty_);
    return true;
  }
  int xIn[2] = {-1, -1}, xOut[2], xErr[2];
  if (x.sStdin && pipe2(xIn, O_CLOEXEC) != 0) return false;
  if (pipe2(xOut, O_CLOEXEC) != 0 || pipe2(xErr, O_CLOEXEC) != 0) return false;
  nPid_ = fork();
  if (nPid_ == 0) {
    if (x.sStdin) {
      dup2(xIn[0], 0);
    } else {
      const int fd = open("/dev/null", O_RDONLY);
      dup2(fd, 0);
    }
    // The copies made by dup2 lack close-on-exec, so they survive execv while the original pipe
    // ends close.
    dup2(xOut[1], 1);
    dup2(xErr[1], 2);
    Exec(sProgram, x);
  }
  // While the parent holds a write end, reading the pipe never reports its end.
  close(xOut[1]);
  close(xErr[1]);
  nOut_ = xOut[0];
  nErr_ = xErr[0];
  NonBlocking(nOut_);
  NonBlocking(nErr_);
  if (x.sStdin) {
    close(xIn[0]);
    nIn_ = xIn[1];
    WriteStdin(*x.sStdin);
    if (!x.bKeepStdin) CloseStdin();
  }
  return nPid_ > 0;
}

void DgiProcess::Pump(int nMs) {
  pollfd xFds[3];
  int n = 0;
  for (int fd : {nOut_, nErr_, nPty_})
    if (fd >= 0) xFds[n++] = {fd, POLLIN, 0};
  if (n == 0) return;
  if (poll(xFds, n, nMs) <= 0) return;
  for (int i = 0; i < n; ++i) {
    if (xFds[i].revents == 0) continue;
    // A reference, so that the member itself becomes -1 below; the pty shares sOut_ with stdout.
    int& fd = xFds[i].fd == nOut_ ? nOut_ : xFds[i].fd == nErr_ ? nErr_ : nPty_;
    if (!Drain(fd, fd == nErr_ ? &sErr_ : &sOut_)) {
      close(fd);
      fd = -1;
    }
  }
}

// Small scripts: the pipe holds them whole.
void DgiProcess::WriteStdin(const std::string& s) {
  if (nIn_ >= 0) [[maybe_unused]]
    ssize_t n = write(nIn_, s.data(), s.size());
}

void DgiProcess::CloseStdin() {
  if (nIn_ >= 0) close(nIn_);
  nIn_ = -1;
}

void DgiProcess::Type(const std::string& sKeys) {
  if (nPty_ >= 0) [[maybe_unused]]
    ssize_t n = write(nPty_, sKeys.data(), sKeys.size());
}

size_t DgiProcess::WaitForOutput(const std::string& sNeedle, size_t nFrom, int nTimeoutMs) {
  const int64_t nEnd = NowMs() + nTimeoutMs;
  for (;;) {
    const size_t nAt = sOut_.find(sNeedle, nFrom);
    // Passing the result as the next nFrom avoids finding the same text twice: a 5-character
    // needle found at 10 gives 15.
    if (nAt != std::string::npos) return nAt + sNeedle.size();
    if (NowMs() > nEnd) return std::string::npos;
    Pump(20);
  }
}

const std::string& DgiProcess::OutputSoFar() {
  Pump(0);
  return sOut_;
}

void DgiProcess::Signal(int nSig) {
  if (nPid_ > 0) kill(nPid_, nSig);
}

// After the child's end at most 50 pumps of 20 ms follow, so a descendant holding a pipe open
// delays the return by about a second.
DgiResult DgiProcess::Wait(int nTimeoutMs) {
  CloseStdin();
  DgiResult r;
  const int64_t nEnd = NowMs() + nTimeoutMs;
  int nStatus = 0;
  while (nPid_ > 0) {
    // Reading while waiting keeps a full pipe from blocking the child before it can exit.
    Pump(20);
    const pid_t p = waitpid(nPid_, &nStatus, WNOHANG);
    if (p == nPid_) {
      // A child killed by SIGINT (2) gives 130.
      r.nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
      nPid_ = -1;
    } else if (NowMs() > nEnd) {
      // nExit keeps its -1 here, which tells a time-out from any real exit.
      kill(nPid_, SIGKILL);
      waitpid(nPid_, nullptr, 0);
      nPid_ = -1;
    }
  }
  // What the pipes still hold.
  for (int i = 0; i < 50 && (nOut_ >= 0 || nErr_ >= 0 || nPty_ >= 0); ++i) Pump(20);
  r.sOut = sOut_;
  r.sErr = sErr_;
  return r;
}

DgiResult RunDgi(const std::string& sProgram, const DgiProcess::Setup& x, int nTimeoutMs) {
  DgiProcess p;
  if (!p.Start(sProgram, x)) return {};
  return p.Wait(nTimeoutMs);
}

}  // namespace dgitest
