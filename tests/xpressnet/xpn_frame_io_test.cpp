// The frame writer and reader of both paths on a real port: the code under
// test opens COM1, a pseudo-terminal whose other side plays the interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dcc_codec.h"
#include "dcc_port.h"
#include "dcc_util.h"
#include "dgi_hostui.h"
#include "dump_tap.h"
#include "pty_port_test.h"
#include "test_support.h"
#include "xpn_commands.h"

namespace xpn {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends the check byte over everything after the LI-USB prefix.
Bytes Checked(Bytes frame, bool bLiUsb = false) {
  // Starting from zero makes the result the plain XOR of the covered bytes: {0x61, 0x82} gives
  // 0xE3, and a header without data bytes, such as 0x80, is its own check byte.
  uint8_t x = 0;
  for (size_t i = bLiUsb ? 2 : 0; i < frame.size(); i++) x ^= frame[i];
  frame.push_back(x);
  return frame;
}

// Wraps a frame that already has its check byte, so the prefix stays outside the sum:
// Usb(Checked({0x63, 0x14, 0x05, 0x2A})) is FF FE 63 14 05 2A 58. A second byte of 0xFD instead of
// 0xFE marks a broadcast.
Bytes Usb(Bytes frame, uint8_t cSecond = 0xFE) {
  frame.insert(frame.begin(), {0xFF, cSecond});
  return frame;
}

// Fills only the values, from field 0 on; kinds and the remaining fields keep their
// value-initialised state. The loop does not check the record size, so values must not hold more
// bytes than the array has fields.
DataArray Data(const Bytes& values) {
  DataArray x{};
  for (size_t i = 0; i < values.size(); i++) x[i].cValue = values[i];
  return x;
}

// One message box as the code under test asked for it. The strings are copies, so they stay valid
// after the callback has returned.
struct Box {
  std::string sText, sCaption;
  uint32_t nType;
};

// Joins three observers of one call: the pseudo-terminal shows the bytes on the line, dump_ the
// lines written to the dump file, and boxes_ the message boxes. xFifo is not owned by the fixture
// and lives on between tests, so tests compare its counters before and after a call instead of
// expecting fixed values.
class FrameIoTest : public dgitest::PtyPortTest {
 protected:
  FrameIoTest() : PtyPortTest(OpenAt::SetUp, 1) {}
  void SetUp() override {
    PtyPortTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function. Without this check the
    // set-up would go on with a port that may not be open.
    if (HasFatalFailure()) return;
    DCCU_SetTimeOut(h_, kOperIntervalMs, kOperConstantMs);
    ASSERT_TRUE(dump_.Ok());
    DgiHostUi ui{};
    ui.nSize = sizeof ui;
    ui.pUser = this;
    // A lambda without captures converts to a plain function pointer, so the fixture has to come
    // back through pUser. The callback answers OK at once, which keeps a test from waiting for a
    // user.
    ui.ShowMessage = [](void* pUser, void*, const char* sText, const char* sCaption, uint32_t nType) -> int32_t {
      static_cast<FrameIoTest*>(pUser)->boxes_.push_back({sText, sCaption, nType});
      return DGI_ID_OK;
    };
    DGI_SetHostUi(&ui);
  }
  void TearDown() override {
    // The registered pUser points to this fixture, so the hook is taken out before the fixture is
    // destroyed; a later box would otherwise be written into a dead object.
    DGI_SetHostUi(nullptr);
    PtyPortTest::TearDown();
  }

  // The texts of the dump-file lines written since the last call.
  std::vector<std::string> TakeDumpLines() { return dump_.TakeLines(); }

  // Whatever the code under test left unread goes.
  void DropInput() { plat::PurgePort(h_, plat::kPurgeRxClear | plat::kPurgeRxAbort); }

  // Hands out a reference, not a copy: look at it before the next frame is recorded.
  const CmdFifoEntry& NewestEntry() { return xFifo.Newest(); }

