// XpressNet send frames, frame identification and the code texts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dcc_codec.h"
#include "dcc_util.h"
#include "xpn_commands.h"

namespace xpn {
namespace {

using Bytes = std::vector<uint8_t>;

// Places the bytes from slot 0 upward and leaves the remaining slots zero through the `{}`
// initialiser. The index is not checked, so a list must fit in DataArray; the longest one used
// here has five bytes.
DataArray Data(const Bytes& values) {
  DataArray x{};
  for (size_t i = 0; i < values.size(); i++) x[i].cValue = values[i];
  return x;
}

// Runs the two steps of sending: the table row for nSndCode is combined with the variable bytes in
// ctxt, then the combined command is turned into wire bytes. A negative length from
// DCCU_BuildFrame becomes an empty vector, so a refused frame shows up as a mismatch against the
// expected bytes.
Bytes Frame(int32_t nSndCode, const Bytes& values, int32_t bLiUsb) {
  CommandCtxt ctxt;
  DCCU_CopySndCommand(nSndCode, Data(values), &ctxt);
  uint8_t cFrame[kFrameSize];
  int32_t n = DCCU_BuildFrame(&ctxt.xSndCmd, bLiUsb, cFrame);
  return n < 0 ? Bytes{} : Bytes(cFrame, cFrame + n);
}

// ---- send frames ------------------------------------------------------------------

struct SndCase {
  int32_t nSndCode;
  // Constant bytes of the row are left out here. For SND_LOCO_INFO_REQUEST the values are 00 03
  // while the wire reads E3 00 00 03 E0: the first 00 after the header is the row's own constant,
  // not part of the address.
  Bytes values;  // the variable bytes, as a request function hands them over
  Bytes wire;    // without prefix, check byte included
};

// The header's low nibble counts the data bytes, without header and check byte, and the check byte
// is the XOR of all bytes before it. For SND_LOCO_SPEED_OPER_128 the header is E4, for 13 C0 64
// 95, and E4^13=F7, ^C0=37, ^64=53, ^95=C6. With no data bytes the check byte equals the header,
// as in 80 80.
const SndCase kSndCases[] = {
    {SND_RESUME_OPER_REQUEST, {}, {0x21, 0x81, 0xA0}},
    {SND_STOP_ALL_OPERS_REQUEST, {}, {0x21, 0x80, 0xA1}},
    {SND_STOP_ALL_LOCOS_REQUEST, {}, {0x80, 0x80}},
    {SND_STOP_LOCO_XBUS_REQUEST, {0x05}, {0x91, 0x05, 0x94}},
    {SND_STOP_LOCO_REQUEST, {0xC0, 0x64}, {0x92, 0xC0, 0x64, 0x36}},
    {SND_DIRECT_CV_READ, {0x08}, {0x22, 0x15, 0x08, 0x3F}},
    {SND_SERVICE_MODE_EVENT_REQUEST, {}, {0x21, 0x10, 0x31}},
    {SND_DIRECT_CV_WRITE, {0x08, 0x2A}, {0x23, 0x16, 0x08, 0x2A, 0x17}},
    {SND_CMDSTATION_VERSION_REQUEST, {}, {0x21, 0x21, 0x00}},
    {SND_CMDSTATION_STATUS_REQUEST, {}, {0x21, 0x24, 0x05}},
    {SND_ACCESSORY_INFO_REQUEST, {0x40, 0x01}, {0x42, 0x40, 0x01, 0x03}},
    {SND_DETECTOR_INFO_REQUEST, {0x40, 0x00}, {0x42, 0x40, 0x00, 0x02}},
    {SND_ACCESSORY_OPER, {0x05, 0x89}, {0x52, 0x05, 0x89, 0xDE}},
    {SND_LOCO_INFO_REQUEST, {0x00, 0x03}, {0xE3, 0x00, 0x00, 0x03, 0xE0}},
    {SND_XBUS_LOCO_OPER_V1, {0x05, 0x11, 0x22}, {0xB3, 0x05, 0x11, 0x22, 0x85}},
    {SND_XBUS_LOCO_OPER_V2, {0x05, 0x11, 0x22, 0x33}, {0xB4, 0x05, 0x11, 0x22, 0x33, 0xB1}},
    {SND_LOCO_SPEED_OPER_14, {0x00, 0x03, 0x85}, {0xE4, 0x10, 0x00, 0x03, 0x85, 0x72}},
    {SND_LOCO_SPEED_OPER_27, {0x00, 0x03, 0x85}, {0xE4, 0x11, 0x00, 0x03, 0x85, 0x73}},
    {SND_LOCO_SPEED_OPER_28, {0x00, 0x03, 0x85}, {0xE4, 0x12, 0x00, 0x03, 0x85, 0x70}},
    {SND_LOCO_SPEED_OPER_128, {0xC0, 0x64, 0x95}, {0xE4, 0x13, 0xC0, 0x64, 0x95, 0xC6}},
    {SND_FUNCTION_F0F4_OPER, {0x00, 0x03, 0x10}, {0xE4, 0x20, 0x00, 0x03, 0x10, 0xD7}},
    {SND_FUNCTION_F5F8_OPER, {0x00, 0x03, 0x01}, {0xE4, 0x21, 0x00, 0x03, 0x01, 0xC7}},
    {SND_FUNCTION_F9F12_OPER, {0x00, 0x03, 0x0F}, {0xE4, 0x22, 0x00, 0x03, 0x0F, 0xCA}},
    {SND_OPER_MODE_PROG_WRITE, {0x00, 0x03, 0xEC, 0x01, 0x05}, {0xE6, 0x30, 0x00, 0x03, 0xEC, 0x01, 0x05, 0x3D}},
    {SND_LENZ_IF_VERSION_REQUEST, {}, {0xF0, 0xF0}},
    {SND_LENZ_IF_SET_ADDRESS, {0x05}, {0xF2, 0x01, 0x05, 0xF6}},
    {SND_LENZ_IF_SET_BD_RATE, {0x03}, {0xF2, 0x02, 0x03, 0xF3}},
};

TEST(XpnSendFrames, EveryRowGoesOutAsItsFrame) {
  // A new send command stops the build until a row is added here. This compares counts, so each
  // code has to be listed once for the table to cover them all.
  static_assert(std::size(kSndCases) == kNbSndCommands);
  for (const SndCase& c : kSndCases) {
    SCOPED_TRACE(c.nSndCode);
    EXPECT_EQ(Frame(c.nSndCode, c.values, 0), c.wire);
    // The USB form is the same frame behind FF FE, with an unchanged check byte. The prefix must
    // therefore stay out of the XOR: FF^FE is 01 and would alter the result.
    Bytes usb{0xFF, 0xFE};
    usb.insert(usb.end(), c.wire.begin(), c.wire.end());
    EXPECT_EQ(Frame(c.nSndCode, c.values, 1), usb);
  }
}

TEST(XpnSendFrames, LengthNoHeaderCanCarryIsRefused) {
  uint8_t cFrame[kFrameSize];
  XpnCommand cmd;
  // The length has to fit in the low nibble of the header byte, so 0 to 15 are possible. 16 is the
  // first value that would spill into the instruction nibble.
  for (int32_t n : {-1, -5, 16}) {
    cmd.nNbDataBytes = n;
    EXPECT_EQ(DCCU_BuildFrame(&cmd, 0, cFrame), -1) << n;
  }
  // The longest frame fills the buffer exactly: 2 prefix bytes, 1 header, 15 data bytes and 1
  // check byte make 19, so the check byte is at index 18. The header becomes 40|0F = 4F, and the
  // check byte is also 4F because the data bytes, never set here, XOR to zero.
  cmd.cHeader = 0x40;
  cmd.nNbDataBytes = 15;
  EXPECT_EQ(DCCU_BuildFrame(&cmd, 1, cFrame), kFrameSize);
  EXPECT_EQ(cFrame[2], 0x4F);
  EXPECT_EQ(cFrame[18], 0x4F);
}

// One row of the send table as the wire protocol defines it: response
// budget, answer list, and the kind of each data byte (I constant, B byte
// operand, H/L address high/low, D data).
struct SndRowCase {
  int32_t nSndCode;
  int32_t nTimeOut;
  // Order matters, as the list is compared slot by slot. Slots after its end must hold RCV_NONE.
  std::vector<int32_t> answers;
  const char* sKinds;
};

const SndRowCase kSndRows[] = {
    {SND_RESUME_OPER_REQUEST, 10, {RCV_ACK, RCV_NORMAL_OPER_RESUMED}, "I"},
    {SND_STOP_ALL_OPERS_REQUEST, 5, {RCV_ACK, RCV_TRACK_POWER_OFF, RCV_EMERGENCY_STOP}, "I"},
    {SND_STOP_ALL_LOCOS_REQUEST, 5, {RCV_ACK, RCV_EMERGENCY_STOP, RCV_TRACK_POWER_OFF}, ""},
    {SND_STOP_LOCO_XBUS_REQUEST, 5, {RCV_ACK}, "B"},
    {SND_STOP_LOCO_REQUEST, 5, {RCV_ACK}, "HL"},
    {SND_DIRECT_CV_READ, 300, {RCV_ACK}, "IB"},
    {SND_SERVICE_MODE_EVENT_REQUEST, 300, {RCV_SRVC_MODE_RESP_DIRECT_CV}, "I"},
    {SND_DIRECT_CV_WRITE, 300, {RCV_ACK}, "IBD"},
    {SND_CMDSTATION_VERSION_REQUEST, 20, {RCV_CMDSTATION_SOFT_V_ANSWER_XPNET}, "I"},
    {SND_CMDSTATION_STATUS_REQUEST, 5, {RCV_CMDSTATION_STATUS}, "I"},
    {SND_ACCESSORY_INFO_REQUEST, 5, {RCV_ACCESSORY_INFO}, "BD"},
    {SND_DETECTOR_INFO_REQUEST, 5, {RCV_ACCESSORY_INFO}, "BD"},
    {SND_ACCESSORY_OPER, 5, {RCV_ACK}, "BD"},
    {SND_LOCO_INFO_REQUEST, 5, {RCV_NORMAL_LOCO_INFO}, "IHL"},
    {SND_XBUS_LOCO_OPER_V1, 5, {RCV_ACK}, "BDD"},
    {SND_XBUS_LOCO_OPER_V2, 5, {RCV_ACK}, "BDDD"},
    {SND_LOCO_SPEED_OPER_14, 5, {RCV_ACK}, "IHLD"},
    {SND_LOCO_SPEED_OPER_27, 5, {RCV_ACK}, "IHLD"},
    {SND_LOCO_SPEED_OPER_28, 5, {RCV_ACK}, "IHLD"},
    {SND_LOCO_SPEED_OPER_128, 5, {RCV_ACK}, "IHLD"},
    {SND_FUNCTION_F0F4_OPER, 5, {RCV_ACK}, "IHLD"},
    {SND_FUNCTION_F5F8_OPER, 5, {RCV_ACK}, "IHLD"},
    {SND_FUNCTION_F9F12_OPER, 5, {RCV_ACK}, "IHLD"},
    {SND_OPER_MODE_PROG_WRITE, 5, {RCV_ACK}, "IHLDDD"},
    {SND_LENZ_IF_VERSION_REQUEST, 3, {RCV_LENZ_IF_V_ANSWER}, ""},
    {SND_LENZ_IF_SET_ADDRESS, 3, {RCV_LENZ_IF_SET_ADDRESS_ACK}, "ID"},
    {SND_LENZ_IF_SET_BD_RATE, 3, {RCV_LENZ_IF_SET_BD_RATE_ACK}, "ID"},
};

// Translates a letter of sKinds into the field kind stored in the table. A letter outside the five
// gives -1.
int32_t KindOf(char c) {
  switch (c) {
    case 'I': return FIELD_ID;
    case 'B': return FIELD_BYTE;
    case 'H': return FIELD_ADDR_HIGH;
    case 'L': return FIELD_ADDR_LOW;
    case 'D': return FIELD_DATA;
  }
  return -1;
}

// Reads the shared table xSndCommand directly, without building a frame. It expects the unadjusted
// answer lists, so any test that changes the table has to restore it.
TEST(XpnSendTable, BudgetsAnswerListsAndFieldKindsOfEveryRow) {
  static_assert(std::size(kSndRows) == kNbSndCommands);
  for (const SndRowCase& c : kSndRows) {
    SCOPED_TRACE(c.nSndCode);
    // The send code is itself the index of the row.
    const XpnCommand& row = xSndCommand[c.nSndCode];
    EXPECT_EQ(row.nCode, 0);
    EXPECT_EQ(row.nNbBytesRead, 0);
    EXPECT_EQ(row.nTimeOut, c.nTimeOut);
    // Runs over the whole array rather than over the expected answers, so a surplus answer in the
    // row is caught too.
    for (size_t i = 0; i < row.nRcvCode.size(); i++)
      EXPECT_EQ(row.nRcvCode[i], i < c.answers.size() ? c.answers[i] : RCV_NONE) << i;
    const size_t n = std::strlen(c.sKinds);
    // A wrong length ends the test here, since the letters and the fields would no longer line up
    // in the checks below.
    ASSERT_EQ(row.nNbDataBytes, static_cast<int32_t>(n));
    for (size_t i = 0; i < kNbFields; i++) {
      const XpnField& f = row.xField[i];
      EXPECT_EQ(f.nKind, i < n ? KindOf(c.sKinds[i]) : FIELD_NONE) << i;
      EXPECT_EQ(f.cRange, 0) << i;  // every constant byte is exact
      // Variable slots stay zero in the table and get their value when a command is prepared. In
      // SND_DIRECT_CV_WRITE, "IBD", the row supplies the constant 16, and 08 and 2A come from the
      // caller.
      if (f.nKind != FIELD_ID) {
        EXPECT_EQ(f.cValue, 0) << i;
      }
    }
  }
}

TEST(XpnSendTable, SerialInterfacesAcceptTheBroadcastsOfRows5And12) {
  XPNI_AdjustSndCommandsForSerial();
  // Adding the extra answer blindly on each call would put it in the list twice; the exact
  // six-slot comparisons below would show that.
  XPNI_AdjustSndCommandsForSerial();  // a second start changes nothing more
  // The broadcast stands ahead of RCV_ACK, which stays accepted in the second slot.
  const std::array<int32_t, 6> cvRead{RCV_SERVICE_MODE_ENTRY, RCV_ACK, RCV_NONE, RCV_NONE, RCV_NONE, RCV_NONE};
  const std::array<int32_t, 6> accOper{RCV_ACCESSORY_INFO, RCV_ACK, RCV_NONE, RCV_NONE, RCV_NONE, RCV_NONE};
  EXPECT_EQ(xSndCommand[SND_DIRECT_CV_READ].nRcvCode, cvRead);
  EXPECT_EQ(xSndCommand[SND_ACCESSORY_OPER].nRcvCode, accOper);
  // The write row keeps its single answer; of the two CV rows, the adjustment concerns the read.
  EXPECT_EQ(xSndCommand[SND_DIRECT_CV_WRITE].nRcvCode[0], RCV_ACK);
  EXPECT_EQ(xSndCommand[SND_DIRECT_CV_WRITE].nRcvCode[1], RCV_NONE);
  // The adjustment affects accepted answers, not the bytes sent.
  EXPECT_EQ(Frame(SND_ACCESSORY_OPER, {0x05, 0x89}, 0), (Bytes{0x52, 0x05, 0x89, 0xDE}));

  // The table is shared by all tests in the process, so it is put back before leaving. The checks
  // above are non-fatal EXPECTs, so this line is reached even when one of them fails.
  XPNI_ResetSndCommands();
  EXPECT_EQ(xSndCommand[SND_DIRECT_CV_READ].nRcvCode[0], RCV_ACK);
  EXPECT_EQ(xSndCommand[SND_DIRECT_CV_READ].nRcvCode[1], RCV_NONE);
  EXPECT_EQ(xSndCommand[SND_ACCESSORY_OPER].nRcvCode[0], RCV_ACK);
  EXPECT_EQ(xSndCommand[SND_ACCESSORY_OPER].nRcvCode[1], RCV_NONE);
}

// ---- check byte ----------------------------------------------------------------------

TEST(XpnCheckByte, CoversTheGivenRangeOnly) {
  // The two numbers are first and last index, both included. From 2 to 3 gives 21^81 = A0, the
  // check byte. From 2 to 4 takes in the check byte itself and gives 00, which is how an intact
  // frame can be recognised.
  const uint8_t cFrame[] = {0xFF, 0xFE, 0x21, 0x81, 0xA0};
  EXPECT_EQ(DCCU_GenerateXOR(cFrame, 2, 3), 0xA0);
  EXPECT_EQ(DCCU_GenerateXOR(cFrame, 2, 4), 0x00);
  EXPECT_EQ(DCCU_GenerateXOR(cFrame, 0, 0), 0xFF);
  EXPECT_EQ(DCCU_GenerateXOR(cFrame, 3, 2), 0x00);  // empty range
}

// ---- identification ------------------------------------------------------------------

constexpr int32_t kUnknown = -1;

struct IdCase {
  // Split by the test into high nibble (instruction) and low nibble (number of data bytes).
  uint8_t cHeaderByte;  // instruction and length
  uint8_t cFirst;
  int32_t bInSendCycle;
  int32_t nCode;  // kUnknown: not identified
  // Expected to be 1 for the headers E7 to EF and 0 otherwise, including for frames that are not
  // identified.
  int32_t bLong = 0;
};

// The length takes part in the match: 62 21 and 63 21 share instruction and first byte but give
// different version answers. Where a row accepts a range, neighbouring values pin its limits: E3
// with 30, 32 and 34 is identified, with 2F and 35 it is not.
const IdCase kIdCases[] = {
    {0x01, 0x01, 1, RCV_PC_IF_ERROR},
    {0x01, 0x02, 1, RCV_IF_CS_ERROR},
    {0x01, 0x03, 1, RCV_UNKNOWN_COMM_ERROR},
    {0x01, 0x04, 1, RCV_ACK},
    {0x01, 0x04, 0, RCV_ACK},
    {0x01, 0x05, 1, RCV_NO_CS_TIME_SLOT},
    {0x01, 0x06, 1, RCV_IF_BUFFER_OVERFLOW},
    {0x01, 0x0A, 1, COMMAND_NOT_UNDERSTOOD},
    {0x01, 0x07, 1, kUnknown},
    {0x61, 0x01, 1, RCV_NORMAL_OPER_RESUMED},
    {0x61, 0x00, 1, RCV_TRACK_POWER_OFF},
    {0x81, 0x00, 1, RCV_EMERGENCY_STOP},
    {0x81, 0x01, 1, kUnknown},
    {0x61, 0x02, 1, RCV_SERVICE_MODE_ENTRY},
    {0x61, 0x12, 1, RCV_PROG_SHORT_CIRCUIT},
    {0x61, 0x13, 1, RCV_PROG_DATA_BYTE_NOT_FOUND},
    {0x61, 0x1F, 1, RCV_PROG_CMDSTATION_BUSY},
    {0x61, 0x11, 1, RCV_PROG_CMDSTATION_READY},
    {0x63, 0x10, 1, RCV_SRVC_MODE_RESP_REG_PAGED},
    {0x63, 0x14, 1, RCV_SRVC_MODE_RESP_DIRECT_CV},
    {0x62, 0x21, 1, RCV_CMDSTATION_SOFT_V_ANSWER_XBUS},
    {0x63, 0x21, 1, RCV_CMDSTATION_SOFT_V_ANSWER_XPNET},
    {0x62, 0x22, 1, RCV_CMDSTATION_STATUS},
    {0x61, 0x80, 1, RCV_TRANSFER_ERRORS},
    {0x61, 0x81, 1, RCV_CMD_STATION_BUSY},
    {0x61, 0x82, 1, RCV_UNSUPPORTED_COMMAND},
    {0x61, 0x83, 1, RCV_DOUBLE_HEADER_ERROR},
    {0x61, 0x86, 1, RCV_DOUBLE_HEADER_ERROR},
    {0x61, 0x87, 1, kUnknown},
    // Feedback: always row 11, in and out of a send cycle, any length.
    {0x42, 0x05, 1, RCV_FEEDBACK_BROADCAST},
    {0x42, 0x05, 0, RCV_FEEDBACK_BROADCAST},
    {0x44, 0xA1, 1, RCV_FEEDBACK_BROADCAST},
    {0x44, 0xA1, 0, RCV_FEEDBACK_BROADCAST},
    {0x40, 0x00, 0, RCV_FEEDBACK_BROADCAST},
    {0x4F, 0x00, 1, RCV_FEEDBACK_BROADCAST},
    // Locomotive answers: the identification byte is not compared.
    {0xE4, 0x00, 1, RCV_NORMAL_LOCO_INFO},
    {0xE4, 0xFF, 1, RCV_NORMAL_LOCO_INFO},
    {0xE5, 0x14, 1, RCV_MULTI_UNIT_LOCO_INFO},
    {0xE2, 0x24, 1, RCV_MULTI_UNIT_AD_LOCO_INFO},
    {0xE6, 0x64, 1, RCV_DOUBLE_HEADER_LOCO_INFO},
    {0xE3, 0x40, 1, RCV_LOCO_OPER_BY_ANOTHER_DEVICE},
    {0xE3, 0x40, 0, RCV_LOCO_OPER_BY_ANOTHER_DEVICE},
    {0xE3, 0x50, 1, RCV_FUNCTION_STATUS},
    {0xE3, 0x30, 1, RCV_LOCO_AD_RETRIEVAL},
    {0xE3, 0x32, 1, RCV_LOCO_AD_RETRIEVAL},
    {0xE3, 0x34, 1, RCV_LOCO_AD_RETRIEVAL},
    {0xE3, 0x35, 1, kUnknown},
    {0xE3, 0x2F, 1, kUnknown},
    {0xE1, 0x80, 1, RCV_MU_DH_ERROR},
    {0xE1, 0x8F, 1, RCV_MU_DH_ERROR},
    {0xE1, 0x90, 1, kUnknown},
    // E7..EF: long locomotive frames, acknowledgements.
    {0xE7, 0x00, 1, RCV_ACK, 1},
    {0xE7, 0x00, 0, RCV_ACK, 1},
    {0xEF, 0x55, 1, RCV_ACK, 1},
    // Interface answers.
    {0x02, 0x30, 1, RCV_LENZ_IF_V_ANSWER},
    {0xF2, 0x01, 1, RCV_LENZ_IF_SET_ADDRESS_ACK},
    {0xF2, 0x02, 1, RCV_LENZ_IF_SET_BD_RATE_ACK},
    {0xF2, 0x03, 1, kUnknown},
    // Header byte 00 falls on the first empty row.
    {0x00, 0x00, 1, 38},
    {0x20, 0x00, 1, kUnknown},
    {0x91, 0x05, 1, kUnknown},
};

TEST(XpnIdentification, FramesAreTakenAsTheFirstMatchingRow) {
  for (const IdCase& c : kIdCases) {
    // The int casts make the bytes print as hex numbers; a uint8_t would be streamed as a
    // character.
    SCOPED_TRACE(testing::Message() << std::hex << int(c.cHeaderByte) << " " << int(c.cFirst) << " cycle "
                                    << c.bInSendCycle);
    // Start values that no case expects. The call must therefore write bLong even when nothing
    // matches, or the 7 would remain and fail the last check.
    int32_t nCode = 12345, bLong = 7;
    int32_t bFound =
        XPNI_GetCommand(c.cHeaderByte & 0xF0, c.cFirst, c.cHeaderByte & 0x0F, c.bInSendCycle, &nCode, &bLong);
    if (c.nCode == kUnknown) {
      // nCode is not checked here, so callers should read it only after a result of 1.
      EXPECT_EQ(bFound, 0);
    } else {
      EXPECT_EQ(bFound, 1);
      EXPECT_EQ(nCode, c.nCode);
    }
    EXPECT_EQ(bLong, c.bLong);
  }
}

// ---- texts ----------------------------------------------------------------------------

TEST(XpnTexts, ReceiveCodes) {
  // Literal numbers pin the numbering as well as the texts, so renumbering a code breaks this
  // table. Unnamed codes between named ones, such as 25 and 36, get the fallback text, and so does
  // 38, the code identified for header byte 00. The names resume at 47 and 48.
  const std::pair<int32_t, const char*> cases[] = {
      {0, "RCV_PC_IF_ERROR"},
      {3, "RCV_ACK"},
      {6, "COMMAND_NOT_UNDERSTOOD"},
      {11, "RCV_FEEDBACK_BROADCAST"},
      {24, "RCV_ACCESSORY_INFO"},
      {25, "Unrecognized rd command"},
      {26, "RCV_NORMAL_LOCO_INFO"},
      {34, "RCV_MU_DH_ERROR"},
      {35, "RCV_LENZ_IF_V_ANSWER"},
      {36, "Unrecognized rd command"},
      {37, "RCV_LENZ_IF_SET_BD_RATE_ACK"},
      {38, "Unrecognized rd command"},
      {40, "Unrecognized rd command"},
      {41, "Unrecognized rd command"},
      {46, "Unrecognized rd command"},
      {47, "RCV_NB_RCV_COMMANDS"},
      {48, "RCV_NONE"},
      {49, "Unrecognized rd command"},
      {-1, "Unrecognized rd command"},
  };
  // Compares characters, not pointers.
  for (const auto& [nCode, sText] : cases) EXPECT_STREQ(DCCU_RcvCmdMnemonicStr(nCode), sText) << nCode;
}

TEST(XpnTexts, ReadErrorsAndCompletions) {
  EXPECT_STREQ(DCCU_RdErrorStr(DCC_RD_ERR_NONE), "DCC_RD_ERR_NONE");
  EXPECT_STREQ(DCCU_RdErrorStr(DCC_RD_ERR_NO_HEADER), "DCC_RD_ERR_NO_HEADER");
  EXPECT_STREQ(DCCU_RdErrorStr(DCC_RD_ERR_UNCOMPLETE_HEADER), "DCC_RD_ERR_UNCOMPLETE_HEADER");
  EXPECT_STREQ(DCCU_RdErrorStr(DCC_RD_ERR_UNSUPPORTED_COMMAND), "DCC_RD_ERR_UNSUPPORTED_COMMAND");
  // Values outside the known codes, negative ones included, give a fixed text that can be logged
  // directly.
  EXPECT_STREQ(DCCU_RdErrorStr(13), "unknown error code");
  EXPECT_STREQ(DCCU_RdErrorStr(-1), "unknown error code");
  EXPECT_STREQ(DCCU_CompletionCodeStr(DGI_COMP_NONE), "DGI_COMP_NONE");
  EXPECT_STREQ(DCCU_CompletionCodeStr(DGI_COMP_OK_RD), "DGI_COMP_OK_RD");
  EXPECT_STREQ(DCCU_CompletionCodeStr(DGI_COMP_WRITE_FAILED), "DGI_COMP_WRITE_FAILED");
  // The fallback wording differs from that of the read errors and of the receive codes, so the
  // three are not interchangeable.
  EXPECT_STREQ(DCCU_CompletionCodeStr(9), "unrecognized completion code");
}

}  // namespace
}  // namespace xpn
