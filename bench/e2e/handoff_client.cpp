// The hand-off thread and the host's two calls.
#include "handoff_client.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "call_count.h"
#include "minimal_client.h"
#include "probes.h"

namespace bench {

namespace {

// The limit for one poll, not for a whole exchange: each piece of an answer starts it afresh.
constexpr int kAnswerWaitMs = 5000;

}  // namespace

HandoffClient::~HandoffClient() { Close(); }

bool HandoffClient::Open(const std::string& sPath, unsigned nBaud, const std::string& sBanner, std::string sCommand,
                         size_t nAnswer) {
  Close();
  fd_ = OpenRawTerminal(sPath, nBaud, false);
  // The wake pipe must not block: WaitForWork empties it by reading until nothing is left, and a
  // blocking read would hang there.
  if (fd_ < 0 || pipe2(nWake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  if (!sBanner.empty() && !ReadUntil(fd_, sBanner, 5000)) return false;
  sCommand_ = std::move(sCommand);
  nAnswer_ = nAnswer;
  bStop_.store(false);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void HandoffClient::Close() {
  if (thread_.joinable()) {
    // The flag goes up before the byte, so the woken thread finds it set. An exchange under way is
    // finished first, and the descriptors are closed only after the join, when the thread can no
    // longer use them.
    bStop_.store(true);
    const char c = 1;
    (void)!write(nWake_[1], &c, 1);
    thread_.join();
  }
  for (int* fd : {&fd_, &nWake_[0], &nWake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void HandoffClient::Queue() {
  nQueued_.fetch_add(1);
  // Sequentially consistent with the thread's flag and count: either it
  // sees this command before it waits, or this sees it waiting.
  if (bWaiting_.load()) {
    const char c = 1;
    (void)!write(nWake_[1], &c, 1);
  }
}

bool HandoffClient::Collect(bool* pbOk) {
  // The acquire pairs with the release store in Run, so a failure counted before that store is
  // visible to the relaxed load below.
  if (nDone_.load(std::memory_order_acquire) == nCollected_) return false;
  nCollected_++;
  *pbOk = true;
  if (nFailed_.load(std::memory_order_relaxed) > nFailedCollected_) {
    nFailedCollected_++;
    *pbOk = false;
  }
  return true;
}

void HandoffClient::Run() {
  ExcludeThisThreadFromCounts();
  nTid_.store(gettid());
  uint64_t nTaken = 0;
  while (!bStop_.load()) {
    if (nTaken == nQueued_.load()) {
      WaitForWork(nTaken);
      continue;
    }
    nTaken++;
    // The failure must be counted before the exchange is published as done, or Collect could take
    // it as a success.
    if (!Exchange()) nFailed_.fetch_add(1);
    nDone_.store(nTaken, std::memory_order_release);
  }
}

// Nothing queued: poll the line (what comes unasked is dropped) and the
// pipe until the host queues or stops.
void HandoffClient::WaitForWork(uint64_t nTaken) {
  // The flag is raised before the count is read again. The other way round, a command queued in
  // between would see no waiter and write no byte, and the poll without a time-out would sleep on.
  bWaiting_.store(true);
  if (nTaken == nQueued_.load() && !bStop_.load()) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {nWake_[0], POLLIN, 0}};
    if (poll(p, 2, -1) > 0) {
      uint8_t buf[256];
      if (p[0].revents & POLLIN) (void)!read(fd_, buf, sizeof buf);
      if (p[1].revents & POLLIN)
        while (read(nWake_[0], buf, sizeof buf) > 0) {
        }
    }
  }
  bWaiting_.store(false);
}

bool HandoffClient::Exchange() {
  const auto* b = reinterpret_cast<const uint8_t*>(sCommand_.data());
  size_t nDone = 0;
  while (nDone < sCommand_.size()) {
    const ssize_t k = write(fd_, b + nDone, sCommand_.size() - nDone);
    if (k > 0) {
      nDone += size_t(k);
      continue;
    }
    // A full line or a signal is no failure: the loop waits for room and goes on with the bytes
    // still unsent.
    if (k < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd o{fd_, POLLOUT, 0};
    poll(&o, 1, kAnswerWaitMs);
  }
  uint8_t buf[512];
  for (size_t nGot = 0; nGot < nAnswer_;) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, kAnswerWaitMs) <= 0) return false;
    // Asks for no more than is still missing, so surplus bytes stay on the line. For a 600-byte
    // answer the first read asks for 512, and if all of them came the next asks for 88.
    const ssize_t k = read(fd_, buf, nAnswer_ - nGot < sizeof buf ? nAnswer_ - nGot : sizeof buf);
    if (k > 0) nGot += size_t(k);
    if (k == 0 || (k < 0 && errno != EAGAIN && errno != EINTR)) return false;
  }
  return true;
}

}  // namespace bench