  dgitest::DumpFileTap<Fifo> dump_{xFifo};
  std::vector<Box> boxes_;
};

// Cuts the entry to its recorded length, so a comparison with the wire bytes also catches a frame
// that is too long or too short.
Bytes EntryBytes(const CmdFifoEntry& e) { return Bytes(e.cData, e.cData + e.nNbBytes); }

// ---- writing --------------------------------------------------------------------------------

struct SendCase {
  // values holds only what the caller supplies. Fixed bytes such as the 0x81 of the resume request
  // come from the command table, and wire is the complete result with prefix and check byte.
  int32_t nSndCode;
  Bytes values;
  int32_t bLiUsb;
  Bytes wire;
};

// The last row shows the sum: E4 ^ 13 ^ C0 ^ 64 ^ 95 = C6. The rows sent both ways end in the same
// check byte with and without the prefix, since the prefix does not count.
const SendCase kSendCases[] = {
    {SND_RESUME_OPER_REQUEST, {}, 0, {0x21, 0x81, 0xA0}},
    {SND_RESUME_OPER_REQUEST, {}, 1, {0xFF, 0xFE, 0x21, 0x81, 0xA0}},
    {SND_STOP_ALL_LOCOS_REQUEST, {}, 0, {0x80, 0x80}},
    {SND_STOP_ALL_LOCOS_REQUEST, {}, 1, {0xFF, 0xFE, 0x80, 0x80}},
    {SND_LENZ_IF_VERSION_REQUEST, {}, 0, {0xF0, 0xF0}},
    {SND_LENZ_IF_VERSION_REQUEST, {}, 1, {0xFF, 0xFE, 0xF0, 0xF0}},
    {SND_LENZ_IF_SET_ADDRESS, {0x05}, 0, {0xF2, 0x01, 0x05, 0xF6}},
    {SND_LENZ_IF_SET_ADDRESS, {0x05}, 1, {0xFF, 0xFE, 0xF2, 0x01, 0x05, 0xF6}},
    {SND_LOCO_SPEED_OPER_128, {0xC0, 0x64, 0x95}, 0, {0xE4, 0x13, 0xC0, 0x64, 0x95, 0xC6}},
};

TEST_F(FrameIoTest, ThreadWriterSendsAndRecordsTheFrame) {
  for (const SendCase& c : kSendCases) {
    SCOPED_TRACE(testing::Message() << c.nSndCode << " usb " << c.bLiUsb);
    CommandCtxt ctxt;
    // The thread path works in two steps: the table row and the values are first merged into a
    // send record, and the writer then gets only that record.
    DCCU_CopySndCommand(c.nSndCode, Data(c.values), &ctxt);
    EXPECT_EQ(DCCT_SendCommand(nullptr, h_, &ctxt.xSndCmd, c.bLiUsb, 0), 1);
    EXPECT_EQ(pty_.Receive(32, 2000), c.wire);
    EXPECT_EQ(NewestEntry().bSend, 1);
    // The FIFO entry must hold the frame exactly as sent, with prefix and check byte.
    EXPECT_EQ(EntryBytes(NewestEntry()), c.wire);
  }
  EXPECT_TRUE(boxes_.empty());
}

// The start-up writer takes the command code and the values directly, without a prepared context.
// It must put the same bytes on the line as the thread writer, which is why both run through one
// table, but leave the FIFO and the dump file alone.
TEST_F(FrameIoTest, StartUpWriterSendsWithoutRecording) {
  for (const SendCase& c : kSendCases) {
    SCOPED_TRACE(testing::Message() << c.nSndCode << " usb " << c.bLiUsb);
    const int32_t nFifoBefore = xFifo.nCmdFifoWrPtr;
    EXPECT_EQ(XPNI_SendCommand(nullptr, h_, c.nSndCode, Data(c.values), c.bLiUsb), 1);
    EXPECT_EQ(pty_.Receive(32, 2000), c.wire);
    EXPECT_EQ(xFifo.nCmdFifoWrPtr, nFifoBefore);
  }
  EXPECT_TRUE(TakeDumpLines().empty());
}

TEST_F(FrameIoTest, ShowBytesBoxesCarryTheFrame) {
  CommandCtxt ctxt;
  DCCU_CopySndCommand(SND_RESUME_OPER_REQUEST, {}, &ctxt);
  // The final argument 1 turns on the byte boxes; the other tests pass 0 and get none for a good
  // frame.
  EXPECT_EQ(DCCT_SendCommand(nullptr, h_, &ctxt.xSndCmd, 0, 1), 1);
  pty_.Receive(32, 2000);
  ASSERT_TRUE(pty_.Send(Bytes{0x01, 0x04, 0x05}));
  int32_t bBroadcast = 0;
  EXPECT_EQ(DCCT_ReadCommand(nullptr, h_, &ctxt.xRcvCmd, 3, 1, 0, &bBroadcast, 1), DCC_RD_ERR_NONE);
  ASSERT_EQ(boxes_.size(), 2u);
  // The boxes list eight bytes whatever the frame length, with zeros behind the real ones. The
  // read text ends in a space and the write text does not, and the comparison is exact.
  EXPECT_EQ(boxes_[0].sText, "Write 3 bytes: 21 81 A0 00 00 00 00 00");
  EXPECT_EQ(boxes_[1].sText, "READ 3 bytes: 01 04 05 00 00 00 00 00 ");
  for (const Box& b : boxes_) {
    EXPECT_EQ(b.sCaption, "");
    // Only the icon bits are compared, so other flags in nType do not matter here.
    EXPECT_EQ(b.nType & DGI_MB_ICONMASK, DGI_MB_ICONINFORMATION);
  }
}

TEST_F(FrameIoTest, UnimplementedCommandsAreRefusedWithABox) {
  XpnCommand cmd;
  // A count of -1 marks a command as unimplemented, as it does in the rows of xSndCommand.
  cmd.nNbDataBytes = -1;
  EXPECT_EQ(DCCT_SendCommand(nullptr, h_, &cmd, 0, 0), 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].sText, "Unimplemented SND command");
  EXPECT_EQ(boxes_[0].nType & DGI_MB_ICONMASK, DGI_MB_ICONERROR);

