// Tramvel's side of the call-sequence targets: its request exports by
// kind and the hooks the session needs.
#pragma once

#include <cstdint>

#include "call_session.h"
#include "dccpp_util.h"

namespace dgifuzz {

// dgi's kind numbers: word 0 of each tag.
inline constexpr RequestExport kTramvelExports[] = {
    {0, DDGL_AccessoryInfoRequest},
    {1, DDGL_ResumeOperations},
    {2, DDGL_PowerOff},
    {3, DDGL_EmergencyStop},
    {4, DDGL_StopLoco},
    {5, DDGL_SetSpeed},
    {6, DDGL_SetF0F4},
    {7, DDGL_SetF5F8},
    {8, DDGL_SetF9F12},
    {9, DDGL_DetectorInfoRequest},
    {12, DDGL_SetAccessoryState},
    {13, DDGL_DirectCVRead},
    {14, DDGL_ServiceModeResultRequest},
    {15, DDGL_DirectCVWrite},
    {17, DDGL_CommandStationStatusRequest},
    {18, DDGL_CommandStationVersionRequest},
    {19, DDGL_EnterServiceMode},
    {20, DDGL_ExitServiceMode},
};

inline int32_t TramvelPending() { return dccpp::Lists::PendingCount(); }

inline DriverHooks TramvelHooks() {
  return {kTramvelExports, sizeof kTramvelExports / sizeof kTramvelExports[0], &TramvelPending, &dccpp::xDccCtxt.xLock};
}

}  // namespace dgifuzz
