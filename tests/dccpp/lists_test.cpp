// Tramvel's command contexts and lists: numbering, detaching, tag and
// record clearing, queueing with command types, and the collection that
// clears finished local commands away.
#include <gtest/gtest.h>

#include <vector>

#include "dccpp_commands.h"
#include "list_behaviour.h"
#include "tramvel_test_support.h"

namespace dccpp {
namespace {

using test::Finish;
using test::TakeNext;

// Tramvel's side of the list behaviour both drivers share.
struct TramvelLists {
  using Lists = dccpp::Lists;
  using Ctxt = CommandCtxt;
  static DccCtxt& Dcc() { return xDccCtxt; }
  // The id goes into tag word 1, which the checks read back. The type is user because collection
  // clears finished local commands away without handing them over.
  static int32_t Queue(uint32_t nPriority, int32_t nId) {
    CmdTag tag{};
    tag.nWord[1] = nId;
    return DCPT_ScheduleSndMsg(&tag, SndMsg{SND_RESUME_OPER_REQUEST, CMD_TYPE_USER, nPriority});
  }
  static int32_t QueueNullTag() { return DCPT_ScheduleSndMsg(nullptr, SndMsg{SND_RESUME_OPER_REQUEST}); }
  static int32_t QueueCode(int32_t nSndCode) {
    return DCPT_ScheduleSndMsg(nullptr, SndMsg{nSndCode, CMD_TYPE_USER, 3});
  }
  static int32_t Collect(DgiResponse* p) { return DCPT_GetNextExpectedResponse(p); }
  static int32_t CollectMessage(DgiMessage* p) { return DCPT_GetNextUnExpectedMessage(p); }
  static constexpr int32_t kNbSndCommands = dccpp::kNbSndCommands;
  // Words 1, 2, 3, 5 and 6 are cleared; 0 and 4 stay from the context's last use.
  static constexpr core::Tag kNullTagOverSevens{7, 0, 0, 0, 7, 0, 0};
  static constexpr bool kDetachClearsCurrent = true;
};

}  // namespace
}  // namespace dccpp

namespace dgitest {
// gtest needs the instantiation in the namespace that defines the suite, hence the switch to
// dgitest. TramvelLists can still be named here because its unnamed namespace belongs to the same
// translation unit.
INSTANTIATE_TYPED_TEST_SUITE_P(Tramvel, ListBehaviour, dccpp::TramvelLists);
}  // namespace dgitest

namespace dccpp {
namespace {

// Commands are queued, taken and finished by hand here, in place of the interface thread. The
// lists and the traffic record are global, so SetUp empties them for each test, and TearDown
// empties the lists again before the base fixture is taken down.
class TramvelListsTest : public test::ScratchFolderTest {
 protected:
  void SetUp() override {
    test::ScratchFolderTest::SetUp();
    Lists::ResetForStart();
    xFifo.Clear();
  }
  void TearDown() override {
    Lists::ResetForStart();
    test::ScratchFolderTest::TearDown();
  }

  // Queues a command whose tag word 1 identifies it.
  static int32_t Queue(int32_t nSndCode, int32_t nCmdType, uint32_t nPriority, int32_t nId) {
    CmdTag tag{};
    tag.nWord[1] = nId;
    return DCPT_ScheduleSndMsg(&tag, SndMsg{nSndCode, nCmdType, nPriority});
  }

