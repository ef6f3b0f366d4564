// The OS error of the last failing port call, per thread (errno on POSIX,
// GetLastError() on Win32), for the dump file and the diagnostics.
#include "comm_read.h"

namespace plat {

namespace {
// On ELF systems in the initial-exec model: the four bytes sit in the
// static TLS block (glibc keeps room there for libraries loaded later), so
// no access goes through __tls_get_addr. A dynamic block of a loaded
// library is what LeakSanitizer's tracker can misread and then crash on.
#if defined(__ELF__)
thread_local int tnLastError __attribute__((tls_model("initial-exec"))) = 0;
#else
thread_local int tnLastError = 0;
#endif
}  // namespace

int LastError() { return tnLastError; }

namespace detail {
void SetLastError(int nError) { tnLastError = nError; }
}  // namespace detail

}  // namespace plat
