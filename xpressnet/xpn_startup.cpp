// Ferlane's start-up: interface commands on the bare port, the detection on
// one port, the address step and the start of the interface thread (the
// scan of COM 1 to 50 that runs the detection is the server's). All traffic goes through the start-up path of the codec
// (XPNI_SendCommand / XPNI_ReadCommand): one frame at a time, nothing
// recorded, nothing shown but the "Bad write!!" boxes.
//
// Order: helpers; interface commands; one probe; detection on one port;
// address step; interface thread.
#include "xpn_startup.h"

#include <cstdio>

#include "dcc_codec.h"
#include "dcc_emul.h"
#include "dcc_port.h"
#include "dcc_thread.h"
#include "dcc_util.h"
#include "xpn_commands.h"

namespace xpn {

// ---- helpers ---------------------------------------------------------------------

int32_t XPNI_ValidBaudIndex(int32_t nIndex) {
  return nIndex >= 0 && nIndex < kNbBaudRates ? nIndex : kDefaultBaudRateIndex;
}

uint32_t XPNI_BaudRateOf(int32_t nIndex) { return xBaudRate[XPNI_ValidBaudIndex(nIndex)]; }

namespace {

// An interface command runs under the start-up profile and leaves the
// operating one behind, whichever way it ends.
class StartupExchange {
 public:
  explicit StartupExchange(plat::PortHandle h) : h_(h) { DCCU_SetTimeOut(h_, kStartIntervalMs, kStartConstantMs); }
  ~StartupExchange() { DCCU_SetTimeOut(h_, kOperIntervalMs, kOperConstantMs); }
  StartupExchange(const StartupExchange&) = delete;
  StartupExchange& operator=(const StartupExchange&) = delete;

