// The station side of every fuzz target that reads a port: a fake serial
// device behind the port's system-call table (core/platform/posix/
// port_syscalls.h), so the drivers' real port layer, time-out engine and
// wrappers run unchanged while the fuzz input plays the station.
//
// The station speaks in chunks. A chunk arrives after the driver's next
// write (its answer) or after the previous chunk (unasked traffic), each
// with a delay; waits cost no real time (virtual_clock.h), so a chunk due
// after a read's time-out is seen by the next read only, exactly as on a
// line. Input format, repeated to the end: one control byte (bit 7: after
// the previous chunk instead of after a write; bits 0-2: the delay, an
// index into kDelaysMs), one length byte, then that many bytes.
//
// With an interface thread running, lock-step makes runs replay: the
// thread parks whenever it would wait on the port, and the host acts only
// while it is parked, releasing it one wait at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "posix/port_syscalls.h"

struct termios;

namespace dgifuzz {

using Bytes = std::vector<uint8_t>;

// Around the operating and start-up time-outs of both drivers: below and
// above the 2 ms and 20 ms intervals, the 100 ms, 200 ms and 500 ms totals,
// and past every command's budget.
inline constexpr uint32_t kDelaysMs[8] = {0, 1, 3, 15, 40, 150, 700, 6000};

struct Chunk {
  bool bAfterPrevious = false;  // else: the answer to the next write
  uint32_t nDelayMs = 0;
  Bytes xBytes;
};
using Script = std::vector<Chunk>;

// The chunks of an input (format above); a cut last chunk keeps what is there.
Script ParseScript(const uint8_t* pData, size_t nSize);
// The bytes of a script in the input format (for the seed generator and
// for canned answers).
Bytes EncodeChunk(const Chunk& c);
// The sum of a script's delays: after that much waiting past the last
// write, all of it has arrived.
int64_t ScriptSpanMs(const Script& xScript);

// Bounds a read loop that must end once the line has gone quiet: false
// once the loop has gone on past every byte and every delay of the script
// (each turn either takes bytes or lets time pass).
class QuietLineBound {
 public:
  QuietLineBound(const Script& xScript, size_t nInputSize);
  bool Turn();

 private:
  int64_t nEndMs_;
  size_t nTurnsLeft_;
};

class FakeStation {
 public:
  // COM nPort is the only port that exists; every other open fails.
  explicit FakeStation(Script xScript, int nPort = 1);
  const Script& GetScript() const { return xScript_; }
  ~FakeStation();
  FakeStation(const FakeStation&) = delete;
  FakeStation& operator=(const FakeStation&) = delete;

  // The frames the driver wrote, one per write call.
  std::vector<Bytes> Writes();
  // Chunks not yet delivered.
  size_t ChunksLeft();
  // The port the driver reads this station through: bytes its port layer
  // has read ahead (plat::HeldInput) count as not yet taken by the driver.
  // Call from the thread that reads.
  void WatchPort(plat::PortHandle h) { hPort_ = h; }
  // Bytes delivered and not yet read by the driver (dropped by a purge).
  size_t Unread();
  // Nothing unread and nothing more to come without another write.
  bool Quiet();
  // Bytes the driver has taken off the line so far.
  size_t BytesRead();
  int OpenCount();
  // A hash of what was written and when: the same input gives the same.
  uint64_t Digest();

  // ---- lock-step ----
  // The calling thread is the host: it never parks.
  void SetHostThread();
  void SetLockStep(bool bOn);
  // Waits until the interface thread is parked at a wait of the port;
  // aborts the run when it neither parks nor ends within the watchdog.
  void WaitParked();
  // Lets the parked thread go on through one wait.
  void Release();

 private:
  enum class Kind { Device, WakeRead, WakeWrite };
  struct Fd {
    Kind eKind;
    int nPair = -1;      // the wake pipe's other end
    bool bWake = false;  // read end: a wake-up is latched
  };

  void Install();
  int64_t DueTime() const;  // of the next chunk; INT64_MAX when not yet known
  void Deliver(int64_t nNow);
  bool IsDevice(int fd) const;

  int Open(const char* sPath, int nFlags);
  int Close(int fd);
  long Read(int fd, void* pBuf, unsigned long n);
  long Write(int fd, const void* pBuf, unsigned long n);
  int Poll(struct pollfd* pFds, unsigned long nFds, int nTimeoutMs);
  int Ioctl(int fd, unsigned long nRequest, void* pArg);
  int TcGetAttr(int fd, termios* pTio);
  int TcSetAttr(int fd, const termios* pTio);
  int TcFlush(int fd, int nQueue);
  int Pipe(int fds[2]);
  int Readiness(struct pollfd* pFds, unsigned long nFds);

  size_t HeldByPort() const;

  plat::PortHandle hPort_ = plat::kInvalidPort;
  std::mutex xMutex_;
  std::condition_variable xCv_;
  plat::posix::PortSyscalls xSaved_;
  std::string sPortPath_;
  Script xScript_;
  size_t nNext_ = 0;
  int64_t nPrevDue_ = 0;
  size_t nWriteIndex_ = 0;  // writes the delivered answers paired with
  std::vector<int64_t> xWriteTimes_;
  std::vector<Bytes> xWrites_;
  std::vector<uint8_t> xInput_;  // delivered, not yet read
  size_t nInputPos_ = 0;
  size_t nBytesRead_ = 0;
  std::map<int, Fd> xFds_;
  std::map<int, std::vector<uint8_t>> xTermios_;
  int nNextFd_ = 1000;
  int nOpens_ = 0;
  std::thread::id xHost_;
  bool bLockStep_ = false;
  bool bParked_ = false;
  uint64_t nReleased_ = 0;
  uint64_t nTaken_ = 0;
};

}  // namespace dgifuzz
