// Ferlane's DDGL_ exports of the requests and of the two polls. Each export
// only unpacks the host's records; the work is done in dcc_requests.cpp.
#include "dcc_requests.h"
#include "dcc_util.h"
#include "dgi_host.h"
#include "request_exports.h"

DGI_REQUEST_EXPORT(xpn, ResumeOperations)
DGI_REQUEST_EXPORT(xpn, PowerOff)
DGI_REQUEST_EXPORT(xpn, EmergencyStop)
DGI_REQUEST_EXPORT(xpn, StopLoco)
DGI_REQUEST_EXPORT(xpn, DirectCVRead)
DGI_REQUEST_EXPORT(xpn, ServiceModeResultRequest)
DGI_REQUEST_EXPORT(xpn, DirectCVWrite)
DGI_REQUEST_EXPORT(xpn, CommandStationVersionRequest)
DGI_REQUEST_EXPORT(xpn, CommandStationStatusRequest)
DGI_REQUEST_EXPORT(xpn, AccessoryInfoRequest)
DGI_REQUEST_EXPORT(xpn, DetectorInfoRequest)
DGI_REQUEST_EXPORT(xpn, SetAccessoryState)
DGI_REQUEST_EXPORT(xpn, LocoInfoRequest)
DGI_REQUEST_EXPORT(xpn, SetSpeed)
DGI_REQUEST_EXPORT(xpn, SetF0F4)
DGI_REQUEST_EXPORT(xpn, SetF5F8)
DGI_REQUEST_EXPORT(xpn, SetF9F12)
DGI_REQUEST_EXPORT(xpn, SetF0F12)
DGI_REQUEST_EXPORT(xpn, OperationModeProgramming)

DGI_POLL_EXPORTS(xpn)
