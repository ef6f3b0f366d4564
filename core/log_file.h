// A driver's log file (the dump file; Tramvel's debug file too): made anew
// at each start, as mode "w" makes it, and kept to a size: once it holds
// kLogFileLimit bytes it is renamed to its old name ("DCCpp.txt" to
// "DCCpp.old.txt", the old file before going) and a new one is begun under
// the same stream, as log files are rolled over. A long run, or a station
// that babbles, never fills the disk: at most twice the limit stands on it,
// and the newest traffic is always in the file of the driver's own name.
//
// Not locked itself: its owner writes to it under a lock of its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform.h"

namespace core {

// 32 MiB: some 80,000 commands of Tramvel's debug trace, the last few
// minutes of a busy line, and a file any editor still opens.
constexpr int64_t kLogFileLimit = int64_t(32) << 20;
// A roll-over that failed (another program holds the file, say) is tried
// again once this much more has been written.
constexpr int64_t kLogFileRetryStep = int64_t(1) << 20;

// "DCCpp.txt" -> "DCCpp.old.txt"; a name without an extension gets ".old".
inline std::string OldLogFileName(const std::string& sName) {
  const size_t nSlash = sName.find_last_of("/\\");
  const size_t nDot = sName.rfind('.');
  if (nDot == std::string::npos || nDot == 0 || (nSlash != std::string::npos && nDot < nSlash)) return sName + ".old";
  return sName.substr(0, nDot) + ".old" + sName.substr(nDot);
}

class LogFile {
 public:
  LogFile() = default;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  // No closing on destruction: a driver closes its files at its stop or
  // unload, and a thread let go at unload may still write.

  // Closes the one open, then makes sName anew (OpenRegularFile); false
  // when it cannot be made.
  bool Open(const char* sName) {
    Close();
    pFile_ = plat::OpenRegularFile(sName, true);
    if (pFile_ == nullptr) return false;
    sName_ = sName;
    sOldName_ = OldLogFileName(sName_);
    nSize_ = 0;
    nNextRollOver_ = nLimit_;
    return true;
  }

  void Close() {
    if (pFile_ != nullptr) std::fclose(pFile_);
    pFile_ = nullptr;
  }

  // The stream (null while closed); it stays the same across roll-overs.
  FILE* File() const { return pFile_; }

  // After a flush: past the limit the file is begun anew. Its size is the
  // stream's position (a writer that keeps no count of its own).
  void KeepBounded() {
    if (pFile_ == nullptr) return;
    const long nPosition = std::ftell(pFile_);
    if (nPosition >= 0) nSize_ = nPosition;
    RollOverIfFull();
  }

  // The same for a writer that counts what it wrote: no system call.
  void KeepBounded(int64_t nWritten) {
    if (pFile_ == nullptr) return;
    nSize_ += nWritten;
    RollOverIfFull();
  }

  // The limit from now on (the tests make it small).
  void SetLimit(int64_t nLimit) { nLimit_ = nNextRollOver_ = nLimit; }

 private:
  void RollOverIfFull() {
    if (nSize_ < nNextRollOver_) return;
    if (plat::RollOverFile(pFile_, sName_.c_str(), sOldName_.c_str())) {
      nSize_ = 0;
      nNextRollOver_ = nLimit_;
    } else {
      nNextRollOver_ = nSize_ + kLogFileRetryStep;
    }
  }

  FILE* pFile_ = nullptr;
  std::string sName_;
  std::string sOldName_;
  int64_t nSize_ = 0;
  int64_t nLimit_ = kLogFileLimit;
  int64_t nNextRollOver_ = kLogFileLimit;
};

}  // namespace core
