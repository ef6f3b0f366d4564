// Small helpers every kind of test uses: the clock, waiting for a
// condition, hexadecimal text, and XpressNet frames with their check byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace dgitest {

using Bytes = std::vector<uint8_t>;

// Long enough for a loaded machine; a passing test never waits this long.
constexpr int kWaitMs = 10000;

// Milliseconds on the monotonic clock.
inline int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Polls f until it holds; false when nMs passed first.
inline bool WaitFor(const std::function<bool()>& f, int nMs = kWaitMs) {
  const int64_t nDeadline = NowMs() + nMs;
  while (!f()) {
    if (NowMs() > nDeadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// "21 24 05" or "212405" -> bytes (pairs of digits, blanks ignored).
inline Bytes Hex(const std::string& s) {
  std::string sDigits;
  for (char c : s)
    if (c != ' ') sDigits += c;
  Bytes b;
  for (size_t i = 0; i + 1 < sDigits.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::strtoul(sDigits.substr(i, 2).c_str(), nullptr, 16)));
  return b;
}

// bytes -> "21 24 05"
inline std::string HexOf(const Bytes& b) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += kDigits[b[i] >> 4];
    s += kDigits[b[i] & 15];
  }
  return s;
}

// Header and data -> the XpressNet frame with its check byte; with an
// LI-USB prefix (FF cPrefix) in front when cPrefix is not 0.
inline Bytes XpnFrame(const Bytes& body, uint8_t cPrefix = 0) {
  Bytes out;
  if (cPrefix != 0) out = {0xFF, cPrefix};
  uint8_t x = 0;
  for (uint8_t c : body) x ^= c;
  out.insert(out.end(), body.begin(), body.end());
  out.push_back(x);
  return out;
}
inline Bytes XpnFrame(const std::string& sBody, uint8_t cPrefix = 0) { return XpnFrame(Hex(sBody), cPrefix); }

}  // namespace dgitest
