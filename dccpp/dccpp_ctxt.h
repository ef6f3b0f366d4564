// Tramvel's command records and contexts: the rows of its command table and
// the send / receive records (DccppCommand), the command types and states,
// the command context and the driver context over the shared framework of
// cmd_ctxt.h.
//
// Order: records; contexts.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "cmd_ctxt.h"
#include "dgi_host.h"

namespace dccpp {

// ---- records --------------------------------------------------------------------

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
  int32_t nTimeOut = 0;  // answer time-out factor, x 100 ms
  std::array<int32_t, kNbRcvCodes> nRcvCode{};
  char sHeader[4] = {0, 0, 0, 0};  // opening of the expected answer after "<"
  std::array<int32_t, kNbParams> nParam{};
};

// Data words of the command being queued, in text order.
using DataArray = std::array<int32_t, kNbParams>;

// ---- contexts -------------------------------------------------------------------

// Command types, 0 to 4; type 3 marks in the FIFO only a read that waited
// for a first byte.
enum CmdType : int32_t { CMD_TYPE_USER, CMD_TYPE_STANDALONE, CMD_TYPE_LOCAL, CMD_TYPE_FBCK_READ, CMD_TYPE_EVENT };
static_assert(CMD_TYPE_EVENT == 4);

// Context states, 0 to 4.
enum CtxtState : int32_t { STATE_CLEARED, STATE_QUEUED, STATE_ACTIVE, STATE_ANSWERED, STATE_DONE };
static_assert(STATE_DONE == 4);

struct CommandCtxt : core::CtxtCore<CommandCtxt, RCV_NONE> {
  DccppCommand xSndCmd;
  DccppCommand xRcvCmd;
  int32_t lCmdId = 0;  // serial number
  int32_t nCmdType = CMD_TYPE_USER;
  int32_t nSndCode = 0;
  int32_t nUnused = 0;
};

using CommandCtxtEnv = core::CommandCtxtEnv<CommandCtxt>;

// The firmware the start-up found: the stock DCC++ base station, or its
// successor DCC-EX, which words, frames and answers some commands otherwise.
enum StationKind : int32_t { STATION_DCCPP, STATION_DCCEX };

// Track power as the station last told it (start-up answers, reports,
// the driver's own commands); unknown until it says.
enum PowerState : int32_t { POWER_UNKNOWN, POWER_ON, POWER_OFF };

struct DccCtxt : core::CtxtBlock<CommandCtxt> {
  int32_t nComPort = 0;
  int32_t nBaudRate = 0;
  char sVersion[32] = {};
  // Set by the stop-all-locos command, cleared by resume.
  std::atomic<int32_t> bEmergencyStopInForce{0};
  int32_t lNbRefreshCmdSent = 0;  // shown in the statistics; nothing counts it
  int32_t lNbLocalCmdSent = 0;
  int32_t lNbUserCmdSent = 0;
  // Set by each start before the thread runs; read by the thread.
  std::atomic<int32_t> nStationKind{STATION_DCCPP};
  // bTrackPowerOff (the status word) follows it once it is known.
  std::atomic<int32_t> nPowerState{POWER_UNKNOWN};
  // Counted by the thread, shown for a DCC-EX station: its frames that are
  // never an answer, the sensor reports outside the detector table, and the
  // restarts seen (either kind).
  std::atomic<int32_t> lNbStationFrames{0};
  std::atomic<int32_t> lNbSensorsIgnored{0};
  std::atomic<int32_t> lNbRestarts{0};
};

}  // namespace dccpp
