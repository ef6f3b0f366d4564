// Wall clock: UTC hour, minute, second and millisecond, as GetSystemTime.
#include "../system_time.h"

#include <ctime>

namespace plat::detail {

SystemTime RealSystemTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm utc{};
  gmtime_r(&ts.tv_sec, &utc);
  SystemTime st;
  st.wHour = utc.tm_hour;
  st.wMinute = utc.tm_min;
  st.wSecond = utc.tm_sec;
  st.wMilliseconds = int(ts.tv_nsec / 1000000);
  return st;
}

}  // namespace plat::detail
