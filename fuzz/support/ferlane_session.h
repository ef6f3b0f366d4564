// Ferlane's side of the call-sequence targets: its request exports by
// kind, the hooks the session needs, and the start dialog operated for an
// interface type (the radio button, the Z21 box, OK).
#pragma once

#include <cstdint>

#include "call_session.h"
#include "dcc_util.h"
#include "host_ui.h"
#include "xpn_dialog.h"

namespace dgifuzz {

// dgi's kind numbers: word 0 of each tag (9 marks a detector request).
inline constexpr RequestExport kFerlaneExports[] = {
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
    {10, DDGL_SetF0F12, 3, 2},  // one command, and one response, per group
    {11, DDGL_LocoInfoRequest},
    {12, DDGL_SetAccessoryState},
    {13, DDGL_DirectCVRead},
    {14, DDGL_ServiceModeResultRequest},
    {15, DDGL_DirectCVWrite},
    {16, DDGL_OperationModeProgramming},
    {17, DDGL_CommandStationStatusRequest},
    {18, DDGL_CommandStationVersionRequest},
};

inline int32_t FerlanePending() { return xpn::Lists::PendingCount(); }

inline DriverHooks FerlaneHooks() {
  return {kFerlaneExports, sizeof kFerlaneExports / sizeof kFerlaneExports[0], &FerlanePending, &xpn::xDccCtxt.xLock};
}

// Radio buttons in the order of the host's interface types 0 (automatic) to 5.
inline constexpr int kFerlaneTypeButtons[6] = {xpn::IDC_IF_AUTO,   xpn::IDC_IF_LI100, xpn::IDC_IF_LI100F,
                                               xpn::IDC_IF_LI101F, xpn::IDC_IF_LIUSB, xpn::IDC_IF_GENLI};

inline DialogFn FerlaneStartDialog(int nType, bool bZ21) {
  return [nType, bZ21](DgiHostDialog* pDlg) {
    pDlg->Click(pDlg, kFerlaneTypeButtons[nType]);
    if (bZ21) pDlg->Click(pDlg, xpn::IDC_Z21);
    pDlg->Click(pDlg, xpn::IDC_OK);
  };
}

}  // namespace dgifuzz
