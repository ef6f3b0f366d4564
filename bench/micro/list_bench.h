// Benchmarks both drivers share, written once over an adapter of the
// driver (as the list tests do):
//
//   struct Adapter {
//     using Lists = ...;                  // the driver's core::CtxtLists
//     // One command as the driver's request queues it (priority given).
//     static int32_t Queue(uint32_t nPriority);
//     static int32_t Collect(DgiResponse*);  // the driver's hand-over
//     // One received or sent chunk into the traffic FIFOs.
//     static void Record(const uint8_t* pBytes, int nCount, bool bSent);
//   };
//
// Schedule and collect is the life of one command on the lists without
// the port: queued by the host, taken and finished by the interface
// thread's steps, handed over by the host's poll. Depth is how many wait
// at once (1: a host that waits for each answer; 255: the list kept full).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "dgi_host.h"
#include "platform.h"
#include "test_support.h"

namespace bench {

// The priorities a layout's traffic mixes: loco commands above the rest,
// now and then a stop.
constexpr uint32_t kPriorityMix[] = {2, 2, 0, 2, 1, 2, 0, 3};
constexpr int kPriorityMixSize = sizeof(kPriorityMix) / sizeof(kPriorityMix[0]);

template <class A>
void ScheduleCollect(benchmark::State& state) {
  using Lists = typename A::Lists;
  const int nDepth = static_cast<int>(state.range(0));
  Lists::ResetForStart();
  DgiResponse r{};
  int nNext = 0;
  for (auto _ : state) {
    for (int i = 0; i < nDepth; i++) {
      if (!A::Queue(kPriorityMix[nNext++ % kPriorityMixSize])) {
        state.SkipWithError("the send list refused a command");
        return;
      }
    }
    for (int i = 0; i < nDepth; i++) {
      auto* p = Lists::TakeNextCommand();
      // As the thread leaves a command its station acknowledged.
      p->nCompletion = DGI_COMP_OK;
      p->nRcvCode = p->xSndCmd.nRcvCode[0];
      Lists::MarkAnswered(p);
      Lists::FinishCommand(p);
    }
    int nCollected = 0;
    while (A::Collect(&r)) nCollected++;
    if (nCollected != nDepth) {
      state.SkipWithError("a finished command was not handed over");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * nDepth);
  Lists::ResetForStart();
}

// One exchange's worth of traffic: the command sent, its answer received.
template <class A>
void FifoRecord(benchmark::State& state, const uint8_t* pSent, int nSent, const uint8_t* pRcvd, int nRcvd) {
  for (auto _ : state) {
    A::Record(pSent, nSent, true);
    A::Record(pRcvd, nRcvd, false);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * (nSent + nRcvd));
}

// COM1 on a fresh pseudo-terminal, opened by the platform layer and closed
// at the end, for the benchmarks of a reader on a real port; without it
// the benchmark is skipped with the reason.
class PtyCom1 {
 public:
  explicit PtyCom1(benchmark::State& state) {
    if (!pty_.Ok() || !dir_.Ok() || !dir_.Link(1, pty_.SlavePath())) {
      state.SkipWithError("no pseudo-terminal");
      return;
    }
    h_ = plat::OpenPort(1);
    if (h_ == plat::kInvalidPort) state.SkipWithError("cannot open COM1");
  }
  ~PtyCom1() {
    if (h_ != plat::kInvalidPort) plat::ClosePort(h_);
  }
  PtyCom1(const PtyCom1&) = delete;
  PtyCom1& operator=(const PtyCom1&) = delete;

  bool Ok() const { return h_ != plat::kInvalidPort; }
  plat::PortHandle Handle() const { return h_; }
  int MasterFd() { return pty_.MasterFd(); }

 private:
  dgitest::PtyPair pty_;
  dgitest::PortDir dir_;
  plat::PortHandle h_ = plat::kInvalidPort;
};

}  // namespace bench
