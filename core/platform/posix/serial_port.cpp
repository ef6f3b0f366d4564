// POSIX serial port with Win32 meaning.
//
// Contents, in order: the port record and the handle registry; line
// settings (termios <-> LineSettings); open and close; time-outs, read and
// the wake-up; write, purge and break.
//
// Every system call goes through Syscalls() (port_syscalls.h). The device
// stays non-blocking; reads wait in poll() on the device and on a wake pipe
// of the port, so WakePort ends a blocked read at once.
#include <fcntl.h>
#ifdef __linux__
#include <linux/serial.h>
#endif
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "../comm_read.h"
#include "../port_registry.h"
#include "host_ui.h"
#include "platform.h"
#include "port_paths.h"
#include "port_syscalls.h"

namespace plat {

namespace {

using detail::SetLastError;
using posix::Syscalls;

// ---- the port record and the handle registry --------------------------------

struct Port {
  int fd = -1;    // replaced by ReopenPort, on the thread that uses the port
  int nPort = 0;  // COM n, for ReopenPort
  int nWakeRead = -1;
  int nWakeWrite = -1;
  std::mutex mutex;       // guards the two fields below
  CommTimeouts timeouts;  // all 0 after open: a read waits for its count
  LineSettings kept;      // the DCB fields termios does not hold
  bool bKeptSet = false;  // SetCommState was called
  // A serial line with a transmit queue worth asking after a write (not a
  // pseudo-terminal, whose other side takes the bytes at once).
  bool bSerialLine = true;
  // What one read() brought beyond what the caller asked for: a frame then
  // costs one system call, not one per ReadPort. The reading thread's own.
  uint8_t xRx[256];
  uint32_t nRxFirst = 0, nRxEnd = 0;
  // The traffic while it is open, for the host's port event at the close.
  std::atomic<uint32_t> nBytesIn{0}, nBytesOut{0};

