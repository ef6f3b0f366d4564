// Modal dialogs without a window system.
//
// Contents, in order: the in-memory controls and the dialog; what a user
// can do (click, select, type, Enter, close box) with its WM_COMMAND
// messages; the DgiHostDialog view for the host; the operations of the
// dialog procedure; DialogBoxParam.
//
// The procedure gets the messages a Win32 dialog would send for the same
// user action, synchronously, and ends the dialog with EndDialog.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dgi_hostui.h"
#include "host_ui.h"
#include "platform.h"

namespace plat {

namespace {

// Runs a dialog procedure over plain structs instead of windows. DialogBoxParam builds a Dialog
// from the template, sends the opening message, then lets the host press controls through a table
// of function pointers, or presses Enter itself. Each press first updates the control's state and
// then calls the procedure on the same stack, so the procedure reads the new state and may change
// controls or end the dialog before the press returns. Ending only sets a flag and a result, which
// the pressing methods test. The assertion is needed because control kinds reach the host by a
// plain integer cast.
static_assert(int(ControlKind::Button) == DGI_CTL_BUTTON && int(ControlKind::DefButton) == DGI_CTL_DEFBUTTON &&
              int(ControlKind::RadioButton) == DGI_CTL_RADIO && int(ControlKind::CheckBox) == DGI_CTL_CHECKBOX &&
              int(ControlKind::DropDownList) == DGI_CTL_LIST && int(ControlKind::Edit) == DGI_CTL_EDIT &&
              int(ControlKind::Static) == DGI_CTL_STATIC && int(ControlKind::GroupBox) == DGI_CTL_GROUPBOX);

// One row of the template with its live state. All kinds share this struct, so the code that reads
// or writes a kind-specific field checks the kind where it matters.
struct Control {
  int nId = 0;
  ControlKind kind = ControlKind::Static;
  std::string sText;
  bool bVisible = true;
  bool bChecked = false;
  std::vector<std::string> xEntries;
  // Either -1 or a valid index into xEntries; TextOf indexes with it unchecked, so code that
  // changes the entries or the selection must keep this true.
  int nSelection = -1;
  int nGroup = -1;  // radio group, -1 for every other kind
};

}  // namespace

// ---- the dialog ------------------------------------------------------------

class Dialog {
 public:
  Dialog(const DialogTemplate& tmpl, DialogProc proc, intptr_t param);

  // A null procedure counts as one that handles nothing (0).
  intptr_t Dispatch(unsigned msg, uintptr_t wParam, intptr_t lParam) {
    return proc_ != nullptr ? proc_(this, msg, wParam, lParam) : 0;
  }
  // The id is cut to 16 bits so that it cannot spill into the notification code: kEnChange
  // (0x0300) for id 1001 (0x3E9) gives wParam 0x030003E9. lParam carries the id uncut.
  void Notify(int nId, unsigned nCode) { Dispatch(kWmCommand, (uintptr_t(nCode) << 16) | uint16_t(nId), nId); }

  // With duplicate ids the first row in template order wins.
  Control* Find(int nId) {
    for (Control& c : controls_)
      if (c.nId == nId) return &c;
    return nullptr;
  }

  // What a user can do; DGI_UI_ results.
  int32_t Click(int nId);
  int32_t Select(int nId, int nIndex);
  int32_t Type(int nId, const char* sText);
  int32_t PressEnter();
  int32_t Close();

  // Filled by the constructor and not resized afterwards. Type relies on this: it keeps a Control
  // pointer across calls into the procedure.
  std::vector<Control> controls_;
  intptr_t param_;
  bool bEnded_ = false;
  intptr_t nResult_ = 0;
  std::string sCaption_;
  DgiHostDialog view_{};

 private:
  // The control a user may press: found, shown, of one of the kinds.
  int32_t Pressable(int nId, std::initializer_list<ControlKind> kinds, Control** ppC);

