// Every system call of the POSIX serial port goes through this table, so a
// test can replace one entry (a failing tcgetattr, a short write, EIO, a
// vanished device) without touching the port code. Each entry has the
// signature and errno convention of the call it stands for; ioctl takes its
// one argument as a pointer.
#pragma once

#include <functional>

struct pollfd;
struct termios;

namespace plat::posix {

struct PortSyscalls {
  std::function<int(const char* sPath, int nFlags)> open;
  std::function<int(int fd)> close;
  std::function<long(int fd, void* pBuf, unsigned long nCount)> read;
  std::function<long(int fd, const void* pBuf, unsigned long nCount)> write;
  std::function<int(pollfd* pFds, unsigned long nFds, int nTimeoutMs)> poll;
  std::function<int(int fd, unsigned long nRequest, void* pArg)> ioctl;
  std::function<int(int fd, termios* pTio)> tcgetattr;
  std::function<int(int fd, int nWhen, const termios* pTio)> tcsetattr;
  std::function<int(int fd, int nQueue)> tcflush;
  std::function<int(int fd, int nOperation)> flock;
  std::function<int(int fds[2])> pipe;  // non-blocking, close-on-exec
};

// The table in force. Replace entries only while no port call runs.
PortSyscalls& Syscalls();
// The real system calls.
const PortSyscalls& RealSyscalls();

// Restores the whole table when it leaves scope.
class ScopedSyscalls {
 public:
  ScopedSyscalls() : saved_(Syscalls()) {}
  ~ScopedSyscalls() { Syscalls() = saved_; }
  ScopedSyscalls(const ScopedSyscalls&) = delete;
  ScopedSyscalls& operator=(const ScopedSyscalls&) = delete;

 private:
  PortSyscalls saved_;
};

}  // namespace plat::posix