  ~Port() {
    if (fd >= 0) {
      Syscalls().ioctl(fd, TIOCNXCL, nullptr);  // the exclusive mode outlives us otherwise
      Syscalls().close(fd);
    }
    if (nWakeRead >= 0) Syscalls().close(nWakeRead);
    if (nWakeWrite >= 0) Syscalls().close(nWakeWrite);
  }
};

PortRegistry<Port> gPorts;
std::atomic<PortHandle> gNextHandle{1};

std::shared_ptr<Port> Find(PortHandle h) {
  std::shared_ptr<Port> port = gPorts.Find(h);
  if (!port) SetLastError(EBADF);
  return port;
}

bool Fail() {
  SetLastError(errno);
  return false;
}

}  // namespace

bool IsDeviceGone(int nError) {
  return nError == EIO || nError == ENXIO || nError == ENODEV || nError == EBADF || nError == EPIPE;
}

namespace {

// ---- line settings ---------------------------------------------------------

struct BaudRow {
  uint32_t nBaud;
  speed_t nSpeed;
};

constexpr BaudRow kBaudRates[] = {
    {110, B110},       {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool SpeedOf(uint32_t nBaud, speed_t* pSpeed) {
  for (const BaudRow& r : kBaudRates)
    if (r.nBaud == nBaud) {
      *pSpeed = r.nSpeed;
      return true;
    }
  return false;
}

uint32_t BaudOf(speed_t nSpeed) {
  for (const BaudRow& r : kBaudRates)
    if (r.nSpeed == nSpeed) return r.nBaud;
  return 0;
}

struct SizeRow {
  uint8_t nBits;
  tcflag_t nFlag;
};
constexpr SizeRow kByteSizes[] = {{5, CS5}, {6, CS6}, {7, CS7}, {8, CS8}};

// Win32 parity numbering: none, odd, even, mark, space.
constexpr uint8_t kOddParity = 1;
constexpr uint8_t kEvenParity = 2;
constexpr uint8_t kMarkParity = 3;
constexpr uint8_t kSpaceParity = 4;
constexpr uint8_t kTwoStopBits = 2;
constexpr int kControlHandshake = 2;  // DTR_CONTROL_HANDSHAKE, RTS_CONTROL_HANDSHAKE

// Binary, no echo, no line editing, no signals; poll() does the waiting.
void MakeRaw(termios* pTio) {
  pTio->c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY | IGNPAR);
  pTio->c_oflag &= ~tcflag_t(OPOST);
  pTio->c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  pTio->c_cflag |= CLOCAL | CREAD;
  pTio->c_cc[VMIN] = 1;
  pTio->c_cc[VTIME] = 0;
}

void SetModemLine(int fd, int nLine, bool bOn) {
  // A pseudo-terminal has no modem lines: these fail there, and that is fine.
  Syscalls().ioctl(fd, bOn ? TIOCMBIS : TIOCMBIC, &nLine);
}

bool ToTermios(const LineSettings& s, termios* pTio) {
  speed_t nSpeed = 0;
  if (!SpeedOf(s.BaudRate, &nSpeed)) return false;
  const SizeRow* pSize = nullptr;  // CS5 is 0: look for the row, not the flag
  for (const SizeRow& r : kByteSizes)
    if (r.nBits == s.ByteSize) pSize = &r;
  if (pSize == nullptr || s.Parity > kSpaceParity || s.StopBits > kTwoStopBits) return false;
  const tcflag_t nSize = pSize->nFlag;

  MakeRaw(pTio);
  cfsetispeed(pTio, nSpeed);
  cfsetospeed(pTio, nSpeed);
  pTio->c_cflag = (pTio->c_cflag & ~tcflag_t(CSIZE)) | nSize;
  pTio->c_cflag &= ~tcflag_t(PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  if (s.Parity != kNoParity) pTio->c_cflag |= PARENB;
  if (s.Parity == kOddParity || s.Parity == kMarkParity) pTio->c_cflag |= PARODD;
  if (s.Parity == kMarkParity || s.Parity == kSpaceParity) pTio->c_cflag |= CMSPAR;
  if (s.StopBits != kOneStopBit) pTio->c_cflag |= CSTOPB;
  // One flag for both directions here: CTS output flow or RTS handshake.
  if (s.fOutxCtsFlow || s.fRtsControl == kControlHandshake) pTio->c_cflag |= CRTSCTS;
  pTio->c_iflag &= ~tcflag_t(INPCK | IXON | IXOFF);
  if (s.fParity) pTio->c_iflag |= INPCK;
  if (s.fOutX) pTio->c_iflag |= IXON;
  if (s.fInX) pTio->c_iflag |= IXOFF;
  return true;
}

void FromTermios(const termios& tio, LineSettings* pS) {
  pS->BaudRate = BaudOf(cfgetospeed(&tio));
  for (const SizeRow& r : kByteSizes)
    if ((tio.c_cflag & CSIZE) == r.nFlag) pS->ByteSize = r.nBits;
  if (!(tio.c_cflag & PARENB)) pS->Parity = kNoParity;
  else if (tio.c_cflag & CMSPAR) pS->Parity = (tio.c_cflag & PARODD) ? kMarkParity : kSpaceParity;
  else pS->Parity = (tio.c_cflag & PARODD) ? kOddParity : kEvenParity;
  pS->StopBits = (tio.c_cflag & CSTOPB) ? kTwoStopBits : kOneStopBit;
  pS->fParity = (tio.c_iflag & INPCK) != 0;
  const bool bCrtscts = (tio.c_cflag & CRTSCTS) != 0;
  pS->fOutxCtsFlow = bCrtscts && (pS->fOutxCtsFlow || pS->fRtsControl != kControlHandshake);
  pS->fOutX = (tio.c_iflag & IXON) != 0;
  pS->fInX = (tio.c_iflag & IXOFF) != 0;
}

}  // namespace

bool GetCommState(PortHandle h, LineSettings* pSettings) {
  auto port = Find(h);
  if (!port) return false;
  termios tio{};
  if (Syscalls().tcgetattr(port->fd, &tio) != 0) return Fail();
  {
    std::lock_guard<std::mutex> guard(port->mutex);
    *pSettings = port->kept;
  }
  FromTermios(tio, pSettings);
  return true;
}

bool SetCommState(PortHandle h, const LineSettings& settings) {
  auto port = Find(h);
  if (!port) return false;
  termios tio{};
  if (Syscalls().tcgetattr(port->fd, &tio) != 0) return Fail();
  if (!ToTermios(settings, &tio)) {
    SetLastError(EINVAL);
    return false;
  }
  if (Syscalls().tcsetattr(port->fd, TCSANOW, &tio) != 0) return Fail();
  SetModemLine(port->fd, TIOCM_DTR, settings.fDtrControl != kDtrControlDisable);
  // RTS_CONTROL_TOGGLE raises RTS only while sending: idle low.
  SetModemLine(port->fd, TIOCM_RTS,
               settings.fRtsControl == kRtsControlEnable || settings.fRtsControl == kControlHandshake);
  std::lock_guard<std::mutex> guard(port->mutex);
  port->kept = settings;
  port->bKeptSet = true;
  return true;
}

// ---- open and close --------------------------------------------------------

namespace {

// A USB serial adapter holds what it received up to its latency timer
// (16 ms on FTDI chips) unless asked not to; a round trip would take that
// much longer. Best effort: some drivers refuse. False when the device has
// no serial settings at all (a pseudo-terminal): it is no serial line.
bool AskLowLatency(int fd) {
#ifdef __linux__
  serial_struct ss{};
  if (Syscalls().ioctl(fd, TIOCGSERIAL, &ss) != 0) return false;
  if ((ss.flags & ASYNC_LOW_LATENCY) == 0) {
    ss.flags |= ASYNC_LOW_LATENCY;
    Syscalls().ioctl(fd, TIOCSSERIAL, &ss);
  }
#else
  (void)fd;
#endif
  return true;
}

// Opens the device of COM n exclusively and raw; -1 when it is missing or
// busy (the error kept). *pbSerialLine: see Port::bSerialLine.
int OpenDevice(int nPort, bool* pbSerialLine) {
  const std::string sPath = posix::PortPath(nPort);
  if (sPath.empty()) {
    SetLastError(EINVAL);
    return -1;
  }
  // Non-blocking from the start: a UART without carrier must not hang open().
  const int fd = Syscalls().open(sPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    Fail();
    return -1;
  }
  // flock first: TIOCEXCL set on a port somebody else holds would hurt them.
  // Filesystems without flock leave TIOCEXCL as the only guard. A line
  // already in exclusive mode is held by a program that does not flock;
  // root gets past its TIOCEXCL, so ask (a kernel without TIOCGEXCL says
  // nothing, and the open stands).
  const bool bLocked = Syscalls().flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN);
  int nExclusive = 0;
  if (bLocked || (Syscalls().ioctl(fd, TIOCGEXCL, &nExclusive) == 0 && nExclusive != 0)) {
    SetLastError(EBUSY);
    Syscalls().close(fd);
    return -1;
  }
  Syscalls().ioctl(fd, TIOCEXCL, nullptr);

  // Raw at once, as a Win32 port is always binary. A device without termios
  // still opens; GetCommState then fails, which the scans treat as no port.
  termios tio{};
  if (Syscalls().tcgetattr(fd, &tio) == 0) {
    MakeRaw(&tio);
    Syscalls().tcsetattr(fd, TCSANOW, &tio);
  }
  SetModemLine(fd, TIOCM_DTR, false);
  SetModemLine(fd, TIOCM_RTS, true);
  *pbSerialLine = AskLowLatency(fd);
  return fd;
}

void CloseDevice(int fd) {
  Syscalls().ioctl(fd, TIOCNXCL, nullptr);  // the exclusive mode outlives us otherwise
  Syscalls().close(fd);
}

}  // namespace

namespace {

// Tells the host of an open, a failed open or a close, if it asked.
void TellHost(int nKind, int nPort, int nError, uint32_t nIn, uint32_t nOut) {
  const DgiHostUi ui = posix::CurrentHostUi();
  if (ui.PortEvent == nullptr) return;
  const std::string sPath = posix::PortPath(nPort);
  const DgiPortEvent e{nKind, nPort, sPath.c_str(), nError, nIn, nOut};
  ui.PortEvent(ui.pUser, &e);
}

PortHandle OpenPortQuietly(int nPort) {
  auto port = std::make_shared<Port>();
  port->fd = OpenDevice(nPort, &port->bSerialLine);
  if (port->fd < 0) return kInvalidPort;
  port->nPort = nPort;

  int fds[2];
  if (Syscalls().pipe(fds) != 0) {
    Fail();
    return kInvalidPort;  // ~Port closes the device
  }
  port->nWakeRead = fds[0];
  port->nWakeWrite = fds[1];

  const PortHandle h = gNextHandle++;
  gPorts.Add(h, std::move(port));
  return h;
}

}  // namespace

PortHandle OpenPort(int nPort) {
  const PortHandle h = OpenPortQuietly(nPort);
  if (h == kInvalidPort) TellHost(DGI_PORT_OPEN_FAILED, nPort, LastError(), 0, 0);
  else TellHost(DGI_PORT_OPENED, nPort, 0, 0, 0);
  return h;
}

bool ReopenPort(PortHandle h) {
  auto port = Find(h);
  if (!port) return false;
  bool bSerialLine = true;
  const int fd = OpenDevice(port->nPort, &bSerialLine);
  if (fd < 0) return false;
  LineSettings kept;
  {
    std::lock_guard<std::mutex> guard(port->mutex);
    kept = port->kept;
  }
  // The line as it was set before the device went away.
  termios tio{};
  if (port->bKeptSet && Syscalls().tcgetattr(fd, &tio) == 0 && ToTermios(kept, &tio)) {
    Syscalls().tcsetattr(fd, TCSANOW, &tio);
    SetModemLine(fd, TIOCM_DTR, kept.fDtrControl != kDtrControlDisable);
    SetModemLine(fd, TIOCM_RTS, kept.fRtsControl == kRtsControlEnable || kept.fRtsControl == kControlHandshake);
  }
  const int nOld = port->fd;
  port->fd = fd;
  port->bSerialLine = bSerialLine;
  port->nRxFirst = port->nRxEnd = 0;  // the old device's bytes
  if (nOld >= 0) CloseDevice(nOld);
  return true;
}

bool ClosePort(PortHandle h) {
  std::shared_ptr<Port> port = gPorts.Take(h);
  if (!port) {
    SetLastError(EBADF);
    return false;
  }
  // A read still running elsewhere ends now; the device closes with the
  // last reference.
  const uint8_t b = 1;
  Syscalls().write(port->nWakeWrite, &b, 1);
  TellHost(DGI_PORT_CLOSED, port->nPort, 0, port->nBytesIn.load(std::memory_order_relaxed),
           port->nBytesOut.load(std::memory_order_relaxed));
  return true;
}

// ---- time-outs, read and the wake-up ----------------------------------------

bool GetCommTimeouts(PortHandle h, CommTimeouts* pTimeouts) {
  auto port = Find(h);
  if (!port) return false;
  std::lock_guard<std::mutex> guard(port->mutex);
  *pTimeouts = port->timeouts;
  return true;
}

bool SetCommTimeouts(PortHandle h, const CommTimeouts& timeouts) {
  auto port = Find(h);
  if (!port) return false;
  std::lock_guard<std::mutex> guard(port->mutex);
  port->timeouts = timeouts;
  return true;
}

namespace {

void DrainWake(const Port& port) {
  uint8_t buf[64];
  while (Syscalls().read(port.nWakeRead, buf, sizeof buf) > 0) {
  }
}

class PosixSource final : public detail::ReadSource {
 public:
  explicit PosixSource(Port& port) : port_(port) {}

