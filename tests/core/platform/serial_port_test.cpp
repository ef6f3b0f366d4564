// The POSIX serial port on pseudo-terminals: exclusive open, line settings,
// the Win32 time-out rules in real time, write, purge, break, the wake-up,
// a vanished device. Times are checked with wide margins: a lower bound
// (timers never fire early) and an upper bound far above the expected time.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <thread>

#include "platform.h"
#include "port_test_util.h"
#include "posix/port_syscalls.h"

namespace {

using porttest::ElapsedSince;
using porttest::PtyPortTest;

// ---- open and close ------------------------------------------------------------

using PortOpen = PtyPortTest;

TEST_F(PortOpen, SecondOpenOfAnOpenPortFailsUntilItIsClosed) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  // Goes past Open(), which leaves its result in h_, so that the first handle is still there to be
  // closed below.
  EXPECT_EQ(plat::OpenPort(nPort_), plat::kInvalidPort);
  EXPECT_EQ(plat::LastError(), EBUSY);
  ASSERT_TRUE(plat::ClosePort(h_));
  h_ = plat::kInvalidPort;
  EXPECT_NE(Open(), plat::kInvalidPort);
}

// Another program holds the line with TIOCEXCL and no flock: busy, for
// root too (whom TIOCEXCL alone lets in); free once it lets go.
TEST_F(PortOpen, LineHeldExclusiveByAnotherProgramIsBusy) {
  ASSERT_EQ(ioctl(pty_.HeldSlaveFd(), TIOCEXCL), 0);
  const int64_t nStart = plat::MonotonicMs();
  EXPECT_EQ(Open(), plat::kInvalidPort);
  EXPECT_EQ(plat::LastError(), EBUSY);
  // The refusal has to come at once: an open that waited for the other program to let go would
  // hang here, as the line is released only afterwards.
  EXPECT_LT(ElapsedSince(nStart), 1000);
  ASSERT_EQ(ioctl(pty_.HeldSlaveFd(), TIOCNXCL), 0);
  EXPECT_NE(Open(), plat::kInvalidPort);
}

TEST_F(PortOpen, MissingAndOutOfRangePortsFailAtOnce) {
  const int64_t nStart = plat::MonotonicMs();
  // COM4 is within the range but has no entry in the port directory, hence ENOENT. 0 and 51 fail
  // by their number alone, and for them only the failure is checked.
  EXPECT_EQ(plat::OpenPort(4), plat::kInvalidPort);
  EXPECT_EQ(plat::LastError(), ENOENT);
  EXPECT_EQ(plat::OpenPort(0), plat::kInvalidPort);
  EXPECT_EQ(plat::OpenPort(51), plat::kInvalidPort);
  EXPECT_LT(ElapsedSince(nStart), 1000);
}

TEST_F(PortOpen, OpenMakesTheLineRaw) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  termios tio{};
  // Terminal attributes belong to the line and not to a descriptor, so the slave descriptor held
  // by the test shows what OpenPort has set. Canonical mode would hold bytes back until a line
  // end, ISIG would turn some bytes into signals, ICRNL and OPOST would rewrite line ends, and
  // CLOCAL makes the line ignore the modem's carrier signal.
  ASSERT_EQ(tcgetattr(pty_.HeldSlaveFd(), &tio), 0);
  EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(tio.c_iflag & (ICRNL | IXON));
  EXPECT_FALSE(tio.c_oflag & OPOST);
  EXPECT_TRUE(tio.c_cflag & CLOCAL);
}

TEST_F(PortOpen, CallsOnAClosedOrUnknownHandleFail) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  // The old value is kept because h_ is reset after the close. Each call below must recognise it
  // as closed; only the first one's error code is checked, right after that call.
  const plat::PortHandle h = h_;
  ASSERT_TRUE(plat::ClosePort(h));
  h_ = plat::kInvalidPort;
  plat::LineSettings s;
  uint8_t b = 0;
  uint32_t n = 0;
  EXPECT_FALSE(plat::GetCommState(h, &s));
  EXPECT_EQ(plat::LastError(), EBADF);
  EXPECT_FALSE(plat::ReadPort(h, &b, 1, &n));
  EXPECT_FALSE(plat::WritePort(h, &b, 1, &n));
  EXPECT_FALSE(plat::ClosePort(h));
  EXPECT_FALSE(plat::ClosePort(plat::kInvalidPort));
  plat::WakePort(h);  // harmless
}

