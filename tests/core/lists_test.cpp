// The command-list framework of the core (ctxt_lists.h) over a small
// context and traits of this test's own, with no driver behind it: the list
// behaviour both drivers share, for both ways of detaching the current
// context, and the hooks a driver's traits are called through.
#include <gtest/gtest.h>

#include <vector>

#include "ctxt_lists.h"
#include "list_behaviour.h"

namespace coretest {
namespace {

constexpr int32_t kRcvNone = 99;
constexpr int32_t kNbCodes = 4;  // the "send table" of the test

struct TestCtxt : core::CtxtCore<TestCtxt, kRcvNone> {
  int32_t nSndCode = 0;
  int32_t bSkip = 0;  // a context the collection clears away unreported
};

struct TestBlock : core::CtxtBlock<TestCtxt> {
  int32_t lNbOwnCounter = 0;
};

// What the hooks saw, in order.
struct HookLog {
  int nNew = 0;
  std::vector<const char*> calls;
};

template <bool bDetachClearsCurrent>
struct TestTraits : core::CtxtStates<1, 2, 3, 4> {
  using Ctxt = TestCtxt;
  static TestBlock& Dcc() {
    static TestBlock d;
    return d;
  }
  static HookLog& Log() {
    static HookLog log;
    return log;
  }
  static constexpr bool kDetachClearsCurrent = bDetachClearsCurrent;
  static void ResetOwnCounters() { Dcc().lNbOwnCounter = 0; }
  static void ClearCommandCtxt(Ctxt& c) {
    c.ClearCore();
    c.bSkip = 0;
  }
  static void ClearCmdTag(core::Tag& t) {
    for (int i : {0, 1, 2, 5, 6}) t[i] = 0;
  }
  static void OnNewCtxt(Ctxt&) { Log().nNew++; }
  static bool SkipOnCollect(const Ctxt& c) { return c.bSkip != 0; }
  static void OnSkip(const Ctxt&) { Log().calls.push_back("skip"); }
  static void OnCollect(const Ctxt&) { Log().calls.push_back("collect"); }
  static void OnError(const Ctxt&) { Log().calls.push_back("error"); }
  static void OnForward(const Ctxt&) { Log().calls.push_back("forward"); }
  static int32_t DecodeResponse(Ctxt& c, DgiResponse&) {
    Log().calls.push_back("decode");
    return c.nRcvCode + 1000;
  }
  static void DecodeMessage(Ctxt& c, DgiMessage& m) { m.nRcvCode = c.nRcvCode; }
};

// The adapter of the shared list behaviour: the test's own queueing, which
// refuses a code outside its table as a driver does before it schedules.
template <bool bDetachClearsCurrent>
struct CoreLists {
  using Traits = TestTraits<bDetachClearsCurrent>;
  using Lists = core::CtxtLists<Traits>;
  using Ctxt = TestCtxt;
  static TestBlock& Dcc() { return Traits::Dcc(); }
  static int32_t Schedule(const int32_t* pTag, int32_t nSndCode, uint32_t nPriority) {
    if (nSndCode < 0 || nSndCode >= kNbCodes) return 0;
    return Lists::Schedule(pTag, nPriority, [nSndCode](Ctxt& c) { c.nSndCode = nSndCode; });
  }
  static int32_t Queue(uint32_t nPriority, int32_t nId) {
    int32_t nTag[7] = {0, nId, 0, 0, 0, 0, 0};
    return Schedule(nTag, 1, nPriority);
  }
  static int32_t QueueNullTag() { return Schedule(nullptr, 1, 0); }
  static int32_t QueueCode(int32_t nSndCode) { return Schedule(nullptr, nSndCode, 3); }
  static int32_t Collect(DgiResponse* p) { return Lists::GetNextExpectedResponse(p); }
  static int32_t CollectMessage(DgiMessage* p) { return Lists::GetNextUnExpectedMessage(p); }
  static constexpr int32_t kNbSndCommands = kNbCodes;
  static constexpr core::Tag kNullTagOverSevens{0, 0, 0, 7, 7, 0, 0};
  static constexpr bool kDetachClearsCurrent = bDetachClearsCurrent;
};

using KeepsCurrent = CoreLists<false>;
using ClearsCurrent = CoreLists<true>;

}  // namespace
}  // namespace coretest

