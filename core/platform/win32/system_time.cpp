// Wall clock: the real GetSystemTime (UTC).
#include "../system_time.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace plat::detail {

SystemTime RealSystemTime() {
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  SystemTime st;
  st.wHour = now.wHour;
  st.wMinute = now.wMinute;
  st.wSecond = now.wSecond;
  st.wMilliseconds = now.wMilliseconds;
  return st;
}

}  // namespace plat::detail
