// Tramvel's port layer on a pseudo-terminal: the one-answer reader with its
// first-byte wait and its bound, the write with its record flag, the
// time-out profile, the line settings and the delay.
#include <cstring>
#include <string>

#include "dccpp_port.h"
#include "dccpp_util.h"
#include "port_fixture.h"

namespace {

using dgitest::Bytes;
using porttest::ElapsedSince;
using Mark = porttest::FifoMark<dccpp::Fifo>;

class TramvelPort : public porttest::OpenPortTest {
 protected:
  void SetUp() override {
    OpenPortTest::SetUp();
    dccpp::DCPU_SetTimeOut(h_, dccpp::kOperConstantMs);
  }

  // One read into a zeroed answer buffer.
  int32_t Read(int32_t bFirstByteWait, int32_t bRecord) {
    std::memset(buf_, 0, sizeof buf_);
    nRead_ = 9999;
    return dccpp::DCPU_ReadFile(h_, buf_, &nRead_, bFirstByteWait, bRecord);
  }
  // The read total constant in force.
  uint32_t Constant() {
    plat::CommTimeouts t;
    EXPECT_TRUE(plat::GetCommTimeouts(h_, &t));
    return t.ReadTotalTimeoutConstant;
  }
  std::string Answer() const { return std::string(reinterpret_cast<const char*>(buf_)); }

  uint8_t buf_[dccpp::kAnswerBufferSize] = {};
  uint32_t nRead_ = 0;
};

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---- read ---------------------------------------------------------------------------

// The read ends with the ">" and the next answer stays in the port.
TEST_F(TramvelPort, ReadStopsAfterTheClosingBracket) {
  DeviceSends(Text("<p1><iDCC++>"));
  Mark mark(dccpp::xFifo);
  EXPECT_EQ(Read(1, 1), 1);
  EXPECT_EQ(nRead_, 4u);
  EXPECT_EQ(Answer(), "<p1>");
  ASSERT_EQ(mark.EntriesOpened(), 1);
  EXPECT_EQ(mark.Entry(0).bSend, 0);
  EXPECT_EQ(mark.Entry(0).nCmdType, dccpp::CMD_TYPE_FBCK_READ);
  EXPECT_EQ(Mark::Data(mark.Entry(0)), Text("<p1>"));

  EXPECT_EQ(Read(0, 1), 1);
  EXPECT_EQ(Answer(), "<iDCC++>");
  EXPECT_EQ(mark.Entry(1).nCmdType, dccpp::CMD_TYPE_USER);
}

// A ">" in first place is not looked at: the answer goes on to the next.
TEST_F(TramvelPort, FirstCharacterDoesNotEndTheAnswer) {
  DeviceSends(Text("><s>"));
  EXPECT_EQ(Read(1, 0), 1);
  EXPECT_EQ(Answer(), "><s>");
}

// The first character is awaited under constant 0 (200 ms for one
// character), and with none the read stops there: a silent line is no
// failure.
TEST_F(TramvelPort, FirstByteWaitOnASilentLine) {
  Mark mark(dccpp::xFifo);
  const int64_t nStart = plat::MonotonicMs();
  EXPECT_EQ(Read(1, 1), 1);
  const int64_t nMs = ElapsedSince(nStart);
  EXPECT_EQ(nRead_, 0u);
  EXPECT_EQ(Answer(), "");
  EXPECT_EQ(Constant(), 0u);
  EXPECT_GE(nMs, 180);
  EXPECT_LT(nMs, 3000);
  EXPECT_EQ(mark.EntriesOpened(), 0);
  EXPECT_EQ(mark.BytesRecorded(), 0);
}

// After the first character each further one may take up to 400 ms.
TEST_F(TramvelPort, LaterCharactersMayComeSlowly) {
  DeviceSends(Text("<"));
  {
    porttest::LateDevice late(pty_, 250, Text("s>"));
    EXPECT_EQ(Read(1, 0), 1);
  }
  EXPECT_EQ(Answer(), "<s>");
  EXPECT_EQ(Constant(), 200u);
}

// Without the first-byte wait the caller's time-outs stay in force: a
// first character that takes longer than 400 ms is still read.
TEST_F(TramvelPort, WithoutFirstByteWaitTheTimeOutsInForceHold) {
  dccpp::DCPU_SetTimeOut(h_, dccpp::kDetectConstantMs);
  {
    porttest::LateDevice late(pty_, 700, Text("<iDCC++>"));
    EXPECT_EQ(Read(0, 0), 1);
  }
  EXPECT_EQ(Answer(), "<iDCC++>");
  EXPECT_EQ(Constant(), dccpp::kDetectConstantMs);
}

// An answer that stops without ">" is what came until the time-out.
TEST_F(TramvelPort, AnswerCutByATimeOut) {
  DeviceSends(Text("<H 12"));
  Mark mark(dccpp::xFifo);
  EXPECT_EQ(Read(0, 1), 1);
  EXPECT_EQ(Answer(), "<H 12");
  EXPECT_EQ(mark.EntriesOpened(), 1);
}

TEST_F(TramvelPort, RecordFlagOff) {
  DeviceSends(Text("<p0>"));
  Mark mark(dccpp::xFifo);
  EXPECT_EQ(Read(1, 0), 1);
  EXPECT_EQ(nRead_, 4u);
  EXPECT_EQ(mark.BytesRecorded(), 0);
}

// The buffer holds 511 characters and the NUL: a longer answer is cut
// there and the read reports failure; the rest stays in the port.
TEST_F(TramvelPort, AnswerBound) {
  struct Row {
    const char* sName;
    std::string sSent;
    int32_t nResult;
    uint32_t nRead;
    size_t nLeft;
  };
  const Row rows[] = {
      {"closing bracket in the last place", "<" + std::string(509, 'a') + ">", 1, 511, 0},
      {"no closing bracket within the buffer", "<" + std::string(599, 'a'), 0, 511, 89},
      {"far longer", std::string(1000, 'b') + ">", 0, 511, 490},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.sName);
    DeviceSends(Text(r.sSent));
    Mark mark(dccpp::xFifo);
    EXPECT_EQ(Read(1, 1), r.nResult);
    EXPECT_EQ(nRead_, r.nRead);
    EXPECT_EQ(buf_[dccpp::kMaxAnswerChars], 0);
    EXPECT_EQ(Answer(), r.sSent.substr(0, r.nRead));
    EXPECT_EQ(mark.BytesRecorded(), int(r.nRead));
    EXPECT_EQ(mark.EntriesOpened(), 1);
    EXPECT_EQ(LeftInPort().size(), r.nLeft);
    dccpp::DCPU_SetTimeOut(h_, dccpp::kOperConstantMs);
  }
}

