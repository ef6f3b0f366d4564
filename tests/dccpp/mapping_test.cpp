// Tramvel's answers in the host's generic records: the CV value, the
// station status word, the accessory and detector states of a collected
// answer, the changed S88 groups of a feedback message, and the record of
// each mapped answer in the traffic FIFO.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "dccpp_commands.h"
#include "tramvel_test_support.h"

namespace dccpp {
namespace {

constexpr int16_t kUntouched = -77;

class MappingTest : public test::DriverMemoryTest {
 protected:
  // A response as the collection hands it to the mapping: the host's tag
  // with the request address in word 3, the entries pre-filled so that a
  // write shows.
  static DgiResponse Response(int32_t nRequestAddress) {
    DgiResponse r{};
    r.xCmdTag[3] = nRequestAddress;
    r.nNbEntries = -1;
    for (DgiEntry& e : r.xEntry) e = DgiEntry{-7, kUntouched, kUntouched, kUntouched, kUntouched};
    return r;
  }
  static CommandCtxt Answered(int32_t nCmdType, int32_t nReadError = 0, int32_t nValue = 0) {
    CommandCtxt c;
    c.nCmdType = nCmdType;
    c.nCompletion = DGI_COMP_OK_RD;
    c.nReadError = nReadError;
    c.xRcvCmd.nParam[0] = nValue;
    return c;
  }
};

TEST_F(MappingTest, CvResult) {
  struct Case {
    int32_t nReadError;
    int32_t nCode;
    int16_t sValue;
  } cases[] = {
      {0, RCV_SRVC_MODE_RESP_DIRECT_CV, 3},
      {E_UNXP_RESP, RCV_PROG_DATA_BYTE_NOT_FOUND, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nReadError);
    DgiResponse r = Response(29);
    CommandCtxt ctxt = Answered(CMD_TYPE_STANDALONE, c.nReadError, 3);
    EXPECT_EQ(DCPU_MapResponseToGeneric(&r, &ctxt, RCV_SRVC_MODE_RESP_DIRECT_CV), c.nCode);
    EXPECT_EQ(r.nNbEntries, 1);
    EXPECT_EQ(r.xEntry[0].nAddress, 29);
    EXPECT_EQ(r.xEntry[0].sValue, c.sValue);
    EXPECT_EQ(r.xEntry[0].sValue2, kUntouched);
    EXPECT_EQ(r.xEntry[1].nAddress, -7);
  }
}

TEST_F(MappingTest, StationStatusBits) {
  struct Case {
    int32_t bEmergency, bPowerOff;
    int16_t sValue;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 2}, {1, 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bEmergency << c.bPowerOff);
    xDccCtxt.bEmergencyStopInForce = c.bEmergency;
    xDccCtxt.bTrackPowerOff = c.bPowerOff;
    DgiResponse r = Response(0);
    CommandCtxt ctxt = Answered(CMD_TYPE_STANDALONE);
    EXPECT_EQ(DCPU_MapResponseToGeneric(&r, &ctxt, RCV_CMDSTATION_STATUS), RCV_CMDSTATION_STATUS);
    EXPECT_EQ(r.nNbEntries, 1);
    EXPECT_EQ(r.xEntry[0].nAddress, -7);  // not set
    EXPECT_EQ(r.xEntry[0].sValue, c.sValue);
  }
}

TEST_F(MappingTest, AccessoryState) {
  DCPS_SetAccessoryState(7, 1);
  DCPS_SetAccessoryState(8, 0);
  struct Case {
    int32_t nAccessory;
    int32_t nAddress;
    int16_t sValue;
  } cases[] = {{7, 6, 1}, {8, 7, 2}, {9, 8, 0}, {1, 0, 0}, {2047, 2046, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nAccessory);
    DgiResponse r = Response(c.nAccessory);
    CommandCtxt ctxt = Answered(CMD_TYPE_STANDALONE);
    EXPECT_EQ(DCPU_MapResponseToGeneric(&r, &ctxt, RCV_ACCESSORY_INFO), RCV_ACCESSORY_INFO);
    EXPECT_EQ(r.nNbEntries, 1);
    EXPECT_EQ(r.xEntry[0].nAddress, c.nAddress);
    EXPECT_EQ(r.xEntry[0].sValue, c.sValue);
    EXPECT_EQ(r.xEntry[0].sValue2, kUntouched);
  }
}

TEST_F(MappingTest, DetectorGroupOfADetectorNumber) {
  for (int g = 0; g < kNbS88Groups; g++) xS88State[g] = uint8_t(0xF0 | ((g % 15) + 1));
  struct Case {
    int32_t nDetector;
    int32_t nAddress;
    int16_t sValue;
  } cases[] = {
      {1, 0, 1}, {4, 0, 1}, {5, 4, 2}, {8, 4, 2}, {9, 8, 3}, {125, 124, 2}, {128, 124, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nDetector);
    DgiResponse r = Response(c.nDetector);
    CommandCtxt ctxt = Answered(CMD_TYPE_STANDALONE);
    EXPECT_EQ(DCPU_MapResponseToGeneric(&r, &ctxt, RCV_DETECTOR_INFO), RCV_DETECTOR_INFO);
    EXPECT_EQ(r.nNbEntries, 1);
    EXPECT_EQ(r.xEntry[0].nAddress, c.nAddress);
    EXPECT_EQ(r.xEntry[0].sValue, c.sValue);
  }
}

// Beyond the 128 detectors the table holds nothing is read, and the answer
// is a group with no detector occupied.
TEST_F(MappingTest, DetectorsAboveTheTableAnswerNothingOccupied) {
  for (auto& g : xS88State) g = 0xF;
  for (int32_t nDetector : {129, 132, 133, 1000, INT32_MAX}) {
    SCOPED_TRACE(nDetector);
    DgiResponse r = Response(nDetector);
    CommandCtxt ctxt = Answered(CMD_TYPE_STANDALONE);
    EXPECT_EQ(DCPU_MapResponseToGeneric(&r, &ctxt, RCV_DETECTOR_INFO), RCV_DETECTOR_INFO);
    EXPECT_EQ(r.xEntry[0].sValue, 0);
  }
}

// Detector numbers start at 1: below it there is no detector either.
TEST_F(MappingTest, DetectorsBelowOneAnswerNothingOccupied) {
  for (auto& g : xS88State) g = 0xF;
  for (int32_t nDetector : {0, -1, -2, -3, -4, -1000, INT32_MIN}) {
    SCOPED_TRACE(nDetector);
    DgiResponse r = Response(nDetector);
    CommandCtxt ctxt = Answered(CMD_TYPE_STANDALONE);
    EXPECT_EQ(DCPU_MapResponseToGeneric(&r, &ctxt, RCV_DETECTOR_INFO), RCV_DETECTOR_INFO);
    EXPECT_EQ(r.xEntry[0].sValue, 0);
  }
}

TEST_F(MappingTest, OtherCodesFillNothingButTheCount) {
  for (int32_t nCode : {int32_t{RCV_ACK}, int32_t{RCV_NORMAL_LOCO_INFO}, int32_t{RCV_S88_STATE}, RCV_NONE, 200}) {
    SCOPED_TRACE(nCode);
    DgiResponse r = Response(5);
    CommandCtxt ctxt = Answered(CMD_TYPE_USER);
    EXPECT_EQ(DCPU_MapResponseToGeneric(&r, &ctxt, nCode), nCode);
    EXPECT_EQ(r.nNbEntries, 1);
    EXPECT_EQ(r.xEntry[0].nAddress, -7);
    EXPECT_EQ(r.xEntry[0].sValue, kUntouched);
  }
}

// The answer as the host gets it: receive code, completion and read error,
// one received entry of the command's type.
TEST_F(MappingTest, EachMappedAnswerIsRecorded) {
  DgiResponse r = Response(29);
  CommandCtxt ctxt = Answered(CMD_TYPE_STANDALONE, E_UNXP_RESP);
  DCPU_MapResponseToGeneric(&r, &ctxt, RCV_SRVC_MODE_RESP_DIRECT_CV);
  ASSERT_EQ(xFifo.nCmdFifoWrPtr, 1);
  const CmdFifoEntry& e = xFifo.xCmdFifo[1];
  EXPECT_EQ(e.bSend, 0);
  EXPECT_EQ(e.nCmdType, CMD_TYPE_STANDALONE);
  ASSERT_EQ(e.nNbBytes, 3);
  EXPECT_EQ(e.cData[0], RCV_PROG_DATA_BYTE_NOT_FOUND);
  EXPECT_EQ(e.cData[1], DGI_COMP_OK_RD);
  EXPECT_EQ(e.cData[2], E_UNXP_RESP);
}

// ---- feedback messages -------------------------------------------------------------------------

TEST_F(MappingTest, TenChangedGroupsComeAsEightThenTwo) {
  for (int g = 0; g < 10; g++) xS88State[g] = uint8_t(g + 1);
  nS88NibbleChanges = 0x3FF;
  CommandCtxt event;
  event.nRcvCode = RCV_FEEDBACK_BROADCAST;
  event.nCmdType = CMD_TYPE_EVENT;
  DgiMessage m{};
  DCPU_MapMessageToGeneric(&m, &event);
  ASSERT_EQ(m.nNbEntries, 8);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(m.xEntry[i].nAddress, 4 * i) << i;
    EXPECT_EQ(m.xEntry[i].sValue, i + 1) << i;
  }
  EXPECT_EQ(nS88NibbleChanges.load(), 0x300u);
  // The entries tell the state when the message is collected.
  xS88State[9] = 0xC;
  DgiMessage m2{};
  DCPU_MapMessageToGeneric(&m2, &event);
  ASSERT_EQ(m2.nNbEntries, 2);
  EXPECT_EQ(m2.xEntry[0].nAddress, 32);
  EXPECT_EQ(m2.xEntry[0].sValue, 9);
  EXPECT_EQ(m2.xEntry[1].nAddress, 36);
  EXPECT_EQ(m2.xEntry[1].sValue, 0xC);
  EXPECT_EQ(nS88NibbleChanges.load(), 0u);
  DgiMessage m3{};
  m3.nNbEntries = 5;
  DCPU_MapMessageToGeneric(&m3, &event);
  EXPECT_EQ(m3.nNbEntries, 0);
}

