// Ferlane's port layer on a pseudo-terminal: the recorded write and the
// read over attempts, the emulation switch, the time-out profiles and line
// settings, the delay, the input purge and the line reset.
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "dcc_emul.h"
#include "dcc_port.h"
#include "dcc_util.h"
#include "port_fixture.h"
#include "posix/port_syscalls.h"

namespace {

using dgitest::Bytes;
using porttest::ElapsedSince;
using Mark = porttest::FifoMark<xpn::Fifo>;

class FerlanePort : public porttest::OpenPortTest {
 protected:
  void SetUp() override {
    OpenPortTest::SetUp();
    xpn::DCCU_SetTimeOut(h_, xpn::kOperIntervalMs, xpn::kOperConstantMs);
  }
  void TearDown() override {
    xpn::bEmulate = 0;
    xpn::xDccCtxt.pPort = &core::xSerialPort;
    OpenPortTest::TearDown();
  }
};

// ---- read ---------------------------------------------------------------------------

// Two bytes, a silent attempt, then the last byte: the read goes on over
// the empty attempt and each chunk of a new-entry read opens its entry.
TEST_F(FerlanePort, ReadCompletesOverAnEmptyAttempt) {
  DeviceSends({0x42, 0x01});
  Mark mark(xpn::xFifo);
  uint8_t buf[8] = {};
  uint32_t n = 99;
  const int64_t nStart = plat::MonotonicMs();
  int32_t bDone = 0;
  {
    // The first attempt ends ~2 ms after the two bytes, the second after
    // ~102 ms of silence; the byte comes in the third.
    porttest::LateDevice late(pty_, 150, {0x43});
    bDone = xpn::DCCU_ReadFile(h_, buf, 5, 3, &n, 1);
  }
  EXPECT_EQ(bDone, 1);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{0x42, 0x01, 0x43}));
  EXPECT_GE(ElapsedSince(nStart), 100);
  ASSERT_EQ(mark.EntriesOpened(), 2);
  EXPECT_EQ(Mark::Data(mark.Entry(0)), (Bytes{0x42, 0x01}));
  EXPECT_EQ(Mark::Data(mark.Entry(1)), (Bytes{0x43}));
  EXPECT_EQ(mark.Entry(0).bSend, 0);
  EXPECT_EQ(mark.Entry(1).bSend, 0);
}

struct ReadCase {
  const char* sName;
  Bytes xSent;
  int32_t nAttempts;
  uint32_t nWanted;
  int32_t bDone;
  uint32_t nRead;
  int nEntries;
  int64_t nMinMs;  // each empty attempt of one byte waits ~102 ms
};

TEST_F(FerlanePort, ReadOutcomes) {
  const ReadCase cases[] = {
      {"silent line", {}, 1, 3, 0, 0, 0, 95},
      {"every silent attempt waits", {}, 3, 1, 0, 0, 0, 290},
      {"part of it, attempts used up", {0x42, 0x01}, 2, 3, 0, 2, 1, 95},
      {"all at once", {0x01, 0x04, 0x05}, 5, 3, 1, 3, 1, 0},
      {"no attempt", {0x01}, 0, 1, 0, 0, 0, 0},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.sName);
    if (!c.xSent.empty()) DeviceSends(c.xSent);
    Mark mark(xpn::xFifo);
    uint8_t buf[8] = {};
    uint32_t n = 99;
    const int64_t nStart = plat::MonotonicMs();
    EXPECT_EQ(xpn::DCCU_ReadFile(h_, buf, c.nAttempts, c.nWanted, &n, 1), c.bDone);
    EXPECT_GE(ElapsedSince(nStart), c.nMinMs);
    EXPECT_EQ(n, c.nRead);
    EXPECT_EQ(mark.EntriesOpened(), c.nEntries);
    EXPECT_EQ(mark.BytesRecorded(), int(c.nRead));
    if (c.nEntries == 1) {
      EXPECT_EQ(Mark::Data(mark.Entry(0)), Bytes(c.xSent.begin(), c.xSent.begin() + c.nRead));
    }
    LeftInPort();
    xpn::DCCU_SetTimeOut(h_, xpn::kOperIntervalMs, xpn::kOperConstantMs);
  }
}

