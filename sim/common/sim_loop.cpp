// The simulator loop: start-up (pty, link, log, FIFO, scripts, signals), the
// poll loop, timers, the output pipeline with faults and pacing, the device
// vanishing and coming back, the traffic log and trace, and the control
// sources with the common commands.
#include "sim_common.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace simc {

namespace {

// SIGTERM, SIGINT and SIGHUP, blocked and read from a descriptor in the
// main poll: a signal is never lost between two polls, whatever moment it
// comes at.
int gSignalFd = -1;

// The monotonic clock does not jump when the wall clock is set, so timers and due times hold.
double MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Writes a whole line if the reader keeps up, drops it otherwise: a test that
// pipes our stdout or stderr and never reads it must not stall the station.
void WriteIfRoom(int fd, const std::string& s) {
  // A timeout of 0 only asks whether there is room and returns at once.
  pollfd p{fd, POLLOUT, 0};
  if (poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return;
  [[maybe_unused]] auto r = write(fd, s.data(), s.size());
}

std::vector<std::string> SplitWords(const std::string& line) {
  // A '#' cuts the line even inside a word: "echo a#b" becomes "echo a".
  std::string s = line.substr(0, line.find('#'));
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string t; in >> t;) w.push_back(t);
  if (!w.empty()) {
    // Only the command word is lowered; arguments such as item names keep their case.
    for (auto& c : w[0]) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return w;
}

constexpr size_t kMaxQueued = 65536;  // unread output beyond this is dropped

// A time on the clock of "clock" (ms, a fraction allowed).
bool ParseMs(const std::string& s, double& v) {
  char* end = nullptr;
  // strtod also takes "inf" and "nan", which isfinite turns away. Negative times pass.
  v = std::strtod(s.c_str(), &end);
  return !s.empty() && end != nullptr && *end == '\0' && std::isfinite(v);
}

}  // namespace

// Zero of the clock behind NowMs: log stamps, timers, due times and the "clock" command all count
// from here.
Sim::Sim() { dStart = MonotonicMs(); }

// Run removes the link and FIFO itself and clears their names, so the unlinks here serve when Run
// was not reached, such as after a failed Open.
Sim::~Sim() {
  if (!sLinkMade.empty()) unlink(sLinkMade.c_str());
  if (!sFifoMade.empty()) unlink(sFifoMade.c_str());
  if (pLog) fclose(pLog);
  for (auto& s : xSources) {
    // Descriptor 0 is stdin, shared with the parent, and is left open.
    if (s->nFd > 0) close(s->nFd);
  }
}

double Sim::NowMs() const { return MonotonicMs() - dStart; }

// The allowed kinds must be set before Apply checks against them. A "seed=" in sFaults overrides
// nFaultSeed, as it is applied later.
bool Sim::SetUpFaults(const CommonOptions& o, uint32_t nOwnFaults, std::string& err) {
  nAllowedFaults = kCommonFaults | nOwnFaults;
  xDice.Seed(o.nFaultSeed);
  return o.sFaults.empty() || xDice.Apply(o.sFaults, nAllowedFaults, err);
}

// The link is replaced in one step (a new link renamed over the old one), so
// a driver's port scan never finds it missing or half made.
bool Sim::MakeLink(std::string& err) {
  const std::string tmp = xOpt.sLink + ".new";
  // A leftover of this name would make symlink fail.
  unlink(tmp.c_str());
  if (symlink(xPty.SlavePath().c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), xOpt.sLink.c_str()) != 0) {
    // The text is built before unlink, which may change errno.
    err = "symlink " + xOpt.sLink + ": " + std::strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Gets everything ready that Run needs. On false, what was made so far stays recorded in the
// members for the destructor to undo.
bool Sim::Open(const CommonOptions& o) {
  xOpt = o;
  nDrop = o.nDropByte;
  nCorrupt = o.nCorruptByte;
  nDelay = o.nDelayMs;
  bSilent = o.bSilent;
  std::string err;
  // The pty comes first because the link and the first output line need its slave path.
  if (!xPty.Open(err)) {
    std::fprintf(stderr, "error: %s\n", err.c_str());
    return false;
  }
  if (!o.sLog.empty()) {
    pLog = std::fopen(o.sLog.c_str(), "w");
    if (!pLog) {
      std::fprintf(stderr, "error: cannot write %s: %s\n", o.sLog.c_str(), std::strerror(errno));
      return false;
    }
  }
  if (!o.sLink.empty()) {
    struct stat st {};
    // lstat looks at the link itself, so a link whose target is gone is still found, and a real
    // file at that path is refused rather than removed.
    if (lstat(o.sLink.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        std::fprintf(stderr, "error: %s exists and is not a symlink\n", o.sLink.c_str());
        return false;
      }
      unlink(o.sLink.c_str());  // a stale link of an earlier run
    }
    if (!MakeLink(err)) {
      std::fprintf(stderr, "error: %s\n", err.c_str());
      return false;
    }
    // Set only once the link exists: a non-empty sLinkMade means the link is ours to remove, and
    // to restore after a vanish.
    sLinkMade = o.sLink;
  }
  // stdin unless it is closed; the terminal or pipe stays blocking (shared
  // with our parent), we read only what poll says is there.
  if (fcntl(0, F_GETFD) != -1) {
    auto s = std::make_unique<Source>();
    s->sName = "stdin";
    s->nFd = 0;
    xSources.push_back(std::move(s));
  }
  if (!o.sControl.empty()) {
    struct stat st {};
    if (stat(o.sControl.c_str(), &st) != 0) {
      if (mkfifo(o.sControl.c_str(), 0600) != 0) {
        std::fprintf(stderr, "error: mkfifo %s: %s\n", o.sControl.c_str(), std::strerror(errno));
        return false;
      }
      // Remembered only if we made it; a FIFO that was there before is left in place at exit.
      sFifoMade = o.sControl;
    }
    // Read-write so that writers coming and going never give us end of file.
    const int fd = open(o.sControl.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "error: open %s: %s\n", o.sControl.c_str(), std::strerror(errno));
      return false;
    }
    auto s = std::make_unique<Source>();
    s->sName = o.sControl;
    s->nFd = fd;
    xSources.push_back(std::move(s));
  }
  for (const auto& path : o.xScripts) {
    std::ifstream in(path);
    if (!in) {
      std::fprintf(stderr, "error: cannot read script %s\n", path.c_str());
      return false;
    }
    auto s = std::make_unique<Source>();
    s->sName = path;
    s->bScript = true;
    // The script is read whole here, so later edits to the file do not affect the run.
    for (std::string line; std::getline(in, line);) s->xLines.push_back(line);
    xSources.push_back(std::move(s));
  }
  if (gSignalFd < 0) {
    sigset_t xSignals;
    sigemptyset(&xSignals);
    sigaddset(&xSignals, SIGTERM);
    sigaddset(&xSignals, SIGINT);
    sigaddset(&xSignals, SIGHUP);
    // The signals must be blocked before they are read through signalfd, or their default action
    // would still end the process.
    if (sigprocmask(SIG_BLOCK, &xSignals, nullptr) != 0) return false;
    gSignalFd = signalfd(-1, &xSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (gSignalFd < 0) {
      std::fprintf(stderr, "error: signalfd: %s\n", std::strerror(errno));
      return false;
    }
  }
  // A reader that closes our stdout or stderr then causes a failed write instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  std::string first = "PTY " + xPty.SlavePath() + "\n";
  if (!sLinkMade.empty()) first += "LINK " + sLinkMade + "\n";
  // A plain write, not WriteIfRoom: a client needs this line to find the pty, so it may wait for
  // room.
  [[maybe_unused]] auto r = write(1, first.data(), first.size());
  if (pLog) {
    std::fprintf(pLog, "%10.3f # pty %s%s%s\n", NowMs(), xPty.SlavePath().c_str(), sLinkMade.empty() ? "" : " link ",
                 sLinkMade.c_str());
    std::fflush(pLog);
  }
  return true;
}

// ------------------------------------------------------------- trace, log

void Sim::Note(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // Longer text is cut at 1023 characters; line has room left for the time stamp. LogBytes builds
  // a string instead, so its hex dumps are not cut.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  char line[1100];
  std::snprintf(line, sizeof line, "%10.3f # %s\n", NowMs(), buf);
  if (pLog) {
    std::fputs(line, pLog);
    std::fflush(pLog);
  }
  if (!xOpt.bQuiet) WriteIfRoom(2, line);
}

void Sim::LogBytes(const char* dir, const uint8_t* p, size_t n) {
  // Nobody would see the line, so the hex text is not built.
  if (!pLog && xOpt.bQuiet) return;
  char head[32];
  std::snprintf(head, sizeof head, "%10.3f %s ", NowMs(), dir);
  const std::string line = head + HexString(p, n) + "\n";
  if (pLog) {
    std::fputs(line.c_str(), pLog);
    std::fflush(pLog);
  }
  if (!xOpt.bQuiet) WriteIfRoom(2, line);
}

void Sim::Out(const std::string& line) { WriteIfRoom(1, line + "\n"); }

// ---------------------------------------------------------------- timers

int Sim::After(unsigned ms, std::function<void()> fn) {
  const int id = ++nTimerId;
  xTimers.emplace(NowMs() + ms, std::make_pair(id, std::move(fn)));
  return id;
}

// Finds only timers still in xTimers; an id that has already been taken out to run, or is unknown,
// changes nothing.
void Sim::Cancel(int id) {
  for (auto it = xTimers.begin(); it != xTimers.end(); ++it) {
    if (it->second.first == id) {
      xTimers.erase(it);
      return;
    }
  }
}

void Sim::RunTimers() {
  // One pass: a timer set by a timer for "now" waits for the next round.
  const double now = NowMs();
  // Due timers leave xTimers before the first one runs, so their functions can call After and
  // Cancel without upsetting this loop.
  std::vector<std::function<void()>> due;
  while (!xTimers.empty() && xTimers.begin()->first <= now) {
    due.push_back(std::move(xTimers.begin()->second.second));
    xTimers.erase(xTimers.begin());
  }
  for (auto& fn : due) fn();
}

// ------------------------------------------------------- output pipeline

void Sim::Send(const Bytes& b) { Enqueue(b, true); }
void Sim::SendLate(const Bytes& b, unsigned nLateMs) { Enqueue(b, true, nLateMs); }
// Skips silence, delays and faults, but the bytes still queue behind earlier output and keep the
// pacing.
void Sim::SendRaw(const Bytes& b) { Enqueue(b, false); }

// Common path of the three sends: checks for a missing device and silence, rolls the faults, then
// gives each byte its due time and queues it. Flush does the writing.
void Sim::Enqueue(const Bytes& b, bool faults, unsigned nLateMs) {
  if (b.empty()) return;
  if (bGone) {
    Note("device gone, not sent: %s", HexString(b.data(), b.size()).c_str());
    return;
  }
  const double now = NowMs();
  // A timed silence has no timer; it ends when the first write after its time gets here. -1 means
  // no end time is set, so bSilent then lasts until changed by command.
  if (faults && dSilentUntil >= 0 && now >= dSilentUntil) {
    dSilentUntil = -1;
    bSilent = false;
  }
  if (faults && dFaultSilentUntil >= 0 && now >= dFaultSilentUntil) dFaultSilentUntil = -1;
  if (faults && (bSilent || dFaultSilentUntil >= 0)) {
    Note("silent, not sent: %s", HexString(b.data(), b.size()).c_str());
    return;
  }
  double extra = nLateMs;
  if (faults) {
    // The random faults of a whole write, then those of each byte.
    if (xDice.Roll(Fault::Vanish)) {
      Note("fault: the device vanishes before sending %s", HexString(b.data(), b.size()).c_str());
      Vanish(xDice.Length(Fault::Vanish));
      return;
    }
    if (xDice.Roll(Fault::Silence)) {
      const unsigned ms = xDice.Length(Fault::Silence);
      // This write and the later ones sent with faults are lost until that time.
      dFaultSilentUntil = now + ms;
      Note("fault: silent for %u ms, not sent: %s", ms, HexString(b.data(), b.size()).c_str());
      return;
    }
    if (xDice.Roll(Fault::Delay)) {
      // Late for two reasons is as late as the later.
      extra = std::max(extra, static_cast<double>(xDice.Length(Fault::Delay)));
      Note("fault: %.0f ms late: %s", extra, HexString(b.data(), b.size()).c_str());
    }
  }
  // With nDelay 200 and nLateMs 1000 the bytes are due 1200 ms from now. A random delay of 700
  // would not change that, as the larger of the two extras counts.
  double due = now + (faults ? nDelay : 0) + extra;
  // Bytes must not overtake those queued before them: if the last one is due at 1500, new ones are
  // due at 1500 at the earliest.
  if (!xOut.empty()) due = std::max(due, xOut.back().dDue);
  for (uint8_t c : b) {
    // The counter runs across writes: 3 drops the third byte from now, then rests at 0, which
    // means off. The dropped byte skips the checks below, so it does not count for nCorrupt.
    if (faults && nDrop && --nDrop == 0) {
      Note("fault: dropped %02X", c);
      continue;
    }
    if (faults && nCorrupt && --nCorrupt == 0) {
      Note("fault: corrupted %02X to %02X", c, c ^ 0xFF);
      c ^= 0xFF;
    }
    if (faults && xDice.Roll(Fault::Drop)) {
      Note("fault: dropped %02X", c);
      continue;
    }
    if (faults && xDice.Roll(Fault::Corrupt)) {
      // The mask is 1 to 255, never 0, so the byte does change.
      const uint8_t m = static_cast<uint8_t>(1 + xDice.Pick(Fault::Corrupt, 255));
      Note("fault: corrupted %02X to %02X", c, c ^ m);
      c ^= m;
    }
    xOut.push_back({due, c});
  }
  // The oldest bytes go first and the newest stay.
  if (xOut.size() > kMaxQueued) {
    Note("output not read, %zu bytes dropped", xOut.size() - kMaxQueued);
    while (xOut.size() > kMaxQueued) xOut.pop_front();
  }
  // Bytes due now go out at once instead of waiting for the next round of the loop.
  Flush();
}

void Sim::DiscardOutput() {
  if (!xOut.empty()) Note("discarded %zu bytes not sent", xOut.size());
  xOut.clear();
  xPty.FlushToSlave();
}

// Writes the bytes that are due and, with pacing, whose slot on the line has come. The rest stays
// in xOut for a later call.
void Sim::Flush() {
  if (xPty.Master() < 0) return;
  const double now = NowMs();
  // Ten bit times per byte in ms: about 1.04 at 9600 baud. 0 means no pacing.
  const double byteMs = xOpt.nPaceBaud ? 10000.0 / xOpt.nPaceBaud : 0;
  Bytes chunk;
  size_t n = 0;
  double slot = dLastByte;
  for (; n < xOut.size() && xOut[n].dDue <= now; ++n) {
    if (byteMs > 0) {
      // With the last byte at 100, 1 ms per byte and now at 103.5, bytes already due get 101, 102
      // and 103 and go out together; the one at 104 waits.
      const double at = std::max(xOut[n].dDue, slot + byteMs);
      if (at > now) break;
      slot = at;
    }
    chunk.push_back(xOut[n].c);
  }
  if (chunk.empty()) return;
  const ssize_t w = write(xPty.Master(), chunk.data(), chunk.size());
  if (w <= 0) return;  // full: poll tells us when there is room
  LogBytes("TX", chunk.data(), static_cast<size_t>(w));
  if (byteMs > 0) {
    // Keep the ideal schedule of the bytes written, not the wake-up time.
    slot = dLastByte;
    // Counted again over w bytes, since the write may have taken fewer than the chunk held.
    for (ssize_t i = 0; i < w; ++i) slot = std::max(xOut[i].dDue, slot + byteMs);
    dLastByte = slot;
  }
  xOut.erase(xOut.begin(), xOut.begin() + w);
}

// --------------------------------------------------------------- control

void Sim::Command(const std::string& line) { RunLine(nullptr, line); }

// Runs queued lines until one makes the source wait, the queue is empty or the simulator stops.
// Whatever ends a wait must call Pump again, as the sleep timer and ReadMaster do.
void Sim::Pump(Source& s) {
  while (!s.bWaiting && !s.xLines.empty() && bRun) {
    std::string line = s.xLines.front();
    s.xLines.pop_front();
    RunLine(&s, line);
  }
  // bEof makes sure END is printed once. A script whose last line is a sleep prints it only when
  // the sleep is over.
  if (s.bScript && !s.bWaiting && s.xLines.empty() && !s.bEof) {
    s.bEof = true;
    Out("END " + s.sName);
  }
}

void Sim::RunLine(Source* s, const std::string& line) {
  const auto w = SplitWords(line);
  if (w.empty()) return;
  if (pLog) {
    std::fprintf(pLog, "%10.3f # control: %s\n", NowMs(), line.c_str());
    std::fflush(pLog);
  }
  std::string reply;
  // Common commands go first, so a station cannot redefine them. 0 means not known here, below 0
  // an error with its text in reply, 1 done, 2 no answer now.
  int r = CommonCommand(s, w, reply);
  if (r == 0 && pStation) r = pStation->OnCommand(w, reply);
  if (r == 0) {
    r = -1;
    reply = "unknown command: " + w[0];
  }
  if (r < 0) {
    Note("control error: %s", reply.c_str());
    Out("ERR " + reply);
  } else if (r == 1) {
    Out(reply.empty() ? "OK" : "OK " + reply);
  }
  // r == 2: a command that answers later (sleep, wait-rx) or not at all.
}

int Sim::CommonCommand(Source* s, const std::vector<std::string>& w, std::string& reply) {
  const std::string& c = w[0];
  unsigned long n = 0;
  // Puts word i into n, or def if the word is missing; false if it is not a number.
  auto number = [&](size_t i, unsigned long def) {
    if (w.size() <= i) {
      n = def;
      return true;
    }
    return ParseUnsigned(w[i], n);
  };
  if (c == "sleep" || c == "wait-rx") {
    if (c == "sleep" && (w.size() != 2 || !number(1, 0))) {
      reply = "usage: sleep MS";
      return -1;
    }
    if (!s) return 1;  // no source to pause
    s->bWaiting = true;
    // The timer keeps a bare pointer. That holds because xSources owns each Source through a
    // unique_ptr and entries are not removed during the run.
    Source* src = s;
    if (c == "sleep") {
      After(static_cast<unsigned>(n), [this, src] {
        src->bWaiting = false;
        Pump(*src);
      });
    } else {
      // ReadMaster clears both flags when the next bytes arrive. A sleeping source has no bWaitRx
      // and is not woken by them.
      src->bWaitRx = true;
    }
    return 2;
  }
  if (c == "raw") {
    Bytes b;
    if (!ParseHexBytes(w, 1, b)) {
      reply = "usage: raw HEX...";
      return -1;
    }
    // Despite the command's name this is Send, not SendRaw, so silence, delay and faults apply.
    Send(b);
    return 1;
  }
  if (c == "drop" || c == "corrupt") {
    // 0 is refused because a counter of 0 means off. Without N the next byte is hit.
    if (!number(1, 1) || n == 0) {
      reply = "usage: " + c + " [N]";
      return -1;
    }
    (c == "drop" ? nDrop : nCorrupt) = static_cast<unsigned>(n);
    return 1;
  }
  if (c == "delay") {
    if (w.size() != 2 || !number(1, 0)) {
      reply = "usage: delay MS";
      return -1;
    }
    // Applies to later writes; bytes already queued keep their due time.
    nDelay = static_cast<unsigned>(n);
    return 1;
  }
  if (c == "silent") {
    if (w.size() != 2) {
      reply = "usage: silent on|off|MS";
      return -1;
    }
    if (w[1] == "on") {
      bSilent = true;
      // Clears the end of an earlier timed silence, which would otherwise switch this one off.
      dSilentUntil = -1;
    } else if (w[1] == "off") {
      bSilent = false;
      dSilentUntil = -1;
      dFaultSilentUntil = -1;  // a random silence too
    } else if (number(1, 0)) {
      bSilent = true;
      dSilentUntil = NowMs() + n;
    } else {
      reply = "usage: silent on|off|MS";
      return -1;
    }
    return 1;
  }
  if (c == "discard") {
    DiscardOutput();
    return 1;
  }
  if (c == "baud") {
    reply = std::to_string(LineBaud());
    return 1;
  }
  if (c == "rx") {  // lets a client know its bytes were taken
    reply = std::to_string(nRxCount);
    return 1;
  }
  if (c == "clock") {  // the time the held log counts in
    char sNow[32];
    std::snprintf(sNow, sizeof sNow, "%.1f", NowMs());
    reply = sNow;
    return 1;
  }
  if (c == "held") {
    double dFrom = 0, dTo = 0;
    if (w.size() != 4 || !ParseMs(w[2], dFrom) || !ParseMs(w[3], dTo)) {
      reply = "usage: held ITEM FROM-MS TO-MS";
      return -1;
    }
    // Values are joined by spaces; if the item held none in the span, the answer is a bare OK.
    for (const std::string& v : xHeld.During(w[1], dFrom, dTo)) reply += (reply.empty() ? "" : " ") + v;
    return 1;
  }
  if (c == "echo") {
    for (size_t i = 1; i < w.size(); ++i) reply += (i > 1 ? " " : "") + w[i];
    return 1;
  }
  if (c == "quit") {
    // Only marks the end, so the OK for this command is still printed.
    Stop(0);
    return 1;
  }
  if (c == "faults" || c == "vanish" || c == "pty") return FaultCommand(w, reply);
  return 0;
}

int Sim::FaultCommand(const std::vector<std::string>& w, std::string& reply) {
  const std::string& c = w[0];
  if (c == "pty") {
    reply = bGone ? "gone" : xPty.SlavePath();
    return 1;
  }
  if (c == "vanish") {
    unsigned long n = 0;
    if (w.size() != 2 || !ParseUnsigned(w[1], n) || n == 0 || n > 3600000) {
      reply = "usage: vanish MS";
      return -1;
    }
    if (bGone) {
      reply = "the device is gone already";
      return -1;
    }
    // No Roll takes place for a commanded vanish, so it is counted by hand for "faults stats".
    xDice.Count(Fault::Vanish);
    Vanish(static_cast<unsigned>(n));
    return 1;
  }
  if (w.size() == 1) {
    reply = xDice.Settings(nAllowedFaults);
    return 1;
  }
  if (w.size() == 2 && w[1] == "off") {
    xDice.Off();
    Note("random faults off");
    return 1;
  }
  if (w.size() == 2 && w[1] == "stats") {
    reply = xDice.Counts(nAllowedFaults) + " back=" + std::to_string(nReturns);
    return 1;
  }
  std::string sFaults;
  // Words are joined with commas for Apply, so "faults drop=0.1 cut=0.2" and "faults
  // drop=0.1,cut=0.2" mean the same.
  for (size_t i = 1; i < w.size(); ++i) sFaults += (i > 1 ? "," : "") + w[i];
  std::string err;
  if (!xDice.Apply(sFaults, nAllowedFaults, err)) {
    reply = "faults: " + err;
    return -1;
  }
  Note("random faults: %s", xDice.Settings(nAllowedFaults).c_str());
  return 1;
}

// ------------------------------------------------------ vanish and return

bool Sim::Vanish(unsigned ms) {
  // One absence at a time, so only one Return is pending.
  if (bGone) return false;
  Note("device gone for %u ms", ms);
  xOut.clear();
  // No link to a pty that no longer exists: its number may soon be another
  // program's.
  if (!sLinkMade.empty()) unlink(sLinkMade.c_str());
  // The station hears of it while the pty is still open.
  if (pStation) pStation->OnDevice(false);
  xPty.Close();
  bGone = true;
  After(ms, [this] { Return(); });
  return true;
}

void Sim::Return() {
  std::string err;
  if (!xPty.Open(err)) {
    Note("device cannot come back yet: %s", err.c_str());
    // bGone stays true until an attempt succeeds, so output is noted and dropped meanwhile.
    After(100, [this] { Return(); });
    return;
  }
  // Cleared before OnDevice(true), so the station can already send from that call.
  bGone = false;
  // Far in the past, so pacing does not hold back the first byte on the new pty.
  dLastByte = -1e9;
  if (pStation) pStation->OnDevice(true);
  if (!sLinkMade.empty() && !MakeLink(err)) Note("%s", err.c_str());
  ++nReturns;
  Note("device back on %s", xPty.SlavePath().c_str());
}

void Sim::ReadSource(Source& s) {
  char buf[4096];
  const ssize_t r = read(s.nFd, buf, sizeof buf);
  if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
    s.bEof = true;
    // A last line without a newline still runs.
    if (!s.sPartial.empty()) s.xLines.push_back(s.sPartial);
    s.sPartial.clear();
    Pump(s);
    return;
  }
  if (r < 0) return;
  s.sPartial.append(buf, static_cast<size_t>(r));
  for (size_t nl; (nl = s.sPartial.find('\n')) != std::string::npos;) {
    s.xLines.push_back(s.sPartial.substr(0, nl));
    // What follows the last newline stays in sPartial until the next read completes it.
    s.sPartial.erase(0, nl + 1);
  }
  Pump(s);
}

// ------------------------------------------------------------------ loop

void Sim::ReadMaster() {
  if (xPty.Master() < 0) return;
  // One status byte and up to 4096 bytes of data.
  uint8_t xPacket[4097];
  const ssize_t nRead = read(xPty.Master(), xPacket, sizeof xPacket);
  if (nRead <= 0) return;  // EAGAIN; EIO cannot happen while we hold the slave
  // Packet mode: a status byte first; data only behind a 0.
  if (xPacket[0] != TIOCPKT_DATA) {
    const bool bInput = xPacket[0] & TIOCPKT_FLUSHREAD;
    const bool bOutput = xPacket[0] & TIOCPKT_FLUSHWRITE;
    if (pLog && (bInput || bOutput)) {
      std::fprintf(pLog, "%10.3f # line purged:%s%s\n", NowMs(), bInput ? " input" : "", bOutput ? " output" : "");
      std::fflush(pLog);
    }
    if (pStation && (bInput || bOutput)) pStation->OnPurge(bInput, bOutput);
    return;
  }
  uint8_t* buf = xPacket + 1;
  const ssize_t r = nRead - 1;
  if (r <= 0) return;
  LogBytes("RX", buf, static_cast<size_t>(r));
  nRxCount += static_cast<uint64_t>(r);
  // Waiting sources are released here but pumped only after OnBytes, so the command after a
  // "wait-rx" runs when the station has handled these bytes.
  for (auto& s : xSources) {
    if (s->bWaitRx) {
      s->bWaitRx = false;
      s->bWaiting = false;
    }
  }
  if (pStation) pStation->OnBytes(buf, static_cast<size_t>(r));
  for (auto& s : xSources) Pump(*s);
}

// Must follow the same rule as Flush, the later of due time and next slot, or the loop would wake
// too early or too late.
double Sim::NextSendAt() const {
  if (xOut.empty()) return 1e300;
  double at = xOut.front().dDue;
  if (xOpt.nPaceBaud) at = std::max(at, dLastByte + 10000.0 / xOpt.nPaceBaud);
  return at;
}

int Sim::NextTimeoutMs() const {
  double next = 1000;  // wake now and then anyway (timed silence)
  const double now = NowMs();
  if (!xTimers.empty()) next = std::min(next, xTimers.begin()->first - now);
  if (!xOut.empty()) next = std::min(next, NextSendAt() - now);
  if (next <= 0) return 0;
  // Rounded up: 0.2 ms cut to 0 would make the loop spin until the time came.
  return static_cast<int>(std::ceil(next));
}

// Run leaves its loop at the next check of bRun and returns this code.
void Sim::Stop(int code) {
  nExit = code;
  bRun = false;
}

int Sim::Run(Station& st) {
  pStation = &st;
  bRun = true;
  // The station starts before any queued command can reach it.
  st.OnStart();
  for (auto& s : xSources) Pump(*s);
  while (bRun) {
    std::vector<pollfd> fds;
    // Entry 0 is the pty and entry 1 the signals; sources follow from 2, in the order of polled.
    // poll skips a negative descriptor.
    fds.push_back({xPty.Master(), static_cast<short>(POLLIN | (xOut.empty() ? 0 : POLLOUT)), 0});
    fds.push_back({gSignalFd, POLLIN, 0});
    std::vector<Source*> polled;
    for (auto& s : xSources) {
      // A source at its end would be reported ready on each poll and keep the loop busy.
      if (s->nFd >= 0 && !s->bEof) {
        fds.push_back({s->nFd, POLLIN, 0});
        polled.push_back(s.get());
      }
    }
    // POLLOUT alone would spin while output waits for its time.
    if (!xOut.empty() && NextSendAt() > NowMs()) fds[0].events = POLLIN;
    const int r = poll(fds.data(), fds.size(), NextTimeoutMs());
    // After EINTR the round goes on, so timers and output still get their turn.
    if (r < 0 && errno != EINTR) break;
    if (r > 0) {
      if (fds[1].revents & POLLIN) {
        signalfd_siginfo xInfo{};
        [[maybe_unused]] auto n = read(gSignalFd, &xInfo, sizeof xInfo);
        Note("signal, exiting");
        break;
      }
      if (fds[0].revents & POLLIN) ReadMaster();
      for (size_t i = 0; i < polled.size(); ++i) {
        // A pipe whose writer has closed may report POLLHUP alone; the read then finds the end of
        // file.
        if (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) ReadSource(*polled[i]);
      }
    }
    // Timers run before Flush, so what they queue for now leaves in the same round.
    RunTimers();
    Flush();
    if (xOpt.bExitOnEof) {
      for (auto& s : xSources) {
        // Input that ended is not enough: its queued lines must have run and a last "sleep" or
        // "wait-rx" must be over. Other sources are not waited for.
        if (s->nFd == 0 && s->bEof && s->xLines.empty() && !s->bWaiting) {
          Note("end of stdin, exiting");
          bRun = false;
        }
      }
    }
  }
  bRun = false;
  pStation = nullptr;
  if (!sLinkMade.empty()) {
    unlink(sLinkMade.c_str());
    // Cleared so that the destructor does not unlink the path again, when something else may have
    // been made there.
    sLinkMade.clear();
  }
  if (!sFifoMade.empty()) {
    unlink(sFifoMade.c_str());
    sFifoMade.clear();
  }
  xPty.Close();
  return nExit;
}

}  // namespace simc