  // The start-up writer encodes five kinds only: one box per other byte.
  xSndCommand[SND_XBUS_LOCO_OPER_V1].xField[1].nKind = FIELD_SPEED;
  xSndCommand[SND_XBUS_LOCO_OPER_V1].xField[2].nKind = FIELD_MTR;
  // One call, two boxes: the writer goes on to the next field after the first one it cannot
  // encode, and still returns 0.
  EXPECT_EQ(XPNI_SendCommand(nullptr, h_, SND_XBUS_LOCO_OPER_V1, Data({1, 2, 3}), 0), 0);
  // xSndCommand is shared by all tests. It is restored before the ASSERT below, which would leave
  // the test on failure and hand the altered row to the tests that follow.
  XPNI_ResetSndCommands();
  ASSERT_EQ(boxes_.size(), 3u);
  EXPECT_EQ(boxes_[1].sText, "Unimplemented SND command field");
  EXPECT_EQ(boxes_[2].sText, "Unimplemented SND command field");

  // A row marked unimplemented is refused by the start-up writer too.
  xSndCommand[SND_LENZ_IF_VERSION_REQUEST].nNbDataBytes = -1;
  EXPECT_EQ(XPNI_SendCommand(nullptr, h_, SND_LENZ_IF_VERSION_REQUEST, Data({}), 0), 0);
  XPNI_ResetSndCommands();
  ASSERT_EQ(boxes_.size(), 4u);
  EXPECT_EQ(boxes_[3].sText, "Unimplemented SND command");
  for (const Box& b : boxes_) {
    EXPECT_EQ(b.sCaption, "");
    EXPECT_EQ(b.nType & DGI_MB_ICONMASK, DGI_MB_ICONERROR);
  }
  // Checked once at the end for all three refused calls: none of them may have put even part of a
  // frame on the line.
  EXPECT_TRUE(pty_.ReceiveAll(200).empty());
}

