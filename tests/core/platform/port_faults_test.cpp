// Faults injected through the port's system-call table: what a real device
// does only now and then, on purpose.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <vector>

#include "platform.h"
#include "port_test_util.h"
#include "posix/port_syscalls.h"
#include "syscall_faults.h"

namespace {

using plat::posix::RealSyscalls;
using plat::posix::Syscalls;

// The real calls are back before the fixture closes the port: the fakes
// capture locals of the test body.
class PortFaults : public porttest::PtyPortTest {
 protected:
  void TearDown() override {
    Syscalls() = saved_;
    PtyPortTest::TearDown();
  }
  plat::posix::PortSyscalls saved_ = Syscalls();
};

TEST_F(PortFaults, FailingTcgetattrFailsGetCommStateButNotOpen) {
  dgitest::SyscallFaults faults;
  faults.Fail("tcgetattr", 1, EIO, true);
  ASSERT_NE(Open(), plat::kInvalidPort);
  plat::LineSettings s;
  EXPECT_FALSE(plat::GetCommState(h_, &s));
  EXPECT_EQ(plat::LastError(), EIO);
  EXPECT_FALSE(plat::SetCommState(h_, s));
}

TEST_F(PortFaults, FailingTcsetattrFailsSetCommState) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  plat::LineSettings s;
  ASSERT_TRUE(plat::GetCommState(h_, &s));
  dgitest::SyscallFaults faults;
  faults.Fail("tcsetattr", 1, ENXIO);
  s.BaudRate = 19200;
  EXPECT_FALSE(plat::SetCommState(h_, s));
  EXPECT_EQ(plat::LastError(), ENXIO);
}

TEST_F(PortFaults, OpenErrorsAreKeptAndABusyLockIsBusy) {
  {
    dgitest::SyscallFaults faults;
    faults.Fail("open", 1, EACCES);
    EXPECT_EQ(Open(), plat::kInvalidPort);
    EXPECT_EQ(plat::LastError(), EACCES);
  }
  int nClosed = 0;
  Syscalls().flock = [](int, int) {
    errno = EWOULDBLOCK;  // held by another program
    return -1;
  };
  Syscalls().close = [&nClosed](int fd) {
    ++nClosed;
    return RealSyscalls().close(fd);
  };
  EXPECT_EQ(Open(), plat::kInvalidPort);
  EXPECT_EQ(plat::LastError(), EBUSY);
  EXPECT_EQ(nClosed, 1);  // the descriptor is not leaked
}

TEST_F(PortFaults, OpenSetsExclusiveModeAndModemLinesAndCloseClearsIt) {
  struct Call {
    unsigned long nRequest;
    int nArg;
  };
  std::vector<Call> calls;
  Syscalls().ioctl = [&calls](int fd, unsigned long req, void* pArg) {
    calls.push_back({req, pArg != nullptr ? *static_cast<int*>(pArg) : 0});
    return RealSyscalls().ioctl(fd, req, pArg);
  };
  ASSERT_NE(Open(), plat::kInvalidPort);
  auto has = [&calls](unsigned long req, int nArg) {
    for (const Call& c : calls)
      if (c.nRequest == req && c.nArg == nArg) return true;
    return false;
  };
  EXPECT_TRUE(has(TIOCEXCL, 0));
  EXPECT_TRUE(has(TIOCMBIC, TIOCM_DTR));
  EXPECT_TRUE(has(TIOCMBIS, TIOCM_RTS));

  calls.clear();
  plat::LineSettings s;
  ASSERT_TRUE(plat::GetCommState(h_, &s));
  s.fDtrControl = plat::kDtrControlEnable;
  s.fRtsControl = plat::kRtsControlDisable;
  ASSERT_TRUE(plat::SetCommState(h_, s));
  EXPECT_TRUE(has(TIOCMBIS, TIOCM_DTR));
  EXPECT_TRUE(has(TIOCMBIC, TIOCM_RTS));

  calls.clear();
  ASSERT_TRUE(plat::ClosePort(h_));
  h_ = plat::kInvalidPort;
  EXPECT_TRUE(has(TIOCNXCL, 0));
}

