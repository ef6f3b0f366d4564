// Counts every malloc, calloc and realloc of the process (operator new
// included: libstdc++ takes its memory there) and every pthread_mutex_lock
// (std::mutex and std::recursive_mutex lock through it), the loaded
// drivers' too: the harness defines these functions, so the dynamic linker
// binds every library's calls to them, and they hand the work to the C
// library.
#pragma once

#include <cstdint>

namespace bench {

// Allocations counted so far, on every thread not excluded.
uint64_t AllocationCount();
// Mutex locks counted so far, on every thread not excluded.
uint64_t LockCount();
// The calling thread's calls are not counted from now on (the harness's
// own station and hand-off threads).
void ExcludeThisThreadFromCounts();

}  // namespace bench
