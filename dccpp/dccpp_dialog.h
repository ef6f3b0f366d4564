// Tramvel's start dialog (resource 60500 "INTERFACE DCC++"): the control
// ids shared with resources/tramvel.rc, the in-memory template the POSIX
// platform builds its controls from, and the one dialog procedure that
// Win32 and POSIX both run; and the parameter file the dialog keeps the
// number of S88 modules in. The count entered writes straight into
// nNbDetectors when the dialog is confirmed.
#pragma once

#include <cstdint>
#include <string>

#include "dgi_host.h"
#include "platform.h"

namespace dccpp {

inline constexpr char kParamFolder[] = "ZEL_DGI";
inline constexpr char kParamFileName[] = "DCCpp_PARAMS.txt";

// ---- the procedure ------------------------------------------------------------------

// Control ids (keep resources/tramvel.rc in step).
constexpr int IDD_DCCPP_START = 60500;
constexpr int IDC_DCCPP_COM_LIST = 60520;
constexpr int IDC_DCCPP_COM_LABEL = 60521;
constexpr int IDC_DCCPP_MODULES_LABEL = 60525;
constexpr int IDC_DCCPP_MODULES = 60526;
constexpr int IDC_DCCPP_OK = 60600;
constexpr int IDC_DCCPP_QUIT = 60601;

extern const plat::DialogTemplate xDccppStartDlg;
extern ServerParams* pServerParams;
extern int32_t nNbS88Modules;

intptr_t DCPI_ParamDlgProc(plat::Dialog* pDlg, unsigned nMsg, uintptr_t wParam, intptr_t lParam);
// 1 when the dialog ended with OK.
int32_t DCPI_DisplayStartServerDlg(ServerParams* pParams);

// ---- the parameter file ---------------------------------------------------------------

// "<host folder>/ZEL_DGI/DCCpp_PARAMS.txt" ("\" on Windows); empty when the
// host gave no folder, or when the path does not fit (1023 characters at
// most): that is an error, told once a start (a box when errors are shown,
// and the line DCPI_TakeParameterFileReport gives the dump file).
std::string DCPI_ParameterFilePath(const ServerParams* pParams);
// A new start's dialog: nothing told yet.
void DCPI_NewParameterFileReport();
// The line this start has for the dump file about the parameter file ("" for
// none), once.
std::string DCPI_TakeParameterFileReport();
// 1 when a module count (0..16) was read; it sets nNbDetectors.
int32_t DPCI_ReadParameterFile(const ServerParams* pParams);
// 1 when the module count was written.
int32_t DCPI_SaveParameterFile(const ServerParams* pParams);

}  // namespace dccpp