TEST_F(PortFaults, ShortWriteIsReportedThroughTheCount) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  int nCalls = 0;
  Syscalls().write = [&nCalls](int fd, const void* p, unsigned long n) -> long {
    if (nCalls++ == 0) return RealSyscalls().write(fd, p, n < 2 ? n : 2);
    errno = EIO;
    return -1;
  };
  const uint8_t frame[] = {'h', 'e', 'l', 'l', 'o'};
  uint32_t n = 0;
  EXPECT_TRUE(plat::WritePort(h_, frame, 5, &n));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(plat::LastError(), EIO);
  EXPECT_EQ(pty_.Receive(5, 1000), (dgitest::Bytes{'h', 'e'}));
  // Nothing goes out at all: the write fails.
  EXPECT_FALSE(plat::WritePort(h_, frame, 5, &n));
  EXPECT_EQ(n, 0u);
}

// The kernel takes the bytes at once; on a serial line with flow control
// on, the write waits, within its time-out, until the line has sent them
// (made up here: the test's device is a pseudo-terminal, which the table
// passes off as a serial line). What is still queued at the end is dropped
// and not counted. Without flow control nothing holds the bytes back, and
// a pseudo-terminal's other side takes them at once: the queue is not
// asked.
TEST_F(PortFaults, WriteCountsOnlyWhatLeftForTheLineWithinItsTimeOut) {
  struct Row {
    const char* sName;
    bool bSerialLine;
    bool bCtsFlow;
    std::vector<int> xQueued;  // TIOCOUTQ answers; the last one stays
    uint32_t nWritten;
    bool bFlushed;
    int64_t nMinMs;
  };
  const Row rows[] = {
      {"line sends it in time", true, true, {5, 3, 0}, 5, false, 0},
      {"held by CTS after two bytes", true, true, {3}, 2, true, 90},
      {"held from the start", true, true, {5}, 0, true, 90},
      {"a USB modem counts a whole buffer", true, true, {64}, 0, true, 90},
      {"device cannot tell", true, true, {-1}, 5, false, 0},
      {"no flow control", true, false, {5}, 5, false, 0},
      {"a pseudo-terminal", false, true, {5}, 5, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.sName);
    size_t nAsked = 0;
    Syscalls().ioctl = [&](int fd, unsigned long nRequest, void* pArg) {
      if (nRequest == TIOCGSERIAL && r.bSerialLine) return 0;  // a serial line's settings, left as they are
      if (nRequest != TIOCOUTQ) return RealSyscalls().ioctl(fd, nRequest, pArg);
      const int n = r.xQueued[std::min(nAsked++, r.xQueued.size() - 1)];
      if (n < 0) {
        errno = ENOTTY;
        return -1;
      }
      *static_cast<int*>(pArg) = n;
      return 0;
    };
    bool bFlushed = false;
    Syscalls().tcflush = [&](int fd, int nQueue) {
      bFlushed = bFlushed || nQueue == TCOFLUSH;
      return RealSyscalls().tcflush(fd, nQueue);
    };
    ASSERT_NE(Open(), plat::kInvalidPort);
    ASSERT_TRUE(plat::SetCommTimeouts(h_, {0, 0, 0, 0, 100}));
    plat::LineSettings xLine;
    ASSERT_TRUE(plat::GetCommState(h_, &xLine));
    xLine.fOutxCtsFlow = r.bCtsFlow;
    ASSERT_TRUE(plat::SetCommState(h_, xLine));
    const uint8_t frame[] = {0x21, 0x24, 0x05, 0x00, 0x00};
    uint32_t n = 99;
    const int64_t nStart = plat::MonotonicMs();
    EXPECT_TRUE(plat::WritePort(h_, frame, 5, &n));
    EXPECT_GE(porttest::ElapsedSince(nStart), r.nMinMs);
    EXPECT_EQ(n, r.nWritten);
    EXPECT_EQ(bFlushed, r.bFlushed);
    pty_.Receive(5, 200);
    plat::ClosePort(h_);
    h_ = plat::kInvalidPort;
  }
}

