// Hosts that call the driver in ways it must survive: a message box that
// does not return, a stop from inside the interface thread's own box (on
// every box), two stops at once, requests from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tramvel_host.h"

namespace e2e {
namespace {

// Started on COM3 with error display on; the read-error box of a command
// the station leaves unanswered is what the tests play with.
class HostileHostTest : public TramvelTest {
 protected:
  void Begin() {
    sim_ = &StartSim(3, {});
    ASSERT_EQ(Start(), 1);
    ASSERT_TRUE(WaitWire(3, "<Y 4 1>"));
    ASSERT_TRUE(dgitest::WaitFor([&] { return sim_->Ask("get busy") == "OK busy 0"; }, kDeadlineMs));
  }
  void QueueUnanswered() {
    f->EnableErrorDisplay();
    ASSERT_EQ(sim_->Ask("silent on"), "OK");
    DgiRequest r = Request(0);
    ASSERT_EQ(f->PowerOff(&params, &r), 1);
  }
  simtest::SimProcess* sim_ = nullptr;
};

bool IsReadErrorBox(const Box& b) { return b.sCaption.empty() && b.sText.rfind("READ ERROR", 0) == 0; }

TEST_F(HostileHostTest, ABoxThatDoesNotReturnBoundsTheStop) {
  Begin();
  std::mutex m;
  std::condition_variable cv;
  bool bInBox = false, bRelease = false;
  boxes.SetHook([&](const Box& b) {
    if (!IsReadErrorBox(b)) return;
    std::unique_lock<std::mutex> lock(m);
    bInBox = true;
    cv.notify_all();
    cv.wait(lock, [&] { return bRelease; });
  });
  QueueUnanswered();
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::milliseconds(kDeadlineMs), [&] { return bInBox; }));
  }
  // The thread sits in the host's box: the stop gives up and says so.
  EXPECT_EQ(Stop(), 1);
  EXPECT_EQ(boxes.WithCaption("XPRESSNET SERVER").size(), 1u);
  EXPECT_NE(params.hComPort, 0);  // nothing was taken from under the thread
  {
    std::lock_guard<std::mutex> lock(m);
    bRelease = true;
  }
  cv.notify_all();
  // Once the box is closed, a stop finishes the job.
  ASSERT_TRUE(dgitest::WaitFor(
      [&] {
        Stop();
        return params.hComPort == 0;
      },
      kDeadlineMs));
  boxes.SetHook(nullptr);
}

// A host that stops the server on every box, the interface thread's own
// included: the stop asked there returns at once, with no box of its own
// (no recursion), tells the host the port is no longer its, and refuses
// requests from then on; once the box has returned the thread ends the
// run by itself, with no further call: the dump file gets its command FIFO
// and statistics, the port is closed. A new start works.
TEST_F(HostileHostTest, AStopFromInsideTheThreadsOwnBoxEndsTheRunOnceTheBoxReturns) {
  params.bDumpFile = 1;
  Begin();
  std::atomic<int> nDepth{0}, nDeepest{0}, nStops{0}, nRefused{0};
  std::atomic<int32_t> hPortSeen{-2};
  boxes.SetHook([&](const Box&) {
    const int n = ++nDepth;
    if (n > nDeepest.load()) nDeepest = n;
    EXPECT_EQ(f->StopServer(&params), 1);
    hPortSeen = static_cast<int32_t>(params.hComPort);
    DgiRequest r = Request(3, 0, 10, 1);
    if (f->SetSpeed(&params, &r) == 0) nRefused++;
    nStops++;
    --nDepth;
  });
  QueueUnanswered();
  ASSERT_TRUE(dgitest::WaitFor([&] { return nStops.load() >= 1; }, kDeadlineMs));
  ASSERT_TRUE(dgitest::WaitFor([&] { return OpenCount(sim_->PtyPath()) == 0; }, kDeadlineMs))
      << "the port is still open";
  ASSERT_TRUE(
      dgitest::WaitFor([&] { return Count(ReadFile(DumpFilePath()), "Total Nb of commands sent:") == 1; }, kDeadlineMs))
      << ReadFile(DumpFilePath());
  EXPECT_EQ(nDeepest.load(), 1);
  EXPECT_EQ(hPortSeen.load(), 0);
  EXPECT_EQ(nRefused.load(), nStops.load());
  EXPECT_TRUE(boxes.WithCaption("XPRESSNET SERVER").empty());
  EXPECT_EQ(boxes.All().size(), size_t(nStops.load())) << "only the thread's read-error boxes";

  boxes.SetHook(nullptr);
  ASSERT_EQ(sim_->Ask("silent off"), "OK");
  EXPECT_EQ(Start(), 1);
  EXPECT_EQ(params.nComPort, 3);
  EXPECT_EQ(Stop(), 1);
  EXPECT_EQ(params.hComPort, 0);
  EXPECT_EQ(Count(ReadFile(DumpFilePath()), "Total Nb of commands sent:"), 1) << "the second run's file";
}

TEST_F(HostileHostTest, TwoStopsAtOnce) {
  Begin();
  std::atomic<int> nResults{0};
  std::vector<std::thread> stops;
  for (int i = 0; i < 2; i++) stops.emplace_back([&] { nResults += f->StopServer(&params); });
  for (std::thread& t : stops) t.join();
  EXPECT_EQ(nResults.load(), 2);
  EXPECT_EQ(params.hComPort, 0);
  EXPECT_TRUE(boxes.WithCaption("XPRESSNET SERVER").empty());
}

// Every accepted request yields exactly one response, whichever thread
// queued it.
TEST_F(HostileHostTest, RequestsFromSeveralThreadsAtOnce) {
  Begin();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 60;
  std::atomic<int> nAccepted{0};
  std::vector<std::thread> hosts;
  for (int t = 0; t < kThreads; t++) {
    hosts.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; i++) {
        CmdTag tag{{0, t * kPerThread + i + 1, 0, 10 + t, 0, 0, 0}};
        DgiRequest r{};
        r.pCmdTag = &tag;
        r.nAddress = 10 + t;  // a loco of its own, or a function of it
        r.nValue = i & 0x1F;
        r.nValue2 = i;
        r.nDirection = 1;
        nAccepted += (i % 2 == 0 ? f->SetSpeed : f->SetF0F4)(&params, &r);
      }
    });
  }
  std::multiset<int32_t> tags;
  std::thread collector([&] {
    while (static_cast<int>(tags.size()) < kThreads * kPerThread) {
      auto r = WaitResponse();
      if (!r) return;
      tags.insert(r->xCmdTag[1]);
    }
  });
  for (std::thread& t : hosts) t.join();
  collector.join();
  EXPECT_EQ(nAccepted.load(), kThreads * kPerThread);
  ASSERT_EQ(tags.size(), size_t(kThreads * kPerThread));
  for (int32_t n = 1; n <= kThreads * kPerThread; n++) EXPECT_EQ(tags.count(n), 1u) << n;
}

}  // namespace
}  // namespace e2e
