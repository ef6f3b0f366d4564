// Ferlane's DDGL_ exports: registration, the requests, the two polls and the
// switch for the interface thread's error boxes. Each export only unpacks
// the host's records; the work is done in the modules it calls.
#include "dcc_requests.h"
#include "dcc_thread.h"
#include "dgi_host.h"
#include "xpn_startup.h"

namespace {
const char* sProtocols[2] = {"DCC", nullptr};
const char* sLinks[2] = {"RS", nullptr};

using RequestFn = int32_t (*)(plat::Window, const DgiRequest&);

// A request without a record cannot be encoded: nothing is queued. Nor is
// anything queued while no interface thread runs (before a start, after a
// stop): no response would ever come for it.
int32_t Request(const ServerParams* pParams, const DgiRequest* pRequest, RequestFn fn) {
  if (pRequest == nullptr || !xpn::DCCT_IsIFThreadRunning()) return 0;
  return fn(pParams != nullptr ? pParams->hWnd : nullptr, *pRequest);
}
}  // namespace

extern "C" int32_t DGI_CALL DDGL_Register(int32_t, const char** ppDriverName, const char** ppVersion,
                                          const char*** ppProtocols, const char*** ppLinks) {
  if (ppDriverName) *ppDriverName = xpn::kDriverName;
  if (ppVersion) *ppVersion = xpn::kDriverVersion;
  if (ppProtocols) *ppProtocols = sProtocols;
  if (ppLinks) *ppLinks = sLinks;
  return 1;
}

extern "C" int32_t DGI_CALL DDGL_EnableErrorDisplay(void) {
  xpn::bDisplayErrors = 1;
  return 1;
}

// ---- polls ----------------------------------------------------------------------

extern "C" int32_t DGI_CALL DDGL_GetNextExpectedResponse(ServerParams*, DgiResponse* pResponse) {
  return pResponse != nullptr ? xpn::request::GetNextExpectedResponse(pResponse) : 0;
}

extern "C" int32_t DGI_CALL DDGL_GetNextUnExpectedMessage(ServerParams*, DgiMessage* pMessage) {
  return pMessage != nullptr ? xpn::request::GetNextUnExpectedMessage(pMessage) : 0;
}

// ---- requests ---------------------------------------------------------------------

#define FERLANE_REQUEST(name)                                                        \
  extern "C" int32_t DGI_CALL DDGL_##name(ServerParams* pParams, DgiRequest* pRequest) { \
    return Request(pParams, pRequest, xpn::request::name);                           \
  }

FERLANE_REQUEST(ResumeOperations)
FERLANE_REQUEST(PowerOff)
FERLANE_REQUEST(EmergencyStop)
FERLANE_REQUEST(StopLoco)
FERLANE_REQUEST(DirectCVRead)
FERLANE_REQUEST(ServiceModeResultRequest)
FERLANE_REQUEST(DirectCVWrite)
FERLANE_REQUEST(CommandStationVersionRequest)
FERLANE_REQUEST(CommandStationStatusRequest)
FERLANE_REQUEST(AccessoryInfoRequest)
FERLANE_REQUEST(DetectorInfoRequest)
FERLANE_REQUEST(SetAccessoryState)
FERLANE_REQUEST(LocoInfoRequest)
FERLANE_REQUEST(SetSpeed)
FERLANE_REQUEST(SetF0F4)
FERLANE_REQUEST(SetF5F8)
FERLANE_REQUEST(SetF9F12)
FERLANE_REQUEST(SetF0F12)
FERLANE_REQUEST(OperationModeProgramming)

#undef FERLANE_REQUEST