// ---- line settings -------------------------------------------------------------

using LineSettingsTest = PtyPortTest;

TEST_F(LineSettingsTest, DriverSettingsTakeEffectAndReadBack) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  plat::LineSettings saved;
  ASSERT_TRUE(plat::GetCommState(h_, &saved));

  plat::LineSettings s = saved;
  s.BaudRate = 57600;
  s.ByteSize = 8;
  s.Parity = plat::kNoParity;
  s.StopBits = plat::kOneStopBit;
  s.fOutxCtsFlow = true;
  s.fOutX = s.fInX = false;
  s.fDsrSensitivity = true;  // no termios equivalent: kept as given
  ASSERT_TRUE(plat::SetCommState(h_, s));

  termios tio{};
  ASSERT_EQ(tcgetattr(pty_.HeldSlaveFd(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), speed_t(B57600));
  EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_FALSE(tio.c_cflag & (PARENB | CSTOPB));
  EXPECT_TRUE(tio.c_cflag & CRTSCTS);
  EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF));

  plat::LineSettings back;
  ASSERT_TRUE(plat::GetCommState(h_, &back));
  EXPECT_EQ(back.BaudRate, 57600u);
  EXPECT_EQ(back.ByteSize, 8);
  EXPECT_TRUE(back.fOutxCtsFlow);
  EXPECT_TRUE(back.fDsrSensitivity);
  // The test has not set these two fields: they come from the state read after the open, and
  // turning on the CTS handshake must leave them as they were.
  EXPECT_EQ(back.fDtrControl, plat::kDtrControlDisable);
  EXPECT_EQ(back.fRtsControl, plat::kRtsControlEnable);

  // The variant without handshake, then the saved copy back.
  s.fOutxCtsFlow = false;
  // RTS can be switched off on its own only without the hardware handshake, since CRTSCTS hands
  // the RTS line to the driver.
  s.fRtsControl = plat::kRtsControlDisable;
  ASSERT_TRUE(plat::SetCommState(h_, s));
  ASSERT_TRUE(plat::GetCommState(h_, &back));
  EXPECT_FALSE(back.fOutxCtsFlow);
  EXPECT_EQ(back.fRtsControl, plat::kRtsControlDisable);
  ASSERT_TRUE(plat::SetCommState(h_, saved));
  ASSERT_TRUE(plat::GetCommState(h_, &back));
  EXPECT_EQ(back.BaudRate, saved.BaudRate);
  EXPECT_EQ(back.fOutxCtsFlow, saved.fOutxCtsFlow);
}

struct SettingsRow {
  uint32_t nBaud;
  uint8_t nByteSize;
  uint8_t nParity;  // none, odd, even, mark, space
  // A Win32 code and not a count: 0 is one stop bit (no CSTOPB), 2 is two (CSTOPB).
  uint8_t nStopBits;
  tcflag_t nCflag;  // what termios must hold
};

// Mark and space parity both need CMSPAR, and PARODD tells them apart: parity 3 (mark) gives
// PARENB | PARODD | CMSPAR, parity 4 (space) the same without PARODD. Odd and even differ by
// PARODD in the same way, without CMSPAR.
constexpr SettingsRow kRoundTrips[] = {
    {9600, 8, 0, 0, CS8},
    {19200, 7, 2, 0, CS7 | PARENB},
    {38400, 8, 1, 2, CS8 | PARENB | PARODD | CSTOPB},
    {115200, 8, 3, 0, CS8 | PARENB | PARODD | CMSPAR},
    {4800, 5, 4, 2, CS5 | PARENB | CMSPAR | CSTOPB},
    {57600, 6, 0, 0, CS6},
};