// ---- reading on the thread path ------------------------------------------------------------

struct Field {
  int32_t nKind;
  uint8_t cValue;
};

// One wire image and everything the thread reader should leave behind: result, code, broadcast
// flag, fields, count and dump lines.
struct ReadCase {
  const char* sWhat;
  Bytes wire;
  int32_t bLiUsb;
  int32_t bInSendCycle;
  int32_t nResult;
  int32_t nRcvCode;
  int32_t bBroadcast;
  std::vector<Field> fields;  // identified data, or the raw bytes kept (kind 0)
  // For an identified frame this is header plus data bytes, without prefix and check byte: 2 for
  // 01 04 05. After an error it is the number of raw bytes kept, which includes both: 5 for FF FE
  // 01 04 04.
  int32_t nNbBytesRead;
  std::vector<std::string> dump;
};

constexpr int32_t B = FIELD_BYTE, D = FIELD_DATA, I = FIELD_ID, N = FIELD_NONE, M = FIELD_ID_MODE;

// Expected fields after a failed read: the bytes in line order, each with kind FIELD_NONE because
// nothing was identified.
std::vector<Field> Raw(const Bytes& bytes) {
  std::vector<Field> f;
  for (uint8_t c : bytes) f.push_back({FIELD_NONE, c});
  return f;
}

