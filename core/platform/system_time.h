// The backend's wall clock (UTC), behind plat::GetSystemTime and its hook.
#pragma once

#include "platform.h"

namespace plat::detail {
SystemTime RealSystemTime();
}
