// Child-process control of the station simulator.
#include "station_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace e2e {

namespace {

// Milliseconds on the steady clock, so a change of the wall clock during a test cannot stretch or
// cut a deadline.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

bool StationProcess::Start(const std::string& sProgram, const std::vector<std::string>& args, int nTimeoutMs) {
  // Both pipes are close-on-exec. The copies dup2 puts on 0 and 1 lose that flag, so those are the
  // pipe ends the started program keeps.
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  std::vector<std::string> argv = {sProgram};
  argv.insert(argv.end(), args.begin(), args.end());
  // execv wants a null-terminated array of mutable pointers. They point into the strings of argv,
  // which must stay unchanged until the fork.
  std::vector<char*> pArgv;
  for (std::string& s : argv) pArgv.push_back(s.data());
  pArgv.push_back(nullptr);

  const pid_t nPid = ::fork();
  if (nPid < 0) return false;
  if (nPid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execv(sProgram.c_str(), pArgv.data());
    ::_exit(127);
  }
  nPid_ = nPid;
  ::close(in[0]);
  ::close(out[1]);
  nIn_ = in[1];
  nOut_ = out[0];
  ::fcntl(nOut_, F_SETFL, ::fcntl(nOut_, F_GETFL) | O_NONBLOCK);
  // A reply nobody waits for must never block the test on a full pipe.
  ::signal(SIGPIPE, SIG_IGN);

  // One deadline covers all start-up lines: each ReadLine gets only the time that is left.
  const int64_t nDeadline = NowMs() + nTimeoutMs;
  bool bWantLink = false;
  for (const std::string& s : args) bWantLink = bWantLink || s == "--link";
  for (;;) {
    const std::string sLine = ReadLine(static_cast<int>(std::max<int64_t>(0, nDeadline - NowMs())));
    // An empty result means time-out, end of output or a blank line, and each ends the start.
    // nPid_ is already set, so Stop can still end the child.
    if (sLine.empty()) return false;
    if (sLine.rfind("PTY ", 0) == 0) {
      sPty_ = sLine.substr(4);
      if (!bWantLink) return true;
    } else if (sLine.rfind("LINK ", 0) == 0) {
      return !sPty_.empty();
    }
  }
}

std::string StationProcess::ReadLine(int nTimeoutMs) {
  const int64_t nDeadline = NowMs() + nTimeoutMs;
  for (;;) {
    // The buffer is searched before the time is checked, so a line already received is returned
    // even with a timeout of 0. Bytes after the newline stay for the next call.
    const size_t nEnd = sBuffer_.find('\n');
    if (nEnd != std::string::npos) {
      std::string sLine = sBuffer_.substr(0, nEnd);
      sBuffer_.erase(0, nEnd + 1);
      return sLine;
    }
    const int64_t nLeft = nDeadline - NowMs();
    if (nLeft <= 0 || nOut_ < 0) return {};
    pollfd p{nOut_, POLLIN, 0};
    // A time-out or an interrupted poll goes round again, and the deadline check above ends the
    // loop.
    if (::poll(&p, 1, static_cast<int>(nLeft)) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(nOut_, buf, sizeof buf);
    if (n > 0)
      sBuffer_.append(buf, static_cast<size_t>(n));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
      return {};  // the process has gone
  }
}

std::string StationProcess::Ask(const std::string& sLine, int nTimeoutMs) {
  if (nIn_ < 0) return {};
  const std::string s = sLine + "\n";
  if (::write(nIn_, s.data(), s.size()) != static_cast<ssize_t>(s.size())) return {};
  return ReadLine(nTimeoutMs);
}

int StationProcess::Stop() {
  // nPid_ is -1 after a stop, so the destructor may follow an explicit Stop.
  if (nPid_ <= 0) return -1;
  if (nIn_ >= 0) ::close(nIn_);
  nIn_ = -1;
  ::kill(nPid_, SIGTERM);
  int nStatus = -1;
  const int64_t nDeadline = NowMs() + 5000;
  while (::waitpid(nPid_, &nStatus, WNOHANG) == 0) {
    if (NowMs() > nDeadline) {
      ::kill(nPid_, SIGKILL);
      ::waitpid(nPid_, &nStatus, 0);
      // A child that had to be killed reports -1 instead of its wait status.
      nStatus = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  nPid_ = -1;
  if (nOut_ >= 0) ::close(nOut_);
  nOut_ = -1;
  return nStatus;
}

}  // namespace e2e
