// Decoding of answers and messages into generic entries, and the byte
// converters.
#include <gtest/gtest.h>

#include <cstdint>

#include <algorithm>
#include <iterator>
#include <optional>

#include "dcc_decode.h"
#include "dcc_util.h"
#include "dgi_host.h"
#include "xpn_test_frames.h"

namespace xpn {
namespace {

using test::Bytes;

// Feeds received frames to the parser and the decoders and compares the results with tables of
// expected values. For each row, FillReceived puts the frame into a command context, the function
// under test runs on it, and the output is checked field by field. Outputs start out filled with
// marker values, so a test also notices a field that should have been left alone. The byte
// converters used for addresses, speeds and functions are tested directly at the end.
constexpr int16_t kUntouched16 = 0x5A5A;
constexpr int32_t kUntouched32 = 0x5A5A5A5A;

// The receive code, the entry count and the entries hold markers, while the rest has plain values.
// Word 3 of the tag is the request's address, from which the response decoder works out turnout,
// input and loco addresses.
DgiResponse FreshRecord(int32_t nTagWord3) {
  DgiResponse r;
  for (int32_t& w : r.xCmdTag) w = 0;
  r.xCmdTag[3] = nTagWord3;
  r.nTick = 0;
  r.nCompletion = DGI_COMP_OK_RD;
  r.nRcvCode = kUntouched32;
  r.nNbEntries = kUntouched32;
  for (DgiEntry& e : r.xEntry) e = DgiEntry{kUntouched32, kUntouched16, kUntouched16, kUntouched16, kUntouched16};
  return r;
}

// The defaults are the markers, so a row lists just the leading fields it expects to be written:
// {5, 42} also demands that the last three values stay untouched.
struct Entry {
  int32_t nAddress = kUntouched32;
  int16_t sValue = kUntouched16, sValue2 = kUntouched16, sValue3 = kUntouched16, sValue4 = kUntouched16;
};

void ExpectEntry(const DgiEntry& got, const Entry& want) {
  EXPECT_EQ(got.nAddress, want.nAddress);
  EXPECT_EQ(got.sValue, want.sValue);
  EXPECT_EQ(got.sValue2, want.sValue2);
  EXPECT_EQ(got.sValue3, want.sValue3);
  EXPECT_EQ(got.sValue4, want.sValue4);
}

// ---- parse ---------------------------------------------------------------------------

// What the parse collects from one frame of each row, by the kinds of the
// row's fields; kUnset where no field of the frame sets the value.
constexpr int32_t kUnset = kUntouched32;

struct ParseCase {
  const char* sWhat;
  Bytes frame;
  int32_t nRcvCode;
  int32_t nNumber, nValue, nSpeed, nMode;
};

// In the loco info row, speed byte 0x95 has the direction bit 0x80 set and 0x15 = 21 below it;
// less one, that is speed 20. Function bytes 0x10 and 0x01 give 0x21. In the double header row
// 0xC0 0x64 is address 100, and 0x0F without the direction bit is -14.
const ParseCase kParseCases[] = {
    {"feedback: first pair only", {0x44, 0x41, 0x1F, 0x05, 0x02}, RCV_FEEDBACK_BROADCAST, 0x41, 0x1F, kUnset, kUnset},
    {"register paged", {0x63, 0x10, 0x05, 0x2A}, RCV_SRVC_MODE_RESP_REG_PAGED, 5, 0x2A, kUnset, 0},
    {"direct CV", {0x63, 0x14, 0x05, 0x2A}, RCV_SRVC_MODE_RESP_DIRECT_CV, 5, 0x2A, kUnset, 0},
    {"version, X-Bus", {0x62, 0x21, 0x36}, RCV_CMDSTATION_SOFT_V_ANSWER_XBUS, kUnset, 0x36, kUnset, 0},
    {"version: last data byte", {0x63, 0x21, 0x36, 0x01}, RCV_CMDSTATION_SOFT_V_ANSWER_XPNET, kUnset, 0x01, kUnset, 0},
    {"status", {0x62, 0x22, 0x05}, RCV_CMDSTATION_STATUS, kUnset, 0x05, kUnset, 0},
    {"loco info", {0xE4, 0x0C, 0x95, 0x10, 0x01}, RCV_NORMAL_LOCO_INFO, kUnset, 0x21, 20, 0x0C},
    {"multi-unit loco", {0xE5, 0x14, 0x95, 0x10, 0x01, 0x07}, RCV_MULTI_UNIT_LOCO_INFO, 7, 0x21, 20, 4},
    {"multi-unit address", {0xE2, 0x22, 0x12}, RCV_MULTI_UNIT_AD_LOCO_INFO, kUnset, kUnset, -2, 2},
    {"double header", {0xE6, 0x60, 0x0F, 0x00, 0x80, 0xC0, 0x64}, RCV_DOUBLE_HEADER_LOCO_INFO, 100, 0x1000, -14, 0},
    {"taken over", {0xE3, 0x40, 0xC0, 0x64}, RCV_LOCO_OPER_BY_ANOTHER_DEVICE, 100, kUnset, kUnset, 0},
    {"function status", {0xE3, 0x50, 0x1F, 0xFF}, RCV_FUNCTION_STATUS, kUnset, 0x1FFF, kUnset, 0},
    {"address retrieval", {0xE3, 0x33, 0x00, 0x03}, RCV_LOCO_AD_RETRIEVAL, 3, kUnset, kUnset, 3},
    {"double header error", {0x61, 0x85}, RCV_DOUBLE_HEADER_ERROR, kUnset, kUnset, kUnset, 2},
    {"MU/DH error", {0xE1, 0x8F}, RCV_MU_DH_ERROR, kUnset, kUnset, kUnset, 15},
    {"interface version", {0x02, 0x30, 0x01}, RCV_LENZ_IF_V_ANSWER, kUnset, 0x01, kUnset, kUnset},
    {"interface address", {0xF2, 0x01, 0x05}, RCV_LENZ_IF_SET_ADDRESS_ACK, kUnset, 0x05, kUnset, 0},
    {"interface baud rate", {0xF2, 0x02, 0x03}, RCV_LENZ_IF_SET_BD_RATE_ACK, kUnset, 0x03, kUnset, 0},
};

TEST(XpnParse, EachRowsFieldsByTheirKinds) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.sWhat);
    CommandCtxt ctxt;
    test::FillReceived(&ctxt, c.frame);
    int32_t nRcvCode = kUnset, nNumber = kUnset, nNbBytes = kUnset;
    DecodedValues xValues;
    // Preset so that a value no field of the frame supplies still shows the marker afterwards.
    xValues.nValue = xValues.nSpeed = xValues.nMode = kUnset;
    uint8_t cBytes[kNbFields];
    // Filled with a non-zero byte, so the zeros expected behind the frame's data prove that the
    // parse clears the rest of the array.
    std::fill(std::begin(cBytes), std::end(cBytes), uint8_t{0xA5});
    DCCU_ParseCommandCtxt(&ctxt, &nRcvCode, &nNumber, &xValues, &nNbBytes, cBytes);
    EXPECT_EQ(nRcvCode, c.nRcvCode);
    EXPECT_EQ(nNumber, c.nNumber);
    EXPECT_EQ(xValues.nValue, c.nValue);
    EXPECT_EQ(xValues.nSpeed, c.nSpeed);
    EXPECT_EQ(xValues.nMode, c.nMode);
    // The header byte is not counted: a frame of five bytes gives four data bytes, and cBytes[0]
    // is frame[1].
    const int32_t n = static_cast<int32_t>(c.frame.size()) - 1;
    EXPECT_EQ(nNbBytes, n);
    for (int32_t i = 0; i < kNbFields; i++) EXPECT_EQ(cBytes[i], i < n ? c.frame[i + 1] : 0) << i;
  }
}

