// Tramvel's start dialog (resource 60500 "INTERFACE DCC++"): the control
// template the POSIX platform builds its controls from, the one dialog
// procedure that Win32 and POSIX both run, the modal run, and the parameter
// file the dialog reads when it opens and writes when it is confirmed.
//
// Order: the start dialog; the parameter file.
#include "dccpp_dialog.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "dccpp_specific.h"
#include "dccpp_thread.h"
#include "driver_server.h"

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

void ShowModuleCount(plat::Dialog* pDlg) {
  plat::SetControlText(pDlg, IDC_DCCPP_MODULES, std::to_string(nNbS88Modules));
}

// A decimal integer at the start of the text (white space before it
// allowed, anything after it ignored); false when there is none.
bool LeadingInteger(const char* sText, long* pnValue) {
  char* pEnd = nullptr;
  *pnValue = std::strtol(sText, &pEnd, 10);
  return pEnd != sText;
}

void OnInitDialog(plat::Dialog* pDlg) {
  DCPI_NewParameterFileReport();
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

const plat::DialogTemplate xDccppStartDlg =
    plat::MakeDialogTemplate(IDD_DCCPP_START, "INTERFACE DCC++", kDccppControls);

namespace {

// TRUE only for OK and Quit: the field and list notifications return FALSE.
intptr_t OnCommand(plat::Dialog* pDlg, int nId, unsigned nCode, intptr_t lParam) {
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

}  // namespace

// The opening returns FALSE, so no default focus is set.
intptr_t DCPI_ParamDlgProc(plat::Dialog* pDlg, unsigned nMsg, uintptr_t wParam, intptr_t lParam) {
  return core::StartDialogProc(pDlg, nMsg, wParam, lParam, pServerParams, 0, &OnInitDialog, &OnCommand);
}

int32_t DCPI_DisplayStartServerDlg(ServerParams* pParams) {
  return core::RunStartDialog(pParams, xDccppStartDlg, DCPI_ParamDlgProc, pServerParams);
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

// A path that does not fit is told once a start (the dialog reads the file
// when it opens and writes it on OK): a box when errors are shown, and a
// line for the dump file, which opens later in the start.
bool bPathReported = false;
std::string sPendingDumpLine;

void ReportLongPath(size_t nLength) {
  if (bPathReported) return;
  bPathReported = true;
  char sText[256];
  std::snprintf(sText, sizeof sText,
                "PARAMETER FILE PATH TOO LONG (%zu CHARACTERS, AT MOST %zu): S88 MODULE COUNT NOT READ NOR SAVED",
                nLength, kMaxPath - 1);
  sPendingDumpLine = sText;
  if (bDisplayErrors.load()) plat::MessageBox(hMainWnd, sText, "DCC++ PARAMETERS", plat::kMbOk | plat::kMbIconError);
}

}  // namespace

void DCPI_NewParameterFileReport() {
  bPathReported = false;
  sPendingDumpLine.clear();
}

std::string DCPI_TakeParameterFileReport() { return std::exchange(sPendingDumpLine, {}); }

std::string DCPI_ParameterFilePath(const ServerParams* pParams) {
  if (pParams == nullptr || pParams->pHostFolder == nullptr) return {};
  char sPath[kMaxPath];
  const int n = std::snprintf(sPath, sizeof sPath, "%s%c%s%c%s", pParams->pHostFolder, kSeparator, kParamFolder,
                              kSeparator, kParamFileName);
  if (n < 0) return {};
  if (size_t(n) >= sizeof sPath) {
    ReportLongPath(size_t(n));
    return {};
  }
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

}  // namespace dccpp
