// Child-process control and pty client for the simulator tests: the
// process, then the client.
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace simtest {

namespace {

// Waits until fd is readable or the deadline passes.
bool WaitReadable(int fd, double deadline) {
  for (;;) {
    // Worked out afresh on every pass, so a poll cut short by a signal does not lengthen the total
    // wait.
    const double left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // The cast drops the fraction: 0.4 ms left would become a poll of 0 and a busy loop, while the
    // added 1 makes it sleep.
    const int r = poll(&p, 1, static_cast<int>(left) + 1);
    // A hang-up or an error also ends the poll with a positive result, so the caller's read has to
    // tell data from the end.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

speed_t Speed(unsigned baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
  }
  return B0;
}

}  // namespace

// ------------------------------------------------------------ the process

SimProcess::~SimProcess() {
  if (nPid > 0) Stop();
  ClosePipes();
}

bool SimProcess::Start(const std::string& program, const std::vector<std::string>& args, int timeoutMs) {
  if (nPid > 0) Stop();
  ClosePipes();
  // Output left over from an earlier run must not be taken for the first line of the new one.
  sPty.clear();
  sFirst.clear();
  sOutBuf.clear();
  // Close-on-exec, so a second simulator does not hold this one's stdin
  // open (it would never see its end).
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  // Built before the fork, so the child has nothing to allocate before execv. The pointers borrow
  // from program and args, which outlive the call.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const bool trace = getenv("SIMTEST_TRACE") != nullptr;
  nPid = fork();
  if (nPid == 0) {
    // The copies made by dup2 do not inherit close-on-exec, so descriptors 0 and 1 survive execv
    // while the original pipe ends close.
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (!trace) {
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
    }
    // Nor the ptys and ports the test has open.
    for (int fd = 3; fd < 256; ++fd) close(fd);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
    // from the test; the parent then sees its pipe end and Start returns false.
    _exit(127);
  }
  // The parent has to drop the child's ends: with out[1] still open here, read would never report
  // the end of the output after the child exits.
  close(in[0]);
  close(out[1]);
  nIn = in[1];
  nOut = out[0];
  // Tested only after nIn and nOut are stored, so a failed fork leaves the pipes to ClosePipes.
  if (nPid < 0) return false;
  fcntl(nOut, F_SETFL, fcntl(nOut, F_GETFL) | O_NONBLOCK);
  // A simulator gone before its control line must not kill the test.
  signal(SIGPIPE, SIG_IGN);
  // "PTY /dev/pts/5" leaves "/dev/pts/5" in sPty. On failure the child stays recorded in nPid, and
  // the next Start or the destructor stops it.
  if (!ReadLine(sFirst, timeoutMs) || sFirst.rfind("PTY ", 0) != 0) return false;
  sPty = sFirst.substr(4);
  return true;
}

void SimProcess::Control(const std::string& line) {
  if (nIn < 0) return;
  const std::string s = line + "\n";
  [[maybe_unused]] auto r = write(nIn, s.data(), s.size());
}

bool SimProcess::ReadLine(std::string& line, int timeoutMs) {
  const double deadline = NowMs() + timeoutMs;
  for (;;) {
    // One read may bring several lines: from "a\nb\n" this call returns "a" and keeps "b\n" for
    // the next. Buffered lines are served before any wait, even after the process has gone.
    const auto nl = sOutBuf.find('\n');
    if (nl != std::string::npos) {
      line = sOutBuf.substr(0, nl);
      sOutBuf.erase(0, nl + 1);
      return true;
    }
    if (nOut < 0 || !WaitReadable(nOut, deadline)) return false;
    char buf[1024];
    const ssize_t r = read(nOut, buf, sizeof buf);
    if (r > 0) {
      sOutBuf.append(buf, static_cast<size_t>(r));
    } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
      return false;  // the process has gone
    }
  }
}

std::string SimProcess::ReadLine(int timeoutMs) {
  std::string line;
  return ReadLine(line, timeoutMs) ? line : std::string();
}

std::string SimProcess::Ask(const std::string& line, int timeoutMs) {
  Control(line);
  return ReadLine(timeoutMs);
}

void SimProcess::CloseControl() {
  if (nIn >= 0) close(nIn);
  nIn = -1;
}

void SimProcess::ClosePipes() {
  CloseControl();
  if (nOut >= 0) close(nOut);
  nOut = -1;
}

int SimProcess::Stop(int sig) {
  if (nPid <= 0) return -1;
  if (sig) kill(nPid, sig);
  int status = 0;
  const double deadline = NowMs() + kWaitMs;
  pid_t r = 0;
  while ((r = waitpid(nPid, &status, WNOHANG)) == 0 && NowMs() < deadline) usleep(2000);
  // Still running at the deadline. SIGKILL cannot be caught, so the blocking waitpid comes back; r
  // stays 0, which makes the result -1.
  if (r == 0) {
    kill(nPid, SIGKILL);
    waitpid(nPid, &status, 0);
  }
  // The pid is forgotten once reaped, since the system may give the number to another process that
  // a later Stop would signal.
  nPid = -1;
  ClosePipes();
  return r > 0 ? status : -1;
}

// ------------------------------------------------------------- the client

template <class Buf>
bool PtyClient<Buf>::Open(const std::string& path, unsigned baud) {
  Close();
  // O_NOCTTY keeps the pty from becoming the test's controlling terminal; O_NONBLOCK lets Write
  // and the reads keep their own deadlines.
  nFd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (nFd < 0) return false;
  return SetBaud(baud);
}

template <class Buf>
void PtyClient<Buf>::Close() {
  if (nFd >= 0) close(nFd);
  nFd = -1;
}

template <class Buf>
bool PtyClient<Buf>::SetBaud(unsigned baud) {
  termios t{};
  if (tcgetattr(nFd, &t) != 0) return false;
  cfmakeraw(&t);
  cfsetispeed(&t, Speed(baud));
  cfsetospeed(&t, Speed(baud));
  // CLOCAL ignores the modem status lines and CREAD enables the receiver.
  t.c_cflag |= CLOCAL | CREAD;
  return tcsetattr(nFd, TCSANOW, &t) == 0;
}

template <class Buf>
bool PtyClient<Buf>::Write(const Buf& bytes) {
  // A full pty queue clears once the simulator reads; one that never does
  // ends the write at the time-out.
  const double deadline = NowMs() + kWaitMs;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = write(nFd, bytes.data() + done, bytes.size() - done);
    // The deadline is looked at only when a write makes no progress, so a slow transfer that keeps
    // moving may run past it.
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if ((w < 0 && errno != EAGAIN && errno != EINTR) || NowMs() > deadline) {
      return false;
    } else {
      usleep(1000);
    }
  }
  return true;
}

template <class Buf>
Buf PtyClient<Buf>::Read(size_t n, int timeoutMs) {
  Buf got;
  const double deadline = NowMs() + timeoutMs;
  while (got.size() < n && WaitReadable(nFd, deadline)) {
    unsigned char buf[512];
    // Asks for no more than is missing: for n = 600 at most 512, then 88. Later bytes stay queued
    // in the tty for the next call.
    const ssize_t r = read(nFd, buf, std::min(sizeof buf, n - got.size()));
    if (r > 0) got.insert(got.end(), buf, buf + r);
  }
  return got;
}

template <class Buf>
Buf PtyClient<Buf>::ReadFor(int ms) {
  Buf got;
  const double deadline = NowMs() + ms;
  // Runs to the deadline even after data has come, so each call takes the full time unless polling
  // fails.
  while (WaitReadable(nFd, deadline)) {
    unsigned char buf[512];
    const ssize_t r = read(nFd, buf, sizeof buf);
    if (r > 0) got.insert(got.end(), buf, buf + r);
  }
  return got;
}

// The member bodies are visible only in this file and the header declares these two instances
// extern; another Buf needs its own line here to link.
template class PtyClient<std::string>;
template class PtyClient<Bytes>;

}  // namespace simtest
