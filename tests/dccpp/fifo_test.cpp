// Tramvel's traffic FIFOs: line formats with the tag table, the hexadecimal
// rule, re-tagging of local commands, the debug trace (kept until a flush,
// begun anew past its limit) and the dump framing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tramvel_test_support.h"

namespace dccpp {
namespace {

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
  return n;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Formats an entry built by hand, without going through the ring. nNbBytes keeps the full size
// while the copy stops at the end of cData. The returned length must equal the length of the text
// up to its terminator. The check is an EXPECT because gtest's ASSERT macros need a function that
// returns void.
std::string Line(int32_t lTime, int32_t bSend, int32_t nCmdType, const std::vector<uint8_t>& bytes) {
  CmdFifoEntry e;
  e.lTime = lTime;
  e.bSend = bSend;
  e.nCmdType = nCmdType;
  e.nNbBytes = static_cast<int32_t>(bytes.size());
  for (size_t i = 0; i < bytes.size() && i < sizeof e.cData; i++) e.cData[i] = bytes[i];
  char sLine[256];
  int n = FifoTraits::FormatLine(e, true, sLine, sizeof sLine);
  EXPECT_EQ(n, static_cast<int>(std::string(sLine).size()));
  return sLine;
}

// The FIFO, the tick and the debug file limit are globals shared between tests, so they are reset
// around each test.
class TramvelFifoTest : public test::ScratchFolderTest {
 protected:
  void SetUp() override {
    test::ScratchFolderTest::SetUp();
    // After a clear the write index is 0 and the first record goes to entry 1, because the index
    // advances before the entry is filled. The entry numbers in the tests below count on this.
    xFifo.Clear();
    xDccCtxt.lTick = 0;
  }
  void TearDown() override {
    test::ScratchFolderTest::TearDown();
    xFifo.Clear();
    // One test lowers the limit to 4096, and without this the setting would carry over into the
    // tests that run after it.
    DCPU_SetDebugFileLimit(core::kLogFileLimit);
  }
  // With bNewEntry false the bytes are appended to the newest entry instead of opening the next
  // one.
  static void Record(const std::vector<uint8_t>& v, bool bSent, int32_t nCmdType, bool bNewEntry = true) {
    DCPU_CopyBufferToFifo(v.data(), static_cast<int>(v.size()), bSent, bNewEntry, nCmdType);
  }
};

// Direction and type together choose the tag. The time is padded to five digits but not cut, so
// 123456 shows six. Carriage return and line feed become spaces, which keeps an entry on one line.
// Standalone and event bytes are looked up by name, and in {24, 1, 0} each byte gets its own name,
// joined by slashes.
TEST(TramvelFifoLines, FormatsOfEveryType) {
  struct Case {
    int32_t lTime, bSend, nCmdType;
    std::vector<uint8_t> bytes;
    const char* sLine;
  } cases[] = {
      {7, 1, CMD_TYPE_USER, Bytes("<s>"), "00007 SEND: 3C 73 3E    (<s>)\n"},
      // Twelve characters: only the text.
      {9, 0, CMD_TYPE_USER, Bytes("<r1|1|29 33>"), "00009 RESP:    (<r1|1|29 33>)\n"},
      // Eight bytes still show their hexadecimal form, nine do not.
      {9, 0, CMD_TYPE_USER, Bytes("<T 7 1>\n"), "00009 RESP: 3C 54 20 37 20 31 3E 0A    (<T 7 1> )\n"},
      {9, 0, CMD_TYPE_USER, Bytes("<T 17 1>\n"), "00009 RESP:    (<T 17 1> )\n"},
      {3, 0, CMD_TYPE_USER, Bytes("<p1>\r\n"), "00003 RESP: 3C 70 31 3E 0D 0A    (<p1>  )\n"},
      {5, 1, CMD_TYPE_STANDALONE, {12}, "00005 SSND: 0C    (SND_ACCESSORY_INFO_REQUEST)\n"},
      {5, 1, CMD_TYPE_STANDALONE, {11}, "00005 SSND: 0B    (NOT FOUND)\n"},
      {5, 0, CMD_TYPE_STANDALONE, {24, 1, 0}, "00005 SRSP: 18 01 00    (R_ACC_INFO/C_OK/E_NO_ERR)\n"},
      {6, 1, CMD_TYPE_LOCAL, Bytes("<E>"), "00006 LSND: 3C 45 3E    (<E>)\n"},
      {6, 0, CMD_TYPE_LOCAL, Bytes("<e>"), "00006 LRSP: 3C 65 3E    (<e>)\n"},
      {8, 0, CMD_TYPE_FBCK_READ, Bytes("<p0>"), "00008 FBCK: 3C 70 30 3E    (<p0>)\n"},
      {8, 0, CMD_TYPE_EVENT, {8}, "00008 LFBK: 08    (P_OFF)\n"},
      {8, 0, CMD_TYPE_EVENT, {11}, "00008 LFBK: 0B    (FBCK_BRDCST)\n"},
      {123456, 0, CMD_TYPE_USER, {}, "123456 RESP:    ()\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Line(c.lTime, c.bSend, c.nCmdType, c.bytes), c.sLine);
}

TEST_F(TramvelFifoTest, EntriesTakeTheirTypeWhenOpenedAndHoldTwelveBytes) {
  Record(Bytes("<t 1 3 0 1>"), true, CMD_TYPE_LOCAL);
  Record(Bytes("<T 1"), false, CMD_TYPE_USER);
  // Four bytes are already there and seven more arrive, giving the 11 expected below. The event
  // type passed here is ignored.
  Record(Bytes(" 0 1>xx"), false, CMD_TYPE_EVENT, false);  // continuation keeps the type
  EXPECT_EQ(xFifo.nCmdFifoWrPtr, 2);
  EXPECT_EQ(xFifo.xCmdFifo[1].nCmdType, CMD_TYPE_LOCAL);
  EXPECT_EQ(xFifo.xCmdFifo[1].bSend, 1);
  // A reference into the ring, so the checks after the next append see the updated entry.
  const CmdFifoEntry& e = xFifo.xCmdFifo[2];
  EXPECT_EQ(e.nCmdType, CMD_TYPE_USER);
  EXPECT_EQ(e.nNbBytes, 11);
  // Only one place of the twelve is left: y takes it and z is dropped from the entry, though the
  // count stops at 12 without an error.
  Record(Bytes("yz"), false, CMD_TYPE_USER, false);
  EXPECT_EQ(e.nNbBytes, 12);  // the last byte goes to the byte ring only
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.cData), 12), "<T 1 0 1>xxy");
  // The byte ring takes sent and received bytes alike and in full: 11 + 4 + 7 + 2 = 24. Its index
  // also advances before the write, so it points at the last byte stored.
  EXPECT_EQ(xFifo.nRcvFifoWrPtr, 11 + 4 + 7 + 2);
  EXPECT_EQ(xFifo.cRcvFifo[xFifo.nRcvFifoWrPtr], 'z');
}

// Answers are recorded before it is known that they belong to a local command, so the update walks
// back from the newest entry to the latest sent one and changes the type of those it passes, the
// sent one included.
TEST_F(TramvelFifoTest, LocalCommandEntriesAreReTaggedFromItsNewestSentEntry) {
  Record(Bytes("<1>"), true, CMD_TYPE_USER);
  Record(Bytes("<p1>"), false, CMD_TYPE_USER);
  Record(Bytes("<T 7 2 2>"), true, CMD_TYPE_USER);
  Record(Bytes("<p0>"), false, CMD_TYPE_FBCK_READ);  // an unasked report in between
  Record(Bytes("<O>"), false, CMD_TYPE_USER);
  CommandCtxt user;
  user.nCmdType = CMD_TYPE_USER;
  DCPU_UpdateLastCmdFifoEntry(&user);
  EXPECT_EQ(xFifo.xCmdFifo[5].nCmdType, CMD_TYPE_USER);
  CommandCtxt local;
  local.nCmdType = CMD_TYPE_LOCAL;
  // The walk covers entries 5, 4 and 3 and stops at the sent "<T 7 2 2>". Entry 4 loses its
  // feedback type because it lies in between, while the older exchange in 1 and 2 stays a user
  // one.
  DCPU_UpdateLastCmdFifoEntry(&local);
  // The first value is only padding, so that index i matches ring entry i.
  const int32_t nExpected[] = {CMD_TYPE_USER,  CMD_TYPE_USER,  CMD_TYPE_USER,
                               CMD_TYPE_LOCAL, CMD_TYPE_LOCAL, CMD_TYPE_LOCAL};
  for (int i = 1; i <= 5; i++) EXPECT_EQ(xFifo.xCmdFifo[i].nCmdType, nExpected[i]) << i;
  EXPECT_EQ(Line(0, 1, xFifo.xCmdFifo[3].nCmdType, Bytes("<T 7 2 2>")), "00000 LSND:    (<T 7 2 2>)\n");
}

TEST_F(TramvelFifoTest, ReTaggingWrapsAroundTheRingAndNeedsASentEntry) {
  CommandCtxt local;
  local.nCmdType = CMD_TYPE_LOCAL;
  // 127 records fill entries 1 to 127 and leave the index on the last one, so the next record
  // wraps to entry 0.
  for (int i = 0; i < 127; i++) Record({'<', 'Q', '>'}, false, CMD_TYPE_USER);
  DCPU_UpdateLastCmdFifoEntry(&local);  // no sent entry anywhere: nothing changes
  for (const CmdFifoEntry& e : xFifo.xCmdFifo) EXPECT_EQ(e.nCmdType, CMD_TYPE_USER);
  Record(Bytes("<Y>"), true, CMD_TYPE_USER);  // entry 0
  Record(Bytes("<y 00>"), false, CMD_TYPE_USER);
  ASSERT_EQ(xFifo.nCmdFifoWrPtr, 1);
  // Move the sent entry to 127 so that the walk back has to wrap.
  std::swap(xFifo.xCmdFifo[0], xFifo.xCmdFifo[127]);
  // Starting at entry 1, the walk passes 0, wraps to 127 and stops there at the sent entry. Entry
  // 126 proves that it went no further.
  DCPU_UpdateLastCmdFifoEntry(&local);
  EXPECT_EQ(xFifo.xCmdFifo[127].nCmdType, CMD_TYPE_LOCAL);
  EXPECT_EQ(xFifo.xCmdFifo[0].nCmdType, CMD_TYPE_LOCAL);
  EXPECT_EQ(xFifo.xCmdFifo[1].nCmdType, CMD_TYPE_LOCAL);
  EXPECT_EQ(xFifo.xCmdFifo[126].nCmdType, CMD_TYPE_USER);
}

TEST_F(TramvelFifoTest, RecordingAndMessagesTraceToTheDebugFile) {
  Record(Bytes("<s>"), true, CMD_TYPE_USER);  // debug file closed: no trace, no harm
  DCPU_PrintDebugMessage("lost");
  ASSERT_EQ(DCPU_OpenDebugFile(), 1);
  EXPECT_TRUE(std::filesystem::exists(sFolder / "DBG_DCCpp.txt"));
  xDccCtxt.lTick = 7;
  Record(Bytes("<s>"), true, CMD_TYPE_USER);
  // Standalone bytes are traced as hexadecimal, each followed by a space, where the other types
  // are traced as text.
  Record({12}, true, CMD_TYPE_STANDALONE);
  Record({24, 1, 0}, false, CMD_TYPE_STANDALONE);
  // A record without bytes still gives a trace line, with a count of 0 and nothing between the
  // bars.
  Record({}, false, CMD_TYPE_USER);
  xDccCtxt.lTick = 123456;
  DCPU_PrintDebugMessage("Nb pending cmds: 1");
  DCPU_PrintDebugFormat("cmd %d (%ld) response received OK completion %d", 6, 12L, 1);
  // Trace lines are buffered, so the file has to be closed before its text is compared.
  DCPU_CloseDebugFile();
  EXPECT_EQ(DebugText(),
            "time 7 -> 3 bytes |<s>| \r\n"
            "time 7 -> 1 bytes |0C |\r\n"
            "time 7 -> 3 bytes |18 01 00 |\r\n"
            "time 7 -> 0 bytes ||\r\n"
            "time 123456 -> Nb pending cmds: 1\r\n"
            "time 123456 -> cmd 6 (12) response received OK completion 1\r\n");
}

// The lines are kept until a flush writes them, all of them and in their
// order, whichever kind they are; a close writes what is left.
TEST_F(TramvelFifoTest, DebugLinesWaitForAFlushAndKeepTheirOrder) {
  ASSERT_EQ(DCPU_OpenDebugFile(), 1);
  xDccCtxt.lTick = 3;
  DCPU_PrintDebugMessage("first");
  Record(Bytes("<T1 40 1>"), false, CMD_TYPE_USER);
  // One note can carry several flags and gives a line for each: here the collected line, built
  // from the five numbers, and then the forwarded line.
  DCPU_PrintDebugNote({kNoteCollected | kNoteForwarded, 21, 9, 0, 3, 1});
  EXPECT_EQ(DebugText(), "");
  DCPU_FlushDebugTrace();
  const std::string sFirst =
      "time 3 -> first\r\n"
      "time 3 -> 9 bytes |<T1 40 1>| \r\n"
      "time 3 -> Get cmd 21 (9) type 0, expected response 3 completion 1\r\n"
      "time 3 -> standard: forwarded to main\r\n";
  EXPECT_EQ(DebugText(), sFirst);
  xDccCtxt.lTick = 4;
  // A note with only the skipped flag prints a fixed text, and its numbers do not appear.
  DCPU_PrintDebugNote({kNoteSkipped, 21, 10, 2, 3, 1});
  DCPU_PrintDebugFormat("after %d", 1);
  DCPU_PrintDebugNote({});  // no flag, no line
  // Three flags give three lines in a fixed order: collected, error, forwarded.
  DCPU_PrintDebugNote({kNoteCollected | kNoteError | kNoteForwarded, 6, 11, 0, 17, 3});
  DCPU_PrintDebugMessage("last");
  DCPU_CloseDebugFile();
  EXPECT_EQ(DebugText(), sFirst +
                             "time 4 -> local: not forwarded\r\n"
                             "time 4 -> after 1\r\n"
                             "time 4 -> Get cmd 6 (11) type 0, expected response 17 completion 3\r\n"
                             "time 4 -> Get cmd 6 (11) expected response: ERROR\r\n"
                             "time 4 -> standard: forwarded to main\r\n"
                             "time 4 -> last\r\n");
}

// Past its limit the debug file is renamed to DBG_DCCpp.old.txt (the one
// before goes) and begun anew: the two files hold the newest lines, in
// order, none lost between them.
TEST_F(TramvelFifoTest, TheDebugFileIsBegunAnewPastItsLimit) {
  constexpr int64_t kLimit = 4096;
  DCPU_SetDebugFileLimit(kLimit);
  ASSERT_EQ(DCPU_OpenDebugFile(), 1);
  std::string sAll;
  for (int i = 0; i < 1000; i++) {
    DCPU_PrintDebugFormat("line %04d", i);
    sAll += "time 0 -> line " + std::string(4 - std::to_string(i).size(), '0') + std::to_string(i) + "\r\n";
    // Flushing line by line keeps the overshoot below one line, which the upper size bounds rely
    // on.
    DCPU_FlushDebugTrace();
  }
  DCPU_CloseDebugFile();
  const std::string sOld = test::ReadFile(sFolder / "DBG_DCCpp.old.txt");
  const std::string sNew = DebugText();
  // 1000 lines of 21 bytes, each flushed alone: the file was begun anew
  // more than once, each time after the line that took it past the limit.
  ASSERT_GT(sAll.size(), size_t(3 * kLimit));
  EXPECT_GE(sOld.size(), size_t(kLimit));
  EXPECT_LT(sOld.size(), size_t(kLimit) + 21);
  EXPECT_LT(sNew.size(), size_t(kLimit) + 21);
  EXPECT_EQ(sOld.rfind("time 0 -> line ", 0), 0u);
  // Both files joined must equal the tail of everything printed, which shows at once that no line
  // is lost, doubled or out of order at the change of files.
  EXPECT_EQ(sAll.substr(sAll.size() - sOld.size() - sNew.size()), sOld + sNew);
}

TEST_F(TramvelFifoTest, FullDumpNestsThePlainFrameInsideTheCmdDumpFrame) {
  xDccCtxt.lTick = 7;
  Record(Bytes("<s>"), true, CMD_TYPE_USER);
  ASSERT_EQ(DCPU_OpenDumpFile(), 1);
  DCPU_DumpCmdFifoToFile(DCPU_DumpFile());
  DCPU_CloseDumpFile();
  const std::string s = DumpText();
  const std::string sOpen =
      "\n=================CMD DUMP===================\n"
      "\n============================================\n";
  const std::string sClose =
      "============================================\n"
      "============================================\n";
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. It
  // is used the same way in the tests below.
  ASSERT_EQ(s.rfind(sOpen, 0), 0u);
  ASSERT_GE(s.size(), sOpen.size() + sClose.size());
  EXPECT_EQ(s.substr(s.size() - sClose.size()), sClose);
  // The size check above keeps this unsigned subtraction from wrapping around.
  const std::string sBody = s.substr(sOpen.size(), s.size() - sOpen.size() - sClose.size());
  // From the oldest entry (2, unused) to the newest (1).
  EXPECT_EQ(sBody.rfind("00000 RESP:    ()\n", 0), 0u);
  // Unused entries are dumped as well, one line each, so a single record still gives 128 lines.
  EXPECT_EQ(Count(sBody, "\n"), 128u);
  const std::string sNewest = "00007 SEND: 3C 73 3E    (<s>)\n";
  EXPECT_EQ(sBody.substr(sBody.size() - sNewest.size()), sNewest);
}

// No dump function is called here: recording 120 entries with the dump file open is enough to have
// them written, exactly once.
TEST_F(TramvelFifoTest, PeriodicFlushUsesTheTramvelFrame) {
  ASSERT_EQ(DCPU_OpenDumpFile(), 1);
  for (int i = 0; i < 120; i++) Record(Bytes("<p0>"), false, CMD_TYPE_USER);
  DCPU_CloseDumpFile();
  const std::string s = DumpText();
  EXPECT_EQ(Count(s, "CMD DUMP"), 1u);
  EXPECT_EQ(s.rfind("\n=================CMD DUMP===================\n\n====", 0), 0u);
  EXPECT_EQ(Count(s, "00000 RESP: 3C 70 30 3E    (<p0>)\n"), 120u);
}

TEST_F(TramvelFifoTest, OnDemandDumpToAFileWritesAll128Entries) {
  // Two records more than the ring holds: ticks 128 and 129 overwrite the entries of ticks 0 and
  // 1, so the oldest line left is 00002.
  for (int i = 0; i < 130; i++) {
    xDccCtxt.lTick = i;
    Record({8}, false, CMD_TYPE_EVENT);
  }
  // The second pass finds the same 128 lines, so a dump leaves the ring as it was and opening the
  // file starts it empty.
  for (int bError : {0, 1}) {
    SCOPED_TRACE(bError);
    ASSERT_EQ(DCPU_OpenDumpFile(), 1);
    DCPU_DumpCmdFifo(nullptr, DCPU_DumpFile(), bError);
    DCPU_CloseDumpFile();
    const std::string s = DumpText();
    const char* sOpen = bError ? "\n=====================ERROR==================\n"
                               : "\n============================================\n";
    EXPECT_EQ(s.rfind(sOpen, 0), 0u);
    EXPECT_EQ(Count(s, " LFBK: 08    (P_OFF)\n"), 128u);
    EXPECT_EQ(s.find("00001 LFBK"), std::string::npos);  // overwritten
    // Both opening frames are 46 characters long, 44 between two line feeds, so the first entry
    // starts at the same offset with or without the error title.
    EXPECT_EQ(s.substr(46, 6), "00002 ");
    const std::string sEnd = "\n00129 LFBK: 08    (P_OFF)\n============================================\n";
    EXPECT_EQ(s.substr(s.size() - sEnd.size()), sEnd);
  }
}

TEST_F(TramvelFifoTest, ByteRingAndMessageLines) {
  ASSERT_EQ(DCPU_OpenDumpFile(), 1);
  EXPECT_TRUE(std::filesystem::exists(sFolder / "DCCpp.txt"));
  xDccCtxt.lTick = 33;
  Record(Bytes("<1>"), true, CMD_TYPE_USER);
  DCPU_PrintMessageToFile(DCPU_DumpFile(), "COM3 opened");
  DCPU_DumpDbgFifoToFile(DCPU_DumpFile());
  DCPU_CloseDumpFile();
  DCPU_PrintMessageToFile(DCPU_DumpFile(), "nowhere");  // closed: skipped
  const std::string s = DumpText();
  const std::string sMessage = "time: 33 - COM3 opened\n";
  ASSERT_EQ(s.rfind(sMessage, 0), 0u);
  const std::string sRing = s.substr(sMessage.size());
  ASSERT_EQ(sRing.rfind("\nRCV FIFO DUMP\n", 0), 0u);
  // The title takes 15 characters. The 256 bytes follow in 16 rows of 16, with three characters a
  // byte and a line feed per row.
  EXPECT_EQ(sRing.size(), 15u + 16 * (16 * 3 + 1));
  // The dump runs from the oldest byte to the newest, so the three bytes just recorded close the
  // last row.
  EXPECT_EQ(sRing.substr(sRing.size() - 10), "3C 31 3E \n");
}

}  // namespace
}  // namespace dccpp
