// What every frame Ferlane writes must be: an optional LI-USB prefix FF FE,
// a header whose low nibble counts the data bytes, the data, and a check
// byte that makes the XOR of header, data and check 0.
#pragma once

#include <cstdint>
#include <vector>

namespace dgifuzz {

inline bool WellFormedXpnFrame(const std::vector<uint8_t>& xFrame, bool bLiUsb) {
  size_t i = 0;
  if (bLiUsb) {
    if (xFrame.size() < 2 || xFrame[0] != 0xFF || xFrame[1] != 0xFE) return false;
    i = 2;
  }
  if (xFrame.size() <= i) return false;
  const size_t nData = xFrame[i] & 0x0F;
  if (xFrame.size() != i + 1 + nData + 1) return false;
  uint8_t x = 0;
  for (size_t k = i; k < xFrame.size(); k++) x ^= xFrame[k];
  return x == 0;
}

}  // namespace dgifuzz
