// Detector state array, the feedback check and the patching of a pending
// detector request from a broadcast.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dcc_decode.h"
#include "dcc_detector.h"
#include "dcc_util.h"
#include "dump_tap.h"
#include "xpn_test_frames.h"

namespace xpn {
namespace {

using test::Bytes;

// A cleared entry has lLastTick 0, so a non-zero tick lets the tests tell a reported entry, even a
// free one, from an entry that was never touched.
constexpr int32_t kTick = 7;

// Appends a whole raw frame, check byte included, to the traffic FIFO; Feed takes its frames
// without the check byte. The broadcast flag goes to the last entry, so it has to be set straight
// after the copy.
void Record(const Bytes& bytes, bool bSent, bool bBroadcast = false) {
  DCCU_CopyBufferToFifo(bytes.data(), static_cast<int>(bytes.size()), bSent ? 1 : 0, bSent ? 0 : 1, 0);
  if (bBroadcast) DCCU_SetLastFifoEntryAsBroadcast();
}

// Feeds made-up feedback frames to DCCU_UpdateDetectorArray and looks at the detector array, the
// pending request and the trace messages. Array, tick and current-command pointer are global, so
// SetUp and TearDown put them back.
class DetectorTest : public testing::Test {
 protected:
  void SetUp() override {
    for (DetectorState& e : xDetectorStateArray) e = DetectorState{};
    xDccCtxt.lTick = kTick;
    ASSERT_TRUE(dump_.Ok());
    // The request frame fences the FIFO walk off from earlier tests.
    DCCU_CopySndCommand(SND_ACCESSORY_INFO_REQUEST, Data({0x40, 0x00}), &request_);
    request_.nState = STATE_ACTIVE;
    request_.xCmdTag[0] = kDetectorRequestTag;
    // Word 3 of the tag is the requested input number; 514 lies in the lower half of group 64,
    // inputs 513..516.
    request_.xCmdTag[3] = 514;
  }
  void TearDown() override {
    // pCurrent may point at request_, which dies with the fixture, so a later test must not find
    // it here.
    xDccCtxt.xSndList.pCurrent = nullptr;
    xDccCtxt.lTick = 0;
  }

  static DataArray Data(const Bytes& values) {
    DataArray x{};
    for (size_t i = 0; i < values.size(); i++) x[i].cValue = values[i];
    return x;
  }

  // Feeds a feedback frame as the interface thread does, in its own context.
  int32_t Feed(const Bytes& frame) {
    CommandCtxt ctxt;
    test::FillReceived(&ctxt, frame, 0);
    return DCCU_UpdateDetectorArray(&ctxt);
  }

  // The request is in progress; the broadcast arrives into its own record.
  int32_t FeedToRequest(const Bytes& frame) {
    xDccCtxt.xSndList.pCurrent = &request_;
    test::FillReceived(&request_, frame, 1);
    return DCCU_UpdateDetectorArray(&request_);
  }

  int CountLines(const std::string& sText) { return dump_.CountMessages(sText); }

  static bool Occupied(int nInput) { return xDetectorStateArray[nInput - 1].bState != 0; }

