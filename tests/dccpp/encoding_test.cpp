// Tramvel's writer on a pseudo-terminal: each command as DCC++ text
// exactly, without separator or line end, recorded as a sent entry, and
// the result of a write that fails or is cut short.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "dccpp_commands.h"
#include "dccpp_port.h"
#include "posix/port_syscalls.h"
#include "pty_port_test.h"
#include "tramvel_test_support.h"

namespace dccpp {
namespace {

using dgitest::Bytes;

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

class EncodingTest : public test::OperatingPortTest {
 protected:
  EncodingTest() : test::OperatingPortTest(4) {}

  // A context as the scheduler fills it, with the caller's words.
  static CommandCtxt Command(int32_t nSndCode, const std::vector<int32_t>& words) {
    CommandCtxt c;
    DCPU_ClearCommandCtxt(&c);
    DataArray xData{};
    for (size_t i = 0; i < words.size(); i++) xData[i] = words[i];
    c.nSndCode = nSndCode;
    DCPU_CopySndCommand(nSndCode, int32_t(words.size()), xData, &c);
    return c;
  }

  // What reached the station, exactly nBytes of it.
  std::string Written(size_t nBytes) { return Text(pty_.Receive(nBytes, dgitest::kWaitMs)); }
};

struct EncodingCase {
  const char* sWhat;
  int32_t nSndCode;
  std::vector<int32_t> words;
  const char* sText;
};

const EncodingCase kEncodingCases[] = {
    {"read CV 29", SND_DIRECT_CV_READ, {29, 1, 1}, "<R 29 1 1>"},
    {"write 3 into CV 1", SND_DIRECT_CV_WRITE, {1, 3, 1, 1}, "<W 1 3 1 1>"},
    {"register 2, loco 1234, speed 40 forward", SND_LOCO_SPEED_OPER, {2, 1234, 40, 1}, "<t 2 1234 40 1>"},
    {"emergency stop of that loco", SND_LOCO_SPEED_OPER, {2, 1234, -1, 1}, "<t 2 1234 -1 1>"},
    {"F0 and F2 of loco 3", SND_FUNCTION_F0F4_OPER, {3, 0x92}, "<f 3 146>"},
    {"F5 and F8 of loco 3", SND_FUNCTION_F5F8_OPER, {3, 0xB9}, "<f 3 185>"},
    {"F12 of loco 3", SND_FUNCTION_F9F12_OPER, {3, 0xA8}, "<f 3 168>"},
    {"define accessory 7", SND_ACCESSORY_DEFINE, {7, 2, 2}, "<T 7 2 2>"},
    {"define accessory 1", SND_ACCESSORY_DEFINE, {1, 1, 0}, "<T 1 1 0>"},
    {"define accessory 4", SND_ACCESSORY_DEFINE, {4, 1, 3}, "<T 4 1 3>"},
    {"define accessory 5", SND_ACCESSORY_DEFINE, {5, 2, 0}, "<T 5 2 0>"},
    {"throw accessory 7", SND_ACCESSORY_OPER, {7, 1}, "<T 7 1>"},
    {"store the definitions", SND_STORE_DEFINITIONS, {}, "<E>"},
    {"four S88 modules", SND_S88_INIT, {4, 1}, "<Y 4 1>"},
    {"S88 state", SND_S88_STATE_REQUEST, {}, "<Y>"},
    {"resume", SND_RESUME_OPER_REQUEST, {}, "<1>"},
    {"power off", SND_STOP_ALL_OPERS_REQUEST, {}, "<0>"},
    {"the widest words", SND_LOCO_SPEED_OPER, {INT32_MIN, INT32_MAX, -1, 0}, "<t -2147483648 2147483647 -1 0>"},
};

// The commands go out one after another: any separator, line end or stray
// byte would show in the text read for the next one.
TEST_F(EncodingTest, EveryCommandIsItsTextAndNothingElse) {
  for (const EncodingCase& c : kEncodingCases) {
    SCOPED_TRACE(c.sWhat);
    CommandCtxt ctxt = Command(c.nSndCode, c.words);
    const int32_t nEntry = xFifo.nCmdFifoWrPtr;
    EXPECT_EQ(DCPT_SendCommand(nullptr, h_, &ctxt), 1);
    const std::string sText = c.sText;
    EXPECT_EQ(Written(sText.size()), sText);
    // Recorded as one sent entry of a user command (12 bytes kept).
    ASSERT_EQ(xFifo.nCmdFifoWrPtr, (nEntry + 1) % core::kCmdFifoSize);
    const CmdFifoEntry& e = xFifo.xCmdFifo[xFifo.nCmdFifoWrPtr];
    EXPECT_EQ(e.bSend, 1);
    EXPECT_EQ(e.nCmdType, CMD_TYPE_USER);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.cData), size_t(e.nNbBytes)), sText.substr(0, sizeof e.cData));
  }
  CommandCtxt sentinel = Command(SND_RESUME_OPER_REQUEST, {});
  ASSERT_EQ(DCPT_SendCommand(nullptr, h_, &sentinel), 1);
  EXPECT_EQ(Written(3), "<1>");
}