// A pseudo-terminal forces 8 bits without parity, so the framing goes to
// a termios kept by the test.
TEST_F(LineSettingsTest, FramingRoundTrips) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  termios fake{};
  const plat::posix::ScopedSyscalls restore;  // before `fake` goes
  // This calls the system directly and not through the replaceable table, so the copy starts from
  // the real line's settings. From the next statements on, what the port code sets and reads back
  // goes through `fake`.
  ASSERT_EQ(tcgetattr(pty_.HeldSlaveFd(), &fake), 0);
  plat::posix::Syscalls().tcgetattr = [&fake](int, termios* p) {
    *p = fake;
    return 0;
  };
  plat::posix::Syscalls().tcsetattr = [&fake](int, int, const termios* p) {
    fake = *p;
    return 0;
  };
  for (const SettingsRow& r : kRoundTrips) {
    plat::LineSettings s;
    ASSERT_TRUE(plat::GetCommState(h_, &s));
    s.BaudRate = r.nBaud;
    s.ByteSize = r.nByteSize;
    s.Parity = r.nParity;
    s.StopBits = r.nStopBits;
    EXPECT_TRUE(plat::SetCommState(h_, s)) << r.nBaud;
    // The mask limits the comparison to the framing; the baud rate and flags such as CLOCAL share
    // c_cflag and would spoil it. The rate is checked through GetCommState below.
    EXPECT_EQ(fake.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), r.nCflag) << r.nBaud;
    plat::LineSettings back;
    ASSERT_TRUE(plat::GetCommState(h_, &back));
    EXPECT_EQ(back.BaudRate, r.nBaud);
    EXPECT_EQ(back.ByteSize, r.nByteSize);
    EXPECT_EQ(back.Parity, r.nParity);
    EXPECT_EQ(back.StopBits, r.nStopBits);
  }
}

TEST_F(LineSettingsTest, SettingsTheLineCannotTakeAreRefusedAndChangeNothing) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  plat::LineSettings s;
  ASSERT_TRUE(plat::GetCommState(h_, &s));
  const uint32_t nBefore = s.BaudRate;
  // One bad value per pass: a rate termios has no constant for, a byte size above 8, and a parity
  // past 4 (space). The unary plus turns each lambda into a plain function pointer, which gives
  // the list a single element type.
  for (auto change : {+[](plat::LineSettings& x) { x.BaudRate = 12345; },
                      +[](plat::LineSettings& x) { x.ByteSize = 9; }, +[](plat::LineSettings& x) { x.Parity = 5; }}) {
    plat::LineSettings bad = s;
    // A valid new rate goes along with the bad byte size or parity. If SetCommState applied the
    // fields one by one before refusing, 19200 would stay behind and show up in the final
    // comparison. In the first pass `change` overwrites it.
    bad.BaudRate = 19200;
    change(bad);
    EXPECT_FALSE(plat::SetCommState(h_, bad));
    EXPECT_EQ(plat::LastError(), EINVAL);
  }
  plat::LineSettings back;
  ASSERT_TRUE(plat::GetCommState(h_, &back));
  EXPECT_EQ(back.BaudRate, nBefore);
}

// ---- time-outs in real time ----------------------------------------------------

using ReadTimeouts = PtyPortTest;

TEST_F(ReadTimeouts, TimeoutsReadBackAsSet) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  // The order is read interval, read multiplier, read constant, write multiplier, write constant,
  // as the checks below spell out.
  const plat::CommTimeouts t{2, 2, 100, 2, 10};
  ASSERT_TRUE(plat::SetCommTimeouts(h_, t));
  plat::CommTimeouts back;
  ASSERT_TRUE(plat::GetCommTimeouts(h_, &back));
  EXPECT_EQ(back.ReadIntervalTimeout, 2u);
  EXPECT_EQ(back.ReadTotalTimeoutMultiplier, 2u);
  EXPECT_EQ(back.ReadTotalTimeoutConstant, 100u);
  EXPECT_EQ(back.WriteTotalTimeoutMultiplier, 2u);
  EXPECT_EQ(back.WriteTotalTimeoutConstant, 10u);
}

