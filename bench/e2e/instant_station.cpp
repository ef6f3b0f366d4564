// The station loop, the two parsers and their answers.
//
// Order: set-up and loop; first-byte stamp; XpressNet; DCC++; output.
#include "instant_station.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "call_count.h"
#include "probes.h"

namespace bench {

// ---- set-up and loop ------------------------------------------------------------------

InstantStation::InstantStation(StationKind eKind) : eKind_(eKind) {
  if (!pty_.Ok() || pipe2(nWake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  bOk_ = true;
  thread_ = std::thread([this] { Run(); });
}

InstantStation::~InstantStation() {
  if (thread_.joinable()) {
    const char c = 1;
    (void)!write(nWake_[1], &c, 1);
    thread_.join();
  }
  for (int fd : nWake_)
    if (fd >= 0) close(fd);
}

void InstantStation::Run() {
  // Not the driver's: what this thread allocates or locks is not counted.
  ExcludeThisThreadFromCounts();
  // Paced bytes are timed to the microsecond, not to the default 50 us slack.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  uint8_t buf[256];
  for (;;) {
    pollfd p[2] = {{pty_.MasterFd(), POLLIN, 0}, {nWake_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents != 0) return;
    if (p[0].revents & POLLIN) {
      const int64_t nNow = NowNs();
      const ssize_t n = read(pty_.MasterFd(), buf, sizeof buf);
      if (n <= 0) continue;
      if (bArmed_.exchange(false)) {
        {
          std::lock_guard<std::mutex> guard(xFirstMutex_);
          nFirstByteNs_ = nNow;
        }
        xFirstCv_.notify_all();
      }
      nRx_.fetch_add(uint64_t(n));
      OnBytes(buf, size_t(n), nNow);
    } else if (p[0].revents & (POLLHUP | POLLERR)) {
      // No slave open for a moment (the held one keeps this rare).
      poll(nullptr, 0, 5);
    }
  }
}

// Paced, each byte is taken to arrive one byte time after the one before,
// or after nNow (when they were read) when the line was quiet: the
// pseudo-terminal hands over a whole command at once.
void InstantStation::OnBytes(const uint8_t* b, size_t n, int64_t nNow) {
  const unsigned nBaud = nPaceBaud_.load();
  const int64_t nByteNs = nBaud > 0 ? 10 * int64_t(1000000000) / nBaud : 0;
  for (size_t i = 0; i < n; i++) {
    if (nByteNs > 0) nRxEndNs_ = std::max(nNow, nRxEndNs_) + nByteNs;
    OnByte(b[i]);
  }
}

void InstantStation::OnByte(uint8_t c) {
  if (eKind_ == StationKind::XpressNetUsb) {
    // From the PC an LI-USB takes only frames that start FF FE.
    if (nCmd_ == 0 && c != 0xFF) return;
    if (nCmd_ == 1 && c != 0xFE) {
      nCmd_ = c == 0xFF ? 1 : 0;
      return;
    }
    cCmd_[nCmd_++] = c;
    if (nCmd_ == 3) nWanted_ = 3 + (c & 0x0F) + 1;
    if (nCmd_ >= 3 && nCmd_ == nWanted_) {
      OnXpnFrame();
      nCmd_ = 0;
    }
    return;
  }
  // DCC++: "<" starts afresh, ">" runs what was gathered.
  if (c == '<') {
    bInCommand_ = true;
    nCmd_ = 0;
    cCmd_[nCmd_++] = c;
    return;
  }
  if (!bInCommand_) return;
  if (nCmd_ < sizeof cCmd_ - 1) cCmd_[nCmd_++] = c;
  if (c == '>') {
    bInCommand_ = false;
    OnDccppCommand();
    nCmd_ = 0;
  }
}

// ---- first-byte stamp -----------------------------------------------------------------

void InstantStation::ArmFirstByte() {
  {
    std::lock_guard<std::mutex> guard(xFirstMutex_);
    nFirstByteNs_ = 0;
  }
  bArmed_.store(true);
}

bool InstantStation::WaitFirstByte(int64_t* pNs, int nTimeoutMs) {
  std::unique_lock<std::mutex> lock(xFirstMutex_);
  if (!xFirstCv_.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), [this] { return nFirstByteNs_ != 0; }))
    return false;
  *pNs = nFirstByteNs_;
  return true;
}

void InstantStation::Babble(size_t n) {
  // Neither an XpressNet frame start nor a DCC++ command: line noise.
  uint8_t chunk[256];
  std::memset(chunk, 'x', sizeof chunk);
  for (size_t nSent = 0; nSent < n; nSent += sizeof chunk) WriteAll(chunk, std::min(sizeof chunk, n - nSent));
}

std::string InstantStation::LastCommand() {
  std::lock_guard<std::mutex> guard(xLastMutex_);
  return std::string(reinterpret_cast<const char*>(cLast_), nLast_);
}

void InstantStation::KeepCommand(const uint8_t* p, size_t n) {
  std::lock_guard<std::mutex> guard(xLastMutex_);
  nLast_ = n < sizeof cLast_ ? n : sizeof cLast_;
  std::memcpy(cLast_, p, nLast_);
}

// ---- XpressNet --------------------------------------------------------------------------

namespace {

struct XpnAnswer {
  uint8_t cHeader;     // the command's header byte (with its length)
  int nFirst;          // its first data byte, -1: any
  uint8_t cAnswer[6];  // answer frame without its check byte
  int nAnswer;
  uint8_t cBroadcast[3];  // broadcast after the answer, without check byte
  int nBroadcast;
};

// What an LI-USB with its station answers; anything else is acknowledged.
constexpr XpnAnswer kXpnAnswers[] = {
    {0xF0, -1, {0x02, 0x10, 0x11}, 3, {}, 0},                // interface version
    {0xF2, 0x01, {0xF2, 0x01, 0x1E}, 3, {}, 0},              // interface address
    {0x21, 0x21, {0x63, 0x21, 0x36, 0x00}, 4, {}, 0},        // station version
    {0x21, 0x24, {0x62, 0x22, 0x00}, 3, {}, 0},              // station status
    {0x21, 0x81, {0x01, 0x04}, 2, {0x61, 0x01}, 2},          // resume
    {0x21, 0x80, {0x01, 0x04}, 2, {0x61, 0x00}, 2},          // power off
    {0x80, -1, {0x01, 0x04}, 2, {0x81, 0x00}, 2},            // emergency stop
    {0xE3, 0x00, {0xE4, 0x04, 0x00, 0x00, 0x00}, 5, {}, 0},  // loco information
};

constexpr uint8_t kXpnAck[] = {0x01, 0x04};

}  // namespace

void InstantStation::OnXpnFrame() {
  uint8_t x = 0;
  for (size_t i = 2; i + 1 < nCmd_; i++) x ^= cCmd_[i];
  if (x != cCmd_[nCmd_ - 1]) return;  // a bad frame gets nothing here
  KeepCommand(cCmd_, nCmd_);
  if (bSilent_.load()) return;
  const uint8_t cHeader = cCmd_[2];
  const int nFirst = (cHeader & 0x0F) > 0 ? cCmd_[3] : -1;
  for (const XpnAnswer& a : kXpnAnswers) {
    if (a.cHeader != cHeader || (a.nFirst >= 0 && a.nFirst != nFirst)) continue;
    SendXpn(a.cAnswer, size_t(a.nAnswer), false);
    if (a.nBroadcast > 0) SendXpn(a.cBroadcast, size_t(a.nBroadcast), true);
    return;
  }
  SendXpn(kXpnAck, sizeof kXpnAck, false);
}

void InstantStation::SendXpn(const uint8_t* pFrame, size_t n, bool bBroadcast) {
  uint8_t out[16];
  out[0] = 0xFF;
  out[1] = bBroadcast ? 0xFD : 0xFE;
  uint8_t x = 0;
  for (size_t i = 0; i < n; i++) {
    out[2 + i] = pFrame[i];
    x ^= pFrame[i];
  }
  out[2 + n] = x;
  Send(out, n + 3);
}

// ---- DCC++ ----------------------------------------------------------------------------------

namespace {

constexpr char kBannerAnswer[] =
    "<p0><iDCC++ BASE STATION FOR ARDUINO MEGA / ARDUINO MOTOR SHIELD: V-1.2.1+ / Mar 21 2016 20:36:22>"
    "<N0: SERIAL><X><X>";

// Up to nMax decimal numbers after the command letter.
int ReadNumbers(const char* s, long* pValues, int nMax) {
  int n = 0;
  char* pEnd = nullptr;
  while (n < nMax) {
    const long v = std::strtol(s, &pEnd, 10);
    if (pEnd == s) break;
    pValues[n++] = v;
    s = pEnd;
  }
  return n;
}

}  // namespace

void InstantStation::OnDccppCommand() {
  KeepCommand(cCmd_, nCmd_);
  if (bSilent_.load()) return;
  cCmd_[nCmd_ - 1] = 0;  // the ">"
  const char cLetter = static_cast<char>(cCmd_[1]);
  long v[4] = {};
  const int n = ReadNumbers(reinterpret_cast<const char*>(cCmd_) + 2, v, 4);
  char out[160];
  int nOut = 0;
  switch (cLetter) {
    case 's': nOut = std::snprintf(out, sizeof out, "%s", kBannerAnswer); break;
    case 't':  // register, cab, speed, direction
      if (n == 4) nOut = std::snprintf(out, sizeof out, "<T%ld %ld %ld>", v[0], v[2] < 0 ? 0 : v[2], v[3]);
      break;
    case 'Y': {
      if (n >= 1 && v[0] >= 0 && v[0] <= 32) nS88Modules_ = int(v[0]);
      nOut = std::snprintf(out, sizeof out, "<y ");
      for (int i = 0; i < 2 * nS88Modules_; i++) out[nOut++] = '0';
      out[nOut++] = '>';
      break;
    }
    case 'R':  // CV, callback, sub-address: CV value 3
      if (n == 3) nOut = std::snprintf(out, sizeof out, "<r%ld|%ld|%ld 3>", v[1], v[2], v[0]);
      break;
    case '1':
    case '0': nOut = std::snprintf(out, sizeof out, "<p%c>", cLetter); break;
    case 'T': nOut = std::snprintf(out, sizeof out, "<O>"); break;
    case 'E': nOut = std::snprintf(out, sizeof out, "<e 0 0 0>"); break;
    default: break;  // the firmware answers nothing it does not know
  }
  if (nOut > 0) Send(out, size_t(nOut));
}

// ---- output ---------------------------------------------------------------------------------

void InstantStation::Send(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  if (const unsigned nBaud = nPaceBaud_.load(); nBaud > 0) {
    SendPaced(b, n, nBaud);
    return;
  }
  WriteAll(b, n);
  nAnswered_.fetch_add(1);
}

// Each byte leaves once it has crossed the line: one byte time after the
// one before, the first one byte time after the line was free (the last
// byte sent, the command's last byte received, or now).
void InstantStation::SendPaced(const uint8_t* b, size_t n, unsigned nBaud) {
  const int64_t nByteNs = 10 * int64_t(1000000000) / nBaud;
  int64_t nSlot = std::max({NowNs(), nLastByteNs_, nRxEndNs_});
  for (size_t i = 0; i < n; i++) {
    nSlot += nByteNs;
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nSlot)));
    WriteAll(b + i, 1);
  }
  nLastByteNs_ = nSlot;
  nAnswered_.fetch_add(1);
}

void InstantStation::WriteAll(const uint8_t* b, size_t n) {
  size_t nDone = 0;
  while (nDone < n) {
    const ssize_t k = write(pty_.MasterFd(), b + nDone, n - nDone);
    if (k > 0) {
      nDone += size_t(k);
      continue;
    }
    if (k < 0 && errno != EAGAIN && errno != EINTR) return;
    pollfd o{pty_.MasterFd(), POLLOUT, 0};
    poll(&o, 1, 50);
  }
}

}  // namespace bench
