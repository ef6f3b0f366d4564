// Ferlane's start-up: the detection of the Lenz interface on one port and
// the interface commands made directly on the port (versions, LI-101F baud
// rate, XpressNet address), the one-time adjustment of the send table for
// serial interfaces, and the start of the interface thread; the scan of
// COM 1 to 50 that runs the detection, and the emulated start, are the
// server's. Everything here runs on the host's thread inside
// DDGL_StartServer, before the interface thread exists.
#pragma once

#include <cstdint>

#include "dgi_host.h"
#include "platform.h"

namespace xpn {

// What DDGL_Register reports; the dump file's first line repeats it.
inline constexpr char kDriverName[] = "Xpressnet (Lenz/Roco)";
inline constexpr char kDriverVersion[] = "V7.04 (2020/05/04)";
inline constexpr char kDumpFileName[] = "XpressNet.txt";

// Interface types: the host's nInterfaceType (the dialog's choice, 0 =
// automatic) and the type found, kept in xDccCtxt.nInterfaceType.
enum InterfaceType : int32_t {
  IF_TYPE_AUTO = 0,
  IF_TYPE_LI100 = 1,
  IF_TYPE_LI100F = 2,
  IF_TYPE_LI101F = 3,
  IF_TYPE_LIUSB = 4,
  IF_TYPE_GENLI = 5,
};

constexpr int kDefaultBaudRateIndex = 3;  // 57600, the LI-USB rate
constexpr int kLi101FProbeBaudIndex = 1;  // 19200
// Acknowledgements skipped while waiting for the station's version answer.
constexpr int kMaxSkippedAcks = 8;
// Pause after the LI-101F has taken a new baud rate.
constexpr uint32_t kRateSwitchPauseMs = 100;

// A rate index the interface and the port agree on: the host's when the
// table has it, else the default.
int32_t XPNI_ValidBaudIndex(int32_t nIndex);
// The rate of a baud-rate index, after the same rule.
uint32_t XPNI_BaudRateOf(int32_t nIndex);

// ---- the port scan ------------------------------------------------------------

// The start on a port (ferlane_server.cpp; the serial port becomes the
// run's backend): the scan; on success the port is open and configured,
// its handle and number are in pParams and in xDccCtxt. No port found:
// hComPort -1, nComPort 0, result 0. (The emulated start is the server's
// too: no port, handle 0xF34.)
int32_t XPNI_StartServer(ServerParams* pParams);
// Detection on the port pParams->hComPort; restores the port's settings
// when nothing answered. 1 when an interface was found.
int32_t XPNI_CheckServer(ServerParams* pParams);
// One probe: interface version (unless LI-100 was chosen), then station
// version, each asked twice at most. 1 when both answered.
int32_t XPNI_TryServerConfig(ServerParams* pParams, int32_t bLiUsb, int32_t bClearComm);

// ---- interface commands ---------------------------------------------------------

int32_t XPNI_GetIFVersion(plat::Window hWnd, plat::PortHandle hPort, int32_t bLiUsb);
int32_t XPNI_GetCSVersion(plat::Window hWnd, plat::PortHandle hPort, int32_t bLiUsb);
// F2 02 B, never with the LI-USB prefix; 1 when acknowledged.
int32_t XPNI_SetLI101FBaudRate(plat::Window hWnd, plat::PortHandle hPort, int32_t nBaudRateIndex);
// F2 01 A with A = nXpnAddress; the address the interface answers with is
// written back to pParams and xDccCtxt. 1 when acknowledged.
int32_t XPNI_SetLIxxxAddress(ServerParams* pParams, int32_t bLiUsb);
// The address step: LI-USB and LI-101F only; every other type succeeds
// without traffic.
int32_t XPNI_TryIFAddress(ServerParams* pParams);

// ---- the interface thread -----------------------------------------------------------

// Counters zeroed, lists emptied, the thread started on the port. 1 when
// the thread runs.
int32_t XPNI_InitDCCContext(plat::Window hWnd, plat::PortHandle hPort);
int32_t XPNI_UpdateServer(plat::Window hWnd, plat::PortHandle hPort);

}  // namespace xpn