// ---- answers ------------------------------------------------------------------------

struct ResponseCase {
  const char* sWhat;
  Bytes frame;        // header and data as received
  int32_t nTagWord3;  // the request's address
  int32_t nRcvCode;   // what the host sees in word 9
  Entry entry;
};

// A turnout answer covers two turnouts with two bits each. For 0x06, turnout 1 reads the low pair,
// 2, and turnout 2 the next pair, 1; both report address 0, the pair's first turnout counted from
// zero. Inputs come in fours: input 520 is 519 from zero, rounded down to 516, and its value is
// the low four bits of 0x5A, 10. In the loco rows the last value has the frame's first data byte
// as its high byte, so 0x04 gives 0x0403.
const ResponseCase kResponseCases[] = {
    {"direct CV result", {0x63, 0x14, 0x05, 0x2A}, 0, RCV_SRVC_MODE_RESP_DIRECT_CV, {5, 42}},
    {"status", {0x62, 0x22, 0x05}, 0, RCV_CMDSTATION_STATUS, {kUntouched32, 5}},
    {"turnout 1", {0x42, 0x00, 0x06}, 1, RCV_ACCESSORY_INFO, {0, 2}},
    {"turnout 2", {0x42, 0x00, 0x06}, 2, RCV_ACCESSORY_INFO, {0, 1}},
    {"turnout 256", {0x42, 0x3F, 0x1D}, 256, RCV_ACCESSORY_INFO, {254, 3}},
    {"inputs of the accessory range", {0x42, 0x25, 0x06}, 300, RCV_ACCESSORY_INFO, {}},
    {"input 512", {0x42, 0x3F, 0x56}, 512, RCV_ACCESSORY_INFO, {}},
    {"input 513", {0x42, 0x40, 0x45}, 513, RCV_DETECTOR_INFO, {512, 5}},
    {"input 520", {0x42, 0x40, 0x5A}, 520, RCV_DETECTOR_INFO, {516, 10}},
    {"loco 128 steps", {0xE4, 0x04, 0x95, 0x10, 0x01}, 3, RCV_NORMAL_LOCO_INFO, {3, 20, 0x21, 0x1FFF, 0x0403}},
    {"loco 28 steps, busy",
     {0xE4, 0x0A, 0x12, 0x0F, 0x80},
     1000,
     RCV_NORMAL_LOCO_INFO,
     {1000, -2, 0x101E, 0x1FFF, 0x0A03}},
    {"loco 27 steps", {0xE4, 0x01, 0x9F, 0x00, 0x00}, 7, RCV_NORMAL_LOCO_INFO, {7, 28, 0, 0x1FFF, 0x0103}},
    {"loco 14 steps", {0xE4, 0x00, 0x0F, 0x00, 0x00}, 7, RCV_NORMAL_LOCO_INFO, {7, -14, 0, 0x1FFF, 0x0003}},
    // Step modes the protocol leaves undefined read as plain binary steps.
    {"loco mode 3", {0xE4, 0x03, 0x95, 0x00, 0x00}, 7, RCV_NORMAL_LOCO_INFO, {7, 20, 0, 0x1FFF, 0x0303}},
    {"loco mode 7", {0xE4, 0x07, 0x12, 0x00, 0x00}, 7, RCV_NORMAL_LOCO_INFO, {7, -17, 0, 0x1FFF, 0x0703}},
    {"power off", {0x61, 0x00}, 0, RCV_TRACK_POWER_OFF, {}},
    {"version", {0x63, 0x21, 0x36, 0x00}, 0, RCV_CMDSTATION_SOFT_V_ANSWER_XPNET, {}},
    // The host's word 3 may hold anything: no arithmetic on it overflows.
    {"turnout INT32_MIN", {0x42, 0x00, 0x06}, INT32_MIN, RCV_ACCESSORY_INFO, {INT32_MIN, 1}},
    {"input INT32_MAX", {0x42, 0x40, 0x45}, INT32_MAX, RCV_DETECTOR_INFO, {INT32_MAX - 3, 5}},
};

