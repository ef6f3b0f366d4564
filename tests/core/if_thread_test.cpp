// The interface thread's idle wait on a port and the wake-up that a queued
// command sends: it ends the wait, and one decided during the wait never
// arrives after it (it would cut the read that follows), however late its
// sender gets to send it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "if_thread.h"
#include "posix/port_syscalls.h"
#include "pty_port_test.h"

namespace {

using dgitest::Bytes;

core::InterfaceThread gThread;
plat::PortHandle gPort = plat::kInvalidPort;
std::atomic<int> gPolls{0};  // poll() calls on the port's table since the test began

// What the body saw: the idle wait's result and the read after it.
plat::WaitResult gWait = plat::WaitResult::Failed;
Bytes gRead;

bool NothingPending() { return false; }
void Wake() { plat::WakePort(gPort); }

// The idle wait, then a read of four bytes, as the idle turn reads a frame.
void WaitThenRead(plat::Window) {
  gWait = gThread.WaitOnPort(gPort, 10000, &NothingPending);
  uint8_t buf[4] = {};
  uint32_t nRead = 0;
  plat::ReadPort(gPort, buf, sizeof buf, &nRead);
  gRead.assign(buf, buf + nRead);
}

// The port's calls as the test sees them: poll() counted, and once Hold()
// was called the wake-up's write to its pipe waits until Release(), as a
// host thread that loses the CPU in its call would.
class PortCalls {
 public:
  PortCalls() {
    auto& t = plat::posix::Syscalls();
    real_ = t.write;
    auto poll = t.poll;
    t.poll = [poll](pollfd* p, unsigned long n, int ms) {
      gPolls++;
      return poll(p, n, ms);
    };
    t.write = [this](int fd, const void* p, unsigned long n) {
      struct stat st {};
      if (bHold_.load() && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        std::unique_lock<std::mutex> lock(mutex_);
        bEntered_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return bReleased_; });
      }
      return real_(fd, p, n);
    };
  }
  ~PortCalls() {
    Release();
    plat::posix::Syscalls() = saved_;
  }
  void Hold() { bHold_.store(true); }
  void AwaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return bEntered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> guard(mutex_);
    bReleased_ = true;
    cv_.notify_all();
  }

 private:
  plat::posix::PortSyscalls saved_ = plat::posix::Syscalls();
  std::function<long(int, const void*, unsigned long)> real_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<bool> bHold_{false};
  bool bEntered_ = false;
  bool bReleased_ = false;
};

void AwaitPolls(int n) {
  while (gPolls.load() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class IdleWait : public dgitest::PtyPortTest {
 protected:
  void SetUp() override {
    PtyPortTest::SetUp();
    gPort = Open();
    ASSERT_NE(gPort, plat::kInvalidPort);
    SetReadTimeouts(0, 0, 5000);  // the read waits for all four bytes
    gPolls = 0;
    gWait = plat::WaitResult::Failed;
    gRead.clear();
  }
  void TearDown() override {
    EXPECT_TRUE(gThread.Stop());
    PtyPortTest::TearDown();
  }

  PortCalls calls_;  // in place before any port call
};

TEST_F(IdleWait, AQueuedCommandEndsTheWaitAndTheReadAfterItIsWhole) {
  ASSERT_TRUE(gThread.Start(&WaitThenRead, nullptr, &Wake));
  AwaitPolls(1);
  gThread.Notify();
  AwaitPolls(2);  // the read waits now
  ASSERT_TRUE(pty_.Send(Bytes{0x01, 0x02, 0x03, 0x04}));
  ASSERT_TRUE(gThread.Stop());
  EXPECT_EQ(gWait, plat::WaitResult::Woken);
  EXPECT_EQ(gRead, (Bytes{0x01, 0x02, 0x03, 0x04}));
}

// Bytes end the wait while the host that decided to wake it has not sent
// the wake-up yet: it must not reach the pipe while the read after the wait
// waits for the rest of the frame.
TEST_F(IdleWait, AWakeUpSentLateDoesNotCutTheReadAfterTheWait) {
  calls_.Hold();
  ASSERT_TRUE(gThread.Start(&WaitThenRead, nullptr, &Wake));
  AwaitPolls(1);
  std::thread host([] { gThread.Notify(); });
  calls_.AwaitEntered();
  EXPECT_TRUE(pty_.Send(Bytes{0x01, 0x02}));
  // The read's own poll, if the thread got that far; a thread that waits
  // for the wake-up to be sent never does.
  for (int i = 0; i < 300 && gPolls.load() < 2; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  calls_.Release();
  host.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(pty_.Send(Bytes{0x03, 0x04}));
  ASSERT_TRUE(gThread.Stop());
  EXPECT_EQ(gWait, plat::WaitResult::Readable);
  EXPECT_EQ(gRead, (Bytes{0x01, 0x02, 0x03, 0x04}));
}

}  // namespace
