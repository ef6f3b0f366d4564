// The baseline: the same exchanges as a driver makes, done by a few lines
// on the pseudo-terminal itself: the command written, its answer read with
// blocking reads until all of it came. No lists, no thread, no time-outs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

class MinimalClient {
 public:
  MinimalClient() = default;
  ~MinimalClient();
  MinimalClient(const MinimalClient&) = delete;
  MinimalClient& operator=(const MinimalClient&) = delete;

  // Opens the slave raw at the baud rate given (blocking descriptor).
  bool Open(const std::string& sPath, unsigned nBaud);
  void Close();

  // Writes the command, reads exactly nAnswer bytes; false on an error.
  bool Exchange(const uint8_t* pCommand, size_t nCommand, size_t nAnswer);
  bool Write(const uint8_t* pCommand, size_t nCommand);
  bool Read(size_t nAnswer);
  // Set-up only (a station that boots on open): reads until sEnd came, or
  // nTimeoutMs passed.
  bool ReadUntil(const std::string& sEnd, int nTimeoutMs);

 private:
  int fd_ = -1;
  uint8_t buf_[512] = {};
};

}  // namespace bench
