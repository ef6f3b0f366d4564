// The host's call sequence against a started driver.
//
// Order: stepping beside the thread; the calls; collection and its checks;
// drain and stop.
#include "call_session.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "fuzz_check.h"
#include "virtual_clock.h"

namespace dgifuzz {

namespace {

// Real time the emulation may take for what is queued, and a stop.
constexpr auto kRealBound = std::chrono::seconds(30);
// Thread waits a drain may go through on a port: each takes bytes or lets
// (virtual) time pass, and every command's wait is bounded.
constexpr int kMaxDrainSteps = 2000000;
constexpr int kMaxPollsPerCall = 8;

// Runs fn on this thread; aborts the run when it has not returned within
// kRealBound (a watchdog thread looks).
template <class Fn>
void Bounded(const char* sWhat, Fn&& fn) {
  std::mutex m;
  std::condition_variable cv;
  bool bDone = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, kRealBound, [&] { return bDone; })) FUZZ_FAIL(sWhat);
  });
  fn();
  {
    std::lock_guard<std::mutex> guard(m);
    bDone = true;
  }
  cv.notify_all();
  watchdog.join();
}

}  // namespace

CallSession::CallSession(const DriverHooks& hooks, ServerParams& params, FakeStation* pStation)
    : hooks_(hooks), params_(params), pStation_(pStation) {}

CallSession::~CallSession() = default;

// ---- stepping beside the thread -------------------------------------------------------

