// Tramvel's start-up: the start dialog (resource 60500 "INTERFACE DCC++")
// with its parameter file, the station check made directly on a port (line
// settings, the break sequence, the version query), and the start of the
// driver context and its interface thread. Everything here runs on the
// host's thread inside DDGL_StartServer, before the interface thread exists.
#pragma once

#include <cstdint>
#include <string>

#include "dgi_host.h"
#include "platform.h"

namespace dccpp {

// What DDGL_Register reports; the dump file's first line repeats it.
inline constexpr char kDriverName[] = "DCC++";
// Windows-1252 text: "param\xE8tres".
inline constexpr char kDriverVersion[] = "Essai transposition param\xE8tres sans scan COM";
inline constexpr char kDumpFileName[] = "DCCpp.txt";
inline constexpr char kDebugFileName[] = "DBG_DCCpp.txt";
inline constexpr char kParamFolder[] = "ZEL_DGI";
inline constexpr char kParamFileName[] = "DCCpp_PARAMS.txt";

constexpr int kFirstComPort = 1;
constexpr int kLastComPort = 50;

// ---- the start dialog --------------------------------------------------------------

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
// host gave no folder or the path does not fit.
std::string DCPI_ParameterFilePath(const ServerParams* pParams);
// 1 when a module count (0..16) was read; it sets nNbDetectors.
int32_t DPCI_ReadParameterFile(const ServerParams* pParams);
// 1 when the module count was written.
int32_t DCPI_SaveParameterFile(const ServerParams* pParams);

// ---- the station check ----------------------------------------------------------------

int32_t DCPI_CheckServer(plat::Window hWnd, plat::PortHandle hPort);
int32_t DCPI_TryServerConfig(plat::Window hWnd, plat::PortHandle hPort);
int32_t DCPI_GetAsciiVersionInfo(plat::Window hWnd, plat::PortHandle hPort);
// The characters between the first ":" and the next "/" into sDest (cut to
// 31 and the terminator); 1 when both were found.
int32_t DCPI_ParseAsciiVersionInfo(plat::Window hWnd, const char* sAnswer, char (&sDest)[32]);
int32_t DCPI_SendAsciiBuffer(plat::Window hWnd, plat::PortHandle hPort, const char* sText);
// One answer up to ">" into pBuf (kAsciiBufferSize); 1 when the ">" came.
constexpr uint32_t kAsciiBufferSize = 256;
int32_t DCPI_ReadAsciiBuffer(plat::Window hWnd, plat::PortHandle hPort, char* pBuf, uint32_t* pnLength);

// ---- the driver context -----------------------------------------------------------------

int32_t DCPI_InitDCCppContext(plat::Window hWnd, plat::PortHandle hPort);
int32_t DCPI_UpdateServer(plat::Window hWnd, plat::PortHandle hPort);

}  // namespace dccpp
