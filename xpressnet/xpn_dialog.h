// Ferlane's start dialog (resource 20500 "INTERFACE LENZ/XPRESSNET"): the
// control ids shared with resources/ferlane.rc, the in-memory template the
// POSIX platform builds its controls from, and the one dialog procedure
// that Win32 and POSIX both run. Every control writes straight into the
// host's ServerParams.
#pragma once

#include <cstdint>

#include "dgi_host.h"
#include "platform.h"

namespace xpn {

// ---- ids (keep resources/ferlane.rc in step) --------------------------------------

constexpr int IDD_START_SERVER = 20500;
constexpr int IDC_IF_TYPE_GROUP = 20510;
constexpr int IDC_IF_AUTO = 20511;
constexpr int IDC_IF_LIUSB = 20512;
constexpr int IDC_IF_LI101F = 20513;
constexpr int IDC_IF_LI100F = 20514;
constexpr int IDC_IF_LI100 = 20515;
constexpr int IDC_IF_GENLI = 20516;
constexpr int IDC_COM_LIST = 20520;
constexpr int IDC_COM_LABEL = 20521;
constexpr int IDC_BAUD_LIST = 20522;
constexpr int IDC_BAUD_LABEL = 20523;
constexpr int IDC_ADDRESS_LIST = 20525;
constexpr int IDC_SET_ADDRESS = 20527;
constexpr int IDC_Z21 = 20540;
constexpr int IDC_OK = 200;
constexpr int IDC_CANCEL = 201;

constexpr int kNbComListPorts = 30;    // COM1 to COM30
constexpr int kNbAddressEntries = 31;  // "01" to "31" after "Inchangée"

// Baud strings the dialog offers (indices 0 to 3 of the rate table).
inline constexpr const char* xBaud[] = {"9600", "19200", "38400", "57600"};
constexpr int kNbDialogBauds = sizeof(xBaud) / sizeof(xBaud[0]);

// "Inchangée" in Windows-1252, as the resource's other texts.
inline constexpr char kAddressUnchanged[] =
    "Inchang\xE9"
    "e";

extern const plat::DialogTemplate xStartServerDlg;

// ---- the procedure ------------------------------------------------------------------

// The host's record while the dialog is open, null otherwise.
extern ServerParams* pServerParams;

intptr_t XPNI_StartServerDlgProc(plat::Dialog* pDlg, unsigned nMsg, uintptr_t wParam, intptr_t lParam);

// Runs the dialog modally over pParams; 1 when it was closed with "OK".
int32_t XPNI_DisplayStartServerDlg(ServerParams* pParams);

}  // namespace xpn
