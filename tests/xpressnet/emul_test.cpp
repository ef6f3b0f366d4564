// Ferlane's emulation mode: the answers made up for each command, the
// feedback script, the release of emulated detectors and the broadcasts,
// read back through the emulated port and the frame reader.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dcc_codec.h"
#include "dcc_detector.h"
#include "dcc_emul.h"
#include "dcc_port.h"
#include "dcc_thread.h"
#include "dcc_util.h"
#include "xpn_commands.h"

namespace xpn {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kLiUsb = 4;
constexpr int32_t kLi101F = 3;

// The frame a receive record holds, header and check byte rebuilt.
Bytes FrameOf(const XpnCommand& rcv) {
  // The OR works whether or not cHeader already holds the byte count: 0x40 | 2 and 0x42 | 2 both
  // give 0x42. The check byte is the XOR of header and data, as in 0x42 ^ 0x40 ^ 0x44 = 0x46. An
  // LI-USB prefix is not part of the record and does not appear here.
  Bytes b{static_cast<uint8_t>(rcv.cHeader | rcv.nNbDataBytes)};
  uint8_t x = b[0];
  for (int i = 0; i < rcv.nNbDataBytes; i++) {
    b.push_back(rcv.xField[i].cValue);
    x ^= rcv.xField[i].cValue;
  }
  b.push_back(x);
  return b;
}

// Counting back from the newest FIFO entry (0).
const CmdFifoEntry& FifoEntry(int nBack) {
  // nCmdFifoWrPtr is the newest entry itself, not the next free slot. The added multiple of the
  // size keeps the dividend positive when the count goes back past slot 0.
  return xFifo.xCmdFifo[(xFifo.nCmdFifoWrPtr - nBack + 2 * core::kCmdFifoSize) % core::kCmdFifoSize];
}

Bytes BytesOf(const CmdFifoEntry& e) { return Bytes(e.cData, e.cData + e.nNbBytes); }

// Lists the filed messages from oldest to newest without taking them off. It holds no lock and
// returns pointers into the live list, so use the result while no other thread files messages and
// before the list is reset or read out.
std::vector<const CommandCtxt*> Messages() {
  std::vector<const CommandCtxt*> v;
  for (const CommandCtxt* p = xDccCtxt.xMsgList.pFirst; p; p = p->pNext) v.push_back(p);
  return v;
}

// Runs the queueing, reading and recording functions against the emulated port. What they touch is
// largely global, so Reset brings the lists, detector array and script counters to a known start
// before and after each test. Entries of earlier tests can still be in the FIFO, which is why
// tests count back from the newest entry or compare totals.
class EmulTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    bEmulate = 1;
    xDccCtxt.pPort = &xEmulPort;
  }
  void TearDown() override {
    Reset();
    bEmulate = 0;
    xDccCtxt.pPort = &core::xSerialPort;
  }

  // Also called between the rows of the table tests, where it must come before a row's own
  // settings: it sets the interface type and the Z21 flag back to their defaults. The tick starts
  // at 1 because 0 in lLastTick marks an entry as never reported.
  static void Reset() {
    Lists::ResetForStart();
    xDccCtxt.nInterfaceType = kLi101F;
    xDccCtxt.lTick = 1;
    for (DetectorState& e : xDetectorStateArray) e = DetectorState{};
    bHandle_Z21_E7 = 0;
    nFeedbackGenState = 0;
    nPrevFeedbackGenState = 0;
    nSubResponseIndex = 0;
    DCCE_Init();
  }

  // Queues a command and takes it as the interface thread does.
  static CommandCtxt* Current(int32_t nSndCode, Bytes data = {}, int32_t nTag0 = 0, int32_t nTag3 = 0) {
    SndMsg xMsg{nSndCode};
    for (size_t i = 0; i < data.size(); i++) xMsg.xData[i].cValue = data[i];
    CmdTag tag{};
    tag.nWord[0] = nTag0;
    tag.nWord[3] = nTag3;
    EXPECT_EQ(DCCT_ScheduleSndMsg(&tag, xMsg), 1);
    plat::LockGuard g(xDccCtxt.xLock);
    CommandCtxtEnv& l = xDccCtxt.xSndList;
    // The command just queued is the one after pCurrent, or the first if none was taken yet. This
    // holds as long as every queued command is also taken, one call at a time.
    CommandCtxt* p = l.pCurrent ? l.pCurrent->pNext : l.pFirst;
    l.pCurrent = p;
    p->nState = STATE_ACTIVE;
    return p;
  }

  struct Answer {
    Bytes header, body;
  };

  // The two reads the frame reader makes: header part, then the body its
  // header byte announces.
  static Answer ReadAnswer() {
    // LI-USB frames start with two prefix bytes, so the header byte is the third.
    const uint32_t nHeaderLen = xDccCtxt.nInterfaceType == kLiUsb ? 3 : 1;
    uint8_t buf[kFrameSize] = {};
    uint32_t nRead = 0;
    EXPECT_EQ(DCCE_ReadResponse(buf, nHeaderLen, &nRead, 1), 1);
    EXPECT_EQ(nRead, nHeaderLen);
    Answer a;
    a.header.assign(buf, buf + nRead);
    // The low four bits of the header count the data bytes, and the check byte comes on top: 0x62
    // asks for 2 + 1 = 3 bytes, 0xE7 for 8.
    const uint32_t nBody = (buf[nHeaderLen - 1] & 0x0F) + 1u;
    EXPECT_EQ(DCCE_ReadResponse(buf + nHeaderLen, nBody, &nRead, 0), 1);
    EXPECT_EQ(nRead, nBody);
    a.body.assign(buf + nHeaderLen, buf + nHeaderLen + nRead);
    return a;
  }

  // Writes the entries directly, so a test can choose a tick of its own. Bit 0 goes to the first
  // entry: 0x4 from entry 512 marks 514. A tick of 0 leaves the nibble as never reported.
  static void SetNibble(int32_t nFirstEntry, uint8_t cBits, int32_t lTick) {
    for (int j = 0; j < 4; j++) {
      DetectorState& e = xDetectorStateArray[nFirstEntry + j];
      e.bState = e.bEmulState = (cBits >> j) & 1;
      e.lLastTick = lTick;
    }
  }

  // Feeds a feedback frame to the detector array as the thread does.
  static void Feedback(uint8_t cA, uint8_t cS) {
    CommandCtxt c;
    // The header goes in without its count, which is passed in nNbDataBytes. 0x40 with 0x44 is
    // group 64, lower half, bit 2: entry 514, input 515.
    c.xRcvCmd.cHeader = 0x40;
    c.xRcvCmd.nNbDataBytes = 2;
    c.xRcvCmd.xField[0].cValue = cA;
    c.xRcvCmd.xField[1].cValue = cS;
    DCCU_UpdateDetectorArray(&c);
  }
};

