// Names the diagnostics print, the registration texts, and spot checks of
// the command table.
#include <gtest/gtest.h>

#include <string>

#include "dccpp_codec.h"
#include "dccpp_commands.h"
#include "dccpp_util.h"
#include "dgi_host.h"

namespace dccpp {
namespace {

// One row of the name tables below: a code and the exact text it must give. Each table is walked
// with EXPECT_STREQ, which compares characters rather than pointers and does not stop the test, so
// one run reports every bad row, each with its code streamed after it.
struct NameCase {
  int32_t nCode;
  const char* sName;
};

// Names are not unique: 4, 6 and 7 all give C_PROT_ERR, so a printed name cannot be turned back
// into its code. The rows 8 and -1 pin the fallback on both sides of the named codes.
TEST(TramvelNames, CompletionCodes) {
  const NameCase cases[] = {{0, "C_NONE"},      {1, "C_OK"},        {2, "C_OK_RD"},    {3, "C_READ_ERR"},
                            {4, "C_PROT_ERR"},  {5, "C_PROG_ERR"},  {6, "C_PROT_ERR"}, {7, "C_PROT_ERR"},
                            {8, "C_NOT_FOUND"}, {-1, "C_NOT_FOUND"}};
  for (const NameCase& c : cases) EXPECT_STREQ(DCPU_CompletionCodeStr(c.nCode), c.sName) << c.nCode;
}

// Three different placeholders occur and are not interchangeable: XXX (18, 19, 52), R_XXX (27, 29)
// and R_NOT_FOUND. The last is also what RCV_P2_REPORT and RCV_S88_STATE give, so it does not
// prove that a code is undefined.
TEST(TramvelNames, ReceiveCodes) {
  const NameCase cases[] = {
      {0, "R_PC_IF"},
      {3, "R_ACK"},
      {6, "R_NOT_FOUND"},
      {7, "RESUME"},
      {8, "P_OFF"},
      {9, "EM_STOP"},
      {11, "FBCK_BRDCST"},
      {13, "R_PRG_NO_D"},
      {17, "R_DIR_CV"},
      {18, "XXX"},
      {19, "XXX"},
      {20, "R_STATION_STATUS"},
      {24, "R_ACC_INFO"},
      {25, "R_DET_INFO"},
      {27, "R_XXX"},
      {29, "R_XXX"},
      {30, "R_LOCO_CHG"},
      {34, "R_MU_DH_ERROR"},
      {35, "R_NOT_FOUND"},
      {RCV_P2_REPORT, "R_NOT_FOUND"},
      {RCV_S88_STATE, "R_NOT_FOUND"},
      {52, "XXX"},
      {RCV_NONE, "RCV_NONE"},
      {54, "R_NOT_FOUND"},
      {-1, "R_NOT_FOUND"},
  };
  for (const NameCase& c : cases) EXPECT_STREQ(DCPU_RcvCmdMnemonicStr(c.nCode), c.sName) << c.nCode;
}

// The fallback here is a lower-case phrase, unlike the upper-case ones of the other name
// functions.
TEST(TramvelNames, ReadErrors) {
  const NameCase cases[] = {{E_NO_ERR, "E_NO_ERR"},   {E_NO_RESP, "E_NO_RESP"},   {E_D_CV, "E_D_CV"},
                            {E_ARG_FMT, "E_ARG_FMT"}, {E_UNDET, "E_UNDET"},       {E_UNXP_RESP, "E_UNXP_RESP"},
                            {E_BAD_NUM, "E_BAD_NUM"}, {16, "unknown error code"}, {-1, "unknown error code"}};
  for (const NameCase& c : cases) EXPECT_STREQ(DCPU_RdErrorStr(c.nCode), c.sName) << c.nCode;
}

// NOT FOUND covers real send codes as well as gaps: SND_LOCO_SPEED_OPER, which the stop-all walk
// queues, has no dump name either.
TEST(TramvelNames, SendCodeDumpNames) {
  const NameCase cases[] = {
      {SND_RESUME_OPER_REQUEST, "SND_RESUME_OPER_REQUEST"},
      {SND_STOP_ALL_LOCOS_REQUEST, "SND_STOP_ALL_LOCOS_REQUEST"},
      {3, "NOT FOUND"},
      {4, "NOT FOUND"},
      {SND_ENTER_SERVICE_MODE, "SND_ENTER_SERVICE_MODE"},
      {SND_SERVICE_MODE_EVENT_REQUEST, "SND_SERVICE_MODE_EVENT_REQUEST"},
      {SND_EXIT_SERVICE_MODE, "SND_EXIT_SERVICE_MODE"},
      {SND_CMDSTATION_VERSION_REQUEST, "NOT FOUND"},
      {SND_CMDSTATION_STATUS_REQUEST, "NOT FOUND"},
      {SND_ACCESSORY_INFO_REQUEST, "SND_ACCESSORY_INFO_REQUEST"},
      {SND_DETECTOR_INFO_REQUEST, "NOT FOUND"},
      {SND_ACCESSORY_OPER, "SND_ACCESSORY_OPER"},
      {SND_LOCO_INFO_REQUEST, "SND_LOCO_INFO_REQUEST"},
      {16, "NOT FOUND"},
      {SND_LOCO_SPEED_OPER, "NOT FOUND"},
      {-1, "NOT FOUND"},
  };
  for (const NameCase& c : cases) EXPECT_STREQ(DCPU_SndCmdMnemonicStr(c.nCode), c.sName) << c.nCode;
}

// The tags come in pairs, the even index for what is sent and the odd one for what is received: 2
// is SSND and 3 its answer SRSP. XXXX fills the sending half of the two feedback pairs.
TEST(TramvelNames, FifoTagsByTypeAndDirection) {
  const char* const sExpected[] = {"SEND", "RESP", "SSND", "SRSP", "LSND", "LRSP", "XXXX", "FBCK", "XXXX", "LFBK"};
  for (int i = 0; i < 10; i++) EXPECT_STREQ(sCommandPrefix[i], sExpected[i]) << i;
  // The spare slots must hold empty strings, not null pointers; EXPECT_STREQ tells the two apart.
  for (int i = 10; i < kNbCommandPrefixes; i++) EXPECT_STREQ(sCommandPrefix[i], "") << i;
}

TEST(TramvelCommandTable, RowsWithoutStationCommand) {
  // Rows the driver answers itself, and rows without any command.
  for (int32_t nCode : {3, 16, 17, 18, 19, 20}) {
    EXPECT_EQ(xSendCommand[nCode].cClass, kClassNone) << nCode;
    EXPECT_EQ(xSendCommand[nCode].cCommand, 0) << nCode;
    EXPECT_EQ(xSendCommand[nCode].nRcvCode[0], 0) << nCode;
  }
  // These rows differ from the ones above by their class alone: kClassDriver against kClassNone,
  // both with a zero command character.
  for (int32_t nCode : {5, 7, 9, 10, 11, 12, 15}) {
    EXPECT_EQ(xSendCommand[nCode].cClass, kClassDriver) << nCode;
    EXPECT_EQ(xSendCommand[nCode].cCommand, 0) << nCode;
    EXPECT_EQ(xSendCommand[nCode].nNbParams, 0) << nCode;
  }
  // Only element 0 of an answer list is used.
  for (const DccppCommand& row : xSendCommand)
    for (int i = 1; i < kNbRcvCodes; i++) EXPECT_EQ(row.nRcvCode[i], 0);
}

// The table is indexed by the send code itself. The header is matched without the opening bracket,
// so an answer "<p1>" belongs to "p1", and case counts: the command is 'E' but its header is "e".
TEST(TramvelCommandTable, PowerCommandsAwaitTheirPowerReport) {
  EXPECT_EQ(xSendCommand[SND_RESUME_OPER_REQUEST].cCommand, '1');
  EXPECT_STREQ(xSendCommand[SND_RESUME_OPER_REQUEST].sHeader, "p1");
  EXPECT_EQ(xSendCommand[SND_STOP_ALL_OPERS_REQUEST].cCommand, '0');
  EXPECT_STREQ(xSendCommand[SND_STOP_ALL_OPERS_REQUEST].sHeader, "p0");
  EXPECT_EQ(xSendCommand[SND_STORE_DEFINITIONS].cCommand, 'E');
  EXPECT_STREQ(xSendCommand[SND_STORE_DEFINITIONS].sHeader, "e");
}

// The four outputs start as null, so the ASSERT_NE checks show that the call filled each one, and
// they end the test before a null pointer is read.
TEST(TramvelRegister, NamesTheDriverItsVersionAndProtocolWithoutLinks) {
  const char* sName = nullptr;
  const char* sVersion = nullptr;
  const char** pProtocols = nullptr;
  const char** pLinks = nullptr;
  DDGL_Register(0, &sName, &sVersion, &pProtocols, &pLinks);
  ASSERT_NE(sName, nullptr);
  ASSERT_NE(sVersion, nullptr);
  EXPECT_STREQ(sName, "DCC++");
  // Windows-1252: the accented letter is the single byte 0xE8.
  EXPECT_STREQ(sVersion, "Essai transposition param\xE8tres sans scan COM");
  ASSERT_NE(pProtocols, nullptr);
  // Both lists end with a null pointer. The protocol list has one name before it; the link list is
  // a valid pointer whose first element is already the end.
  EXPECT_STREQ(pProtocols[0], "DCC");
  EXPECT_EQ(pProtocols[1], nullptr);
  ASSERT_NE(pLinks, nullptr);
  EXPECT_EQ(pLinks[0], nullptr);
}

}  // namespace
}  // namespace dccpp