// One read() takes what the device has: the rest of a frame is handed
// out by the next ReadPort calls without another system call, shows as
// readable, and goes with an input purge.
TEST_F(PortFaults, AFrameComesInOneReadAndGoesWithAPurge) {
  dgitest::SyscallFaults calls;
  ASSERT_NE(Open(), plat::kInvalidPort);
  SetReadTimeouts(2, 2, 100);
  DeviceSends({0x62, 0x22, 0x05, 0x45, 0x01, 0x04, 0x05});
  calls.ResetCounts();
  uint8_t buf[8] = {};
  uint32_t n = 0;
  ASSERT_TRUE(plat::ReadPort(h_, buf, 1, &n));
  ASSERT_TRUE(plat::ReadPort(h_, buf + 1, 3, &n));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(plat::WaitReadable(h_, 0), plat::WaitResult::Readable);
  ASSERT_TRUE(plat::ReadPort(h_, buf + 4, 1, &n));
  EXPECT_EQ(dgitest::Bytes(buf, buf + 5), (dgitest::Bytes{0x62, 0x22, 0x05, 0x45, 0x01}));
  EXPECT_EQ(calls.Calls("read"), 1);
  EXPECT_EQ(calls.Calls("poll"), 1);  // the wait before the first byte
  // What is left (04 05) is purged with the input.
  ASSERT_TRUE(plat::PurgePort(h_, plat::kPurgeRxClear));
  ASSERT_TRUE(plat::ReadPort(h_, buf, 2, &n));
  EXPECT_EQ(n, 0u);
}

// Without a write time-out nothing is waited for.
TEST_F(PortFaults, WriteWithoutTimeOutDoesNotWaitForTheLine) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  ASSERT_TRUE(plat::SetCommTimeouts(h_, {0, 0, 0, 0, 0}));
  int nAsked = 0;
  Syscalls().ioctl = [&nAsked](int fd, unsigned long nRequest, void* pArg) {
    if (nRequest == TIOCOUTQ) ++nAsked;
    return RealSyscalls().ioctl(fd, nRequest, pArg);
  };
  const uint8_t frame[] = {0x21, 0x21, 0x00};
  uint32_t n = 0;
  EXPECT_TRUE(plat::WritePort(h_, frame, 3, &n));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(nAsked, 0);
}

TEST_F(PortFaults, ReadErrorFailsTheReadWithTheBytesThatCame) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  SetReadTimeouts(0, 0, 2000);
  ASSERT_TRUE(pty_.Send("ab"));
  plat::SleepMs(50);
  dgitest::SyscallFaults faults;
  faults.Fail("read", 2, EIO, true);
  uint8_t buf[4];
  uint32_t n = 0;
  EXPECT_FALSE(plat::ReadPort(h_, buf, 4, &n));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(plat::LastError(), EIO);
}

TEST_F(PortFaults, HangUpWithoutDataIsAVanishedDevice) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  SetReadTimeouts(0, 0, 30000);
  Syscalls().read = [](int, void*, unsigned long) -> long { return 0; };
  Syscalls().poll = [](pollfd* pFds, unsigned long, int) {
    pFds[0].revents = POLLHUP;
    pFds[1].revents = 0;
    return 1;
  };
  uint8_t buf[4];
  uint32_t n = 0;
  const int64_t nStart = plat::MonotonicMs();
  EXPECT_FALSE(plat::ReadPort(h_, buf, 4, &n));
  EXPECT_EQ(plat::LastError(), EIO);
  EXPECT_LT(porttest::ElapsedSince(nStart), 5000);
}

TEST_F(PortFaults, InterruptedCallsAreRetried) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  SetReadTimeouts(0, 0, 2000);
  ASSERT_TRUE(pty_.Send("ok"));
  plat::SleepMs(50);
  dgitest::SyscallFaults faults;
  faults.Fail("read", 1, EINTR);
  faults.Fail("write", 1, EINTR);
  uint8_t buf[2];
  uint32_t n = 0;
  ASSERT_TRUE(plat::ReadPort(h_, buf, 2, &n));
  EXPECT_EQ(std::string(buf, buf + n), "ok");
  ASSERT_TRUE(plat::WritePort(h_, buf, 2, &n));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(pty_.Receive(2, 1000), (dgitest::Bytes{'o', 'k'}));
}

TEST_F(PortFaults, FailingBreakAndPurgeReportTheError) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  dgitest::SyscallFaults faults;
  faults.Fail("ioctl", 1, ENOTTY, true);
  faults.Fail("tcflush", 1, EIO, true);
  EXPECT_FALSE(plat::SetBreak(h_));
  EXPECT_EQ(plat::LastError(), ENOTTY);
  EXPECT_FALSE(plat::ClearBreak(h_));
  EXPECT_FALSE(plat::PurgePort(h_, plat::kPurgeRxClear));
  EXPECT_EQ(plat::LastError(), EIO);
}

}  // namespace