TEST(XpnDecodeResponse, EntriesAndReceiveCodeByAnswer) {
  for (const ResponseCase& c : kResponseCases) {
    SCOPED_TRACE(c.sWhat);
    CommandCtxt ctxt;
    test::FillReceived(&ctxt, c.frame);
    DgiResponse r = FreshRecord(c.nTagWord3);
    EXPECT_EQ(DCCU_DecodeResponse(ctxt, r), c.nRcvCode);
    // The count is 1 even for answers such as power off, whose entry stays untouched.
    EXPECT_EQ(r.nNbEntries, 1);
    ExpectEntry(r.xEntry[0], c.entry);
    // The decoder may write the first entry and nothing beyond it.
    ExpectEntry(r.xEntry[1], Entry{});
    EXPECT_EQ(r.nRcvCode, kUntouched32);  // word 9 is the collection's to write
  }
}

// ---- messages -------------------------------------------------------------------------

struct MessageCase {
  const char* sWhat;
  Bytes frame;
  int32_t nRcvCode;
  std::optional<int32_t> nNbEntries;  // empty: not written
  std::vector<Entry> entries;
};

// Each pair is a group number and a data byte, whose bit 0x10 selects the upper half of the group.
// Input groups hold eight: 0x41 with 0x1F gives 65 * 8 + 4 = 524 and value 15. Turnout groups hold
// four: 0x05 with 0x16 gives 5 * 4 + 2 = 22, then the bit pairs 2 and 1. One group above 63 makes
// the whole frame a detector message, so group 5 in the first row counts in eights and gives 40.
const MessageCase kMessageCases[] = {
    {"inputs, one group above 63", {0x44, 0x41, 0x1F, 0x05, 0x02}, RCV_DETECTOR_BROADCAST, 2, {{524, 15}, {40, 2}}},
    {"turnouts", {0x42, 0x05, 0x16}, RCV_ACCESSORY_BROADCAST, 1, {{22, 2, 1}}},
    {"turnouts, three pairs",
     {0x46, 0x00, 0x01, 0x00, 0x1C, 0x3F, 0x2B},
     RCV_ACCESSORY_BROADCAST,
     3,
     {{0, 1, 0}, {2, 0, 3}, {252, 3, 2}}},
    {"taken over", {0xE3, 0x40, 0xC0, 0x64}, RCV_LOCO_OPER_BY_ANOTHER_DEVICE, 1, {{100}}},
    {"taken over, short address", {0xE3, 0x40, 0x00, 0x03}, RCV_LOCO_OPER_BY_ANOTHER_DEVICE, 1, {{3}}},
    {"power off", {0x61, 0x00}, RCV_TRACK_POWER_OFF, std::nullopt, {}},
    {"emergency stop", {0x81, 0x00}, RCV_EMERGENCY_STOP, std::nullopt, {}},
};

