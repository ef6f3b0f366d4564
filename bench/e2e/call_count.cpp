// The counting entry points over the C library's own.
#include "call_count.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace bench {

namespace {

std::atomic<uint64_t> gAllocations{0};
std::atomic<uint64_t> gLocks{0};
thread_local bool tExcluded = false;

// The C library's own, found at the first lock (dlsym takes no public
// mutex, so it cannot come back here).
using LockFn = int (*)(pthread_mutex_t*);
std::atomic<LockFn> gRealLock{nullptr};

void Count(std::atomic<uint64_t>& n) {
  if (!tExcluded) n.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

uint64_t AllocationCount() { return gAllocations.load(std::memory_order_relaxed); }

uint64_t LockCount() { return gLocks.load(std::memory_order_relaxed); }

void ExcludeThisThreadFromCounts() { tExcluded = true; }

}  // namespace bench

// Exported as they are (the build hides what it does not mark): the loaded
// drivers must bind to these.
#define DGI_BENCH_EXPORT __attribute__((visibility("default")))

extern "C" {

DGI_BENCH_EXPORT void* malloc(size_t n) {
  bench::Count(bench::gAllocations);
  return __libc_malloc(n);
}

DGI_BENCH_EXPORT void* calloc(size_t n, size_t size) {
  bench::Count(bench::gAllocations);
  return __libc_calloc(n, size);
}

DGI_BENCH_EXPORT void* realloc(void* p, size_t n) {
  bench::Count(bench::gAllocations);
  return __libc_realloc(p, n);
}

DGI_BENCH_EXPORT void free(void* p) { __libc_free(p); }

DGI_BENCH_EXPORT int pthread_mutex_lock(pthread_mutex_t* p) {
  bench::LockFn fn = bench::gRealLock.load(std::memory_order_acquire);
  if (fn == nullptr) {
    fn = reinterpret_cast<bench::LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    bench::gRealLock.store(fn, std::memory_order_release);
  }
  bench::Count(bench::gLocks);
  return fn(p);
}

}  // extern "C"
