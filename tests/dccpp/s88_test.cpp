// Tramvel's S88 detectors: the decoding of the station's state answers
// into the 32 groups and their change marks, the two commands queued for
// them, and the changed groups handed to the host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dccpp_commands.h"
#include "dccpp_dialog.h"
#include "dccpp_startup.h"
#include "tramvel_test_support.h"

namespace dccpp {
namespace {

using test::SendList;
using test::Words;

class S88Test : public test::DriverMemoryTest {
 protected:
  // Decodes a copy of the text (the decoding shortens it in place).
  static int32_t Decode(const std::string& sText) {
    std::vector<char> buf(sText.begin(), sText.end());
    buf.push_back(0);
    return DCPS_ExtractS88State(buf.data());
  }

  static std::vector<int> States(int nGroups) {
    std::vector<int> v;
    for (int i = 0; i < nGroups; i++) v.push_back(xS88State[i].load());
    return v;
  }
};

struct DecodeCase {
  const char* sWhat;
  int32_t nModules;
  std::string sText;
  int32_t bResult;
  std::vector<int> states;  // groups 0..7 afterwards, all 0 before
  uint32_t nMarks;
};

const DecodeCase kDecodeCases[] = {
    {"all clear after loading", 4, "<y 00000000>", 1, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"group 6 only", 4, "<y 00000010>", 1, {0, 0, 0, 0, 0, 0, 1, 0}, 0x40},
    {"two modules", 2, "<y 0A10>", 1, {0, 0xA, 1, 0, 0, 0, 0, 0}, 0x6},
    {"7 digits for 4 modules", 4, "<y 0000001>", 0, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"9 digits for 4 modules", 4, "<y 000000010>", 0, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"a digit that is not one", 4, "<y 12G45678>", 0, {1, 2, 0, 0, 0, 0, 0, 0}, 0x3},
    {"lower case", 4, "<y 00000a00>", 1, {0, 0, 0, 0, 0, 10, 0, 0}, 0x20},
    {"upper case", 4, "<y 00000A00>", 1, {0, 0, 0, 0, 0, 10, 0, 0}, 0x20},
    {"a line end after the >", 4, "<y 00000001>\r\n", 1, {0, 0, 0, 0, 0, 0, 0, 1}, 0x80},
    {"text after the >", 4, "<y 00000001> and more", 1, {0, 0, 0, 0, 0, 0, 0, 1}, 0x80},
    // The last ">" ends the text: a second answer behind the first makes
    // the first one's ">" part of its digits.
    {"two answers in one text", 4, "<y 00000001><p1>", 0, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"white space before the opening", 4, " \t<y 00000001>", 1, {0, 0, 0, 0, 0, 0, 0, 1}, 0x80},
    {"no >", 4, "<y 00000001", 0, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"one word", 4, "<y>", 0, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"nothing", 4, "", 0, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"S88 reading off", 0, "<y >", 0, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"S88 reading off, the station answers anyway", 0, "<y 00000001>", 0, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"a word far too long", 4, "<y " + std::string(200, '1') + ">", 0, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"an opening far too long", 4, "<" + std::string(200, 'y') + " 00000001>", 0, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
};

TEST_F(S88Test, DecodingTheStateAnswer) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.sWhat);
    test::ResetDriverMemory();
    nNbDetectors = 8 * c.nModules;
    EXPECT_EQ(Decode(c.sText), c.bResult);
    EXPECT_EQ(States(8), c.states);
    EXPECT_EQ(nS88NibbleChanges.load(), c.nMarks);
  }
}

TEST_F(S88Test, MarksStayUntilTakenAndUnchangedGroupsKeepThem) {
  ASSERT_EQ(Decode("<y 00000010>"), 1);
  // Group 6 again unchanged, group 0 changes: both marked.
  ASSERT_EQ(Decode("<y 30000010>"), 1);
  EXPECT_EQ(nS88NibbleChanges.load(), 0x41u);
  EXPECT_EQ(DCPS_S88StateChanged(), 1);
  // Back to what it was: still a change.
  ASSERT_EQ(Decode("<y 00000010>"), 1);
  EXPECT_EQ(xS88State[0].load(), 0);
  int32_t nGroups[8];
  EXPECT_EQ(DCPS_TakeS88Changes(nGroups, 8), 2);
  EXPECT_EQ(nGroups[0], 0);
  EXPECT_EQ(nGroups[1], 6);
  EXPECT_EQ(DCPS_S88StateChanged(), 0);
  ASSERT_EQ(Decode("<y 00000010>"), 1);
  EXPECT_EQ(DCPS_S88StateChanged(), 0);
}

