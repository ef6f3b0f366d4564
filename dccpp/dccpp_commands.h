// Tramvel's command table: one DCC++ command per SND code (the row index),
// with its answer expectations, and the tags and names of the traffic dump.
#pragma once

#include "dccpp_ctxt.h"

namespace dccpp {

constexpr int kNbSndCommands = DCCPP_SND_NB_COMMANDS;  // 29

// SND codes inside the driver: the row index of xSendCommand, in row order.
// Rows 3, 4 and 16 to 20 have no name and no caller.
enum SndCode : int32_t {
  SND_RESUME_OPER_REQUEST,
  SND_STOP_ALL_OPERS_REQUEST,
  SND_STOP_ALL_LOCOS_REQUEST,
  SND_UNNAMED_3,
  SND_UNNAMED_4,
  SND_ENTER_SERVICE_MODE,
  SND_DIRECT_CV_READ,
  SND_SERVICE_MODE_EVENT_REQUEST,
  SND_DIRECT_CV_WRITE,
  SND_EXIT_SERVICE_MODE,
  SND_CMDSTATION_VERSION_REQUEST,
  SND_CMDSTATION_STATUS_REQUEST,
  SND_ACCESSORY_INFO_REQUEST,
  SND_DETECTOR_INFO_REQUEST,
  SND_ACCESSORY_OPER,
  SND_LOCO_INFO_REQUEST,
  SND_UNNAMED_16,
  SND_UNNAMED_17,
  SND_UNNAMED_18,
  SND_UNNAMED_19,
  SND_UNNAMED_20,
  SND_LOCO_SPEED_OPER,
  SND_FUNCTION_F0F4_OPER,
  SND_FUNCTION_F5F8_OPER,
  SND_FUNCTION_F9F12_OPER,
  SND_ACCESSORY_DEFINE,
  SND_STORE_DEFINITIONS,
  SND_S88_INIT,
  SND_S88_STATE_REQUEST,
};
// The host sees the same numbers (dgi_host.h).
constexpr bool SameCode(SndCode nOurs, int nHost) { return static_cast<int>(nOurs) == nHost; }
static_assert(SameCode(SND_ENTER_SERVICE_MODE, DCCPP_SND_ENTER_SERVICE_MODE) &&
              SameCode(SND_EXIT_SERVICE_MODE, DCCPP_SND_EXIT_SERVICE_MODE) &&
              SameCode(SND_LOCO_INFO_REQUEST, DCCPP_SND_LOCO_INFO_REQUEST) &&
              SameCode(SND_LOCO_SPEED_OPER, DCCPP_SND_LOCO_SPEED_OPER) &&
              SameCode(SND_S88_STATE_REQUEST, DCCPP_SND_S88_STATE_REQUEST) &&
              SameCode(SND_S88_STATE_REQUEST, kNbSndCommands - 1));

extern const DccppCommand xSendCommand[kNbSndCommands];

// Tags of the command-FIFO lines, indexed by 2 x nCmdType + (0 sent, 1
// received); the last six slots are empty.
constexpr int kNbCommandPrefixes = 16;
extern const char* const sCommandPrefix[kNbCommandPrefixes];

// Dump name of a send code, "NOT FOUND" for codes without one.
const char* DCPU_SndCmdMnemonicStr(int32_t nSndCode);

}  // namespace dccpp
