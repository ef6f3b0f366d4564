// Command contexts and lists, through Ferlane's instantiation.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ctxt_list_steps.h"
#include "dcc_thread.h"
#include "dcc_util.h"
#include "xpn_commands.h"

namespace xpn {
namespace {

class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

  static void Reset() {
    Lists::EmptyAllLists();
    xDccCtxt.lNbCmdSent = xDccCtxt.lNbErrors = xDccCtxt.lNbMsgReceived = 0;
    xDccCtxt.lNbSndOverflows = xDccCtxt.lNbErrOverflows = xDccCtxt.lNbMsgOverflows = 0;
  }

  // Queues a status request whose tag word 1 identifies it.
  static int32_t Queue(uint32_t nPriority, int32_t nId) {
    CmdTag tag{};
    tag.nWord[1] = nId;
    return DCCT_ScheduleSndMsg(nullptr, &tag, SND_CMDSTATION_STATUS_REQUEST, xDataArray, 0, nPriority);
  }

  // What the interface thread does: take the context after pCurrent ...
  static CommandCtxt* TakeNext() { return dgitest::TakeNextCtxt(xDccCtxt, STATE_ACTIVE); }
  // ... and finish it.
  static void Finish(CommandCtxt* p, int32_t nCompletion, int32_t nRcvCode) {
    dgitest::FinishCtxt(xDccCtxt, p, nCompletion, nRcvCode, STATE_DONE);
  }

