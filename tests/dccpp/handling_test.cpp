// What Tramvel's interface thread does with a command besides sending it,
// called directly: the answers the driver gives itself, the side effects
// of particular commands, the event messages, and the unasked reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dccpp_commands.h"
#include "tramvel_test_support.h"

namespace dccpp {
namespace {

// Each test plays the interface thread: it queues a command, takes it, sets the outcome fields by
// hand and calls one handling function. Effects are read from the context, lists, flags and
// traffic record.
class HandlingTest : public test::DriverMemoryTest {
 protected:
  // A queued context of the code, taken by the thread.
  static CommandCtxt* Taken(int32_t nSndCode, int32_t nCmdType) {
    // EXPECT, because a gtest ASSERT returns void and cannot be used in a function that returns a
    // pointer.
    EXPECT_EQ(DCPT_ScheduleSndMsg(nullptr, SndMsg{nSndCode, nCmdType}), 1);
    return test::TakeNext();
  }
  static std::vector<int32_t> Messages() {
    std::vector<int32_t> v;
    for (const CommandCtxt* p = xDccCtxt.xMsgList.pFirst; p != nullptr; p = p->pNext) v.push_back(p->nRcvCode);
    return v;
  }
  // The handler takes a writable, zero-terminated buffer, so the text is copied and a zero added.
  // The scratch context ends with this call, so only what the handler files elsewhere can be
  // checked.
  static void Unasked(int32_t nRcvCode, std::string sText) {
    std::vector<char> buf(sText.begin(), sText.end());
    buf.push_back(0);
    CommandCtxt scratch;
    DCPT_HandleUnexpectedMessage(&scratch, nRcvCode, buf.data());
  }
};

TEST_F(HandlingTest, AnswersTheDriverGivesItself) {
  struct Case {
    int32_t nSndCode;
    int32_t nReadError;
    int32_t nRcvCode;
    int32_t nCompletion;
  } cases[] = {
      {SND_STOP_ALL_LOCOS_REQUEST, 0, RCV_ACK, DGI_COMP_OK},
      {SND_ENTER_SERVICE_MODE, 0, RCV_ACK, DGI_COMP_OK},
      {SND_EXIT_SERVICE_MODE, 0, RCV_ACK, DGI_COMP_OK},
      {SND_ACCESSORY_OPER, 0, RCV_ACK, DGI_COMP_OK},
      {SND_SERVICE_MODE_EVENT_REQUEST, E_UNXP_RESP, RCV_SRVC_MODE_RESP_DIRECT_CV, DGI_COMP_OK},
      {SND_CMDSTATION_STATUS_REQUEST, 0, RCV_CMDSTATION_STATUS, DGI_COMP_OK},
      {SND_ACCESSORY_INFO_REQUEST, 0, RCV_ACCESSORY_INFO, DGI_COMP_OK},
      {SND_DETECTOR_INFO_REQUEST, 0, RCV_DETECTOR_INFO, DGI_COMP_OK},
      // No rule: the context keeps what it had.
      {SND_CMDSTATION_VERSION_REQUEST, E_BAD_NUM, RCV_PC_IF_ERROR, DGI_COMP_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nSndCode);
    test::ResetDriverMemory();
    // Only the service mode event request picks these up: the error ends in its nReadError and
    // 0x2A in nParam[0]. The other rows expect 0 in nParam[0].
    nCurrentCVError = E_UNXP_RESP;
    cCurrentCVValue = 0x2A;
    CommandCtxt* p = Taken(c.nSndCode, CMD_TYPE_STANDALONE);
    // Preset so that an answered row fails if the handling leaves them alone. The version request,
    // which has no rule, expects exactly these two back.
    p->nReadError = E_BAD_NUM;
    p->nRcvCode = RCV_PC_IF_ERROR;
    DCPT_PerformStandaloneHandling(nullptr, p);
    EXPECT_EQ(p->nReadError, c.nReadError);
    EXPECT_EQ(p->nRcvCode, c.nRcvCode);
    EXPECT_EQ(p->nCompletion, c.nCompletion);
    EXPECT_EQ(p->xRcvCmd.nParam[0], c.nSndCode == SND_SERVICE_MODE_EVENT_REQUEST ? 0x2A : 0);
    // The send code goes to the traffic record as one standalone byte.
    const CmdFifoEntry& e = xFifo.xCmdFifo[xFifo.nCmdFifoWrPtr];
    EXPECT_EQ(e.bSend, 1);
    EXPECT_EQ(e.nCmdType, CMD_TYPE_STANDALONE);
    ASSERT_EQ(e.nNbBytes, 1);
    EXPECT_EQ(e.cData[0], c.nSndCode);
    // Even the stop of all locos files no event here; DCPT_PerformExtraHandling does that, as the
    // next test shows.
    EXPECT_EQ(Messages(), (std::vector<int32_t>{}));
  }
}

TEST_F(HandlingTest, PowerAndStopCommandsFileTheirEventsAndSetTheFlags) {
  // The rows build on each other, because Lists::ResetForStart leaves the two flags alone. A stop
  // of all locos raises the emergency flag only: in the second row the power is still off from the
  // first, while in the fourth the resume has cleared both, giving 1 and 0.
  struct Case {
    int32_t nSndCode;
    int32_t nEvent;
    int32_t bEmergencyAfter, bPowerOffAfter;
  } cases[] = {
      {SND_STOP_ALL_OPERS_REQUEST, RCV_TRACK_POWER_OFF, 1, 1},  {SND_STOP_ALL_LOCOS_REQUEST, RCV_EMERGENCY_STOP, 1, 1},
      {SND_RESUME_OPER_REQUEST, RCV_NORMAL_OPER_RESUMED, 0, 0}, {SND_STOP_ALL_LOCOS_REQUEST, RCV_EMERGENCY_STOP, 1, 0},
      {SND_STOP_ALL_OPERS_REQUEST, RCV_TRACK_POWER_OFF, 1, 1},
  };
  xDccCtxt.bEmergencyStopInForce = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nSndCode);
    Lists::ResetForStart();
    CommandCtxt* p = Taken(c.nSndCode, CMD_TYPE_USER);
    // Also when the command failed.
    p->nCompletion = DGI_COMP_READ_ERR;
    DCPT_PerformExtraHandling(nullptr, p);
    EXPECT_EQ(Messages(), (std::vector<int32_t>{c.nEvent}));
    EXPECT_EQ(xDccCtxt.bEmergencyStopInForce.load(), c.bEmergencyAfter);
    EXPECT_EQ(xDccCtxt.bTrackPowerOff.load(), c.bPowerOffAfter);
    EXPECT_EQ(p->nCompletion, DGI_COMP_READ_ERR);
  }
}