// ---- the answers --------------------------------------------------------------------

TEST_F(EmulTest, AnswersByCommand) {
  const Bytes kAck{0x04, 0x05};
  const Bytes kE7Body{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE7};
  struct Case {
    const char* sName;
    int32_t nSndCode;
    Bytes data;
    // Value for bHandle_Z21_E7. It changes the answer to a loco stop and to a 128-step speed
    // command, while the 28-step command still gets the plain acknowledgement.
    int32_t bZ21;
    int32_t nInterfaceType;
    Bytes header, body;
    int32_t nRcvCode;  // as the frame reader identifies it
  } cases[] = {
      {"resume", SND_RESUME_OPER_REQUEST, {}, 0, kLi101F, {0x01}, kAck, RCV_ACK},
      {"emergency stop", SND_STOP_ALL_LOCOS_REQUEST, {}, 0, kLi101F, {0x01}, kAck, RCV_ACK},
      {"stop loco", SND_STOP_LOCO_REQUEST, {0x00, 0x03}, 0, kLi101F, {0x01}, kAck, RCV_ACK},
      {"stop loco Z21", SND_STOP_LOCO_REQUEST, {0x00, 0x03}, 1, kLi101F, {0xE7}, kE7Body, RCV_ACK},
      {"speed 128 Z21", SND_LOCO_SPEED_OPER_128, {0x00, 0x03, 0x85}, 1, kLi101F, {0xE7}, kE7Body, RCV_ACK},
      {"speed 28 Z21", SND_LOCO_SPEED_OPER_28, {0x00, 0x03, 0x85}, 1, kLi101F, {0x01}, kAck, RCV_ACK},
      {"speed 128", SND_LOCO_SPEED_OPER_128, {0x00, 0x03, 0x85}, 0, kLi101F, {0x01}, kAck, RCV_ACK},
      {"status", SND_CMDSTATION_STATUS_REQUEST, {}, 0, kLi101F, {0x62}, {0x22, 0x00, 0x40}, RCV_CMDSTATION_STATUS},
      {"loco info",
       SND_LOCO_INFO_REQUEST,
       {0x00, 0x03},
       0,
       kLi101F,
       {0xE4},
       {0x0C, 0x90, 0x00, 0x00, 0x78},
       RCV_NORMAL_LOCO_INFO},
      {"CV read", SND_DIRECT_CV_READ, {0x01}, 0, kLi101F, {0x01}, kAck, RCV_ACK},
      {"status LI-USB",
       SND_CMDSTATION_STATUS_REQUEST,
       {},
       0,
       kLiUsb,
       {0xFF, 0xFE, 0x62},
       {0x22, 0x00, 0x40},
       RCV_CMDSTATION_STATUS},
      {"ack LI-USB", SND_ACCESSORY_OPER, {0x00, 0x88}, 0, kLiUsb, {0xFF, 0xFE, 0x01}, kAck, RCV_ACK},
      {"Z21 LI-USB", SND_STOP_LOCO_REQUEST, {0x00, 0x03}, 1, kLiUsb, {0xFF, 0xFE, 0xE7}, kE7Body, RCV_ACK},
      // Untagged: the group and half asked about, all four inputs free, or
      // for a switching decoder (groups 0..63) its turnouts never operated.
      {"accessory info",
       SND_ACCESSORY_INFO_REQUEST,
       {0x00, 0x80},
       0,
       kLi101F,
       {0x42},
       {0x00, 0x00, 0x42},
       RCV_FEEDBACK_BROADCAST},
      {"accessory info upper",
       SND_ACCESSORY_INFO_REQUEST,
       {0x40, 0x81},
       0,
       kLi101F,
       {0x42},
       {0x40, 0x50, 0x52},
       RCV_FEEDBACK_BROADCAST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sName);
    Reset();
    bHandle_Z21_E7 = c.bZ21;
    xDccCtxt.nInterfaceType = c.nInterfaceType;
    Current(c.nSndCode, c.data);
    Answer a = ReadAnswer();
    EXPECT_EQ(a.header, c.header);
    EXPECT_EQ(a.body, c.body);

    // Once more through the thread's frame reader over the emulated port.
    XpnCommand rcv;
    int32_t bBroadcast = -1;
    EXPECT_EQ(DCCT_ReadCommand(nullptr, kEmulPortHandle, &rcv, 5, 1, c.nInterfaceType == kLiUsb, &bBroadcast, 0),
              DCC_RD_ERR_NONE);
    EXPECT_EQ(rcv.nRcvCode[0], c.nRcvCode);
    EXPECT_EQ(bBroadcast, 0);
  }
}

