// Loading a driver: finding the library by name, looking up its DDGL_
// exports (every one of the list in dgi_exports.h; which requests it
// offers), registering it, and what dgi knows of the two drivers it ships
// with (their profiles: start dialog and its choices, host folder,
// receive-code names above the common ones, status bits, accessory states,
// answers of its own, limits).
//
// Order: the export types, the requests and displays, the profiles, the
// loaded driver with its tables of request and display exports, loading.
#pragma once

#include <cstdint>
#include <string>

#include "dgi_exports.h"
#include "dgi_host.h"
#include "dgi_hostui.h"

namespace dgi {

using ParamsFn = int32_t(DGI_CALL*)(ServerParams*);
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

enum class Display : int { Server, Status, Statistics, Error, RcvBuffer, CmdFifo };
constexpr int kNbDisplays = 6;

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

// The numbers a request may carry for the loaded driver: what it can encode
// and what its station can tell back (dgi's commands and dgi web check each
// number with them before anything is sent).
struct WebLimits {
  int32_t nLocoMin, nLocoMax;
  int32_t nTurnoutMin, nTurnoutMax;
  int32_t nTurnoutReadMax;  // positions are known up to this number
  int32_t nInputMin, nInputMax;
  int32_t nCvMin, nCvMax;
  bool bOnly128Steps;              // the driver always sends 128 steps
  bool bResumeRestarts;            // a resume after an emergency stop gives the locos their speeds back
  int32_t nGridFirst, nGridCount;  // the detector grid a page shows first
};

// Everything dgi does differently for one driver: where its library lies,
// its start dialog and the choices it offers, its files, its codes and
// bits, its limits, and which answers come from the driver itself.
struct Profile {
  const char* sKey;             // "ferlane", "tramvel", "" for another driver
  const char* sTitle;           // its name in dgi's sentences: "Ferlane", "this driver"
  const char* sLibrary;         // its library: "ferlane" is libferlane.so or ferlane.dll
  const char* sBuildDir;        // the library's folder in the build tree
  const char* sRegisteredName;  // DDGL_Register's driver name
  const char* sDumpFile;        // the dump file it writes in the current folder
  // A folder below the host folder that the driver keeps a file in but does
  // not make itself, and what is lost without it; "" for none.
  const char* sHostSubfolder;
  const char* sHostSubfolderKeeps;
  int32_t nDialogId;  // start dialog resource
  const char* sDialogCaption;
  int32_t nConfirmId;  // its OK button
  int32_t nCancelId;
  // What the start dialog lets one choose (the start options that apply).
  bool bInterfaceChoices;       // interface type, baud rate, XpressNet address, Z21
  bool bEmulation;              // the emulation mode
  bool bS88Choice;              // the number of S88 modules (the detector grid follows it)
  const CodeName* pExtraCodes;  // receive codes above 34
  int nNbExtraCodes;
  const StatusBit* pStatusBits;
  int nNbStatusBits;
  int32_t nPowerOffMask;  // status bits that mean track power off
  // Accessory state (sValue of an accessory answer) to dgi's position:
  // 0 straight, 1 thrown, -1 not known, -2 invalid.
  int8_t xPosition[4];
  // Ferlane: the service-mode result is polled until the station stops
  // answering busy (a programming error completion).
  bool bPollCvResult;
  // Accessory outputs are switched on and then off again (XpressNet).
  bool bPulseAccessories;
  // Requests the driver answers from its own tables, without the station:
  // their answers say nothing of whether the station is still there.
  const Req* pOwnAnswers;
  int nNbOwnAnswers;
  WebLimits xWebLimits;
  // One information request reads turnouts (up to nTurnoutReadMax) and
  // feedback inputs (from nInputMin) by their number (XpressNet).
  bool bSharedInfoNumbers;
  // Said after a turnout above nTurnoutReadMax is set; "" for none.
  const char* sHighTurnoutNote;
  // A CV the station could not read or write: why, and what to try.
  const char* sCvFailedCause;
  const char* sCvFailedHint;
  // The error display's text when the station answered that it could not
  // read or write the CV (it tells this apart from no answer); "" when the
  // display does not tell.
  const char* sCvRefusedError;
  // The version request is never completed: the version the start found
  // is the server display's line with this label; "" when it is answered.
  const char* sVersionLabel;
  // The emulation: requests it cannot answer, and the receive codes of its
  // answers that are fixed frames, not the state of anything.
  const Req* pEmulationCannot;
  int nNbEmulationCannot;
  const int32_t* pEmulationFixedRcv;
  int nNbEmulationFixedRcv;
  // Its port walk, for the progress and the report of a failed start: what
  // it looks for, what it waits for on each port, and the boxes its probe
  // shows on a port without its station (progress, not alarms).
  const char* sStationWord;
  const char* sAwaited;
  const char* const* pProbeBoxes;
  int nNbProbeBoxes;
};

// The profile of a registered driver name; an empty profile for others.
const Profile& ProfileFor(const std::string& sRegisteredName);
// By key ("ferlane", "tramvel"), or null.
const Profile* ProfileByKey(const std::string& sKey);
// The driver answers eReq itself (see Profile::pOwnAnswers).
bool AnswersItself(const Profile& xProfile, Req eReq);
// The emulation cannot answer eReq; an emulated answer with receive code
// nRcv is a fixed frame (see Profile::pEmulationCannot, pEmulationFixedRcv).
bool EmulationCannot(const Profile& xProfile, Req eReq);
bool EmulationFixed(const Profile& xProfile, int32_t nRcv);

// ---- the loaded driver ------------------------------------------------------------

struct Driver {
  void* hLib = nullptr;
  std::string sPath;
  std::string sName;     // from DDGL_Register
  std::string sVersion;  // from DDGL_Register (the driver's bytes)
  const Profile* pProfile = nullptr;

