// Tramvel's memory of locomotives and accessories: the list in address
// order, the 12 registers and who loses one to a newcomer, the loco
// updates, the function-group bytes, the stop-all and restart-all walks,
// the record that cannot be had, and the accessory state bits.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "dccpp_commands.h"
#include "dgi_hostui.h"
#include "tramvel_test_support.h"

namespace dccpp {
namespace {

using test::LocoAddresses;
using test::SendList;
using test::Words;

class LocosTest : public test::DriverMemoryTest {
 protected:
  // A speed update as the speed request makes it, at host tick lTick.
  static int32_t Drive(int32_t nAddress, int32_t nSpeed, int32_t lTick, int32_t nDirection = 1) {
    xDccCtxt.lTick = lTick;
    return DCPS_UpdateLocoParameters(nAddress, nSpeed, 3, nDirection, 0, 0);
  }

  // Who holds each register, 0 for a free one; checks the table and the
  // records agree.
  static std::vector<int32_t> Holders() {
    std::vector<int32_t> v;
    for (int r = 1; r <= kNbRegisters; r++) {
      const LocoParameters* p = xLocoRegister[r - 1];
      v.push_back(p != nullptr ? p->nLocoAddress : 0);
      if (p != nullptr) {
        EXPECT_EQ(p->nRegister, r) << "register " << r;
      }
    }
    for (const LocoParameters* p = pLocoList; p != nullptr; p = p->pNext) {
      if (p->nRegister != 0) {
        EXPECT_EQ(xLocoRegister[p->nRegister - 1], p) << p->nLocoAddress;
      }
    }
    return v;
  }

  // Twelve moving locos 101..112 holding registers 1..12, at the ticks given.
  static void TwelveHolders(const std::vector<int32_t>& ticks) {
    for (int i = 0; i < kNbRegisters; i++) ASSERT_EQ(Drive(101 + i, 10, ticks[size_t(i)]), i + 1);
  }