// Current is not called, so there is no command to look up; the reader still gets a complete frame
// and no feedback event is filed.
TEST_F(EmulTest, NoCommandInProgressIsAcknowledged) {
  Answer a = ReadAnswer();
  EXPECT_EQ(a.header, Bytes{0x01});
  EXPECT_EQ(a.body, (Bytes{0x04, 0x05}));
  EXPECT_EQ(xDccCtxt.xMsgList.nNbCtxt, 0);
}

TEST_F(EmulTest, ReadsStayWithinTheCallersCount) {
  xDccCtxt.nInterfaceType = kLiUsb;
  Current(SND_CMDSTATION_STATUS_REQUEST);
  uint8_t buf[kFrameSize];
  std::fill(std::begin(buf), std::end(buf), 0xAA);
  uint32_t nRead = 0;
  // One byte is less than the three-byte LI-USB header part. The body read that follows still
  // starts at 0x22, so the last argument, not the amount read so far, selects header or body.
  DCCE_ReadResponse(buf, 1, &nRead, 1);
  EXPECT_EQ(nRead, 1u);
  EXPECT_EQ(buf[0], 0xFF);
  EXPECT_EQ(buf[1], 0xAA);
  // A body asked longer than the frame: the frame, then zeros.
  DCCE_ReadResponse(buf, 5, &nRead, 0);
  EXPECT_EQ(nRead, 5u);
  EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{0x22, 0x00, 0x40, 0x00, 0x00, 0xAA}));
}

// ---- accessory information and the feedback script ----------------------------------

TEST_F(EmulTest, DetectorRequestFilesFeedbackAheadOfItsAnswer) {
  xDccCtxt.lTick = 7;
  // 0x80 asks for the lower half of group 64 (0x81 would be the upper), and tag word 3 names input
  // 515. That is bit 2 of the nibble, hence the state byte 0x40 | 0x04 = 0x44 in both event and
  // answer.
  Current(SND_ACCESSORY_INFO_REQUEST, {0x40, 0x80}, 9, 515);
  const int32_t nEntriesBefore = xFifo.nTotalCmdNb;

  uint8_t buf[kFrameSize] = {};
  uint32_t nRead = 0;
  // Reading the header alone stops the exchange halfway, so the checks below see the event already
  // filed while the script position has not moved.
  ASSERT_EQ(DCCE_ReadResponse(buf, 1, &nRead, 1), 1);
  EXPECT_EQ(nRead, 1u);
  EXPECT_EQ(buf[0], 0x42);

  // One broadcast, filed and recorded before the header is handed out.
  std::vector<const CommandCtxt*> msgs = Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(FrameOf(msgs[0]->xRcvCmd), (Bytes{0x42, 0x40, 0x44, 0x46}));
  EXPECT_EQ(msgs[0]->nRcvCode, RCV_FEEDBACK_BROADCAST);
  EXPECT_EQ(msgs[0]->xRcvCmd.nRcvCode[0], RCV_FEEDBACK_BROADCAST);
  EXPECT_EQ(msgs[0]->xRcvCmd.xField[0].nKind, FIELD_BYTE);
  EXPECT_EQ(msgs[0]->xRcvCmd.xField[1].nKind, FIELD_DATA);
  EXPECT_EQ(msgs[0]->nCompletion, DGI_COMP_OK);
  EXPECT_EQ(msgs[0]->nReadError, DCC_RD_ERR_NONE);
  EXPECT_EQ(xDccCtxt.lNbMsgReceived, 1);
  EXPECT_EQ(xFifo.nTotalCmdNb, nEntriesBefore + 1);
  const CmdFifoEntry& e = FifoEntry(0);
  EXPECT_EQ(BytesOf(e), (Bytes{0x42, 0x40, 0x44, 0x46}));
  EXPECT_EQ(e.bBroadcast, 1);
  EXPECT_EQ(e.bSend, 0);
  EXPECT_EQ(e.lTime, 7);
  EXPECT_EQ(nFeedbackGenState, 0);

  ASSERT_EQ(DCCE_ReadResponse(buf + 1, 3, &nRead, 0), 1);
  EXPECT_EQ(nRead, 3u);
  EXPECT_EQ(Bytes(buf + 1, buf + 4), (Bytes{0x40, 0x44, 0x46}));
  // The body read completes the answer, and that is the step that advances the script;
  // nPrevFeedbackGenState keeps the row just used.
  EXPECT_EQ(nFeedbackGenState, 1);
  EXPECT_EQ(nPrevFeedbackGenState, 0);
  // A generated event leaves the detector array alone.
  for (int i = 512; i < 516; i++) EXPECT_EQ(xDetectorStateArray[i].lLastTick, 0) << i;
}

