// Start options and the start dialog: what the user asked for on the
// command line becomes the steps a person would take in the driver's start
// dialog (Ferlane 20500, Tramvel 60500), taken through the host UI
// extension on POSIX or on the real dialog on Windows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dgi_hostui.h"
#include "driver.h"
#include "os.h"

namespace dgi {

struct StartOptions {
  // Ferlane
  std::optional<int> nInterface;   // 0 auto, 1 LI-100, 2 LI-100F, 3 LI-101F, 4 LI-USB, 5 GENLI
  std::optional<int> nBaud;        // 9600, 19200, 38400, 57600
  std::optional<int> nXpnAddress;  // 0 keeps the interface's address, 1..31
  bool bZ21 = false;
  bool bEmulate = false;
  // Tramvel
  std::optional<int> nS88Modules;  // 0..16
  // Both
  bool bDump = false;
};

// "auto", "li-usb", ... to the interface type; -1 when unknown.
int InterfaceType(const std::string& sName);
const char* InterfaceNames();  // for the usage text

// "" when the loaded driver's start dialog has every option asked for,
// else what is wrong (e.g. an S88 count for Ferlane).
std::string CheckStartOptions(const Profile& xProfile, const StartOptions& xOpt);

// The dialog steps, the confirmation last.
std::vector<os::DialogStep> DialogPlan(const Profile& xProfile, const StartOptions& xOpt);

struct DialogOutcome {
  bool bShown = false;      // the driver opened its dialog
  bool bConfirmed = false;  // and it ended with OK
  std::string sError;       // a step the dialog did not take (then cancelled)
};

// Runs the steps on an open dialog (POSIX host UI); ends it with the
// confirmation, or cancels it when a step fails.
void RunDialogPlan(DgiHostDialog* pDlg, const std::vector<os::DialogStep>& xSteps, int32_t nCancelId,
                   DialogOutcome* pOut);

}  // namespace dgi
