// Child-process control and pty I/O for the simulator tests.
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace simtest {

namespace {

// Read from the monotonic clock, so that setting the system time cannot stretch or cut short a
// deadline. Only differences between two calls mean anything.
long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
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
  // A rate outside the table ends here, so SetBaud needs one of the eight rates above.
  return B0;
}

}  // namespace

// Blanks go first and the digits are then taken in pairs, so "21 24 05" and "212405" give the same
// three bytes. A single digit left at the end is dropped.
Bytes Hex(const std::string& s) {
  Bytes b;
  std::string digits;
  for (char c : s) {
    if (c != ' ') digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    b.push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  }
  return b;
}

std::string HexOf(const Bytes& b) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += kHex[b[i] >> 4];
    s += kHex[b[i] & 15];
  }
  return s;
}

// The check byte is the XOR of all bytes before it: "21 24" gives 21 24 05, as 0x21 ^ 0x24 = 0x05.
Bytes WithXor(const std::string& s) {
  Bytes b = Hex(s);
  uint8_t x = 0;
  for (uint8_t c : b) x ^= c;
  b.push_back(x);
  return b;
}

SimProcess::~SimProcess() {
  if (nPid > 0) Stop();
  ClosePort();
}

// After a false return nPid may still be set: a child that printed something else, or whose exec
// failed, is collected by Stop, which then gives its exit status.
bool SimProcess::Start(const std::string& program, const std::vector<std::string>& args) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return false;
  nPid = fork();
  if (nPid < 0) return false;
  if (nPid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    const int devnull = open("/dev/null", O_WRONLY);
    if (!getenv("SIMTEST_TRACE")) dup2(devnull, 2);
    // This also closes the child's copies of the pipe ends. If it kept in[1], it would never see
    // the end of its own stdin.
    for (int fd = 3; fd < 256; ++fd) close(fd);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process by fork.
    _exit(127);
  }
  // With out[1] open here, ReadLine would never see end of file when the child ends.
  close(in[0]);
  close(out[1]);
  nIn = in[1];
  nOut = out[0];
  fcntl(nIn, F_SETFD, FD_CLOEXEC);
  fcntl(nOut, F_SETFD, FD_CLOEXEC);
  fcntl(nOut, F_SETFL, O_NONBLOCK);
  // Writing to a child that has ended now fails with an error instead of killing the test process.
  // The setting holds for the whole process.
  signal(SIGPIPE, SIG_IGN);
  sFirst = ReadLine();
  if (sFirst.rfind("PTY ", 0) != 0) return false;
  sPty = sFirst.substr(4);
  return true;
}

bool SimProcess::OpenPort(unsigned baud) {
  ClosePort();
  nPort = open(sPty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (nPort < 0) return false;
  return SetBaud(baud);
}

void SimProcess::ClosePort() {
  if (nPort >= 0) close(nPort);
  nPort = -1;
}

bool SimProcess::SetBaud(unsigned baud) {
  termios t{};
  if (tcgetattr(nPort, &t) != 0) return false;
  cfmakeraw(&t);
  cfsetispeed(&t, Speed(baud));
  cfsetospeed(&t, Speed(baud));
  return tcsetattr(nPort, TCSANOW, &t) == 0;
}

bool SimProcess::Write(const Bytes& b) {
  return write(nPort, b.data(), b.size()) == static_cast<ssize_t>(b.size());
}

Bytes SimProcess::Read(size_t n, int timeoutMs) {
  Bytes b;
  const long long end = NowMs() + timeoutMs;
  while (b.size() < n) {
    const long long left = end - NowMs();
    if (left <= 0) break;
    pollfd p{nPort, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    uint8_t buf[256];
    // Never takes more than is still wanted, so bytes beyond n wait in the pty for the next read.
    const ssize_t r = read(nPort, buf, std::min(sizeof buf, n - b.size()));
    if (r > 0) b.insert(b.end(), buf, buf + r);
  }
  return b;
}

Bytes SimProcess::ReadFor(int ms) {
  Bytes b;
  const long long end = NowMs() + ms;
  for (long long left; (left = end - NowMs()) > 0;) {
    pollfd p{nPort, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    uint8_t buf[256];
    const ssize_t r = read(nPort, buf, sizeof buf);
    if (r > 0) b.insert(b.end(), buf, buf + r);
  }
  return b;
}

Bytes SimProcess::Exchange(const Bytes& b, size_t expectedSize) {
  if (!Write(b)) return {};
  return Read(expectedSize);
}

void SimProcess::Control(const std::string& line) {
  const std::string s = line + "\n";
  [[maybe_unused]] auto r = write(nIn, s.data(), s.size());
}

// One read may bring several lines or part of one. sOutBuf keeps the rest between calls, so
// "OK\nEND x\n" serves two calls. End of file also gives "".
std::string SimProcess::ReadLine(int timeoutMs) {
  const long long end = NowMs() + timeoutMs;
  for (;;) {
    const auto nl = sOutBuf.find('\n');
    if (nl != std::string::npos) {
      std::string line = sOutBuf.substr(0, nl);
      sOutBuf.erase(0, nl + 1);
      return line;
    }
    const long long left = end - NowMs();
    if (left <= 0) return "";
    pollfd p{nOut, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[512];
    const ssize_t r = read(nOut, buf, sizeof buf);
    if (r > 0) sOutBuf.append(buf, static_cast<size_t>(r));
    if (r == 0) return "";
  }
}

void SimProcess::CloseControl() {
  if (nIn >= 0) close(nIn);
  nIn = -1;
}

// The child's stdin stays open until it has ended, so with sig 0 an exit is its own doing or due
// to an earlier CloseControl.
int SimProcess::Stop(int sig) {
  if (nPid <= 0) return -1;
  if (sig) kill(nPid, sig);
  int status = 0;
  const long long end = NowMs() + kWaitMs;
  while (waitpid(nPid, &status, WNOHANG) == 0) {
    if (NowMs() > end) {
      kill(nPid, SIGKILL);
      waitpid(nPid, &status, 0);
      status = -1;
      break;
    }
    usleep(2000);
  }
  nPid = -1;
  if (nIn >= 0) close(nIn);
  if (nOut >= 0) close(nOut);
  nIn = nOut = -1;
  return status;
}

}  // namespace simtest
