/*
 * Puts a tty into raw mode at a chosen rate, reads those settings back, and drains a
 * pseudo-terminal's master from a background thread. The thread appends what it reads to a buffer
 * under a mutex, and Received copies the buffer under the same lock, so a test can look while the
 * driver is still writing.
 */
#include "silent_port.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace dgitest {

namespace {

struct BaudRow {
  unsigned nBaud;
  speed_t nSpeed;
};
constexpr BaudRow kBauds[] = {{4800, B4800},   {9600, B9600},   {19200, B19200},
                              {38400, B38400}, {57600, B57600}, {115200, B115200}};

}  // namespace

bool SetLine(int fd, unsigned nBaud, bool bCrtscts) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  for (const BaudRow& r : kBauds) {
    if (r.nBaud != nBaud) continue;
    cfsetispeed(&t, r.nSpeed);
    cfsetospeed(&t, r.nSpeed);
  }
  if (bCrtscts) t.c_cflag |= CRTSCTS;
  else t.c_cflag &= ~tcflag_t(CRTSCTS);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

bool GetLine(int fd, unsigned* pnBaud, bool* pbCrtscts) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  *pnBaud = 0;
  // A speed outside the table leaves the rate at 0 while the call still returns true.
  for (const BaudRow& r : kBauds)
    if (r.nSpeed == cfgetospeed(&t)) *pnBaud = r.nBaud;
  *pbCrtscts = (t.c_cflag & CRTSCTS) != 0;
  return true;
}

SilentPort::SilentPort() : pty_(true) {
  if (!pty_.Ok()) return;
  reader_ = std::thread([this] {
    while (!bStop_) {
      pollfd p{pty_.MasterFd(), POLLIN, 0};
      // The 20 ms limit lets the loop notice bStop_ even when nothing arrives, which bounds the
      // destructor's join.
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t buf[256];
      const ssize_t n = read(pty_.MasterFd(), buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> guard(mutex_);
      received_.insert(received_.end(), buf, buf + n);
    }
  });
}

SilentPort::~SilentPort() {
  bStop_ = true;
  if (reader_.joinable()) reader_.join();
}

std::vector<uint8_t> SilentPort::Received() {
  std::lock_guard<std::mutex> guard(mutex_);
  return received_;
}

}  // namespace dgitest
