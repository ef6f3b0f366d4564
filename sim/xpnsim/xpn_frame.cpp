// XpressNet frame building and the PC-side stream reader.
#include "xpn_frame.h"

namespace xpn {

uint8_t CheckByte(const uint8_t* p, size_t n) {
  uint8_t x = 0;
  for (size_t i = 0; i < n; ++i) x ^= p[i];
  return x;
}

Bytes BuildFrame(const Bytes& headerAndData, uint8_t usbPrefix) {
  Bytes f;
  if (usbPrefix) {
    f.push_back(kPrefix0);
    f.push_back(usbPrefix);
  }
  Bytes body = headerAndData;
  // The low four bits of the header are set to the number of data bytes, whatever the caller left
  // there: body 61 81 has one, so the header stays 61 and the check byte is E0.
  if (!body.empty()) body[0] = static_cast<uint8_t>((body[0] & 0xF0) | ((body.size() - 1) & 0x0F));
  f.insert(f.end(), body.begin(), body.end());
  f.push_back(CheckByte(body.data(), body.size()));
  return f;
}

bool FrameReader::Feed(uint8_t c, Frame& out) {
  if (bUsb && nPrefix < 2) {
    if (nPrefix == 0) {
      if (c == kPrefix0) nPrefix = 1;
      else ++nSkipped;
    } else if (c == kPrefixAnswer) {
      nPrefix = 2;
    } else if (c != kPrefix0) {  // FF FF: the second may start the prefix
      nPrefix = 0;
      nSkipped += 2;
    } else {
      // Of FF FF the first is dropped and the second kept as a possible start: FF FF FE still
      // completes the prefix, with one byte skipped.
      ++nSkipped;
    }
    return false;
  }
  xBuf.push_back(c);
  const size_t n = xBuf[0] & 0x0F;
  // A frame is n data bytes plus header and check byte, so 21 24 05 is complete at its third byte.
  if (xBuf.size() < n + 2) return false;
  out.cHeader = xBuf[0];
  out.xData.assign(xBuf.begin() + 1, xBuf.begin() + 1 + static_cast<long>(n));
  out.bXorOk = CheckByte(xBuf.data(), n + 1) == xBuf[n + 1];
  Reset();
  return true;
}

uint16_t LocoAddress(uint8_t ah, uint8_t al) {
  if (ah >= 0xC0) return static_cast<uint16_t>(((ah & 0x3F) << 8) | al);
  return static_cast<uint16_t>((ah << 8) | al);
}

void LocoAddressBytes(uint16_t addr, uint8_t& ah, uint8_t& al) {
  const uint16_t v = addr <= 99 ? addr : static_cast<uint16_t>(addr | 0xC000);
  ah = static_cast<uint8_t>(v >> 8);
  al = static_cast<uint8_t>(v & 0xFF);
}

int SpeedStep(uint8_t speed, uint8_t mode) {
  const bool forward = speed & 0x80;
  const unsigned s = speed & 0x7F;
  int step = 0;
  if (mode == 1 || mode == 2) {
    // 27 and 28 steps: bit 4 is the lowest bit of the step code, codes 0-3
    // stop or stop at once.
    const unsigned code = ((s & 0x0F) << 1) | ((s >> 4) & 1);
    step = code <= 3 ? 0 : static_cast<int>(code) - 3;
  } else {
    step = s <= 1 ? 0 : static_cast<int>(s) - 1;  // 14 and 128 steps: 0 stop, 1 stop at once
  }
  return forward ? step : -step;
}

}  // namespace xpn
