// Ferlane's DDGL_ exports that are not requests: registration.
#include "dgi_host.h"

namespace {
const char* const sDriverName = "Xpressnet (Lenz/Roco)";
const char* const sVersion = "V7.04 (2020/05/04)";
const char* sProtocols[2] = {"DCC", nullptr};
const char* sLinks[2] = {"RS", nullptr};
}  // namespace

extern "C" int32_t DGI_CALL DDGL_Register(int32_t, const char** ppDriverName, const char** ppVersion,
                                          const char*** ppProtocols, const char*** ppLinks) {
  if (ppDriverName) *ppDriverName = sDriverName;
  if (ppVersion) *ppVersion = sVersion;
  if (ppProtocols) *ppProtocols = sProtocols;
  if (ppLinks) *ppLinks = sLinks;
  return 1;
}