  int64_t NowMs() override { return MonotonicMs(); }

  detail::FillStatus Fill(uint8_t* pBuf, uint32_t nMax, int64_t nWaitMs, uint32_t* pnGot) override {
    *pnGot = 0;
    if (TakeBuffered(pBuf, nMax, pnGot)) return detail::FillStatus::Ok;
    // Bytes still to come wait in poll() first: a read tried before it
    // mostly finds nothing yet (an answer takes its time), one call for
    // nothing.
    if (nWaitMs != 0) {
      pollfd fds[2] = {{port_.fd, POLLIN, 0}, {port_.nWakeRead, POLLIN, 0}};
      const int nTimeout = nWaitMs < 0 ? -1 : int(nWaitMs > INT_MAX ? INT_MAX : nWaitMs);
      const int n = Syscalls().poll(fds, 2, nTimeout);
      if (n < 0) {
        if (errno == EINTR) return detail::FillStatus::Ok;  // the engine goes round
        Fail();
        return detail::FillStatus::Error;
      }
      if (fds[1].revents & POLLIN) {
        DrainWake(port_);
        // Hand back what came in meanwhile; an error shows on the next read.
        if (TakeAvailable(pBuf, nMax, pnGot) == Take::Error) *pnGot = 0;
        return detail::FillStatus::Woken;
      }
      if (fds[0].revents == 0) return detail::FillStatus::Ok;
      const Take take = TakeAvailable(pBuf, nMax, pnGot);
      if (take == Take::Error) return detail::FillStatus::Error;
      if (take == Take::None && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
        SetLastError(EIO);  // the device went away
        return detail::FillStatus::Error;
      }
      return detail::FillStatus::Ok;
    }
    return TakeAvailable(pBuf, nMax, pnGot) == Take::Error ? detail::FillStatus::Error : detail::FillStatus::Ok;
  }

