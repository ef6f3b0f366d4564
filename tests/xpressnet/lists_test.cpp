// Ferlane's command contexts and lists: the list behaviour both drivers
// share through Ferlane's instantiation, and its record clearing and copying.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dcc_thread.h"
#include "dcc_util.h"
#include "list_behaviour.h"
#include "xpn_commands.h"

namespace xpn {
namespace {

// Ferlane's side of the list behaviour both drivers share.
struct FerlaneLists {
  using Lists = xpn::Lists;
  using Ctxt = CommandCtxt;
  static DccCtxt& Dcc() { return xDccCtxt; }
  // The id goes in tag word 1 and the other words stay zero; the send code is the same for each
  // command.
  static int32_t Queue(uint32_t nPriority, int32_t nId) {
    CmdTag tag{};
    tag.nWord[1] = nId;
    return DCCT_ScheduleSndMsg(&tag, SndMsg{SND_CMDSTATION_STATUS_REQUEST, nPriority});
  }
  static int32_t QueueNullTag() { return DCCT_ScheduleSndMsg(nullptr, SndMsg{SND_CMDSTATION_STATUS_REQUEST}); }
  // The code is not checked here, so one outside the command table reaches the scheduler and its
  // verdict comes back unchanged.
  static int32_t QueueCode(int32_t nSndCode) { return DCCT_ScheduleSndMsg(nullptr, SndMsg{nSndCode, 3}); }
  static int32_t Collect(DgiResponse* p) { return DCCT_GetNextExpectedResponse(p); }
  static int32_t CollectMessage(DgiMessage* p) { return DCCT_GetNextUnExpectedMessage(p); }
  static constexpr int32_t kNbSndCommands = xpn::kNbSndCommands;
  // Words 0, 1, 2, 5 and 6 are cleared; 3 and 4 stay from the context's last use.
  static constexpr core::Tag kNullTagOverSevens{0, 0, 0, 7, 7, 0, 0};
  static constexpr bool kDetachClearsCurrent = false;
};

}  // namespace
}  // namespace xpn

namespace dgitest {
INSTANTIATE_TYPED_TEST_SUITE_P(Ferlane, ListBehaviour, xpn::FerlaneLists);
}  // namespace dgitest

namespace xpn {
namespace {

TEST(Records, ClearingKeepsCodeAndTimeOut) {
  XpnCommand c;
  c.nCode = 9;
  c.nTimeOut = 300;
  c.cHeader = 0x20;
  c.nNbDataBytes = 3;
  c.nNbBytesRead = 4;
  c.nRcvCode = {1, 2, 3, 4, 5, 6};
  // Field 14 lies well past the three data bytes counted above, so clearing that stopped at
  // nNbDataBytes would leave it set and fail the loop below.
  c.xField[14] = {FIELD_DATA, 0x55, 4};
  DCCU_ClearCommand(&c);
  EXPECT_EQ(c.nCode, 9);
  EXPECT_EQ(c.nTimeOut, 300);
  EXPECT_EQ(c.cHeader, 0);
  EXPECT_EQ(c.nNbDataBytes, 0);
  EXPECT_EQ(c.nNbBytesRead, 0);
  for (int32_t n : c.nRcvCode) EXPECT_EQ(n, RCV_NONE);
  for (const XpnField& f : c.xField) {
    EXPECT_EQ(f.nKind, FIELD_NONE);
    EXPECT_EQ(f.cValue, 0);
  }
}

// The third value is a span on top of the base, both ends included: base 0x30 with span 4 takes
// 0x30 to 0x34, five values. Trying every byte also covers the neighbours 0x2F and 0x35.
TEST(Records, IdFieldAcceptsItsRangeOnly) {
  XpnField f{FIELD_ID, 0x30, 4};
  for (int c = 0; c < 256; c++) EXPECT_EQ(f.Accepts(static_cast<uint8_t>(c)), c >= 0x30 && c <= 0x34) << c;
}

// The links tell where a context sits in its list, so a copy must leave the destination's alone.
// Both contexts get links in opposite order, so a copied link would show.
TEST(Records, CopyKeepsTheDestinationLinks) {
  CommandCtxt a, b, x, y;
  a.nState = 4;
  a.pPrev = &x;
  a.pNext = &y;
  b.pPrev = &y;
  b.pNext = &x;
  DCCU_CopyCommandCtxt(&b, &a);
  EXPECT_EQ(b.nState, 4);
  EXPECT_EQ(b.pPrev, &y);
  EXPECT_EQ(b.pNext, &x);
}

TEST(Records, SendRecordTakesVariableBytesInOrder) {
  CommandCtxt c;
  DataArray d{};
  d[0].cValue = 0x12;  // AH
  d[1].cValue = 0x34;  // AL
  d[2].cValue = 0x9F;  // speed
  // Three variable bytes give a count of four: the record's fixed 0x12 comes first, then AH, which
  // is also 0x12 here.
  EXPECT_EQ(DCCU_CopySndCommand(SND_LOCO_SPEED_OPER_28, d, &c), 4);
  EXPECT_EQ(c.xSndCmd.nCode, SND_LOCO_SPEED_OPER_28);
  EXPECT_EQ(c.xSndCmd.cHeader, 0xE0);
  const uint8_t expected[] = {0x12, 0x12, 0x34, 0x9F};
  for (int i = 0; i < 4; i++) EXPECT_EQ(c.xSndCmd.xField[i].cValue, expected[i]) << i;
  EXPECT_EQ(c.xSndCmd.nRcvCode[0], RCV_ACK);
}

}  // namespace
}  // namespace xpn