TEST_F(EmulTest, AccessoryInfoAnswerReportsTheRequestedInputAndItsNibble) {
  struct Case {
    const char* sName;
    Bytes data;
    int32_t nTag0, nTag3;
    // The requested input is added to what the nibble already shows: 0x3 for 513 and 514 plus 0x4
    // for 515 gives 0x47. Upper halves add 0x10, so 1024 with 1021 occupied is 0x40 | 0x10 | 0x8 |
    // 0x1 = 0x59.
    uint8_t cKnownNibble;  // bEmulState of the nibble's entries
    int32_t nKnownEntry;
    Bytes frame;
  } cases[] = {
      {"515, empty array", {0x40, 0x80}, 9, 515, 0, 512, {0x42, 0x40, 0x44, 0x46}},
      {"515 with 513 and 514 occupied", {0x40, 0x80}, 9, 515, 0x3, 512, {0x42, 0x40, 0x47, 0x45}},
      {"520, upper half", {0x40, 0x81}, 9, 520, 0, 516, {0x42, 0x40, 0x58, 0x5A}},
      {"1024, last input", {0x7F, 0x81}, 9, 1024, 0x1, 1020, {0x42, 0x7F, 0x59, 0x64}},
      {"another nibble's state is not shown", {0x40, 0x80}, 9, 513, 0xF, 516, {0x42, 0x40, 0x41, 0x43}},
      // Word 3 outside the nibble asked about: answered as untagged.
      {"input number 0", {0x40, 0x80}, 9, 0, 0, 512, {0x42, 0x40, 0x40, 0x42}},
      {"input number past the array", {0x40, 0x80}, 9, 5000, 0, 512, {0x42, 0x40, 0x40, 0x42}},
      // Groups 0..63 are switching decoders, answered as never operated.
      {"accessory 9, tagged", {0x02, 0x80}, 5, 9, 0, 512, {0x42, 0x02, 0x00, 0x40}},
      {"accessory 3, untagged", {0x00, 0x81}, 0, 0, 0, 512, {0x42, 0x00, 0x10, 0x52}},
      {"accessory 1, tagged", {0x00, 0x80}, 1, 1, 0, 512, {0x42, 0x00, 0x00, 0x42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sName);
    Reset();
    SetNibble(c.nKnownEntry, c.cKnownNibble, 3);
    Current(SND_ACCESSORY_INFO_REQUEST, c.data, c.nTag0, c.nTag3);
    Answer a = ReadAnswer();
    Bytes frame = a.header;
    frame.insert(frame.end(), a.body.begin(), a.body.end());
    EXPECT_EQ(frame, c.frame);
    // The event ahead of it carries the same pair.
    std::vector<const CommandCtxt*> msgs = Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(FrameOf(msgs[0]->xRcvCmd), c.frame);
  }
}

// Each row of kExpected is the position after an answer, then the row that answer used. The script
// has seven rows, 0 to 6, so the seventh answer leaves 0 and 6 and the eighth starts over.
TEST_F(EmulTest, FeedbackScriptAdvancesOncePerAnswerAndWraps) {
  const int32_t kExpected[][2] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {0, 6}, {1, 0}};
  int nMsgs = 0;
  for (const auto& x : kExpected) {
    Current(SND_ACCESSORY_INFO_REQUEST, {0x40, 0x80}, 9, 513);
    ReadAnswer();
    nMsgs++;
    EXPECT_EQ(nFeedbackGenState, x[0]);
    EXPECT_EQ(nPrevFeedbackGenState, x[1]);
    EXPECT_EQ(nSubResponseIndex, 1);  // one event per answer
    EXPECT_EQ(xDccCtxt.xMsgList.nNbCtxt, nMsgs);
  }
  // Other answers leave the script where it is.
  Current(SND_CMDSTATION_STATUS_REQUEST);
  ReadAnswer();
  EXPECT_EQ(nFeedbackGenState, 1);
  EXPECT_EQ(xDccCtxt.xMsgList.nNbCtxt, nMsgs);
}

TEST_F(EmulTest, LiUsbAnswerAndEventPrefixes) {
  xDccCtxt.nInterfaceType = kLiUsb;
  Current(SND_ACCESSORY_INFO_REQUEST, {0x40, 0x80}, 9, 515);
  XpnCommand rcv;
  int32_t bBroadcast = -1;
  ASSERT_EQ(DCCT_ReadCommand(nullptr, kEmulPortHandle, &rcv, 5, 1, 1, &bBroadcast, 0), DCC_RD_ERR_NONE);
  EXPECT_EQ(bBroadcast, 0);  // the answer itself comes as FF FE
  EXPECT_EQ(rcv.nRcvCode[0], RCV_FEEDBACK_BROADCAST);
  // FF FE marks an answer and FF FD a feedback broadcast. The check byte leaves the prefix out:
  // 0x42 ^ 0x40 ^ 0x44 = 0x46. The event is one entry further back because it was filed before the
  // answer.
  EXPECT_EQ(BytesOf(FifoEntry(0)), (Bytes{0xFF, 0xFE, 0x42, 0x40, 0x44, 0x46}));
  EXPECT_EQ(FifoEntry(0).bBroadcast, 0);
  EXPECT_EQ(BytesOf(FifoEntry(1)), (Bytes{0xFF, 0xFD, 0x42, 0x40, 0x44, 0x46}));
  EXPECT_EQ(FifoEntry(1).bBroadcast, 1);
}