// The low half of 0xE7 announces seven data bytes. The thread reader reports this frame as RCV_ACK
// with no fields, while the start-up reader refuses it. Both constants must stand above the case
// tables, because objects in one source file are initialised in the order of their definition.
const Bytes kLong = Checked({0xE7, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
// Fifteen data bytes are the most the low half of a header can announce. With check byte and
// prefix the frame is 19 bytes long.
const Bytes kFifteen = Checked({0x4F, 0x40, 1, 0x41, 2, 0x42, 3, 0x43, 4, 0x44, 5, 0x45, 6, 0x46, 7, 0x47});

// Only the first pair gets kinds; the other 13 bytes, kFifteen[3] to [15], are kept with
// FIELD_NONE. Index 16 is the check byte and is not a field.
std::vector<Field> FifteenFields() {
  std::vector<Field> f{{B, 0x40}, {D, 1}};
  for (size_t i = 3; i < 16; i++) f.push_back({N, kFifteen[i]});
  return f;
}

Bytes Head(Bytes frame, size_t n) {
  frame.resize(n);
  return frame;
}

// Flips one bit of the last byte, so the frame keeps its length and fails on the sum alone. The
// frame must not be empty.
Bytes BadCheck(Bytes frame) {
  frame.back() ^= 0x01;
  return frame;
}

// Some frames appear twice, in a send cycle and idle. A silent line gives the same error both
// ways, but only the send cycle writes a dump line, since silence is normal when idle.
const std::vector<ReadCase> kReadCases = {
    {"ack", {0x01, 0x04, 0x05}, 0, 1, 0, RCV_ACK, 0, {{I, 0x04}}, 2, {}},
    {"ack, idle", {0x01, 0x04, 0x05}, 0, 0, 0, RCV_ACK, 0, {{I, 0x04}}, 2, {}},
    {"usb broadcast", {0xFF, 0xFD, 0x61, 0x01, 0x60}, 1, 1, 0, RCV_NORMAL_OPER_RESUMED, 1, {{I, 0x01}}, 2, {}},
    {"usb answer", {0xFF, 0xFE, 0x61, 0x01, 0x60}, 1, 1, 0, RCV_NORMAL_OPER_RESUMED, 0, {{I, 0x01}}, 2, {}},
    {"feedback, four bytes",
     Checked({0x44, 0xA1, 0xD1, 0xA2, 0xD2}),
     0,
     1,
     0,
     RCV_FEEDBACK_BROADCAST,
     0,
     {{B, 0xA1}, {D, 0xD1}, {N, 0xA2}, {N, 0xD2}},
     5,
     {}},
    {"feedback, idle",
     Checked({0x44, 0xA1, 0xD1, 0xA2, 0xD2}),
     0,
     0,
     0,
     RCV_FEEDBACK_BROADCAST,
     0,
     {{B, 0xA1}, {D, 0xD1}, {N, 0xA2}, {N, 0xD2}},
     5,
     {}},
    {"feedback, one pair",
     Checked({0x42, 0x05, 0x16}),
     0,
     1,
     0,
     RCV_FEEDBACK_BROADCAST,
     0,
     {{B, 0x05}, {D, 0x16}},
     3,
     {}},
    {"address retrieval 30",
     Checked({0xE3, 0x30, 0xC0, 0x64}),
     0,
     1,
     0,
     RCV_LOCO_AD_RETRIEVAL,
     0,
     {{I, 0x30}, {FIELD_ADDR_HIGH, 0xC0}, {FIELD_ADDR_LOW, 0x64}},
     4,
     {}},
    {"address retrieval 34",
     Checked({0xE3, 0x34, 0x00, 0x03}),
     0,
     1,
     0,
     RCV_LOCO_AD_RETRIEVAL,
     0,
     {{I, 0x34}, {FIELD_ADDR_HIGH, 0x00}, {FIELD_ADDR_LOW, 0x03}},
     4,
     {}},
    {"E3 35",
     Checked({0xE3, 0x35, 0x00, 0x03}),
     0,
     1,
     DCC_RD_ERR_COMMAND_UNKNOWN,
     RCV_NONE,
     0,
     Raw(Checked({0xE3, 0x35, 0x00, 0x03})),
     5,
     {"command unknown"}},
    {"double header error 83", Checked({0x61, 0x83}), 0, 1, 0, RCV_DOUBLE_HEADER_ERROR, 0, {{I, 0x83}}, 2, {}},
    {"double header error 86", Checked({0x61, 0x86}), 0, 1, 0, RCV_DOUBLE_HEADER_ERROR, 0, {{I, 0x86}}, 2, {}},
    {"MU/DH error 80", Checked({0xE1, 0x80}), 0, 1, 0, RCV_MU_DH_ERROR, 0, {{I, 0x80}}, 2, {}},
    {"MU/DH error 8F", Checked({0xE1, 0x8F}), 0, 1, 0, RCV_MU_DH_ERROR, 0, {{I, 0x8F}}, 2, {}},
    {"loco info",
     Checked({0xE4, 0x04, 0x95, 0x10, 0x01}),
     0,
     1,
     0,
     RCV_NORMAL_LOCO_INFO,
     0,
     {{M, 0x04}, {FIELD_SPEED, 0x95}, {FIELD_FUNC_GROUP1, 0x10}, {FIELD_FUNC_GROUP2, 0x01}},
     5,
     {}},
    {"long loco frame", kLong, 0, 1, 0, RCV_ACK, 0, {}, 8, {}},
    {"long loco frame, usb", Usb(kLong), 1, 1, 0, RCV_ACK, 0, {}, 8, {}},
    {"unsupported",
     Checked({0x61, 0x82}),
     0,
     1,
     DCC_RD_ERR_UNSUPPORTED_COMMAND,
     RCV_NONE,
     0,
     Raw(Checked({0x61, 0x82})),
     3,
     {"command unsupported"}},
    {"check byte off",
     {0x01, 0x04, 0x04},
     0,
     1,
     DCC_RD_ERR_XOR_MISMATCH,
     RCV_NONE,
     0,
     Raw({0x01, 0x04, 0x04}),
     3,
     {"XOR mismatch"}},
    {"check byte off, usb",
     {0xFF, 0xFE, 0x01, 0x04, 0x04},
     1,
     1,
     DCC_RD_ERR_XOR_MISMATCH,
     RCV_NONE,
     0,
     Raw({0xFF, 0xFE, 0x01, 0x04, 0x04}),
     5,
     {"XOR mismatch"}},
    {"wrong usb prefix",
     {0xFF, 0xFC, 0x01, 0x04, 0x05},
     1,
     1,
     DCC_RD_ERR_WRONG_USB_PREFIX,
     RCV_NONE,
     0,
     Raw({0xFF, 0xFC, 0x01}),
     3,
     {"wrong USB prefix"}},
    {"no prefix at all, usb",
     {0x01, 0x04, 0x05},
     1,
     1,
     DCC_RD_ERR_WRONG_USB_PREFIX,
     RCV_NONE,
     0,
     Raw({0x01, 0x04, 0x05}),
     3,
     {"wrong USB prefix"}},
    {"short body", {0x63, 0x14}, 0, 1, DCC_RD_ERR_NO_DATA_BYTES, RCV_NONE, 0, Raw({0x63}), 1, {"no data bytes"}},
    {"fifteen data bytes, usb", Usb(kFifteen), 1, 1, 0, RCV_FEEDBACK_BROADCAST, 0, FifteenFields(), 16, {}},
    // The record has 15 fields: the rest of a 19-byte raw copy is dropped.
    {"fifteen data bytes, usb, check byte off",
     BadCheck(Usb(kFifteen)),
     1,
     1,
     DCC_RD_ERR_XOR_MISMATCH,
     RCV_NONE,
     0,
     Raw(Head(Usb(kFifteen), 15)),
     15,
     {"XOR mismatch"}},
    {"silent line", {}, 0, 1, DCC_RD_ERR_NO_HEADER, RCV_NONE, 0, {}, 0, {"no header"}},
    {"silent line, idle", {}, 0, 0, DCC_RD_ERR_NO_HEADER, RCV_NONE, 0, {}, 0, {}},
    {"split usb prefix, idle", {0xFF}, 1, 0, DCC_RD_ERR_UNCOMPLETE_HEADER, RCV_NONE, 0, Raw({0xFF}), 1, {}},
};

TEST_F(FrameIoTest, ThreadReaderChecksIdentifiesAndKeepsRawBytes) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.sWhat);
    if (!c.wire.empty()) {
      ASSERT_TRUE(pty_.Send(c.wire));
    }
    CommandCtxt ctxt;
    DCCU_ClearCommandCtxt(&ctxt);
    // Neither 0 nor 1, so the comparison shows that the reader sets the flag itself, on failed
    // reads too.
    int32_t bBroadcast = 7;
    EXPECT_EQ(DCCT_ReadCommand(nullptr, h_, &ctxt.xRcvCmd, 3, c.bInSendCycle, c.bLiUsb, &bBroadcast, 0), c.nResult);
    const XpnCommand& rcv = ctxt.xRcvCmd;
    EXPECT_EQ(rcv.nRcvCode[0], c.nRcvCode);
    EXPECT_EQ(bBroadcast, c.bBroadcast);
    EXPECT_EQ(rcv.nNbBytesRead, c.nNbBytesRead);
    for (size_t i = 0; i < kNbFields; i++) {
      // Fields beyond the expected list must be empty, so leftovers in the record are caught as
      // well.
      Field want = i < c.fields.size() ? c.fields[i] : Field{FIELD_NONE, 0};
      EXPECT_EQ(rcv.xField[i].nKind, want.nKind) << "field " << i;
      EXPECT_EQ(rcv.xField[i].cValue, want.cValue) << "field " << i;
    }
    EXPECT_EQ(TakeDumpLines(), c.dump);
    // A wrong prefix stops the reader after three bytes. The remaining 04 05 would otherwise be
    // taken as the start of the next case.
    DropInput();
  }
}

