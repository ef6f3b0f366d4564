// Driver loading: the checks of the export tables, the two profiles,
// finding the library file, the exports.
#include "driver.h"

#include <iterator>
#include <string_view>
#include <type_traits>
#include <vector>

#include "os.h"

namespace dgi {

namespace {

// Runs at compile time. ExportName uses a Req directly as an index, so a row out of place would
// give the name of another request; the assertion below turns that into a build error.
constexpr bool RequestTableInOrder() {
  for (int i = 0; i < kNbReqs; ++i)
    if (static_cast<int>(kRequestExports[i].eReq) != i) return false;
  return true;
}
static_assert(RequestTableInOrder(), "kRequestExports is indexed by Req");

// The same check for the table of displays, against the order of the Display values.
constexpr bool DisplayTableInOrder() {
  for (int i = 0; i < kNbDisplays; ++i)
    if (static_cast<int>(kDisplayExports[i].eDisplay) != i) return false;
  return true;
}
static_assert(DisplayTableInOrder(), "kDisplayExports is indexed by Display");

// Every export of the list with a request's parameters has its Req, and
// every DisplayX its Display: a new export cannot be left out of dgi.
#define DGI_IS_REQUEST(name, result, params, drivers) +(std::is_same_v<decltype(Driver::name), RequestFn> ? 1 : 0)
// Each of the two macros turns one row of the export list into "+(1)" or "+(0)", so expanding the
// list over it gives a sum that the compiler can compare.
#define DGI_IS_DISPLAY(name, result, params, drivers) +(std::string_view(#name).starts_with("Display") ? 1 : 0)
// The leading 0 starts the sum. Rows are counted by type: each Driver member declared as RequestFn
// adds one, so a new export with that signature breaks the build until it has a Req and kNbReqs
// grows with it.
static_assert(0 DGI_EXPORT_LIST(DGI_IS_REQUEST) == kNbReqs, "a request export of the list has no Req");
// Displays are counted by name instead, so an export whose name starts with "Display" counts here
// whatever its parameters are.
static_assert(0 DGI_EXPORT_LIST(DGI_IS_DISPLAY) == kNbDisplays, "a display export of the list has no Display");
#undef DGI_IS_REQUEST
#undef DGI_IS_DISPLAY

constexpr CodeName kFerlaneCodes[] = {
    {35, "RCV_LENZ_IF_V_ANSWER"},
    {36, "RCV_LENZ_IF_SET_ADDRESS_ACK"},
    {37, "RCV_LENZ_IF_SET_BD_RATE_ACK"},
    {40, "RCV_DETECTOR_BROADCAST"},
    {41, "RCV_ACCESSORY_BROADCAST"},
    {47, "RCV_NB_RCV_COMMANDS"},
    {48, "RCV_NONE"},
};

// Kept apart from Ferlane's table because the numbers overlap: 47 and 48 stand in both with
// different names. Like that table it holds only codes above 34, since RcvName looks in the common
// names first and would never get to a lower one here.
constexpr CodeName kTramvelCodes[] = {
    {47, "RCV_P2_REPORT"},      {48, "RCV_P3_REPORT"}, {49, "RCV_Q_REPORT"},
    {50, "RCV_LOWER_Q_REPORT"}, {51, "RCV_S88_STATE"}, {53, "RCV_NONE"},
};

// The XpressNet status byte as the station sends it.
constexpr StatusBit kFerlaneStatus[] = {
    {0x01, "power_off", "track power off"},  {0x02, "emergency_stop", "emergency stop"},
    {0x04, "auto_start", "automatic start"}, {0x08, "service_mode", "service mode"},
    {0x40, "powering_up", "powering up"},    {0x80, "ram_error", "RAM check error"},
};

// Tramvel's own status word.
constexpr StatusBit kTramvelStatus[] = {
    {0x01, "emergency_stop", "emergency stop"},
    {0x02, "power_off", "track power off"},
};

// Requests that Tramvel answers from its own tables.
constexpr Req kTramvelOwnAnswers[] = {Req::Status,  Req::AccessoryInfo,    Req::DetectorInfo,    Req::CVResult,
                                      Req::Version, Req::EnterServiceMode, Req::ExitServiceMode, Req::EmergencyStop};

// What the emulation cannot answer (it has no decoder and no version), and
// its answers and broadcasts that are fixed frames: the status (always
// power on), a loco (speed 15, 128 steps, another throttle), a turnout
// (never operated).
constexpr Req kFerlaneEmulationCannot[] = {Req::DirectCVRead, Req::DirectCVWrite, Req::CVResult, Req::Version};
// Receive codes, not requests: the mark is put on what came back. DecodeResponse asks
// EmulationFixed and adds to the sentence that the answer does not describe the layout.
constexpr int32_t kFerlaneEmulationFixed[] = {RCV_CMDSTATION_STATUS, RCV_NORMAL_LOCO_INFO, RCV_ACCESSORY_INFO,
                                              RCV_ACCESSORY_BROADCAST};

//                                    loco     turnout  read  inputs     CV       128    resume grid
constexpr WebLimits kFerlaneLimits = {0, 9999, 1, 1024, 256, 513, 1024, 1, 256, false, false, 513, 64};
// The values are matched to the members of WebLimits by position alone, so a member added or moved
// there must be followed in all three rows.
constexpr WebLimits kTramvelLimits = {1, 9999, 1, 2047, 2047, 1, 128, 1, 1024, true, true, 1, 32};
// Used by kUnknownProfile, where nothing is known about the station behind the driver.
constexpr WebLimits kOtherLimits = {0, 9999, 1, 2047, 2047, 1, 1024, 1, 1024, false, false, 1, 32};

// The info boxes Tramvel's station check shows on a port where no DCC++
// station answers <s>.
constexpr const char* kTramvelProbeBoxes[] = {"CANNOT READ command response #1", "CANNOT WRITE <s> command"};

// Looked up by sKey (what the user types) or by sRegisteredName (what the library reports about
// itself); both must be unique, as the first match wins. Each table pointer goes with a count
// taken from std::size, or null with 0, and the search loops trust that pair. The initializers
// must keep the order in which Profile declares its members.
constexpr Profile kProfiles[] = {
    {.sKey = "ferlane",
     .sTitle = "Ferlane",
     .sLibrary = "ferlane",
     .sBuildDir = "xpressnet",
     .sRegisteredName = "Xpressnet (Lenz/Roco)",
     .sDumpFile = "XpressNet.txt",
     .sHostSubfolder = "",
     .sHostSubfolderKeeps = "",
     .nDialogId = 20500,
     .sDialogCaption = "INTERFACE LENZ/XPRESSNET",
     .nConfirmId = 200,
     .nCancelId = 201,
     .bInterfaceChoices = true,
     .bEmulation = true,
     .bS88Choice = false,
     .pExtraCodes = kFerlaneCodes,
     .nNbExtraCodes = int(std::size(kFerlaneCodes)),
     .pStatusBits = kFerlaneStatus,
     .nNbStatusBits = int(std::size(kFerlaneStatus)),
     .nPowerOffMask = 0x01,
     // 00 never operated, 01 output 1, 10 output 2, 11 invalid
     .xPosition = {-1, 0, 1, -2},
     .bPollCvResult = true,
     .bPulseAccessories = true,
     .pOwnAnswers = nullptr,
     .nNbOwnAnswers = 0,
     .xWebLimits = kFerlaneLimits,
     .bSharedInfoNumbers = true,
     // Decoder addresses 64-127 are also the feedback modules of inputs 513-1024.
     .sHighTurnoutNote = "on XpressNet turnouts 257-512 share their addresses with the feedback inputs 513-1024 "
                         "(their outputs come back as those inputs), and no position above turnout 256 can be "
                         "read back",
     .sCvFailedCause = "no decoder answered on the programming track",
     .sCvFailedHint = "put the locomotive on the programming track and check that its wheels touch the rails",
     .sCvRefusedError = "",
     .sVersionLabel = "",
     .pEmulationCannot = kFerlaneEmulationCannot,
     .nNbEmulationCannot = int(std::size(kFerlaneEmulationCannot)),
     .pEmulationFixedRcv = kFerlaneEmulationFixed,
     .nNbEmulationFixedRcv = int(std::size(kFerlaneEmulationFixed)),
     .sStationWord = "an XpressNet interface",
     .sAwaited = "an XpressNet interface to answer its version request: an LI-USB at 57600 baud, then an LI-101F "
                 "at 19200, each after a line reset",
     .pProbeBoxes = nullptr,
     .nNbProbeBoxes = 0},
    {.sKey = "tramvel",
     .sTitle = "Tramvel",
     .sLibrary = "tramvel",
     .sBuildDir = "dccpp",
     .sRegisteredName = "DCC++",
     .sDumpFile = "DCCpp.txt",
     // Its parameter file lies in ZEL_DGI below the host folder.
     .sHostSubfolder = "ZEL_DGI",
     .sHostSubfolderKeeps = "the S88 module count",
     .nDialogId = 60500,
     .sDialogCaption = "INTERFACE DCC++",
     .nConfirmId = 60600,
     .nCancelId = 60601,
     .bInterfaceChoices = false,
     .bEmulation = false,
     .bS88Choice = true,
     .pExtraCodes = kTramvelCodes,
     .nNbExtraCodes = int(std::size(kTramvelCodes)),
     .pStatusBits = kTramvelStatus,
     .nNbStatusBits = int(std::size(kTramvelStatus)),
     .nPowerOffMask = 0x02,
     // 0 never operated, 1 last state 1 (thrown), 2 last state 0
     .xPosition = {-1, 1, 0, -2},
     .bPollCvResult = false,
     .bPulseAccessories = false,
     .pOwnAnswers = kTramvelOwnAnswers,
     .nNbOwnAnswers = int(std::size(kTramvelOwnAnswers)),
     .xWebLimits = kTramvelLimits,
     .bSharedInfoNumbers = false,
     .sHighTurnoutNote = "",
     // A DCC++ station answers -1 when the decoder did not acknowledge.
     .sCvFailedCause = "no decoder on the programming track, or no track power",
     .sCvFailedHint = "put the decoder on the programming track and switch track power on ('power on')",
     .sCvRefusedError = "E_D_CV",
     // Tramvel gives its version request no completion; its start reads the
     // station's version into the server display.
     .sVersionLabel = "Version_____:",
     .pEmulationCannot = nullptr,
     .nNbEmulationCannot = 0,
     .pEmulationFixedRcv = nullptr,
     .nNbEmulationFixedRcv = 0,
     .sStationWord = "a DCC++ station",
     .sAwaited = "a DCC++ station to answer <s> after a 1.4 s break sequence, up to 5 s, twice",
     .pProbeBoxes = kTramvelProbeBoxes,
     .nNbProbeBoxes = int(std::size(kTramvelProbeBoxes))},
};

// A driver dgi does not know: no choices in its dialog, wide limits.
constexpr Profile kUnknownProfile = {.sKey = "",
                                     .sTitle = "the loaded driver",
                                     .sLibrary = "",
                                     .sBuildDir = "",
                                     .sRegisteredName = "",
                                     .sDumpFile = "",
                                     .sHostSubfolder = "",
                                     .sHostSubfolderKeeps = "",
                                     .nDialogId = 0,
                                     .sDialogCaption = "",
                                     .nConfirmId = 0,
                                     .nCancelId = 0,
                                     .bInterfaceChoices = false,
                                     .bEmulation = false,
                                     .bS88Choice = false,
                                     .pExtraCodes = nullptr,
                                     .nNbExtraCodes = 0,
                                     .pStatusBits = nullptr,
                                     .nNbStatusBits = 0,
                                     .nPowerOffMask = 0,
                                     .xPosition = {-1, 0, 1, -2},
                                     .bPollCvResult = false,
                                     .bPulseAccessories = false,
                                     .pOwnAnswers = nullptr,
                                     .nNbOwnAnswers = 0,
                                     .xWebLimits = kOtherLimits,
                                     .bSharedInfoNumbers = false,
                                     .sHighTurnoutNote = "",
                                     .sCvFailedCause = "the decoder did not answer",
                                     .sCvFailedHint = "check the decoder on the programming track",
                                     .sCvRefusedError = "",
                                     .sVersionLabel = "",
                                     .pEmulationCannot = nullptr,
                                     .nNbEmulationCannot = 0,
                                     .pEmulationFixedRcv = nullptr,
                                     .nNbEmulationFixedRcv = 0,
                                     .sStationWord = "its station",
                                     .sAwaited = "its station to answer",
                                     .pProbeBoxes = nullptr,
                                     .nNbProbeBoxes = 0};

// The cast is unchecked: nothing compares Fn with the function that the library really exports.
// LoadDriver therefore takes name and type from the same row of the export list.
template <class Fn>
Fn Lookup(void* hLib, const char* sName) {
  return reinterpret_cast<Fn>(os::FindSymbol(hLib, sName));
}

}  // namespace

// A plain index without a search or a range check. It relies on RequestTableInOrder and on eReq
// being a real request.
const char* ExportName(Req eReq) { return kRequestExports[static_cast<int>(eReq)].sExport; }

// A profile without such a table has a null pointer and a count of 0, so the loop ends before it
// touches the pointer. The two functions below work the same way.
bool AnswersItself(const Profile& xProfile, Req eReq) {
  for (int i = 0; i < xProfile.nNbOwnAnswers; ++i)
    if (xProfile.pOwnAnswers[i] == eReq) return true;
  return false;
}

// Asked by request, so it can be answered before anything is sent, whereas EmulationFixed needs
// the receive code of an answer.
bool EmulationCannot(const Profile& xProfile, Req eReq) {
  for (int i = 0; i < xProfile.nNbEmulationCannot; ++i)
    if (xProfile.pEmulationCannot[i] == eReq) return true;
  return false;
}

bool EmulationFixed(const Profile& xProfile, int32_t nRcv) {
  for (int i = 0; i < xProfile.nNbEmulationFixedRcv; ++i)
    if (xProfile.pEmulationFixedRcv[i] == nRcv) return true;
  return false;
}

// Compares the whole name, with case, and never fails: a name that matches no row, the empty one
// included, gets kUnknownProfile. Both that and the table are constants, so the reference stays
// valid for the whole run.
const Profile& ProfileFor(const std::string& sRegisteredName) {
  for (const Profile& p : kProfiles)
    if (sRegisteredName == p.sRegisteredName) return p;
  return kUnknownProfile;
}

// Null is an ordinary result here: ResolveDriver takes it as the sign that its argument is a path.
const Profile* ProfileByKey(const std::string& sKey) {
  for (const Profile& p : kProfiles)
    if (sKey == p.sKey) return &p;
  return nullptr;
}

// A known key is tried before a path, so a file called "tramvel" in the current folder is only
// reached as "./tramvel". On failure the result is empty and *pError holds the reason; pError must
// not be null.
std::string ResolveDriver(const std::string& sArg, std::string* pError) {
  if (const Profile* p = ProfileByKey(sArg)) {
    const std::string sExeDir = os::ExecutableDir();
    const std::string sFile = os::LibraryFileName(p->sLibrary);
    std::string sTried;
    // Beside dgi, an installed tree (bin/ and lib/), the build tree (host/
    // beside the driver's folder).
    for (const std::string& sDir : {std::string("."), std::string("../lib"), std::string("../") + p->sBuildDir}) {
      // Built from the folder of the executable, so the current folder has no influence on which
      // library is found. For the key tramvel the third place is ../dccpp from there.
      const std::string sPath = os::JoinPath(os::JoinPath(sExeDir, sDir), sFile);
      // The first hit ends the search, so a library beside the executable hides one in ../lib, and
      // that one hides the build tree's.
      if (os::IsFile(sPath)) return sPath;
      // Every path that failed is kept, so the error can list exactly where the search went.
      sTried += "\n  " + sPath;
    }
    *pError = "no " + sFile + " found; looked for:" + sTried;
    return {};
  }
  // Checks only that the file exists; whether it is a driver shows in LoadDriver.
  if (os::IsFile(sArg)) return sArg;
  *pError = "no driver '" + sArg + "': give ferlane, tramvel or the path of a driver library";
  return {};
}

// Opens the library, fills in the exports, checks the indispensable ones and only then calls into
// the driver to learn its name, which selects the profile. If the library does not open, *pDrv is
// left as it was; if exports are missing, it is reset to an empty Driver.
bool LoadDriver(const std::string& sPath, Driver* pDrv, std::string* pError) {
  std::string sErr;
  // A bare file name would make the loader search the system folders.
  const std::string sOpen = sPath.find_first_of("/\\") == std::string::npos ? os::AbsolutePath(sPath) : sPath;
  void* h = os::OpenLibrary(sOpen, &sErr);
  if (h == nullptr) {
    *pError = "cannot load " + sPath + ": " + sErr;
    return false;
  }
  // On success the library stays open and the handle passes to *pDrv. The function pointers filled
  // in below are valid only as long as it is not closed.
  pDrv->hLib = h;
  pDrv->sPath = sPath;
// Expands to one assignment for each row of the list: StartServer is looked up as
// "DDGL_StartServer" and cast to the type of the member StartServer. SetHostUi follows by hand
// because its export has another prefix.
#define DGI_LOOKUP(name, result, params, drivers) pDrv->name = Lookup<decltype(pDrv->name)>(h, "DDGL_" #name);
  DGI_EXPORT_LIST(DGI_LOOKUP)
#undef DGI_LOOKUP
  pDrv->SetHostUi = Lookup<SetHostUiFn>(h, "DGI_SetHostUi");
  // Only these five are required. Any other export, SetHostUi included, may stay null after a
  // successful load, so its caller has to test it first. The check must come before the call of
  // Register below.
  if (pDrv->Register == nullptr || pDrv->StartServer == nullptr || pDrv->StopServer == nullptr ||
      pDrv->GetNextExpectedResponse == nullptr || pDrv->GetNextUnExpectedMessage == nullptr) {
    *pError = sPath + " is not a driver: it lacks the DDGL_ start, stop and poll exports";
    // Closing uses the local handle; *pDrv is then emptied so that no pointer into the unloaded
    // library is left behind in it.
    os::CloseLibrary(h);
    *pDrv = Driver{};
    return false;
  }
  // Start as null, so that a driver which leaves one of them unset is noticed below instead of
  // handing on an undefined pointer.
  const char* sName = nullptr;
  const char* sVersion = nullptr;
  const char** pProtocols = nullptr;
  const char** pLinks = nullptr;
  pDrv->Register(0, &sName, &sVersion, &pProtocols, &pLinks);
  // A std::string must not be made from a null pointer, and ProfileFor takes one, so a missing
  // name becomes an empty text.
  pDrv->sName = sName != nullptr ? sName : "";
  pDrv->sVersion = sVersion != nullptr ? sVersion : "";
  // Needs sName, so it comes after the call of Register. An unknown name does not fail the load:
  // the driver runs with kUnknownProfile, and pProfile is never null after a success.
  pDrv->pProfile = &ProfileFor(pDrv->sName);
  return true;
}

}  // namespace dgi