TEST_F(ReadTimeouts, GapAfterBytesEndsTheReadAfterTheInterval) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  // Three bytes are asked for and two come, so only a time-out can end the read. The interval of
  // 200 ms after the last byte must do it, long before the total of 0 x 3 + 10000 ms.
  SetReadTimeouts(200, 0, 10000);
  ASSERT_TRUE(pty_.Send("ab"));
  uint8_t buf[3] = {};
  uint32_t n = 0;
  const int64_t nStart = plat::MonotonicMs();
  ASSERT_TRUE(plat::ReadPort(h_, buf, 3, &n));
  const int64_t nTook = ElapsedSince(nStart);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(std::string(buf, buf + 2), "ab");
  EXPECT_GE(nTook, 150);
  EXPECT_LT(nTook, 5000);  // far below the total time-out
}

TEST_F(ReadTimeouts, TotalTimeoutOnASilentLine) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  SetReadTimeouts(20, 50, 150);  // 50 x 3 + 150 = 300 ms
  uint8_t buf[3];
  // A count that no read would give, so a ReadPort that forgets to store 0 is noticed.
  uint32_t n = 99;
  const int64_t nStart = plat::MonotonicMs();
  ASSERT_TRUE(plat::ReadPort(h_, buf, 3, &n));
  const int64_t nTook = ElapsedSince(nStart);
  EXPECT_EQ(n, 0u);
  // The interval counts only between bytes. With none received, the 20 ms must not end the read,
  // and the total of 300 ms has to run out; the bound is a little lower to allow for rounding to
  // milliseconds.
  EXPECT_GE(nTook, 290);
  EXPECT_LT(nTook, 3000);
}

TEST_F(ReadTimeouts, ReturnsAsSoonAsTheCountArrived) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  // An interval of 0 switches the gap rule off, so the silence between the device's two sends must
  // not end the read.
  SetReadTimeouts(0, 0, 20000);
  std::thread device([this] {
    plat::SleepMs(100);
    pty_.Send("x");
    plat::SleepMs(100);
    pty_.Send("yzREST");
  });
  uint8_t buf[3];
  uint32_t n = 0;
  const int64_t nStart = plat::MonotonicMs();
  ASSERT_TRUE(plat::ReadPort(h_, buf, 3, &n));
  const int64_t nTook = ElapsedSince(nStart);
  device.join();
  EXPECT_EQ(std::string(buf, buf + n), "xyz");
  // The third byte comes about 200 ms after the start. A read that returned with the first piece
  // would be back after about 100 ms.
  EXPECT_GE(nTook, 150);
  EXPECT_LT(nTook, 5000);
  // The rest stays in the port.
  SetReadTimeouts(plat::kMaxDword, 0, 0);
  uint8_t rest[8];
  ASSERT_TRUE(plat::ReadPort(h_, rest, 8, &n));
  EXPECT_EQ(std::string(rest, rest + n), "REST");
}

TEST_F(ReadTimeouts, ImmediateReadReturnsWhatIsThere) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  // The largest interval with both totals 0 is the Win32 form for a read that never waits: it
  // takes what the port holds, here nothing, and still succeeds.
  SetReadTimeouts(plat::kMaxDword, 0, 0);
  uint8_t buf[8];
  uint32_t n = 99;
  const int64_t nStart = plat::MonotonicMs();
  ASSERT_TRUE(plat::ReadPort(h_, buf, 8, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_LT(ElapsedSince(nStart), 1000);
}

TEST_F(ReadTimeouts, FirstByteModeReturnsWithTheFirstArrival) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  // With interval and multiplier both at the maximum, the read waits up to the constant for a
  // first byte and then returns with what is there. One byte of the eight asked for is enough,
  // long before the 20 seconds.
  SetReadTimeouts(plat::kMaxDword, plat::kMaxDword, 20000);
  std::thread device([this] {
    plat::SleepMs(100);
    pty_.Send("q");
  });
  uint8_t buf[8];
  uint32_t n = 0;
  const int64_t nStart = plat::MonotonicMs();
  ASSERT_TRUE(plat::ReadPort(h_, buf, 8, &n));
  const int64_t nTook = ElapsedSince(nStart);
  device.join();
  EXPECT_EQ(std::string(buf, buf + n), "q");
  EXPECT_LT(nTook, 5000);
}