TEST(XpnDecodeMessage, EntriesAndReceiveCodeByMessage) {
  for (const MessageCase& c : kMessageCases) {
    SCOPED_TRACE(c.sWhat);
    CommandCtxt ctxt;
    test::FillReceived(&ctxt, c.frame, 0);
    DgiMessage m = FreshRecord(0);
    DCCU_DecodeMessage(ctxt, m);
    EXPECT_EQ(m.nRcvCode, c.nRcvCode);
    // Where a row names no count, the marker must still be there, which shows that the decoder did
    // not write the field.
    EXPECT_EQ(m.nNbEntries, c.nNbEntries.value_or(kUntouched32));
    for (size_t i = 0; i < c.entries.size(); i++) ExpectEntry(m.xEntry[i], c.entries[i]);
    // The entry after the last expected one must be untouched; for a message without entries that
    // is the first.
    ExpectEntry(m.xEntry[c.entries.size()], Entry{});
  }
}

// The header 0x4F is followed by 15 data bytes, which make seven pairs and a single 0x47. The odd
// byte must not become an eighth entry.
TEST(XpnDecodeMessage, LongestBroadcastFillsSevenEntries) {
  CommandCtxt ctxt;
  test::FillReceived(
      &ctxt, {0x4F, 0x40, 0x01, 0x41, 0x12, 0x42, 0x03, 0x43, 0x14, 0x44, 0x05, 0x45, 0x16, 0x46, 0x07, 0x47}, 0);
  DgiMessage m = FreshRecord(0);
  DCCU_DecodeMessage(ctxt, m);
  EXPECT_EQ(m.nRcvCode, RCV_DETECTOR_BROADCAST);
  // Stops the test here on a wrong count, since the checks below read the seventh entry.
  ASSERT_EQ(m.nNbEntries, 7);
  // Data byte 0x07 lacks bit 0x10, so nothing is added to 70 * 8 = 560.
  EXPECT_EQ(m.xEntry[6].nAddress, 0x46 * 8);
  EXPECT_EQ(m.xEntry[6].sValue, 7);
  ExpectEntry(m.xEntry[7], Entry{});
}