 private:
  plat::PortHandle h_;
};

// One answer; 1 when it was read without error and has the code wanted.
int32_t ReadAnswer(plat::Window hWnd, plat::PortHandle h, int32_t bLiUsb, int32_t nWanted, DataArray* pxFields) {
  int32_t nCode = RCV_NONE;
  if (XPNI_ReadCommand(hWnd, h, &nCode, pxFields, bLiUsb) != DCC_RD_ERR_NONE) return 0;
  return nCode == nWanted ? 1 : 0;
}

// The variable byte of an interface command.
DataArray Data(uint8_t cValue) {
  DataArray xData{};
  xData[0] = XpnField{FIELD_DATA, cValue, 0};
  return xData;
}

void SetNibbles(uint8_t (&cVersion)[2], uint8_t cByte) {
  cVersion[0] = static_cast<uint8_t>(cByte >> 4);
  cVersion[1] = static_cast<uint8_t>(cByte & 0x0F);
}

}  // namespace

// ---- interface commands ---------------------------------------------------------------

int32_t XPNI_GetIFVersion(plat::Window hWnd, plat::PortHandle hPort, int32_t bLiUsb) {
  StartupExchange xExchange(hPort);
  if (!XPNI_SendCommand(hWnd, hPort, SND_LENZ_IF_VERSION_REQUEST, DataArray{}, bLiUsb)) return 0;
  DataArray xFields{};
  if (!ReadAnswer(hWnd, hPort, bLiUsb, RCV_LENZ_IF_V_ANSWER, &xFields)) return 0;
  SetNibbles(xDccCtxt.cIFHwVersion, xFields[0].cValue);
  SetNibbles(xDccCtxt.cIFSwVersion, xFields[1].cValue);
  return 1;
}

int32_t XPNI_GetCSVersion(plat::Window hWnd, plat::PortHandle hPort, int32_t bLiUsb) {
  StartupExchange xExchange(hPort);
  if (!XPNI_SendCommand(hWnd, hPort, SND_CMDSTATION_VERSION_REQUEST, DataArray{}, bLiUsb)) return 0;
  DataArray xFields{};
  int32_t nCode = RCV_NONE;
  // Some interfaces acknowledge before the station answers. A device that
  // does nothing but acknowledge must not hold the port scan for ever.
  int nAcks = 0;
  do {
    nCode = RCV_NONE;
    if (XPNI_ReadCommand(hWnd, hPort, &nCode, &xFields, bLiUsb) != DCC_RD_ERR_NONE) return 0;
  } while (nCode == RCV_ACK && ++nAcks <= kMaxSkippedAcks);

  const uint8_t cVersion = xFields[0].cValue;
  if (nCode == RCV_CMDSTATION_SOFT_V_ANSWER_XPNET) {
    xDccCtxt.nProtocol = 3;
    SetNibbles(xDccCtxt.cCSSwVersion, cVersion);
    xDccCtxt.cCSIdent = xFields[1].cValue;
    return 1;
  }
  if (nCode == RCV_CMDSTATION_SOFT_V_ANSWER_XBUS) {
    SetNibbles(xDccCtxt.cCSSwVersion, cVersion);
    xDccCtxt.nProtocol = (cVersion >> 4) == 2 ? 2 : 1;
    return 1;
  }
  return 0;
}

int32_t XPNI_SetLI101FBaudRate(plat::Window hWnd, plat::PortHandle hPort, int32_t nBaudRateIndex) {
  StartupExchange xExchange(hPort);
  // The interface's own command: never with the LI-USB prefix.
  if (!XPNI_SendCommand(hWnd, hPort, SND_LENZ_IF_SET_BD_RATE, Data(static_cast<uint8_t>(nBaudRateIndex)), 0)) {
    plat::MessageBox(hWnd, "XPNI_SetLI101FBaudRate: Bad write!!", "", plat::kMbOk | plat::kMbIconInformation);
    return 0;
  }
  DataArray xFields{};
  return ReadAnswer(hWnd, hPort, 0, RCV_LENZ_IF_SET_BD_RATE_ACK, &xFields);
}

int32_t XPNI_SetLIxxxAddress(ServerParams* pParams, int32_t bLiUsb) {
  const plat::PortHandle hPort = pParams->hComPort;
  plat::Window hWnd = pParams->hWnd;
  StartupExchange xExchange(hPort);
  const DataArray xAddress = Data(static_cast<uint8_t>(pParams->nXpnAddress));
  if (!XPNI_SendCommand(hWnd, hPort, SND_LENZ_IF_SET_ADDRESS, xAddress, bLiUsb)) {
    plat::MessageBox(hWnd, "XPNI_SetLIxxxAddress: Bad write!!", "", plat::kMbOk | plat::kMbIconInformation);
    return 0;
  }
  DataArray xFields{};
  if (!ReadAnswer(hWnd, hPort, bLiUsb, RCV_LENZ_IF_SET_ADDRESS_ACK, &xFields)) return 0;
  // The address the interface reports is the one in force ("Inchangée" asks for it).
  pParams->nXpnAddress = xFields[0].cValue;
  xDccCtxt.nXpnAddress = xFields[0].cValue;
  return 1;
}

// ---- one probe ----------------------------------------------------------------------------

int32_t XPNI_TryServerConfig(ServerParams* pParams, int32_t bLiUsb, int32_t bClearComm) {
  const plat::PortHandle hPort = pParams->hComPort;
  plat::Window hWnd = pParams->hWnd;
  int32_t bOk = 1;
  // An LI-100 has no version command of its own.
  if (pParams->nInterfaceType != IF_TYPE_LI100) {
    if (bClearComm) XPNI_ClearComm(hWnd, hPort, bLiUsb);
    bOk = XPNI_GetIFVersion(hWnd, hPort, bLiUsb) || XPNI_GetIFVersion(hWnd, hPort, bLiUsb);
  }
  if (bOk) bOk = XPNI_GetCSVersion(hWnd, hPort, bLiUsb) || XPNI_GetCSVersion(hWnd, hPort, bLiUsb);
  if (!bOk) XPNI_PurgeBuffer(hWnd, hPort, bLiUsb);
  return bOk;
}

// ---- detection on one port -------------------------------------------------------------------

int32_t XPNI_CheckServer(ServerParams* pParams) {
  const plat::PortHandle hPort = pParams->hComPort;
  core::PortSnapshot xSaved;
  if (!core::SavePortSettings(hPort, &xSaved)) return 0;
  // The line settings go out with the rate of each attempt.
  DCCU_SetTimeOut(hPort, kOperIntervalMs, kOperConstantMs);

  const int32_t nChosen = pParams->nInterfaceType;
  int32_t& nType = xDccCtxt.nInterfaceType;
  int32_t bFound = 0;

  if (nChosen == IF_TYPE_AUTO || nChosen == IF_TYPE_LIUSB) {
    XPNI_SetLineSettings(hPort, xSaved, xBaudRate[kDefaultBaudRateIndex], 1);
    if (XPNI_TryServerConfig(pParams, 1, 1)) {
      bFound = 1;
      nType = IF_TYPE_LIUSB;
    }
  }

  if (nType == IF_TYPE_AUTO) {
    if (nChosen == IF_TYPE_AUTO || nChosen == IF_TYPE_LI101F) {
      XPNI_Tempo(200);
      XPNI_SetLineSettings(hPort, xSaved, xBaudRate[kLi101FProbeBaudIndex], 1);
      bFound = XPNI_TryServerConfig(pParams, 0, 1);
    } else {
      XPNI_SetLineSettings(hPort, xSaved, XPNI_BaudRateOf(pParams->nBaudRateIndex), 0);
      bFound = XPNI_TryServerConfig(pParams, 0, 0);
    }
    // An automatic start decides between LI-101F and LI-100F below.
    if (bFound && nChosen != IF_TYPE_AUTO) nType = nChosen;
  }

  // Found at 19200: an LI-101F takes the rate asked for, an LI-100F does
  // not know the command and stays.
  if (bFound && (nType == IF_TYPE_LI101F || nType == IF_TYPE_AUTO)) {
    const int32_t nIndex = XPNI_ValidBaudIndex(pParams->nBaudRateIndex);
    if (XPNI_SetLI101FBaudRate(pParams->hWnd, hPort, nIndex)) {
      XPNI_SetLineSettings(hPort, xSaved, xBaudRate[nIndex], 1);
      // The interface changes its rate after it has sent the acknowledgement;
      // a frame sent at once may reach it while it is still switching.
      XPNI_Tempo(kRateSwitchPauseMs);
      nType = IF_TYPE_LI101F;
    } else {
      XPNI_SetLineSettings(hPort, xSaved, xBaudRate[kLi101FProbeBaudIndex], 1);
      nType = IF_TYPE_LI100F;
    }
  }

  // Whatever else uses this port finds it as it was.
  if (!bFound) core::RestorePortSettings(hPort, xSaved);
  return bFound;
}

// ---- address step -------------------------------------------------------------------------------

int32_t XPNI_TryIFAddress(ServerParams* pParams) {
  switch (xDccCtxt.nInterfaceType) {
    case IF_TYPE_LIUSB: return XPNI_SetLIxxxAddress(pParams, 1);
    case IF_TYPE_LI101F: return XPNI_SetLIxxxAddress(pParams, 0);
    default: return 1;  // the other interfaces have no address command
  }
}

// ---- interface thread ------------------------------------------------------------------------------

int32_t XPNI_InitDCCContext(plat::Window hWnd, plat::PortHandle hPort) {
  // xLock is a critical section that lives with the library: nothing to
  // initialise. The counters and lists are reset before the thread exists.
  Lists::ResetForStart();

  // The operating profile goes on before the thread starts: from then on
  // only the thread touches the port.
  DCCU_SetTimeOut(hPort, kOperIntervalMs, kOperConstantMs);

  if (!DCCT_StartIFThread(hWnd, hPort, xDccCtxt.nInterfaceType)) {
    plat::MessageBox(hWnd, "COULD NOT CREATE READ or WRITE THREAD", "XPRESSNET SERVER",
                     plat::kMbOk | plat::kMbIconError);
    return 0;
  }
  return 1;
}

int32_t XPNI_UpdateServer(plat::Window hWnd, plat::PortHandle hPort) { return XPNI_InitDCCContext(hWnd, hPort); }

}  // namespace xpn
