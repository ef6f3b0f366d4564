// The serial port as a port backend: each operation is the platform
// layer's own.
#include "port_backend.h"
#include "port_common.h"

namespace core {

namespace {

bool SerialRead(plat::PortHandle h, uint8_t* pBuf, uint32_t nWanted, uint32_t* pnRead, bool) {
  return plat::ReadPort(h, pBuf, nWanted, pnRead);
}

plat::WaitResult SerialWaitForBytes(InterfaceThread& xThread, plat::PortHandle h, uint32_t nMs, bool (*pPending)()) {
  return xThread.WaitOnPort(h, nMs, pPending);
}

void SerialClose(plat::PortHandle h) {
  if (h != plat::kInvalidPort && h != 0) plat::ClosePort(h);
}

}  // namespace

const PortBackend xSerialPort = {
    &plat::WritePort, &SerialRead, &SerialWaitForBytes, &plat::WakePort, &WriteTimeOuts, &plat::PurgePort, &SerialClose,
};

}  // namespace core