// ---- releasing emulated detectors -----------------------------------------------------

TEST_F(EmulTest, ReleaseAfterMoreThanTenTicks) {
  xDccCtxt.lTick = 5;
  Feedback(0x40, 0x44);  // entries 512..515 set at tick 5, 514 occupied
  ASSERT_EQ(xDetectorStateArray[514].bEmulState, 1);

  // An age of 15 - 5 = 10 is still kept; at tick 16 the age is 11 and the nibble goes.
  xDccCtxt.lTick = 15;
  EXPECT_EQ(DCCE_ResetDetectorArray(), 0);
  EXPECT_EQ(xDetectorStateArray[514].lLastTick, 5);
  EXPECT_EQ(xDccCtxt.xMsgList.nNbCtxt, 0);

  xDccCtxt.lTick = 16;
  EXPECT_EQ(DCCE_ResetDetectorArray(), 1);
  for (int i = 512; i < 516; i++) {
    EXPECT_EQ(xDetectorStateArray[i].lLastTick, 0) << i;
    EXPECT_EQ(xDetectorStateArray[i].bState, 0) << i;
    EXPECT_EQ(xDetectorStateArray[i].bEmulState, 0) << i;
  }
  std::vector<const CommandCtxt*> msgs = Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(FrameOf(msgs[0]->xRcvCmd), (Bytes{0x42, 0x40, 0x40, 0x42}));
  EXPECT_EQ(msgs[0]->nRcvCode, RCV_FEEDBACK_BROADCAST);
  EXPECT_EQ(BytesOf(FifoEntry(0)), (Bytes{0x42, 0x40, 0x40, 0x42}));
  EXPECT_EQ(FifoEntry(0).bBroadcast, 1);

  // Released entries are never reported again until new feedback comes.
  xDccCtxt.lTick = 100;
  EXPECT_EQ(DCCE_ResetDetectorArray(), 0);
  EXPECT_EQ(xDccCtxt.xMsgList.nNbCtxt, 1);
}

// A nibble's first entry gives the frame: 600 / 8 = 75 = 0x4B, remainder 0, so lower half; 1020 /
// 8 = 127 = 0x7F, remainder 4, so upper half and 0x50. The entry with tick 10 has age 10 at tick
// 20 and stays, and the row with tick 0 is skipped although 20 - 0 exceeds ten.
TEST_F(EmulTest, ReleaseReportsTheNibbleAsItNowStands) {
  struct Set {
    int32_t nFirstEntry;
    uint8_t cBits;
    int32_t lTick;
  };
  struct Case {
    const char* sName;
    std::vector<Set> sets;
    int32_t lNow;
    std::vector<Bytes> frames;  // release broadcasts, in nibble order
  } cases[] = {
      {"whole nibble old enough", {{512, 0x4, 5}}, 16, {{0x42, 0x40, 0x40, 0x42}}},
      {"upper half", {{516, 0xF, 2}}, 13, {{0x42, 0x40, 0x50, 0x52}}},
      {"last nibble", {{1020, 0x1, 2}}, 13, {{0x42, 0x7F, 0x50, 0x6D}}},
      {"two nibbles", {{512, 0x1, 2}, {600, 0x2, 2}}, 20, {{0x42, 0x40, 0x40, 0x42}, {0x42, 0x4B, 0x40, 0x49}}},
      {"nothing old enough", {{512, 0x1, 10}}, 20, {}},
      {"never reported", {{512, 0x0, 0}}, 20, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sName);
    Reset();
    for (const Set& s : c.sets) SetNibble(s.nFirstEntry, s.cBits, s.lTick);
    xDccCtxt.lTick = c.lNow;
    EXPECT_EQ(DCCE_ResetDetectorArray(), static_cast<int32_t>(c.frames.size()));
    std::vector<const CommandCtxt*> msgs = Messages();
    ASSERT_EQ(msgs.size(), c.frames.size());
    for (size_t i = 0; i < msgs.size(); i++) EXPECT_EQ(FrameOf(msgs[i]->xRcvCmd), c.frames[i]) << i;
  }

  // Entry 512 reported again at tick 12 stays; the rest of its nibble goes.
  Reset();
  xDccCtxt.lTick = 5;
  Feedback(0x40, 0x44);
  xDccCtxt.lTick = 12;
  // 0x45 differs from 0x44 in bit 0, so entry 512 alone gets tick 12. At tick 16 its age is 4
  // against 11 for the other three, and the frame reports the remaining 0001.
  Feedback(0x40, 0x45);
  xDccCtxt.lTick = 16;
  EXPECT_EQ(DCCE_ResetDetectorArray(), 1);
  ASSERT_EQ(xDccCtxt.xMsgList.nNbCtxt, 1);
  EXPECT_EQ(FrameOf(Messages()[0]->xRcvCmd), (Bytes{0x42, 0x40, 0x41, 0x43}));
  EXPECT_EQ(xDetectorStateArray[512].lLastTick, 12);
  EXPECT_EQ(xDetectorStateArray[514].lLastTick, 0);
}

