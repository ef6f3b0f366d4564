// Command records of both drivers: the rows of the static command tables and
// the send / receive records carried by every command context.
#pragma once

#include <array>
#include <cstdint>

#include "dgi_host.h"

namespace xpn {

// Field kinds of an XpressNet data byte: they drive the encoder and decoder.
enum FieldKind : int32_t {
  FIELD_NONE = 0,
  FIELD_ID = 1,
  FIELD_BYTE = 2,
  FIELD_ADDR_HIGH = 3,
  FIELD_ADDR_LOW = 4,
  FIELD_CV = 5,
  FIELD_REGISTER = 6,
  FIELD_MTR = 7,
  FIELD_DATA = 8,
  FIELD_FUNC_GROUP1 = 9,
  FIELD_FUNC_GROUP2 = 10,
  FIELD_SPEED = 11,
  FIELD_ID_MODE = 12,
  FIELD_FUNC_STATUS1 = 13,
  FIELD_FUNC_STATUS2 = 14,
};

constexpr int32_t RCV_NONE = XPN_RCV_NONE;  // 48
constexpr int kNbFields = 15;
constexpr int kNbRcvCodes = 6;

struct XpnField {
  int32_t nKind = FIELD_NONE;
  uint8_t cValue = 0;
  uint8_t cRange = 0;

  // A FIELD_ID byte is accepted from cValue to cValue + cRange inclusive.
  constexpr bool Accepts(uint8_t c) const { return c >= cValue && c - cValue <= cRange; }
};

struct XpnCommand {
  int32_t nCode = 0;       // send record: its SND code
  uint8_t cHeader = 0;     // instruction, low nibble 0
  int32_t nNbDataBytes = 0;
  int32_t nNbBytesRead = 0;
  int32_t nTimeOut = 0;    // send rows: response budget in header reads
  std::array<int32_t, kNbRcvCodes> nRcvCode{RCV_NONE, RCV_NONE, RCV_NONE, RCV_NONE, RCV_NONE, RCV_NONE};
  std::array<XpnField, kNbFields> xField{};
};

// The variable bytes of the command being queued, in frame order.
using DataArray = std::array<XpnField, kNbFields>;

}  // namespace xpn

namespace dccpp {

constexpr int32_t RCV_NONE = DCCPP_RCV_NONE;  // 53
constexpr int kNbParams = 8;
constexpr int kNbRcvCodes = 6;

// Row classes.
constexpr uint8_t kClassStation = 0xFD;
constexpr uint8_t kClassDriver = 0xFE;
constexpr uint8_t kClassNone = 0xFF;

struct DccppCommand {
  uint8_t cClass = 0;
  char cCommand = 0;
  int32_t nNbParams = 0;
  int32_t nTimeOut = 0;    // answer time-out factor, x 100 ms
  std::array<int32_t, kNbRcvCodes> nRcvCode{};
  char sHeader[4] = {0, 0, 0, 0};  // opening of the expected answer after "<"
  std::array<int32_t, kNbParams> nParam{};
};

// Data words of the command being queued, in text order.
using DataArray = std::array<int32_t, kNbParams>;

}  // namespace dccpp
