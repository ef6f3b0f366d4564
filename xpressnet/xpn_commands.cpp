// Ferlane's two command tables. A send row is the frame of one SND code
// (header instruction, constant FIELD_ID bytes and the kinds of the variable
// bytes taken from the request's data), its response budget and the receive codes
// that answer it. A receive row is the pattern a frame is identified by;
// its index is the RCV code.
//
// Order: row builders; send rows; receive rows; start-up rewrite.
#include "xpn_commands.h"

#include <initializer_list>

namespace xpn {

namespace {

// ---- row builders -------------------------------------------------------------

constexpr XpnField Id(uint8_t cValue, uint8_t cRange = 0) { return XpnField{FIELD_ID, cValue, cRange}; }
constexpr XpnField IdMode(uint8_t cValue) { return XpnField{FIELD_ID_MODE, cValue, 15}; }
constexpr XpnField V(FieldKind nKind) { return XpnField{nKind, 0, 0}; }

constexpr XpnField Byte = V(FIELD_BYTE);
constexpr XpnField AdrH = V(FIELD_ADDR_HIGH);
constexpr XpnField AdrL = V(FIELD_ADDR_LOW);
constexpr XpnField Cv = V(FIELD_CV);
constexpr XpnField Reg = V(FIELD_REGISTER);
constexpr XpnField Mtr = V(FIELD_MTR);
constexpr XpnField Data = V(FIELD_DATA);
constexpr XpnField Fg1 = V(FIELD_FUNC_GROUP1);
constexpr XpnField Fg2 = V(FIELD_FUNC_GROUP2);
constexpr XpnField Speed = V(FIELD_SPEED);
constexpr XpnField Fs1 = V(FIELD_FUNC_STATUS1);
constexpr XpnField Fs2 = V(FIELD_FUNC_STATUS2);

constexpr XpnCommand Row(uint8_t cHeader, int32_t nNbDataBytes, int32_t nTimeOut,
                         std::initializer_list<int32_t> answers, std::initializer_list<XpnField> fields) {
  XpnCommand row{};
  row.cHeader = cHeader;
  row.nNbDataBytes = nNbDataBytes;
  row.nTimeOut = nTimeOut;
  size_t i = 0;
  for (int32_t nCode : answers) row.nRcvCode[i++] = nCode;
  i = 0;
  for (const XpnField& f : fields) row.xField[i++] = f;
  return row;
}

// Send row: the length is the number of data bytes listed.
constexpr XpnCommand Snd(uint8_t cHeader, int32_t nTimeOut, std::initializer_list<int32_t> answers,
                         std::initializer_list<XpnField> fields) {
  return Row(cHeader, static_cast<int32_t>(fields.size()), nTimeOut, answers, fields);
}

// Receive row of a fixed length; RcvAny accepts any length.
constexpr XpnCommand Rcv(uint8_t cHeader, std::initializer_list<XpnField> fields) {
  return Row(cHeader, static_cast<int32_t>(fields.size()), 0, {}, fields);
}
constexpr XpnCommand RcvAny(uint8_t cHeader, std::initializer_list<XpnField> fields) {
  return Row(cHeader, -1, 0, {}, fields);
}
constexpr XpnCommand Empty = XpnCommand{};

// ---- send rows (index = SND code) -------------------------------------------------

constexpr XpnCommand kSndCommandRows[kNbSndCommands] = {
    Snd(0x20, 10, {RCV_ACK, RCV_NORMAL_OPER_RESUMED}, {Id(0x81)}),                 //  0 RESUME_OPER_REQUEST     21 81
    Snd(0x20, 5, {RCV_ACK, RCV_TRACK_POWER_OFF, RCV_EMERGENCY_STOP}, {Id(0x80)}),  //  1 STOP_ALL_OPERS_REQUEST  21 80
    Snd(0x80, 5, {RCV_ACK, RCV_EMERGENCY_STOP, RCV_TRACK_POWER_OFF}, {}),          //  2 STOP_ALL_LOCOS_REQUEST  80
    Snd(0x90, 5, {RCV_ACK}, {Byte}),                                               //  3 STOP_LOCO_XBUS_REQUEST  91 A
    Snd(0x90, 5, {RCV_ACK}, {AdrH, AdrL}),                              //  4 STOP_LOCO_REQUEST       92 AH AL
    Snd(0x20, 300, {RCV_ACK}, {Id(0x15), Byte}),                        //  5 DIRECT_CV_READ          22 15 CV
    Snd(0x20, 300, {RCV_SRVC_MODE_RESP_DIRECT_CV}, {Id(0x10)}),         //  6 SERVICE_MODE_EVENT_REQ  21 10
    Snd(0x20, 300, {RCV_ACK}, {Id(0x16), Byte, Data}),                  //  7 DIRECT_CV_WRITE         23 16 CV D
    Snd(0x20, 20, {RCV_CMDSTATION_SOFT_V_ANSWER_XPNET}, {Id(0x21)}),    //  8 CMDSTATION_VERSION_REQ  21 21
    Snd(0x20, 5, {RCV_CMDSTATION_STATUS}, {Id(0x24)}),                  //  9 CMDSTATION_STATUS_REQ   21 24
    Snd(0x40, 5, {RCV_ACCESSORY_INFO}, {Byte, Data}),                   // 10 ACCESSORY_INFO_REQUEST  42 A N
    Snd(0x40, 5, {RCV_ACCESSORY_INFO}, {Byte, Data}),                   // 11 DETECTOR_INFO_REQUEST   42 A N
    Snd(0x50, 5, {RCV_ACK}, {Byte, Data}),                              // 12 ACCESSORY_OPER          52 A D
    Snd(0xE0, 5, {RCV_NORMAL_LOCO_INFO}, {Id(0x00), AdrH, AdrL}),       // 13 LOCO_INFO_REQUEST       E3 00 AH AL
    Snd(0xB0, 5, {RCV_ACK}, {Byte, Data, Data}),                        // 14 XBUS_LOCO_OPER_V1       B3 A D1 D2
    Snd(0xB0, 5, {RCV_ACK}, {Byte, Data, Data, Data}),                  // 15 XBUS_LOCO_OPER_V2       B4 A D1 D2 D3
    Snd(0xE0, 5, {RCV_ACK}, {Id(0x10), AdrH, AdrL, Data}),              // 16 LOCO_SPEED_OPER_14      E4 10 AH AL S
    Snd(0xE0, 5, {RCV_ACK}, {Id(0x11), AdrH, AdrL, Data}),              // 17 LOCO_SPEED_OPER_27      E4 11 AH AL S
    Snd(0xE0, 5, {RCV_ACK}, {Id(0x12), AdrH, AdrL, Data}),              // 18 LOCO_SPEED_OPER_28      E4 12 AH AL S
    Snd(0xE0, 5, {RCV_ACK}, {Id(0x13), AdrH, AdrL, Data}),              // 19 LOCO_SPEED_OPER_128     E4 13 AH AL S
    Snd(0xE0, 5, {RCV_ACK}, {Id(0x20), AdrH, AdrL, Data}),              // 20 FUNCTION_F0F4_OPER      E4 20 AH AL G
    Snd(0xE0, 5, {RCV_ACK}, {Id(0x21), AdrH, AdrL, Data}),              // 21 FUNCTION_F5F8_OPER      E4 21 AH AL G
    Snd(0xE0, 5, {RCV_ACK}, {Id(0x22), AdrH, AdrL, Data}),              // 22 FUNCTION_F9F12_OPER     E4 22 AH AL G
    Snd(0xE0, 5, {RCV_ACK}, {Id(0x30), AdrH, AdrL, Data, Data, Data}),  // 23 OPER_MODE_PROG_WRITE    E6 30 AH AL C CV D
    Snd(0xF0, 3, {RCV_LENZ_IF_V_ANSWER}, {}),                           // 24 LENZ_IF_VERSION_REQUEST F0
    Snd(0xF0, 3, {RCV_LENZ_IF_SET_ADDRESS_ACK}, {Id(0x01), Data}),      // 25 LENZ_IF_SET_ADDRESS     F2 01 A
    Snd(0xF0, 3, {RCV_LENZ_IF_SET_BD_RATE_ACK}, {Id(0x02), Data}),      // 26 LENZ_IF_SET_BD_RATE     F2 02 B
};

}  // namespace

// ---- receive rows (index = RCV code) ------------------------------------------------

constexpr XpnCommand xRcvCommand[kNbRcvCommands] = {
    Rcv(0x00, {Id(0x01)}),                                   //  0 PC_IF_ERROR               01 01
    Rcv(0x00, {Id(0x02)}),                                   //  1 IF_CS_ERROR               01 02
    Rcv(0x00, {Id(0x03)}),                                   //  2 UNKNOWN_COMM_ERROR        01 03
    Rcv(0x00, {Id(0x04)}),                                   //  3 ACK                       01 04
    Rcv(0x00, {Id(0x05)}),                                   //  4 NO_CS_TIME_SLOT           01 05
    Rcv(0x00, {Id(0x06)}),                                   //  5 IF_BUFFER_OVERFLOW        01 06
    Rcv(0x00, {Id(0x0A)}),                                   //  6 COMMAND_NOT_UNDERSTOOD    01 0A
    Rcv(0x60, {Id(0x01)}),                                   //  7 NORMAL_OPER_RESUMED       61 01
    Rcv(0x60, {Id(0x00)}),                                   //  8 TRACK_POWER_OFF           61 00
    Rcv(0x80, {Id(0x00)}),                                   //  9 EMERGENCY_STOP            81 00
    Rcv(0x60, {Id(0x02)}),                                   // 10 SERVICE_MODE_ENTRY        61 02
    RcvAny(0x40, {Byte, Data}),                              // 11 FEEDBACK_BROADCAST        4n A1 D1 A2 D2 ...
    Rcv(0x60, {Id(0x12)}),                                   // 12 PROG_SHORT_CIRCUIT        61 12
    Rcv(0x60, {Id(0x13)}),                                   // 13 PROG_DATA_BYTE_NOT_FOUND  61 13
    Rcv(0x60, {Id(0x1F)}),                                   // 14 PROG_CMDSTATION_BUSY      61 1F
    Rcv(0x60, {Id(0x11)}),                                   // 15 PROG_CMDSTATION_READY     61 11
    Rcv(0x60, {Id(0x10), Reg, Data}),                        // 16 SRVC_MODE_RESP_REG_PAGED  63 10 EE DD
    Rcv(0x60, {Id(0x14), Cv, Data}),                         // 17 SRVC_MODE_RESP_DIRECT_CV  63 14 CV DD
    Rcv(0x60, {Id(0x21), Data}),                             // 18 CS_SOFT_V_ANSWER_XBUS     62 21 VV
    Rcv(0x60, {Id(0x21), Data, Data}),                       // 19 CS_SOFT_V_ANSWER_XPNET    63 21 VV ID
    Rcv(0x60, {Id(0x22), Data}),                             // 20 CMDSTATION_STATUS         62 22 SS
    Rcv(0x60, {Id(0x80)}),                                   // 21 TRANSFER_ERRORS           61 80
    Rcv(0x60, {Id(0x81)}),                                   // 22 CMD_STATION_BUSY          61 81
    Rcv(0x60, {Id(0x82)}),                                   // 23 UNSUPPORTED_COMMAND       61 82
    Rcv(0x40, {Byte, Data}),                                 // 24 ACCESSORY_INFO            42 A N
    Rcv(0x40, {Byte, Data}),                                 // 25 DETECTOR_INFO             42 A N
    Rcv(0xE0, {IdMode(0x00), Speed, Fg1, Fg2}),              // 26 NORMAL_LOCO_INFO          E4 ID S F0 F1
    Rcv(0xE0, {IdMode(0x10), Speed, Fg1, Fg2, Mtr}),         // 27 MULTI_UNIT_LOCO_INFO      E5 ID S F0 F1 M
    Rcv(0xE0, {IdMode(0x20), Speed}),                        // 28 MULTI_UNIT_AD_LOCO_INFO   E2 ID S
    Rcv(0xE0, {IdMode(0x60), Speed, Fg1, Fg2, AdrH, AdrL}),  // 29 DOUBLE_HEADER_LOCO_INFO   E6 ID S F0 F1 AH AL
    Rcv(0xE0, {Id(0x40), AdrH, AdrL}),                       // 30 LOCO_OPER_BY_ANOTHER_DEV  E3 40 AH AL
    Rcv(0xE0, {Id(0x50), Fs1, Fs2}),                         // 31 FUNCTION_STATUS           E3 50 S1 S2
    Rcv(0xE0, {Id(0x30, 4), AdrH, AdrL}),                    // 32 LOCO_AD_RETRIEVAL         E3 3K AH AL
    Rcv(0x60, {Id(0x83, 3)}),                                // 33 DOUBLE_HEADER_ERROR       61 8K
    Rcv(0xE0, {Id(0x80, 15)}),                               // 34 MU_DH_ERROR               E1 8K
    Rcv(0x00, {Data, Data}),                                 // 35 LENZ_IF_V_ANSWER          02 HW SW
    Rcv(0xF0, {Id(0x01), Data}),                             // 36 LENZ_IF_SET_ADDRESS_ACK   F2 01 A
    Rcv(0xF0, {Id(0x02), Data}),                             // 37 LENZ_IF_SET_BD_RATE_ACK   F2 02 B
    Empty,                                                   // 38
    Empty,                                                   // 39
    Empty,                                                   // 40 (DETECTOR_BROADCAST, given by the decoding)
    Empty,                                                   // 41 (ACCESSORY_BROADCAST, given by the decoding)
    Empty,                                                   // 42
    Empty,                                                   // 43
    Empty,                                                   // 44
    Empty,                                                   // 45
    Empty,                                                   // 46
};

namespace {

template <size_t N>
constexpr bool CodesAndCountsAreZero(const XpnCommand (&rows)[N]) {
  for (const XpnCommand& r : rows)
    if (r.nCode != 0 || r.nNbBytesRead != 0) return false;
  return true;
}
static_assert(CodesAndCountsAreZero(kSndCommandRows) && CodesAndCountsAreZero(xRcvCommand));

}  // namespace

// The send table is a copy of the constant rows so that start-up can rewrite
// the answer lists of rows 5 and 12 for serial interfaces.
XpnCommand xSndCommand[kNbSndCommands] = {
    kSndCommandRows[0],  kSndCommandRows[1],  kSndCommandRows[2],  kSndCommandRows[3],  kSndCommandRows[4],
    kSndCommandRows[5],  kSndCommandRows[6],  kSndCommandRows[7],  kSndCommandRows[8],  kSndCommandRows[9],
    kSndCommandRows[10], kSndCommandRows[11], kSndCommandRows[12], kSndCommandRows[13], kSndCommandRows[14],
    kSndCommandRows[15], kSndCommandRows[16], kSndCommandRows[17], kSndCommandRows[18], kSndCommandRows[19],
    kSndCommandRows[20], kSndCommandRows[21], kSndCommandRows[22], kSndCommandRows[23], kSndCommandRows[24],
    kSndCommandRows[25], kSndCommandRows[26],
};

// ---- start-up rewrite ------------------------------------------------------------------

// Behind a serial interface the station's own broadcast may come first: the
// service-mode entry after a CV read, the decoder feedback after an accessory
// operation; both are accepted beside the acknowledgement.
void XPNI_AdjustSndCommandsForSerial() {
  XpnCommand& cvRead = xSndCommand[SND_DIRECT_CV_READ];
  cvRead.nRcvCode.fill(RCV_NONE);
  cvRead.nRcvCode[0] = RCV_SERVICE_MODE_ENTRY;
  cvRead.nRcvCode[1] = RCV_ACK;

  XpnCommand& accOper = xSndCommand[SND_ACCESSORY_OPER];
  accOper.nRcvCode.fill(RCV_NONE);
  accOper.nRcvCode[0] = RCV_ACCESSORY_INFO;
  accOper.nRcvCode[1] = RCV_ACK;
}

void XPNI_ResetSndCommands() {
  for (int i = 0; i < kNbSndCommands; i++) xSndCommand[i] = kSndCommandRows[i];
}

}  // namespace xpn