  // Fills the send list to its limit with commands of priority 0.
  static void FillTheSendList() {
    while (xDccCtxt.xSndList.nNbCtxt < core::kSndListLimit)
      ASSERT_EQ(DCPT_ScheduleSndMsg(nullptr, SndMsg{SND_STORE_DEFINITIONS, CMD_TYPE_LOCAL}), 1);
  }
};

// ---- the list --------------------------------------------------------------------------------

TEST_F(LocosTest, TheListKeepsAddressOrder) {
  for (int32_t a : {5, 3, 9, 4}) ASSERT_NE(DCPS_AddLoco(a), nullptr);
  EXPECT_EQ(LocoAddresses(), (std::vector<int32_t>{3, 4, 5, 9}));
  // The backward links agree.
  std::vector<int32_t> back;
  const LocoParameters* pLast = pLocoList;
  while (pLast->pNext != nullptr) pLast = pLast->pNext;
  for (const LocoParameters* p = pLast; p != nullptr; p = p->pPrev) back.push_back(p->nLocoAddress);
  EXPECT_EQ(back, (std::vector<int32_t>{9, 5, 4, 3}));
  EXPECT_EQ(pLocoList->pPrev, nullptr);
  // Each took the next free register, in the order they came.
  EXPECT_EQ(Holders(), (std::vector<int32_t>{5, 3, 9, 4, 0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_NE(DCPS_FindLoco(4), nullptr);
  EXPECT_EQ(DCPS_FindLoco(4)->nLocoAddress, 4);
  EXPECT_EQ(DCPS_FindLoco(6), nullptr);
  EXPECT_EQ(DCPS_FindLoco(10), nullptr);
  EXPECT_EQ(DCPS_FindLoco(1), nullptr);
}

TEST_F(LocosTest, ANewRecordStartsEmpty) {
  const LocoParameters* p = DCPS_AddLoco(1234);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->nLocoAddress, 1234);
  EXPECT_EQ(p->nSpeed, 0);
  EXPECT_EQ(p->nLocoDirection, 0);
  EXPECT_EQ(p->nFunctions, 0);
  EXPECT_EQ(p->bEmergencyStopped, 0);
  EXPECT_EQ(p->nRegister, 1);
  EXPECT_EQ(p->lLastUseTick, 0);
}

// ---- registers -----------------------------------------------------------------------------

TEST_F(LocosTest, ThirteenthLocoTakesTheRegisterOfTheOldestMovingOne) {
  TwelveHolders({50, 40, 30, 20, 60, 70, 15, 80, 90, 15, 95, 99});
  // Registers 7 and 10 share the oldest tick: the lower one goes.
  EXPECT_EQ(Drive(200, 5, 100), 7);
  EXPECT_EQ(DCPS_FindLoco(107)->nRegister, 0);
  EXPECT_EQ(Drive(201, 5, 101), 10);
  EXPECT_EQ(Drive(202, 5, 102), 4);
  EXPECT_EQ(Holders(), (std::vector<int32_t>{101, 102, 103, 202, 105, 106, 200, 108, 109, 201, 111, 112}));
}

TEST_F(LocosTest, EqualTicksEvictTheLowestRegister) {
  TwelveHolders(std::vector<int32_t>(12, 7));
  EXPECT_EQ(Drive(300, 5, 7), 1);
}

TEST_F(LocosTest, AStoppedHolderGoesBeforeAnyMovingOne) {
  TwelveHolders({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  // Loco 109 stops last of all, and still is the one that goes.
  Drive(109, 0, 500);
  EXPECT_EQ(Drive(400, 5, 501), 9);
  // Between two stopped ones the older goes, whatever moving ones there are.
  Drive(103, 0, 600);
  Drive(400, 0, 601);
  EXPECT_EQ(Drive(401, 5, 602), 3);
}

TEST_F(LocosTest, AnEvictedLocoKeepsItsStateAndGetsARegisterBack) {
  TwelveHolders({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  Drive(101, 35, 1, 0);
  DCPS_UpdateLocoFx(101, 0x15, kMaskF0F4);
  DCPS_FindLoco(101)->bEmergencyStopped = 1;
  xDccCtxt.bEmergencyStopInForce = 1;  // so the newcomer's update keeps the mark
  ASSERT_EQ(Drive(500, 5, 20), 1);
  const LocoParameters* p = DCPS_FindLoco(101);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->nRegister, 0);
  EXPECT_EQ(p->nSpeed, 35);
  EXPECT_EQ(p->nLocoDirection, 0);
  EXPECT_EQ(p->nFunctions, 0x15);
  EXPECT_EQ(p->bEmergencyStopped, 1);
  // Its next speed request takes the register of the oldest holder now (102).
  EXPECT_EQ(Drive(101, 36, 21), 2);
  EXPECT_EQ(DCPS_FindLoco(102)->nRegister, 0);
  Holders();
}

TEST_F(LocosTest, TheRegisterChoiceAlone) {
  EXPECT_EQ(DCPS_GetRegisterIndex(), 0);
  DCPS_AddLoco(7);
  DCPS_AddLoco(8);
  EXPECT_EQ(DCPS_GetRegisterIndex(), 2);
  // A freed register in the middle is the first free one.
  xLocoRegister[0]->nRegister = 0;
  xLocoRegister[0] = nullptr;
  EXPECT_EQ(DCPS_GetRegisterIndex(), 0);
}

// ---- loco updates ---------------------------------------------------------------------------

TEST_F(LocosTest, ASpeedUpdateRecordsWhatItIsGiven) {
  DCPS_UpdateLocoFx(3, 0x1F, kMaskF0F4);
  xDccCtxt.lTick = 77;
  EXPECT_EQ(DCPS_UpdateLocoParameters(3, 40, 3, 5, 0, 0), 1);
  const LocoParameters* p = DCPS_FindLoco(3);
  EXPECT_EQ(p->nSpeed, 40);
  EXPECT_EQ(p->nSpeedMode, 3);
  EXPECT_EQ(p->nLocoDirection, 5);  // as passed
  EXPECT_EQ(p->nFunctions, 0x1F);   // a zero mask keeps them
  EXPECT_EQ(p->lLastUseTick, 77);
  // A mask takes its bits from the value, the others stay.
  DCPS_UpdateLocoParameters(3, 40, 3, 1, 0x1E0 | 0x2, 0x1E0);
  EXPECT_EQ(p->nFunctions, 0x1FF);
  DCPS_UpdateLocoParameters(3, 40, 3, 1, 0, 0x3);
  EXPECT_EQ(p->nFunctions, 0x1FC);
}

TEST_F(LocosTest, FunctionUpdates) {
  // A loco met first in a function request enters the list with a register.
  EXPECT_EQ(DCPS_UpdateLocoFx(3, 0x05, kMaskF0F4), 1);
  const LocoParameters* p = DCPS_FindLoco(3);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->nRegister, 1);
  EXPECT_EQ(p->nFunctions, 0x05);
  DCPS_UpdateLocoFx(3, 0x120, kMaskF5F8);
  EXPECT_EQ(p->nFunctions, 0x125);
  DCPS_UpdateLocoFx(3, 0x1000, kMaskF9F12);
  EXPECT_EQ(p->nFunctions, 0x1125);
  DCPS_UpdateLocoFx(3, 0, kMaskF0F4);
  EXPECT_EQ(p->nFunctions, 0x1120);
  // Nothing else of the loco changes, and one without a register stays
  // without one.
  Drive(3, 12, 40, 0);
  LocoParameters* q = DCPS_FindLoco(3);
  q->nRegister = 0;
  xLocoRegister[0] = nullptr;
  q->bEmergencyStopped = 1;
  xDccCtxt.lTick = 90;
  DCPS_UpdateLocoFx(3, 0x2, kMaskF0F4);
  EXPECT_EQ(q->nRegister, 0);
  EXPECT_EQ(q->nSpeed, 12);
  EXPECT_EQ(q->nLocoDirection, 0);
  EXPECT_EQ(q->bEmergencyStopped, 1);
  EXPECT_EQ(q->lLastUseTick, 40);
  EXPECT_EQ(xLocoRegister[0], nullptr);
}

TEST_F(LocosTest, FunctionGroupBytes) {
  struct Case {
    int32_t nBits, nMask, nByte;
  } cases[] = {
      {0x005, kMaskF0F4, 0x92},    // F0 + F2
      {0x120, kMaskF5F8, 0xB9},    // F5 + F8
      {0x1000, kMaskF9F12, 0xA8},  // F12
      {0, kMaskF0F4, 0x80},
      {0, kMaskF5F8, 0xB0},
      {0, kMaskF9F12, 0xA0},
      {0x001, kMaskF0F4, 0x90},  // F0 alone: bit 4
      {0x002, kMaskF0F4, 0x81},  // F1: bit 0
      {0x010, kMaskF0F4, 0x88},  // F4: bit 3
      {0x1FFF, kMaskF0F4, 0x9F},
      {0x1FFF, kMaskF5F8, 0xBF},
      {0x1FFF, kMaskF9F12, 0xAF},
      // The other groups' bits are not looked at.
      {0x1FE0, kMaskF0F4, 0x80},
      {0x1E1F, kMaskF5F8, 0xB0},
      {0x01FF, kMaskF9F12, 0xA0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DCPS_SetFxByte(c.nBits, c.nMask), c.nByte) << std::hex << c.nBits << " " << c.nMask;
}

// ---- emergency marks, stop-all and restart-all ----------------------------------------------------

TEST_F(LocosTest, StopAllWithoutLocosQueuesNothing) {
  EXPECT_EQ(DCPS_EmergencyStopAllLocos(), 1);
  EXPECT_EQ(DCPS_RestartAllLocos(), 1);
  EXPECT_EQ(xDccCtxt.xSndList.nNbCtxt, 0);
}

TEST_F(LocosTest, StopAllSendsEveryLocoSpeedMinusOneAsLocalCommands) {
  hMainWnd = reinterpret_cast<plat::Window>(0x1234);
  Drive(9, 30, 1, 1);
  Drive(3, 20, 2, 0);
  Drive(5, 0, 3, 1);
  // Loco 5 loses its register: it is stopped with register 1.
  xLocoRegister[2] = nullptr;
  DCPS_FindLoco(5)->nRegister = 0;
  ASSERT_EQ(DCPS_EmergencyStopAllLocos(), 1);
  const std::vector<const CommandCtxt*> sent = SendList();
  ASSERT_EQ(sent.size(), 3u);
  const std::vector<std::vector<int32_t>> words = {{2, 3, -1, 0}, {1, 5, -1, 1}, {1, 9, -1, 1}};
  for (size_t i = 0; i < sent.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i]->nSndCode, SND_LOCO_SPEED_OPER);
    EXPECT_EQ(sent[i]->nCmdType, CMD_TYPE_LOCAL);
    EXPECT_EQ(sent[i]->nPriority, 2u);
    EXPECT_EQ(sent[i]->xCmdTag, (core::Tag{}));
    EXPECT_EQ(Words(*sent[i]), words[i]);
  }
  for (const LocoParameters* p = pLocoList; p != nullptr; p = p->pNext) EXPECT_EQ(p->bEmergencyStopped, 1);
  // The speeds are kept for the restart.
  EXPECT_EQ(DCPS_FindLoco(3)->nSpeed, 20);
  EXPECT_EQ(DCPS_FindLoco(5)->nRegister, 0);
}

TEST_F(LocosTest, ASpeedUpdateClearsTheMarkOnlyOutsideAGeneralStop) {
  Drive(3, 20, 1);
  Drive(4, 25, 2);
  DCPS_EmergencyStopAllLocos();
  // During the general stop the mark stays, the newest speed is kept.
  xDccCtxt.bEmergencyStopInForce = 1;
  Drive(3, 50, 3);
  EXPECT_EQ(DCPS_FindLoco(3)->bEmergencyStopped, 1);
  // Without a general stop in force it goes.
  xDccCtxt.bEmergencyStopInForce = 0;
  Drive(4, 30, 4);
  EXPECT_EQ(DCPS_FindLoco(4)->bEmergencyStopped, 0);
  Lists::ResetForStart();
  ASSERT_EQ(DCPS_RestartAllLocos(), 1);
  const std::vector<const CommandCtxt*> sent = SendList();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Words(*sent[0]), (std::vector<int32_t>{1, 3, 50, 1}));
  EXPECT_EQ(sent[0]->nCmdType, CMD_TYPE_LOCAL);
  EXPECT_EQ(sent[0]->nPriority, 2u);
  EXPECT_EQ(DCPS_FindLoco(3)->bEmergencyStopped, 0);
  // A second restart has nobody left to restart.
  Lists::ResetForStart();
  EXPECT_EQ(DCPS_RestartAllLocos(), 1);
  EXPECT_EQ(xDccCtxt.xSndList.nNbCtxt, 0);
}

TEST_F(LocosTest, RestartGivesAMarkedLocoWithoutRegisterOneAgain) {
  TwelveHolders({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  Drive(101, 33, 1);
  DCPS_EmergencyStopAllLocos();
  xDccCtxt.bEmergencyStopInForce = 1;
  ASSERT_EQ(Drive(150, 5, 20), 1);  // takes 101's register; 150 is not marked
  Lists::ResetForStart();
  ASSERT_EQ(DCPS_RestartAllLocos(), 1);
  const std::vector<const CommandCtxt*> sent = SendList();
  ASSERT_EQ(sent.size(), 12u);  // 101 .. 112, not 150
  // 101 takes the register of the oldest holder then: 102's (2); each one
  // after it takes one in its turn.
  EXPECT_EQ(Words(*sent[0]), (std::vector<int32_t>{2, 101, 33, 1}));
  for (size_t i = 0; i < sent.size(); i++) {
    EXPECT_EQ(sent[i]->xSndCmd.nParam[1], 101 + int32_t(i));
    EXPECT_GE(sent[i]->xSndCmd.nParam[0], 1);
    EXPECT_LE(sent[i]->xSndCmd.nParam[0], kNbRegisters);
  }
  Holders();
}

TEST_F(LocosTest, TheWalksEndAtTheFirstRefusal) {
  Drive(3, 20, 1);
  Drive(4, 25, 2);
  FillTheSendList();
  EXPECT_EQ(DCPS_EmergencyStopAllLocos(), 0);
  // The refused loco stays marked; the ones after it are neither marked
  // nor sent.
  EXPECT_EQ(DCPS_FindLoco(3)->bEmergencyStopped, 1);
  EXPECT_EQ(DCPS_FindLoco(4)->bEmergencyStopped, 0);
  EXPECT_EQ(xDccCtxt.xSndList.nNbCtxt, core::kSndListLimit);
  DCPS_FindLoco(4)->bEmergencyStopped = 1;
  EXPECT_EQ(DCPS_RestartAllLocos(), 0);
  EXPECT_EQ(DCPS_FindLoco(3)->bEmergencyStopped, 0);
  EXPECT_EQ(DCPS_FindLoco(4)->bEmergencyStopped, 1);
}

// ---- a record that cannot be had ---------------------------------------------------------------

TEST_F(LocosTest, NoRecordShowsTheBoxAndRecordsNothing) {
  std::vector<std::string> boxes;
  std::vector<uint32_t> types;
  dgitest::HostUiScope ui(DGI_SetHostUi, {[&](const std::string& sText, const std::string& sCaption, uint32_t n) {
                                            boxes.push_back(sCaption + "|" + sText);
                                            types.push_back(n);
                                            return DGI_ID_OK;
                                          },
                                          nullptr});
  pfnNewLocoRecord = &test::NoLocoRecord;
  EXPECT_EQ(DCPS_UpdateLocoParameters(3, 20, 3, 1, 0, 0), 0);
  EXPECT_EQ(DCPS_UpdateLocoFx(3, 0x1, kMaskF0F4), 0);
  EXPECT_EQ(pLocoList, nullptr);
  EXPECT_EQ(boxes, (std::vector<std::string>(2, "LOCO PARAMETERS|FATAL ERROR: COULD NOT CREATE LOCO STRUCT")));
  for (uint32_t n : types) EXPECT_EQ(n & DGI_MB_ICONMASK, DGI_MB_ICONERROR);
  // Known locos are still updated.
  pfnNewLocoRecord = &test::NewTestLocoRecord;
  Drive(4, 10, 1);
  pfnNewLocoRecord = &test::NoLocoRecord;
  EXPECT_EQ(Drive(4, 11, 2), 1);
  EXPECT_EQ(DCPS_FindLoco(4)->nSpeed, 11);
  EXPECT_EQ(boxes.size(), 2u);
}

// With every register held, a newcomer whose record cannot be had must
// not cost a holder its register.
TEST_F(LocosTest, NoRecordTakesNoRegisterAway) {
  TwelveHolders({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  dgitest::HostUiScope ui(DGI_SetHostUi,
                          {[](const std::string&, const std::string&, uint32_t) { return DGI_ID_OK; }, nullptr});
  pfnNewLocoRecord = &test::NoLocoRecord;
  EXPECT_EQ(Drive(200, 5, 20), 0);
  EXPECT_EQ(DCPS_UpdateLocoFx(201, 1, kMaskF0F4), 0);
  EXPECT_EQ(Holders(), (std::vector<int32_t>{101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112}));
}

// ---- accessories ---------------------------------------------------------------------------

TEST_F(LocosTest, AccessoryStateBits) {
  DgiResponse r{};
  auto Info = [&r](int32_t a) {
    r.xEntry[0].sValue = -5;
    DCPS_GetAccessoryInfo(&r, a);
    return r.xEntry[0].sValue;
  };
  EXPECT_EQ(DCPS_AccessoryDefined(7), 0);
  EXPECT_EQ(Info(7), 0);
  DCPS_SetAccessoryState(7, 0);
  EXPECT_EQ(DCPS_AccessoryDefined(7), 1);
  EXPECT_EQ(Info(7), 2);
  DCPS_SetAccessoryState(7, 5);
  EXPECT_EQ(Info(7), 1);
  DCPS_SetAccessoryState(7, 0);
  EXPECT_EQ(Info(7), 2);
  DCPS_SetAccessoryState(2047, -1);
  EXPECT_EQ(Info(2047), 1);
  DCPS_SetAccessoryState(0, 1);  // the table is indexed by the number itself
  EXPECT_EQ(Info(0), 1);
  EXPECT_EQ(Info(8), 0);
  EXPECT_EQ(Info(6), 0);
  // Only the state field of the first entry is written.
  r = DgiResponse{};
  r.nNbEntries = 9;
  r.xEntry[0].nAddress = 33;
  DCPS_GetAccessoryInfo(&r, 7);
  EXPECT_EQ(r.nNbEntries, 9);
  EXPECT_EQ(r.xEntry[0].nAddress, 33);
  EXPECT_EQ(r.xEntry[0].sValue2, 0);
}

// Numbers outside the table are neither written nor read there.
TEST_F(LocosTest, AccessoryNumbersOutsideTheTable) {
  for (int32_t a : {-1, 2048, 4096, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(a);
    DCPS_SetAccessoryState(a, 1);
    EXPECT_EQ(DCPS_AccessoryDefined(a), 0);
    DgiResponse r{};
    r.xEntry[0].sValue = -5;
    DCPS_GetAccessoryInfo(&r, a);
    EXPECT_EQ(r.xEntry[0].sValue, 0);
  }
  for (uint8_t c : xAccessoryState) EXPECT_EQ(c, 0);
}

}  // namespace
}  // namespace dccpp
