// Tramvel's DDGL_ exports of the requests and of the two polls. Each export
// only unpacks the host's records; the work is done in dccpp_requests.cpp.
#include "dccpp_requests.h"
#include "dccpp_util.h"
#include "dgi_host.h"
#include "request_exports.h"

#define TRAMVEL_REQUEST_EXPORT(name) DGI_REQUEST_EXPORT(dccpp, name)
TRAMVEL_REQUESTS(TRAMVEL_REQUEST_EXPORT)
#undef TRAMVEL_REQUEST_EXPORT

DGI_POLL_EXPORTS(dccpp)
