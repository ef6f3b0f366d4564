// Port helpers that both drivers' wrappers stand on: the drivers' line
// settings laid over the port's own, the saved copy that a failed detection
// puts back, the time-out writer, the baud-rate read-back, the OS error
// lines and the start-up delay.
//
// Order: saved settings; line settings; time-outs and baud rate; OS errors;
// delay.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform.h"

namespace core {

// ---- saved settings -----------------------------------------------------------

// The port's settings as found, kept unchanged so that a port that fails
// detection is left as it was.
struct PortSnapshot {
  plat::LineSettings xDcb;
  plat::CommTimeouts xTimeouts;
};

// False when the line settings cannot be read: the port is no candidate.
inline bool SavePortSettings(plat::PortHandle h, PortSnapshot* pSaved) {
  if (!plat::GetCommState(h, &pSaved->xDcb)) return false;
  plat::GetCommTimeouts(h, &pSaved->xTimeouts);
  return true;
}

// Results not tested: there is nothing left to do if the port refuses.
inline void RestorePortSettings(plat::PortHandle h, const PortSnapshot& xSaved) {
  plat::SetCommState(h, xSaved.xDcb);
  plat::SetCommTimeouts(h, xSaved.xTimeouts);
}

// ---- line settings ---------------------------------------------------------------

// 8N1, binary, no parity check, no DSR, DTR off, no XON/XOFF, no error
// character, NUL kept; with handshake output waits for CTS and RTS is on,
// without it neither. Every other field keeps the port's value.
inline plat::LineSettings DriverLineSettings(const plat::LineSettings& xPort, uint32_t nBaudRate, bool bHandshake) {
  plat::LineSettings s = xPort;
  s.BaudRate = nBaudRate;
  s.ByteSize = 8;
  s.Parity = plat::kNoParity;
  s.StopBits = plat::kOneStopBit;
  s.fBinary = true;
  s.fParity = false;
  s.fOutxCtsFlow = bHandshake;
  s.fOutxDsrFlow = false;
  s.fDtrControl = plat::kDtrControlDisable;
  s.fDsrSensitivity = false;
  s.fOutX = false;
  s.fInX = false;
  s.fErrorChar = false;
  s.fNull = false;
  s.fRtsControl = bHandshake ? plat::kRtsControlEnable : plat::kRtsControlDisable;
  return s;
}

// Applies the drivers' settings over the saved ones; the result is not
// tested, a port that refuses them fails its probe instead.
inline void ApplyLineSettings(plat::PortHandle h, const PortSnapshot& xSaved, uint32_t nBaudRate, bool bHandshake) {
  plat::SetCommState(h, DriverLineSettings(xSaved.xDcb, nBaudRate, bHandshake));
}

// ---- time-outs and baud rate --------------------------------------------------------

// A profile of the five time-outs: the read interval, multiplier and
// constant, the write multiplier and constant.
constexpr plat::CommTimeouts TimeOutProfile(uint32_t nInterval, uint32_t nReadMultiplier, uint32_t nReadConstant,
                                            uint32_t nWriteMultiplier, uint32_t nWriteConstant) {
  plat::CommTimeouts t;
  t.ReadIntervalTimeout = nInterval;
  t.ReadTotalTimeoutMultiplier = nReadMultiplier;
  t.ReadTotalTimeoutConstant = nReadConstant;
  t.WriteTotalTimeoutMultiplier = nWriteMultiplier;
  t.WriteTotalTimeoutConstant = nWriteConstant;
  return t;
}

// Takes the port's time-outs, sets all five and writes them back (results
// not tested: a port that refuses keeps its old profile and the reads
// still end).
inline void WriteTimeOuts(plat::PortHandle h, const plat::CommTimeouts& xProfile) {
  plat::CommTimeouts t;
  plat::GetCommTimeouts(h, &t);
  t = xProfile;
  plat::SetCommTimeouts(h, t);
}

// The baud rate in force, 0 when the settings cannot be read.
inline uint32_t PortBaudRate(plat::PortHandle h) {
  plat::LineSettings s;
  return plat::GetCommState(h, &s) ? s.BaudRate : 0;
}

// ---- OS errors -------------------------------------------------------------------

// The dump-file line for a port call that failed, with the system's error:
// "port read failed: OS error 5 (Input/output error)". A dead line fails
// every call the same way: the same error is reported once until a call
// succeeds again.
class OsErrorLog {
 public:
  // The line to write, or empty when this error was reported already.
  std::string Take(const char* sOperation) {
    const int nError = plat::LastError();
    if (nLast_.exchange(nError) == nError) return {};
    char sLine[192];
    std::snprintf(sLine, sizeof sLine, "port %s failed: OS error %d (%s)", sOperation, nError,
                  plat::ErrorText(nError).c_str());
    return sLine;
  }
  void Success() { nLast_.store(0, std::memory_order_relaxed); }

 private:
  std::atomic<int> nLast_{0};
};

// ---- delay ---------------------------------------------------------------------

// Milliseconds since the start of the hour.
inline int64_t MsIntoHour(const plat::SystemTime& t) {
  return (int64_t(t.wMinute) * 60 + t.wSecond) * 1000 + t.wMilliseconds;
}

// Returns once at least nMs have passed on the wall clock, across an hour
// change too. Only start-up uses it; it samples every millisecond instead
// of spinning, which costs at most a millisecond of accuracy.
inline void Tempo(uint32_t nMs) {
  const plat::SystemTime xStart = plat::GetSystemTime();
  const int64_t nStart = MsIntoHour(xStart);
  for (;;) {
    const plat::SystemTime xNow = plat::GetSystemTime();
    int64_t nNow = MsIntoHour(xNow);
    if (xNow.wHour != xStart.wHour) nNow += 3600000;
    if (nNow - nStart >= int64_t(nMs)) return;
    plat::SleepMs(1);
  }
}

}  // namespace core