// ---- converters -------------------------------------------------------------------------

TEST(XpnConverters, Address) {
  // The two top bits of the high byte are dropped: 0xE7 0x0F becomes 0x270F, which is 9999. The
  // exception is 0xC0 0x00, which comes back whole as 0xC000 instead of 0.
  const struct {
    uint8_t cHigh, cLow;
    int32_t nAddress;
  } cases[] = {
      {0xC0, 0x64, 100},  {0x00, 0x03, 3},  {0xC0, 0x00, 0xC000}, {0xC0, 0x01, 1},
      {0xE7, 0x0F, 9999}, {0x00, 0x63, 99}, {0xFF, 0xFF, 0x3FFF}, {0x12, 0x34, 0x1234},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DCCU_AddressByte2Int(c.cHigh, c.cLow), c.nAddress) << int(c.cHigh) << " " << int(c.cLow);
}

TEST(XpnConverters, Speed) {
  // Bit 0x80 gives the sign, set for positive. With 128 steps the rest less one is the speed, and
  // 0 and 1 both mean 0. With 27 and 28 steps bit 0x10 is the lowest bit of the step: 0x12 is 2 *
  // 2 + 1 - 3 = 2, so -2, and 0x9F is 15 * 2 + 1 - 3 = 28.
  const struct {
    uint8_t cSpeed;
    int32_t nMode;
    int32_t nSpeed;
  } cases[] = {
      {0x95, STEPS_128, 20},  {0x15, STEPS_128, -20}, {0x01, STEPS_128, 0}, {0x81, STEPS_128, 0}, {0x80, STEPS_128, 0},
      {0xFF, STEPS_128, 126}, {0x02, STEPS_128, -1},  {0x82, STEPS_28, 1},  {0x12, STEPS_28, -2}, {0x9F, STEPS_28, 28},
      {0x03, STEPS_28, -3},   {0x11, STEPS_28, 0},    {0x13, STEPS_28, -4}, {0x83, STEPS_27, 3},  {0x9E, STEPS_27, 26},
      {0x8F, STEPS_14, 14},   {0x02, STEPS_14, -1},   {0x81, STEPS_14, 0},  {0x95, 9, 20},  // a mode the converter does
                                                                                            // not know: plain binary
  };
  for (const auto& c : cases)
    EXPECT_EQ(DCCU_SpeedByte2Int(c.cSpeed, c.nMode), c.nSpeed) << std::hex << int(c.cSpeed) << " mode " << c.nMode;
}

TEST(XpnConverters, Functions) {
  // In the first byte bit 0x10 becomes bit 0 and the low four bits move up by one, so 0x08 gives
  // 0x10; its top three bits are ignored. The second byte moves up by five, so 0x80 gives 0x1000.
  const struct {
    uint8_t c1, c2;
    int32_t nBits;
  } cases[] = {
      {0x10, 0x01, 0x21}, {0x00, 0x00, 0},      {0x10, 0x00, 0x1},    {0x01, 0x00, 0x2},
      {0x08, 0x00, 0x10}, {0x1F, 0xFF, 0x1FFF}, {0x00, 0x80, 0x1000}, {0xE0, 0x00, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DCCU_F0F12Byte2Int(c.c1, c.c2), c.nBits) << int(c.c1) << " " << int(c.c2);
}

}  // namespace
}  // namespace xpn
