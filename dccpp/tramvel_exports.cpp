// Tramvel's DDGL_ exports that are not requests: registration.
#include "dgi_host.h"

namespace {
const char* const sDriverName = "DCC++";
// Windows-1252 text: "param\xE8tres".
const char* const sVersion = "Essai transposition param\xE8tres sans scan COM";
const char* sProtocols[2] = {"DCC", nullptr};
const char* sLinks[1] = {nullptr};
}  // namespace

extern "C" int32_t DGI_CALL DDGL_Register(int32_t, const char** ppDriverName, const char** ppVersion,
                                          const char*** ppProtocols, const char*** ppLinks) {
  if (ppDriverName) *ppDriverName = sDriverName;
  if (ppVersion) *ppVersion = sVersion;
  if (ppProtocols) *ppProtocols = sProtocols;
  if (ppLinks) *ppLinks = sLinks;
  return 1;
}