TEST_F(S88Test, ABadDigitKeepsTheGroupsBeforeItAndTheirMarks) {
  ASSERT_EQ(Decode("<y 11111111>"), 1);
  nS88NibbleChanges = 0;
  EXPECT_EQ(Decode("<y 22x22222>"), 0);
  EXPECT_EQ(States(8), (std::vector<int>{2, 2, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(nS88NibbleChanges.load(), 0x3u);
}

TEST_F(S88Test, SixteenModulesFillTheTable) {
  nNbDetectors = 128;
  std::string sDigits;
  for (int i = 0; i < 32; i++) sDigits += "0123456789abcdef"[i % 16];
  ASSERT_EQ(Decode("<y " + sDigits + ">"), 1);
  for (int i = 0; i < 32; i++) EXPECT_EQ(xS88State[i].load(), i % 16) << i;
  EXPECT_EQ(nS88NibbleChanges.load(), 0xFFFEFFFEu);  // groups 0 and 16 stay 0
}

// A module count the table cannot hold reads no more than the table.
TEST_F(S88Test, ACountBeyondTheTableIsHeldToIt) {
  nNbDetectors = 8 * 20;
  EXPECT_EQ(Decode("<y " + std::string(40, '1') + ">"), 0);
  EXPECT_EQ(nS88NibbleChanges.load(), 0u);
  EXPECT_EQ(DCPS_ValidModuleCount(16), true);
  EXPECT_EQ(DCPS_ValidModuleCount(17), false);
  EXPECT_EQ(DCPS_ValidModuleCount(-1), false);
  EXPECT_EQ(DCPS_ValidModuleCount(0), true);
}

// The parameter file's count: what it says, or the count in force (32
// detectors here) when it says nothing the tables can hold, however large.
TEST_F(S88Test, TheParameterFileCountIsTakenOnlyWhenTheTablesHoldIt) {
  namespace fs = std::filesystem;
  const fs::path xHost = fs::path(::testing::TempDir()) / ("tramvel-params-" + std::to_string(getpid()));
  fs::create_directories(xHost / kParamFolder);
  ServerParams params{};
  const std::string sHost = xHost.string();
  params.pHostFolder = sHost.c_str();
  struct Case {
    const char* sLine;
    int32_t nRead;
    int32_t nDetectors;
  } cases[] = {
      {"2\n", 1, 16},          {"16\n", 1, 128},          {"0\n", 1, 0},
      {"17\n", 0, 32},         {"-1\n", 0, 32},           {"abc\n", 0, 32},
      {"4294967300\n", 0, 32}, {"-99999999999\n", 0, 32}, {"99999999999999999999\n", 0, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sLine);
    nNbDetectors = 32;
    std::ofstream(xHost / kParamFolder / kParamFileName) << c.sLine;
    EXPECT_EQ(DPCI_ReadParameterFile(&params), c.nRead);
    EXPECT_EQ(nNbDetectors.load(), c.nDetectors);
  }
  fs::remove_all(xHost);
}

TEST_F(S88Test, TheTwoCommands) {
  hMainWnd = reinterpret_cast<plat::Window>(0x99);
  ASSERT_EQ(DCPS_S88UpdateRequest(), 1);
  nNbDetectors = 32;
  ASSERT_EQ(DCPS_InitS88(), 1);
  const std::vector<const CommandCtxt*> sent = SendList();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]->nSndCode, SND_S88_STATE_REQUEST);
  EXPECT_EQ(Words(*sent[0]), (std::vector<int32_t>{}));
  EXPECT_EQ(sent[1]->nSndCode, SND_S88_INIT);
  EXPECT_EQ(Words(*sent[1]), (std::vector<int32_t>{4, 1}));
  for (const CommandCtxt* p : sent) {
    EXPECT_EQ(p->nCmdType, CMD_TYPE_LOCAL);
    EXPECT_EQ(p->nPriority, 0u);
    EXPECT_EQ(p->xCmdTag, (core::Tag{}));
  }
  // No modules: nothing to set up.
  nNbDetectors = 0;
  EXPECT_EQ(DCPS_InitS88(), 0);
  EXPECT_EQ(xDccCtxt.xSndList.nNbCtxt, 2);
}

TEST_F(S88Test, GroupStatesAndTakingChanges) {
  xS88State[3] = 0xF5;  // only the low four bits are the state
  EXPECT_EQ(DCPS_S88GroupState(3), 5);
  for (int32_t g : {-1, 32, 1000, INT32_MIN}) EXPECT_EQ(DCPS_S88GroupState(g), 0) << g;
  nS88NibbleChanges = 0x80000005u;
  int32_t nGroups[8] = {};
  EXPECT_EQ(DCPS_TakeS88Changes(nGroups, 2), 2);
  EXPECT_EQ(nGroups[0], 0);
  EXPECT_EQ(nGroups[1], 2);
  EXPECT_EQ(nS88NibbleChanges.load(), 0x80000000u);
  EXPECT_EQ(DCPS_TakeS88Changes(nGroups, 8), 1);
  EXPECT_EQ(nGroups[0], 31);
  EXPECT_EQ(DCPS_TakeS88Changes(nGroups, 8), 0);
}

}  // namespace
}  // namespace dccpp
