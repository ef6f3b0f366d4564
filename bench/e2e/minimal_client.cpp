// The minimal client's few lines, and the raw terminal it opens.
#include "minimal_client.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "probes.h"

namespace bench {

int OpenRawTerminal(const std::string& sPath, unsigned nBaud, bool bBlocking) {
  const int fd = open(sPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | (bBlocking ? 0 : O_NONBLOCK));
  if (fd < 0) return -1;
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    // Any rate other than 115200 and 57600 is set as 9600.
    const speed_t nSpeed = nBaud == 115200 ? B115200 : nBaud == 57600 ? B57600 : B9600;
    cfsetispeed(&t, nSpeed);
    cfsetospeed(&t, nSpeed);
    // With these two a blocking read sleeps until at least one byte is there and has no timer, so
    // callers loop until they have the full count.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) == 0) return fd;
  }
  close(fd);
  return -1;
}

bool ReadUntil(int fd, const std::string& sEnd, int nTimeoutMs) {
  std::string sSeen;
  char buf[512];
  const int64_t nEnd = NowMs() + nTimeoutMs;
  // All that came is searched, so an end text split over two reads is still found. Bytes read
  // along with it are dropped.
  while (sSeen.find(sEnd) == std::string::npos) {
    const int64_t nLeft = nEnd - NowMs();
    if (nLeft <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A time-out or a signal leads back to the deadline check, which alone ends the wait.
    if (poll(&p, 1, int(nLeft)) <= 0) continue;
    const ssize_t k = read(fd, buf, sizeof buf);
    if (k > 0) sSeen.append(buf, size_t(k));
  }
  return true;
}

MinimalClient::~MinimalClient() { Close(); }

bool MinimalClient::Open(const std::string& sPath, unsigned nBaud) {
  Close();
  fd_ = OpenRawTerminal(sPath, nBaud, true);
  return fd_ >= 0;
}

void MinimalClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool MinimalClient::Write(const uint8_t* pCommand, size_t nCommand) {
  return write(fd_, pCommand, nCommand) == static_cast<ssize_t>(nCommand);
}

bool MinimalClient::Read(size_t nAnswer) {
  // The caller keeps nAnswer within buf_, as no check is made here. Without a time-out, a missing
  // answer blocks this loop.
  for (size_t n = 0; n < nAnswer;) {
    const ssize_t k = read(fd_, buf_ + n, nAnswer - n);
    if (k <= 0) return false;
    n += size_t(k);
  }
  return true;
}

bool MinimalClient::Exchange(const uint8_t* pCommand, size_t nCommand, size_t nAnswer) {
  // After a failed write nothing is read, as no answer would come.
  return Write(pCommand, nCommand) && Read(nAnswer);
}

}  // namespace bench