  DialogProc proc_;
  // Stays IDOK unless the template has a DefButton row.
  int nDefButton_ = kIdOkButton;
};

Dialog::Dialog(const DialogTemplate& tmpl, DialogProc proc, intptr_t param)
    : param_(param), sCaption_(tmpl.sCaption ? tmpl.sCaption : ""), proc_(proc) {
  int nGroup = -1;
  bool bDefFound = false;
  bool bPrevRadio = false;
  for (int i = 0; i < tmpl.nNbControls; ++i) {
    const ControlTemplate& t = tmpl.pControls[i];
    Control c;
    c.nId = t.nId;
    c.kind = t.kind;
    c.sText = t.sText ? t.sText : "";
    if (t.kind == ControlKind::RadioButton) {
      // A radio row opens a new group only when the row before it was of another kind: Radio,
      // Radio, Static, Radio gives groups 0, 0 and 1.
      if (!bPrevRadio) ++nGroup;
      c.nGroup = nGroup;
    }
    bPrevRadio = t.kind == ControlKind::RadioButton;
    // Only the first DefButton row counts; later ones do not replace it.
    if (t.kind == ControlKind::DefButton && !bDefFound) {
      nDefButton_ = t.nId;
      bDefFound = true;
    }
    controls_.push_back(std::move(c));
  }
}

// ---- what a user can do ------------------------------------------------------

int32_t Dialog::Pressable(int nId, std::initializer_list<ControlKind> kinds, Control** ppC) {
  // The order of the checks decides which code the host sees: an ended dialog is reported before
  // an unknown id, a wrong kind before a hidden control. *ppC is written only on success.
  if (bEnded_) return DGI_UI_ENDED;
  Control* pC = Find(nId);
  if (pC == nullptr) return DGI_UI_NO_CONTROL;
  bool bKind = false;
  for (ControlKind k : kinds) bKind = bKind || pC->kind == k;
  if (!bKind) return DGI_UI_WRONG_KIND;
  if (!pC->bVisible) return DGI_UI_HIDDEN;
  *ppC = pC;
  return DGI_UI_OK;
}

int32_t Dialog::Click(int nId) {
  Control* pC = nullptr;
  const int32_t r = Pressable(
      nId, {ControlKind::Button, ControlKind::DefButton, ControlKind::RadioButton, ControlKind::CheckBox}, &pC);
  if (r != DGI_UI_OK) return r;
  if (pC->kind == ControlKind::RadioButton) {
    // Clears the whole group, the clicked button included, so the line after the loop must come
    // second. Controls of other kinds have group -1 and never match a radio button's group, which
    // starts at 0.
    for (Control& c : controls_)
      if (c.nGroup == pC->nGroup) c.bChecked = false;
    pC->bChecked = true;
  } else if (pC->kind == ControlKind::CheckBox) {
    pC->bChecked = !pC->bChecked;
  }
  // Sent after the state change, so a procedure that calls IsControlChecked here gets the new
  // value. The click reports success even if the procedure ends the dialog.
  Notify(nId, kBnClicked);
  return DGI_UI_OK;
}

int32_t Dialog::Select(int nId, int nIndex) {
  Control* pC = nullptr;
  const int32_t r = Pressable(nId, {ControlKind::DropDownList}, &pC);
  if (r != DGI_UI_OK) return r;
  if (nIndex < 0 || nIndex >= int(pC->xEntries.size())) return DGI_UI_BAD_INDEX;
  // Stored before the notification, because the procedure will usually ask for the selection while
  // handling it.
  pC->nSelection = nIndex;
  Notify(nId, kCbnSelChange);
  return DGI_UI_OK;
}

int32_t Dialog::Type(int nId, const char* sText) {
  Control* pC = nullptr;
  const int32_t r = Pressable(nId, {ControlKind::Edit}, &pC);
  if (r != DGI_UI_OK) return r;
  Notify(nId, kEnSetFocus);
  // The procedure may end the dialog on any of these messages; the remaining steps are then
  // skipped, here leaving the old text in place.
  if (bEnded_) return DGI_UI_OK;
  pC->sText = sText ? sText : "";
  Notify(nId, kEnChange);
  if (bEnded_) return DGI_UI_OK;
  Notify(nId, kEnKillFocus);
  return DGI_UI_OK;
}

// Does not go through Pressable: the command is sent by id alone, so IDOK reaches the procedure
// even when the template has no control with that id.
int32_t Dialog::PressEnter() {
  if (bEnded_) return DGI_UI_ENDED;
  Notify(nDefButton_, kBnClicked);
  return DGI_UI_OK;
}

// A nonzero answer to WM_CLOSE means the procedure dealt with it, even if it left the dialog open,
// and no IDCANCEL follows. The second bEnded_ test covers a procedure that ended the dialog but
// still returned 0.
int32_t Dialog::Close() {
  if (bEnded_) return DGI_UI_ENDED;
  // DefDlgProc turns an unhandled WM_CLOSE into IDCANCEL.
  if (Dispatch(kWmClose, 0, 0) == 0 && !bEnded_) Notify(kIdCancelButton, kBnClicked);
  return DGI_UI_OK;
}

// ---- the host's view -----------------------------------------------------------

namespace {

Dialog* Of(DgiHostDialog* pView) { return static_cast<Dialog*>(pView->pImpl); }

// Copies what fits and returns the full length without the NUL: "Hello" into 4 bytes stores "Hel"
// and returns 5, so a result of nBufSize or more means the text was cut. A null buffer or a size
// of 0 just measures.
int32_t CopyOut(const std::string& s, char* pBuf, int32_t nBufSize) {
  if (pBuf != nullptr && nBufSize > 0) {
    const size_t n = s.size() < size_t(nBufSize) ? s.size() : size_t(nBufSize) - 1;
    std::memcpy(pBuf, s.data(), n);
    pBuf[n] = '\0';
  }
  return int32_t(s.size());
}

std::string TextOf(const Control& c) {
  if (c.kind == ControlKind::DropDownList) return c.nSelection >= 0 ? c.xEntries[size_t(c.nSelection)] : std::string();
  return c.sText;
}

int32_t ViewControlCount(DgiHostDialog* p) { return int32_t(Of(p)->controls_.size()); }

int32_t ViewControlId(DgiHostDialog* p, int32_t nIndex) {
  const auto& controls = Of(p)->controls_;
  if (nIndex < 0 || nIndex >= int32_t(controls.size())) return DGI_UI_BAD_INDEX;
  return controls[size_t(nIndex)].nId;
}

int32_t ViewControlKind(DgiHostDialog* p, int32_t nId) {
  const Control* pC = Of(p)->Find(nId);
  return pC ? int32_t(pC->kind) : DGI_UI_NO_CONTROL;
}

int32_t ViewIsVisible(DgiHostDialog* p, int32_t nId) {
  const Control* pC = Of(p)->Find(nId);
  return pC ? int32_t(pC->bVisible) : DGI_UI_NO_CONTROL;
}

int32_t ViewIsChecked(DgiHostDialog* p, int32_t nId) {
  const Control* pC = Of(p)->Find(nId);
  return pC ? int32_t(pC->bChecked) : DGI_UI_NO_CONTROL;
}

int32_t ViewText(DgiHostDialog* p, int32_t nId, char* pBuf, int32_t nBufSize) {
  const Control* pC = Of(p)->Find(nId);
  if (pC == nullptr) {
    // Leaves an empty string in the buffer, so a host that ignores the error code does not read
    // old contents.
    CopyOut({}, pBuf, nBufSize);
    return DGI_UI_NO_CONTROL;
  }
  return CopyOut(TextOf(*pC), pBuf, nBufSize);
}

int32_t ViewListCount(DgiHostDialog* p, int32_t nId) {
  const Control* pC = Of(p)->Find(nId);
  if (pC == nullptr) return DGI_UI_NO_CONTROL;
  if (pC->kind != ControlKind::DropDownList) return DGI_UI_WRONG_KIND;
  return int32_t(pC->xEntries.size());
}

int32_t ViewListEntry(DgiHostDialog* p, int32_t nId, int32_t nIndex, char* pBuf, int32_t nBufSize) {
  // Done before the checks so that each error return below leaves an empty string.
  CopyOut({}, pBuf, nBufSize);
  const Control* pC = Of(p)->Find(nId);
  if (pC == nullptr) return DGI_UI_NO_CONTROL;
  if (pC->kind != ControlKind::DropDownList) return DGI_UI_WRONG_KIND;
  if (nIndex < 0 || nIndex >= int32_t(pC->xEntries.size())) return DGI_UI_BAD_INDEX;
  return CopyOut(pC->xEntries[size_t(nIndex)], pBuf, nBufSize);
}

int32_t ViewListSelection(DgiHostDialog* p, int32_t nId) {
  const Control* pC = Of(p)->Find(nId);
  if (pC == nullptr) return DGI_UI_NO_CONTROL;
  if (pC->kind != ControlKind::DropDownList) return DGI_UI_WRONG_KIND;
  // -1 for no selection cannot be confused with an error, since the DGI_UI_ error codes start at
  // -2.
  return pC->nSelection;
}

int32_t ViewClick(DgiHostDialog* p, int32_t nId) { return Of(p)->Click(nId); }
int32_t ViewSelect(DgiHostDialog* p, int32_t nId, int32_t nIndex) { return Of(p)->Select(nId, nIndex); }
int32_t ViewType(DgiHostDialog* p, int32_t nId, const char* sText) { return Of(p)->Type(nId, sText); }
int32_t ViewEnter(DgiHostDialog* p) { return Of(p)->PressEnter(); }
int32_t ViewClose(DgiHostDialog* p) { return Of(p)->Close(); }
int32_t ViewIsEnded(DgiHostDialog* p) { return Of(p)->bEnded_ ? 1 : 0; }
intptr_t ViewResult(DgiHostDialog* p) { return Of(p)->nResult_; }

// The view points back into the Dialog (pImpl and the caption's characters), so the Dialog must
// stay where it is, alive and with its caption unchanged, while the host uses the view.
void MakeView(Dialog* pDlg, const DialogTemplate& tmpl) {
  DgiHostDialog& v = pDlg->view_;
  v.pImpl = pDlg;
  v.nResourceId = tmpl.nResourceId;
  v.sCaption = pDlg->sCaption_.c_str();
  v.GetControlCount = ViewControlCount;
  v.GetControlId = ViewControlId;
  v.GetControlKind = ViewControlKind;
  v.IsVisible = ViewIsVisible;
  v.IsChecked = ViewIsChecked;
  v.GetText = ViewText;
  v.GetListCount = ViewListCount;
  v.GetListEntry = ViewListEntry;
  v.GetListSelection = ViewListSelection;
  v.Click = ViewClick;
  v.SelectEntry = ViewSelect;
  v.TypeText = ViewType;
  v.PressEnter = ViewEnter;
  v.Close = ViewClose;
  v.IsEnded = ViewIsEnded;
  v.GetResult = ViewResult;
}

}  // namespace

// ---- the operations of the dialog procedure --------------------------------------
// As GetDlgItem + SendMessage: an unknown id is a null window, and a
// message to it does nothing.

intptr_t DialogParam(Dialog* pDlg) { return pDlg->param_; }

// Only records the end; the procedure carries on after this call. A second call replaces the
// result.
void EndDialog(Dialog* pDlg, intptr_t result) {
  pDlg->bEnded_ = true;
  pDlg->nResult_ = result;
}

void ShowControl(Dialog* pDlg, int nId, bool bShow) {
  if (Control* pC = pDlg->Find(nId)) pC->bVisible = bShow;
}

void CheckControl(Dialog* pDlg, int nId, bool bChecked) {
  if (Control* pC = pDlg->Find(nId)) pC->bChecked = bChecked;  // BM_SETCHECK: the group is left alone
}

bool IsControlChecked(Dialog* pDlg, int nId) {
  const Control* pC = pDlg->Find(nId);
  return pC != nullptr && pC->bChecked;
}

// Appending leaves the current selection index valid and selects nothing by itself.
void AddListString(Dialog* pDlg, int nId, const std::string& text) {
  Control* pC = pDlg->Find(nId);
  if (pC != nullptr && pC->kind == ControlKind::DropDownList) pC->xEntries.push_back(text);
}

void ClearList(Dialog* pDlg, int nId) {
  Control* pC = pDlg->Find(nId);
  if (pC == nullptr || pC->kind != ControlKind::DropDownList) return;
  pC->xEntries.clear();
  // Must go with the clearing, or TextOf would index into an empty list.
  pC->nSelection = -1;
}

void SelectListItem(Dialog* pDlg, int nId, int nIndex) {
  Control* pC = pDlg->Find(nId);
  if (pC == nullptr || pC->kind != ControlKind::DropDownList) return;
  // CB_SETCURSEL: an index out of range clears the selection; no notification.
  pC->nSelection = nIndex >= 0 && nIndex < int(pC->xEntries.size()) ? nIndex : -1;
}

// Unlike the host's getter, folds an unknown id and a wrong kind into -1.
int GetListSelection(Dialog* pDlg, int nId) {
  const Control* pC = pDlg->Find(nId);
  return pC != nullptr && pC->kind == ControlKind::DropDownList ? pC->nSelection : -1;
}

// Lists are skipped because their text is the selected entry. No EN_CHANGE is sent, so a procedure
// may rewrite an edit field while handling that message without calling itself again.
void SetControlText(Dialog* pDlg, int nId, const std::string& text) {
  Control* pC = pDlg->Find(nId);
  if (pC != nullptr && pC->kind != ControlKind::DropDownList) pC->sText = text;
}

std::string GetControlText(Dialog* pDlg, int nId) {
  const Control* pC = pDlg->Find(nId);
  return pC != nullptr ? TextOf(*pC) : std::string();
}

// ---- DialogBoxParam ---------------------------------------------------------------

intptr_t DialogBoxParam(Window owner, const DialogTemplate& tmpl, DialogProc proc, intptr_t param) {
  Dialog dlg(tmpl, proc, param);
  MakeView(&dlg, tmpl);
  // The procedure's answer is ignored. It may end the dialog already here, in which case the host
  // is never shown it.
  dlg.Dispatch(kWmInitDialog, 0, param);
  if (!dlg.bEnded_) {
    // A local copy, so the null test, the callback and its pUser all come from the same installed
    // UI.
    const DgiHostUi ui = posix::CurrentHostUi();
    if (ui.RunDialog != nullptr) {
      ui.RunDialog(ui.pUser, owner, &dlg.view_);
      dlg.Close();  // left open by the host: the close box (no-op once ended)
    } else {
      dlg.PressEnter();
      if (!dlg.bEnded_) std::fprintf(stderr, "%s: no default button ends this dialog\n", dlg.sCaption_.c_str());
    }
  }
  // The result counts only once EndDialog was called; otherwise its initial 0 would look like a
  // real answer.
  return dlg.bEnded_ ? dlg.nResult_ : -1;
}

}  // namespace plat
