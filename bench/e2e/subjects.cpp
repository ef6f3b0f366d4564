// The subjects' calls and the loops.
#include "subjects.h"

#include "probes.h"

namespace bench {

namespace {

constexpr int kStallMs = 10000;  // no progress for so long: the run has failed
constexpr int kResponseWaitMs = 5000;

}  // namespace

bool DriverSubject::Collect(bool* pbOk) {
  DgiResponse r{};
  if (!host_.Collect(&r)) return false;
  *pbOk = r.nCompletion == DGI_COMP_OK;
  return true;
}

// The exchange is over when this returns, so the result is only counted here for Collect to hand
// over. A failed exchange still gives true, since false would mean a refused command; the failure
// shows up in Collect.
bool MinimalSubject::Send() {
  if (client_.Exchange(reinterpret_cast<const uint8_t*>(sCommand_.data()), sCommand_.size(), nAnswer_)) nDone_++;
  else nFailed_++;
  return true;
}

bool MinimalSubject::Collect(bool* pbOk) {
  // Failures are handed over before successes, so results can come out in another order than the
  // exchanges were made; KeepFull only counts them.
  if (nFailed_ > 0) {
    nFailed_--;
    *pbOk = false;
    return true;
  }
  if (nDone_ == 0) return false;
  nDone_--;
  *pbOk = true;
  return true;
}

// With n = 1000 the first pass queues up to 200 commands; if 3 are then collected, the next pass
// tops up with 3 more. Failed exchanges count in nDone too, so they cannot keep the loop from
// ending. After a stall nNs stays 0, while nDone keeps what was collected.
Segment KeepFull(Subject& s, int n, HostPoll ePoll) {
  Segment seg;
  int nQueued = 0;
  const int64_t t0 = NowNs();
  int64_t tProgress = t0;
  int nLooks = 0;
  while (seg.nDone < n) {
    while (nQueued < n && nQueued - seg.nDone < kWindow && s.Send()) nQueued++;
    bool bAny = false, bOk = false;
    while (s.Collect(&bOk)) {
      bAny = true;
      seg.nDone++;
      if (!bOk) seg.nFailed++;
    }
    // A host polls its messages on its tick, not at every look.
    if (ePoll == HostPoll::Pause || ++nLooks % 1024 == 0) s.PollMessages();
    if (bAny) {
      tProgress = NowNs();
    } else {
      // Widened before multiplying: 10000 * 1000000 is 10^10 ns, more than a 32-bit int holds.
      if (NowNs() - tProgress > int64_t(kStallMs) * 1000000) return seg;
      if (ePoll == HostPoll::Pause) SleepUs(kHostPauseUs);
    }
  }
  seg.nNs = NowNs() - t0;
  seg.bOk = true;
  return seg;
}

Segment OneAtATime(Subject& s, int n, std::vector<double>* pLatencyMs) {
  Segment seg;
  const int64_t t0 = NowNs();
  for (int i = 0; i < n; i++) {
    const int64_t tSend = NowNs();
    if (!s.Send()) return seg;
    bool bOk = false;
    for (;;) {
      if (s.Collect(&bOk)) {
        // tSend was taken before Send, so the minimal client's time covers the whole exchange it
        // makes in there.
        if (pLatencyMs != nullptr) pLatencyMs->push_back(double(NowNs() - tSend) / 1e6);
        break;
      }
      if (NowNs() - tSend > int64_t(kResponseWaitMs) * 1000000) return seg;
    }
    seg.nDone++;
    if (!bOk) seg.nFailed++;
    if (i % 64 == 63) s.PollMessages();
  }
  seg.nNs = NowNs() - t0;
  seg.bOk = true;
  return seg;
}

bool CollectCosts(Subject& s, InstantStation& station, int n, std::vector<double>* pUs) {
  constexpr int kFileUs = 300;
  bool bOk = false;
  for (int i = 0; i < n; i++) {
    // Read before the send: if the answer were already in this count, the wait below would see no
    // change and run into its timeout.
    const uint64_t nAnswered = station.Answered();
    const int64_t tSend = NowNs();
    if (!s.Send()) return false;
    while (station.Answered() == nAnswered) {
      if (NowNs() - tSend > int64_t(kResponseWaitMs) * 1000000) return false;
      SleepUs(20);
    }
    SleepUs(kFileUs);
    const int64_t tLook = NowNs();
    while (!s.Collect(&bOk))
      if (NowNs() - tLook > int64_t(kResponseWaitMs) * 1000000) return false;
    pUs->push_back(double(NowNs() - tLook) / 1e3);
    if (i % 64 == 63) s.PollMessages();
  }
  return true;
}

bool AwaitOne(Subject& s, bool* pbOk, int nTimeoutMs) {
  const int64_t nEnd = NowNs() + int64_t(nTimeoutMs) * 1000000;
  while (!s.Collect(pbOk)) {
    if (NowNs() > nEnd) return false;
    SleepUs(50);
  }
  return true;
}

Segment QueueToWire(Subject& s, InstantStation& station, int n, Gaps& gaps, std::vector<double>* pMs) {
  Segment seg;
  const int64_t t0 = NowNs();
  for (int i = 0; i < n; i++) {
    SleepUs(gaps.NextUs());
    // Armed before the send because the first byte can reach the station before Send returns, as
    // it does with the minimal client.
    station.ArmFirstByte();
    const int64_t tSend = NowNs();
    int64_t tWire = 0;
    if (!s.Send() || !station.WaitFirstByte(&tWire, kResponseWaitMs)) return seg;
    pMs->push_back(double(tWire - tSend) / 1e6);
    bool bOk = false;
    if (!AwaitOne(s, &bOk, kResponseWaitMs)) return seg;
    seg.nDone++;
    if (!bOk) seg.nFailed++;
    if (i % 16 == 15) s.PollMessages();
  }
  seg.nNs = NowNs() - t0;
  seg.bOk = true;
  return seg;
}

}  // namespace bench
