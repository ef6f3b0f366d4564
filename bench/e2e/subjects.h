// What the scenarios drive, all alike: the driver through its exports, the
// minimal client and the hand-off thread, each on a station of its own;
// and the loops that drive them: the list kept full, one request at a
// time, a request after an idle gap, and the rounds that interleave them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dgi_host.h"
#include "driver_lib.h"
#include "handoff_client.h"
#include "instant_station.h"
#include "minimal_client.h"

namespace bench {

class Subject {
 public:
  virtual ~Subject() = default;
  virtual const char* Name() const = 0;
  // Queues one speed command; false when it was refused (the list full).
  // The minimal client makes the whole exchange here.
  virtual bool Send() = 0;
  // One look for a finished exchange: true when one was taken, *pbOk false
  // when it failed.
  virtual bool Collect(bool* pbOk) = 0;
  // The host's other poll (unsolicited messages), now and then.
  virtual void PollMessages() {}
};

class DriverSubject final : public Subject {
 public:
  DriverSubject(Host& host, const DriverLib& lib, DgiRequest request) : host_(host), lib_(lib), request_(request) {}
  const char* Name() const override { return "driver"; }
  bool Send() override { return host_.Send(lib_.SetSpeed, request_); }
  bool Collect(bool* pbOk) override;
  void PollMessages() override { host_.PollMessages(); }

 private:
  Host& host_;
  const DriverLib& lib_;
  DgiRequest request_;
};

class MinimalSubject final : public Subject {
 public:
  MinimalSubject(MinimalClient& client, const std::string& sCommand, size_t nAnswer)
      : client_(client), sCommand_(sCommand), nAnswer_(nAnswer) {}
  const char* Name() const override { return "minimal client"; }
  bool Send() override;
  bool Collect(bool* pbOk) override;

 private:
  MinimalClient& client_;
  std::string sCommand_;
  size_t nAnswer_;
  int nDone_ = 0, nFailed_ = 0;  // exchanges made and not yet collected
};

class HandoffSubject final : public Subject {
 public:
  explicit HandoffSubject(HandoffClient& client) : client_(client) {}
  const char* Name() const override { return "hand-off"; }
  bool Send() override {
    client_.Queue();
    return true;
  }
  bool Collect(bool* pbOk) override { return client_.Collect(pbOk); }

 private:
  HandoffClient& client_;
};

// ---- the loops ------------------------------------------------------------------

struct Segment {
  bool bOk = false;
  int nDone = 0;
  int nFailed = 0;
  int64_t nNs = 0;
};

// How the host looks for finished commands with the list kept full: a
// pause of kHostPauseUs when a look brought nothing (far more often than a
// host's tick, and the list cannot run dry in it), or a tight loop.
enum class HostPoll { Pause, Tight };
constexpr int kHostPauseUs = 1000;
constexpr int kWindow = 200;  // commands in flight: the send list holds 256

// n commands with kWindow in flight; false in bOk when no progress came
// for kStallMs.
Segment KeepFull(Subject& s, int n, HostPoll ePoll);
// n commands, each sent once the one before was collected (a tight loop of
// looks): the request-to-response times in ms.
Segment OneAtATime(Subject& s, int n, std::vector<double>* pLatencyMs);

// Idle gaps of 1 to 4 ms, in steps of 50 us: the same sequence for every
// subject, so that each is met at every phase of its idle cycle.
class Gaps {
 public:
  int NextUs() {
    n_ = n_ * 1103515245u + 12345u;
    return 1000 + 50 * int((n_ >> 16) % 61);
  }

 private:
  uint32_t n_ = 2024;
};

// n commands, each after an idle gap: from the call that queues it to the
// station's first byte, in ms.
Segment QueueToWire(Subject& s, InstantStation& station, int n, Gaps& gaps, std::vector<double>* pMs);

// What the look that hands a response over costs, n times, in us: each
// command sent, its answer sent by the station, a pause for the thread to
// file the response, then looks until one takes it (mostly the first).
// Timed only once the work is done, so a look is not charged with the
// thread it shares a core with.
bool CollectCosts(Subject& s, InstantStation& station, int n, std::vector<double>* pUs);

// Waits (looking every 50 us) for one finished exchange.
bool AwaitOne(Subject& s, bool* pbOk, int nTimeoutMs);

// nRounds rounds; in each, step(subject index) for every subject, the
// order turning by one each round so that none always follows the same
// one. False as soon as a step fails.
template <class Step>
bool Interleave(int nSubjects, int nRounds, Step&& step) {
  for (int k = 0; k < nRounds; k++)
    for (int i = 0; i < nSubjects; i++)
      if (!step((k + i) % nSubjects)) return false;
  return true;
}

}  // namespace bench
