// Tramvel's start-up.
//
// Order: the start dialog; the parameter file; the station check; the
// driver context.
#include "dccpp_startup.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dccpp_port.h"
#include "dccpp_specific.h"
#include "dccpp_thread.h"
#include "dccpp_util.h"

namespace dccpp {

// ---- the start dialog --------------------------------------------------------------

ServerParams* pServerParams = nullptr;
int32_t nNbS88Modules = 0;

namespace {

using plat::ControlKind;

// Same order as the resource.
constexpr plat::ControlTemplate kDccppControls[] = {
    {IDC_DCCPP_COM_LABEL, ControlKind::Static, "COM #"},
    {IDC_DCCPP_COM_LIST, ControlKind::DropDownList, ""},
    {IDC_DCCPP_MODULES_LABEL, ControlKind::Static, "MAX NB MODULES S88 (x 8 DET.)"},
    {IDC_DCCPP_MODULES, ControlKind::Edit, ""},
    {IDC_DCCPP_OK, ControlKind::Button, "OK"},
    {IDC_DCCPP_QUIT, ControlKind::Button, "Quit"},
};

// The module field while it has the focus (its window on Win32).
intptr_t hCurrentEntry = 0;

constexpr size_t kMaxFieldText = 127;

void ShowModuleCount(plat::Dialog* pDlg) { plat::SetControlText(pDlg, IDC_DCCPP_MODULES, std::to_string(nNbS88Modules)); }

// A decimal integer at the start of the text (white space before it
// allowed, anything after it ignored); false when there is none.
bool LeadingInteger(const char* sText, long* pnValue) {
  char* pEnd = nullptr;
  *pnValue = std::strtol(sText, &pEnd, 10);
  return pEnd != sText;
}

void OnInitDialog(plat::Dialog* pDlg) {
  DPCI_ReadParameterFile(pServerParams);
  plat::ShowControl(pDlg, IDC_DCCPP_COM_LIST, true);
  plat::ShowControl(pDlg, IDC_DCCPP_COM_LABEL, true);
  plat::ShowControl(pDlg, IDC_DCCPP_MODULES, true);
  plat::ClearList(pDlg, IDC_DCCPP_COM_LIST);
  plat::AddListString(pDlg, IDC_DCCPP_COM_LIST, "AUTO");
  plat::SelectListItem(pDlg, IDC_DCCPP_COM_LIST, 0);
  nNbS88Modules = nNbDetectors.load() / 8;
  ShowModuleCount(pDlg);
}

// The field was left: a count of 0 to 16 is taken, anything else puts the
// previous count back.
void OnModulesLeft(plat::Dialog* pDlg) {
  std::string sText = plat::GetControlText(pDlg, IDC_DCCPP_MODULES);
  if (sText.size() > kMaxFieldText) sText.resize(kMaxFieldText);
  long nValue = 0;
  if (LeadingInteger(sText.c_str(), &nValue) && nValue >= 0 && nValue <= kMaxS88Modules)
    nNbS88Modules = static_cast<int32_t>(nValue);
  ShowModuleCount(pDlg);
}

}  // namespace

const plat::DialogTemplate xDccppStartDlg = {
    IDD_DCCPP_START,
    "INTERFACE DCC++",
    kDccppControls,
    static_cast<int>(sizeof(kDccppControls) / sizeof(kDccppControls[0])),
};

// TRUE only for OK, Quit and the close box: the opening and the field and
// list notifications return FALSE, so no default focus is set.
intptr_t DCPI_ParamDlgProc(plat::Dialog* pDlg, unsigned nMsg, uintptr_t wParam, intptr_t lParam) {
  switch (nMsg) {
    case plat::kWmInitDialog:
      pServerParams = reinterpret_cast<ServerParams*>(plat::DialogParam(pDlg));
      if (pServerParams == nullptr) {
        plat::EndDialog(pDlg, 0);
        return 1;
      }
      OnInitDialog(pDlg);
      return 0;
    case plat::kWmCommand: {
      const int nId = static_cast<int>(wParam & 0xFFFF);
      const unsigned nCode = static_cast<unsigned>((wParam >> 16) & 0xFFFF);
      if (pServerParams == nullptr) return 0;
      if (nId == IDC_DCCPP_COM_LIST && nCode == plat::kCbnSelChange) {
        pServerParams->nComPort = 0;  // "AUTO"
        return 0;
      }
      if (nId == IDC_DCCPP_MODULES && nCode == plat::kEnSetFocus) {
        hCurrentEntry = lParam;
        return 0;
      }
      if (nId == IDC_DCCPP_MODULES && nCode == plat::kEnKillFocus) {
        OnModulesLeft(pDlg);
        hCurrentEntry = 0;
        return 0;
      }
      if (nCode != plat::kBnClicked) return 0;
      // Enter (IDOK) where no button is the default one is OK too; Escape
      // (IDCANCEL) is Quit.
      if (nId == IDC_DCCPP_OK || nId == plat::kIdOkButton) {
        nNbDetectors = 8 * nNbS88Modules;
        DCPI_SaveParameterFile(pServerParams);
        plat::EndDialog(pDlg, 1);
        return 1;
      }
      if (nId == IDC_DCCPP_QUIT || nId == plat::kIdCancelButton) {
        plat::EndDialog(pDlg, 0);
        return 1;
      }
      return 0;
    }
    case plat::kWmClose:
      plat::EndDialog(pDlg, 0);
      return 1;
    default:
      return 0;
  }
}

int32_t DCPI_DisplayStartServerDlg(ServerParams* pParams) {
  const intptr_t nResult =
      plat::DialogBoxParam(pParams->hWnd, xDccppStartDlg, DCPI_ParamDlgProc, reinterpret_cast<intptr_t>(pParams));
  pServerParams = nullptr;
  // -1 (the dialog could not be shown) counts as a cancel.
  return nResult > 0 ? 1 : 0;
}

// ---- the parameter file ------------------------------------------------------------------

namespace {

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

constexpr size_t kMaxPath = 1024;
constexpr int kMaxLine = 126;

}  // namespace

std::string DCPI_ParameterFilePath(const ServerParams* pParams) {
  if (pParams == nullptr || pParams->pHostFolder == nullptr) return {};
  char sPath[kMaxPath];
  const int n = std::snprintf(sPath, sizeof sPath, "%s%c%s%c%s", pParams->pHostFolder, kSeparator, kParamFolder,
                              kSeparator, kParamFileName);
  if (n < 0 || size_t(n) >= sizeof sPath) return {};
  return sPath;
}

int32_t DPCI_ReadParameterFile(const ServerParams* pParams) {
  const std::string sPath = DCPI_ParameterFilePath(pParams);
  if (sPath.empty()) return 0;
  FILE* pFile = plat::OpenRegularFile(sPath.c_str(), false);
  if (pFile == nullptr) return 0;
  char sLine[kMaxLine + 1] = {};
  const bool bRead = std::fgets(sLine, sizeof sLine, pFile) != nullptr;
  std::fclose(pFile);
  long nModules = 0;
  if (!bRead || !LeadingInteger(sLine, &nModules)) return 0;
  // A count the tables cannot hold (above 16 modules, 128 detectors) is
  // refused like a line that holds no number.
  if (!DCPS_ValidModuleCount(nModules)) return 0;
  nNbDetectors = 8 * static_cast<int32_t>(nModules);
  return 1;
}

int32_t DCPI_SaveParameterFile(const ServerParams* pParams) {
  const std::string sPath = DCPI_ParameterFilePath(pParams);
  if (sPath.empty()) return 0;
  // The folder is the host's: it is never made here.
  FILE* pFile = plat::OpenRegularFile(sPath.c_str(), true);
  if (pFile == nullptr) return 0;
  std::fprintf(pFile, "%d\n", nNbDetectors.load() / 8);
  std::fclose(pFile);
  return 1;
}

// ---- the station check ------------------------------------------------------------------

namespace {

constexpr char kStatusQuery[] = "<s>\r";
// Far more than a station's answers to <s> before its version line.
constexpr int kMaxAnswersBeforeVersion = 64;
constexpr int64_t kDrainLimitMs = 3000;

void InfoBox(plat::Window hWnd, const char* sText) {
  plat::MessageBox(hWnd, sText, "", plat::kMbOk | plat::kMbIconInformation);
}

}  // namespace

int32_t DCPI_SendAsciiBuffer(plat::Window, plat::PortHandle hPort, const char* sText) {
  const uint32_t nLength = static_cast<uint32_t>(std::strlen(sText));
  uint32_t nWritten = 0;
  return plat::WritePort(hPort, reinterpret_cast<const uint8_t*>(sText), nLength, &nWritten) && nWritten == nLength
             ? 1
             : 0;
}

int32_t DCPI_ReadAsciiBuffer(plat::Window, plat::PortHandle hPort, char* pBuf, uint32_t* pnLength) {
  std::memset(pBuf, 0, kAsciiBufferSize);
  uint32_t n = 0;
  // One short of the buffer: the terminator always fits, and a longer
  // answer without ">" is no answer.
  while (n < kAsciiBufferSize - 1) {
    uint32_t nGot = 0;
    if (!plat::ReadPort(hPort, reinterpret_cast<uint8_t*>(pBuf) + n, 1, &nGot) || nGot == 0) break;
    if (pBuf[n++] == '>') {
      *pnLength = n;
      return 1;
    }
  }
  *pnLength = n;
  return 0;
}

int32_t DCPI_ParseAsciiVersionInfo(plat::Window, const char* sAnswer, char (&sDest)[32]) {
  int32_t nColon = 0;
  if (!DCPU_GetNextCharIndex(sAnswer, ":", &nColon)) return 0;
  int32_t nSlash = nColon + 1;
  if (!DCPU_GetNextCharIndex(sAnswer, "/", &nSlash)) return 0;
  // The field holds 31 characters and its terminator: a longer version is cut.
  const int32_t nLength = nSlash - nColon - 1;
  const int32_t nKept = nLength < int32_t(sizeof sDest) - 1 ? nLength : int32_t(sizeof sDest) - 1;
  std::memcpy(sDest, sAnswer + nColon + 1, size_t(nKept));
  sDest[nKept] = 0;
  return 1;
}

int32_t DCPI_GetAsciiVersionInfo(plat::Window hWnd, plat::PortHandle hPort) {
  if (!DCPI_SendAsciiBuffer(hWnd, hPort, kStatusQuery)) {
    InfoBox(hWnd, "CANNOT WRITE <s> command");
    return 0;
  }
  char sAnswer[kAsciiBufferSize];
  uint32_t nLength = 0;
  // A device that keeps sending answers without a version (a port scan
  // meets all sorts) must not hold the start for ever: after
  // kMaxAnswersBeforeVersion of them it is taken as not answering.
  for (int nAnswers = 0;; nAnswers++) {
    if (nAnswers == kMaxAnswersBeforeVersion || !DCPI_ReadAsciiBuffer(hWnd, hPort, sAnswer, &nLength)) {
      InfoBox(hWnd, "CANNOT READ command response #1");
      return 0;
    }
    if (DCPI_ParseAsciiVersionInfo(hWnd, sAnswer, xDccCtxt.sVersion)) break;
  }
  // The station's other answers to <s> go until the line is quiet, or
  // kDrainLimitMs have passed.
  const int64_t nEnd = plat::MonotonicMs() + kDrainLimitMs;
  while (DCPI_ReadAsciiBuffer(hWnd, hPort, sAnswer, &nLength) && plat::MonotonicMs() < nEnd) {
  }
  return 1;
}

int32_t DCPI_TryServerConfig(plat::Window hWnd, plat::PortHandle hPort) {
  return DCPI_GetAsciiVersionInfo(hWnd, hPort) || DCPI_GetAsciiVersionInfo(hWnd, hPort) ? 1 : 0;
}

int32_t DCPI_CheckServer(plat::Window hWnd, plat::PortHandle hPort) {
  core::PortSnapshot xSaved;
  if (!DCPI_SavePortSettings(hPort, &xSaved)) return 0;
  DCPU_SetTimeOut(hPort, kDetectConstantMs);
  DCPI_SetLineSettings(hPort, xSaved);
  DCPI_SendBreakSequence(hPort, [](uint32_t nMs) {
    DCPI_Tempo(nMs);
    return true;
  });
  const int32_t bFound = DCPI_TryServerConfig(hWnd, hPort);
  // Whatever else uses this port finds it as it was.
  if (!bFound) DCPI_RestorePortSettings(hPort, xSaved);
  return bFound;
}

// ---- the driver context ---------------------------------------------------------------------

int32_t DCPI_InitDCCppContext(plat::Window hWnd, plat::PortHandle hPort) {
  // xLock is a critical section that lives with the library: nothing to
  // initialise. The counters and lists are reset before the thread exists.
  Lists::ResetForStart();
  const int32_t bRunning = DCPT_StartIFThread(hWnd, hPort);
  if (!bRunning)
    plat::MessageBox(hWnd, "COULD NOT CREATE READ or WRITE THREAD", "SPROG SERVER", plat::kMbOk | plat::kMbIconError);
  DCPU_SetTimeOut(hPort, kOperConstantMs);
  return bRunning;
}

int32_t DCPI_UpdateServer(plat::Window hWnd, plat::PortHandle hPort) {
  const int32_t bRunning = DCPI_InitDCCppContext(hWnd, hPort);
  if (nNbDetectors.load() > 0) DCPS_InitS88();
  return bRunning;
}

}  // namespace dccpp