// A tick change between the header and the body of an emulated answer: the
// release waits for the body, then goes before the next answer.
TEST_F(EmulTest, ReleaseWaitsForAHalfRecordedAnswer) {
  Current(SND_CMDSTATION_STATUS_REQUEST);
  uint8_t buf[kFrameSize] = {};
  uint32_t nRead = 0;
  // DCCU_ReadFile records what it reads, so after the header the newest FIFO entry is an
  // unfinished answer. A broadcast filed at this moment would become the newest entry and come
  // between the header and its body.
  ASSERT_EQ(DCCU_ReadFile(kEmulPortHandle, buf, 1, 1, &nRead, 1), 1);
  EXPECT_EQ(BytesOf(FifoEntry(0)), Bytes{0x62});

  SetNibble(512, 0x1, 2);
  xDccCtxt.lTick = 20;
  // The array is cleared at once, but the result is 0 because no broadcast has been filed yet.
  EXPECT_EQ(DCCE_ResetDetectorArray(), 0);
  EXPECT_EQ(xDetectorStateArray[512].lLastTick, 0);  // released all the same
  EXPECT_EQ(xDccCtxt.xMsgList.nNbCtxt, 0);

  ASSERT_EQ(DCCU_ReadFile(kEmulPortHandle, buf + 1, 1, 3, &nRead, 0), 1);
  EXPECT_EQ(BytesOf(FifoEntry(0)), (Bytes{0x62, 0x22, 0x00, 0x40}));

  ASSERT_EQ(DCCU_ReadFile(kEmulPortHandle, buf, 1, 1, &nRead, 1), 1);
  EXPECT_EQ(BytesOf(FifoEntry(1)), (Bytes{0x42, 0x40, 0x40, 0x42}));
  EXPECT_EQ(FifoEntry(1).bBroadcast, 1);
  EXPECT_EQ(BytesOf(FifoEntry(0)), Bytes{0x62});
  ASSERT_EQ(xDccCtxt.xMsgList.nNbCtxt, 1);
  EXPECT_EQ(FrameOf(Messages()[0]->xRcvCmd), (Bytes{0x42, 0x40, 0x40, 0x42}));
  // Reads the body so that no unfinished answer is left for the test that runs next.
  ASSERT_EQ(DCCU_ReadFile(kEmulPortHandle, buf + 1, 1, 3, &nRead, 0), 1);
}

TEST_F(EmulTest, LiUsbReleaseCarriesTheBroadcastPrefix) {
  xDccCtxt.nInterfaceType = kLiUsb;
  SetNibble(512, 0x1, 2);
  xDccCtxt.lTick = 20;
  EXPECT_EQ(DCCE_ResetDetectorArray(), 1);
  // The prefix belongs to the raw traffic, so it shows in the FIFO entry but not in the record
  // that FrameOf rebuilds.
  EXPECT_EQ(BytesOf(FifoEntry(0)), (Bytes{0xFF, 0xFD, 0x42, 0x40, 0x40, 0x42}));
  EXPECT_EQ(FrameOf(Messages()[0]->xRcvCmd), (Bytes{0x42, 0x40, 0x40, 0x42}));
}

// ---- broadcasts ---------------------------------------------------------------------

TEST_F(EmulTest, BroadcastEvents) {
  // The frames carry one data byte, and the check byte follows from it, as in 0x61 ^ 0x01 = 0x60.
  // The last three rows are codes that trigger no broadcast: nothing may reach the message list or
  // the FIFO, and the result is 0.
  struct Case {
    int32_t nSndCode;
    int32_t nInterfaceType;
    Bytes frame;  // empty: no broadcast
    int32_t nRcvCode;
  } cases[] = {
      {SND_RESUME_OPER_REQUEST, kLi101F, {0x61, 0x01, 0x60}, RCV_NORMAL_OPER_RESUMED},
      {SND_STOP_ALL_OPERS_REQUEST, kLi101F, {0x61, 0x00, 0x61}, RCV_TRACK_POWER_OFF},
      {SND_STOP_ALL_LOCOS_REQUEST, kLi101F, {0x81, 0x00, 0x81}, RCV_EMERGENCY_STOP},
      // The station's own broadcasts: no prefix on LI-USB either.
      {SND_RESUME_OPER_REQUEST, kLiUsb, {0x61, 0x01, 0x60}, RCV_NORMAL_OPER_RESUMED},
      {SND_STOP_ALL_LOCOS_REQUEST, kLiUsb, {0x81, 0x00, 0x81}, RCV_EMERGENCY_STOP},
      {SND_STOP_LOCO_REQUEST, kLi101F, {}, RCV_NONE},
      {-1, kLi101F, {}, RCV_NONE},
      {27, kLi101F, {}, RCV_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nSndCode);
    Reset();
    xDccCtxt.nInterfaceType = c.nInterfaceType;
    const int32_t nEntriesBefore = xFifo.nTotalCmdNb;
    EXPECT_EQ(DCCE_GenerateBroadcastEvent(c.nSndCode), c.frame.empty() ? 0 : 1);
    if (c.frame.empty()) {
      EXPECT_EQ(xDccCtxt.xMsgList.nNbCtxt, 0);
      EXPECT_EQ(xFifo.nTotalCmdNb, nEntriesBefore);
      continue;
    }
    EXPECT_EQ(xFifo.nTotalCmdNb, nEntriesBefore + 1);
    EXPECT_EQ(BytesOf(FifoEntry(0)), c.frame);
    EXPECT_EQ(FifoEntry(0).bBroadcast, 1);
    std::vector<const CommandCtxt*> msgs = Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(FrameOf(msgs[0]->xRcvCmd), c.frame);
    EXPECT_EQ(msgs[0]->xRcvCmd.xField[0].nKind, FIELD_ID);
    EXPECT_EQ(xDccCtxt.lNbMsgReceived, 1);

    DgiMessage m{};
    ASSERT_EQ(DCCT_GetNextUnExpectedMessage(&m), 1);
    EXPECT_EQ(m.nCompletion, DGI_COMP_OK);
    EXPECT_EQ(m.nRcvCode, c.nRcvCode);
  }
}

