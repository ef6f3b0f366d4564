// The second baseline: the least a driver with its own interface thread
// can pay. Its thread waits in poll() on the pseudo-terminal and on a pipe;
// the host queues a command by counting it and, when the thread waits,
// writing one byte to the pipe; the thread writes the command, reads the
// answer (poll, then read, until all of it came) and counts the exchange
// done, which the host's next look takes. No lists, no locks, no
// time-outs, no trace.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace bench {

class HandoffClient {
 public:
  HandoffClient() = default;
  ~HandoffClient();
  HandoffClient(const HandoffClient&) = delete;
  HandoffClient& operator=(const HandoffClient&) = delete;

  // Opens the terminal raw; sBanner (may be empty): a station that boots
  // on open says it first, and it is read before the thread starts. The
  // thread exchanges sCommand for nAnswer bytes.
  bool Open(const std::string& sPath, unsigned nBaud, const std::string& sBanner, std::string sCommand, size_t nAnswer);
  void Close();

  // The host's side: one command queued (never refused), and one look for
  // a finished exchange (true when one was taken; *pbOk false when it
  // failed: no answer within the wait).
  void Queue();
  bool Collect(bool* pbOk);
  pid_t ThreadId() const { return nTid_.load(); }

 private:
  void Run();
  void WaitForWork(uint64_t nTaken);
  bool Exchange();

  int fd_ = -1;
  int nWake_[2] = {-1, -1};
  std::string sCommand_;
  size_t nAnswer_ = 0;
  std::thread thread_;
  std::atomic<pid_t> nTid_{0};
  std::atomic<bool> bStop_{false};
  std::atomic<bool> bWaiting_{false};
  std::atomic<uint64_t> nQueued_{0};
  std::atomic<uint64_t> nDone_{0};
  std::atomic<uint64_t> nFailed_{0};
  uint64_t nCollected_ = 0;  // the host's own
  uint64_t nFailedCollected_ = 0;
};

}  // namespace bench
