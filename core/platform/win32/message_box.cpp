// The message box: the real MessageBoxA, owned by the host's window.
#include "platform.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef MessageBox

namespace plat {

int MessageBox(Window owner, const std::string& text, const std::string& caption, unsigned type) {
  return ::MessageBoxA(static_cast<HWND>(owner), text.c_str(), caption.c_str(), type);
}

}  // namespace plat