TEST_F(HandlingTest, ACvReadEndsAsAPlainAcknowledgementAndKeepsItsOutcome) {
  // A good read keeps the value 3 with error 0. Both failures are stored as E_UNXP_RESP whatever
  // their own code, and the 3 is replaced by 0, so an old value cannot pass for a fresh one.
  struct Case {
    int32_t nReadError;
    int32_t nCompletion;
    int nValue;  // cCurrentCVValue before
    int32_t nCvError;
    int nCvValue;
  } cases[] = {
      {0, DGI_COMP_OK, 3, 0, 3},
      {E_D_CV, DGI_COMP_READ_ERR, 3, E_UNXP_RESP, 0},
      {E_ARG_FMT, DGI_COMP_READ_ERR, 3, E_UNXP_RESP, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nReadError);
    Lists::ResetForStart();
    cCurrentCVValue = uint8_t(c.nValue);
    CommandCtxt* p = Taken(SND_DIRECT_CV_READ, CMD_TYPE_USER);
    p->nReadError = c.nReadError;
    p->nCompletion = c.nCompletion;
    p->nRcvCode = RCV_SRVC_MODE_RESP_DIRECT_CV;
    DCPT_PerformExtraHandling(nullptr, p);
    // The command ends as a success even after a failed read. The real outcome is in
    // nCurrentCVError and cCurrentCVValue, from which SND_SERVICE_MODE_EVENT_REQUEST is answered
    // later.
    EXPECT_EQ(p->nRcvCode, RCV_ACK);
    EXPECT_EQ(p->nCompletion, DGI_COMP_OK);
    EXPECT_EQ(p->nReadError, 0);
    EXPECT_EQ(nCurrentCVError.load(), c.nCvError);
    EXPECT_EQ(cCurrentCVValue.load(), c.nCvValue);
    EXPECT_EQ(Messages(), (std::vector<int32_t>{}));
  }
}

