// Tramvel's command table and the names the traffic dump prints.
//
// Order: row builder; send rows; FIFO tags; dump names.
#include "dccpp_commands.h"

#include "dccpp_codec.h"
#include "dccpp_util.h"

namespace dccpp {

namespace {

// ---- row builder -------------------------------------------------------------

constexpr char kNoLetter = 0;

// Only element 0 of the answer list is used; the others stay 0 in the table.
constexpr DccppCommand Row(uint8_t cClass, char cCommand, int32_t nNbParams, int32_t nTimeOut, int32_t nRcvCode,
                           const char* sHeader) {
  DccppCommand row{};
  row.cClass = cClass;
  row.cCommand = cCommand;
  row.nNbParams = nNbParams;
  row.nTimeOut = nTimeOut;
  row.nRcvCode[0] = nRcvCode;
  for (int i = 0; i < 3 && sHeader[i] != 0; i++) row.sHeader[i] = sHeader[i];
  return row;
}

constexpr DccppCommand NoCommand = Row(kClassNone, kNoLetter, 0, 0, 0, "");

}  // namespace

// ---- send rows ------------------------------------------------------------------

// Class FE rows are answered by the driver itself; whether a command goes to
// the station is decided by the command type it is queued with.
//                                              class          letter     n  t   answer                        opening
constexpr DccppCommand xSendCommand[kNbSndCommands] = {
    /*  0 SND_RESUME_OPER_REQUEST        */ Row(kClassStation, '1', 0, 2, RCV_ACK, "p1"),
    /*  1 SND_STOP_ALL_OPERS_REQUEST     */ Row(kClassStation, '0', 0, 2, RCV_ACK, "p0"),
    /*  2 SND_STOP_ALL_LOCOS_REQUEST     */ Row(kClassStation, kNoLetter, 0, 2, RCV_ACK, ""),
    /*  3 no command                     */ NoCommand,
    /*  4 no caller                      */ Row(kClassStation, kNoLetter, 0, 2, RCV_ACK, ""),
    /*  5 SND_ENTER_SERVICE_MODE         */ Row(kClassDriver, kNoLetter, 0, 0, RCV_ACK, ""),
    /*  6 SND_DIRECT_CV_READ             */ Row(kClassStation, 'R', 3, 30, RCV_SRVC_MODE_RESP_DIRECT_CV, "r"),
    /*  7 SND_SERVICE_MODE_EVENT_REQUEST */ Row(kClassDriver, kNoLetter, 0, 0, RCV_SRVC_MODE_RESP_DIRECT_CV, ""),
    /*  8 SND_DIRECT_CV_WRITE            */ Row(kClassStation, 'W', 4, 30, RCV_ACK, "r"),
    /*  9 SND_EXIT_SERVICE_MODE          */ Row(kClassDriver, kNoLetter, 0, 0, RCV_ACK, ""),
    /* 10 SND_CMDSTATION_VERSION_REQUEST */ Row(kClassDriver, kNoLetter, 0, 0, RCV_NONE, ""),
    /* 11 SND_CMDSTATION_STATUS_REQUEST  */ Row(kClassDriver, kNoLetter, 0, 0, RCV_CMDSTATION_STATUS, ""),
    /* 12 SND_ACCESSORY_INFO_REQUEST     */ Row(kClassDriver, kNoLetter, 0, 0, RCV_ACCESSORY_INFO, ""),
    /* 13 SND_DETECTOR_INFO_REQUEST      */ Row(kClassStation, 'Y', 0, 0, RCV_DETECTOR_INFO, ""),
    /* 14 SND_ACCESSORY_OPER             */ Row(kClassStation, 'T', 2, 2, RCV_ACK, "H"),
    /* 15 SND_LOCO_INFO_REQUEST          */ Row(kClassDriver, kNoLetter, 0, 0, RCV_NORMAL_LOCO_INFO, ""),
    /* 16 no command                     */ NoCommand,
    /* 17 no command                     */ NoCommand,
    /* 18 no command                     */ NoCommand,
    /* 19 no command                     */ NoCommand,
    /* 20 no command                     */ NoCommand,
    /* 21 SND_LOCO_SPEED_OPER            */ Row(kClassStation, 't', 4, 2, RCV_ACK, "T"),
    /* 22 SND_FUNCTION_F0F4_OPER         */ Row(kClassStation, 'f', 2, 2, RCV_NONE, ""),
    /* 23 SND_FUNCTION_F5F8_OPER         */ Row(kClassStation, 'f', 2, 2, RCV_NONE, ""),
    /* 24 SND_FUNCTION_F9F12_OPER        */ Row(kClassStation, 'f', 2, 2, RCV_NONE, ""),
    /* 25 SND_ACCESSORY_DEFINE           */ Row(kClassStation, 'T', 3, 2, RCV_ACK, "O"),
    /* 26 SND_STORE_DEFINITIONS          */ Row(kClassStation, 'E', 0, 2, RCV_ACK, "e"),
    /* 27 SND_S88_INIT                   */ Row(kClassStation, 'Y', 2, 2, RCV_ACK, "y"),
    /* 28 SND_S88_STATE_REQUEST          */ Row(kClassStation, 'Y', 0, 2, RCV_S88_STATE, "y"),
};

// ---- FIFO tags -------------------------------------------------------------------

//                                                  sent    received
constexpr const char* sCommandPrefix[kNbCommandPrefixes] = {
    /* 0 CMD_TYPE_USER                  */ "SEND", "RESP",
    /* 1 CMD_TYPE_STANDALONE            */ "SSND", "SRSP",
    /* 2 CMD_TYPE_LOCAL                 */ "LSND", "LRSP",
    /* 3 read with first-byte wait      */ "XXXX", "FBCK",
    /* 4 CMD_TYPE_EVENT                 */ "XXXX", "LFBK",
    /* unused                           */ "",     "",     "", "", "", "",
};

// ---- dump names ---------------------------------------------------------------------

namespace {

// Codes 0 to 15; null where a code has no dump name.
constexpr const char* sSndCmdMnemonic[16] = {
    /*  0 */ "SND_RESUME_OPER_REQUEST",
    /*  1 */ "SND_STOP_ALL_OPERS_REQUEST",
    /*  2 */ "SND_STOP_ALL_LOCOS_REQUEST",
    /*  3 */ nullptr,
    /*  4 */ nullptr,
    /*  5 */ "SND_ENTER_SERVICE_MODE",
    /*  6 */ "SND_DIRECT_CV_READ",
    /*  7 */ "SND_SERVICE_MODE_EVENT_REQUEST",
    /*  8 */ "SND_DIRECT_CV_WRITE",
    /*  9 */ "SND_EXIT_SERVICE_MODE",
    /* 10 */ nullptr,
    /* 11 */ nullptr,
    /* 12 */ "SND_ACCESSORY_INFO_REQUEST",
    /* 13 */ nullptr,
    /* 14 */ "SND_ACCESSORY_OPER",
    /* 15 */ "SND_LOCO_INFO_REQUEST",
};

}  // namespace

const char* DCPU_SndCmdMnemonicStr(int32_t nSndCode) {
  if (nSndCode < 0 || nSndCode >= 16 || sSndCmdMnemonic[nSndCode] == nullptr) return "NOT FOUND";
  return sSndCmdMnemonic[nSndCode];
}

}  // namespace dccpp