TEST_F(MappingTest, PowerAndStopEventsCarryNoEntries) {
  nS88NibbleChanges = 0x1;  // marks are for feedback messages only
  for (int32_t nCode : {RCV_NORMAL_OPER_RESUMED, RCV_TRACK_POWER_OFF, RCV_EMERGENCY_STOP}) {
    SCOPED_TRACE(nCode);
    CommandCtxt event;
    event.nRcvCode = nCode;
    DgiMessage m{};
    m.nNbEntries = 4;
    DCPU_MapMessageToGeneric(&m, &event);
    EXPECT_EQ(m.nNbEntries, 0);
  }
  EXPECT_EQ(nS88NibbleChanges.load(), 0x1u);
}

// Collected through the message list: the host's record gets the code and
// the groups of the moment.
TEST_F(MappingTest, AFeedbackMessageCollectedByTheHost) {
  xS88State[6] = 1;
  nS88NibbleChanges = 0x40;
  ASSERT_EQ(DCPT_GenerateEventMessage(RCV_FEEDBACK_BROADCAST), 1);
  DgiMessage m{};
  ASSERT_EQ(DCPT_GetNextUnExpectedMessage(&m), 1);
  EXPECT_EQ(m.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(m.nRcvCode, RCV_FEEDBACK_BROADCAST);
  ASSERT_EQ(m.nNbEntries, 1);
  EXPECT_EQ(m.xEntry[0].nAddress, 24);
  EXPECT_EQ(m.xEntry[0].sValue, 1);
}

}  // namespace
}  // namespace dccpp