// A failing read is an attempt too, and the read stops when the attempts
// are used up: on a device that fails every read at once, each attempt is
// one system call.
// A read that fails counts as an attempt; one that fails because the
// device has gone ends the attempts and marks the port lost.
TEST_F(FerlanePort, FailedReadsCountAsAttempts) {
  plat::posix::ScopedSyscalls restore;
  int nReads = 0;
  int nError = 0;
  plat::posix::Syscalls().read = [&](int, void*, unsigned long) -> long {
    ++nReads;
    errno = nError;
    return -1;
  };
  struct Case {
    int nError;
    int32_t nAttempts;
    int nReads;
    bool bLost;
  } cases[] = {
      {EINVAL, 0, 0, false}, {EINVAL, 1, 1, false}, {EINVAL, 5, 5, false}, {EIO, 5, 1, true}, {ENXIO, 3, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nError << " x" << c.nAttempts);
    xpn::DCCU_PortLoss().Reset();
    nReads = 0;
    nError = c.nError;
    Mark mark(xpn::xFifo);
    uint8_t buf[4] = {};
    uint32_t n = 99;
    EXPECT_EQ(xpn::DCCU_ReadFile(h_, buf, c.nAttempts, 3, &n, 1), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(nReads, c.nReads);
    EXPECT_EQ(xpn::DCCU_PortLoss().Lost(), c.bLost);
    EXPECT_EQ(mark.EntriesOpened(), 0);
  }
  xpn::DCCU_PortLoss().Reset();
}

// Header as a new entry, body as its continuation: one entry for the frame.
TEST_F(FerlanePort, BodyContinuesTheHeaderEntry) {
  DeviceSends({0x01, 0x04, 0x05});
  Mark mark(xpn::xFifo);
  const int32_t nTotal = xpn::xFifo.nTotalCmdNb;
  uint8_t buf[3] = {};
  uint32_t n = 0;
  ASSERT_EQ(xpn::DCCU_ReadFile(h_, buf, 3, 1, &n, 1), 1);
  ASSERT_EQ(xpn::DCCU_ReadFile(h_, buf + 1, 3, 2, &n, 0), 1);
  ASSERT_EQ(mark.EntriesOpened(), 1);
  EXPECT_EQ(Mark::Data(mark.Entry(0)), (Bytes{0x01, 0x04, 0x05}));
  EXPECT_EQ(xpn::xFifo.nTotalCmdNb, nTotal + 1);
}

// ---- write --------------------------------------------------------------------------

TEST_F(FerlanePort, WriteSendsAndRecords) {
  const uint8_t frame[] = {0x21, 0x81, 0xA0};
  Mark mark(xpn::xFifo);
  uint32_t n = 0;
  ASSERT_EQ(xpn::DCCU_WriteFile(h_, frame, 3, &n), 1);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(pty_.Receive(3, 1000), (Bytes{0x21, 0x81, 0xA0}));
  ASSERT_EQ(mark.EntriesOpened(), 1);
  EXPECT_EQ(mark.Entry(0).bSend, 1);
  EXPECT_EQ(Mark::Data(mark.Entry(0)), (Bytes{0x21, 0x81, 0xA0}));
}

TEST_F(FerlanePort, EmulatedWriteNeedsNoPort) {
  xpn::bEmulate = 1;
  xpn::xDccCtxt.pPort = &xpn::xEmulPort;
  const uint8_t frame[] = {0xE4, 0x13, 0x00, 0x03, 0x80, 0x74};
  Mark mark(xpn::xFifo);
  uint32_t n = 0;
  EXPECT_EQ(xpn::DCCU_WriteFile(plat::kInvalidPort, frame, 6, &n), 1);
  EXPECT_EQ(n, 6u);
  ASSERT_EQ(mark.EntriesOpened(), 1);
  EXPECT_EQ(mark.Entry(0).bSend, 1);
  EXPECT_EQ(Mark::Data(mark.Entry(0)), Bytes(frame, frame + 6));
}

TEST_F(FerlanePort, FailedWriteRecordsNothing) {
  const uint8_t frame[] = {0x21, 0x81, 0xA0};
  Mark mark(xpn::xFifo);
  uint32_t n = 99;
  EXPECT_EQ(xpn::DCCU_WriteFile(plat::kInvalidPort, frame, 3, &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(mark.EntriesOpened(), 0);
  EXPECT_EQ(mark.BytesRecorded(), 0);
}

// The device takes two bytes and then fails: a short write, recorded as such.
TEST_F(FerlanePort, ShortWriteRecordsWhatWentOut) {
  plat::posix::ScopedSyscalls restore;
  int nCalls = 0;
  plat::posix::Syscalls().write = [&nCalls](int fd, const void* p, unsigned long) -> long {
    if (nCalls++ == 0) return plat::posix::RealSyscalls().write(fd, p, 2);
    errno = EIO;
    return -1;
  };
  const uint8_t frame[] = {0x21, 0x81, 0xA0};
  Mark mark(xpn::xFifo);
  uint32_t n = 0;
  EXPECT_EQ(xpn::DCCU_WriteFile(h_, frame, 3, &n), 1);
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(mark.EntriesOpened(), 1);
  EXPECT_EQ(Mark::Data(mark.Entry(0)), (Bytes{0x21, 0x81}));
}

// ---- settings -------------------------------------------------------------------------

TEST_F(FerlanePort, TimeOutProfiles) {
  struct Row {
    uint32_t nInterval, nConstant;
  };
  for (const Row& r :
       {Row{xpn::kOperIntervalMs, xpn::kOperConstantMs}, Row{xpn::kStartIntervalMs, xpn::kStartConstantMs},
        Row{xpn::kPollIntervalMs, xpn::kPollConstantMs}}) {
    xpn::DCCU_SetTimeOut(h_, r.nInterval, r.nConstant);
    plat::CommTimeouts t;
    ASSERT_TRUE(plat::GetCommTimeouts(h_, &t));
    EXPECT_EQ(t.ReadIntervalTimeout, r.nInterval);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 2u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, r.nConstant);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 2u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 10u);
  }
}

TEST_F(FerlanePort, LineSettingsAndRestore) {
  core::PortSnapshot saved;
  ASSERT_TRUE(core::SavePortSettings(h_, &saved));
  ASSERT_NE(saved.xDcb.BaudRate, 57600u);

  struct Row {
    uint32_t nBaud;
    int32_t bHandshake;
  };
  for (const Row& r : {Row{57600, 1}, Row{9600, 0}, Row{19200, 1}}) {
    SCOPED_TRACE(r.nBaud);
    xpn::XPNI_SetLineSettings(h_, saved, r.nBaud, r.bHandshake);
    plat::LineSettings s;
    ASSERT_TRUE(plat::GetCommState(h_, &s));
    EXPECT_EQ(s.BaudRate, r.nBaud);
    EXPECT_EQ(xpn::XPNI_GetBaudRate(h_), r.nBaud);
    EXPECT_EQ(s.ByteSize, 8);
    EXPECT_EQ(s.Parity, plat::kNoParity);
    EXPECT_EQ(s.StopBits, plat::kOneStopBit);
    EXPECT_EQ(s.fOutxCtsFlow, r.bHandshake != 0);
    EXPECT_EQ(s.fRtsControl, r.bHandshake ? plat::kRtsControlEnable : plat::kRtsControlDisable);
    EXPECT_EQ(s.fDtrControl, plat::kDtrControlDisable);
    EXPECT_FALSE(s.fOutX || s.fInX || s.fParity || s.fOutxDsrFlow);
  }

  xpn::DCCU_SetTimeOut(h_, xpn::kStartIntervalMs, xpn::kStartConstantMs);
  core::RestorePortSettings(h_, saved);
  EXPECT_EQ(xpn::XPNI_GetBaudRate(h_), saved.xDcb.BaudRate);
  plat::CommTimeouts t;
  ASSERT_TRUE(plat::GetCommTimeouts(h_, &t));
  EXPECT_EQ(t.ReadIntervalTimeout, saved.xTimeouts.ReadIntervalTimeout);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, saved.xTimeouts.ReadTotalTimeoutConstant);
}

