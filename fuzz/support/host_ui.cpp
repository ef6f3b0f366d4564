// The fuzz targets' host UI.
#include "host_ui.h"

#include <cstring>

#include "fuzz_check.h"

namespace dgifuzz {

namespace {
// Longer than any box or display text of either driver by far.
constexpr size_t kMaxBoxText = 1 << 16;
}  // namespace

// The object's own address goes out as pUser, so the static callbacks can find their instance;
// that is why the class cannot be copied.
QuietHostUi::QuietHostUi(SetHostUiFn setter, DialogFn fnDialog) : setter_(setter), fnDialog_(std::move(fnDialog)) {
  DgiHostUi ui{};
  ui.nSize = sizeof ui;
  ui.pUser = this;
  ui.ShowMessage = &ShowMessage;
  // Stays null without a callback, because calling an empty std::function would throw.
  if (fnDialog_) ui.RunDialog = &RunDialog;
  setter_(&ui);
}

QuietHostUi::~QuietHostUi() { setter_(nullptr); }

int32_t QuietHostUi::ShowMessage(void* pUser, void*, const char* sText, const char* sCaption, uint32_t nType) {
  FUZZ_CHECK(sText != nullptr && sCaption != nullptr, "a message box without its texts");
  FUZZ_CHECK(std::strlen(sText) < kMaxBoxText && std::strlen(sCaption) < kMaxBoxText, "a message box text runs away");
  static_cast<QuietHostUi*>(pUser)->nBoxes_++;
  // A Yes/No box whose second button is the default gives No, otherwise Yes. Retry is not among
  // the answers, so a box shown again on Retry cannot loop.
  switch (nType & DGI_MB_TYPEMASK) {
    case DGI_MB_YESNO:
    case DGI_MB_YESNOCANCEL: return (nType & DGI_MB_DEFMASK) == DGI_MB_DEFBUTTON2 ? DGI_ID_NO : DGI_ID_YES;
    case DGI_MB_RETRYCANCEL: return DGI_ID_CANCEL;
    case DGI_MB_ABORTRETRYIGNORE: return DGI_ID_IGNORE;
    default: return DGI_ID_OK;
  }
}

void QuietHostUi::RunDialog(void* pUser, void*, DgiHostDialog* pDlg) {
  static_cast<QuietHostUi*>(pUser)->fnDialog_(pDlg);
}

}  // namespace dgifuzz
