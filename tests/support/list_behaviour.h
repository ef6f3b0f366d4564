// The command-list behaviour both drivers share, as one type-parameterised
// test. Each driver's test program instantiates it with an adapter:
//
//   struct Adapter {
//     using Lists = ...;                      // the driver's core::CtxtLists
//     using Ctxt = ...;                       // its CommandCtxt
//     static auto& Dcc();                     // its xDccCtxt
//     // A command for the station whose tag word 1 is nId; 1 queued.
//     static int32_t Queue(uint32_t nPriority, int32_t nId);
//     static int32_t QueueNullTag();          // the same command, no tag
//     static int32_t QueueCode(int32_t nSndCode);
//     static int32_t Collect(DgiResponse*);
//     static int32_t CollectMessage(DgiMessage*);
//     static constexpr int32_t kNbSndCommands;
//     static constexpr core::Tag kNullTagOverSevens;  // a pooled tag of 7s after a null-tag queueing
//     static constexpr bool kDetachClearsCurrent;
//   };
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "ctxt_lists.h"

namespace dgitest {

template <class A>
class ListBehaviour : public testing::Test {
 protected:
  using Lists = typename A::Lists;
  using Ctxt = typename A::Ctxt;

  void SetUp() override { Lists::ResetForStart(); }
  void TearDown() override { Lists::ResetForStart(); }

  static auto& D() { return A::Dcc(); }

  static Ctxt* TakeNext() { return Lists::TakeNextCommand(); }
  static void Finish(Ctxt* p, int32_t nCompletion, int32_t nRcvCode) {
    p->nCompletion = nCompletion;
    p->nRcvCode = nRcvCode;
    Lists::MarkAnswered(p);
    Lists::FinishCommand(p);
  }