// The reaction comes in two steps: the plain acknowledgement through the port, with no message
// filed, then a separate broadcast that the caller has to trigger. DCCT_ReadCommand does not
// generate it by itself.
TEST_F(EmulTest, EmergencyStopIsAcknowledgedThenBroadcast) {
  CommandCtxt* p = Current(SND_STOP_ALL_LOCOS_REQUEST);
  ASSERT_EQ(DCCT_SendCommand(nullptr, kEmulPortHandle, &p->xSndCmd, 0, 0), 1);
  EXPECT_EQ(BytesOf(FifoEntry(0)), (Bytes{0x80, 0x80}));
  EXPECT_EQ(FifoEntry(0).bSend, 1);
  int32_t bBroadcast = 0;
  ASSERT_EQ(DCCT_ReadCommand(nullptr, kEmulPortHandle, &p->xRcvCmd, 5, 1, 0, &bBroadcast, 0), DCC_RD_ERR_NONE);
  EXPECT_EQ(p->xRcvCmd.nRcvCode[0], RCV_ACK);
  EXPECT_EQ(BytesOf(FifoEntry(0)), (Bytes{0x01, 0x04, 0x05}));
  EXPECT_EQ(xDccCtxt.xMsgList.nNbCtxt, 0);

  // What the interface thread calls once the command was answered.
  ASSERT_EQ(DCCE_GenerateBroadcastEvent(SND_STOP_ALL_LOCOS_REQUEST), 1);
  DgiMessage m{};
  ASSERT_EQ(DCCT_GetNextUnExpectedMessage(&m), 1);
  EXPECT_EQ(m.nRcvCode, RCV_EMERGENCY_STOP);
  EXPECT_EQ(BytesOf(FifoEntry(0)), (Bytes{0x81, 0x00, 0x81}));
  EXPECT_EQ(FifoEntry(0).bBroadcast, 1);
}

TEST_F(EmulTest, FullMessageListDropsTheOldest) {
  // The list holds 64 messages, so these fill it without loss. The one after pushes out the
  // oldest: the count stays at 64, the overflow counter goes to 1 and lNbMsgReceived still counts
  // all 65.
  for (int i = 0; i < 64; i++) DCCE_GenerateBroadcastEvent(SND_STOP_ALL_OPERS_REQUEST);
  EXPECT_EQ(xDccCtxt.lNbMsgOverflows, 0);
  DCCE_GenerateBroadcastEvent(SND_RESUME_OPER_REQUEST);
  EXPECT_EQ(xDccCtxt.xMsgList.nNbCtxt, 64);
  EXPECT_EQ(xDccCtxt.lNbMsgOverflows, 1);
  EXPECT_EQ(xDccCtxt.lNbMsgReceived, 65);
  EXPECT_EQ(xDccCtxt.xMsgList.pLast->nRcvCode, RCV_NORMAL_OPER_RESUMED);
}

// ---- the traffic record -----------------------------------------------------------------