void CallSession::WaitIdle() {
  const auto tEnd = std::chrono::steady_clock::now() + kRealBound;
  while (hooks_.Pending() > 0) {
    if (std::chrono::steady_clock::now() > tEnd) FUZZ_FAIL("the emulation never finished the commands queued");
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

void CallSession::BeforeCall(bool bRequest) {
  if (pStation_ != nullptr) {
    pStation_->WaitParked();
    return;
  }
  if (bRequest) {
    // The thread takes none of a batch before the whole batch is queued.
    if (!batch_.owns_lock()) {
      WaitIdle();
      batch_ = std::unique_lock<plat::Lock>(*hooks_.pLock);
    }
    return;
  }
  if (batch_.owns_lock()) batch_.unlock();
  WaitIdle();
}

void CallSession::AfterCall() {
  if (pStation_ != nullptr) pStation_->Release();
}

int32_t CallSession::Tick() {
  // On a port the host ticks every 100 ms of the (virtual) clock.
  return pStation_ != nullptr ? static_cast<int32_t>(VirtualNow() / 100) : nTick_;
}

// ---- the calls ---------------------------------------------------------------------------

int32_t CallSession::Value(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return in.ConsumeIntegralInRange<int32_t>(0, 16);
    case 1: return in.ConsumeIntegralInRange<int32_t>(0, 1100);
    case 2: return in.ConsumeIntegralInRange<int32_t>(-3, 10010);
    default: return in.ConsumeIntegral<int32_t>();
  }
}

void CallSession::Request(FuzzedDataProvider& in) {
  const RequestExport& e = hooks_.pExports[in.ConsumeIntegralInRange<size_t>(0, hooks_.nExports - 1)];
  DgiRequest req{};
  req.nAddress = Value(in);
  req.nCV = Value(in);
  req.nValue = Value(in);
  req.nValue2 = Value(in);
  req.nDirection = in.ConsumeIntegralInRange<int32_t>(-1, 2);
  CmdTag xTag{};
  const bool bNullTag = in.ConsumeIntegralInRange<int>(0, 15) == 0;
  const int32_t nSerial = nNextSerial_++;
  // As dgi tags: the kind, a serial, the address; now and then another kind.
  xTag.nWord[0] = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? in.ConsumeIntegralInRange<int32_t>(-1, 21) : e.nKind;
  xTag.nWord[1] = nSerial;
  xTag.nWord[2] = nSerial ^ 0x5A5A;
  xTag.nWord[3] = in.ConsumeBool() ? req.nAddress : Value(in);
  xTag.nWord[4] = -nSerial;
  xTag.nWord[5] = 0x1234;
  xTag.nWord[6] = nSerial * 7;
  CmdTag xGiven = xTag;
  req.pCmdTag = bNullTag ? nullptr : &xGiven;

  BeforeCall(true);
  const int32_t nResult = e.fn(&params_, &req);
  AfterCall();
  FUZZ_CHECK(nResult == 0 || nResult == 1, "a request returned other than 0 or 1");
  FUZZ_CHECK(std::memcmp(&xGiven, &xTag, sizeof xTag) == 0, "a request changed the host's tag");
  const int nExpected = nResult == 1 ? e.nResponses : 0;
  const int nMax = nResult == 1 ? e.nResponses : e.nMaxWhenRefused;
  if (bNullTag) {
    nNullTagExpected_ += nExpected;
    nNullTagMax_ += nMax;
  } else {
    sent_[nSerial] = Sent{xTag, nExpected, nMax};
  }
}

void CallSession::Display(int nWhich) {
  BeforeCall(false);
  switch (nWhich) {
    case 0: DDGL_DisplayServer(&params_); break;
    case 1: DDGL_DisplayError(&params_); break;
    case 2: DDGL_DisplayServerStatus(&params_); break;
    case 3: DDGL_DisplayStatistics(&params_); break;
    case 4: DDGL_DisplayRcvBuffer(&params_); break;
    case 5: DDGL_DisplayCmdFifo(&params_); break;
    default: DDGL_EnableErrorDisplay(); break;
  }
  AfterCall();
}

void CallSession::Run(FuzzedDataProvider& in, int nMaxCalls) {
  for (int i = 0; i < nMaxCalls && in.remaining_bytes() > 0; i++) {
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4: Request(in); break;
      case 5:
        BeforeCall(false);
        CollectResponses(in.ConsumeIntegralInRange<int>(1, kMaxPollsPerCall));
        AfterCall();
        break;
      case 6:
        BeforeCall(false);
        CollectMessages(in.ConsumeIntegralInRange<int>(1, kMaxPollsPerCall));
        AfterCall();
        break;
      case 7: Display(in.ConsumeIntegralInRange<int>(0, 6)); break;
      default: {
        // Time passes: the thread goes on through some waits; in emulation
        // the host's tick moves on.
        const int n = in.ConsumeIntegralInRange<int>(1, 64);
        nTick_ += n;
        if (pStation_ != nullptr) {
          for (int k = 0; k < n; k++) {
            pStation_->WaitParked();
            pStation_->Release();
          }
        }
        break;
      }
    }
  }
}

// ---- collection and its checks ------------------------------------------------------------

// The records are handed over filled with kFill: a plain acknowledgement
// (or a message without entries) leaves the host's words as they were;
// whatever the driver writes must be within bounds.
constexpr uint8_t kFill = 0xA5;
int32_t FillWord() {
  int32_t n;
  std::memset(&n, kFill, sizeof n);
  return n;
}

void CallSession::Mix(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; i++) nDigest_ = (nDigest_ ^ b[i]) * 1099511628211ull;  // FNV-1a
  nCollected_++;
}

void CallSession::Trace(uint64_t nStationDigest) const {
  if (std::getenv("DGI_FUZZ_TRACE") == nullptr) return;
  std::fprintf(stderr, "trace: records %d digest %016llx station %016llx\n", nCollected_,
               static_cast<unsigned long long>(nDigest_), static_cast<unsigned long long>(nStationDigest));
}

void CallSession::CheckRecord(const DgiResponse& r, bool bResponse) {
  Mix(&r, sizeof r);
  if (r.nNbEntries != FillWord())
    FUZZ_CHECK(r.nNbEntries >= 0 && r.nNbEntries <= DGI_MAX_ENTRIES, "a record with more entries than it holds");
  FUZZ_CHECK(r.nCompletion >= DGI_COMP_NONE && r.nCompletion <= DGI_COMP_WRITE_FAILED, "an unknown completion code");
  if (!bResponse) FUZZ_CHECK(r.nCompletion == DGI_COMP_OK, "a message not marked OK");
}

