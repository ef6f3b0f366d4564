// The fault soak: a driver library loaded through its DDGL_ exports (the
// end-to-end tests' loader), a station simulator with random faults on its
// pty, and a host loop that sends many random requests and checks what
// comes back.
//
// Contents, in order: the driver profiles and the request table
// (soak_plan.cpp), the ledger of tags and the driver's counters
// (soak_ledger.cpp), the checks of what the answers say (soak_answers.cpp);
// soak_main.cpp runs them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver_host.h"

namespace soak {

using e2e::DriverLib;
using RequestFn = DriverLib::RequestFn;

// ---------------------------------------------------------------- the plan

// How a request's words are drawn.
enum class Args : uint8_t { None, Loco, Speed, Functions, CvRead, CvWrite, Accessory, AccessoryInfo, Detector, Pom };

struct RequestRow {
  const char* sName;
  RequestFn DriverLib::*pFn;
  Args eArgs;
  int nResponses;  // responses carrying the request's tag (one per command queued)
  int nWeight;     // share among the requests (of about 800)
};

// Every request export of both drivers; a driver without it skips the row.
extern const RequestRow kRequests[];
extern const size_t kNbRequests;

// A request the driver documents as refused (result 0, nothing queued).
struct RefusedRow {
  RequestFn DriverLib::*pFn;
  int32_t nAddress, nValue, nValue2, nCv;
  const char* sWhy;
};

// Where the data of an answer come from: the station (checked against what
// the simulator held while the request was on its way), or the driver's
// own memory of what the host asked for.
enum class Source : uint8_t { Station, HostRequests };

// An answer whose data are checked: the request that asks for them, the
// receive code of those data, and where they come from.
struct CheckedRow {
  RequestFn DriverLib::*pFn;
  int32_t nRcvCode;
  Source eSource;
};

struct DriverProfile {
  const char* sName;       // --driver
  const char* sLibrary;    // the driver built beside (--lib)
  const char* sSimulator;  // its station simulator built beside (--sim)
  std::vector<std::string> xSimArgs;
  // The parameter file below the host folder and the S88 modules it gives
  // (Tramvel); null for a driver without one.
  const char* sParamFile;
  int nParamModules;
  const char* sFaults;        // the default fault mix of the soak
  const char* sHostCommands;  // the counter of the commands that carry a host tag
  // One send-list overflow for each request refused for a full list (else
  // at least one: Tramvel's requests queue commands of their own first,
  // and some go on when one of those is refused).
  bool bOverflowPerRefusal;
  int nDetectorFirst, nDetectorLast;
  int nAccessoryLast;
  const RefusedRow* pRefused;
  size_t nRefused;
  const CheckedRow* pChecked;
  size_t nChecked;
};

const DriverProfile* FindProfile(const std::string& sName);

// One request drawn: its row (index into kRequests), its words, and
// whether the driver must refuse it.
struct Drawn {
  size_t nRow = 0;
  DgiRequest xReq{};
  const char* sRefusedWhy = nullptr;
};

class Planner {
 public:
  // nProgrammingWeight >= 0 replaces the weight of the programming-track
  // requests (a lost answer costs them their whole budget, up to 30 s).
  Planner(const DriverProfile& profile, const DriverLib& lib, uint64_t nSeed, int nProgrammingWeight);
  Drawn Next();
  // A request of one command and low priority (for bursts that fill the
  // driver's send list).
  Drawn NextSmall();
  // The row of the station status request (both drivers have it).
  size_t StatusRow() const { return nStatusRow; }

 private:
  int32_t Pick(int32_t lo, int32_t hi);  // lo..hi
  void Fill(Args e, DgiRequest& r);
  int32_t Loco();

