// Win32 serial port: the communications API on a synchronous handle.
//
// Contents, in order: the port record and the handle registry; line
// settings (DCB <-> LineSettings); open and close; time-outs, read and the
// wake-up; write, purge and break.
//
// Reads run the shared COMMTIMEOUTS engine (comm_read.h) over short
// ReadFile slices: the device is given "return what is there, or wait up
// to one slice for the first byte" (MAXDWORD, MAXDWORD, slice), and the
// port's own time-outs are applied between slices. Between two slices the
// read looks at the port's wake flag, so WakePort ends a blocked read within
// one slice, without the race of CancelSynchronousIo (which misses a read
// that has not yet entered the kernel) and without overlapped I/O on a
// handle the host also holds.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "../comm_read.h"
#include "../port_registry.h"
#include "platform.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace plat {

namespace {

using detail::SetLastError;

constexpr DWORD kSliceMs = 20;

// platform.h numbers these as Win32 does: they go into the DCB and to
// PurgeComm unchanged.
static_assert(kNoParity == NOPARITY && kOneStopBit == ONESTOPBIT);
static_assert(kDtrControlDisable == DTR_CONTROL_DISABLE && kDtrControlEnable == DTR_CONTROL_ENABLE);
static_assert(kRtsControlDisable == RTS_CONTROL_DISABLE && kRtsControlEnable == RTS_CONTROL_ENABLE);
static_assert(kPurgeTxAbort == PURGE_TXABORT && kPurgeRxAbort == PURGE_RXABORT && kPurgeTxClear == PURGE_TXCLEAR &&
              kPurgeRxClear == PURGE_RXCLEAR);
static_assert(kMaxDword == MAXDWORD);

// ---- the port record and the handle registry --------------------------------

struct Port {
  HANDLE h = INVALID_HANDLE_VALUE;  // replaced by ReopenPort, on the thread that uses the port
  int nPort = 0;                    // COM n, for ReopenPort
  DCB xLastDcb{};                   // what SetCommState set last
  bool bDcbSet = false;
  mutable std::mutex mutex;  // guards timeouts
  CommTimeouts timeouts;     // the port's time-outs as the driver set them
  COMMTIMEOUTS device{};     // what the device has now (the thread using the port)
  bool bDeviceKnown = false;
  std::atomic<bool> bWake{false};
  // A byte WaitReadable took off the device for the next read (the thread
  // using the port only).
  uint8_t cPeek = 0;
  bool bPeek = false;

  ~Port() { Close(); }

  // The device keeps its time-outs after the handle is gone: leave it with
  // the driver's (after a failed detection, the ones it found), not with
  // the read slices.
  bool Close() {
    if (h == INVALID_HANDLE_VALUE) return true;
    COMMTIMEOUTS d;
    {
      std::lock_guard<std::mutex> guard(mutex);
      d = {timeouts.ReadIntervalTimeout, timeouts.ReadTotalTimeoutMultiplier, timeouts.ReadTotalTimeoutConstant,
           timeouts.WriteTotalTimeoutMultiplier, timeouts.WriteTotalTimeoutConstant};
    }
    if (bDeviceKnown && std::memcmp(&d, &device, sizeof d) != 0) ::SetCommTimeouts(h, &d);
    const HANDLE hDev = h;
    h = INVALID_HANDLE_VALUE;
    return ::CloseHandle(hDev) != 0;
  }
};

PortRegistry<Port> gPorts;

std::shared_ptr<Port> Find(PortHandle h) {
  std::shared_ptr<Port> port = gPorts.Find(h);
  if (!port) SetLastError(ERROR_INVALID_HANDLE);
  return port;
}

bool Fail() {
  SetLastError(int(::GetLastError()));
  return false;
}

CommTimeouts TimeoutsOf(const Port& port) {
  std::lock_guard<std::mutex> guard(port.mutex);
  return port.timeouts;
}

// The device gets the read fields asked for and the port's write fields.
bool SetDevice(Port& port, DWORD nInterval, DWORD nMultiplier, DWORD nConstant) {
  const CommTimeouts t = TimeoutsOf(port);
  COMMTIMEOUTS d{nInterval, nMultiplier, nConstant, t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant};
  if (port.bDeviceKnown && std::memcmp(&d, &port.device, sizeof d) == 0) return true;
  if (!::SetCommTimeouts(port.h, &d)) return Fail();
  port.device = d;
  port.bDeviceKnown = true;
  return true;
}

}  // namespace

// ---- line settings ---------------------------------------------------------

