// Shared machinery of the station simulators (POSIX only).
//
// A simulator is a Station (its protocol model) run by a Sim: the Sim owns the
// pseudo-terminal, the optional COMn link, the traffic log, the control
// channel (stdin, --control FIFO, --script files), the timers, the output
// pipeline with its faults and pacing, and the signal handling. Nothing here
// knows a protocol.
//
// Contents, in order: options, random faults, the pty, the held log, the
// station interface, the Sim.
//
// Typical main():
//   simc::CommonOptions o;  MyOptions m;
//   for (int i = 1; i < argc; ++i) {
//     if (my_option(m, argc, argv, i)) continue;
//     switch (simc::ParseCommonOption(o, argc, argv, i, err)) { ... }
//   }
//   simc::Sim sim;  MyStation st(sim, m);
//   if (!sim.Open(o)) return 1;
//   return sim.Run(st);
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace simc {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- options

struct CommonOptions {
  std::string sLink;                  // --link DIR/COMn: symlink to the slave
  std::string sLog;                   // --log FILE: every byte both ways
  std::string sControl;               // --control FIFO (created if missing)
  std::vector<std::string> xScripts;  // --script FILE (repeatable, run in parallel)
  unsigned nPaceBaud = 0;             // --pace BAUD: bytes leave at the line rate
  bool bQuiet = false;                // --quiet: no trace on stderr
  bool bExitOnEof = false;            // --exit-on-eof: end when stdin closes
  // Faults active from the start; the same as the control commands below.
  unsigned nDropByte = 0;     // --drop N: drop the N-th byte sent (1 = next)
  unsigned nCorruptByte = 0;  // --corrupt N: invert the N-th byte sent
  unsigned nDelayMs = 0;      // --delay MS: extra latency of every byte sent
  bool bSilent = false;       // --silent: send nothing until "silent off"
  // Random faults: --faults KIND=RATE,...  and --fault-seed N.
  std::string sFaults;
  uint64_t nFaultSeed = 1;
};

enum class OptResult { Consumed, NotMine, Error };

// Looks at argv[i]; on Consumed, i points at the last argument used (the value
// of an option taking one), so a caller's for-loop ++i continues correctly.
OptResult ParseCommonOption(CommonOptions& o, int argc, char** argv, int& i, std::string& err);

// The usage lines of the common options (to append to a simulator's --help).
const char* CommonUsage();

// Control-channel commands understood by every simulator (for --help).
const char* CommonCommandsUsage();

// Number parsing shared by option and command parsers: decimal, or 0x hex.
bool ParseUnsigned(const std::string& s, unsigned long& v);
// "21 24 05" / "212405" / "0x21,0x24": hex bytes.
bool ParseHexBytes(const std::vector<std::string>& words, size_t first, Bytes& out);
std::string HexString(const uint8_t* p, size_t n);

// Termios speed constant to baud (0 if unknown), and back (B0 if unknown).
unsigned SpeedToBaud(unsigned speed);
unsigned BaudToSpeed(unsigned baud);

// ---------------------------------------------------------- random faults

// Every kind of random fault a simulator may inject. The common ones are
// applied by the Sim's output pipeline for every simulator; the others need
// the protocol and are applied by the station that declares them.
enum class Fault : uint8_t { Drop, Corrupt, Check, Delay, Busy, Silence, Flood, Garbage, Cut, Vanish, Late, Restart };
constexpr size_t kNbFaults = 12;

constexpr uint32_t FaultBit(Fault f) { return 1u << static_cast<unsigned>(f); }
constexpr uint32_t kCommonFaults = FaultBit(Fault::Drop) | FaultBit(Fault::Corrupt) | FaultBit(Fault::Delay) |
                                   FaultBit(Fault::Silence) | FaultBit(Fault::Vanish);

// The kinds by name, with the event their rate applies to and, for those
// that last, the key of their length (ms, or the size of a flood).
struct FaultRow {
  Fault eFault;
  const char* sName;
  const char* sPer;
  const char* sLengthKey;  // nullptr: no length
  unsigned nDefaultLength;
};
extern const FaultRow kFaultRows[kNbFaults];

// The dice of the random faults: one rate per kind (probability per event,
// 0 = off) and one random stream per kind, all drawn from one seed, so the
// same seed and the same traffic give the same faults, and switching one
// kind on or off does not move the others.
class FaultDice {
 public:
  FaultDice();
  void Seed(uint64_t nSeed);
  // "drop=0.01,corrupt=0.02,delay-ms=800,seed=7": the keys given are set,
  // the others kept. Rates are 0 to 1; a kind outside `allowed` is refused.
  // On false (err says why) nothing was changed.
  bool Apply(const std::string& sFaults, uint32_t allowed, std::string& err);
  void Off();  // every rate back to 0; lengths and counts stay
  // True with the kind's rate, and counted; draws nothing while it is off.
  bool Roll(Fault f);
  // Counts a fault applied on command (vanish MS).
  void Count(Fault f) { ++xCount[Index(f)]; }
  // The length of one fault: between half the set length and all of it
  // (ms), or 1 to the set size for a flood.
  unsigned Length(Fault f);
  // 0 .. n-1 from the kind's stream (n > 0).
  uint32_t Pick(Fault f, uint32_t n);
  bool Any() const;
  // Of the kinds given: "seed=1,drop=0.01,...,delay-ms=1000,..." (a list
  // Apply takes back) and "drop=3 corrupt=0 ...".
  std::string Settings(uint32_t kinds) const;
  std::string Counts(uint32_t kinds) const;
  uint64_t CountOf(Fault f) const { return xCount[Index(f)]; }

 private:
  static size_t Index(Fault f) { return static_cast<size_t>(f); }
  uint64_t nSeed = 1;
  std::array<double, kNbFaults> xRate{};
  std::array<unsigned, kNbFaults> xLength{};
  std::array<uint64_t, kNbFaults> xCount{};
  std::array<std::mt19937_64, kNbFaults> xRng;
};

// -------------------------------------------------------------------- pty

// A pseudo-terminal master with one slave fd held open by us: the line
// settings survive the other side closing and reopening, and the master never
// sees EIO/POLLHUP when nobody has the port open. The master is in packet
// mode (TIOCPKT): each read starts with a status byte, 0 before data, else
// the queues the other side flushed (a purge) with no data behind it.
class Pty {
 public:
  Pty() = default;
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool Open(std::string& err);  // raw 8N1, 9600 until the driver sets its own
  void Close();
  int Master() const { return nMaster; }
  const std::string& SlavePath() const { return sSlave; }
  // Baud rate the other side set on its end (0 if it cannot be read).
  unsigned LineBaud() const;
  // Discards what the other side has not read yet (e.g. output at a wrong rate).
  void FlushToSlave() const;

 private:
  int nMaster = -1;
  int nSlaveHold = -1;
  std::string sSlave;
};

// ------------------------------------------------------------ held log

// What a station held, item by item ("loco:3", "cv:29": names without
// blanks), with the time of each change: a client asks which values an
// item held over a span of time (the "held" command), so that it can check
// an answer against what the station held while the request was on its
// way. A restart, or anything else that changes what a station holds, is
// one more change.
class HeldLog {
 public:
  // The item holds sValue from dNowMs on (the same value again is no change).
  void Set(const std::string& sItem, const std::string& sValue, double dNowMs);
  // Every value the item held at some time from dFromMs to dToMs, each once,
  // oldest first; none for an item never set.
  std::vector<std::string> During(const std::string& sItem, double dFromMs, double dToMs) const;

 private:
  // Changes older than this go, but for the one in force then.
  static constexpr double kKeepMs = 600000;
  struct Change {
    double dAtMs;
    std::string sValue;
  };
  std::map<std::string, std::deque<Change>> xItems;
};

// ---------------------------------------------------------------- station

class Sim;

class Station {
 public:
  virtual ~Station() = default;
  // Bytes written by the driver on the slave side, as they arrive.
  virtual void OnBytes(const uint8_t* p, size_t n) = 0;
  // A control line, split into words (first word lower-cased). Returns 1 if
  // handled (reply: text after "OK", may be empty), 0 if not one of its
  // commands, -1 on a bad command (reply: the error text).
  virtual int OnCommand(const std::vector<std::string>& words, std::string& reply) = 0;
  // Called once after the pty is open, before the loop runs.
  virtual void OnStart() {}
  // The device vanished (false: the pty is about to close), or is back on a
  // new pty (true: called before the link points at it).
  virtual void OnDevice(bool /*present*/) {}
  // The driver purged its side of the line (tcflush): its input queue
  // (bInput), its output queue (bOutput). A pseudo-terminal carries no
  // break, so a purge is all a station sees of a line reset.
  virtual void OnPurge(bool /*bInput*/, bool /*bOutput*/) {}
  // The random faults this station applies itself (FaultBit values).
  virtual uint32_t OwnFaults() const { return 0; }
};

// -------------------------------------------------------------------- sim

class Sim {
 public:
  Sim();
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  // Seeds the dice and applies --faults, with the kinds this station
  // applies itself; false (err says why) on a bad fault list.
  bool SetUpFaults(const CommonOptions& o, uint32_t nOwnFaults, std::string& err);
  FaultDice& Faults() { return xDice; }

  // Opens the pty, makes the link, opens the log and the control FIFO, loads
  // the scripts, installs the signal handlers and prints "PTY <path>" (then
  // "LINK <path>" when linked) on stdout. False after printing the reason.
  bool Open(const CommonOptions& o);
  // Runs until SIGTERM/SIGINT/SIGHUP, "quit", Stop() or (with --exit-on-eof)
  // end of stdin. Removes the link. Returns the exit code.
  int Run(Station& st);
  void Stop(int code = 0);

  // Queue bytes for the driver through the fault pipeline (silence, drop,
  // corrupt, delay, pace). The bytes of one call are one trace/log entry.
  void Send(const Bytes& b);
  void Send(const uint8_t* p, size_t n) { Send(Bytes(p, p + n)); }
  // The same, leaving nLateMs later than they would (what follows waits
  // behind them): a station's late answer.
  void SendLate(const Bytes& b, unsigned nLateMs);
  // Bytes bypassing every fault (still paced and logged).
  void SendRaw(const Bytes& b);

  // Baud rate the driver has set on its side of the line (0 if unknown).
  unsigned LineBaud() const { return xPty.LineBaud(); }
  const std::string& SlavePath() const { return xPty.SlavePath(); }
  // Output not yet written to the pty is thrown away (and the pty's own buffer).
  void DiscardOutput();
  bool OutputIdle() const { return xOut.empty(); }

  // One-shot timer; returns an id > 0.
  int After(unsigned ms, std::function<void()> fn);
  void Cancel(int id);

  // Milliseconds since the start (monotonic).
  double NowMs() const;

  // What the station holds: sItem holds sValue from now on (HeldLog).
  void Hold(const std::string& sItem, const std::string& sValue) { xHeld.Set(sItem, sValue, NowMs()); }

  // A note in the trace (stderr unless quiet) and the log.
  void Note(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // A line on stdout (control replies); dropped if nobody drains stdout.
  void Out(const std::string& line);

  // Runs a control line as if typed on stdin (tests of a station, scripts).
  void Command(const std::string& line);

  // The device vanishes: the pty (master and held slave) is closed, so the
  // driver's next read or write fails, and the link is removed; after ms a
  // new pty is opened and the link made anew. False when already gone.
  bool Vanish(unsigned ms);
  bool Gone() const { return bGone; }

 private:
  struct OutByte {
    double dDue;
    uint8_t c;
  };
  struct Source {  // one control source: stdin, the FIFO or a script
    std::string sName;
    int nFd = -1;                    // -1 for a script
    std::string sPartial;            // unterminated input
    std::deque<std::string> xLines;  // waiting to run (scripts, or after sleep)
    bool bWaiting = false;           // sleeping or waiting for rx
    bool bWaitRx = false;
    bool bEof = false;
    bool bScript = false;
  };

  void Pump(Source& s);
  void RunLine(Source* s, const std::string& line);
  int CommonCommand(Source* s, const std::vector<std::string>& w, std::string& reply);
  void Enqueue(const Bytes& b, bool faults, unsigned nLateMs = 0);
  void Flush();
  void ReadMaster();
  void ReadSource(Source& s);
  void LogBytes(const char* dir, const uint8_t* p, size_t n);
  int NextTimeoutMs() const;
  double NextSendAt() const;
  void RunTimers();
  bool MakeLink(std::string& err);
  void Return();
  int FaultCommand(const std::vector<std::string>& w, std::string& reply);

  CommonOptions xOpt;
  Pty xPty;
  Station* pStation = nullptr;
  FILE* pLog = nullptr;
  std::string sLinkMade;
  std::string sFifoMade;
  std::vector<std::unique_ptr<Source>> xSources;
  std::deque<OutByte> xOut;
  double dLastByte = -1e9;                       // send time of the last paced byte
  unsigned nDrop = 0, nCorrupt = 0, nDelay = 0;  // 0 = off
  bool bSilent = false;
  double dSilentUntil = -1;  // >= 0: timed silence
  std::multimap<double, std::pair<int, std::function<void()>>> xTimers;
  int nTimerId = 0;
  bool bRun = false;
  int nExit = 0;
  double dStart = 0;
  uint64_t nRxCount = 0;
  FaultDice xDice;
  HeldLog xHeld;
  uint32_t nAllowedFaults = kCommonFaults;
  double dFaultSilentUntil = -1;  // a random silence lasts until then
  bool bGone = false;             // vanished: no pty until it returns
  uint64_t nReturns = 0;
};

}  // namespace simc
