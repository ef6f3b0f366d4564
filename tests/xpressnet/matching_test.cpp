// Ferlane's answer matching: error classes, accessory item numbers and the
// decision whether a frame answers the command in progress.
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>

#include "dcc_thread.h"
#include "xpn_commands.h"

namespace xpn {
namespace {

constexpr int32_t kLi101F = 3;
constexpr int32_t kLiUsb = 4;

// Builds the context from the command table as it stands at the time of the call, so a table
// adjustment must come before this. The data bytes fill the variable fields in order; fixed bytes
// come from the table.
CommandCtxt Command(int32_t nSndCode, std::initializer_list<uint8_t> data) {
  CommandCtxt c;
  DataArray xData{};
  size_t i = 0;
  for (uint8_t b : data) xData[i++].cValue = b;
  DCCU_CopySndCommand(nSndCode, xData, &c);
  return c;
}

// A received record with its data bytes (kinds do not matter here).
XpnCommand Frame(uint8_t cHeader, std::initializer_list<uint8_t> data) {
  XpnCommand r;
  // The low nibble of a header is the data length, which goes in nNbDataBytes instead: 0x42 with
  // two bytes becomes 0x40 and a count of 2.
  r.cHeader = cHeader & 0xF0;
  r.nNbDataBytes = static_cast<int32_t>(data.size());
  size_t i = 0;
  for (uint8_t b : data) r.xField[i++].cValue = b;
  return r;
}

// Sets the interface type in the shared context for one scope and puts the old one back, even when
// an assertion leaves the test early. It must be a named variable, as a temporary would restore
// the type at once.
class InterfaceType {
 public:
  explicit InterfaceType(int32_t nType) : nSaved_(xDccCtxt.nInterfaceType) { xDccCtxt.nInterfaceType = nType; }
  ~InterfaceType() { xDccCtxt.nInterfaceType = nSaved_; }