  static std::vector<int32_t> Ids(const core::CommandCtxtEnv<Ctxt>& list) {
    std::vector<int32_t> v;
    for (Ctxt* p = list.pFirst; p; p = p->pNext) v.push_back(p->xCmdTag[1]);
    return v;
  }
};

TYPED_TEST_SUITE_P(ListBehaviour);

TYPED_TEST_P(ListBehaviour, HigherPriorityOvertakesWaitingCommandsEqualOnesKeepArrivalOrder) {
  const uint32_t nPriorities[] = {0, 0, 2, 0, 3};
  for (int i = 0; i < 5; i++) ASSERT_EQ(TypeParam::Queue(nPriorities[i], i + 1), 1);
  EXPECT_EQ(this->Ids(this->D().xSndList), (std::vector<int32_t>{5, 3, 1, 2, 4}));
  std::vector<uint32_t> taken;
  while (auto* p = this->TakeNext()) taken.push_back(p->nPriority);
  EXPECT_EQ(taken, (std::vector<uint32_t>{3, 2, 0, 0, 0}));
}

TYPED_TEST_P(ListBehaviour, PriorityThreeGoesStraightAfterTheCommandInProgress) {
  TypeParam::Queue(0, 1);
  TypeParam::Queue(0, 2);
  TypeParam::Queue(2, 3);
  auto* pActive = this->TakeNext();  // the speed command (priority 2) is being sent
  ASSERT_EQ(pActive->xCmdTag[1], 3);
  TypeParam::Queue(3, 4);
  EXPECT_EQ(this->Ids(this->D().xSndList), (std::vector<int32_t>{3, 4, 1, 2}));
  EXPECT_EQ(this->TakeNext()->xCmdTag[1], 4);
}

TYPED_TEST_P(ListBehaviour, SendListRefusesLowPrioritiesFromTheTwoHundredFiftySixthContextAndUnknownCodes) {
  for (int i = 0; i < 256; i++) ASSERT_EQ(TypeParam::Queue(0, i), 1);
  EXPECT_EQ(TypeParam::Queue(2, 999), 0);  // a speed request
  EXPECT_EQ(TypeParam::Queue(0, 999), 0);
  EXPECT_EQ(this->D().lNbSndOverflows, 2);
  EXPECT_EQ(TypeParam::Queue(3, 1000), 1);  // an emergency stop still goes
  EXPECT_EQ(this->D().xSndList.nNbCtxt, 257);
  EXPECT_EQ(this->D().lNbCmdSent, 257);
  // A code outside the table queues nothing and counts nothing.
  for (int32_t nCode : {-1, TypeParam::kNbSndCommands, 1000}) EXPECT_EQ(TypeParam::QueueCode(nCode), 0) << nCode;
  EXPECT_EQ(this->D().xSndList.nNbCtxt, 257);
  EXPECT_EQ(this->D().lNbCmdSent, 257);
}

TYPED_TEST_P(ListBehaviour, NullTagClearsTheDriversWordsAndKeepsTheOthersOfAPooledContext) {
  TypeParam::Queue(0, 1);
  this->D().xSndList.pFirst->xCmdTag = {7, 7, 7, 7, 7, 7, 7};
  TestFixture::Lists::FreeCommandCtxtEnv(this->D().xSndList);
  ASSERT_EQ(TypeParam::QueueNullTag(), 1);
  EXPECT_EQ(this->D().xSndList.pFirst->xCmdTag, TypeParam::kNullTagOverSevens);
}

TYPED_TEST_P(ListBehaviour, CollectionHandsOverInListOrderOnlyDoneHeads) {
  DgiResponse r{};
  EXPECT_EQ(TypeParam::Collect(&r), 0);  // empty list
  TypeParam::Queue(0, 1);
  TypeParam::Queue(0, 2);
  auto* p1 = this->TakeNext();
  auto* p2 = this->TakeNext();
  this->Finish(p2, DGI_COMP_OK, RCV_ACK);
  EXPECT_EQ(TypeParam::Collect(&r), 0);  // the head is not done
  p1->nCompletion = DGI_COMP_OK;
  p1->nRcvCode = RCV_ACK;
  TestFixture::Lists::MarkAnswered(p1);
  EXPECT_EQ(TypeParam::Collect(&r), 0);  // answered, still being finished
  EXPECT_EQ(this->D().xSndList.nNbCtxt, 2);
  TestFixture::Lists::FinishCommand(p1);
  EXPECT_EQ(TypeParam::Collect(&r), 1);
  EXPECT_EQ(r.xCmdTag[1], 1);
  EXPECT_EQ(TypeParam::Collect(&r), 1);
  EXPECT_EQ(r.xCmdTag[1], 2);
  EXPECT_EQ(TypeParam::Collect(&r), 0);
  EXPECT_EQ(this->D().xSndList.pCurrent, nullptr);
  EXPECT_EQ(this->D().xSndList.nNbPending, 0);
}

// A host that looks in a tight loop while nothing is finished, and no
// message filed, does not take the lock the interface thread needs: the
// looks come back while another thread holds it.
TYPED_TEST_P(ListBehaviour, ALookFindingNothingDoesNotWaitForTheLock) {
  TypeParam::Queue(0, 1);
  auto* p = this->TakeNext();  // on its way, not finished
  std::atomic<bool> bHeld{false}, bRelease{false}, bReleased{false};
  std::thread holder([&] {
    plat::LockGuard guard(this->D().xLock);
    bHeld = true;
    // Let go at the latest after 10 s: looks that waited for the lock
    // would come back only then.
    for (int i = 0; i < 5000 && !bRelease; i++) plat::SleepMs(2);
    bReleased = true;
  });
  while (!bHeld) plat::SleepMs(1);
  DgiResponse r{};
  DgiMessage m{};
  EXPECT_EQ(TypeParam::Collect(&r), 0);
  EXPECT_EQ(TypeParam::CollectMessage(&m), 0);
  EXPECT_FALSE(bReleased) << "the looks waited for the lock";
  bRelease = true;
  holder.join();
  this->Finish(p, DGI_COMP_OK, RCV_ACK);
  EXPECT_EQ(TypeParam::Collect(&r), 1);
  EXPECT_EQ(r.xCmdTag[1], 1);
}

TYPED_TEST_P(ListBehaviour, AcknowledgedResponseLeavesWordNineUntouched) {
  TypeParam::Queue(0, 1);
  this->Finish(this->TakeNext(), DGI_COMP_OK, RCV_ACK);
  DgiResponse r{};
  r.nRcvCode = 12345;
  ASSERT_EQ(TypeParam::Collect(&r), 1);
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(r.nRcvCode, 12345);
  EXPECT_EQ(this->D().xErrList.nNbCtxt, 0);
}

TYPED_TEST_P(ListBehaviour, FailedCommandIsHandedOverOnceAndCopiedToTheErrorList) {
  TypeParam::Queue(0, 1);
  this->Finish(this->TakeNext(), DGI_COMP_READ_ERR, RCV_ACK);
  DgiResponse r{};
  r.nRcvCode = 12345;
  ASSERT_EQ(TypeParam::Collect(&r), 1);
  EXPECT_EQ(r.nCompletion, DGI_COMP_READ_ERR);
  EXPECT_EQ(r.nRcvCode, 12345);
  EXPECT_EQ(this->D().lNbErrors, 1);
  ASSERT_EQ(this->D().xErrList.nNbCtxt, 1);
  EXPECT_EQ(this->D().xErrList.pFirst->xCmdTag[1], 1);
  EXPECT_EQ(this->D().xErrList.pFirst->nCompletion, DGI_COMP_READ_ERR);
  EXPECT_EQ(TypeParam::Collect(&r), 0);
}

TYPED_TEST_P(ListBehaviour, SixtyFifthFailureDropsTheOldestErrorCopy) {
  DgiResponse r{};
  for (int i = 1; i <= 65; i++) {
    TypeParam::Queue(0, i);
    this->Finish(this->TakeNext(), DGI_COMP_READ_ERR, RCV_ACK);
    ASSERT_EQ(TypeParam::Collect(&r), 1);
  }
  EXPECT_EQ(this->D().xErrList.nNbCtxt, 64);
  EXPECT_EQ(this->D().lNbErrOverflows, 1);
  EXPECT_EQ(this->D().lNbErrors, 65);
  EXPECT_EQ(this->D().xErrList.pFirst->xCmdTag[1], 2);
  EXPECT_EQ(this->D().xErrList.pLast->xCmdTag[1], 65);
}

TYPED_TEST_P(ListBehaviour, MessageListKeepsTheSixtyFourNewest) {
  typename TestFixture::Ctxt msg{};
  msg.nCompletion = DGI_COMP_OK;
  msg.nRcvCode = RCV_TRACK_POWER_OFF;
  {
    plat::LockGuard g(this->D().xLock);
    for (int i = 1; i <= 66; i++) {
      msg.xCmdTag[1] = i;
      TestFixture::Lists::FileMessage(msg);
    }
  }
  EXPECT_EQ(this->D().xMsgList.nNbCtxt, 64);
  EXPECT_EQ(this->D().lNbMsgOverflows, 2);
  EXPECT_EQ(this->D().lNbMsgReceived, 66);
  EXPECT_EQ(this->D().xMsgList.pFirst->xCmdTag[1], 3);
  DgiMessage m{};
  int n = 0;
  while (TypeParam::CollectMessage(&m)) {
    EXPECT_EQ(m.nCompletion, DGI_COMP_OK);
    n++;
  }
  EXPECT_EQ(n, 64);
}

TYPED_TEST_P(ListBehaviour, DetachTakesTheHeadToThePoolAndLeavesPendingAlone) {
  auto& d = this->D();
  plat::LockGuard g(d.xLock);
  auto& l = d.xErrList;
  const int32_t nFreeBefore = d.nNbFreeCtxt;
  TestFixture::Lists::DetachCommandCtxt(l);  // empty: nothing happens
  EXPECT_EQ(d.nNbFreeCtxt, nFreeBefore);
  auto* p1 = TestFixture::Lists::NewCommandCtxt(l, 0);
  auto* p2 = TestFixture::Lists::NewCommandCtxt(l, 0);
  auto* p3 = TestFixture::Lists::NewCommandCtxt(l, 0);
  const int32_t nFree = d.nNbFreeCtxt;
  EXPECT_EQ(l.nNbPending, 3);
  TestFixture::Lists::DetachCommandCtxt(l);
  EXPECT_EQ(l.pFirst, p2);
  EXPECT_EQ(p2->pPrev, nullptr);
  EXPECT_EQ(l.nNbCtxt, 2);
  EXPECT_EQ(l.nNbPending, 3);
  EXPECT_EQ(d.pFreeCtxt, p1);
  EXPECT_EQ(p1->pPrev, nullptr);
  EXPECT_EQ(d.nNbFreeCtxt, nFree + 1);
  // Taking the current context off: Tramvel forgets it, Ferlane keeps it
  // until the list is empty.
  l.pCurrent = p2;
  TestFixture::Lists::DetachCommandCtxt(l);
  EXPECT_EQ(l.pCurrent, TypeParam::kDetachClearsCurrent ? nullptr : p2);
  l.pCurrent = p3;
  TestFixture::Lists::DetachCommandCtxt(l);  // the last one: the list forgets all its pointers
  EXPECT_EQ(l.pFirst, nullptr);
  EXPECT_EQ(l.pLast, nullptr);
  EXPECT_EQ(l.pCurrent, nullptr);
  EXPECT_EQ(d.pFreeCtxt, p3);
  EXPECT_EQ(p3->pNext, p2);
  // Emptying sets every field of the list to 0, the pending count too.
  TestFixture::Lists::NewCommandCtxt(l, 0);
  TestFixture::Lists::FreeCommandCtxtEnv(l);
  EXPECT_EQ(l.pFirst, nullptr);
  EXPECT_EQ(l.nNbCtxt, 0);
  EXPECT_EQ(l.nNbPending, 0);
  EXPECT_EQ(d.nNbFreeCtxt, nFree + 3);
}

TYPED_TEST_P(ListBehaviour, PoolServesEveryContextAfterWarmUp) {
  DgiResponse r{};
  auto cycle = [&](int nCount, std::vector<void*>* pSeen) {
    for (int i = 0; i < nCount; i++) TypeParam::Queue(0, i);
    for (auto* p = this->D().xSndList.pFirst; p; p = p->pNext) pSeen->push_back(p);
    while (auto* p = this->TakeNext()) this->Finish(p, DGI_COMP_OK, RCV_ACK);
    while (TypeParam::Collect(&r)) {
    }
  };
  std::vector<void*> warmUp, later;
  cycle(10, &warmUp);
  std::vector<void*> pool;
  for (auto* p = this->D().pFreeCtxt; p; p = p->pNext) pool.push_back(p);
  ASSERT_EQ(static_cast<int>(pool.size()), this->D().nNbFreeCtxt);
  ASSERT_GE(pool.size(), 10u);
  for (int i = 0; i < 5; i++) cycle(10, &later);
  // Nothing was allocated again: every context came from the pool.
  std::sort(pool.begin(), pool.end());
  for (void* p : later) EXPECT_TRUE(std::binary_search(pool.begin(), pool.end(), p));
  EXPECT_EQ(this->D().nNbFreeCtxt, static_cast<int32_t>(pool.size()));
}

TYPED_TEST_P(ListBehaviour, ResetAtStartZeroesTheCountersAndEmptiesTheLists) {
  auto& d = this->D();
  TypeParam::Queue(0, 1);
  TypeParam::Queue(0, 2);
  this->Finish(this->TakeNext(), DGI_COMP_READ_ERR, RCV_ACK);
  DgiResponse r{};
  ASSERT_EQ(TypeParam::Collect(&r), 1);
  {
    plat::LockGuard g(d.xLock);
    TestFixture::Lists::FileMessage(*d.xSndList.pFirst);
  }
  d.lNbBusyMsg = 3;
  d.lNbSndOverflows = d.lNbErrOverflows = d.lNbMsgOverflows = d.lTotalExecTicks = 4;
  TestFixture::Lists::ResetForStart();
  for (int32_t n : {d.lNbCmdSent, d.lNbErrors, d.lNbMsgReceived, d.lNbBusyMsg.load(), d.lTotalExecTicks,
                    d.lNbSndOverflows, d.lNbErrOverflows, d.lNbMsgOverflows})
    EXPECT_EQ(n, 0);
  for (const auto* l : {&d.xSndList, &d.xErrList, &d.xMsgList}) {
    EXPECT_EQ(l->pFirst, nullptr);
    EXPECT_EQ(l->pCurrent, nullptr);
    EXPECT_EQ(l->nNbCtxt, 0);
    EXPECT_EQ(l->nNbPending, 0);
  }
  EXPECT_GE(d.nNbFreeCtxt, 3);  // the contexts went to the pool
}

// The order the lists keep, against a plain model: any mix of priorities,
// with the thread taking commands in between, gives the order of a walk
// from the command in progress to the first waiting one of lower priority.
TYPED_TEST_P(ListBehaviour, InsertionKeepsTheOrderOfTheWalkForAnyMix) {
  std::vector<std::pair<uint32_t, int32_t>> waiting;  // the model: priority, id, in list order
  std::vector<int32_t> taken, modelTaken;
  uint32_t nSeed = 12345;
  auto next = [&nSeed] {
    nSeed = nSeed * 1103515245u + 12345u;
    return (nSeed >> 16) & 0x7FFF;
  };
  for (int32_t nId = 1; nId <= 2000; nId++) {
    const uint32_t nPriority = next() % 4;
    ASSERT_EQ(TypeParam::Queue(nPriority, nId), 1);
    auto it = std::find_if(waiting.begin(), waiting.end(), [&](const auto& w) { return w.first < nPriority; });
    waiting.insert(it, {nPriority, nId});
    // Now and then the thread takes one, or the host collects what is done.
    if (next() % 3 == 0) {
      auto* p = this->TakeNext();
      ASSERT_NE(p, nullptr);
      taken.push_back(p->xCmdTag[1]);
      modelTaken.push_back(waiting.front().second);
      waiting.erase(waiting.begin());
      this->Finish(p, DGI_COMP_OK, RCV_ACK);
      if (next() % 2 == 0) {
        DgiResponse r{};
        while (TypeParam::Collect(&r)) {
        }
      }
    }
    // The send list would refuse low priorities when full: keep it short.
    if (this->D().xSndList.nNbCtxt > 200) {
      while (auto* p = this->TakeNext()) {
        taken.push_back(p->xCmdTag[1]);
        modelTaken.push_back(waiting.front().second);
        waiting.erase(waiting.begin());
        this->Finish(p, DGI_COMP_OK, RCV_ACK);
      }
      DgiResponse r{};
      while (TypeParam::Collect(&r)) {
      }
    }
  }
  while (auto* p = this->TakeNext()) {
    taken.push_back(p->xCmdTag[1]);
    modelTaken.push_back(waiting.front().second);
    waiting.erase(waiting.begin());
  }
  EXPECT_EQ(taken, modelTaken);
  EXPECT_TRUE(waiting.empty());
}

REGISTER_TYPED_TEST_SUITE_P(ListBehaviour, InsertionKeepsTheOrderOfTheWalkForAnyMix,
                            HigherPriorityOvertakesWaitingCommandsEqualOnesKeepArrivalOrder,
                            PriorityThreeGoesStraightAfterTheCommandInProgress,
                            SendListRefusesLowPrioritiesFromTheTwoHundredFiftySixthContextAndUnknownCodes,
                            NullTagClearsTheDriversWordsAndKeepsTheOthersOfAPooledContext,
                            CollectionHandsOverInListOrderOnlyDoneHeads, ALookFindingNothingDoesNotWaitForTheLock,
                            AcknowledgedResponseLeavesWordNineUntouched,
                            FailedCommandIsHandedOverOnceAndCopiedToTheErrorList,
                            SixtyFifthFailureDropsTheOldestErrorCopy, MessageListKeepsTheSixtyFourNewest,
                            DetachTakesTheHeadToThePoolAndLeavesPendingAlone, PoolServesEveryContextAfterWarmUp,
                            ResetAtStartZeroesTheCountersAndEmptiesTheLists);

}  // namespace dgitest