  static std::vector<int32_t> TagsOf(const CommandCtxtEnv& list) {
    std::vector<int32_t> v;
    for (CommandCtxt* p = list.pFirst; p; p = p->pNext) v.push_back(p->xCmdTag[1]);
    return v;
  }
};

TEST_F(TramvelListsTest, EveryNewContextGetsTheNextSerialNumber) {
  const int32_t nBefore = lCurrentCommandCtxtIndex;
  Queue(SND_CMDSTATION_STATUS_REQUEST, CMD_TYPE_STANDALONE, 0, 1);
  Queue(SND_LOCO_SPEED_OPER, CMD_TYPE_USER, 2, 2);
  EXPECT_EQ(xDccCtxt.xSndList.pFirst->lCmdId, nBefore + 2);  // the speed command overtook
  EXPECT_EQ(xDccCtxt.xSndList.pLast->lCmdId, nBefore + 1);
  // Filing on the other lists numbers too, also for pooled contexts.
  Finish(TakeNext(), DGI_COMP_READ_ERR, RCV_NONE);
  DgiResponse r{};
  ASSERT_EQ(DCPT_GetNextExpectedResponse(&r), 1);
  // With nBefore as N, the status request is N+1 and the speed command N+2. Collecting the failed
  // speed command files a copy on the error list; that new context uses up N+3 and then takes over
  // the command's own number, N+2. So the next queued command gets N+4.
  EXPECT_EQ(lCurrentCommandCtxtIndex, nBefore + 3);
  EXPECT_EQ(xDccCtxt.xErrList.pFirst->lCmdId, nBefore + 2);  // the copy carries the command's number
  Queue(SND_CMDSTATION_STATUS_REQUEST, CMD_TYPE_STANDALONE, 0, 3);
  EXPECT_EQ(xDccCtxt.xSndList.pLast->lCmdId, nBefore + 4);
}

TEST_F(TramvelListsTest, DetachingTheCurrentContextClearsPCurrent) {
  Queue(SND_RESUME_OPER_REQUEST, CMD_TYPE_USER, 0, 1);
  Queue(SND_RESUME_OPER_REQUEST, CMD_TYPE_USER, 0, 2);
  CommandCtxt* p = TakeNext();
  plat::LockGuard guard(xDccCtxt.xLock);
  // DCPU_DetachCommandCtxt gets only the list and works on its pCurrent, so the taken context has
  // to be current first. Afterwards it heads the free list, and a pCurrent left pointing at it
  // could refer to a context already reused.
  ASSERT_EQ(xDccCtxt.xSndList.pCurrent, p);
  DCPU_DetachCommandCtxt(&xDccCtxt.xSndList);
  EXPECT_EQ(xDccCtxt.xSndList.pCurrent, nullptr);
  EXPECT_EQ(xDccCtxt.xSndList.nNbCtxt, 1);
  EXPECT_EQ(xDccCtxt.pFreeCtxt, p);
  // The next command the thread takes is now the head.
  EXPECT_EQ(TakeNext()->xCmdTag[1], 2);
}

TEST(TramvelRecords, ClearingATagLeavesWordsZeroAndFour) {
  core::Tag tag{1, 2, 3, 4, 5, 6, 7};
  DCPU_ClearCmdTag(&tag);
  EXPECT_EQ(tag, (core::Tag{1, 0, 0, 0, 5, 0, 0}));
}

TEST_F(TramvelListsTest, ClearingKeepsTheHeaderTextAndTheContextIdentity) {
  // A local context on no list. The values set below differ from the cleared ones, so a field that
  // clearing misses shows up, and so does one that it must keep.
  CommandCtxt c;
  c.xSndCmd = xSendCommand[SND_DIRECT_CV_READ];
  c.xSndCmd.nParam = {29, 1, 1, 4, 5, 6, 7, 8};
  c.xSndCmd.nRcvCode = {17, 0, 0, 0, 0, 0};
  c.xRcvCmd.nParam[0] = 3;
  c.lCmdId = 77;
  c.nCmdType = CMD_TYPE_LOCAL;
  c.nSndCode = SND_DIRECT_CV_READ;
  c.nState = STATE_DONE;
  c.nCompletion = DGI_COMP_READ_ERR;
  c.nReadError = E_D_CV;
  c.nRcvCode = RCV_ACK;
  c.xCmdTag = {1, 2, 3, 4, 5, 6, 7};
  DCPU_ClearCommandCtxt(&c);
  EXPECT_EQ(c.xSndCmd.cClass, 0);
  EXPECT_EQ(c.xSndCmd.cCommand, 0);
  EXPECT_EQ(c.xSndCmd.nNbParams, 0);
  EXPECT_EQ(c.xSndCmd.nTimeOut, 0);
  EXPECT_STREQ(c.xSndCmd.sHeader, "r");
  // Cleared answer slots hold 53, not 0: the five zeros set above must turn into 53 just like the
  // 17.
  for (int32_t n : c.xSndCmd.nRcvCode) EXPECT_EQ(n, 53);
  for (int32_t n : c.xSndCmd.nParam) EXPECT_EQ(n, 0);
  for (int32_t n : c.xRcvCmd.nRcvCode) EXPECT_EQ(n, 53);
  EXPECT_EQ(c.xRcvCmd.nParam[0], 0);
  EXPECT_EQ(c.nState, STATE_CLEARED);
  EXPECT_EQ(c.nCompletion, DGI_COMP_NONE);
  EXPECT_EQ(c.nReadError, 0);
  EXPECT_EQ(c.nRcvCode, 53);
  EXPECT_EQ(c.lCmdId, 77);
  EXPECT_EQ(c.nCmdType, CMD_TYPE_LOCAL);
  EXPECT_EQ(c.nSndCode, SND_DIRECT_CV_READ);
  // Word 3 survives here, unlike in DCPU_ClearCmdTag, so clearing a context does not treat the tag
  // as that function does: 1, 4 and 5 stay.
  EXPECT_EQ(c.xCmdTag, (core::Tag{1, 0, 0, 4, 5, 0, 0}));
}

TEST_F(TramvelListsTest, QueueingCopiesTheRowAndTheCallersWords) {
  // nSndCode, nNbData and xData are what the caller passes; the other fields are expected in the
  // queued command. xParam follows from the caller's words, the rest from the command's row in the
  // table.
  struct Case {
    int32_t nSndCode;
    int32_t nNbData;
    DataArray xData;
    uint8_t cClass;
    char cCommand;
    int32_t nNbParams, nTimeOut, nRcvCode;
    const char* sHeader;
    DataArray xParam;
  } cases[] = {
      {SND_DIRECT_CV_READ, 3, {29, 1, 1}, 0xFD, 'R', 3, 30, 17, "r", {29, 1, 1}},
      {SND_DIRECT_CV_WRITE, 4, {1, 3, 1, 1}, 0xFD, 'W', 4, 30, 3, "r", {1, 3, 1, 1}},
      {SND_LOCO_SPEED_OPER, 4, {2, 1234, -1, 1}, 0xFD, 't', 4, 2, 3, "T", {2, 1234, -1, 1}},
      {SND_FUNCTION_F0F4_OPER, 2, {3, 146}, 0xFD, 'f', 2, 2, 53, "", {3, 146}},
      {SND_ACCESSORY_DEFINE, 3, {7, 2, 2}, 0xFD, 'T', 3, 2, 3, "O", {7, 2, 2}},
      {SND_S88_STATE_REQUEST, 0, {}, 0xFD, 'Y', 0, 2, 51, "y", {}},
      {SND_DETECTOR_INFO_REQUEST, 0, {}, 0xFD, 'Y', 0, 0, 25, "", {}},
      {SND_CMDSTATION_VERSION_REQUEST, 0, {}, 0xFE, 0, 0, 0, 53, "", {}},
      // The accessory operation answered by the driver passes no words.
      {SND_ACCESSORY_OPER, 0, {7, 1}, 0xFD, 'T', 2, 2, 3, "H", {}},
      // More words than a command holds are cut at eight.
      {SND_S88_INIT, 99, {1, 2, 3, 4, 5, 6, 7, 8}, 0xFD, 'Y', 2, 2, 3, "y", {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nSndCode);
    Lists::ResetForStart();
    // A pooled context with another command's leftovers.
    Queue(SND_DIRECT_CV_WRITE, CMD_TYPE_USER, 0, 0);
    // The freed context is used again by the next queueing, where these 9s would show if old words
    // were kept: the S88 state request passes none and expects eight zeros.
    xDccCtxt.xSndList.pFirst->xSndCmd.nParam.fill(9);
    DCPU_FreeCommandCtxtEnv(&xDccCtxt.xSndList);
    // nNbData, not the array, decides how much is copied: 0 drops the 7 and 1 of the accessory
    // operation, and 99 is limited to eight. nNbParams stays the table's number, 2 for
    // SND_S88_INIT though eight words are stored.
    ASSERT_EQ(DCPT_ScheduleSndMsg(nullptr, SndMsg{c.nSndCode, CMD_TYPE_USER, 0, c.nNbData, c.xData, 1}), 1);
    const CommandCtxt& ctxt = *xDccCtxt.xSndList.pFirst;
    EXPECT_EQ(ctxt.nSndCode, c.nSndCode);
    EXPECT_EQ(ctxt.bShowBytes, 1);
    EXPECT_EQ(ctxt.nState, STATE_QUEUED);
    EXPECT_EQ(ctxt.xSndCmd.cClass, c.cClass);
    EXPECT_EQ(ctxt.xSndCmd.cCommand, c.cCommand);
    EXPECT_EQ(ctxt.xSndCmd.nNbParams, c.nNbParams);
    EXPECT_EQ(ctxt.xSndCmd.nTimeOut, c.nTimeOut);
    EXPECT_EQ(ctxt.xSndCmd.nRcvCode, (std::array<int32_t, 6>{c.nRcvCode, 53, 53, 53, 53, 53}));
    EXPECT_STREQ(ctxt.xSndCmd.sHeader, c.sHeader);
    EXPECT_EQ(ctxt.xSndCmd.nParam, c.xParam);
  }
}

TEST_F(TramvelListsTest, LocalCommandsAreCountedApartFromTheOthers) {
  Queue(SND_LOCO_SPEED_OPER, CMD_TYPE_LOCAL, 3, 1);
  Queue(SND_LOCO_SPEED_OPER, CMD_TYPE_USER, 3, 2);
  Queue(SND_ACCESSORY_OPER, CMD_TYPE_STANDALONE, 0, 3);
  Queue(SND_ACCESSORY_DEFINE, CMD_TYPE_LOCAL, 1, 4);
  EXPECT_EQ(xDccCtxt.lNbCmdSent, 4);
  // The standalone command counts with the user command, so the four split into two local and two
  // user.
  EXPECT_EQ(xDccCtxt.lNbLocalCmdSent, 2);
  EXPECT_EQ(xDccCtxt.lNbUserCmdSent, 2);
  EXPECT_EQ(xDccCtxt.lNbRefreshCmdSent, 0);
  EXPECT_EQ(xDccCtxt.xSndList.pFirst->nCmdType, CMD_TYPE_LOCAL);
}

TEST_F(TramvelListsTest, FinishedLocalCommandsAreClearedAwayUnreported) {
  // A stop: speed 0 as a local command, then the emergency stop for the host.
  Queue(SND_LOCO_SPEED_OPER, CMD_TYPE_LOCAL, 3, 1);
  Queue(SND_LOCO_SPEED_OPER, CMD_TYPE_LOCAL, 3, 2);
  Queue(SND_LOCO_SPEED_OPER, CMD_TYPE_USER, 3, 3);
  Queue(SND_ACCESSORY_DEFINE, CMD_TYPE_LOCAL, 3, 4);
  Finish(TakeNext(), DGI_COMP_OK, RCV_ACK);
  // A local command that failed still counts as an error.
  Finish(TakeNext(), DGI_COMP_READ_ERR, RCV_ACK);
  Finish(TakeNext(), DGI_COMP_OK, RCV_ACK);
  DgiResponse r{};
  // A filler to recognise: for a plain acknowledgement nRcvCode is not written and keeps what the
  // caller had in it.
  r.nRcvCode = 12345;
  // The commands have equal priority and were taken in the order queued. This one call clears away
  // command 1, files the failed command 2 on the error list, hands over command 3 and stops short
  // of the unfinished command 4.
  ASSERT_EQ(DCPT_GetNextExpectedResponse(&r), 1);
  EXPECT_EQ(r.xCmdTag[1], 3);
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(r.nRcvCode, 12345);
  EXPECT_EQ(xDccCtxt.lNbErrors, 1);
  EXPECT_EQ(TagsOf(xDccCtxt.xErrList), (std::vector<int32_t>{2}));
  EXPECT_EQ(TagsOf(xDccCtxt.xSndList), (std::vector<int32_t>{4}));
  // Only a finished local command in front of an unfinished one: it goes,
  // and nothing is handed over.
  Queue(SND_LOCO_SPEED_OPER, CMD_TYPE_USER, 0, 5);
  // Takes command 4, which is ahead of 5 because of its higher priority.
  Finish(TakeNext(), DGI_COMP_OK, RCV_ACK);
  EXPECT_EQ(DCPT_GetNextExpectedResponse(&r), 0);
  EXPECT_EQ(TagsOf(xDccCtxt.xSndList), (std::vector<int32_t>{5}));
}

TEST_F(TramvelListsTest, AnswersAreDecodedOnlyForHostCommandsThatCarryOne) {
  // nResult is the expected return value, nWord8 and nWord9 the completion and answer code
  // expected in the response. A decoded answer turns DGI_COMP_OK into DGI_COMP_OK_RD and fills in
  // the code; otherwise the code keeps its preset -7.
  struct Case {
    int32_t nCmdType;
    int32_t nCompletion;
    int32_t nRcvCode;
    int32_t nResult;
    int32_t nWord8;
    int32_t nWord9;
  } cases[] = {
      {CMD_TYPE_STANDALONE, DGI_COMP_OK, RCV_CMDSTATION_STATUS, 1, DGI_COMP_OK_RD, RCV_CMDSTATION_STATUS},
      {CMD_TYPE_USER, DGI_COMP_OK, RCV_ACK, 1, DGI_COMP_OK, -7},
      {CMD_TYPE_USER, DGI_COMP_READ_ERR, RCV_SRVC_MODE_RESP_DIRECT_CV, 1, DGI_COMP_READ_ERR, -7},
      // The version request finishes without completion: an error for the host.
      {CMD_TYPE_STANDALONE, DGI_COMP_NONE, RCV_NONE, 1, DGI_COMP_NONE, -7},
      {CMD_TYPE_LOCAL, DGI_COMP_OK, RCV_S88_STATE, 0, DGI_COMP_OK, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nCmdType << " " << c.nCompletion << " " << c.nRcvCode);
    Lists::ResetForStart();
    Queue(SND_CMDSTATION_STATUS_REQUEST, c.nCmdType, 0, 1);
    CommandCtxt* p = TakeNext();
    Finish(p, c.nCompletion, c.nRcvCode);
    DgiResponse r{};
    r.nRcvCode = -7;
    // The local row returns 0 but still expects DGI_COMP_OK in the response, so a caller has to go
    // by the return value, not by the completion.
    EXPECT_EQ(DCPT_GetNextExpectedResponse(&r), c.nResult);
    EXPECT_EQ(r.nCompletion, c.nWord8);
    EXPECT_EQ(r.nRcvCode, c.nWord9);
    // Any completion other than DGI_COMP_OK counts as an error, DGI_COMP_NONE included. Failed or
    // not, the command leaves the send list.
    const bool bFailed = c.nCompletion != DGI_COMP_OK;
    EXPECT_EQ(xDccCtxt.lNbErrors, bFailed ? 1 : 0);
    EXPECT_EQ(xDccCtxt.xErrList.nNbCtxt, bFailed ? 1 : 0);
    EXPECT_EQ(xDccCtxt.xSndList.nNbCtxt, 0);
  }
}

TEST_F(TramvelListsTest, MessagesCarryTheirEventCode) {
  {
    // The context is on the list as soon as DCPU_NewCommandCtxt returns, so its fields are filled
    // in under the same lock; otherwise it could be collected half filled. The block releases the
    // lock before the collection below.
    plat::LockGuard guard(xDccCtxt.xLock);
    CommandCtxt* p = DCPU_NewCommandCtxt(&xDccCtxt.xMsgList, 0);
    p->nRcvCode = RCV_TRACK_POWER_OFF;
    p->nCompletion = DGI_COMP_OK;
    p->nCmdType = CMD_TYPE_EVENT;
  }
  DgiMessage m{};
  ASSERT_EQ(DCPT_GetNextUnExpectedMessage(&m), 1);
  EXPECT_EQ(m.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(m.nRcvCode, RCV_TRACK_POWER_OFF);
  // Collecting removed the message, so the second call finds the list empty.
  EXPECT_EQ(DCPT_GetNextUnExpectedMessage(&m), 0);
}

TEST_F(TramvelListsTest, CollectionTracesEveryLookToTheDebugFile) {
  xDccCtxt.lTick = 42;
  ASSERT_EQ(DCPU_OpenDebugFile(), 1);
  Queue(SND_LOCO_SPEED_OPER, CMD_TYPE_LOCAL, 0, 1);
  // With equal priorities a new command goes to the end, so pLast is the one just queued. Its
  // serial number appears in brackets in the trace.
  const int32_t nLocal = xDccCtxt.xSndList.pLast->lCmdId;
  Queue(SND_DIRECT_CV_READ, CMD_TYPE_USER, 0, 2);
  const int32_t nRead = xDccCtxt.xSndList.pLast->lCmdId;
  Queue(SND_CMDSTATION_STATUS_REQUEST, CMD_TYPE_STANDALONE, 0, 3);
  const int32_t nStatus = xDccCtxt.xSndList.pLast->lCmdId;
  Finish(TakeNext(), DGI_COMP_OK, RCV_ACK);
  Finish(TakeNext(), DGI_COMP_READ_ERR, RCV_SRVC_MODE_RESP_DIRECT_CV);
  Finish(TakeNext(), DGI_COMP_OK, RCV_CMDSTATION_STATUS);
  DgiResponse r{};
  // The first call passes over the finished local command and returns the failed read; the second
  // returns the status.
  ASSERT_EQ(DCPT_GetNextExpectedResponse(&r), 1);
  ASSERT_EQ(DCPT_GetNextExpectedResponse(&r), 1);
  DCPU_CloseDebugFile();
  // The failed read gets an ERROR line but is forwarded like a good one. For the status, the
  // answer code 20 of the Get cmd line is the first of the three recorded bytes, 14 in
  // hexadecimal.
  const std::string sExpected = "time 42 -> Get cmd 21 (" + std::to_string(nLocal) +
                                ") type 2, expected response 3 completion 1\r\n"
                                "time 42 -> local: not forwarded\r\n"
                                "time 42 -> Get cmd 6 (" +
                                std::to_string(nRead) +
                                ") type 0, expected response 17 completion 3\r\n"
                                "time 42 -> Get cmd 6 (" +
                                std::to_string(nRead) +
                                ") expected response: ERROR\r\n"
                                "time 42 -> standard: forwarded to main\r\n"
                                "time 42 -> Get cmd 11 (" +
                                std::to_string(nStatus) +
                                ") type 1, expected response 20 completion 1\r\n"
                                "time 42 -> MapResponseToGeneric\r\n"
                                // The answer as the host gets it goes to the traffic record.
                                "time 42 -> 3 bytes |14 02 00 |\r\n"
                                "time 42 -> Get cmd 11 (" +
                                std::to_string(nStatus) +
                                ") -> MapResponseToGeneric\r\n"
                                "time 42 -> standard: forwarded to main\r\n";
  EXPECT_EQ(DebugText(), sExpected);
}

}  // namespace
}  // namespace dccpp
