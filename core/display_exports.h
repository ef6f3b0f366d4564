// What the diagnostic exports of both drivers have alike: whether the host
// holds a running server, the owner of the boxes, the last error's box, and
// the exports that are the same in both (the switch for the interface
// thread's error boxes, the byte ring's box).
#pragma once

#include <cstdint>

#include "dgi_host.h"
#include "platform.h"

namespace core {

constexpr unsigned kInfoBox = plat::kMbOk | plat::kMbIconInformation;

// The server runs while the host holds a port handle (Ferlane's emulation
// reports 0xF34).
inline bool IsRunning(const ServerParams* pParams) {
  return pParams != nullptr && pParams->hComPort != 0 && pParams->hComPort != plat::kInvalidPort;
}

inline plat::Window OwnerOf(const ServerParams* pParams) { return pParams != nullptr ? pParams->hWnd : nullptr; }

// DDGL_DisplayError: the last read error, which is reported once (it is
// cleared), else the name of the station's last error answer, which stays.
template <class Block>
int32_t ShowLastError(Block& d, const ServerParams* pParams, const char* sCaption, const char* (*pRdErrorStr)(int32_t),
                      const char* (*pRcvCmdMnemonicStr)(int32_t)) {
  const int32_t nReadError = d.nLastReadError.load();
  const char* sText = nReadError != 0 ? pRdErrorStr(nReadError) : pRcvCmdMnemonicStr(d.nLastRcvCode);
  plat::MessageBox(OwnerOf(pParams), sText, sCaption, kInfoBox);
  d.nLastReadError = 0;
  return 1;
}

}  // namespace core

// DDGL_DisplayError (with its caption and the driver's names of read
// errors and receive codes), DDGL_EnableErrorDisplay and
// DDGL_DisplayRcvBuffer of the driver whose namespace is ns (with its
// xDccCtxt, bDisplayErrors and xFifo), at global scope.
#define DGI_ERROR_DISPLAY_EXPORTS(ns, sErrorCaption, pRdErrorStr, pRcvCmdMnemonicStr)                  \
  extern "C" int32_t DGI_CALL DDGL_DisplayError(ServerParams* pParams) {                               \
    return core::ShowLastError(ns::xDccCtxt, pParams, sErrorCaption, pRdErrorStr, pRcvCmdMnemonicStr); \
  }                                                                                                    \
  extern "C" int32_t DGI_CALL DDGL_EnableErrorDisplay(void) {                                          \
    ns::bDisplayErrors = 1;                                                                            \
    return 1;                                                                                          \
  }                                                                                                    \
  extern "C" int32_t DGI_CALL DDGL_DisplayRcvBuffer(ServerParams* pParams) {                           \
    ns::xFifo.DumpDbgFifo(core::OwnerOf(pParams));                                                     \
    return 1;                                                                                          \
  }
