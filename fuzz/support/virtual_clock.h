// The virtual millisecond clock of the fuzz targets (virtual_clock.cpp).
#pragma once

#include <cstdint>

namespace dgifuzz {

int64_t VirtualNow();
// Moves the clock on to nMs (never back).
void AdvanceTo(int64_t nMs);
void Advance(int64_t nMs);
// Back to the start value: each input begins at the same time.
void ResetClock();

}  // namespace dgifuzz