TEST_F(HandlingTest, ADetectorRequestAsksForTheS88State) {
  CommandCtxt* p = Taken(SND_DETECTOR_INFO_REQUEST, CMD_TYPE_STANDALONE);
  DCPT_PerformExtraHandling(nullptr, p);
  const std::vector<const CommandCtxt*> sent = test::SendList();
  // The taken request is still on the list as the first entry. The added one is local, so
  // collection clears it away once finished instead of reporting it to the host.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]->nSndCode, SND_S88_STATE_REQUEST);
  EXPECT_EQ(sent[1]->nCmdType, CMD_TYPE_LOCAL);
}

TEST_F(HandlingTest, OtherCommandsHaveNoSideEffects) {
  for (int32_t nSndCode : {SND_LOCO_SPEED_OPER, SND_ACCESSORY_OPER, SND_DIRECT_CV_WRITE, SND_S88_STATE_REQUEST,
                           SND_CMDSTATION_STATUS_REQUEST, SND_SERVICE_MODE_EVENT_REQUEST}) {
    SCOPED_TRACE(nSndCode);
    Lists::ResetForStart();
    CommandCtxt* p = Taken(nSndCode, CMD_TYPE_USER);
    p->nCompletion = DGI_COMP_OK;
    p->nRcvCode = RCV_ACK;
    DCPT_PerformExtraHandling(nullptr, p);
    // The one entry is the command itself; a second would be a follow-up like that of the detector
    // request.
    EXPECT_EQ(xDccCtxt.xSndList.nNbCtxt, 1);
    EXPECT_EQ(Messages(), (std::vector<int32_t>{}));
    EXPECT_EQ(p->nCompletion, DGI_COMP_OK);
    EXPECT_EQ(p->nRcvCode, RCV_ACK);
  }
  // Checked after the loop because the list reset leaves these flags alone, so one raised by an
  // earlier command would carry over to here.
  EXPECT_EQ(xDccCtxt.bEmergencyStopInForce.load(), 0);
  EXPECT_EQ(xDccCtxt.bTrackPowerOff.load(), 0);
}

// ---- event messages --------------------------------------------------------------------------