TEST_F(TramvelPort, ReadWithoutAPort) {
  uint8_t buf[dccpp::kAnswerBufferSize] = {};
  uint32_t n = 99;
  EXPECT_EQ(dccpp::DCPU_ReadFile(plat::kInvalidPort, buf, &n, 0, 1), 0);
  EXPECT_EQ(n, 0u);
}

// ---- write --------------------------------------------------------------------------

TEST_F(TramvelPort, WriteRecordsWhenAsked) {
  for (int32_t bRecord : {1, 0}) {
    SCOPED_TRACE(bRecord);
    Mark mark(dccpp::xFifo);
    uint32_t n = 0;
    const std::string s = "<s>\r";
    ASSERT_EQ(dccpp::DCPU_WriteFile(h_, reinterpret_cast<const uint8_t*>(s.data()), 4, &n, bRecord), 1);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(pty_.Receive(4, 1000), Text(s));
    ASSERT_EQ(mark.EntriesOpened(), bRecord);
    if (bRecord) {
      EXPECT_EQ(mark.Entry(0).bSend, 1);
      EXPECT_EQ(mark.Entry(0).nCmdType, dccpp::CMD_TYPE_USER);
      EXPECT_EQ(Mark::Data(mark.Entry(0)), Text(s));
    }
  }
}

TEST_F(TramvelPort, FailedWriteRecordsNothing) {
  Mark mark(dccpp::xFifo);
  const uint8_t text[] = {'<', 's', '>'};
  uint32_t n = 99;
  EXPECT_EQ(dccpp::DCPU_WriteFile(plat::kInvalidPort, text, 3, &n, 1), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(mark.EntriesOpened(), 0);
}

// ---- settings -------------------------------------------------------------------------

TEST_F(TramvelPort, TimeOutProfile) {
  for (uint32_t nConstant : {0u, 200u, 5000u, 1500u}) {
    dccpp::DCPU_SetTimeOut(h_, nConstant);
    plat::CommTimeouts t;
    ASSERT_TRUE(plat::GetCommTimeouts(h_, &t));
    EXPECT_EQ(t.ReadIntervalTimeout, 200u);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 200u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, nConstant);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 200u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 200u);
  }
}

TEST_F(TramvelPort, LineSettingsAndRestore) {
  core::PortSnapshot saved;
  ASSERT_TRUE(core::SavePortSettings(h_, &saved));
  ASSERT_NE(saved.xDcb.BaudRate, dccpp::kBaudRate);
  dccpp::DCPU_SetTimeOut(h_, dccpp::kDetectConstantMs);
  dccpp::DCPI_SetLineSettings(h_, saved);

  plat::LineSettings s;
  ASSERT_TRUE(plat::GetCommState(h_, &s));
  EXPECT_EQ(s.BaudRate, 115200u);
  EXPECT_EQ(dccpp::DCPI_GetBaudRate(h_), 115200u);
  EXPECT_EQ(s.ByteSize, 8);
  EXPECT_EQ(s.Parity, plat::kNoParity);
  EXPECT_EQ(s.StopBits, plat::kOneStopBit);
  EXPECT_TRUE(s.fOutxCtsFlow);
  EXPECT_EQ(s.fRtsControl, plat::kRtsControlEnable);
  EXPECT_EQ(s.fDtrControl, plat::kDtrControlDisable);

  core::RestorePortSettings(h_, saved);
  EXPECT_EQ(dccpp::DCPI_GetBaudRate(h_), saved.xDcb.BaudRate);
  plat::CommTimeouts t;
  ASSERT_TRUE(plat::GetCommTimeouts(h_, &t));
  EXPECT_EQ(t.ReadTotalTimeoutConstant, saved.xTimeouts.ReadTotalTimeoutConstant);

  EXPECT_FALSE(core::SavePortSettings(plat::kInvalidPort, &saved));
  EXPECT_EQ(dccpp::DCPI_GetBaudRate(plat::kInvalidPort), 0u);
}

// ---- delay ---------------------------------------------------------------------------

TEST(TramvelTempo, WaitsOnTheWallClock) { porttest::CheckTempo(dccpp::DCPI_Tempo); }

}  // namespace
