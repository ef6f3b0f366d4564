// The message box: the real MessageBoxA, owned by the host's window.
#include "platform.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef MessageBox

namespace plat {

static_assert(kMbOk == MB_OK && kMbOkCancel == MB_OKCANCEL && kMbYesNo == MB_YESNO);
static_assert(kMbIconError == MB_ICONERROR && kMbIconQuestion == MB_ICONQUESTION && kMbIconWarning == MB_ICONWARNING &&
              kMbIconInformation == MB_ICONINFORMATION);
static_assert(kIdOk == IDOK && kIdCancel == IDCANCEL && kIdYes == IDYES && kIdNo == IDNO);

int MessageBox(Window owner, const std::string& text, const std::string& caption, unsigned type) {
  // Blocks until the user answers; 0 means the box could not be shown.
  return ::MessageBoxA(static_cast<HWND>(owner), text.c_str(), caption.c_str(), type);
}

}  // namespace plat
