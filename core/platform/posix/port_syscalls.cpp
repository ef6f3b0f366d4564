// The real system calls behind the replaceable port table.
#include "port_syscalls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace plat::posix {

namespace {

int RealPipe(int fds[2]) {
  if (::pipe(fds) != 0) return -1;
  // Both ends must be non-blocking: DrainWake reads until the pipe is empty and would otherwise
  // hang there, and WakePort would hang writing to a full one.
  for (int i = 0; i < 2; ++i) {
    ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
    ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
  }
  return 0;
}

PortSyscalls MakeReal() {
  PortSyscalls s;
  // No mode is passed on, so nFlags must not contain O_CREAT.
  s.open = [](const char* sPath, int nFlags) { return ::open(sPath, nFlags); };
  s.close = [](int fd) { return ::close(fd); };
  // ssize_t becomes long with its sign kept, so a failure still arrives as -1.
  s.read = [](int fd, void* pBuf, unsigned long n) { return long(::read(fd, pBuf, n)); };
  s.write = [](int fd, const void* pBuf, unsigned long n) { return long(::write(fd, pBuf, n)); };
  s.poll = [](pollfd* pFds, unsigned long n, int ms) { return ::poll(pFds, nfds_t(n), ms); };
  s.ioctl = [](int fd, unsigned long req, void* pArg) { return ::ioctl(fd, req, pArg); };
  s.tcgetattr = [](int fd, termios* p) { return ::tcgetattr(fd, p); };
  s.tcsetattr = [](int fd, int when, const termios* p) { return ::tcsetattr(fd, when, p); };
  s.tcflush = [](int fd, int queue) { return ::tcflush(fd, queue); };
  s.flock = [](int fd, int op) { return ::flock(fd, op); };
  s.pipe = RealPipe;
  return s;
}

}  // namespace

const PortSyscalls& RealSyscalls() {
  static const PortSyscalls real = MakeReal();
  return real;
}

// Starts as a copy made on the first call, so replacing an entry here leaves RealSyscalls()
// unchanged. Callers share this one table without a lock.
PortSyscalls& Syscalls() {
  static PortSyscalls table = RealSyscalls();
  return table;
}

}  // namespace plat::posix
