// A host's calls into a started driver, chosen by the fuzz input: requests
// with any request record (addresses, values, directions, tags, a null
// tag now and then), response and message polls, the displays and the
// error-display switch, time passing; and the promises a host relies on:
// every accepted request yields its responses, each with its own tag, and
// nothing else comes back with a tag it never gave; the records handed
// back are within bounds; the stop returns and leaves nothing behind.
//
// Two ways of running beside the interface thread, so that an input
// replays to the same calls and answers:
// - on a port (FakeStation in lock-step): every call is made while the
//   thread is parked on the port, then the thread goes on one wait;
// - in Ferlane's emulation (no port): consecutive requests are queued
//   under the driver's lock, and any other call waits until the thread
//   has finished everything queued.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "dgi_host.h"
#include "fake_station.h"
#include "platform.h"

namespace dgifuzz {

// One request export with its kind (word 0 of the tag, as dgi numbers
// them) and the responses an accepted call yields.
struct RequestExport {
  int32_t nKind;
  DgiRequestFn fn;
  int nResponses = 1;
  // A refused call may still have queued this many (Ferlane's SetF0F12
  // keeps the groups it had queued).
  int nMaxWhenRefused = 0;
};

struct DriverHooks {
  const RequestExport* pExports;
  size_t nExports;
  int32_t (*Pending)();  // commands queued and not finished by the thread
  plat::Lock* pLock;     // the driver's lock
};

class CallSession {
 public:
  // pStation: the port's station in lock-step, or null for emulation.
  CallSession(const DriverHooks& hooks, ServerParams& params, FakeStation* pStation);
  ~CallSession();

  // Runs the calls the input chooses, up to nMaxCalls of them.
  void Run(FuzzedDataProvider& in, int nMaxCalls);
  // Until every command queued has been finished and collected; checks
  // that every accepted request was answered as it should be.
  void Drain();
  // DDGL_StopServer (bounded in real time); afterwards requests are
  // refused and nothing is left to collect.
  void Stop();
  // A hash of every record collected: the same input gives the same.
  uint64_t Digest() const { return nDigest_; }
  // With DGI_FUZZ_TRACE set in the environment, one line per input on
  // standard error with the digests: two runs of a corpus must print the same.
  void Trace(uint64_t nStationDigest) const;

 private:
  struct Sent {
    CmdTag xTag;
    int nExpected;  // responses an accepted call yields
    int nMax;       // at most this many may come
    int nGot = 0;
  };

  void BeforeCall(bool bRequest);
  void AfterCall();
  void Request(FuzzedDataProvider& in);
  int32_t Value(FuzzedDataProvider& in);
  void CollectResponses(int nMax);
  void CollectMessages(int nMax);
  void CheckRecord(const DgiResponse& r, bool bResponse);
  void Display(int nWhich);
  int32_t Tick();
  void WaitIdle();
  void Mix(const void* p, size_t n);

  DriverHooks hooks_;
  ServerParams& params_;
  FakeStation* pStation_;
  std::unique_lock<plat::Lock> batch_;  // emulation: the requests of one batch
  std::map<int32_t, Sent> sent_;        // by serial (tag word 1)
  int nNullTagExpected_ = 0;
  int nNullTagMax_ = 0;
  int nNullTagGot_ = 0;
  int32_t nNextSerial_ = 1;
  int32_t nTick_ = 0;  // emulation: the host's tick, moved on by the input
  uint64_t nDigest_ = 1469598103934665603ull;
  int nCollected_ = 0;
};

}  // namespace dgifuzz
