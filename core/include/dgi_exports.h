/*
 * The DDGL_ exports of the Ferlane and Tramvel drivers, listed once.
 *
 * DGI_EXPORT_LIST(X) expands X(Name, Result, Params, Drivers) for every
 * export, in the order of the drivers' export lists (resources/ferlane.def and
 * resources/tramvel.def):
 *   Name     the export without its "DDGL_" prefix (StartServer)
 *   Result   its result type (always int32_t)
 *   Params   its parameter list, in parentheses, as dgi_host.h declares it
 *   Drivers  DGI_IN_BOTH, DGI_IN_FERLANE or DGI_IN_TRAMVEL
 *
 * A host that loads a driver at run time makes its table of pointers from
 * it, e.g.
 *
 *   struct Exports {
 *   #define FIELD(name, result, params, drivers) result (DGI_CALL* name) params;
 *     DGI_EXPORT_LIST(FIELD)
 *   #undef FIELD
 *   };
 *
 * and looks each one up as "DDGL_" #name. Ferlane exports 31 of them,
 * Tramvel 30. The POSIX drivers have one more function, the host UI
 * extension DGI_SetHostUi of dgi_hostui.h, which is not in this list: the
 * Windows DLLs do not have it.
 *
 * Plain C, usable from C and C++.
 */
#ifndef DGI_EXPORTS_H
#define DGI_EXPORTS_H

#include "dgi_host.h"

/* Which drivers export a name: one bit per driver. */
#define DGI_IN_FERLANE 1
#define DGI_IN_TRAMVEL 2
#define DGI_IN_BOTH (DGI_IN_FERLANE | DGI_IN_TRAMVEL)

/* clang-format off */
#define DGI_EXPORT_LIST(X)                                                                                      \
  X(Register,                     int32_t, (int32_t nReserved, const char** ppDriverName, const char** ppVersion, \
                                            const char*** ppProtocols, const char*** ppLinks),  DGI_IN_BOTH)    \
  X(StartServer,                  int32_t, (ServerParams* pParams),                             DGI_IN_BOTH)    \
  X(StopServer,                   int32_t, (ServerParams* pParams),                             DGI_IN_BOTH)    \
  X(DisplayServer,                int32_t, (ServerParams* pParams),                             DGI_IN_BOTH)    \
  X(DisplayError,                 int32_t, (ServerParams* pParams),                             DGI_IN_BOTH)    \
  X(DisplayServerStatus,          int32_t, (ServerParams* pParams),                             DGI_IN_BOTH)    \
  X(EnableErrorDisplay,           int32_t, (void),                                              DGI_IN_BOTH)    \
  X(DisplayStatistics,            int32_t, (ServerParams* pParams),                             DGI_IN_BOTH)    \
  X(DisplayRcvBuffer,             int32_t, (ServerParams* pParams),                             DGI_IN_BOTH)    \
  X(DisplayCmdFifo,               int32_t, (ServerParams* pParams),                             DGI_IN_BOTH)    \
  X(GetNextExpectedResponse,      int32_t, (ServerParams* pParams, DgiResponse* pResponse),     DGI_IN_BOTH)    \
  X(GetNextUnExpectedMessage,     int32_t, (ServerParams* pParams, DgiMessage* pMessage),       DGI_IN_BOTH)    \
  X(ResumeOperations,             int32_t, (ServerParams* pParams, DgiRequest* pRequest),       DGI_IN_BOTH)    \
  X(PowerOff,                     int32_t, (ServerParams* pParams, DgiRequest* pRequest),       DGI_IN_BOTH)    \
  X(EmergencyStop,                int32_t, (ServerParams* pParams, DgiRequest* pRequest),       DGI_IN_BOTH)    \
  X(StopLoco,                     int32_t, (ServerParams* pParams, DgiRequest* pRequest),       DGI_IN_BOTH)    \
  X(DirectCVRead,                 int32_t, (ServerParams* pParams, DgiRequest* pRequest),       DGI_IN_BOTH)    \
  X(ServiceModeResultRequest,     int32_t, (ServerParams* pParams, DgiRequest* pRequest),       DGI_IN_BOTH)    \
  X(DirectCVWrite,                int32_t, (ServerParams* pParams, DgiRequest* pRequest),       DGI_IN_BOTH)    \
  X(CommandStationVersionRequest, int32_t, (ServerParams* pParams, DgiRequest* pRequest),       DGI_IN_BOTH)    \
  X(CommandStationStatusRequest,  int32_t, (ServerParams* pParams, DgiRequest* pRequest),       DGI_IN_BOTH)    \
  X(AccessoryInfoRequest,         int32_t, (ServerParams* pParams, DgiRequest* pRequest),       DGI_IN_BOTH)    \
  X(DetectorInfoRequest,          int32_t, (ServerParams* pParams, DgiRequest* pRequest),       DGI_IN_BOTH)    \
  X(SetAccessoryState,            int32_t, (ServerParams* pParams, DgiRequest* pRequest),       DGI_IN_BOTH)    \
  X(SetSpeed,                     int32_t, (ServerParams* pParams, DgiRequest* pRequest),       DGI_IN_BOTH)    \
  X(SetF0F4,                      int32_t, (ServerParams* pParams, DgiRequest* pRequest),       DGI_IN_BOTH)    \
  X(SetF5F8,                      int32_t, (ServerParams* pParams, DgiRequest* pRequest),       DGI_IN_BOTH)    \
  X(SetF9F12,                     int32_t, (ServerParams* pParams, DgiRequest* pRequest),       DGI_IN_BOTH)    \
  X(LocoInfoRequest,              int32_t, (ServerParams* pParams, DgiRequest* pRequest),       DGI_IN_FERLANE) \
  X(SetF0F12,                     int32_t, (ServerParams* pParams, DgiRequest* pRequest),       DGI_IN_FERLANE) \
  X(OperationModeProgramming,     int32_t, (ServerParams* pParams, DgiRequest* pRequest),       DGI_IN_FERLANE) \
  X(EnterServiceMode,             int32_t, (ServerParams* pParams, DgiRequest* pRequest),       DGI_IN_TRAMVEL) \
  X(ExitServiceMode,              int32_t, (ServerParams* pParams, DgiRequest* pRequest),       DGI_IN_TRAMVEL)
/* clang-format on */

#endif /* DGI_EXPORTS_H */