  const DriverProfile& xProfile;
  std::mt19937_64 xRng;
  std::vector<size_t> xRows;                // rows the driver has, repeated by weight
  std::vector<const RefusedRow*> xRefused;  // those of its exports
  size_t nSmallRow = 0, nStatusRow = 0;
};

// ------------------------------------------------------------- the ledger

constexpr int32_t kTagMagic = 0x4B414F53;  // "SOAK" in word 5 of every tag
constexpr int32_t kDetectorTagKind = 9;    // word 0 of a detector request

// The tags handed out, and what comes back for them. A tag is copied by
// the driver when the request is queued, so it lives on the caller's stack.
//   words: 0 the request kind (9 for a detector request, which Ferlane
//   reads), 1 a serial number, 2 its complement, 3 the address (the drivers
//   decode from it), 4 the row, 5 kTagMagic, 6 the responses owed.
class Ledger {
 public:
  CmdTag NewTag(size_t nRow, const DgiRequest& r, int nResponses);
  // The request was queued: its tag's responses are owed (at most that
  // many when bAtMost: a request refused after queuing part of itself).
  void Queued(const CmdTag& xTag, bool bAtMost, int64_t nNowMs);
  // A response came: an empty error when it was owed, else what is wrong;
  // the request's row, and once it owes nothing more, how long it took.
  struct Settled {
    std::string sError;
    size_t nRow = 0;
    int64_t nQueuedMs = 0;
    int64_t nTookMs = -1;
  };
  Settled Settle(const DgiResponse& r, int64_t nNowMs);

  // Requests that still owe a response (those owing at most a few left out).
  size_t Outstanding() const { return nOutstanding; }
  // Responses that came for requests refused after queuing part of themselves.
  size_t PartialResponses() const { return nPartial; }
  // The oldest requests that owe, as text lines.
  std::vector<std::string> Oldest(size_t n, int64_t nNowMs) const;
  // When the oldest request that owes was queued (nNowMs when none).
  int64_t OldestQueuedMs(int64_t nNowMs) const;

 private:
  struct Entry {
    CmdTag xTag{};
    int nOwed = 0;
    bool bAtMost = false;
    int64_t nQueuedMs = 0;
  };
  uint32_t nNextSerial = 1;
  size_t nOutstanding = 0;
  size_t nPartial = 0;
  std::unordered_map<uint32_t, Entry> xOwed;
};

// ------------------------------------------------------------ the answers

// What the answers say, checked: the data of every successful answer of a
// checked request (loco information, a CV, an accessory or a detector) are
// data the station held at some time while the request was on its way,
// from its queuing to its response, as the simulator's held log has them
// ("held ITEM FROM TO"); an answer meant for another request (another
// loco, another CV, an earlier state) shows as data the station did not
// hold then. Whatever changes what the station holds (a restart too) is in
// that log, so nothing here has to know of it. Answers a driver gives from
// its own memory are checked against what the host asked for.
class AnswerChecks {
 public:
  using Ask = std::function<std::string(const std::string&)>;
  AnswerChecks(const DriverProfile& profile, Ask ask) : xProfile(profile), fAsk(std::move(ask)) {}

  // Learns the simulator's clock; false when it has none.
  bool SyncClock();
  // A request was made (accepted or refused): what the driver's memory may
  // hold from now on.
  void Requested(size_t nRow, const DgiRequest& r, bool bAccepted);
  // A response came for a request of nRow queued at nQueuedMs (this
  // process's clock): empty when it says what it should, else what is wrong.
  std::string Check(size_t nRow, const DgiResponse& r, int64_t nQueuedMs, int64_t nNowMs);

  // Answers checked, by what they carried; those found wrong.
  std::map<std::string, long> Counts() const { return xChecked; }
  long Wrong() const { return nWrong; }

 private:
  // The values the item held from nFromMs to nToMs (this process's clock).
  std::vector<std::string> Held(const std::string& sItem, int64_t nFromMs, int64_t nToMs);
  std::string Wrong(const std::string& sWhat, const std::string& sHeld);

  const DriverProfile& xProfile;
  Ask fAsk;
  double dClockOffsetMs = 0;                             // the simulator's clock less ours
  double dMarginMs = 0;                                  // how far that may be off
  std::map<int32_t, std::vector<int>> xAccessoryMemory;  // Tramvel: the states it may answer
  std::map<std::string, long> xChecked;
  long nWrong = 0;
};

// ---------------------------------------------------------- the counters

// The driver's statistics text ("Label:   value" lines) by label.
using Counters = std::map<std::string, std::string>;
Counters ParseCounters(const std::string& sText);
// The number after the label (the n-th of "a/b/c"); nullopt when missing.
std::optional<long> Counter(const Counters& c, const std::string& sLabel, int nPart = 0);

// Resident memory of this process, in bytes.
long ResidentBytes();

}  // namespace soak