bool GetCommState(PortHandle h, LineSettings* pSettings) {
  auto port = Find(h);
  if (!port) return false;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(port->h, &dcb)) return Fail();
  pSettings->BaudRate = dcb.BaudRate;
  pSettings->ByteSize = dcb.ByteSize;
  pSettings->Parity = dcb.Parity;
  pSettings->StopBits = dcb.StopBits;
  pSettings->fBinary = dcb.fBinary;
  pSettings->fParity = dcb.fParity;
  pSettings->fOutxCtsFlow = dcb.fOutxCtsFlow;
  pSettings->fOutxDsrFlow = dcb.fOutxDsrFlow;
  pSettings->fDtrControl = int(dcb.fDtrControl);
  pSettings->fDsrSensitivity = dcb.fDsrSensitivity;
  pSettings->fOutX = dcb.fOutX;
  pSettings->fInX = dcb.fInX;
  pSettings->fErrorChar = dcb.fErrorChar;
  pSettings->fNull = dcb.fNull;
  pSettings->fRtsControl = int(dcb.fRtsControl);
  return true;
}

bool SetCommState(PortHandle h, const LineSettings& s) {
  auto port = Find(h);
  if (!port) return false;
  // Start from the device's DCB: the fields not listed keep their values.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(port->h, &dcb)) return Fail();
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = s.BaudRate;
  dcb.ByteSize = s.ByteSize;
  dcb.Parity = s.Parity;
  dcb.StopBits = s.StopBits;
  dcb.fBinary = s.fBinary;
  dcb.fParity = s.fParity;
  dcb.fOutxCtsFlow = s.fOutxCtsFlow;
  dcb.fOutxDsrFlow = s.fOutxDsrFlow;
  dcb.fDtrControl = DWORD(s.fDtrControl);
  dcb.fDsrSensitivity = s.fDsrSensitivity;
  dcb.fOutX = s.fOutX;
  dcb.fInX = s.fInX;
  dcb.fErrorChar = s.fErrorChar;
  dcb.fNull = s.fNull;
  dcb.fRtsControl = DWORD(s.fRtsControl);
  if (!::SetCommState(port->h, &dcb)) return Fail();
  port->xLastDcb = dcb;
  port->bDcbSet = true;
  return true;
}

// ---- open and close --------------------------------------------------------

PortHandle OpenPort(int nPort) {
  if (nPort < 1 || nPort > 50) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kInvalidPort;
  }
  const std::string sName = PortName(nPort);
  HANDLE h = ::CreateFileA(sName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Fail();
    return kInvalidPort;
  }
  auto port = std::make_shared<Port>();
  port->h = h;
  port->nPort = nPort;
  COMMTIMEOUTS d{};
  if (::GetCommTimeouts(h, &d)) {
    port->timeouts = {d.ReadIntervalTimeout, d.ReadTotalTimeoutMultiplier, d.ReadTotalTimeoutConstant,
                      d.WriteTotalTimeoutMultiplier, d.WriteTotalTimeoutConstant};
    port->device = d;
    port->bDeviceKnown = true;
  }
  const PortHandle ph = reinterpret_cast<PortHandle>(h);
  gPorts.Add(ph, std::move(port));
  return ph;
}

