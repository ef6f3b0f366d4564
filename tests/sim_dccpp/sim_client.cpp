// Simulator process and pty client for the simulator tests.
#include "sim_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace simtest {

// Milliseconds with fraction on the monotonic clock, so setting the wall clock cannot move a
// deadline: 2 s and 500000 ns give 2000.5.
double NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

namespace {

// Waits until fd is readable or the deadline passes.
bool WaitReadable(int fd, double deadline) {
  for (;;) {
    const double left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // The cast drops the fraction and the 1 rounds the wait up: with 0.4 ms left, poll waits 1 ms
    // instead of spinning on a zero timeout.
    const int r = poll(&p, 1, static_cast<int>(left) + 1);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

}  // namespace

// ------------------------------------------------------------ the process

SimProcess::~SimProcess() { Stop(SIGTERM); }

// Succeeds once the child's first output line begins with "PTY "; the rest of that line is the
// path to open. When the child gives another line or none, nPid stays set, so Stop can still
// collect its exit status.
bool SimProcess::Start(const std::string& program, const std::vector<std::string>& args) {
  int in[2], out[2];
  if (pipe(in) != 0) return false;
  if (pipe(out) != 0) return false;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  nPid = fork();
  if (nPid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    // The child must drop its own copy of in[1], or its stdin would not reach end of file when the
    // parent closes that end.
    for (int fd : {in[0], in[1], out[0], out[1], null}) close(fd);
    execv(program.c_str(), argv.data());
    // Reached when execv fails; _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
  close(in[0]);
  // With the parent's copy of the write end closed, the child's exit can show up as end of file in
  // ReadLine.
  close(out[1]);
  nIn = in[1];
  nOut = out[0];
  if (nPid < 0) return false;
  std::string first;
  if (!ReadLine(first) || first.rfind("PTY ", 0) != 0) return false;
  sPty = first.substr(4);
  return true;
}

void SimProcess::Command(const std::string& line) {
  const std::string s = line + "\n";
  [[maybe_unused]] auto r = write(nIn, s.data(), s.size());
}

// Bytes after the newline stay in sBuffered for the next call, and so does a partial line when the
// time runs out.
bool SimProcess::ReadLine(std::string& line, int timeoutMs) {
  const double deadline = NowMs() + timeoutMs;
  for (;;) {
    const auto nl = sBuffered.find('\n');
    if (nl != std::string::npos) {
      line = sBuffered.substr(0, nl);
      sBuffered.erase(0, nl + 1);
      return true;
    }
    if (nOut < 0 || !WaitReadable(nOut, deadline)) return false;
    char buf[1024];
    const ssize_t r = read(nOut, buf, sizeof buf);
    if (r <= 0) return false;
    sBuffered.append(buf, static_cast<size_t>(r));
  }
}

// Replies are matched by order alone: lines printed earlier must be read first, or one of them is
// taken as the reply.
std::string SimProcess::Ask(const std::string& line) {
  Command(line);
  std::string reply;
  return ReadLine(reply) ? reply : "(no reply)";
}

// Returns the exit code, or -1 for death by a signal, a forced kill or no process. Signal 0 sends
// nothing and just waits for the child to end.
int SimProcess::Stop(int sig) {
  if (nPid <= 0) return -1;
  kill(nPid, sig);
  int status = 0;
  const double deadline = NowMs() + 10000;
  pid_t r = 0;
  while ((r = waitpid(nPid, &status, WNOHANG)) == 0 && NowMs() < deadline) usleep(2000);
  if (r == 0) {
    kill(nPid, SIGKILL);
    waitpid(nPid, &status, 0);
  }
  // Makes a second Stop, such as the destructor's, return early instead of signalling a reaped
  // pid.
  nPid = -1;
  if (nIn >= 0) close(nIn);
  if (nOut >= 0) close(nOut);
  nIn = nOut = -1;
  return r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ------------------------------------------------------------- the client

PtyClient::~PtyClient() { Close(); }

bool PtyClient::Open(const std::string& path) {
  Close();
  nFd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (nFd < 0) return false;
  termios t{};
  if (tcgetattr(nFd, &t) != 0) return false;
  // Raw mode turns off echo and newline translation, so bytes pass unchanged both ways.
  cfmakeraw(&t);
  cfsetispeed(&t, B115200);
  cfsetospeed(&t, B115200);
  t.c_cflag |= CLOCAL | CREAD;
  return tcsetattr(nFd, TCSANOW, &t) == 0;
}

void PtyClient::Close() {
  if (nFd >= 0) close(nFd);
  nFd = -1;
}

void PtyClient::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = write(nFd, bytes.data() + done, bytes.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      // The descriptor is non-blocking: a full pty gives EAGAIN, and the rest is retried after 1
      // ms.
      usleep(1000);
    }
  }
}

std::string PtyClient::Read(size_t n, int timeoutMs) {
  std::string got;
  const double deadline = NowMs() + timeoutMs;
  while (got.size() < n && WaitReadable(nFd, deadline)) {
    char buf[512];
    // Asks for no more than is missing: with n 4 and "<p1><a0>" waiting, "<a0>" stays for the next
    // read.
    const ssize_t r = read(nFd, buf, std::min(sizeof buf, n - got.size()));
    if (r > 0) got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

std::string PtyClient::ReadFor(int ms) {
  std::string got;
  const double deadline = NowMs() + ms;
  while (WaitReadable(nFd, deadline)) {
    char buf[512];
    const ssize_t r = read(nFd, buf, sizeof buf);
    if (r > 0) got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

// Only the length of answer is used here; the caller compares the content.
std::string PtyClient::Ask(const std::string& bytes, const std::string& answer) {
  Write(bytes);
  return Read(answer.size());
}

}  // namespace simtest
