// The ledger of tags (what was queued, what came back), the driver's
// statistics text read back into numbers, and the process's memory.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "soak.h"

namespace soak {

// ------------------------------------------------------------- the ledger

CmdTag Ledger::NewTag(size_t nRow, const DgiRequest& r, int nResponses) {
  // The serial is used up even when the request is then refused, so the serials in the ledger can
  // have gaps.
  const uint32_t n = nNextSerial++;
  const bool bDetector = kRequests[nRow].eArgs == Args::Detector;
  CmdTag t{};
  // Other kinds start at 100, so no row can look like a detector request: row 3 gives 103.
  t.nWord[0] = bDetector ? kDetectorTagKind : 100 + static_cast<int32_t>(nRow);
  t.nWord[1] = static_cast<int32_t>(n);
  t.nWord[2] = static_cast<int32_t>(~n);
  t.nWord[3] = r.nAddress;
  t.nWord[4] = static_cast<int32_t>(nRow);
  t.nWord[5] = kTagMagic;
  t.nWord[6] = nResponses;
  return t;
}

// Keyed by serial. An at-most entry stays out of nOutstanding because its full count may never
// come, and the host loop runs until that number is 0.
void Ledger::Queued(const CmdTag& xTag, bool bAtMost, int64_t nNowMs) {
  Entry e;
  e.xTag = xTag;
  e.nOwed = xTag.nWord[6];
  e.bAtMost = bAtMost;
  e.nQueuedMs = nNowMs;
  xOwed[static_cast<uint32_t>(xTag.nWord[1])] = e;
  if (!bAtMost) ++nOutstanding;
}

Ledger::Settled Ledger::Settle(const DgiResponse& r, int64_t nNowMs) {
  const int32_t* w = r.xCmdTag;
  Settled out;
  char sWords[160];
  std::snprintf(sWords, sizeof sWords, "tag %d %d %d %d %d %d %d", w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
  // Magic and complement come first, so a garbled serial is not looked up: serial 5 must come with
  // -6 in word 2.
  if (w[5] != kTagMagic || w[2] != ~w[1]) {
    out.sError = std::string("a response with a tag never handed out: ") + sWords;
    return out;
  }
  const uint32_t n = static_cast<uint32_t>(w[1]);
  auto it = xOwed.find(n);
  // An entry goes with its last response, so a serial below nNextSerial that is not found was
  // handed out but owes nothing.
  if (it == xOwed.end()) {
    out.sError = std::string(n < nNextSerial ? "a response too many for request #" : "a response for request #") +
                 std::to_string(n) + (n < nNextSerial ? "" : ", never queued") + ": " + sWords;
    return out;
  }
  Entry& e = it->second;
  // Returns before nOwed is touched: the request whose tag came back changed still owes its
  // response.
  if (!std::equal(w, w + 7, e.xTag.nWord)) {
    out.sError = std::string("a tag changed on the way: ") + sWords;
    return out;
  }
  out.nRow = static_cast<size_t>(e.xTag.nWord[4]);
  out.nQueuedMs = e.nQueuedMs;
  if (e.bAtMost) ++nPartial;
  // With 3 owed, the first two responses leave nTookMs at -1; the third sets it and drops the
  // entry. e refers into the map, so it is not to be used after the erase.
  if (--e.nOwed > 0) return out;
  out.nTookMs = nNowMs - e.nQueuedMs;
  if (!e.bAtMost) --nOutstanding;
  xOwed.erase(it);
  return out;
}

std::vector<std::string> Ledger::Oldest(size_t n, int64_t nNowMs) const {
  std::vector<const Entry*> all;
  for (const auto& [serial, e] : xOwed) {
    if (!e.bAtMost) all.push_back(&e);
  }
  std::sort(all.begin(), all.end(), [](const Entry* a, const Entry* b) { return a->nQueuedMs < b->nQueuedMs; });
  std::vector<std::string> out;
  for (size_t i = 0; i < all.size() && i < n; ++i) {
    const Entry& e = *all[i];
    char line[200];
    std::snprintf(line, sizeof line, "#%d %s address %d: %d of %d responses owed, queued %.1f s ago", e.xTag.nWord[1],
                  kRequests[e.xTag.nWord[4]].sName, e.xTag.nWord[3], e.nOwed, e.xTag.nWord[6],
                  static_cast<double>(nNowMs - e.nQueuedMs) / 1000.0);
    out.push_back(line);
  }
  return out;
}

int64_t Ledger::OldestQueuedMs(int64_t nNowMs) const {
  // Starting from now gives an empty ledger an age of 0, which cannot trip the host loop's age
  // check.
  int64_t n = nNowMs;
  for (const auto& [serial, e] : xOwed) {
    if (!e.bAtMost) n = std::min(n, e.nQueuedMs);
  }
  return n;
}

// ---------------------------------------------------------- the counters

Counters ParseCounters(const std::string& sText) {
  Counters c;
  std::istringstream in(sText);
  for (std::string line; std::getline(in, line);) {
    // Splits at the first colon, so later ones stay in the value; a label seen twice keeps its
    // last value.
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string label = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? "" : value.substr(first);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    c[label] = value;
  }
  return c;
}

std::optional<long> Counter(const Counters& c, const std::string& sLabel, int nPart) {
  const auto it = c.find(sLabel);
  if (it == c.end()) return std::nullopt;
  std::istringstream in(it->second);
  std::string part;
  // Reads on to the wanted part: of "4/0/7", nPart 2 gives 7 and nPart 3 nullopt.
  for (int i = 0; i <= nPart; ++i) {
    if (!std::getline(in, part, '/')) return std::nullopt;
  }
  char* end = nullptr;
  const long v = std::strtol(part.c_str(), &end, 10);
  // No digits is a missing number, not 0; text after the digits is ignored.
  if (end == part.c_str()) return std::nullopt;
  return v;
}

long ResidentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  long size = 0, resident = 0;
  const int n = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  // statm counts pages: 2560 pages of 4096 bytes are 10 MiB.
  return n == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

}  // namespace soak