TEST_F(FerlanePort, NoPortNoSettings) {
  core::PortSnapshot saved;
  EXPECT_FALSE(core::SavePortSettings(plat::kInvalidPort, &saved));
  EXPECT_EQ(xpn::XPNI_GetBaudRate(plat::kInvalidPort), 0u);
}

// ---- start-up helpers --------------------------------------------------------------------

TEST(FerlaneTempo, WaitsOnTheWallClock) { porttest::CheckTempo(xpn::XPNI_Tempo); }

// Good frames, a refused one and a truncated one are all read away; the
// purge ends after one silent header time-out and records nothing.
TEST_F(FerlanePort, PurgeBufferReadsUntilSilent) {
  DeviceSends({0x01, 0x04, 0x05, 0x61, 0x82, 0xE3, 0x01, 0x04, 0x05, 0x07, 0x01});
  Mark mark(xpn::xFifo);
  const int64_t nStart = plat::MonotonicMs();
  xpn::XPNI_PurgeBuffer(nullptr, h_, 0);
  EXPECT_GE(ElapsedSince(nStart), 95);
  EXPECT_EQ(mark.BytesRecorded(), 0);
  EXPECT_TRUE(LeftInPort().empty());
}

// A device that never stops sending does not hold the start-up for ever.
TEST_F(FerlanePort, PurgeBufferGivesUpOnALineThatNeverGoesQuiet) {
  std::atomic<bool> bStop{false};
  std::thread babbler([&] {
    while (!bStop) {
      pty_.Send(Bytes{0x01, 0x04, 0x05});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const int64_t nStart = plat::MonotonicMs();
  xpn::XPNI_PurgeBuffer(nullptr, h_, 0);
  const int64_t nElapsed = ElapsedSince(nStart);
  bStop = true;
  babbler.join();
  EXPECT_GE(nElapsed, xpn::kPurgeLimitMs - 50);
  EXPECT_LT(nElapsed, xpn::kPurgeLimitMs + 5000);
}

// Purge, break of 200 ms, purge, input purge, 200 ms: seen at the system
// calls (a pseudo-terminal has no line to hold in break), with a frame that
// comes right after the second purge read away by the input purge.
TEST_F(FerlanePort, ClearCommResetsTheLine) {
  struct Event {
    char cWhat;  // F purge, B break on, C break off
    int64_t nMs;
  };
  std::mutex mutex;
  std::vector<Event> events;
  auto note = [&](char c) {
    std::lock_guard<std::mutex> guard(mutex);
    events.push_back({c, plat::MonotonicMs()});
  };
  plat::posix::ScopedSyscalls restore;
  plat::posix::Syscalls().ioctl = [&](int fd, unsigned long nRequest, void* pArg) {
    if (nRequest == TIOCSBRK) note('B');
    if (nRequest == TIOCCBRK) note('C');
    return plat::posix::RealSyscalls().ioctl(fd, nRequest, pArg);
  };
  int nFlushes = 0;
  plat::posix::Syscalls().tcflush = [&](int fd, int nQueue) {
    const int r = plat::posix::RealSyscalls().tcflush(fd, nQueue);
    if (nQueue == TCIOFLUSH) note('F');
    if (++nFlushes == 2) pty_.Send(Bytes{0x01, 0x04, 0x05});
    return r;
  };

  DeviceSends({0x01, 0x04, 0x05});  // stale input, gone with the first purge
  Mark mark(xpn::xFifo);
  const int64_t nStart = plat::MonotonicMs();
  xpn::XPNI_ClearComm(nullptr, h_, 0);
  const int64_t nEnd = plat::MonotonicMs();

  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].cWhat, 'F');
  EXPECT_EQ(events[1].cWhat, 'B');
  EXPECT_EQ(events[2].cWhat, 'C');
  EXPECT_EQ(events[3].cWhat, 'F');
  EXPECT_GE(events[2].nMs - events[1].nMs, 190);
  // Input purge (at least one ~102 ms header time-out), then 200 ms.
  EXPECT_GE(nEnd - events[3].nMs, 290);
  EXPECT_GE(nEnd - nStart, 480);
  EXPECT_EQ(mark.BytesRecorded(), 0);
  EXPECT_TRUE(LeftInPort().empty());
}

}  // namespace
