// The start's walk over the COM ports, as both drivers make it.
#pragma once

#include <cstdint>

#include "dgi_host.h"
#include "platform.h"

namespace core {

constexpr int kFirstComPort = 1;
constexpr int kLastComPort = 50;

// COM1 to COM50 in turn until check(hPort) finds a station: each port that
// opens is named (nComPort, hComPort) in the host's record and its number
// in the driver context's nComPort while it is probed; one without a
// station is closed. The handle of the first with one; none: kInvalidPort,
// with hComPort -1 and both port numbers 0.
template <class Check>
plat::PortHandle WalkPorts(ServerParams* pParams, int32_t& nCtxtComPort, Check&& check) {
  for (int nPort = kFirstComPort; nPort <= kLastComPort; nPort++) {
    const plat::PortHandle hPort = plat::OpenPort(nPort);
    if (hPort == plat::kInvalidPort) continue;
    pParams->nComPort = nPort;
    nCtxtComPort = nPort;
    pParams->hComPort = hPort;
    if (check(hPort)) return hPort;
    plat::ClosePort(hPort);
  }
  pParams->hComPort = plat::kInvalidPort;
  pParams->nComPort = 0;
  nCtxtComPort = 0;
  return plat::kInvalidPort;
}

}  // namespace core