  // Every export of the list; null where the library lacks it.
#define DGI_DRIVER_FIELD(name, result, params, drivers) result(DGI_CALL* name) params = nullptr;
  DGI_EXPORT_LIST(DGI_DRIVER_FIELD)
#undef DGI_DRIVER_FIELD
  SetHostUiFn SetHostUi = nullptr;  // POSIX drivers only

  // The export of a request or a display; null when the driver lacks it.
  RequestFn Export(Req eReq) const;
  ParamsFn Export(Display eDisplay) const;
  bool Offers(Req e) const { return Export(e) != nullptr; }
};

// The request exports, indexed by Req.
struct RequestExport {
  Req eReq;
  RequestFn Driver::*pFn;
  const char* sExport;
};

// A row's export, named once: its field in Driver and its name.
#define DGI_DRIVER_EXPORT(name) &Driver::name, "DDGL_" #name

constexpr RequestExport kRequestExports[kNbReqs] = {
    {Req::AccessoryInfo, DGI_DRIVER_EXPORT(AccessoryInfoRequest)},
    {Req::Resume, DGI_DRIVER_EXPORT(ResumeOperations)},
    {Req::PowerOff, DGI_DRIVER_EXPORT(PowerOff)},
    {Req::EmergencyStop, DGI_DRIVER_EXPORT(EmergencyStop)},
    {Req::StopLoco, DGI_DRIVER_EXPORT(StopLoco)},
    {Req::SetSpeed, DGI_DRIVER_EXPORT(SetSpeed)},
    {Req::SetF0F4, DGI_DRIVER_EXPORT(SetF0F4)},
    {Req::SetF5F8, DGI_DRIVER_EXPORT(SetF5F8)},
    {Req::SetF9F12, DGI_DRIVER_EXPORT(SetF9F12)},
    {Req::DetectorInfo, DGI_DRIVER_EXPORT(DetectorInfoRequest)},
    {Req::SetF0F12, DGI_DRIVER_EXPORT(SetF0F12)},
    {Req::LocoInfo, DGI_DRIVER_EXPORT(LocoInfoRequest)},
    {Req::SetAccessory, DGI_DRIVER_EXPORT(SetAccessoryState)},
    {Req::DirectCVRead, DGI_DRIVER_EXPORT(DirectCVRead)},
    {Req::CVResult, DGI_DRIVER_EXPORT(ServiceModeResultRequest)},
    {Req::DirectCVWrite, DGI_DRIVER_EXPORT(DirectCVWrite)},
    {Req::OperationModeProgramming, DGI_DRIVER_EXPORT(OperationModeProgramming)},
    {Req::Status, DGI_DRIVER_EXPORT(CommandStationStatusRequest)},
    {Req::Version, DGI_DRIVER_EXPORT(CommandStationVersionRequest)},
    {Req::EnterServiceMode, DGI_DRIVER_EXPORT(EnterServiceMode)},
    {Req::ExitServiceMode, DGI_DRIVER_EXPORT(ExitServiceMode)},
};

struct DisplayExport {
  Display eDisplay;
  const char* sWord;  // dgi's name: "display server"
  ParamsFn Driver::*pFn;
  const char* sExport;
};

constexpr DisplayExport kDisplayExports[kNbDisplays] = {
    {Display::Server, "server", DGI_DRIVER_EXPORT(DisplayServer)},
    {Display::Status, "status", DGI_DRIVER_EXPORT(DisplayServerStatus)},
    {Display::Statistics, "stats", DGI_DRIVER_EXPORT(DisplayStatistics)},
    {Display::Error, "error", DGI_DRIVER_EXPORT(DisplayError)},
    {Display::RcvBuffer, "rcv", DGI_DRIVER_EXPORT(DisplayRcvBuffer)},
    {Display::CmdFifo, "cmdfifo", DGI_DRIVER_EXPORT(DisplayCmdFifo)},
};

#undef DGI_DRIVER_EXPORT

// "DDGL_SetSpeed" ...
const char* ExportName(Req eReq);

inline RequestFn Driver::Export(Req eReq) const { return this->*kRequestExports[static_cast<int>(eReq)].pFn; }
inline ParamsFn Driver::Export(Display eDisplay) const {
  return this->*kDisplayExports[static_cast<int>(eDisplay)].pFn;
}

// "ferlane", "tramvel" or a path, to the library file: beside the program,
// then in the build tree it lies in. "" and a message when not found.
std::string ResolveDriver(const std::string& sArg, std::string* pError);

// Loads, looks up the exports and registers; false and a message when the
// library is not a driver.
bool LoadDriver(const std::string& sPath, Driver* pDriver, std::string* pError);

}  // namespace dgi