// ---- the wake-up -----------------------------------------------------------------

using Wake = PtyPortTest;

TEST_F(Wake, EndsABlockedReadPromptly) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  SetReadTimeouts(0, 0, 30000);  // a programming time-out
  std::thread stopper([this] {
    plat::SleepMs(200);
    plat::WakePort(h_);
  });
  uint8_t buf[4];
  uint32_t n = 99;
  const int64_t nStart = plat::MonotonicMs();
  // A woken read reports success with the bytes it has, just like a time-out. The caller cannot
  // tell the two apart from the result and needs a stop condition of its own.
  ASSERT_TRUE(plat::ReadPort(h_, buf, 4, &n));
  const int64_t nTook = ElapsedSince(nStart);
  stopper.join();
  EXPECT_EQ(n, 0u);
  EXPECT_GE(nTook, 150);
  EXPECT_LT(nTook, 10000);
}

TEST_F(Wake, EndsAReadWithoutLimitAndKeepsTheBytesThatCame) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  // All zero means no time-out at all, so if the wake-up were lost this test would hang rather
  // than fail.
  SetReadTimeouts(0, 0, 0);  // waits for the count, however long
  ASSERT_TRUE(pty_.Send("ab"));
  std::thread stopper([this] {
    plat::SleepMs(200);
    plat::WakePort(h_);
  });
  uint8_t buf[4];
  uint32_t n = 0;
  ASSERT_TRUE(plat::ReadPort(h_, buf, 4, &n));
  stopper.join();
  EXPECT_EQ(std::string(buf, buf + n), "ab");
}

TEST_F(Wake, IsLatchedForTheNextReadAndConsumedByIt) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  SetReadTimeouts(0, 0, 300);
  plat::WakePort(h_);
  plat::WakePort(h_);  // two wake-ups before a read are one
  uint8_t buf[2];
  uint32_t n = 99;
  int64_t nStart = plat::MonotonicMs();
  ASSERT_TRUE(plat::ReadPort(h_, buf, 2, &n));
  EXPECT_EQ(n, 0u);
  // The read would last 300 ms by itself, so returning in under 250 shows that the earlier wake-up
  // ended it. Had the two calls been counted separately, the second read would also end early and
  // miss its 290 ms.
  EXPECT_LT(ElapsedSince(nStart), 250);
  nStart = plat::MonotonicMs();
  ASSERT_TRUE(plat::ReadPort(h_, buf, 2, &n));
  EXPECT_GE(ElapsedSince(nStart), 290);  // the latch is gone
}

TEST_F(Wake, ClosingThePortEndsARead) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  SetReadTimeouts(0, 0, 30000);
  // The closing thread gets its own copy of the handle, so it does not share h_ with the test's
  // thread.
  const plat::PortHandle h = h_;
  std::thread closer([h] {
    plat::SleepMs(200);
    plat::ClosePort(h);
  });
  uint8_t buf[4];
  uint32_t n = 0;
  const int64_t nStart = plat::MonotonicMs();
  // The result is left unchecked on purpose: what counts is that the read ends long before its 30
  // seconds and that the port can be opened again.
  plat::ReadPort(h, buf, 4, &n);
  closer.join();
  h_ = plat::kInvalidPort;
  EXPECT_LT(ElapsedSince(nStart), 10000);
  EXPECT_NE(Open(), plat::kInvalidPort);  // free again
}