namespace dgitest {
INSTANTIATE_TYPED_TEST_SUITE_P(CoreKeepsCurrent, ListBehaviour, coretest::KeepsCurrent);
INSTANTIATE_TYPED_TEST_SUITE_P(CoreClearsCurrent, ListBehaviour, coretest::ClearsCurrent);
}  // namespace dgitest

namespace coretest {
namespace {

using A = KeepsCurrent;
using Lists = A::Lists;

class CoreListsTest : public testing::Test {
 protected:
  void SetUp() override {
    Lists::ResetForStart();
    A::Traits::Log() = HookLog{};
  }
  void TearDown() override { Lists::ResetForStart(); }

  static TestCtxt* Finish(int32_t nCompletion, int32_t nRcvCode, int32_t bSkip) {
    TestCtxt* p = Lists::TakeNextCommand();
    p->nCompletion = nCompletion;
    p->nRcvCode = nRcvCode;
    p->bSkip = bSkip;
    Lists::MarkAnswered(p);
    Lists::FinishCommand(p);
    return p;
  }
  static const std::vector<const char*>& Calls() { return A::Traits::Log().calls; }
};

// The hooks in the order of a collection: every context looked at, a
// failure before it is filed, the decoding of an answer with data, the
// hand-over; skipped ones are accounted (a failure counted and filed) but
// neither decoded nor handed over, and one call goes on past them.
TEST_F(CoreListsTest, CollectionCallsTheHooksAndSkipsWhatTheDriverClearsAway) {
  for (int i = 1; i <= 4; i++) ASSERT_EQ(A::Queue(0, i), 1);
  EXPECT_EQ(A::Traits::Log().nNew, 4);
  Finish(DGI_COMP_OK, 20, 1);              // skipped, with data
  Finish(DGI_COMP_READ_ERR, kRcvNone, 1);  // skipped, failed
  Finish(DGI_COMP_OK, 20, 0);              // handed over, decoded
  Finish(DGI_COMP_OK, RCV_ACK, 0);         // handed over, a plain acknowledgement

  DgiResponse r{};
  ASSERT_EQ(A::Collect(&r), 1);
  EXPECT_EQ(r.xCmdTag[1], 3);
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, 1020);
  EXPECT_EQ(Calls(),
            (std::vector<const char*>{"collect", "skip", "collect", "error", "skip", "collect", "decode", "forward"}));
  EXPECT_EQ(A::Dcc().lNbErrors, 1);
  ASSERT_EQ(A::Dcc().xErrList.nNbCtxt, 1);
  EXPECT_EQ(A::Dcc().xErrList.pFirst->xCmdTag[1], 2);

  r = DgiResponse{};
  r.nRcvCode = 12345;
  ASSERT_EQ(A::Collect(&r), 1);
  EXPECT_EQ(r.xCmdTag[1], 4);
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(r.nRcvCode, 12345);
  EXPECT_EQ(A::Collect(&r), 0);
  EXPECT_EQ(A::Dcc().xSndList.nNbCtxt, 0);
}

// A start resets the driver's own counters with the shared ones.
TEST_F(CoreListsTest, ResetAtStartResetsTheDriversOwnCounters) {
  A::Dcc().lNbOwnCounter = 5;
  Lists::ResetForStart();
  EXPECT_EQ(A::Dcc().lNbOwnCounter, 0);
}

// Pending commands end unsent, in list order, with what the caller sets.
TEST_F(CoreListsTest, EndingPendingCommandsFinishesEachOnce) {
  for (int i = 1; i <= 3; i++) ASSERT_EQ(A::Queue(0, i), 1);
  std::vector<int32_t> ended;
  Lists::EndPendingCommands([&](TestCtxt& c) {
    ended.push_back(c.xCmdTag[1]);
    c.nCompletion = DGI_COMP_READ_ERR;
  });
  EXPECT_EQ(ended, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(Lists::PendingCount(), 0);
  DgiResponse r{};
  for (int i = 1; i <= 3; i++) {
    ASSERT_EQ(A::Collect(&r), 1);
    EXPECT_EQ(r.nCompletion, DGI_COMP_READ_ERR);
  }
}

}  // namespace
}  // namespace coretest