 private:
  enum class Take { None, Some, Error };

  bool TakeBuffered(uint8_t* pBuf, uint32_t nMax, uint32_t* pnGot) {
    const uint32_t n = std::min(nMax, port_.nRxEnd - port_.nRxFirst);
    if (n == 0) return false;
    std::memcpy(pBuf, port_.xRx + port_.nRxFirst, n);
    port_.nRxFirst += n;
    *pnGot = n;
    return true;
  }

  // One read() of what the device has, into the buffer; the caller's part
  // handed over.
  Take TakeAvailable(uint8_t* pBuf, uint32_t nMax, uint32_t* pnGot) {
    for (;;) {
      const long n = Syscalls().read(port_.fd, port_.xRx, sizeof port_.xRx);
      if (n > 0) {
        port_.nRxFirst = 0;
        port_.nRxEnd = uint32_t(n);
        TakeBuffered(pBuf, nMax, pnGot);
        return Take::Some;
      }
      if (n == 0) return Take::None;  // a raw tty with nothing to give
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Take::None;
      Fail();
      return Take::Error;
    }
  }

  Port& port_;
};

}  // namespace

bool ReadPort(PortHandle h, uint8_t* pBuf, uint32_t nWanted, uint32_t* pnRead) {
  *pnRead = 0;
  auto port = Find(h);
  if (!port) return false;
  CommTimeouts t;
  {
    std::lock_guard<std::mutex> guard(port->mutex);
    t = port->timeouts;
  }
  PosixSource src(*port);
  const bool bOk = detail::ReadWithTimeouts(t, pBuf, nWanted, pnRead, src);
  port->nBytesIn.fetch_add(*pnRead, std::memory_order_relaxed);
  return bOk;
}

uint32_t HeldInput(PortHandle h) {
  auto port = Find(h);
  return port ? port->nRxEnd - port->nRxFirst : 0;
}

WaitResult WaitReadable(PortHandle h, uint32_t nTimeoutMs) {
  auto port = Find(h);
  if (!port) return WaitResult::Failed;
  if (port->nRxFirst != port->nRxEnd) return WaitResult::Readable;
  pollfd fds[2] = {{port->fd, POLLIN, 0}, {port->nWakeRead, POLLIN, 0}};
  const int nTimeout = nTimeoutMs > uint32_t(INT_MAX) ? INT_MAX : int(nTimeoutMs);
  const int n = Syscalls().poll(fds, 2, nTimeout);
  if (n < 0) {
    if (errno == EINTR) return WaitResult::TimedOut;  // the caller goes round
    Fail();
    return WaitResult::Failed;
  }
  if (fds[1].revents & POLLIN) {
    DrainWake(*port);
    return WaitResult::Woken;
  }
  if (fds[0].revents & POLLIN) return WaitResult::Readable;
  if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
    SetLastError(EIO);  // the device went away
    return WaitResult::Failed;
  }
  return WaitResult::TimedOut;
}

void ClearWake(PortHandle h) {
  if (auto port = Find(h)) DrainWake(*port);
}

void WakePort(PortHandle h) {
  auto port = Find(h);
  if (!port) return;
  // A full pipe is a wake-up already latched.
  const uint8_t b = 1;
  Syscalls().write(port->nWakeWrite, &b, 1);
}

// ---- write, purge and break --------------------------------------------------

namespace {

// Win32 counts bytes written once they have left for the line, within the
// write time-out; the kernel takes them at once, whether the line (held by
// CTS, say) can send them or not. Wait for it to send them until the
// deadline; what is still queued then is dropped, as a write that runs out
// on Win32 sends no more, and is not counted. A pseudo-terminal, or a
// device that cannot tell, has nothing queued.
uint32_t Unsent(const Port& port, uint32_t nWritten, int64_t nDeadline) {
  for (;;) {
    int nQueued = 0;
    if (Syscalls().ioctl(port.fd, TIOCOUTQ, &nQueued) != 0 || nQueued <= 0) return 0;
    if (MonotonicMs() >= nDeadline) {
      Syscalls().tcflush(port.fd, TCOFLUSH);
      // Only this write's bytes: a USB modem may report whole buffers.
      return uint32_t(nQueued) < nWritten ? uint32_t(nQueued) : nWritten;
    }
    SleepMs(1);
  }
}

}  // namespace

bool WritePort(PortHandle h, const uint8_t* pBuf, uint32_t nCount, uint32_t* pnWritten) {
  *pnWritten = 0;
  auto port = Find(h);
  if (!port) return false;
  CommTimeouts t;
  bool bFlowControl = false;
  {
    std::lock_guard<std::mutex> guard(port->mutex);
    t = port->timeouts;
    const LineSettings& k = port->kept;
    bFlowControl = port->bKeptSet && (k.fOutxCtsFlow || k.fOutX || k.fRtsControl == kControlHandshake);
  }
  const int64_t nBudget = detail::WriteBudgetMs(t, nCount);
  const int64_t nDeadline = MonotonicMs() + nBudget;
  uint32_t nDone = 0;
  // Bytes that went out are a short write, not a failure: the caller
  // records them. Only a write that sent nothing fails.
  auto Broken = [&](int nError) {
    SetLastError(nError);
    *pnWritten = nDone;
    port->nBytesOut.fetch_add(nDone, std::memory_order_relaxed);
    return nDone > 0;
  };
  while (nDone < nCount) {
    const long n = Syscalls().write(port->fd, pBuf + nDone, nCount - nDone);
    if (n > 0) {
      nDone += uint32_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Broken(errno);
    // No room: wait for it within the write time-out.
    int nTimeout = -1;
    if (nBudget >= 0) {
      const int64_t nLeft = nDeadline - MonotonicMs();
      if (nLeft <= 0) break;
      nTimeout = int(nLeft > INT_MAX ? INT_MAX : nLeft);
    }
    pollfd fd = {port->fd, POLLOUT, 0};
    const int r = Syscalls().poll(&fd, 1, nTimeout);
    if (r < 0 && errno != EINTR) return Broken(errno);
    if (r > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fd.revents & POLLOUT)) return Broken(EIO);
  }
  // Only flow control holds bytes back: without it the line sends them
  // within the budget, and the queue is not asked.
  if (nBudget >= 0 && bFlowControl && port->bSerialLine) nDone -= Unsent(*port, nDone, nDeadline);
  *pnWritten = nDone;
  port->nBytesOut.fetch_add(nDone, std::memory_order_relaxed);
  return true;
}

bool PurgePort(PortHandle h, uint32_t flags) {
  auto port = Find(h);
  if (!port) return false;
  const bool bRx = flags & (kPurgeRxAbort | kPurgeRxClear);
  const bool bTx = flags & (kPurgeTxAbort | kPurgeTxClear);
  if (!bRx && !bTx) return true;
  if (bRx) port->nRxFirst = port->nRxEnd = 0;
  const int nQueue = bRx && bTx ? TCIOFLUSH : bRx ? TCIFLUSH : TCOFLUSH;
  if (Syscalls().tcflush(port->fd, nQueue) != 0) return Fail();
  return true;
}

bool SetBreak(PortHandle h) {
  auto port = Find(h);
  if (!port) return false;
  if (Syscalls().ioctl(port->fd, TIOCSBRK, nullptr) != 0) return Fail();
  return true;
}

bool ClearBreak(PortHandle h) {
  auto port = Find(h);
  if (!port) return false;
  if (Syscalls().ioctl(port->fd, TIOCCBRK, nullptr) != 0) return Fail();
  return true;
}

}  // namespace plat
