// Tramvel's DDGL_ exports of the requests and of the two polls. Each export
// only unpacks the host's records; the work is done in dccpp_requests.cpp.
#include "dccpp_requests.h"
#include "dccpp_util.h"
#include "dgi_host.h"
#include "request_exports.h"

DGI_REQUEST_EXPORT(dccpp, ResumeOperations)
DGI_REQUEST_EXPORT(dccpp, PowerOff)
DGI_REQUEST_EXPORT(dccpp, EmergencyStop)
DGI_REQUEST_EXPORT(dccpp, StopLoco)
DGI_REQUEST_EXPORT(dccpp, EnterServiceMode)
DGI_REQUEST_EXPORT(dccpp, DirectCVRead)
DGI_REQUEST_EXPORT(dccpp, ServiceModeResultRequest)
DGI_REQUEST_EXPORT(dccpp, DirectCVWrite)
DGI_REQUEST_EXPORT(dccpp, ExitServiceMode)
DGI_REQUEST_EXPORT(dccpp, CommandStationVersionRequest)
DGI_REQUEST_EXPORT(dccpp, CommandStationStatusRequest)
DGI_REQUEST_EXPORT(dccpp, AccessoryInfoRequest)
DGI_REQUEST_EXPORT(dccpp, DetectorInfoRequest)
DGI_REQUEST_EXPORT(dccpp, SetAccessoryState)
DGI_REQUEST_EXPORT(dccpp, SetSpeed)
DGI_REQUEST_EXPORT(dccpp, SetF0F4)
DGI_REQUEST_EXPORT(dccpp, SetF5F8)
DGI_REQUEST_EXPORT(dccpp, SetF9F12)

DGI_POLL_EXPORTS(dccpp)