 private:
  int32_t nSaved_;
};

// Accessory operation byte for turnout n, output 0, activate.
uint8_t OperByte(int32_t n) { return static_cast<uint8_t>(0x88 + 2 * ((n - 1) % 4)); }
// Four turnouts share a decoder address and turnouts count from 1: 21 to 24 give 5, and 25 gives
// 6.
uint8_t Decoder(int32_t n) { return static_cast<uint8_t>((n - 1) / 4); }

TEST(ErrorClasses, EveryReceiveCodeHasItsCompletion) {
  const std::map<int32_t, int32_t> kErrors = {
      {RCV_PC_IF_ERROR, DGI_COMP_PROT_ERR},
      {RCV_IF_CS_ERROR, DGI_COMP_PROT_ERR},
      {RCV_UNKNOWN_COMM_ERROR, DGI_COMP_PROT_ERR},
      {RCV_NO_CS_TIME_SLOT, DGI_COMP_PROT_ERR},
      {RCV_IF_BUFFER_OVERFLOW, DGI_COMP_PROT_ERR},
      {RCV_PROG_SHORT_CIRCUIT, DGI_COMP_PROG_ERR},
      {RCV_PROG_DATA_BYTE_NOT_FOUND, DGI_COMP_PROG_ERR},
      {RCV_PROG_CMDSTATION_BUSY, DGI_COMP_PROG_ERR},
      {RCV_DOUBLE_HEADER_ERROR, DGI_COMP_MUDH_ERR},
      {RCV_MU_DH_ERROR, DGI_COMP_MUDH_ERR},
      {RCV_TRANSFER_ERRORS, DGI_COMP_OPER_ERR},
      {RCV_CMD_STATION_BUSY, DGI_COMP_OPER_ERR},
      {RCV_UNSUPPORTED_COMMAND, DGI_COMP_OPER_ERR},
      {COMMAND_NOT_UNDERSTOOD, DGI_COMP_OPER_ERR},
  };
  // The range runs one code past each end, and a code missing from the map must give 0, so a
  // receive code newly classed as an error fails here until it is listed.
  for (int32_t nCode = -1; nCode <= RCV_NONE + 1; nCode++) {
    auto it = kErrors.find(nCode);
    const int32_t nExpected = it == kErrors.end() ? 0 : it->second;
    EXPECT_EQ(DCCU_ErrorCompletion(nCode), nExpected) << "code " << nCode;
    // One class at most per code.
    EXPECT_LE(DCCU_ProtError(nCode) + DCCU_ProgError(nCode) + DCCU_MUDHError(nCode) + DCCU_OperError(nCode), 1);
  }
}

TEST(AccessoryItems, ReceivedPairs) {
  struct Case {
    uint8_t cAddress, cData;
    int32_t nItem;
    uint8_t cDataAfter;
  };
  // Item numbers count from 0. A switching decoder has four per address, so 5 with 0x14 is 5 * 4 +
  // 2 = 22; a feedback module has eight, so 5 with 0x54 is 5 * 8 + 4 = 44. Bit 0x10 picks the
  // upper nibble. From address 64 on, the module reading applies whatever the type bits say, and
  // 0x40 is set in the data byte.
  constexpr Case kCases[] = {
      {5, 0x14, 22, 0x14},                           // switching decoder, upper nibble
      {5, 0x34, 22, 0x34},                           // switching decoder with feedback
      {5, 0x04, 20, 0x04},   {5, 0x44, 40, 0x44},    // feedback module below group 64
      {5, 0x54, 44, 0x54},   {63, 0x10, 254, 0x10},  // last switching-decoder group
      {64, 0x03, 512, 0x43},                         // above it: taken as a feedback module
      {64, 0x13, 516, 0x53}, {100, 0x70, 804, 0x70},
  };
  for (const Case& c : kCases) {
    // The call may rewrite the data byte, so it works on a copy and the table row stays as
    // written.
    uint8_t cData = c.cData;
    EXPECT_EQ(DCCU_RcvAccessoryAddress(c.cAddress, &cData), c.nItem) << int(c.cAddress) << " " << int(c.cData);
    EXPECT_EQ(cData, c.cDataAfter) << int(c.cAddress) << " " << int(c.cData);
  }
}

TEST(AccessoryItems, SentOperationsAndRequests) {
  // Turnout 23 is sent as decoder 5 with 0x8C, whose bits 1 and 2 hold 2: 5 * 4 + 2 = 22. Bit 0,
  // set on the next line, picks the output and does not change the item.
  EXPECT_EQ(DCCU_SndAccessoryOperAddress(Decoder(23), OperByte(23)), 22);
  EXPECT_EQ(DCCU_SndAccessoryOperAddress(Decoder(24), OperByte(24) | 1), 23);
  EXPECT_EQ(DCCU_SndAccessoryOperAddress(0, 0x80), 0);
  EXPECT_EQ(DCCU_SndAccessoryInfoAddress(0, 0x81), 2);
  // The low bit of a request picks the nibble: 63 * 4 + 2 = 254. From address 64 each nibble
  // covers four inputs of eight, so 64 with 0x81 is 64 * 8 + 4 = 516.
  EXPECT_EQ(DCCU_SndAccessoryInfoAddress(63, 0x81), 254);
  EXPECT_EQ(DCCU_SndAccessoryInfoAddress(64, 0x80), 512);
  EXPECT_EQ(DCCU_SndAccessoryInfoAddress(64, 0x81), 516);
}

TEST(AccessoryMatch, OperationOnASerialInterfaceTakesEitherTurnoutOfTheNibble) {
  InterfaceType type(kLi101F);
  struct Case {
    int32_t nTurnout;
    bool bMatch;
  };
  // 42 05 14: decoder 5, upper nibble: turnouts 23 and 24.
  for (const Case& c : {Case{23, true}, Case{24, true}, Case{22, false}, Case{25, false}, Case{21, false}}) {
    // The frame decodes to item 22, which stands for items 22 and 23. Turnout 22 is item 21 on the
    // same decoder but in the lower nibble, and turnout 25 is item 24 on the next one.
    CommandCtxt cmd = Command(SND_ACCESSORY_OPER, {Decoder(c.nTurnout), OperByte(c.nTurnout)});
    XpnCommand rcv = Frame(0x42, {0x05, 0x14});
    EXPECT_EQ(DCCU_MatchAccessoryAddresses(&cmd, &rcv), c.bMatch ? 1 : 0) << "turnout " << c.nTurnout;
  }
  // Any pair of a longer broadcast will do.
  CommandCtxt cmd = Command(SND_ACCESSORY_OPER, {Decoder(24), OperByte(24)});
  // The first pair is item 6, turnouts 7 and 8, so the match has to come from the second.
  XpnCommand rcv = Frame(0x44, {0x01, 0x10, 0x05, 0x14});
  EXPECT_EQ(DCCU_MatchAccessoryAddresses(&cmd, &rcv), 1);
}

TEST(AccessoryMatch, OperationOnAnLiUsbNeverMatches) {
  InterfaceType type(kLiUsb);
  // Same command and frame as the matching case for turnout 23 above; the interface type alone
  // turns the result to 0.
  CommandCtxt cmd = Command(SND_ACCESSORY_OPER, {Decoder(23), OperByte(23)});
  XpnCommand rcv = Frame(0x42, {0x05, 0x14});
  EXPECT_EQ(DCCU_MatchAccessoryAddresses(&cmd, &rcv), 0);
}

TEST(AccessoryMatch, InformationRequestWantsOnePairOfItsNibble) {
  for (int32_t nType : {kLi101F, kLiUsb}) {
    InterfaceType type(nType);
    CommandCtxt input513 = Command(SND_ACCESSORY_INFO_REQUEST, {0x40, 0x80});
    XpnCommand one = Frame(0x42, {0x40, 0x41});
    XpnCommand upper = Frame(0x42, {0x40, 0x51});
    // The first pair is the one asked for, yet the frame is refused: a request is answered by a
    // single pair, and a longer frame counts as a broadcast.
    XpnCommand two = Frame(0x44, {0x40, 0x41, 0x40, 0x51});
    EXPECT_EQ(DCCU_MatchAccessoryAddresses(&input513, &one), 1) << nType;
    EXPECT_EQ(DCCU_MatchAccessoryAddresses(&input513, &upper), 0) << nType;
    EXPECT_EQ(DCCU_MatchAccessoryAddresses(&input513, &two), 0) << nType;
    // Address 1 with the upper nibble is 1 * 4 + 2 = 6, turnout 7 counted from 0, and 0x12 in the
    // answer gives the same item.
    CommandCtxt turnout7 = Command(SND_ACCESSORY_INFO_REQUEST, {0x01, 0x81});
    XpnCommand answer = Frame(0x42, {0x01, 0x12});
    EXPECT_EQ(DCCU_MatchAccessoryAddresses(&turnout7, &answer), 1) << nType;
  }
}

TEST(ExpectedResponse, ListedCodesUpToTheFirstNone) {
  CommandCtxt powerOff = Command(SND_STOP_ALL_OPERS_REQUEST, {});
  XpnCommand rcv;
  for (int32_t nCode : {RCV_ACK, RCV_TRACK_POWER_OFF, RCV_EMERGENCY_STOP})
    EXPECT_EQ(DCCU_IsExpectedResponse(nCode, &rcv, &powerOff), 1) << nCode;
  EXPECT_EQ(DCCU_IsExpectedResponse(RCV_NORMAL_OPER_RESUMED, &rcv, &powerOff), 0);

  CommandCtxt cmd = Command(SND_CMDSTATION_STATUS_REQUEST, {});
  // The status code sits behind a RCV_NONE, so the search ends before reaching it; a gap in a row
  // hides the codes after it.
  cmd.xSndCmd.nRcvCode = {RCV_ACK, RCV_NONE, RCV_CMDSTATION_STATUS, RCV_NONE, RCV_NONE, RCV_NONE};
  EXPECT_EQ(DCCU_IsExpectedResponse(RCV_ACK, &rcv, &cmd), 1);
  EXPECT_EQ(DCCU_IsExpectedResponse(RCV_CMDSTATION_STATUS, &rcv, &cmd), 0);
}

TEST(ExpectedResponse, FeedbackBroadcastAnswersThroughTheAccessoryMatch) {
  InterfaceType type(kLi101F);
  XpnCommand rcv = Frame(0x42, {0x05, 0x14});
  CommandCtxt oper = Command(SND_ACCESSORY_OPER, {Decoder(23), OperByte(23)});
  EXPECT_EQ(DCCU_IsExpectedResponse(RCV_FEEDBACK_BROADCAST, &rcv, &oper), 0);  // the row lists only RCV_ACK
  // The adjusted table lets a feedback broadcast answer an operation. The context copies its row
  // in between, so it keeps the adjusted codes after the reset, which must follow so that later
  // commands get the normal table.
  XPNI_AdjustSndCommandsForSerial();
  oper = Command(SND_ACCESSORY_OPER, {Decoder(23), OperByte(23)});
  XPNI_ResetSndCommands();
  EXPECT_EQ(DCCU_IsExpectedResponse(RCV_FEEDBACK_BROADCAST, &rcv, &oper), 1);
  EXPECT_EQ(DCCU_IsExpectedResponse(RCV_ACK, &rcv, &oper), 1);

  CommandCtxt info = Command(SND_ACCESSORY_INFO_REQUEST, {0x05, 0x81});
  EXPECT_EQ(DCCU_IsExpectedResponse(RCV_FEEDBACK_BROADCAST, &rcv, &info), 1);
  // The receive code is still the right one, but address 6 gives item 26 instead of 22, so the
  // accessory match refuses it.
  XpnCommand other = Frame(0x42, {0x06, 0x14});
  EXPECT_EQ(DCCU_IsExpectedResponse(RCV_FEEDBACK_BROADCAST, &other, &info), 0);
}

}  // namespace
}  // namespace xpn
