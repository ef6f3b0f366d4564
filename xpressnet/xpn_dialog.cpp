// Ferlane's start dialog: the control template, the interface-type table,
// the dialog procedure and the modal run.
//
// Order: template; type table; list filling; handlers; procedure; run.
#include "xpn_dialog.h"

#include <cstdio>

#include "driver_server.h"
#include "xpn_startup.h"

namespace xpn {

// Runs the start dialog and turns each choice into a value in the host's record, reached through
// pServerParams. The radio buttons are looked up in kTypeRows, whose row decides which baud
// strings are listed and whether the address controls show. Initialisation fills the lists and
// sets matching values in the record; after that the command handler updates it at each click or
// selection. OK and Cancel therefore differ here only in the result given to EndDialog: nothing
// already written is put back.
ServerParams* pServerParams = nullptr;

// ---- template --------------------------------------------------------------------

namespace {

using plat::ControlKind;

// Same order as the resource; the six radio buttons form one group.
constexpr plat::ControlTemplate kStartServerControls[] = {
    {IDC_IF_TYPE_GROUP, ControlKind::GroupBox, "TYPE D'INTERFACE"},
    {IDC_IF_AUTO, ControlKind::RadioButton, "Auto (USB / LI101F)"},
    {IDC_IF_LIUSB, ControlKind::RadioButton, "LI-USB"},
    {IDC_IF_LI101F, ControlKind::RadioButton, "LI-101F"},
    {IDC_IF_LI100F, ControlKind::RadioButton, "LI-100F"},
    {IDC_IF_LI100, ControlKind::RadioButton, "LI-100"},
    {IDC_IF_GENLI, ControlKind::RadioButton, "GENLI"},
    {IDC_COM_LABEL, ControlKind::Static, "PORT COM"},
    {IDC_COM_LIST, ControlKind::DropDownList, ""},
    {IDC_BAUD_LABEL, ControlKind::Static, "BAUD RATE"},
    {IDC_BAUD_LIST, ControlKind::DropDownList, ""},
    {IDC_SET_ADDRESS, ControlKind::CheckBox, "ADR. XPNET"},
    {IDC_ADDRESS_LIST, ControlKind::DropDownList, ""},
    {IDC_Z21, ControlKind::CheckBox, "Z21"},
    {IDC_OK, ControlKind::DefButton, "OK"},
    {IDC_CANCEL, ControlKind::Button, "Annuler"},
};

}  // namespace

const plat::DialogTemplate xStartServerDlg =
    plat::MakeDialogTemplate(IDD_START_SERVER, "INTERFACE LENZ/XPRESSNET", kStartServerControls);

namespace {

// ---- type table --------------------------------------------------------------------

// One row per interface type: its button, the baud strings offered (a run
// of xBaud), the default rate index, and whether the address controls show.
struct TypeRow {
  int32_t nType;
  int nButton;
  int nFirstBaud;
  // nFirstBaud + nNbBauds must not exceed kNbDialogBauds, since FillBaudList indexes xBaud without
  // a check.
  int nNbBauds;
  // An index in xBaud, not a list position; it must fall within the row's own run, or the
  // subtraction in FillBaudList selects an entry that isn't there.
  int32_t nDefaultBaud;
  bool bAddress;
};

// The automatic row must stay first because OnInitDialog takes kTypeRows[0]; the other rows are
// found by button id, so their order is free.
constexpr TypeRow kTypeRows[] = {
    {IF_TYPE_AUTO, IDC_IF_AUTO, 3, 1, 3, true},    // "57600" only
    {IF_TYPE_LI100, IDC_IF_LI100, 0, 4, 0, true},  // all four
    {IF_TYPE_LI100F, IDC_IF_LI100F, 0, 4, 1, true}, {IF_TYPE_LI101F, IDC_IF_LI101F, 0, 4, 3, true},
    {IF_TYPE_LIUSB, IDC_IF_LIUSB, 3, 1, 3, true},   // "57600" only
    {IF_TYPE_GENLI, IDC_IF_GENLI, 0, 1, 0, false},  // "9600" only
};

const TypeRow* RowOfButton(int nId) {
  for (const TypeRow& r : kTypeRows)
    if (r.nButton == nId) return &r;
  // Null tells OnCommand that the id is no type button, and it goes on to its switch.
  return nullptr;
}

// Index in xBaud of the baud list's first entry: a selection at position p
// is the rate index nFirstBaud + p, whichever list is shown.
int nBaudListFirst = 3;

// ---- list filling --------------------------------------------------------------------

void FillBaudList(plat::Dialog* pDlg, const TypeRow& row) {
  plat::ClearList(pDlg, IDC_BAUD_LIST);
  for (int i = 0; i < row.nNbBauds; i++) plat::AddListString(pDlg, IDC_BAUD_LIST, xBaud[row.nFirstBaud + i]);
  nBaudListFirst = row.nFirstBaud;
  // The list counts from the row's first string: LI-USB gives 3 - 3 = 0, LI-101F gives 3 - 0 = 3.
  plat::SelectListItem(pDlg, IDC_BAUD_LIST, row.nDefaultBaud - row.nFirstBaud);
  // A type change replaces any rate picked earlier, so the record agrees with the entry just
  // selected.
  pServerParams->nBaudRateIndex = row.nDefaultBaud;
}

void FillAddressList(plat::Dialog* pDlg) {
  plat::ClearList(pDlg, IDC_ADDRESS_LIST);
  // Taking position 0 for "unchanged" makes every later position equal to its address, so
  // OnSelChange can store the position as it is.
  plat::AddListString(pDlg, IDC_ADDRESS_LIST, kAddressUnchanged);
  char sEntry[8];
  for (int n = 1; n <= kNbAddressEntries; n++) {
    std::snprintf(sEntry, sizeof sEntry, "%02d", n);
    plat::AddListString(pDlg, IDC_ADDRESS_LIST, sEntry);
  }
  plat::SelectListItem(pDlg, IDC_ADDRESS_LIST, 0);
}

void FillComList(plat::Dialog* pDlg) {
  plat::ClearList(pDlg, IDC_COM_LIST);
  char sEntry[16];
  for (int n = 1; n <= kNbComListPorts; n++) {
    std::snprintf(sEntry, sizeof sEntry, "COM%d", n);
    plat::AddListString(pDlg, IDC_COM_LIST, sEntry);
  }
  plat::SelectListItem(pDlg, IDC_COM_LIST, 0);
}

// ---- handlers ----------------------------------------------------------------------------

void OnInitDialog(plat::Dialog* pDlg) {
  // Needs pServerParams set. The type, rate, address and port the host had in the record are
  // overwritten with the defaults shown.
  ServerParams* p = pServerParams;
  plat::CheckControl(pDlg, IDC_IF_AUTO, true);
  p->nInterfaceType = IF_TYPE_AUTO;
  p->nReserved8 = 0;
  FillBaudList(pDlg, kTypeRows[0]);
  FillAddressList(pDlg);
  p->nXpnAddress = 0;
  FillComList(pDlg);
  p->nComPort = 1;
  plat::ShowControl(pDlg, IDC_COM_LIST, false);
  plat::ShowControl(pDlg, IDC_COM_LABEL, false);
  plat::ShowControl(pDlg, IDC_ADDRESS_LIST, false);
  plat::ShowControl(pDlg, IDC_SET_ADDRESS, true);
  plat::ShowControl(pDlg, IDC_Z21, true);
  // The Z21 flag is the one setting read from the host's record instead of being reset.
  plat::CheckControl(pDlg, IDC_Z21, p->bZ21Mode != 0);
  p->bSetXpnAddress = 0;
  plat::CheckControl(pDlg, IDC_SET_ADDRESS, false);
}

void OnTypeButton(plat::Dialog* pDlg, const TypeRow& row) {
  ServerParams* p = pServerParams;
  p->nReserved8 = 0;
  plat::ShowControl(pDlg, IDC_COM_LIST, false);
  p->nInterfaceType = row.nType;
  FillBaudList(pDlg, row);
  // bSetXpnAddress keeps its value while the controls are hidden, so the tick comes back when a
  // type with an address is chosen next. For GENLI a set flag causes no traffic, as
  // XPNI_TryIFAddress succeeds without sending.
  if (!row.bAddress) {
    plat::ShowControl(pDlg, IDC_SET_ADDRESS, false);
    plat::ShowControl(pDlg, IDC_ADDRESS_LIST, false);
    return;
  }
  plat::ShowControl(pDlg, IDC_SET_ADDRESS, true);
  plat::CheckControl(pDlg, IDC_SET_ADDRESS, p->bSetXpnAddress != 0);
  plat::ShowControl(pDlg, IDC_ADDRESS_LIST, p->bSetXpnAddress != 0);
}

void OnSelChange(plat::Dialog* pDlg, int nId) {
  const int nPos = plat::GetListSelection(pDlg, nId);
  // A negative position means no entry is selected; the record keeps its last value.
  if (nPos < 0) return;
  ServerParams* p = pServerParams;
  switch (nId) {
    // With the LI-100 list, position 2 gives 0 + 2, "38400"; the single LI-USB entry gives 3 + 0,
    // "57600".
    case IDC_BAUD_LIST: p->nBaudRateIndex = nBaudListFirst + nPos; break;
    case IDC_ADDRESS_LIST: p->nXpnAddress = nPos; break;
    // The list starts at COM1, so position 4 is COM5.
    case IDC_COM_LIST: p->nComPort = nPos + 1; break;
    default: break;
  }
}

// 1 when the command was one of ours.
intptr_t OnCommand(plat::Dialog* pDlg, int nId, unsigned nCode, intptr_t) {
  ServerParams* p = pServerParams;
  if (nCode == plat::kCbnSelChange) {
    OnSelChange(pDlg, nId);
    return 1;
  }
  if (nCode != plat::kBnClicked) return 0;
  if (const TypeRow* pRow = RowOfButton(nId)) {
    OnTypeButton(pDlg, *pRow);
    return 1;
  }
  switch (nId) {
    case IDC_SET_ADDRESS:
      p->bSetXpnAddress = plat::IsControlChecked(pDlg, IDC_SET_ADDRESS) ? 1 : 0;
      // Unticking hides the list but leaves nXpnAddress as last chosen.
      plat::ShowControl(pDlg, IDC_ADDRESS_LIST, p->bSetXpnAddress != 0);
      return 1;
    case IDC_Z21: p->bZ21Mode = plat::IsControlChecked(pDlg, IDC_Z21) ? 1 : 0; return 1;
    case IDC_OK:
    case plat::kIdOkButton:  // Enter where no default button is known
      plat::EndDialog(pDlg, 1);
      return 1;
    case IDC_CANCEL:
    case plat::kIdCancelButton:  // Escape, and the close box on Win32
      plat::EndDialog(pDlg, 0);
      return 1;
    default: return 0;
  }
}

}  // namespace

// ---- procedure ------------------------------------------------------------------------------

intptr_t XPNI_StartServerDlgProc(plat::Dialog* pDlg, unsigned nMsg, uintptr_t wParam, intptr_t lParam) {
  return core::StartDialogProc(pDlg, nMsg, wParam, lParam, pServerParams, 1, &OnInitDialog, &OnCommand);
}

// ---- run --------------------------------------------------------------------------------------

int32_t XPNI_DisplayStartServerDlg(ServerParams* pParams) {
  // pServerParams is handed over along with pParams because the handlers reach the record only
  // through it and don't test it for null.
  return core::RunStartDialog(pParams, xStartServerDlg, XPNI_StartServerDlgProc, pServerParams);
}

}  // namespace xpn