TEST_F(FrameIoTest, ThreadReaderFillsTheHeaderFieldsAndOneFifoEntry) {
  const int32_t nTotalBefore = xFifo.nTotalCmdNb;
  const Bytes wire = Usb(Checked({0x63, 0x14, 0x05, 0x2A}));
  ASSERT_TRUE(pty_.Send(wire));
  CommandCtxt ctxt;
  int32_t bBroadcast = 0;
  ASSERT_EQ(DCCT_ReadCommand(nullptr, h_, &ctxt.xRcvCmd, 3, 1, 1, &bBroadcast, 0), DCC_RD_ERR_NONE);
  // The header byte 0x63 is split: the upper half stays in cHeader and the lower half becomes the
  // count of 3.
  EXPECT_EQ(ctxt.xRcvCmd.cHeader, 0x60);
  EXPECT_EQ(ctxt.xRcvCmd.nNbDataBytes, 3);
  EXPECT_EQ(ctxt.xRcvCmd.nRcvCode[0], RCV_SRVC_MODE_RESP_DIRECT_CV);
  EXPECT_EQ(xFifo.nTotalCmdNb, nTotalBefore + 1);
  EXPECT_EQ(NewestEntry().bSend, 0);
  EXPECT_EQ(EntryBytes(NewestEntry()), wire);
}

