// The OS error of the last failing port call, per thread (errno on POSIX,
// GetLastError() on Win32), for the dump file and the diagnostics.
#include "comm_read.h"

namespace plat {

namespace {
thread_local int tnLastError = 0;
}

int LastError() { return tnLastError; }

namespace detail {
void SetLastError(int nError) { tnLastError = nError; }
}  // namespace detail

}  // namespace plat