bool ReopenPort(PortHandle h) {
  auto port = Find(h);
  if (!port) return false;
  const std::string sName = PortName(port->nPort);
  HANDLE hNew = ::CreateFileA(sName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (hNew == INVALID_HANDLE_VALUE) return Fail();
  if (port->bDcbSet) ::SetCommState(hNew, &port->xLastDcb);
  const HANDLE hOld = port->h;
  port->h = hNew;
  port->bDeviceKnown = false;  // the read slices set the device's time-outs again
  port->bPeek = false;
  ::CloseHandle(hOld);
  return true;
}

bool IsDeviceGone(int nError) {
  switch (nError) {
    case ERROR_INVALID_HANDLE:
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED: return true;
    default: return false;
  }
}

bool ClosePort(PortHandle h) {
  std::shared_ptr<Port> port = gPorts.Take(h);
  if (!port) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  port->bWake = true;  // a read still running elsewhere ends within a slice
  // Else the device closes with the last reference, once that read is over.
  if (port.use_count() == 1 && !port->Close()) return Fail();
  return true;
}

// ---- time-outs, read and the wake-up ----------------------------------------

bool GetCommTimeouts(PortHandle h, CommTimeouts* pTimeouts) {
  auto port = Find(h);
  if (!port) return false;
  *pTimeouts = TimeoutsOf(*port);
  return true;
}

bool SetCommTimeouts(PortHandle h, const CommTimeouts& timeouts) {
  auto port = Find(h);
  if (!port) return false;
  {
    std::lock_guard<std::mutex> guard(port->mutex);
    port->timeouts = timeouts;
  }
  // The write fields take effect at once; the read fields are the engine's.
  const COMMTIMEOUTS& d = port->device;
  return SetDevice(*port, d.ReadIntervalTimeout, d.ReadTotalTimeoutMultiplier, d.ReadTotalTimeoutConstant);
}

namespace {

class Win32Source final : public detail::ReadSource {
 public:
  explicit Win32Source(Port& port) : port_(port) {}

  int64_t NowMs() override { return MonotonicMs(); }

  detail::FillStatus Fill(uint8_t* pBuf, uint32_t nMax, int64_t nWaitMs, uint32_t* pnGot) override {
    *pnGot = 0;
    if (port_.bPeek && nMax > 0) {
      pBuf[0] = port_.cPeek;
      port_.bPeek = false;
      *pnGot = 1;
      return detail::FillStatus::Ok;
    }
    const int64_t nDeadline = nWaitMs < 0 ? -1 : MonotonicMs() + nWaitMs;
    for (;;) {
      // A look that does not wait leaves a wake-up latched, as on POSIX.
      const bool bWoken = nWaitMs != 0 && port_.bWake.exchange(false);
      DWORD nSlice = 0;
      if (!bWoken && nWaitMs != 0) {
        nSlice = kSliceMs;
        if (nDeadline >= 0) {
          const int64_t nLeft = nDeadline - MonotonicMs();
          if (nLeft < int64_t(nSlice)) nSlice = nLeft > 0 ? DWORD(nLeft) : 0;
        }
      }
      // Slice 0: what is there, at once.
      const bool bSet = nSlice == 0 ? SetDevice(port_, MAXDWORD, 0, 0) : SetDevice(port_, MAXDWORD, MAXDWORD, nSlice);
      if (!bSet) return detail::FillStatus::Error;
      DWORD nGot = 0;
      if (!::ReadFile(port_.h, pBuf, nMax, &nGot, nullptr)) {
        Fail();
        return detail::FillStatus::Error;
      }
      *pnGot = nGot;
      if (bWoken) return detail::FillStatus::Woken;
      if (nGot > 0 || nSlice == 0) return detail::FillStatus::Ok;
    }
  }

 private:
  Port& port_;
};

}  // namespace

bool ReadPort(PortHandle h, uint8_t* pBuf, uint32_t nWanted, uint32_t* pnRead) {
  *pnRead = 0;
  auto port = Find(h);
  if (!port) return false;
  Win32Source src(*port);
  return detail::ReadWithTimeouts(TimeoutsOf(*port), pBuf, nWanted, pnRead, src);
}

uint32_t HeldInput(PortHandle h) {
  auto port = Find(h);
  return port && port->bPeek ? 1 : 0;
}

// The device has no "wait for data" without overlapped I/O on a handle the
// host holds too: one byte is read in slices, as ReadPort does, and kept.
WaitResult WaitReadable(PortHandle h, uint32_t nTimeoutMs) {
  auto port = Find(h);
  if (!port) return WaitResult::Failed;
  if (port->bPeek) return WaitResult::Readable;
  Win32Source src(*port);
  uint32_t nGot = 0;
  const detail::FillStatus e = src.Fill(&port->cPeek, 1, nTimeoutMs, &nGot);
  if (nGot == 1) port->bPeek = true;
  if (e == detail::FillStatus::Error) return WaitResult::Failed;
  if (nGot == 1) return WaitResult::Readable;
  return e == detail::FillStatus::Woken ? WaitResult::Woken : WaitResult::TimedOut;
}

void ClearWake(PortHandle h) {
  if (auto port = Find(h)) port->bWake = false;
}

void WakePort(PortHandle h) {
  if (auto port = Find(h)) port->bWake = true;
}

// ---- write, purge and break --------------------------------------------------

bool WritePort(PortHandle h, const uint8_t* pBuf, uint32_t nCount, uint32_t* pnWritten) {
  *pnWritten = 0;
  auto port = Find(h);
  if (!port) return false;
  DWORD nDone = 0;
  // A write time-out completes with success and the count that went out.
  if (!::WriteFile(port->h, pBuf, nCount, &nDone, nullptr)) {
    *pnWritten = nDone;
    return Fail();
  }
  *pnWritten = nDone;
  return true;
}

bool PurgePort(PortHandle h, uint32_t flags) {
  auto port = Find(h);
  if (!port) return false;
  if (flags & (kPurgeRxAbort | kPurgeRxClear)) port->bPeek = false;
  if (!::PurgeComm(port->h, flags)) return Fail();
  return true;
}

bool SetBreak(PortHandle h) {
  auto port = Find(h);
  if (!port) return false;
  if (!::SetCommBreak(port->h)) return Fail();
  return true;
}

bool ClearBreak(PortHandle h) {
  auto port = Find(h);
  if (!port) return false;
  if (!::ClearCommBreak(port->h)) return Fail();
  return true;
}

}  // namespace plat