// An idle poll makes one short attempt for the header part; the rest of a
// split LI-USB header is read behind it into the same FIFO entry. Whether
// the line splits it or not, the frame comes in whole and silently.
TEST_F(FrameIoTest, ThreadReaderCompletesASplitHeaderOutsideASendCycle) {
  const Bytes wire = {0xFF, 0xFD, 0x61, 0x01, 0x60};
  const int32_t nTotalBefore = xFifo.nTotalCmdNb;
  // Only the first prefix byte is on the line when the reader starts; the thread sends the other
  // four after 60 ms.
  ASSERT_TRUE(pty_.Send(Bytes{wire[0]}));
  std::thread rest([&] {
    plat::SleepMs(60);
    pty_.Send(Bytes(wire.begin() + 1, wire.end()));
  });
  CommandCtxt ctxt;
  int32_t bBroadcast = 0;
  const int32_t nResult = DCCT_ReadCommand(nullptr, h_, &ctxt.xRcvCmd, 3, 0, 1, &bBroadcast, 0);
  // Joined before any check: the thread uses locals of this test, and destroying a std::thread
  // that is still joinable ends the program.
  rest.join();
  EXPECT_EQ(nResult, DCC_RD_ERR_NONE);
  EXPECT_EQ(ctxt.xRcvCmd.nRcvCode[0], RCV_NORMAL_OPER_RESUMED);
  EXPECT_EQ(bBroadcast, 1);
  EXPECT_EQ(xFifo.nTotalCmdNb, nTotalBefore + 1);
  EXPECT_EQ(EntryBytes(NewestEntry()), wire);
  EXPECT_TRUE(TakeDumpLines().empty());
}

TEST_F(FrameIoTest, ThreadReaderTakesConsecutiveFramesOneByOne) {
  // Two frames in one write, 61 00 61 and 01 04 05. Each header announces one data byte, so the
  // first read must stop after three bytes and leave the second frame whole.
  ASSERT_TRUE(pty_.Send(Bytes{0x61, 0x00, 0x61, 0x01, 0x04, 0x05}));
  CommandCtxt ctxt;
  int32_t bBroadcast = 0;
  EXPECT_EQ(DCCT_ReadCommand(nullptr, h_, &ctxt.xRcvCmd, 3, 0, 0, &bBroadcast, 0), DCC_RD_ERR_NONE);
  EXPECT_EQ(ctxt.xRcvCmd.nRcvCode[0], RCV_TRACK_POWER_OFF);
  EXPECT_EQ(DCCT_ReadCommand(nullptr, h_, &ctxt.xRcvCmd, 3, 0, 0, &bBroadcast, 0), DCC_RD_ERR_NONE);
  EXPECT_EQ(ctxt.xRcvCmd.nRcvCode[0], RCV_ACK);
}

// ---- reading on the start-up path ------------------------------------------------------------

struct StartReadCase {
  const char* sWhat;
  Bytes wire;
  int32_t bLiUsb;
  int32_t nResult;
  int32_t nRcvCode;  // RCV_NONE: not stored
  // Identification bytes are not handed back: F2 01 05 yields only 05.
  Bytes data;        // the FIELD_DATA bytes handed back
};

