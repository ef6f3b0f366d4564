// Ferlane's DDGL_ exports of the requests and of the two polls. Each export
// only unpacks the host's records; the work is done in dcc_requests.cpp.
#include "dcc_requests.h"
#include "dcc_util.h"
#include "dgi_host.h"
#include "request_exports.h"

#define FERLANE_REQUEST_EXPORT(name) DGI_REQUEST_EXPORT(xpn, name)
FERLANE_REQUESTS(FERLANE_REQUEST_EXPORT)
#undef FERLANE_REQUEST_EXPORT

DGI_POLL_EXPORTS(xpn)