// ---- write, purge, break, a vanished device ---------------------------------------

using PortIo = PtyPortTest;

TEST_F(PortIo, WriteSendsEveryByte) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  // The zero in the middle shows that the length decides and not a terminator. With output
  // processing on, the final 0x0A could go out as 0x0D 0x0A.
  const dgitest::Bytes frame = {0xFF, 0xFE, 0x21, 0x21, 0x00, 0x0D, 0x0A};
  uint32_t n = 0;
  ASSERT_TRUE(plat::WritePort(h_, frame.data(), uint32_t(frame.size()), &n));
  EXPECT_EQ(n, frame.size());
  EXPECT_EQ(pty_.Receive(frame.size(), 2000), frame);  // raw: no CR/LF mapping
}

TEST_F(PortIo, WriteTimeoutReportsAShortWrite) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  // The write multiplier is 0, so the limit is 300 ms whatever the length: 0 x 4194304 + 300.
  plat::CommTimeouts t{0, 0, 0, 0, 300};
  ASSERT_TRUE(plat::SetCommTimeouts(h_, t));
  // Nobody reads the device side: the line's buffer fills up.
  const std::vector<uint8_t> big(4 << 20, 'x');
  uint32_t n = 0;
  const int64_t nStart = plat::MonotonicMs();
  // Running into the write time-out still counts as success. Only the count tells that bytes are
  // left over, so a caller has to compare it with the length.
  ASSERT_TRUE(plat::WritePort(h_, big.data(), uint32_t(big.size()), &n));
  const int64_t nTook = ElapsedSince(nStart);
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, big.size());
  EXPECT_GE(nTook, 290);
  EXPECT_LT(nTook, 5000);
}

TEST_F(PortIo, PurgeDropsPendingInput) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  ASSERT_TRUE(pty_.Send("stale"));
  SetReadTimeouts(0, 0, 1000);
  uint8_t b;
  uint32_t n = 0;
  // Purging before the bytes have reached the port would prove nothing. This read waits for the
  // first one, the "s", and leaves "tale" to be dropped.
  ASSERT_TRUE(plat::ReadPort(h_, &b, 1, &n));  // the input has arrived
  ASSERT_EQ(n, 1u);
  ASSERT_TRUE(
      plat::PurgePort(h_, plat::kPurgeTxAbort | plat::kPurgeRxAbort | plat::kPurgeTxClear | plat::kPurgeRxClear));
  // The immediate mode makes the check below show what the purge left, without waiting for more.
  SetReadTimeouts(plat::kMaxDword, 0, 0);
  uint8_t buf[8];
  ASSERT_TRUE(plat::ReadPort(h_, buf, 8, &n));
  EXPECT_EQ(n, 0u);
}

TEST_F(PortIo, BreakOnAndOff) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  EXPECT_TRUE(plat::SetBreak(h_));
  EXPECT_TRUE(plat::ClearBreak(h_));
}

TEST_F(PortIo, VanishedDeviceFailsABlockedReadAndLaterWrites) {
  ASSERT_NE(Open(), plat::kInvalidPort);
  SetReadTimeouts(0, 0, 30000);
  std::thread unplug([this] {
    plat::SleepMs(200);
    // Closing the master side hangs up the line, as pulling out a USB adapter would. Unlike a
    // wake-up or a time-out, this must fail the read with EIO, so that callers can tell a lost
    // device from a silent one.
    pty_.CloseMaster();
  });
  uint8_t buf[4];
  uint32_t n = 0;
  const int64_t nStart = plat::MonotonicMs();
  EXPECT_FALSE(plat::ReadPort(h_, buf, 4, &n));
  unplug.join();
  EXPECT_EQ(plat::LastError(), EIO);
  EXPECT_LT(ElapsedSince(nStart), 10000);
  EXPECT_FALSE(plat::WritePort(h_, buf, 1, &n));
  EXPECT_EQ(n, 0u);
}

}  // namespace