// Words beyond the row's count are not written, whatever the context holds.
TEST_F(EncodingTest, OnlyTheRowsWordsAreWritten) {
  CommandCtxt c = Command(SND_ACCESSORY_OPER, {7, 0, 99, 98});
  EXPECT_EQ(DCPT_SendCommand(nullptr, h_, &c), 1);
  EXPECT_EQ(Written(7), "<T 7 0>");
  CommandCtxt r = Command(SND_RESUME_OPER_REQUEST, {5, 6});
  EXPECT_EQ(DCPT_SendCommand(nullptr, h_, &r), 1);
  EXPECT_EQ(Written(3), "<1>");
}

TEST_F(EncodingTest, TheDebugLineTellsEachWriteAndItsResult) {
  test::ScratchFolder folder;
  ASSERT_EQ(DCPU_OpenDebugFile(), 1);
  xDccCtxt.lTick = 5;
  CommandCtxt c = Command(SND_DIRECT_CV_READ, {29, 1, 1});
  c.lCmdId = 41;
  ASSERT_EQ(DCPT_SendCommand(nullptr, h_, &c), 1);
  EXPECT_EQ(DCPT_SendCommand(nullptr, plat::kInvalidPort, &c), 0);
  DCPU_CloseDebugFile();
  char sId[16];
  std::snprintf(sId, sizeof sId, "%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&c)));
  const std::string sLine = std::string("send cmd 6 ") + sId + " (41): <R 29 1 1>  --> OK: ";
  const std::string sText = folder.DebugText();
  EXPECT_NE(sText.find("time 5 -> " + sLine + "1\r\n"), std::string::npos) << sText;
  EXPECT_NE(sText.find("time 5 -> " + sLine + "0\r\n"), std::string::npos) << sText;
}

TEST_F(EncodingTest, AFailedWriteIsFalseAndRecordsNothing) {
  CommandCtxt c = Command(SND_STOP_ALL_OPERS_REQUEST, {});
  const int32_t nEntry = xFifo.nCmdFifoWrPtr;
  EXPECT_EQ(DCPT_SendCommand(nullptr, plat::kInvalidPort, &c), 0);
  EXPECT_EQ(xFifo.nCmdFifoWrPtr, nEntry);
}

// The line takes three bytes and then fails: the write is short, and short
// is false.
TEST_F(EncodingTest, AShortWriteIsFalse) {
  plat::posix::ScopedSyscalls restore;
  auto& table = plat::posix::Syscalls();
  auto real = table.write;
  int nCalls = 0;
  table.write = [real, &nCalls](int fd, const void* p, unsigned long n) -> long {
    if (nCalls++ == 0) return real(fd, p, n < 3 ? n : 3);
    errno = EIO;
    return -1;
  };
  CommandCtxt c = Command(SND_LOCO_SPEED_OPER, {1, 3, 20, 1});
  EXPECT_EQ(DCPT_SendCommand(nullptr, h_, &c), 0);
  EXPECT_EQ(Written(3), "<t ");
}

}  // namespace
}  // namespace dccpp
