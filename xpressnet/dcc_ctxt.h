// Ferlane's command records and contexts: the rows of its command tables
// and the send / receive records (XpnCommand with its fields), the command
// context and the driver context over the shared framework of cmd_ctxt.h.
//
// Order: records; contexts.
#pragma once

#include <array>
#include <cstdint>

#include "cmd_ctxt.h"
#include "dgi_host.h"

namespace xpn {

// ---- records --------------------------------------------------------------------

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
  int32_t nCode = 0;    // send record: its SND code
  uint8_t cHeader = 0;  // instruction, low nibble 0
  int32_t nNbDataBytes = 0;
  int32_t nNbBytesRead = 0;
  int32_t nTimeOut = 0;  // send rows: response budget in header reads
  std::array<int32_t, kNbRcvCodes> nRcvCode{RCV_NONE, RCV_NONE, RCV_NONE, RCV_NONE, RCV_NONE, RCV_NONE};
  std::array<XpnField, kNbFields> xField{};
};

// The variable bytes of the command being queued, in frame order.
using DataArray = std::array<XpnField, kNbFields>;

// ---- contexts -------------------------------------------------------------------

// Context states.
enum CtxtState : int32_t {
  STATE_CLEARED = 0,
  STATE_QUEUED = 1,
  STATE_ACTIVE = 2,
  STATE_FEEDBACK_ANSWERED = 3,
  STATE_ANSWERED = 4,
  STATE_DONE = 5,
};

struct CommandCtxt : core::CtxtCore<CommandCtxt, RCV_NONE> {
  XpnCommand xSndCmd;
  XpnCommand xRcvCmd;
  int32_t lSendTick = 0;  // driver tick when written
  int32_t lRcvTick = 0;   // driver tick when the expected answer came
};

using CommandCtxtEnv = core::CommandCtxtEnv<CommandCtxt>;

struct DccCtxt : core::CtxtBlock<CommandCtxt> {
  int32_t nComPort = 0;
  int32_t nBaudRate = 0;
  int32_t nInterfaceType = 0;  // 1 LI-100 .. 5 GENLI, 4 LI-USB
  int32_t nXpnAddress = 0;
  int32_t nProtocol = 0;  // 0 unknown, 1 and 2 XBus, 3 XpressNet
  uint8_t cIFHwVersion[2] = {0, 0};
  uint8_t cIFSwVersion[2] = {0, 0};
  uint8_t cCSSwVersion[2] = {0, 0};
  uint8_t cCSIdent = 0;
  int32_t lNbUnunderstoodMsg = 0;  // late answers dropped (the interface thread, under the lock)
};

}  // namespace xpn
