// The host UI installed with DGI_SetHostUi, shared by the message box and
// the dialog runner.
#pragma once

#include "dgi_hostui.h"

namespace plat::posix {

// A copy of the host UI in force; callbacks not given are null.
DgiHostUi CurrentHostUi();

}  // namespace plat::posix
