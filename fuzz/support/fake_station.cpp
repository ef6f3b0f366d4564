// The fake station behind the port's system-call table.
//
// Order: the script format; the table; delivery; the calls; lock-step.
#include "fake_station.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "fuzz_check.h"
#include "posix/port_paths.h"
#include "virtual_clock.h"

namespace dgifuzz {

// ---- the script format --------------------------------------------------------------

Script ParseScript(const uint8_t* pData, size_t nSize) {
  // Each chunk is a control byte, a length byte and that many data bytes. With 82 03 AA BB the
  // chunk follows the previous one after kDelaysMs[2] and keeps just AA BB, because a length
  // beyond the input is cut to what is left.
  Script xScript;
  size_t i = 0;
  // A lone last byte can't form a header and is dropped; the test also keeps nSize - i below from
  // wrapping.
  while (i + 2 <= nSize) {
    Chunk c;
    c.bAfterPrevious = (pData[i] & 0x80) != 0;
    c.nDelayMs = kDelaysMs[pData[i] & 0x07];
    const size_t nLen = pData[i + 1];
    i += 2;
    const size_t nTake = nLen < nSize - i ? nLen : nSize - i;
    c.xBytes.assign(pData + i, pData + i + nTake);
    i += nTake;
    xScript.push_back(std::move(c));
  }
  return xScript;
}

// The inverse of ParseScript for a chunk of at most 255 bytes whose delay is in the table; a delay
// that isn't there is encoded as index 0.
Bytes EncodeChunk(const Chunk& c) {
  uint8_t nDelay = 0;
  for (uint8_t k = 0; k < 8; k++)
    if (kDelaysMs[k] == c.nDelayMs) nDelay = k;
  Bytes b = {static_cast<uint8_t>((c.bAfterPrevious ? 0x80 : 0) | nDelay), static_cast<uint8_t>(c.xBytes.size())};
  b.insert(b.end(), c.xBytes.begin(), c.xBytes.end());
  return b;
}

// Sums the delays alone. Time spent before a write that a chunk answers is not in it, so callers
// add their own margin.
int64_t ScriptSpanMs(const Script& xScript) {
  int64_t n = 0;
  for (const Chunk& c : xScript) n += c.nDelayMs;
  return n;
}

QuietLineBound::QuietLineBound(const Script& xScript, size_t nInputSize)
    : nEndMs_(VirtualNow() + ScriptSpanMs(xScript) + 60000), nTurnsLeft_(2 * nInputSize + 64) {}

// Gives up only when both the turns and the virtual time are used up. For a 10-byte input there
// are 84 turns, so the first 83 calls return true whatever the clock says; after that the clock
// decides.
bool QuietLineBound::Turn() {
  if (nTurnsLeft_ > 0) nTurnsLeft_--;
  return nTurnsLeft_ > 0 || VirtualNow() < nEndMs_;
}

// ---- the table ------------------------------------------------------------------------

namespace {
// No such folder: only the fake's own path opens.
constexpr char kPortDir[] = "/nonexistent/dgi-fuzz-ports";
}  // namespace

FakeStation::FakeStation(Script xScript, int nPort) : xScript_(std::move(xScript)) {
  ::setenv("DGI_PORT_DIR", kPortDir, 1);
  sPortPath_ = plat::posix::PortPath(nPort);
  nPrevDue_ = VirtualNow();
  xHost_ = std::this_thread::get_id();
  // Saved before Install replaces the entries, so that the destructor can put the previous table
  // back.
  xSaved_ = plat::posix::Syscalls();
  Install();
}

FakeStation::~FakeStation() { plat::posix::Syscalls() = xSaved_; }

// The entries capture this, so the station has to stay at its address and outlive every port call
// made through the table.
void FakeStation::Install() {
  plat::posix::PortSyscalls& t = plat::posix::Syscalls();
  t.open = [this](const char* s, int n) { return Open(s, n); };
  t.close = [this](int fd) { return Close(fd); };
  t.read = [this](int fd, void* p, unsigned long n) { return Read(fd, p, n); };
  t.write = [this](int fd, const void* p, unsigned long n) { return Write(fd, p, n); };
  t.poll = [this](pollfd* p, unsigned long n, int ms) { return Poll(p, n, ms); };
  t.ioctl = [this](int fd, unsigned long r, void* p) { return Ioctl(fd, r, p); };
  t.tcgetattr = [this](int fd, termios* p) { return TcGetAttr(fd, p); };
  t.tcsetattr = [this](int fd, int, const termios* p) { return TcSetAttr(fd, p); };
  t.tcflush = [this](int fd, int q) { return TcFlush(fd, q); };
  t.flock = [](int, int) { return 0; };
  t.pipe = [this](int fds[2]) { return Pipe(fds); };
}

std::vector<Bytes> FakeStation::Writes() {
  std::lock_guard<std::mutex> guard(xMutex_);
  return xWrites_;
}

size_t FakeStation::ChunksLeft() {
  std::lock_guard<std::mutex> guard(xMutex_);
  return xScript_.size() - nNext_;
}

// Outside the station's lock: the port layer's read-ahead is the reading
// thread's own.
size_t FakeStation::HeldByPort() const { return hPort_ != plat::kInvalidPort ? plat::HeldInput(hPort_) : 0; }

// Bytes the port layer has taken but not yet handed on still count as unread here, and BytesRead
// subtracts them: 10 bytes taken with 4 held are 6 read.
size_t FakeStation::Unread() {
  const size_t nHeld = HeldByPort();
  std::lock_guard<std::mutex> guard(xMutex_);
  return xInput_.size() - nInputPos_ + nHeld;
}

// A chunk waiting for a write that hasn't been made has no due time, so the line counts as quiet
// until that write happens. A chunk already due but not yet delivered keeps it from being quiet.
bool FakeStation::Quiet() {
  const size_t nHeld = HeldByPort();
  std::lock_guard<std::mutex> guard(xMutex_);
  return nHeld == 0 && nInputPos_ == xInput_.size() && DueTime() == INT64_MAX;
}

size_t FakeStation::BytesRead() {
  const size_t nHeld = HeldByPort();
  std::lock_guard<std::mutex> guard(xMutex_);
  return nBytesRead_ - nHeld;
}

// Write times are mixed in with the bytes, so the same frames sent at other virtual times give
// another digest. The read count here includes what the port layer still holds.
uint64_t FakeStation::Digest() {
  std::lock_guard<std::mutex> guard(xMutex_);
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  auto mix = [&h](uint64_t v) {
    for (int i = 0; i < 8; i++, v >>= 8) h = (h ^ (v & 0xFF)) * 1099511628211ull;
  };
  for (size_t i = 0; i < xWrites_.size(); i++) {
    mix(uint64_t(xWriteTimes_[i]));
    for (uint8_t c : xWrites_[i]) mix(c);
  }
  mix(nBytesRead_);
  return h;
}

int FakeStation::OpenCount() {
  std::lock_guard<std::mutex> guard(xMutex_);
  return nOpens_;
}

// ---- delivery -----------------------------------------------------------------------

int64_t FakeStation::DueTime() const {
  if (nNext_ >= xScript_.size()) return INT64_MAX;
  const Chunk& c = xScript_[nNext_];
  if (c.bAfterPrevious) return nPrevDue_ + c.nDelayMs;
  // The answer to the write it pairs with, never before the chunk ahead.
  if (nWriteIndex_ >= xWriteTimes_.size()) return INT64_MAX;
  // With a write at 100, the previous chunk due at 130 and a delay of 20, the answer is due at
  // 150, not 120.
  const int64_t nFrom = xWriteTimes_[nWriteIndex_] > nPrevDue_ ? xWriteTimes_[nWriteIndex_] : nPrevDue_;
  return nFrom + c.nDelayMs;
}

// Moves every chunk due by nNow into the input, in script order. The caller holds xMutex_.
void FakeStation::Deliver(int64_t nNow) {
  for (int64_t nDue = DueTime(); nDue <= nNow; nDue = DueTime()) {
    const Chunk& c = xScript_[nNext_];
    // The buffer is emptied only once it is fully read; otherwise nInputPos_ would no longer point
    // at the next unread byte.
    if (nInputPos_ == xInput_.size()) {
      xInput_.clear();
      nInputPos_ = 0;
    }
    xInput_.insert(xInput_.end(), c.xBytes.begin(), c.xBytes.end());
    // Only an answering chunk uses up a write, so the nth such chunk pairs with the nth device
    // write however many follow-on chunks lie between.
    if (!c.bAfterPrevious) nWriteIndex_++;
    // The due time is kept, not nNow, so a late look at the line doesn't shift the chunks that
    // follow.
    nPrevDue_ = nDue;
    nNext_++;
  }
}

bool FakeStation::IsDevice(int fd) const {
  auto it = xFds_.find(fd);
  return it != xFds_.end() && it->second.eKind == Kind::Device;
}

// ---- the calls -------------------------------------------------------------------------

int FakeStation::Open(const char* sPath, int) {
  std::lock_guard<std::mutex> guard(xMutex_);
  if (sPortPath_.empty() || sPath != sPortPath_) {
    errno = ENOENT;
    return -1;
  }
  // Numbers only count up, so a closed descriptor is not handed out again and later calls on it
  // fail with EBADF.
  const int fd = nNextFd_++;
  xFds_[fd] = Fd{Kind::Device};
  termios tio{};
  tio.c_cflag = CS8 | CREAD | CLOCAL;  // before the speed: Linux keeps it in c_cflag
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  xTermios_[fd].assign(reinterpret_cast<uint8_t*>(&tio), reinterpret_cast<uint8_t*>(&tio) + sizeof tio);
  nOpens_++;
  return fd;
}

int FakeStation::Close(int fd) {
  std::lock_guard<std::mutex> guard(xMutex_);
  if (xFds_.erase(fd) == 0) {
    errno = EBADF;
    return -1;
  }
  xTermios_.erase(fd);
  return 0;
}

long FakeStation::Read(int fd, void* pBuf, unsigned long n) {
  std::lock_guard<std::mutex> guard(xMutex_);
  auto it = xFds_.find(fd);
  if (it == xFds_.end()) {
    errno = EBADF;
    return -1;
  }
  if (it->second.eKind == Kind::WakeRead) {
    if (!it->second.bWake || n == 0) {
      errno = EAGAIN;
      return -1;
    }
    // The wake-up is a flag, not a queue: several writes before this read yield a single byte.
    it->second.bWake = false;
    static_cast<uint8_t*>(pBuf)[0] = 1;
    return 1;
  }
  if (it->second.eKind != Kind::Device) {
    errno = EBADF;
    return -1;
  }
  // A read takes what has arrived by now and never waits or moves the clock; an empty line gives
  // EAGAIN, and waiting is left to Poll.
  Deliver(VirtualNow());
  const size_t nHave = xInput_.size() - nInputPos_;
  if (nHave == 0) {
    errno = EAGAIN;
    return -1;
  }
  const size_t nTake = n < nHave ? n : nHave;
  std::memcpy(pBuf, xInput_.data() + nInputPos_, nTake);
  nInputPos_ += nTake;
  nBytesRead_ += nTake;
  return long(nTake);
}

long FakeStation::Write(int fd, const void* pBuf, unsigned long n) {
  std::lock_guard<std::mutex> guard(xMutex_);
  auto it = xFds_.find(fd);
  if (it == xFds_.end()) {
    errno = EBADF;
    return -1;
  }
  if (it->second.eKind == Kind::WakeWrite) {
    // The read end may already be closed; the write then succeeds without waking anything.
    auto pair = xFds_.find(it->second.nPair);
    if (pair != xFds_.end()) pair->second.bWake = true;
    xCv_.notify_all();
    return long(n);
  }
  if (it->second.eKind != Kind::Device) {
    errno = EBADF;
    return -1;
  }
  const uint8_t* p = static_cast<const uint8_t*>(pBuf);
  // Each call is recorded as one frame, and its time goes in at the same index, which DueTime and
  // Digest rely on.
  xWrites_.emplace_back(p, p + n);
  xWriteTimes_.push_back(VirtualNow());
  return long(n);
}

int FakeStation::Readiness(pollfd* pFds, unsigned long nFds) {
  int nReady = 0;
  for (unsigned long i = 0; i < nFds; i++) {
    pollfd& p = pFds[i];
    p.revents = 0;
    auto it = xFds_.find(p.fd);
    if (it == xFds_.end()) {
      // An unknown descriptor counts as ready, as with the real poll, so the caller gets an answer
      // instead of waiting on it.
      p.revents = POLLNVAL;
    } else if (it->second.eKind == Kind::Device) {
      if ((p.events & POLLIN) && nInputPos_ < xInput_.size()) p.revents |= POLLIN;
      if (p.events & POLLOUT) p.revents |= POLLOUT;
    } else if (it->second.eKind == Kind::WakeRead) {
      if ((p.events & POLLIN) && it->second.bWake) p.revents |= POLLIN;
    }
    if (p.revents != 0) nReady++;
  }
  return nReady;
}

int FakeStation::Poll(pollfd* pFds, unsigned long nFds, int nTimeoutMs) {
  std::unique_lock<std::mutex> lock(xMutex_);
  // The host thread must not park: it is the one that calls Release, so it would wait for itself.
  const bool bMayPark = std::this_thread::get_id() != xHost_;
  for (;;) {
    Deliver(VirtualNow());
    int nReady = Readiness(pFds, nFds);
    if (nReady > 0 || nTimeoutMs == 0) return nReady;
    if (bLockStep_ && bMayPark) {
      // The host acts now; this wait goes on once it lets the thread go,
      // or at once when the host wakes the port (a command queued while the
      // thread waits idle): that costs no step of the host's.
      bParked_ = true;
      xCv_.notify_all();
      // The wait gives up xMutex_, which lets the host make its calls and writes while this thread
      // is parked.
      xCv_.wait(lock, [&] { return !bLockStep_ || nReleased_ > nTaken_ || Readiness(pFds, nFds) > 0; });
      nReady = Readiness(pFds, nFds);
      // A step is used up only when a release ended the wait. If a wake-up made a descriptor
      // ready, the counts stay as they were.
      if (bLockStep_ && nReady == 0) nTaken_++;
      bParked_ = false;
      if (nReady > 0) return nReady;
    }
    const int64_t nNow = VirtualNow();
    const int64_t nDue = DueTime();
    const int64_t nLimit = nTimeoutMs < 0 ? INT64_MAX : nNow + nTimeoutMs;
    // At 1000 with a time-out of 200, a chunk due at 1150 moves the clock there and the next turn
    // delivers it; one due at 1250 leaves the clock at 1200 and the poll returns 0.
    if (nDue != INT64_MAX && nDue <= nLimit) {
      AdvanceTo(nDue);
      continue;
    }
    if (nTimeoutMs < 0) {
      // No time limit and no traffic to come: only a wake-up ends this.
      if (!bMayPark) FUZZ_FAIL("a read without any time-out waits for a station that sends nothing more");
      // A short real wait that leaves the virtual clock alone and frees the lock, so another
      // thread can write the wake-up or a frame that makes a chunk due.
      xCv_.wait_for(lock, std::chrono::milliseconds(5));
      continue;
    }
    AdvanceTo(nLimit);
    return 0;
  }
}

int FakeStation::Ioctl(int fd, unsigned long nRequest, void* pArg) {
  std::lock_guard<std::mutex> guard(xMutex_);
  if (!IsDevice(fd)) {
    errno = EBADF;
    return -1;
  }
  // Reports the port as not exclusively held and its output queue as empty; other requests succeed
  // and leave pArg untouched.
  if ((nRequest == TIOCGEXCL || nRequest == TIOCOUTQ) && pArg != nullptr) *static_cast<int*>(pArg) = 0;
  return 0;
}

int FakeStation::TcGetAttr(int fd, termios* pTio) {
  std::lock_guard<std::mutex> guard(xMutex_);
  auto it = xTermios_.find(fd);
  if (it == xTermios_.end()) {
    errno = EBADF;
    return -1;
  }
  std::memcpy(pTio, it->second.data(), sizeof *pTio);
  return 0;
}

int FakeStation::TcSetAttr(int fd, const termios* pTio) {
  std::lock_guard<std::mutex> guard(xMutex_);
  auto it = xTermios_.find(fd);
  if (it == xTermios_.end()) {
    errno = EBADF;
    return -1;
  }
  // The whole structure is stored unchecked, so TcGetAttr returns exactly what was set last.
  std::memcpy(it->second.data(), pTio, sizeof *pTio);
  return 0;
}

int FakeStation::TcFlush(int fd, int nQueue) {
  std::lock_guard<std::mutex> guard(xMutex_);
  if (!IsDevice(fd)) {
    errno = EBADF;
    return -1;
  }
  // Flushing output alone changes nothing, since a write is recorded at once and never queued.
  // Flushed input is not added to nBytesRead_.
  if (nQueue == TCIFLUSH || nQueue == TCIOFLUSH) {
    // What has arrived by now is gone; what is still on its way is not.
    Deliver(VirtualNow());
    xInput_.clear();
    nInputPos_ = 0;
  }
  return 0;
}

int FakeStation::Pipe(int fds[2]) {
  std::lock_guard<std::mutex> guard(xMutex_);
  fds[0] = nNextFd_++;
  fds[1] = nNextFd_++;
  // Each end keeps the other's number, which is how a write finds the flag to set on the read end.
  xFds_[fds[0]] = Fd{Kind::WakeRead, fds[1]};
  xFds_[fds[1]] = Fd{Kind::WakeWrite, fds[0]};
  return 0;
}

// ---- lock-step -------------------------------------------------------------------------

namespace {
// Real time a parked thread may take to come back to the port.
constexpr auto kWatchdog = std::chrono::seconds(30);
}  // namespace

void FakeStation::SetHostThread() {
  std::lock_guard<std::mutex> guard(xMutex_);
  xHost_ = std::this_thread::get_id();
}

void FakeStation::SetLockStep(bool bOn) {
  std::lock_guard<std::mutex> guard(xMutex_);
  bLockStep_ = bOn;
  // Both counts restart together, so no release from an earlier phase lets the thread run on;
  // switching off also frees a parked thread.
  nReleased_ = nTaken_ = 0;
  xCv_.notify_all();
}

void FakeStation::WaitParked() {
  std::unique_lock<std::mutex> lock(xMutex_);
  // bParked_ alone isn't enough: just after Release it is still true until the thread wakes. Equal
  // counts show that the step was taken and the thread has parked again.
  if (!xCv_.wait_for(lock, kWatchdog, [this] { return bParked_ && nTaken_ == nReleased_; }))
    FUZZ_FAIL("the interface thread neither came back to wait on the port nor ended");
}

// Allows one more parked wait. Call WaitParked before acting on the driver again, or the thread
// runs beside the host.
void FakeStation::Release() {
  std::lock_guard<std::mutex> guard(xMutex_);
  nReleased_++;
  xCv_.notify_all();
}

}  // namespace dgifuzz
