// The DDGL_ exports of the host's requests and of the two polls, as both
// drivers make them: each export only checks and unpacks the host's
// records and calls the function of the same name in the driver's requests
// module (its namespace request), where the work is done.
#pragma once

#include <cstdint>

#include "dgi_host.h"
#include "platform.h"

namespace core {

using RequestFn = int32_t (*)(plat::Window hWnd, const DgiRequest& req);

// A request without a record cannot be encoded: nothing is queued. Nor is
// anything queued while no interface thread runs (before a start, after a
// stop) or once a stop was asked: no response would ever come for it. d:
// the driver context.
template <class Block>
int32_t Request(const Block& d, const ServerParams* pParams, const DgiRequest* pRequest, RequestFn fn) {
  if (pRequest == nullptr || !d.xThread.IsRunning() || d.xThread.StopRequested()) return 0;
  return fn(pParams != nullptr ? pParams->hWnd : nullptr, *pRequest);
}

}  // namespace core

// The declaration of request::<name> in a driver's requests header.
#define DGI_DECLARE_REQUEST(name) int32_t name(plat::Window hWnd, const DgiRequest& req);

// DDGL_<name> of the driver whose namespace is ns, at global scope.
#define DGI_REQUEST_EXPORT(ns, name)                                                     \
  extern "C" int32_t DGI_CALL DDGL_##name(ServerParams* pParams, DgiRequest* pRequest) { \
    return core::Request(ns::xDccCtxt, pParams, pRequest, &ns::request::name);           \
  }

// DDGL_GetNextExpectedResponse and DDGL_GetNextUnExpectedMessage: nothing
// without a record.
#define DGI_POLL_EXPORTS(ns)                                                                        \
  extern "C" int32_t DGI_CALL DDGL_GetNextExpectedResponse(ServerParams*, DgiResponse* pResponse) { \
    return pResponse != nullptr ? ns::request::GetNextExpectedResponse(pResponse) : 0;              \
  }                                                                                                 \
  extern "C" int32_t DGI_CALL DDGL_GetNextUnExpectedMessage(ServerParams*, DgiMessage* pMessage) {  \
    return pMessage != nullptr ? ns::request::GetNextUnExpectedMessage(pMessage) : 0;               \
  }
