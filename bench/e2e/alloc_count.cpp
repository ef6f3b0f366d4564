// The counting allocator entry points over the C library's own.
#include "alloc_count.h"

#include <atomic>
#include <cstddef>

extern "C" {
// Each malloc, calloc or realloc first goes through Count, which adds one to a process-wide total
// unless the calling thread has set its own flag. free is passed on uncounted, so the total is of
// calls made, not of blocks still held.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace bench {

namespace {

std::atomic<uint64_t> gAllocations{0};
thread_local bool tExcluded = false;

void Count() {
  // Relaxed order is enough: the total is a lone number that guards no other data.
  if (!tExcluded) gAllocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

uint64_t AllocationCount() { return gAllocations.load(std::memory_order_relaxed); }

void ExcludeThisThreadFromAllocationCount() { tExcluded = true; }

}  // namespace bench

extern "C" {

void* malloc(size_t n) {
  bench::Count();
  return __libc_malloc(n);
}

void* calloc(size_t n, size_t size) {
  bench::Count();
  return __libc_calloc(n, size);
}

void* realloc(void* p, size_t n) {
  bench::Count();
  return __libc_realloc(p, n);
}

void free(void* p) { __libc_free(p); }

}  // extern "C"