void CallSession::CollectResponses(int nMax) {
  for (int i = 0; i < nMax; i++) {
    DgiResponse r;
    std::memset(&r, kFill, sizeof r);
    r.nTick = Tick();
    const int32_t nGot = DDGL_GetNextExpectedResponse(&params_, &r);
    FUZZ_CHECK(nGot == 0 || nGot == 1, "the response poll returned other than 0 or 1");
    if (nGot == 0) return;
    CheckRecord(r, true);
    const int32_t nSerial = r.xCmdTag[1];
    if (nSerial == 0) {
      FUZZ_CHECK(++nNullTagGot_ <= nNullTagMax_, "more responses without a tag than requests without one");
      continue;
    }
    auto it = sent_.find(nSerial);
    FUZZ_CHECK(it != sent_.end(), "a response with a tag the host never gave");
    Sent& s = it->second;
    FUZZ_CHECK(std::memcmp(r.xCmdTag, s.xTag.nWord, sizeof r.xCmdTag) == 0,
               "a response's tag differs from its request's");
    FUZZ_CHECK(++s.nGot <= s.nMax, "more responses for a request than it yields");
  }
}

void CallSession::CollectMessages(int nMax) {
  for (int i = 0; i < nMax; i++) {
    DgiMessage m;
    std::memset(&m, kFill, sizeof m);
    m.nTick = Tick();
    const int32_t nGot = DDGL_GetNextUnExpectedMessage(&params_, &m);
    FUZZ_CHECK(nGot == 0 || nGot == 1, "the message poll returned other than 0 or 1");
    if (nGot == 0) return;
    CheckRecord(m, false);
  }
}

// ---- drain and stop -------------------------------------------------------------------------

void CallSession::Drain() {
  if (pStation_ != nullptr) {
    for (int i = 0;; i++) {
      FUZZ_CHECK(i < kMaxDrainSteps, "the queued commands never finish");
      pStation_->WaitParked();
      CollectResponses(kMaxPollsPerCall);
      CollectMessages(kMaxPollsPerCall);
      if (hooks_.Pending() == 0) break;
      pStation_->Release();
    }
  } else {
    if (batch_.owns_lock()) batch_.unlock();
    WaitIdle();
  }
  // Everything is finished: all of it can be collected now.
  CollectResponses(1 << 20);
  CollectMessages(1 << 20);
  for (const auto& [nSerial, s] : sent_) FUZZ_CHECK(s.nGot >= s.nExpected, "an accepted request was never answered");
  FUZZ_CHECK(nNullTagGot_ >= nNullTagExpected_, "an accepted request without a tag was never answered");
}

void CallSession::Stop() {
  if (batch_.owns_lock()) batch_.unlock();
  // The thread stays in step: the stop's wake-up ends its wait on the port,
  // so it reads nothing more than it would in any other run of the input.
  int32_t nStopped = 0;
  Bounded("DDGL_StopServer did not return", [&] { nStopped = DDGL_StopServer(&params_); });
  FUZZ_CHECK(nStopped == 1, "DDGL_StopServer failed");
  FUZZ_CHECK(params_.hComPort == 0, "the stop left the host a port handle");
  DgiRequest req{};
  for (size_t i = 0; i < hooks_.nExports; i++)
    FUZZ_CHECK(hooks_.pExports[i].fn(&params_, &req) == 0, "a request accepted after the stop");
  DgiResponse r{};
  FUZZ_CHECK(DDGL_GetNextExpectedResponse(&params_, &r) == 0, "a response left after the stop");
  FUZZ_CHECK(DDGL_GetNextUnExpectedMessage(&params_, &r) == 0, "a message left after the stop");
}

}  // namespace dgifuzz
