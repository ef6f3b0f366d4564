// A driver's way to its station: a small constant table of port operations
// that the driver context points to (CtxtBlock::pPort), chosen once at each
// start. The port wrappers and everything above them call through it and
// never ask which backend they have. The serial port's table is written
// once here for both drivers (serial_backend.cpp); Ferlane's emulation has
// a table of its own (xpressnet/dcc_emul.cpp).
#pragma once

#include <cstdint>

#include "if_thread.h"
#include "platform.h"

namespace core {

struct PortBackend {
  // WriteFile: true when the call worked (a short write included), with
  // the count that went out in *pnWritten.
  bool (*Write)(plat::PortHandle h, const uint8_t* pBytes, uint32_t nCount, uint32_t* pnWritten);
  // One ReadFile under the time-outs in force: true when the call worked,
  // with the count that came (0 too) in *pnRead. bFrameStart: these are the
  // first bytes of a frame (a backend that makes frames up answers per part).
  bool (*Read)(plat::PortHandle h, uint8_t* pBuf, uint32_t nWanted, uint32_t* pnRead, bool bFrameStart);
  // The interface thread's idle wait: at most nMs until bytes can be read,
  // ended at once by a queued command (pPending, or a Notify) or a stop.
  plat::WaitResult (*WaitForBytes)(InterfaceThread& xThread, plat::PortHandle h, uint32_t nMs, bool (*pPending)());
  // Ends a read that waits on the port at once; any thread.
  void (*Wake)(plat::PortHandle h);
  // All five time-outs of the profile (the result is not tested: a port
  // that refuses keeps its old profile and the reads still end).
  void (*SetTimeOuts)(plat::PortHandle h, const plat::CommTimeouts& xProfile);
  bool (*Purge)(plat::PortHandle h, uint32_t nFlags);
  // Closes the port of a run; a handle that names no port is left alone.
  void (*Close)(plat::PortHandle h);
};

// The serial port of the platform layer.
extern const PortBackend xSerialPort;

}  // namespace core