  static std::vector<int32_t> IdsInListOrder() {
    std::vector<int32_t> v;
    for (CommandCtxt* p = xDccCtxt.xSndList.pFirst; p; p = p->pNext) v.push_back(p->xCmdTag[1]);
    return v;
  }
};

TEST_F(ListsTest, HigherPriorityOvertakesWaitingCommandsEqualOnesKeepArrivalOrder) {
  const uint32_t nPriorities[] = {0, 0, 2, 0, 3};
  for (int i = 0; i < 5; i++) ASSERT_EQ(Queue(nPriorities[i], i + 1), 1);
  EXPECT_EQ(IdsInListOrder(), (std::vector<int32_t>{5, 3, 1, 2, 4}));
  std::vector<uint32_t> taken;
  while (CommandCtxt* p = TakeNext()) taken.push_back(p->nPriority);
  EXPECT_EQ(taken, (std::vector<uint32_t>{3, 2, 0, 0, 0}));
}

TEST_F(ListsTest, PriorityThreeGoesStraightAfterTheCommandInProgress) {
  Queue(0, 1);
  Queue(0, 2);
  Queue(2, 3);
  CommandCtxt* pActive = TakeNext();  // the speed command (priority 2) is being sent
  ASSERT_EQ(pActive->xCmdTag[1], 3);
  Queue(3, 4);
  EXPECT_EQ(IdsInListOrder(), (std::vector<int32_t>{3, 4, 1, 2}));
  EXPECT_EQ(TakeNext()->xCmdTag[1], 4);
}

TEST_F(ListsTest, SendListRefusesLowPrioritiesFromTheTwoHundredFiftySixthContext) {
  for (int i = 0; i < 256; i++) ASSERT_EQ(Queue(0, i), 1);
  EXPECT_EQ(Queue(2, 999), 0);  // a speed request
  EXPECT_EQ(Queue(0, 999), 0);
  EXPECT_EQ(xDccCtxt.lNbSndOverflows, 2);
  EXPECT_EQ(Queue(3, 1000), 1);  // an emergency stop still goes
  EXPECT_EQ(xDccCtxt.xSndList.nNbCtxt, 257);
  EXPECT_EQ(xDccCtxt.lNbCmdSent, 257);
}

TEST_F(ListsTest, SendCodeOutsideTheTableIsRefused) {
  for (int32_t nCode : {-1, kNbSndCommands, 1000})
    EXPECT_EQ(DCCT_ScheduleSndMsg(nullptr, nullptr, nCode, xDataArray, 0, 3), 0) << nCode;
  EXPECT_EQ(xDccCtxt.xSndList.nNbCtxt, 0);
  EXPECT_EQ(xDccCtxt.lNbCmdSent, 0);
}

TEST_F(ListsTest, NullTagClearsWordsZeroOneTwoFiveSix) {
  // A pooled context keeps words 3 and 4 of its previous life.
  Queue(0, 1);
  xDccCtxt.xSndList.pFirst->xCmdTag = {7, 7, 7, 7, 7, 7, 7};
  DCCU_FreeCommandCtxtEnv(&xDccCtxt.xSndList);
  ASSERT_EQ(DCCT_ScheduleSndMsg(nullptr, nullptr, SND_CMDSTATION_STATUS_REQUEST, xDataArray, 0, 0), 1);
  EXPECT_EQ(xDccCtxt.xSndList.pFirst->xCmdTag, (core::Tag{0, 0, 0, 7, 7, 0, 0}));
}

TEST_F(ListsTest, CollectionHandsOverInListOrderOnlyFinishedHeads) {
  DgiResponse r{};
  EXPECT_EQ(DCCT_GetNextExpectedResponse(&r), 0);  // empty list
  Queue(0, 1);
  Queue(0, 2);
  CommandCtxt* p1 = TakeNext();
  CommandCtxt* p2 = TakeNext();
  Finish(p2, DGI_COMP_OK, RCV_ACK);
  EXPECT_EQ(DCCT_GetNextExpectedResponse(&r), 0);  // the head is not done
  EXPECT_EQ(xDccCtxt.xSndList.nNbCtxt, 2);
  Finish(p1, DGI_COMP_OK, RCV_ACK);
  EXPECT_EQ(DCCT_GetNextExpectedResponse(&r), 1);
  EXPECT_EQ(r.xCmdTag[1], 1);
  EXPECT_EQ(DCCT_GetNextExpectedResponse(&r), 1);
  EXPECT_EQ(r.xCmdTag[1], 2);
  EXPECT_EQ(DCCT_GetNextExpectedResponse(&r), 0);
  EXPECT_EQ(xDccCtxt.xSndList.pCurrent, nullptr);
}

TEST_F(ListsTest, AcknowledgedResponseLeavesWordNineUntouched) {
  Queue(0, 1);
  Finish(TakeNext(), DGI_COMP_OK, RCV_ACK);
  DgiResponse r{};
  r.nRcvCode = 12345;
  ASSERT_EQ(DCCT_GetNextExpectedResponse(&r), 1);
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(r.nRcvCode, 12345);
  EXPECT_EQ(xDccCtxt.xErrList.nNbCtxt, 0);
}

TEST_F(ListsTest, FailedCommandIsHandedOverOnceAndCopiedToTheErrorList) {
  Queue(0, 1);
  Finish(TakeNext(), DGI_COMP_READ_ERR, RCV_NONE);
  DgiResponse r{};
  r.nRcvCode = 12345;
  ASSERT_EQ(DCCT_GetNextExpectedResponse(&r), 1);
  EXPECT_EQ(r.nCompletion, DGI_COMP_READ_ERR);
  EXPECT_EQ(r.nRcvCode, 12345);
  EXPECT_EQ(xDccCtxt.lNbErrors, 1);
  ASSERT_EQ(xDccCtxt.xErrList.nNbCtxt, 1);
  EXPECT_EQ(xDccCtxt.xErrList.pFirst->xCmdTag[1], 1);
  EXPECT_EQ(xDccCtxt.xErrList.pFirst->nCompletion, DGI_COMP_READ_ERR);
  EXPECT_EQ(DCCT_GetNextExpectedResponse(&r), 0);
}

TEST_F(ListsTest, SixtyFifthFailureDropsTheOldestErrorCopy) {
  DgiResponse r{};
  for (int i = 1; i <= 65; i++) {
    Queue(0, i);
    Finish(TakeNext(), DGI_COMP_READ_ERR, RCV_NONE);
    ASSERT_EQ(DCCT_GetNextExpectedResponse(&r), 1);
  }
  EXPECT_EQ(xDccCtxt.xErrList.nNbCtxt, 64);
  EXPECT_EQ(xDccCtxt.lNbErrOverflows, 1);
  EXPECT_EQ(xDccCtxt.lNbErrors, 65);
  EXPECT_EQ(xDccCtxt.xErrList.pFirst->xCmdTag[1], 2);
  EXPECT_EQ(xDccCtxt.xErrList.pLast->xCmdTag[1], 65);
}

TEST_F(ListsTest, MessageListKeepsTheSixtyFourNewest) {
  CommandCtxt msg{};
  {
    plat::LockGuard g(xDccCtxt.xLock);
    for (int i = 1; i <= 66; i++) {
      msg.xCmdTag[1] = i;
      DCCU_FileMessage(msg);
    }
  }
  EXPECT_EQ(xDccCtxt.xMsgList.nNbCtxt, 64);
  EXPECT_EQ(xDccCtxt.lNbMsgOverflows, 2);
  EXPECT_EQ(xDccCtxt.lNbMsgReceived, 66);
  EXPECT_EQ(xDccCtxt.xMsgList.pFirst->xCmdTag[1], 3);
  DgiMessage m{};
  int n = 0;
  while (DCCT_GetNextUnExpectedMessage(&m)) {
    EXPECT_EQ(m.nCompletion, DGI_COMP_OK);
    n++;
  }
  EXPECT_EQ(n, 64);
}

TEST_F(ListsTest, DetachTakesTheHeadToThePoolAndLeavesPendingAlone) {
  plat::LockGuard g(xDccCtxt.xLock);
  CommandCtxtEnv& l = xDccCtxt.xErrList;
  const int32_t nFreeBefore = xDccCtxt.nNbFreeCtxt;
  DCCU_DetachCommandCtxt(&l);  // empty: nothing happens
  EXPECT_EQ(xDccCtxt.nNbFreeCtxt, nFreeBefore);
  CommandCtxt* p1 = DCCU_NewCommandCtxt(&l, 0);
  CommandCtxt* p2 = DCCU_NewCommandCtxt(&l, 0);
  const int32_t nFree = xDccCtxt.nNbFreeCtxt;
  EXPECT_EQ(l.nNbPending, 2);
  DCCU_DetachCommandCtxt(&l);
  EXPECT_EQ(l.pFirst, p2);
  EXPECT_EQ(p2->pPrev, nullptr);
  EXPECT_EQ(l.nNbCtxt, 1);
  EXPECT_EQ(l.nNbPending, 2);
  EXPECT_EQ(xDccCtxt.pFreeCtxt, p1);
  EXPECT_EQ(p1->pPrev, nullptr);
  EXPECT_EQ(xDccCtxt.nNbFreeCtxt, nFree + 1);
  l.pCurrent = p2;
  DCCU_DetachCommandCtxt(&l);  // the last one: the list forgets all its pointers
  EXPECT_EQ(l.pFirst, nullptr);
  EXPECT_EQ(l.pLast, nullptr);
  EXPECT_EQ(l.pCurrent, nullptr);
  EXPECT_EQ(xDccCtxt.pFreeCtxt, p2);
  EXPECT_EQ(p2->pNext, p1);
  // Emptying sets every field of the list to 0, the pending count too.
  DCCU_NewCommandCtxt(&l, 0);
  DCCU_FreeCommandCtxtEnv(&l);
  EXPECT_EQ(l.pFirst, nullptr);
  EXPECT_EQ(l.nNbCtxt, 0);
  EXPECT_EQ(l.nNbPending, 0);
  EXPECT_EQ(xDccCtxt.nNbFreeCtxt, nFree + 2);
}

TEST_F(ListsTest, PoolServesEveryContextAfterWarmUp) {
  DgiResponse r{};
  auto cycle = [&](int nCount, std::vector<CommandCtxt*>* pSeen) {
    for (int i = 0; i < nCount; i++) Queue(0, i);
    for (CommandCtxt* p = xDccCtxt.xSndList.pFirst; p; p = p->pNext) pSeen->push_back(p);
    while (CommandCtxt* p = TakeNext()) Finish(p, DGI_COMP_OK, RCV_ACK);
    while (DCCT_GetNextExpectedResponse(&r)) {
    }
  };
  std::vector<CommandCtxt*> warmUp, later;
  cycle(10, &warmUp);
  std::vector<CommandCtxt*> pool;
  for (CommandCtxt* p = xDccCtxt.pFreeCtxt; p; p = p->pNext) pool.push_back(p);
  ASSERT_EQ(static_cast<int>(pool.size()), xDccCtxt.nNbFreeCtxt);
  ASSERT_GE(pool.size(), 10u);
  for (int i = 0; i < 5; i++) cycle(10, &later);
  // Nothing was allocated again: every context came from the pool.
  std::sort(pool.begin(), pool.end());
  for (CommandCtxt* p : later) EXPECT_TRUE(std::binary_search(pool.begin(), pool.end(), p));
  EXPECT_EQ(xDccCtxt.nNbFreeCtxt, static_cast<int32_t>(pool.size()));
}

TEST(Records, ClearingKeepsCodeAndTimeOut) {
  XpnCommand c;
  c.nCode = 9;
  c.nTimeOut = 300;
  c.cHeader = 0x20;
  c.nNbDataBytes = 3;
  c.nNbBytesRead = 4;
  c.nRcvCode = {1, 2, 3, 4, 5, 6};
  c.xField[14] = {FIELD_DATA, 0x55, 4};
  DCCU_ClearCommand(&c);
  EXPECT_EQ(c.nCode, 9);
  EXPECT_EQ(c.nTimeOut, 300);
  EXPECT_EQ(c.cHeader, 0);
  EXPECT_EQ(c.nNbDataBytes, 0);
  EXPECT_EQ(c.nNbBytesRead, 0);
  for (int32_t n : c.nRcvCode) EXPECT_EQ(n, RCV_NONE);
  for (const XpnField& f : c.xField) {
    EXPECT_EQ(f.nKind, FIELD_NONE);
    EXPECT_EQ(f.cValue, 0);
  }
}

TEST(Records, IdFieldAcceptsItsRangeOnly) {
  XpnField f{FIELD_ID, 0x30, 4};
  for (int c = 0; c < 256; c++) EXPECT_EQ(f.Accepts(static_cast<uint8_t>(c)), c >= 0x30 && c <= 0x34) << c;
}

TEST(Records, CopyKeepsTheDestinationLinks) {
  CommandCtxt a, b, x, y;
  a.nState = 4;
  a.pPrev = &x;
  a.pNext = &y;
  b.pPrev = &y;
  b.pNext = &x;
  DCCU_CopyCommandCtxt(&b, &a);
  EXPECT_EQ(b.nState, 4);
  EXPECT_EQ(b.pPrev, &y);
  EXPECT_EQ(b.pNext, &x);
}

TEST(Records, SendRecordTakesVariableBytesInOrder) {
  CommandCtxt c;
  DataArray d{};
  d[0].cValue = 0x12;  // AH
  d[1].cValue = 0x34;  // AL
  d[2].cValue = 0x9F;  // speed
  EXPECT_EQ(DCCU_CopySndCommand(SND_LOCO_SPEED_OPER_28, d, &c), 4);
  EXPECT_EQ(c.xSndCmd.nCode, SND_LOCO_SPEED_OPER_28);
  EXPECT_EQ(c.xSndCmd.cHeader, 0xE0);
  const uint8_t expected[] = {0x12, 0x12, 0x34, 0x9F};
  for (int i = 0; i < 4; i++) EXPECT_EQ(c.xSndCmd.xField[i].cValue, expected[i]) << i;
  EXPECT_EQ(c.xSndCmd.nRcvCode[0], RCV_ACK);
}

}  // namespace
}  // namespace xpn
