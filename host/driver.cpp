// Driver loading: the two profiles, finding the library file, the exports.
#include "driver.h"

#include <iterator>
#include <vector>

#include "os.h"

namespace dgi {

namespace {

// Finds, opens and describes a driver library. ResolveDriver turns a short name or a path into a
// file; LoadDriver opens it, looks up its exports and registers it. The name it registers under
// then picks the Profile that tells the decoders how to read its numbers, so the profile is not
// known until registration is done. The tables are compile-time constants, so a profile pointer
// stays valid for the whole run.
constexpr bool RequestTableInOrder() {
  for (int i = 0; i < kNbReqs; ++i)
    if (static_cast<int>(kRequestExports[i].eReq) != i) return false;
  return true;
}
// ExportName uses the enum value as an index, so a row out of place would give a wrong export name
// without any sign at run time. The check makes the build stop instead.
static_assert(RequestTableInOrder(), "kRequestExports is indexed by Req");

// Starts at 35, where the common codes end. The tables are kept per driver because one number can
// mean two things: 48 is RCV_NONE here and RCV_P3_REPORT for tramvel.
constexpr CodeName kFerlaneCodes[] = {
    {35, "RCV_LENZ_IF_V_ANSWER"},
    {36, "RCV_LENZ_IF_SET_ADDRESS_ACK"},
    {37, "RCV_LENZ_IF_SET_BD_RATE_ACK"},
    {40, "RCV_DETECTOR_BROADCAST"},
    {41, "RCV_ACCESSORY_BROADCAST"},
    {47, "RCV_NB_RCV_COMMANDS"},
    {48, "RCV_NONE"},
};

constexpr CodeName kTramvelCodes[] = {
    {47, "RCV_P2_REPORT"},
    {48, "RCV_P3_REPORT"},
    {49, "RCV_Q_REPORT"},
    {50, "RCV_LOWER_Q_REPORT"},
    {51, "RCV_S88_STATE"},
    {53, "RCV_NONE"},
};

// The XpressNet status byte as the station sends it.
constexpr StatusBit kFerlaneStatus[] = {
    {0x01, "power_off", "track power off"},
    {0x02, "emergency_stop", "emergency stop"},
    {0x04, "auto_start", "automatic start"},
    {0x08, "service_mode", "service mode"},
    {0x40, "powering_up", "powering up"},
    {0x80, "ram_error", "RAM check error"},
};

// Tramvel's own status word.
constexpr StatusBit kTramvelStatus[] = {
    {0x01, "emergency_stop", "emergency stop"},
    {0x02, "power_off", "track power off"},
};

// The mask before the positions must be the power_off bit of the same row's status table: 0x01 for
// ferlane, 0x02 for tramvel. DecodeStatus uses it to tell that power is on. The four positions are
// indexed by the accessory state.
constexpr Profile kProfiles[] = {
    {"ferlane", "Xpressnet (Lenz/Roco)", "XpressNet.txt", 20500, "INTERFACE LENZ/XPRESSNET", 200, 201, kFerlaneCodes,
     int(std::size(kFerlaneCodes)), kFerlaneStatus, int(std::size(kFerlaneStatus)), 0x01,
     // 00 never operated, 01 output 1, 10 output 2, 11 invalid
     {-1, 0, 1, -2}, true, true},
    {"tramvel", "DCC++", "DCCpp.txt", 60500, "INTERFACE DCC++", 60600, 60601, kTramvelCodes, int(std::size(kTramvelCodes)),
     kTramvelStatus, int(std::size(kTramvelStatus)), 0x02,
     // 0 never operated, 1 last state 1 (thrown), 2 last state 0
     {-1, 1, 0, -2}, false, false},
};

// Used for a library that registers under any other name. The null tables go with counts of 0, so
// loops over them do nothing.
constexpr Profile kUnknownProfile = {"", "", "", 0, "", 0, 0, nullptr, 0, nullptr, 0, 0, {-1, 0, 1, -2}, false, false};

// Where a named driver may lie, relative to the folder of dgi: beside it,
// an installed tree (bin/ and lib/), the build tree (host/ beside
// xpressnet/ and dccpp/).
struct DriverHome {
  const char* sKey;
  const char* sBase;
  // Tried in this order; the first folder that holds the file wins.
  const char* xDirs[3];
};

constexpr DriverHome kDriverHomes[] = {
    {"ferlane", "ferlane", {".", "../lib", "../xpressnet"}},
    {"tramvel", "tramvel", {".", "../lib", "../dccpp"}},
};

template <class Fn>
Fn Lookup(void* hLib, const char* sName) {
  return reinterpret_cast<Fn>(os::FindSymbol(hLib, sName));
}

}  // namespace

const char* ExportName(Req eReq) { return kRequestExports[static_cast<int>(eReq)].sExport; }

// The match is exact, including case. Other names get kUnknownProfile, so LoadDriver can take the
// address of the result without a null test.
const Profile& ProfileFor(const std::string& sRegisteredName) {
  for (const Profile& p : kProfiles)
    if (sRegisteredName == p.sRegisteredName) return p;
  return kUnknownProfile;
}

const Profile* ProfileByKey(const std::string& sKey) {
  for (const Profile& p : kProfiles)
    if (sKey == p.sKey) return &p;
  return nullptr;
}

std::string ResolveDriver(const std::string& sArg, std::string* pError) {
  for (const DriverHome& h : kDriverHomes) {
    // Short names are matched before paths, so a file called ferlane in the current folder has to
    // be given as ./ferlane.
    if (sArg != h.sKey) continue;
    const std::string sExeDir = os::ExecutableDir();
    const std::string sFile = os::LibraryFileName(h.sBase);
    std::string sTried;
    for (const char* sDir : h.xDirs) {
      const std::string sPath = os::JoinPath(os::JoinPath(sExeDir, sDir), sFile);
      if (os::IsFile(sPath)) return sPath;
      sTried += "\n  " + sPath;
    }
    *pError = "no " + sFile + " found; looked for:" + sTried;
    // A known short name whose library was not found ends here and is not tried as a path.
    return {};
  }
  if (os::IsFile(sArg)) return sArg;
  *pError = "no driver '" + sArg + "': give ferlane, tramvel or the path of a driver library";
  return {};
}

bool LoadDriver(const std::string& sPath, Driver* pDrv, std::string* pError) {
  std::string sErr;
  // A bare file name would make the loader search the system folders.
  const std::string sOpen = sPath.find_first_of("/\\") == std::string::npos ? os::AbsolutePath(sPath) : sPath;
  void* h = os::OpenLibrary(sOpen, &sErr);
  if (h == nullptr) {
    *pError = "cannot load " + sPath + ": " + sErr;
    return false;
  }
  pDrv->hLib = h;
  pDrv->sPath = sPath;
  const auto Register = Lookup<RegisterFn>(h, "DDGL_Register");
  pDrv->StartServer = Lookup<ParamsFn>(h, "DDGL_StartServer");
  pDrv->StopServer = Lookup<ParamsFn>(h, "DDGL_StopServer");
  pDrv->EnableErrorDisplay = Lookup<VoidFn>(h, "DDGL_EnableErrorDisplay");
  pDrv->GetNextExpectedResponse = Lookup<PollFn>(h, "DDGL_GetNextExpectedResponse");
  pDrv->GetNextUnExpectedMessage = Lookup<PollFn>(h, "DDGL_GetNextUnExpectedMessage");
  pDrv->SetHostUi = Lookup<SetHostUiFn>(h, "DGI_SetHostUi");
  // A display or request that the driver does not export leaves null in its slot and is no reason
  // to reject the library, so a slot has to be tested before it is called.
  for (const DisplayExport& d : kDisplayExports)
    pDrv->xDisplays[static_cast<int>(d.eDisplay)] = Lookup<ParamsFn>(h, d.sExport);
  for (const RequestExport& r : kRequestExports)
    pDrv->xRequests[static_cast<int>(r.eReq)] = Lookup<RequestFn>(h, r.sExport);
  if (Register == nullptr || pDrv->StartServer == nullptr || pDrv->StopServer == nullptr ||
      pDrv->GetNextExpectedResponse == nullptr || pDrv->GetNextUnExpectedMessage == nullptr) {
    *pError = sPath + " is not a driver: it lacks the DDGL_ start, stop and poll exports";
    // The library is closed before hLib is cleared, so a rejected driver leaves no open handle
    // behind.
    os::CloseLibrary(h);
    pDrv->hLib = nullptr;
    return false;
  }
  // Null to begin with, so a value that the driver leaves unset becomes an empty string; a
  // std::string must not be built from a null pointer.
  const char* sName = nullptr;
  const char* sVersion = nullptr;
  const char** pProtocols = nullptr;
  const char** pLinks = nullptr;
  Register(0, &sName, &sVersion, &pProtocols, &pLinks);
  pDrv->sName = sName != nullptr ? sName : "";
  pDrv->sVersion = sVersion != nullptr ? sVersion : "";
  pDrv->pProfile = &ProfileFor(pDrv->sName);
  return true;
}

}  // namespace dgi
