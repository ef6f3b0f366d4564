// A host UI for the fuzz targets (DGI_SetHostUi): every message box is
// answered at once with its default button and counted, its texts checked
// as C strings of sane length; a start dialog is operated by a callback,
// or confirmed as Enter would.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "dgi_hostui.h"

namespace dgifuzz {

using SetHostUiFn = void (*)(const DgiHostUi*);
using DialogFn = std::function<void(DgiHostDialog*)>;

class QuietHostUi {
 public:
  explicit QuietHostUi(SetHostUiFn setter, DialogFn fnDialog = {});
  ~QuietHostUi();  // the driver's defaults again
  QuietHostUi(const QuietHostUi&) = delete;
  QuietHostUi& operator=(const QuietHostUi&) = delete;

  int Boxes() const { return nBoxes_; }

 private:
  static int32_t ShowMessage(void* pUser, void* hOwner, const char* sText, const char* sCaption, uint32_t nType);
  static void RunDialog(void* pUser, void* hOwner, DgiHostDialog* pDlg);

  SetHostUiFn setter_;
  DialogFn fnDialog_;
  std::atomic<int> nBoxes_{0};  // boxes come from the host and the interface thread
};

}  // namespace dgifuzz
