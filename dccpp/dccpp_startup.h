// Tramvel's start-up on the bare port: the station check (line settings,
// the break sequence, the version query) and the start of the driver
// context and its interface thread; the start dialog is dccpp_dialog's, the
// port walk that runs the check the server's. Everything here runs on the
// host's thread inside DDGL_StartServer, before the interface thread exists.
#pragma once

#include <cstdint>

#include "dgi_host.h"
#include "platform.h"

namespace dccpp {

// What DDGL_Register reports; the dump file's first line repeats it.
inline constexpr char kDriverName[] = "DCC++";
// Windows-1252 text: "param\xE8tres".
inline constexpr char kDriverVersion[] = "Essai transposition param\xE8tres sans scan COM";
inline constexpr char kDumpFileName[] = "DCCpp.txt";
inline constexpr char kDebugFileName[] = "DBG_DCCpp.txt";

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