// The start-up path is stricter than the thread path: it refuses feedback frames of variable
// length and an id inside a range. E3 32 is still found as RCV_LOCO_AD_RETRIEVAL, so that code is
// stored although the result is an error.
const StartReadCase kStartReadCases[] = {
    {"interface version", Checked({0x02, 0x30, 0x01}), 0, 0, RCV_LENZ_IF_V_ANSWER, {0x30, 0x01}},
    {"address set", {0xF2, 0x01, 0x05, 0xF6}, 0, 0, RCV_LENZ_IF_SET_ADDRESS_ACK, {0x05}},
    {"baud rate set, usb", Usb(Checked({0xF2, 0x02, 0x03})), 1, 0, RCV_LENZ_IF_SET_BD_RATE_ACK, {0x03}},
    {"usb broadcast accepted", {0xFF, 0xFD, 0x61, 0x01, 0x60}, 1, 0, RCV_NORMAL_OPER_RESUMED, {}},
    {"station version", Checked({0x63, 0x21, 0x36, 0x00}), 0, 0, RCV_CMDSTATION_SOFT_V_ANSWER_XPNET, {0x36, 0x00}},
    {"ranged id must be exact",
     Checked({0xE3, 0x32, 0x00, 0x03}),
     0,
     DCC_RD_ERR_MSG_ID_MISMATCH,
     RCV_LOCO_AD_RETRIEVAL,
     {}},
    {"variable length refused", Checked({0x42, 0x05, 0x16}), 0, DCC_RD_ERR_COMMAND_NOT_IMPLEMENTED, RCV_NONE, {}},
    {"long loco frame refused", kLong, 0, DCC_RD_ERR_NB_BYTES_MISMATCH, RCV_NONE, {}},
    {"unsupported", Checked({0x61, 0x82}), 0, DCC_RD_ERR_UNSUPPORTED_COMMAND, RCV_NONE, {}},
    {"unknown", Checked({0xE3, 0x35, 0x00, 0x03}), 0, DCC_RD_ERR_COMMAND_UNKNOWN, RCV_NONE, {}},
    {"check byte off", {0x01, 0x04, 0x04}, 0, DCC_RD_ERR_XOR_MISMATCH, RCV_NONE, {}},
    {"wrong usb prefix", {0xFF, 0xFC, 0x01, 0x04, 0x05}, 1, DCC_RD_ERR_WRONG_USB_PREFIX, RCV_NONE, {}},
    {"short body", {0x63, 0x14}, 0, DCC_RD_ERR_NO_DATA_BYTES, RCV_NONE, {}},
    {"silent line", {}, 0, DCC_RD_ERR_NO_HEADER, RCV_NONE, {}},
};

TEST_F(FrameIoTest, StartUpReaderHandsBackTheDataBytesOnly) {
  for (const StartReadCase& c : kStartReadCases) {
    SCOPED_TRACE(c.sWhat);
    const int32_t nFifoBefore = xFifo.nCmdFifoWrPtr;
    if (!c.wire.empty()) {
      ASSERT_TRUE(pty_.Send(c.wire));
    }
    int32_t nRcvCode = RCV_NONE;
    DataArray xFields;
    // Filled with a foreign kind and value first, so the checks below show that the reader clears
    // every field, also when it fails.
    for (XpnField& f : xFields) f = XpnField{FIELD_CV, 0x77, 0};
    EXPECT_EQ(XPNI_ReadCommand(nullptr, h_, &nRcvCode, &xFields, c.bLiUsb), c.nResult);
    EXPECT_EQ(nRcvCode, c.nRcvCode);
    for (size_t i = 0; i < kNbFields; i++) {
      // Data bytes are packed from field 0 on, whatever their position in the frame was.
      const bool bData = i < c.data.size();
      EXPECT_EQ(xFields[i].nKind, bData ? FIELD_DATA : FIELD_NONE) << i;
      EXPECT_EQ(xFields[i].cValue, bData ? c.data[i] : 0) << i;
    }
    EXPECT_EQ(xFifo.nCmdFifoWrPtr, nFifoBefore);
    EXPECT_TRUE(TakeDumpLines().empty());
    DropInput();
  }
}

}  // namespace
}  // namespace xpn
