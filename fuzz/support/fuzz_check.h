// A broken promise ends the run the way a crash does: libFuzzer keeps the
// input that broke it and the short run fails.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_FAIL(sWhat)                                                             \
  do {                                                                               \
    std::fprintf(stderr, "promise broken: %s (%s:%d)\n", sWhat, __FILE__, __LINE__); \
    std::abort();                                                                    \
  } while (0)

#define FUZZ_CHECK(bCond, sWhat)    \
  do {                              \
    if (!(bCond)) FUZZ_FAIL(sWhat); \
  } while (0)