  dgitest::DumpFileTap<Fifo> dump_{xFifo};
  CommandCtxt request_;
};

// ---- array ----------------------------------------------------------------------------

TEST_F(DetectorTest, OnePairSetsItsNibbleOnceAndNeverPatches) {
  // Group 0x40 is 64, and with eight inputs to a group it starts at input 64 * 8 + 1 = 513. In
  // 0x43 bit 4 is clear, which selects the lower half, and the low bits 0011 mark 513 and 514 as
  // occupied.
  EXPECT_EQ(Feed({0x42, 0x40, 0x43}), 1);
  for (int nInput : {513, 514, 515, 516}) {
    const DetectorState& e = xDetectorStateArray[nInput - 1];
    EXPECT_EQ(e.lLastTick, kTick) << nInput;
    EXPECT_EQ(e.bState, e.bEmulState) << nInput;
  }
  EXPECT_TRUE(Occupied(513));
  EXPECT_TRUE(Occupied(514));
  EXPECT_FALSE(Occupied(515));
  EXPECT_FALSE(Occupied(516));

  xDccCtxt.lTick = kTick + 5;
  // The result counts pairs, not changes, so the repeat returns 1 as well. The tick keeps its old
  // value because an entry is stamped on its first report or on a change of state, not on each
  // report.
  EXPECT_EQ(Feed({0x42, 0x40, 0x43}), 1);
  EXPECT_EQ(xDetectorStateArray[512].lLastTick, kTick);  // nothing changed
  EXPECT_EQ(CountLines("look for response patch"), 0);
}

// 0x7F with 0x5F is group 127, upper half: inputs 127 * 8 + 5 = 1021 to 1024, all occupied. The
// second frame turns 0011 into 0001 for group 64, so input 514 alone changes and gets the new
// tick.
TEST_F(DetectorTest, ChangesOnlyTheEntriesOfTheReportedNibble) {
  Feed({0x44, 0x40, 0x43, 0x7F, 0x5F});
  xDccCtxt.lTick = kTick + 1;
  EXPECT_EQ(Feed({0x42, 0x40, 0x41}), 1);
  EXPECT_EQ(xDetectorStateArray[512].lLastTick, kTick);
  EXPECT_EQ(xDetectorStateArray[513].lLastTick, kTick + 1);
  EXPECT_FALSE(Occupied(514));
  for (int nInput = 1021; nInput <= 1024; nInput++) EXPECT_TRUE(Occupied(nInput)) << nInput;
}

TEST_F(DetectorTest, InputsOutsideTheDetectorRangeAreIgnored) {
  Feed({0x42, 0x3F, 0x5F});              // group 63: inputs 509..512
  Feed({0x42, 0x80, 0x0F});              // group 128: beyond input 1024
  Feed({0x44, 0xFF, 0x5F, 0xA0, 0x4F});  // groups 255 and 160
  for (const DetectorState& e : xDetectorStateArray) {
    EXPECT_EQ(e.lLastTick, 0);
    EXPECT_EQ(e.bState, 0);
  }
}

// ---- answer check -------------------------------------------------------------------------

TEST_F(DetectorTest, FeedbackCheckComparesTheFirstPairWithTheArray) {
  Feed({0x42, 0x40, 0x43});
  const struct {
    Bytes frame;
    int32_t nTagWord0;
    int32_t bAgrees;
  } cases[] = {
      {{0x42, 0x40, 0x43}, kDetectorRequestTag, 1},
      {{0x42, 0x40, 0x41}, kDetectorRequestTag, 0},
      {{0x42, 0x40, 0x47}, kDetectorRequestTag, 0},
      {{0x42, 0x40, 0x50}, kDetectorRequestTag, 1},  // never reported counts as free
      {{0x42, 0x40, 0x51}, kDetectorRequestTag, 0},
      {{0x44, 0x40, 0x43, 0x41, 0x4F}, kDetectorRequestTag, 1},  // only the first pair counts
      {{0x42, 0x90, 0x40}, kDetectorRequestTag, 1},              // beyond the array: free
      {{0x42, 0x90, 0x41}, kDetectorRequestTag, 0},
      {{0x42, 0x40, 0x41}, 0, 1},  // not a detector request
  };
  // The array holds 0011 for inputs 513..516. Thus 0x47 fails because 0111 adds input 515, and the
  // last row passes although its bits disagree, since without the detector tag they do not decide
  // the result.
  for (const auto& c : cases) {
    CommandCtxt ctxt;
    test::FillReceived(&ctxt, c.frame);
    ctxt.xCmdTag[0] = c.nTagWord0;
    EXPECT_EQ(DCCU_CheckFeedbackReceived(&ctxt), c.bAgrees) << std::hex << int(c.frame[1]) << " " << int(c.frame[2]);
  }
}

// ---- patch ----------------------------------------------------------------------------------

TEST_F(DetectorTest, UnchangedNibbleOfABroadcastPatchesTheRequestWithItsDirectAnswer) {
  Feed({0x42, 0x40, 0x43});  // inputs 513..516 known
  Feed({0x42, 0x40, 0x50});  // inputs 517..520 known free
  Record({0x42, 0x40, 0x00, 0x02}, true);
  Record({0x42, 0x40, 0x43, 0x41}, false, true);  // the direct answer, filed as a message
  const int32_t nAnswerEntry = xFifo.nCmdFifoWrPtr;
  Record({0x44, 0x40, 0x43, 0x40, 0x50, 0x57}, false);

  EXPECT_EQ(FeedToRequest({0x44, 0x40, 0x43, 0x40, 0x50}), 2);
  // Both nibbles are unchanged, so both start a search, but only the first covers input 514.
  EXPECT_EQ(CountLines("look for response patch"), 2);
  EXPECT_EQ(CountLines("response patched"), 1);
  EXPECT_EQ(request_.nState, STATE_FEEDBACK_ANSWERED);
  EXPECT_EQ(xFifo.xCmdFifo[nAnswerEntry].bPatched, 1);
  EXPECT_EQ(request_.nReadError, DCC_RD_ERR_NONE);
  EXPECT_EQ(request_.xRcvCmd.nCode, RCV_ACCESSORY_INFO);
  EXPECT_EQ(request_.xRcvCmd.cHeader, 0x42);
  EXPECT_EQ(request_.xRcvCmd.nNbDataBytes, 2);
  EXPECT_EQ(request_.xRcvCmd.xField[0].cValue, 0x40);
  EXPECT_EQ(request_.xRcvCmd.xField[1].cValue, 0x43);

  DgiResponse r{};
  r.xCmdTag[3] = 514;
  EXPECT_EQ(DCCU_DecodeResponse(request_, r), RCV_DETECTOR_INFO);
  // The decoded address is the zero-based first entry of the nibble: input 514 is entry 513, which
  // falls in 512..515.
  EXPECT_EQ(r.xEntry[0].nAddress, 512);
  EXPECT_EQ(r.xEntry[0].sValue, 3);
}

TEST_F(DetectorTest, WithoutItsDirectAnswerThePatchStillReportsTheRequestedNibble) {
  Feed({0x44, 0x40, 0x43, 0x40, 0x50});
  Record({0x42, 0x40, 0x43, 0x41}, false, true);  // older than the request: out of reach
  Record({0x42, 0x40, 0x01, 0x03}, true);
  request_.xCmdTag[3] = 518;
  const int32_t nBefore = xFifo.nCmdFifoWrPtr;

  EXPECT_EQ(FeedToRequest({0x44, 0x40, 0x43, 0x40, 0x50}), 2);
  EXPECT_EQ(CountLines("look for response patch"), 2);
  EXPECT_EQ(CountLines("response patched"), 0);
  EXPECT_EQ(request_.nState, STATE_FEEDBACK_ANSWERED);
  // The old answer sits one slot before the request frame that nBefore points at; adding the FIFO
  // size first keeps the index from going negative when nBefore is 0.
  EXPECT_EQ(xFifo.xCmdFifo[(nBefore + core::kCmdFifoSize - 1) % core::kCmdFifoSize].bPatched, 0);

  // Input 518 lies in the second pair: its nibble, not the first pair's.
  DgiResponse r{};
  r.xCmdTag[3] = 518;
  EXPECT_EQ(DCCU_DecodeResponse(request_, r), RCV_DETECTOR_INFO);
  EXPECT_EQ(r.xEntry[0].nAddress, 516);
  EXPECT_EQ(r.xEntry[0].sValue, 0);
}

TEST_F(DetectorTest, ThePatchWaitsForAnUnchangedNibbleCoveringTheRequest) {
  // In the broadcast below, 513..516 are reported for the first time, so their nibble counts as
  // changed and starts no patch.
  Feed({0x42, 0x40, 0x50});  // only inputs 517..520 known
  Record({0x42, 0x40, 0x00, 0x02}, true);
  EXPECT_EQ(FeedToRequest({0x44, 0x40, 0x43, 0x40, 0x50}), 2);
  EXPECT_EQ(CountLines("look for response patch"), 1);  // the second pair, which does not cover 514
  EXPECT_EQ(request_.nState, STATE_ACTIVE);
  EXPECT_EQ(request_.xRcvCmd.nNbDataBytes, 4);
}

TEST_F(DetectorTest, OnlyAnActiveDetectorRequestCoveredByTheNibbleIsPatched) {
  const struct {
    const char* sWhat;
    int32_t nState;
    int32_t nSndCode;
    int32_t nTagWord0;
    int32_t nTagWord3;
    bool bPatched;
  } cases[] = {
      {"active request for input 513", STATE_ACTIVE, SND_ACCESSORY_INFO_REQUEST, 9, 513, true},
      {"active request for input 516", STATE_ACTIVE, SND_ACCESSORY_INFO_REQUEST, 9, 516, true},
      {"input 512", STATE_ACTIVE, SND_ACCESSORY_INFO_REQUEST, 9, 512, false},
      {"input 517", STATE_ACTIVE, SND_ACCESSORY_INFO_REQUEST, 9, 517, false},
      {"queued", STATE_QUEUED, SND_ACCESSORY_INFO_REQUEST, 9, 514, false},
      {"finishing", STATE_ANSWERED, SND_ACCESSORY_INFO_REQUEST, 9, 514, false},
      {"accessory request", STATE_ACTIVE, SND_ACCESSORY_INFO_REQUEST, 0, 514, false},
      {"detector row", STATE_ACTIVE, SND_DETECTOR_INFO_REQUEST, 9, 514, false},
      {"accessory operation", STATE_ACTIVE, SND_ACCESSORY_OPER, 9, 514, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sWhat);
    for (DetectorState& e : xDetectorStateArray) e = DetectorState{};
    // The array was just cleared, so this feed is a first report and the same frame in bcast then
    // finds both nibbles unchanged. The broadcast has its own record here, so the patch must reach
    // cmd through pCurrent.
    Feed({0x44, 0x40, 0x43, 0x41, 0x40});
    CommandCtxt cmd;
    DCCU_CopySndCommand(c.nSndCode, Data({0x40, 0x00}), &cmd);
    cmd.nState = c.nState;
    cmd.xCmdTag[0] = c.nTagWord0;
    cmd.xCmdTag[3] = c.nTagWord3;
    Record({0x42, 0x40, 0x00, 0x02}, true);
    xDccCtxt.xSndList.pCurrent = &cmd;
    CommandCtxt bcast;
    test::FillReceived(&bcast, {0x44, 0x40, 0x43, 0x41, 0x40}, 0);
    DCCU_UpdateDetectorArray(&bcast);
    EXPECT_EQ(cmd.nState, c.bPatched ? STATE_FEEDBACK_ANSWERED : c.nState);
    EXPECT_EQ(cmd.xRcvCmd.nCode, c.bPatched ? RCV_ACCESSORY_INFO : 0);
  }
  xDccCtxt.xSndList.pCurrent = nullptr;
  // The nibbles are unchanged by now, so this feed could patch if there were a command; with a
  // null pCurrent it merely has to return.
  Feed({0x44, 0x40, 0x43, 0x41, 0x40});  // no command in progress: nothing to patch
}

}  // namespace
}  // namespace xpn
