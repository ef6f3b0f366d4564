// Modal dialogs: DialogBoxParamA on the driver's compiled dialog resource,
// with a thunk that hands the driver's procedure its plat::Dialog.
#include "platform.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef DialogBoxParam

#include <vector>

namespace plat {

// The driver's procedures see the messages with Win32 numbers.
static_assert(kWmClose == WM_CLOSE && kWmInitDialog == WM_INITDIALOG && kWmCommand == WM_COMMAND);
static_assert(kBnClicked == BN_CLICKED && kCbnSelChange == CBN_SELCHANGE && kEnSetFocus == EN_SETFOCUS &&
              kEnKillFocus == EN_KILLFOCUS && kEnChange == EN_CHANGE);
static_assert(kIdOkButton == IDOK && kIdCancelButton == IDCANCEL);

// Lives on the stack of DialogBoxParam, so a pointer to it must not be kept after that call
// returns; hwnd is null until WM_INITDIALOG.
class Dialog {
 public:
  HWND hwnd = nullptr;
  DialogProc proc = nullptr;
  intptr_t param = 0;
};

namespace {

INT_PTR CALLBACK Thunk(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    // For this message lParam is the record's address that DialogBoxParam passed in; storing it in
    // DWLP_USER lets later messages find it.
    auto* pDlg = reinterpret_cast<Dialog*>(lParam);
    ::SetWindowLongPtrA(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(pDlg));
    // Set before the procedure runs, since its init handler may already call helpers that need the
    // window.
    pDlg->hwnd = hwnd;
    // The procedure gets the caller's param here, because lParam was used to carry the record.
    return pDlg->proc(pDlg, msg, wParam, pDlg->param);
  }
  // Messages before WM_INITDIALOG (WM_SETFONT ...) find no dialog yet.
  auto* pDlg = reinterpret_cast<Dialog*>(::GetWindowLongPtrA(hwnd, DWLP_USER));
  if (pDlg == nullptr) return FALSE;
  return pDlg->proc(pDlg, msg, wParam, lParam);
}

// The module that holds this code: the driver DLL with its resources.
HMODULE ThisModule() {
  // The lookup goes by the address of Thunk and takes no reference, so nothing has to be freed.
  HMODULE h = nullptr;
  ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&Thunk), &h);
  return h;
}

LRESULT Send(Dialog* pDlg, int nId, UINT msg, WPARAM wParam, LPARAM lParam) {
  return ::SendDlgItemMessageA(pDlg->hwnd, nId, msg, wParam, lParam);
}

}  // namespace

intptr_t DialogBoxParam(Window owner, const DialogTemplate& tmpl, DialogProc proc, intptr_t param) {
  // A local is enough: the modal call below returns only once the dialog has ended.
  Dialog dlg;
  dlg.proc = proc;
  dlg.param = param;
  return ::DialogBoxParamA(ThisModule(), MAKEINTRESOURCEA(tmpl.nResourceId), static_cast<HWND>(owner), Thunk,
                           reinterpret_cast<LPARAM>(&dlg));
}

intptr_t DialogParam(Dialog* pDlg) { return pDlg->param; }

// The system closes the dialog after the procedure returns; result then becomes the return value
// of DialogBoxParam.
void EndDialog(Dialog* pDlg, intptr_t result) { ::EndDialog(pDlg->hwnd, result); }

void ShowControl(Dialog* pDlg, int nId, bool bShow) {
  ::ShowWindow(::GetDlgItem(pDlg->hwnd, nId), bShow ? SW_SHOW : SW_HIDE);
}

void CheckControl(Dialog* pDlg, int nId, bool bChecked) {
  Send(pDlg, nId, BM_SETCHECK, bChecked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool IsControlChecked(Dialog* pDlg, int nId) { return Send(pDlg, nId, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// The list helpers send CB_ messages, so nId must name a combo box.
void AddListString(Dialog* pDlg, int nId, const std::string& text) {
  Send(pDlg, nId, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void ClearList(Dialog* pDlg, int nId) { Send(pDlg, nId, CB_RESETCONTENT, 0, 0); }

// An index of -1 clears the selection, matching what GetListSelection returns for none.
void SelectListItem(Dialog* pDlg, int nId, int nIndex) { Send(pDlg, nId, CB_SETCURSEL, WPARAM(nIndex), 0); }

int GetListSelection(Dialog* pDlg, int nId) {
  const LRESULT n = Send(pDlg, nId, CB_GETCURSEL, 0, 0);
  return n == CB_ERR ? -1 : int(n);
}

void SetControlText(Dialog* pDlg, int nId, const std::string& text) {
  ::SetDlgItemTextA(pDlg->hwnd, nId, text.c_str());
}

std::string GetControlText(Dialog* pDlg, int nId) {
  HWND hItem = ::GetDlgItem(pDlg->hwnd, nId);
  // A missing control reads the same as an empty one.
  if (hItem == nullptr) return {};
  const int nLen = ::GetWindowTextLengthA(hItem);
  // One more than the length, for the terminator: "COM3" has length 4 and needs 5 bytes.
  std::vector<char> buf(size_t(nLen) + 1, '\0');
  ::GetWindowTextA(hItem, buf.data(), nLen + 1);
  // Built up to the first NUL, as the reported length can exceed the text really copied.
  return std::string(buf.data());
}

}  // namespace plat
