// Random faults: the table of kinds, then the dice (seeding, the fault
// list parser, rolls and lengths, the texts for the control channel).
#include <cstdlib>
#include <sstream>

#include "sim_common.h"

namespace simc {

// Rows are found by eFault, not by position: Vanish has the value 9 but stands last, after Late
// and Restart. The per-kind arrays are therefore reached through Index(eFault).
const FaultRow kFaultRows[kNbFaults] = {
    // kind            name       a rate per ...            length key   default
    {Fault::Drop, "drop", "byte sent", nullptr, 0},
    {Fault::Corrupt, "corrupt", "byte sent", nullptr, 0},
    {Fault::Check, "check", "frame sent", nullptr, 0},
    {Fault::Delay, "delay", "write to the line", "delay-ms", 1000},
    {Fault::Busy, "busy", "command received", nullptr, 0},
    {Fault::Silence, "silence", "write to the line", "silence-ms", 2000},
    {Fault::Flood, "flood", "command received", "flood-n", 20},
    {Fault::Garbage, "garbage", "answer sent", nullptr, 0},
    {Fault::Cut, "cut", "answer sent", nullptr, 0},
    {Fault::Late, "late", "answer sent", "late-ms", 1000},
    {Fault::Restart, "restart", "command received", nullptr, 0},
    {Fault::Vanish, "vanish", "write to the line", "vanish-ms", 2000},
};
static_assert(static_cast<size_t>(Fault::Vanish) == 9, "the first ten kinds keep their streams");

namespace {

// Spreads one seed into independent stream seeds (SplitMix64), the same on
// every platform.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The whole text must be a number, so "0.1x" fails at the end check. "nan" parses but fails both
// comparisons. v may be overwritten even on failure.
bool ParseRate(const std::string& s, double& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return end && *end == '\0' && v >= 0.0 && v <= 1.0;
}

// Stream formatting keeps rates short: 0.05 prints as "0.05", where std::to_string would give
// "0.050000".
std::string RateText(double r) {
  std::ostringstream o;
  o << r;
  return o.str();
}

}  // namespace

FaultDice::FaultDice() {
  for (const auto& row : kFaultRows) xLength[Index(row.eFault)] = row.nDefaultLength;
  Seed(1);
}

// The ten kinds there were at first keep the streams they had (a seed gives
// the faults it gave before); kinds added since have streams of their own.
constexpr size_t kNbFirstFaults = 10;

// Seed 1 feeds Mix with 10 to 19 for the first ten kinds, seed 2 with 20 to 29, so neighbouring
// seeds share no input there.
void FaultDice::Seed(uint64_t n) {
  nSeed = n;
  for (size_t i = 0; i < kNbFaults; ++i)
    xRng[i].seed(i < kNbFirstFaults ? Mix(n * kNbFirstFaults + i) : Mix(Mix(n) + i));
}

// Works on copies and stores them only once the whole list has parsed, so a bad item leaves rates,
// lengths and streams as they were. Kinds not named keep their settings, and for a repeated key
// the last value wins.
bool FaultDice::Apply(const std::string& sFaults, uint32_t allowed, std::string& err) {
  auto rate = xRate;
  auto length = xLength;
  bool seeded = false;
  uint64_t seed = nSeed;
  std::istringstream in(sFaults);
  for (std::string item; std::getline(in, item, ',');) {
    if (item.empty()) continue;
    const auto eq = item.find('=');
    if (eq == std::string::npos) {
      err = "want KIND=RATE, not " + item;
      return false;
    }
    const std::string key = item.substr(0, eq);
    const std::string value = item.substr(eq + 1);
    unsigned long n = 0;
    if (key == "seed") {
      if (!ParseUnsigned(value, n)) {
        err = "seed: not a number: " + value;
        return false;
      }
      // Seeding waits until the end, so "seed=" counts the same wherever it stands in the list.
      // Without it the streams run on from where they are.
      seeded = true;
      seed = n;
      continue;
    }
    bool known = false;
    for (const auto& row : kFaultRows) {
      const size_t i = Index(row.eFault);
      if (key == row.sName) {
        if (!(allowed & FaultBit(row.eFault))) {
          err = key + ": not a fault of this simulator";
          return false;
        }
        if (!ParseRate(value, rate[i])) {
          err = key + ": rate 0 to 1, not " + value;
          return false;
        }
        known = true;
      } else if (row.sLengthKey && key == row.sLengthKey) {
        if (!ParseUnsigned(value, n) || n == 0 || n > 3600000) {
          err = key + ": 1 to 3600000, not " + value;
          return false;
        }
        length[i] = static_cast<unsigned>(n);
        known = true;
      }
    }
    if (!known) {
      err = "unknown fault " + key;
      return false;
    }
  }
  xRate = rate;
  xLength = length;
  if (seeded) Seed(seed);
  return true;
}

// Lengths, seed, counts and stream positions stay.
void FaultDice::Off() { xRate.fill(0.0); }

bool FaultDice::Roll(Fault f) {
  const size_t i = Index(f);
  // A kind that is off draws no number, so its stream does not move.
  if (xRate[i] <= 0.0) return false;
  // 53 random bits as a number in [0, 1).
  const double u = static_cast<double>(xRng[i]() >> 11) * 0x1.0p-53;
  // u stays below 1, so a rate of 1 hits on each roll.
  if (u >= xRate[i]) return false;
  ++xCount[i];
  return true;
}

// Flood gives 1 to n. The others give the upper half of the range: for 1000, Pick returns 0 to 500
// and the result is 500 to 1000. The draw comes from the same stream as the kind's rolls.
unsigned FaultDice::Length(Fault f) {
  const unsigned n = xLength[Index(f)];
  if (n == 0) return 0;
  if (f == Fault::Flood) return 1 + Pick(f, n);
  return n - Pick(f, n / 2 + 1);
}

// Gives 0 to n - 1; n must not be 0.
uint32_t FaultDice::Pick(Fault f, uint32_t n) { return static_cast<uint32_t>(xRng[Index(f)]() % n); }

bool FaultDice::Any() const {
  for (double r : xRate) {
    if (r > 0.0) return true;
  }
  return false;
}

// Rates come first, then lengths, in the form Apply reads. The seed shown is the one last set, not
// how far the streams have run.
std::string FaultDice::Settings(uint32_t kinds) const {
  std::string s = "seed=" + std::to_string(nSeed);
  for (const auto& row : kFaultRows) {
    if (!(kinds & FaultBit(row.eFault))) continue;
    const size_t i = Index(row.eFault);
    s += std::string(",") + row.sName + "=" + RateText(xRate[i]);
  }
  for (const auto& row : kFaultRows) {
    if (row.sLengthKey && (kinds & FaultBit(row.eFault)))
      s += std::string(",") + row.sLengthKey + "=" + std::to_string(xLength[Index(row.eFault)]);
  }
  return s;
}

// Hits per kind, such as "drop=3 corrupt=0". Neither Off, Seed nor Apply resets them.
std::string FaultDice::Counts(uint32_t kinds) const {
  std::string s;
  for (const auto& row : kFaultRows) {
    if (!(kinds & FaultBit(row.eFault))) continue;
    if (!s.empty()) s += ' ';
    s += std::string(row.sName) + "=" + std::to_string(xCount[Index(row.eFault)]);
  }
  return s;
}

}  // namespace simc
