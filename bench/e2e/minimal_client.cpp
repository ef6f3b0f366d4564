// The minimal client's few lines.
#include "minimal_client.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "probes.h"

namespace bench {

// Opens a terminal in raw mode and trades commands for answers of a known length on the caller's
// own thread. Exchange is Write followed by Read; a caller may use the two apart to take a time in
// between. Read and ReadUntil share one buffer, and ReadUntil is the one with a time limit.
MinimalClient::~MinimalClient() { Close(); }

bool MinimalClient::Open(const std::string& sPath, unsigned nBaud) {
  Close();
  fd_ = open(sPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return false;
  termios t{};
  if (tcgetattr(fd_, &t) != 0) return false;
  cfmakeraw(&t);
  // Rates other than 115200 and 57600 become 9600 without an error.
  const speed_t nSpeed = nBaud == 115200 ? B115200 : nBaud == 57600 ? B57600 : B9600;
  cfsetispeed(&t, nSpeed);
  cfsetospeed(&t, nSpeed);
  // With no timer set, a read waits until at least one byte is there.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return tcsetattr(fd_, TCSANOW, &t) == 0;
}

void MinimalClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool MinimalClient::Write(const uint8_t* pCommand, size_t nCommand) {
  return write(fd_, pCommand, nCommand) == static_cast<ssize_t>(nCommand);
}

bool MinimalClient::Read(size_t nAnswer) {
  for (size_t n = 0; n < nAnswer;) {
    // An answer may come in pieces, so each read asks for what is left: with 2 of 5 bytes in, it
    // asks for 3.
    const ssize_t k = read(fd_, buf_ + n, nAnswer - n);
    if (k <= 0) return false;
    n += size_t(k);
  }
  return true;
}

bool MinimalClient::Exchange(const uint8_t* pCommand, size_t nCommand, size_t nAnswer) {
  return Write(pCommand, nCommand) && Read(nAnswer);
}

bool MinimalClient::ReadUntil(const std::string& sEnd, int nTimeoutMs) {
  std::string sSeen;
  const int64_t nEnd = NowMs() + nTimeoutMs;
  // The search covers all text so far, so an sEnd split over two reads is still found.
  while (sSeen.find(sEnd) == std::string::npos) {
    const int64_t nLeft = nEnd - NowMs();
    if (nLeft <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, int(nLeft)) <= 0) continue;
    const ssize_t k = read(fd_, buf_, sizeof buf_);
    if (k > 0) sSeen.append(reinterpret_cast<const char*>(buf_), size_t(k));
  }
  return true;
}

}  // namespace bench
