// XpressNet frames as the interface puts them on the PC line: optional
// two-byte LI-USB prefix, header byte (instruction << 4 | n), n data bytes,
// XOR check byte over header and data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xpn {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kPrefix0 = 0xFF;
constexpr uint8_t kPrefixAnswer = 0xFE;     // to this PC
constexpr uint8_t kPrefixBroadcast = 0xFD;  // to every device

uint8_t CheckByte(const uint8_t* p, size_t n);

// Header and data (n taken from the length of body - 1) + check byte, with
// the LI-USB prefix when usbPrefix is 0xFE or 0xFD (0 = none).
Bytes BuildFrame(const Bytes& headerAndData, uint8_t usbPrefix);

// One frame from the PC: header byte and data, check byte verified.
struct Frame {
  uint8_t cHeader = 0;
  Bytes xData;
  bool bXorOk = true;
  uint8_t Instruction() const { return cHeader & 0xF0; }
};

// Cuts frames out of the byte stream written by the PC. With the LI-USB
// prefix, bytes until FF FE are skipped (counted in nSkipped).
class FrameReader {
 public:
  explicit FrameReader(bool usbPrefix) : bUsb(usbPrefix) {}
  // Feeds one byte; true when it completed a frame (in out).
  bool Feed(uint8_t c, Frame& out);
  bool Partial() const { return !xBuf.empty() || nPrefix != 0; }
  void Reset() {
    xBuf.clear();
    nPrefix = 0;
  }
  size_t nSkipped = 0;

 private:
  bool bUsb;
  int nPrefix = 0;  // prefix bytes seen
  Bytes xBuf;       // header, data, check byte
};

// Locomotive address bytes as on the wire: short 0-99 as 00 AL, long with
// the top two bits of AH set.
uint16_t LocoAddress(uint8_t ah, uint8_t al);
void LocoAddressBytes(uint16_t addr, uint8_t& ah, uint8_t& al);

// The speed step a speed byte drives at (mode 0 14, 1 27, 2 28, 3 128
// steps), negative in reverse; the stop and emergency-stop codes are 0.
int SpeedStep(uint8_t speed, uint8_t mode);

}  // namespace xpn
