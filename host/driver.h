// Loading a driver: finding the library by name, looking up its DDGL_
// exports (which requests it offers), registering it, and what dgi knows of
// the two drivers it ships with (their profiles: start dialog controls,
// receive-code names above the common ones, status bits, accessory states).
#pragma once

#include <cstdint>
#include <string>

#include "dgi_host.h"
#include "dgi_hostui.h"

namespace dgi {

using RegisterFn = int32_t(DGI_CALL*)(int32_t, const char**, const char**, const char***, const char***);
using ParamsFn = int32_t(DGI_CALL*)(ServerParams*);
using VoidFn = int32_t(DGI_CALL*)(void);
using PollFn = int32_t(DGI_CALL*)(ServerParams*, DgiResponse*);
using RequestFn = int32_t(DGI_CALL*)(ServerParams*, DgiRequest*);
using SetHostUiFn = void(DGI_CALL*)(const DgiHostUi*);

// The request exports. The value is also the request kind that dgi puts in
// word 0 of every CmdTag; Ferlane reads 9 as a detector request, and its
// emulation answers a tag with word 0 = 0 plainly (accessory information).
enum class Req : int32_t {
  AccessoryInfo = 0,
  Resume = 1,
  PowerOff = 2,
  EmergencyStop = 3,
  StopLoco = 4,
  SetSpeed = 5,
  SetF0F4 = 6,
  SetF5F8 = 7,
  SetF9F12 = 8,
  DetectorInfo = 9,
  SetF0F12 = 10,
  LocoInfo = 11,
  SetAccessory = 12,
  DirectCVRead = 13,
  CVResult = 14,
  DirectCVWrite = 15,
  OperationModeProgramming = 16,
  Status = 17,
  Version = 18,
  EnterServiceMode = 19,
  ExitServiceMode = 20,
};
constexpr int kNbReqs = 21;

struct RequestExport {
  Req eReq;
  const char* sExport;
};

constexpr RequestExport kRequestExports[kNbReqs] = {
    {Req::AccessoryInfo, "DDGL_AccessoryInfoRequest"},
    {Req::Resume, "DDGL_ResumeOperations"},
    {Req::PowerOff, "DDGL_PowerOff"},
    {Req::EmergencyStop, "DDGL_EmergencyStop"},
    {Req::StopLoco, "DDGL_StopLoco"},
    {Req::SetSpeed, "DDGL_SetSpeed"},
    {Req::SetF0F4, "DDGL_SetF0F4"},
    {Req::SetF5F8, "DDGL_SetF5F8"},
    {Req::SetF9F12, "DDGL_SetF9F12"},
    {Req::DetectorInfo, "DDGL_DetectorInfoRequest"},
    {Req::SetF0F12, "DDGL_SetF0F12"},
    {Req::LocoInfo, "DDGL_LocoInfoRequest"},
    {Req::SetAccessory, "DDGL_SetAccessoryState"},
    {Req::DirectCVRead, "DDGL_DirectCVRead"},
    {Req::CVResult, "DDGL_ServiceModeResultRequest"},
    {Req::DirectCVWrite, "DDGL_DirectCVWrite"},
    {Req::OperationModeProgramming, "DDGL_OperationModeProgramming"},
    {Req::Status, "DDGL_CommandStationStatusRequest"},
    {Req::Version, "DDGL_CommandStationVersionRequest"},
    {Req::EnterServiceMode, "DDGL_EnterServiceMode"},
    {Req::ExitServiceMode, "DDGL_ExitServiceMode"},
};

const char* ExportName(Req eReq);

enum class Display : int { Server, Status, Statistics, Error, RcvBuffer, CmdFifo };
constexpr int kNbDisplays = 6;

struct DisplayExport {
  Display eDisplay;
  const char* sWord;  // dgi's name: "display server"
  const char* sExport;
};

constexpr DisplayExport kDisplayExports[kNbDisplays] = {
    {Display::Server, "server", "DDGL_DisplayServer"},
    {Display::Status, "status", "DDGL_DisplayServerStatus"},
    {Display::Statistics, "stats", "DDGL_DisplayStatistics"},
    {Display::Error, "error", "DDGL_DisplayError"},
    {Display::RcvBuffer, "rcv", "DDGL_DisplayRcvBuffer"},
    {Display::CmdFifo, "cmdfifo", "DDGL_DisplayCmdFifo"},
};

// ---- profiles ------------------------------------------------------------------

struct CodeName {
  int32_t nCode;
  const char* sName;
};

struct StatusBit {
  int32_t nMask;
  const char* sKey;   // JSON key
  const char* sText;  // shown when set
};

// What one station-status answer bit means, and how to read accessory states.
struct Profile {
  const char* sKey;             // "ferlane", "tramvel", "" for another driver
  const char* sRegisteredName;  // DDGL_Register's driver name
  const char* sDumpFile;        // the dump file it writes in the current folder
  int32_t nDialogId;            // start dialog resource
  const char* sDialogCaption;
  int32_t nConfirmId;           // its OK button
  int32_t nCancelId;
  const CodeName* pExtraCodes;  // receive codes above 34
  int nNbExtraCodes;
  const StatusBit* pStatusBits;
  int nNbStatusBits;
  int32_t nPowerOffMask;        // status bits that mean track power off
  // Accessory state (sValue of an accessory answer) to dgi's position:
  // 0 straight, 1 thrown, -1 not known, -2 invalid.
  int8_t xPosition[4];
  // Ferlane: the service-mode result is polled until the station stops
  // answering busy (a programming error completion).
  bool bPollCvResult;
  // Accessory outputs are switched on and then off again (XpressNet).
  bool bPulseAccessories;
};

// The profile of a registered driver name; an empty profile for others.
const Profile& ProfileFor(const std::string& sRegisteredName);
// By key ("ferlane", "tramvel"), or null.
const Profile* ProfileByKey(const std::string& sKey);

// ---- the loaded driver ------------------------------------------------------------

struct Driver {
  void* hLib = nullptr;
  std::string sPath;
  std::string sName;     // from DDGL_Register
  std::string sVersion;  // from DDGL_Register (the driver's bytes)
  const Profile* pProfile = nullptr;

  ParamsFn StartServer = nullptr;
  ParamsFn StopServer = nullptr;
  VoidFn EnableErrorDisplay = nullptr;
  PollFn GetNextExpectedResponse = nullptr;
  PollFn GetNextUnExpectedMessage = nullptr;
  SetHostUiFn SetHostUi = nullptr;  // POSIX drivers only
  ParamsFn xDisplays[kNbDisplays] = {};
  RequestFn xRequests[kNbReqs] = {};

  bool Offers(Req e) const { return xRequests[static_cast<int>(e)] != nullptr; }
};

// "ferlane", "tramvel" or a path, to the library file: beside the program,
// then in the build tree it lies in. "" and a message when not found.
std::string ResolveDriver(const std::string& sArg, std::string* pError);

// Loads, looks up the exports and registers; false and a message when the
// library is not a driver.
bool LoadDriver(const std::string& sPath, Driver* pDriver, std::string* pError);

}  // namespace dgi