TEST_F(EmulTest, DumpedEntriesCarryTheScriptPosition) {
  xDccCtxt.lTick = 12;
  for (int i = 0; i < 2; i++) {
    CommandCtxt* p = Current(SND_ACCESSORY_INFO_REQUEST, {0x40, 0x80}, 9, 515);
    ASSERT_EQ(DCCT_SendCommand(nullptr, kEmulPortHandle, &p->xSndCmd, 0, 0), 1);
    int32_t bBroadcast = 0;
    ASSERT_EQ(DCCT_ReadCommand(nullptr, kEmulPortHandle, &p->xRcvCmd, 5, 1, 0, &bBroadcast, 0), DCC_RD_ERR_NONE);
  }
  // A command without feedback does not move the script, so its answer is dumped with the position
  // the second accessory answer left, (1 1).
  CommandCtxt* p = Current(SND_RESUME_OPER_REQUEST);
  ASSERT_EQ(DCCT_SendCommand(nullptr, kEmulPortHandle, &p->xSndCmd, 0, 0), 1);
  int32_t bBroadcast = 0;
  ASSERT_EQ(DCCT_ReadCommand(nullptr, kEmulPortHandle, &p->xRcvCmd, 5, 1, 0, &bBroadcast, 0), DCC_RD_ERR_NONE);

  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  DCCU_DumpCmdFifoToFile(f);
  std::rewind(f);
  std::string s;
  char sLine[256];
  while (std::fgets(sLine, sizeof sLine, f)) s += sLine;
  std::fclose(f);

  // Event (script row, column at the time), then the answer (row used,
  // column after the events), for two answers in a row.
  const std::string kExpected =
      "00012 SEND: 42 40 80 82  ---- > Emul: (0 0)\n"
      "00012 FBCK: 42 40 44 46  ---- > Emul: (0 0)\n"
      "00012 RESP: 42 40 44 46  ---- > Emul: (0 1)\n"
      "00012 SEND: 42 40 80 82  ---- > Emul: (0 0)\n"
      "00012 FBCK: 42 40 44 46  ---- > Emul: (1 0)\n"
      "00012 RESP: 42 40 44 46  ---- > Emul: (1 1)\n"
      "00012 SEND: 21 81 A0  ---- > Emul: (0 0)\n"
      "00012 RESP: 01 04 05  ---- > Emul: (1 1)\n"
      "============================================\n";
  // The dump can also list entries of earlier tests, so the comparison covers its tail; the size
  // check keeps the start position for substr from wrapping below zero.
  ASSERT_GE(s.size(), kExpected.size());
  EXPECT_EQ(s.substr(s.size() - kExpected.size()), kExpected);
}

// ---- beside the interface thread ---------------------------------------------------------

// The host's release scan runs while the interface thread reads emulated
// answers and updates the array. Whatever the interleaving, a broadcast
// flag lands only on a complete made-up feedback frame and every message
// filed is a well-formed feedback frame.
TEST_F(EmulTest, ReleaseScanBesideTheInterfaceThread) {
  constexpr int32_t kFirstTick = 1000;  // tells this test's FIFO entries from earlier ones
  xDccCtxt.lTick = kFirstTick;
  std::atomic<bool> bDone{false};
  std::thread thread([&] {
    for (int i = 0; i < 30; i++) {
      // The half alternates with i while the input runs through 513..520, so the two do not always
      // match. For i % 8 of 0, 2, 5 and 7 the input lies in the half asked for and is reported
      // occupied; the other four are answered as untagged.
      CommandCtxt* p =
          Current(SND_ACCESSORY_INFO_REQUEST, {0x40, static_cast<uint8_t>(0x80 + (i & 1))}, 9, 513 + (i % 8));
      DCCT_SendCommand(nullptr, kEmulPortHandle, &p->xSndCmd, 0, 0);
      int32_t bBroadcast = 0;
      if (DCCT_ReadCommand(nullptr, kEmulPortHandle, &p->xRcvCmd, 5, 1, 0, &bBroadcast, 0) == DCC_RD_ERR_NONE)
        DCCU_UpdateDetectorArray(p);
      // Plays the end of the interface thread's turn: the command is marked done and taken out of
      // the pending count, so the thirty commands do not pile up in it.
      plat::LockGuard g(xDccCtxt.xLock);
      p->nState = STATE_DONE;
      xDccCtxt.xSndList.nNbPending--;
    }
    bDone = true;
  });
  int32_t nReleases = 0;
  while (!bDone) {
    // Every round moves the clock on by one, so entries can pass the ten-tick limit while answers
    // are still being read, and a release can fall between a header and its body.
    xDccCtxt.lTick++;
    nReleases += DCCE_ResetDetectorArray();
    plat::SleepMs(1);
  }
  // The lists and the FIFO are read without a lock below, so the thread has to be finished first.
  thread.join();
  xDccCtxt.lTick += 20;
  nReleases += DCCE_ResetDetectorArray();
  EXPECT_GT(nReleases, 0);

  EXPECT_EQ(DCCE_ResetDetectorArray(), 0);  // nothing left held back

  for (const CmdFifoEntry& e : xFifo.xCmdFifo) {
    if (e.lTime < kFirstTick) continue;
    // Every received entry is one whole frame: no answer body went astray.
    if (!e.bSend && e.nNbBytes > 0) {
      // The length is header, data and check byte: 0x42 means 2 + 2 = 4. This holds because the
      // fixture's interface type sends no prefix.
      EXPECT_EQ(e.nNbBytes, (e.cData[0] & 0x0F) + 2);
    }
    if (!e.bBroadcast) continue;
    EXPECT_EQ(e.bSend, 0);
    ASSERT_EQ(e.nNbBytes, 4);
    EXPECT_EQ(e.cData[0], 0x42);
    EXPECT_EQ(e.cData[0] ^ e.cData[1] ^ e.cData[2], e.cData[3]);
  }
  for (const CommandCtxt* m : Messages()) {
    Bytes b = FrameOf(m->xRcvCmd);
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[0], 0x42);
    EXPECT_EQ(m->nRcvCode, RCV_FEEDBACK_BROADCAST);
  }
  for (int i = 512; i < 1024; i++) EXPECT_EQ(xDetectorStateArray[i].lLastTick, 0) << i;
}

}  // namespace
}  // namespace xpn
