// The first baseline: the same exchanges as a driver makes, done by a few
// lines on the pseudo-terminal itself: the command written, its answer read
// with blocking reads until all of it came. No lists, no thread, no
// time-outs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// Opens a terminal raw at the baud rate given (8N1, VMIN 1), blocking or
// not; -1 when it cannot.
int OpenRawTerminal(const std::string& sPath, unsigned nBaud, bool bBlocking);
// Set-up only (a station that boots on open): reads until sEnd came, or
// nTimeoutMs passed.
bool ReadUntil(int fd, const std::string& sEnd, int nTimeoutMs);

class MinimalClient {
 public:
  MinimalClient() = default;
  ~MinimalClient();
  MinimalClient(const MinimalClient&) = delete;
  MinimalClient& operator=(const MinimalClient&) = delete;

  bool Open(const std::string& sPath, unsigned nBaud);
  void Close();

  // Writes the command, reads exactly nAnswer bytes; false on an error.
  bool Exchange(const uint8_t* pCommand, size_t nCommand, size_t nAnswer);
  bool ReadUntil(const std::string& sEnd, int nTimeoutMs) { return bench::ReadUntil(fd_, sEnd, nTimeoutMs); }

 private:
  bool Write(const uint8_t* pCommand, size_t nCommand);
  bool Read(size_t nAnswer);

  int fd_ = -1;
  uint8_t buf_[512] = {};
};

}  // namespace bench
