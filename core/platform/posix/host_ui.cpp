// DGI_SetHostUi and the message box: to the host's ShowMessage, else one
// line on standard error answered with the default button.
#include "host_ui.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform.h"

namespace plat {

namespace posix {

namespace {

std::mutex gUiMutex;
DgiHostUi gUi{};

// One box, one line: line ends inside are written as \n.
void AppendOneLine(std::string* pLine, const std::string& s) {
  for (char c : s) {
    if (c == '\n') *pLine += "\\n";
    else if (c == '\r') *pLine += "\\r";
    else *pLine += c;
  }
}

}  // namespace

DgiHostUi CurrentHostUi() {
  std::lock_guard<std::mutex> guard(gUiMutex);
  return gUi;
}

}  // namespace posix

int MessageBox(Window owner, const std::string& text, const std::string& caption, unsigned type) {
  const DgiHostUi ui = posix::CurrentHostUi();
  if (ui.ShowMessage != nullptr) return ui.ShowMessage(ui.pUser, owner, text.c_str(), caption.c_str(), type);
  std::string sLine;
  posix::AppendOneLine(&sLine, caption);
  sLine += ": ";
  posix::AppendOneLine(&sLine, text);
  sLine += '\n';
  // One write, so lines of two threads do not interleave.
  std::fwrite(sLine.data(), 1, sLine.size(), stderr);
  std::fflush(stderr);
  return DGI_DefaultButton(type);
}

}  // namespace plat

extern "C" DGI_EXPORT void DGI_CALL DGI_SetHostUi(const DgiHostUi* pUi) {
  DgiHostUi ui{};
  if (pUi != nullptr) {
    // A host built against a shorter record: the fields it lacks stay null.
    const size_t nSize = pUi->nSize < sizeof ui ? pUi->nSize : sizeof ui;
    std::memcpy(&ui, pUi, nSize);
    ui.nSize = sizeof ui;
  }
  std::lock_guard<std::mutex> guard(plat::posix::gUiMutex);
  plat::posix::gUi = ui;
}