TEST_F(HandlingTest, EventMessagesAreFiledAndCounted) {
  EXPECT_EQ(DCPT_GenerateEventMessage(RCV_ACK), 1);  // files nothing
  EXPECT_EQ(DCPT_GenerateEventMessage(RCV_TRACK_POWER_OFF), 1);
  EXPECT_EQ(DCPT_GenerateEventMessage(0x100 + RCV_EMERGENCY_STOP), 1);  // the low 8 bits
  EXPECT_EQ(Messages(), (std::vector<int32_t>{RCV_TRACK_POWER_OFF, RCV_EMERGENCY_STOP}));
  EXPECT_EQ(xDccCtxt.lNbMsgReceived, 2);
  const CommandCtxt& m = *xDccCtxt.xMsgList.pFirst;
  EXPECT_EQ(m.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(m.nCmdType, CMD_TYPE_EVENT);
  // The newest record belongs to the last event: received, so bSend is 0, with one byte holding
  // the code without the added 0x100.
  const CmdFifoEntry& e = xFifo.xCmdFifo[xFifo.nCmdFifoWrPtr];
  EXPECT_EQ(e.bSend, 0);
  EXPECT_EQ(e.nCmdType, CMD_TYPE_EVENT);
  ASSERT_EQ(e.nNbBytes, 1);
  EXPECT_EQ(e.cData[0], RCV_EMERGENCY_STOP);
}

// With the host not collecting, the 65th message replaces the oldest.
TEST_F(HandlingTest, TheSixtyFifthMessageReplacesTheOldest) {
  // The codes run from 100 to 164. The list holds 64, so filing 164 drops 100 and leaves 101 as
  // the oldest. The received count still includes the dropped message.
  for (int i = 0; i < 65; i++) DCPT_GenerateEventMessage(100 + i);
  EXPECT_EQ(xDccCtxt.xMsgList.nNbCtxt, 64);
  EXPECT_EQ(xDccCtxt.lNbMsgOverflows, 1);
  EXPECT_EQ(xDccCtxt.lNbMsgReceived, 65);
  DgiMessage m{};
  ASSERT_EQ(DCPT_GetNextUnExpectedMessage(&m), 1);
  EXPECT_EQ(m.nRcvCode, 101);
  EXPECT_EQ(xDccCtxt.xMsgList.pLast->nRcvCode, 164);
}

// ---- unasked reports ---------------------------------------------------------------------------

TEST_F(HandlingTest, UnaskedReportsAndTheirEvents) {
  struct Case {
    int32_t nRcvCode;
    const char* sText;
    std::vector<int32_t> events;
    int32_t bPowerOff;  // the status word's track power after it
  } cases[] = {
      {RCV_NORMAL_OPER_RESUMED, "<p1>", {RCV_NORMAL_OPER_RESUMED}, 0},
      {RCV_TRACK_POWER_OFF, "<p0>", {RCV_TRACK_POWER_OFF}, 1},
      {RCV_P2_REPORT, "<p2>", {RCV_TRACK_POWER_OFF}, 1},
      {RCV_P3_REPORT, "<p3>", {RCV_TRACK_POWER_OFF}, 0},  // the programming track's
      {RCV_Q_REPORT, "<Q 5>", {}, 0},
      {RCV_LOWER_Q_REPORT, "<q 5>", {}, 0},
      {RCV_NONE, "<X>", {}, 0},                // a failure answer
      {RCV_S88_STATE, "<y 00000000>", {}, 0},  // decodes, nothing marked
      {RCV_S88_STATE, "<y 00000010>", {RCV_FEEDBACK_BROADCAST}, 0},
      {RCV_S88_STATE, "<y 0000001>", {}, 0},  // rejected
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sText);
    // A list reset would not do here: the power flag raised by the p2 report would still be set in
    // the p3 row, which expects 0.
    test::ResetDriverMemory();
    Unasked(c.nRcvCode, c.sText);
    EXPECT_EQ(Messages(), c.events);
    // The status word tells the track power the station reports; the
    // emergency stop is the driver's own.
    EXPECT_EQ(xDccCtxt.bTrackPowerOff.load(), c.bPowerOff);
    EXPECT_EQ(xDccCtxt.bEmergencyStopInForce.load(), 0);
  }
}

// Marks left from earlier answers make the next good unasked answer file a
// message, even when it changes nothing itself; a bad one files none.
TEST_F(HandlingTest, PendingMarksComeWithTheNextGoodUnaskedAnswer) {
  // Sets a mark by hand. The G in the first answer is no valid digit, so that answer files nothing
  // although the mark is waiting.
  nS88NibbleChanges = 0x100;
  Unasked(RCV_S88_STATE, "<y 0000000G>");
  EXPECT_EQ(Messages(), (std::vector<int32_t>{}));
  Unasked(RCV_S88_STATE, "<y 00000000>");
  EXPECT_EQ(Messages(), (std::vector<int32_t>{RCV_FEEDBACK_BROADCAST}));
  // A failed decode keeps the marks it set before the bad digit.
  test::ResetDriverMemory();
  Unasked(RCV_S88_STATE, "<y 10G00000>");
  EXPECT_EQ(Messages(), (std::vector<int32_t>{}));
  // The first digit, 1, differs from the reset state and marked bit 0 before the G in third place
  // ended the decoding.
  EXPECT_EQ(nS88NibbleChanges.load(), 0x1u);
  Unasked(RCV_S88_STATE, "<y 10000000>");
  EXPECT_EQ(Messages(), (std::vector<int32_t>{RCV_FEEDBACK_BROADCAST}));
}

}  // namespace
}  // namespace dccpp
