// Traffic FIFOs and dump-file formats, through Ferlane's instantiation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dcc_emul.h"
#include "dcc_util.h"

namespace xpn {
namespace {

// Records made-up traffic into the command-entry ring and the byte ring, then checks the write
// indices, the text lines and the dump files that come out. The fixture builds a fresh Fifo for
// each of its tests, but the tick and the emulation flag are globals that outlive a test, so they
// are reset around it. Text comes back in two ways: from a temporary stream through ReadAll, or
// from the named dump file through DumpText while the Fifo still has it open. The patch test works
// on the global xFifo instead.
std::string ReadAll(FILE* f) {
  std::fflush(f);
  // The stream was just written and stands at its end, so reading has to begin with a return to
  // the start.
  std::rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// Counts overlapping matches too, since the search resumes one character after the last hit: "aa"
// is found twice in "aaa".
size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
  return n;
}

class FifoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fifo = std::make_unique<Fifo>();
    // Entries take their time from this tick, so a test that does not set it sees lines that begin
    // with 00000.
    xDccCtxt.lTick = 0;
    bEmulate = 0;
  }
  void TearDown() override {
    bEmulate = 0;
    // Close before removing the file. The path stays empty in tests that never called OpenDump,
    // and then there is nothing to remove.
    fifo->CloseDumpFile();
    if (!sDumpPath.empty()) std::filesystem::remove(sDumpPath);
  }
  // The FIFO's dump file, in the temporary folder.
  void OpenDump() {
    // The process id keeps test processes that run side by side apart. Tests within one process
    // share the name and rely on TearDown to remove the file.
    sDumpPath = (std::filesystem::temp_directory_path() / ("fifo_test_" + std::to_string(getpid()) + ".txt")).string();
    ASSERT_TRUE(fifo->OpenDumpFile(sDumpPath.c_str()));
  }
  // What the dump file holds so far (every write is flushed).
  std::string DumpText() const {
    std::ifstream in(sDumpPath, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Passes false for the new-entry flag, yet a sent packet opens an entry of its own, as
  // EveryEntryOpenedCountsContinuationsDoNot checks.
  void Send(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> v(bytes);
    fifo->Record(v.data(), static_cast<int>(v.size()), true, false, [](CmdFifoEntry&, bool) {});
  }
  // With bNewEntry false the bytes are appended to the entry already open, as for a packet that is
  // read in two parts.
  void Receive(std::initializer_list<uint8_t> bytes, bool bNewEntry = true) {
    std::vector<uint8_t> v(bytes);
    fifo->Record(v.data(), static_cast<int>(v.size()), false, bNewEntry, [](CmdFifoEntry&, bool) {});
  }
  std::unique_ptr<Fifo> fifo;
  std::string sDumpPath;
};

TEST_F(FifoTest, FirstRecordLandsInEntryOneAndByteOne) {
  Receive({0x01, 0x04, 0x05});
  EXPECT_EQ(fifo->nCmdFifoWrPtr, 1);
  EXPECT_EQ(fifo->nRcvFifoWrPtr, 3);
  EXPECT_EQ(fifo->cRcvFifo[1], 0x01);
  EXPECT_EQ(fifo->xCmdFifo[1].nNbBytes, 3);
  EXPECT_EQ(fifo->cRcvFifo[0], 0x00);
}

// The time is padded to five digits but never cut, as 123456 shows. The emulation suffix needs
// both the full format and bEmulate; either one alone leaves the plain line.
TEST_F(FifoTest, LineFormats) {
  struct Case {
    int32_t lTime;
    int32_t bSend, bBroadcast, bPatched;
    std::vector<uint8_t> bytes;
    bool bFull;
    int32_t bEmulate;
    const char* sLine;
  } cases[] = {
      {12, 1, 0, 0, {0x21, 0x81, 0xA0}, false, 0, "00012 SEND: 21 81 A0 \n"},
      {12, 0, 0, 0, {0x01, 0x04, 0x05}, true, 1, "00012 RESP: 01 04 05  ---- > Emul: (0 0)\n"},
      {12, 0, 0, 0, {0x01, 0x04, 0x05}, false, 1, "00012 RESP: 01 04 05 \n"},  // on demand: no suffix
      {12, 0, 0, 0, {0x01, 0x04, 0x05}, true, 0, "00012 RESP: 01 04 05 \n"},   // not emulating
      {7, 0, 1, 0, {0x42, 0x40, 0x43, 0x41}, false, 0, "00007 FBCK: 42 40 43 41 \n"},
      {7, 0, 1, 1, {0x42, 0x40, 0x43, 0x41}, false, 0, "00007 PRSP: 42 40 43 41 \n"},
      {123456, 0, 0, 0, {}, false, 0, "123456 RESP: \n"},
  };
  for (const Case& c : cases) {
    CmdFifoEntry e;
    e.lTime = c.lTime;
    e.bSend = c.bSend;
    e.bBroadcast = c.bBroadcast;
    e.bPatched = c.bPatched;
    e.nNbBytes = static_cast<int32_t>(c.bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), e.cData);
    // The formatter reads this global rather than a parameter, so it must be set anew for each
    // case.
    bEmulate = c.bEmulate;
    char sLine[256];
    FifoTraits::FormatLine(e, c.bFull, sLine, sizeof sLine);
    EXPECT_STREQ(sLine, c.sLine);
  }
}

TEST_F(FifoTest, UnusedEntriesDumpAsEmptyResponsesAndBytesAsZero) {
  std::string s = fifo->CmdFifoText(32, false);
  EXPECT_EQ(Count(s, "00000 RESP: \n"), 32u);
  std::string r = fifo->RcvFifoText();
  // Each byte prints as two digits and a space, with a line break after every 32 bytes: 1024 * 3 +
  // 32 = 3104 characters.
  EXPECT_EQ(r.size(), 1024u * 3 + 32);
  EXPECT_EQ(r.substr(0, 6), "00 00 ");
  EXPECT_EQ(Count(r, "\n"), 32u);
}

TEST_F(FifoTest, RingsWrapAndTheFileDumpStartsAtTheOldest) {
  // The command ring has 128 entries and filling starts at entry 1, so record 127 lands in entry
  // 127, record 128 in entry 0 and record 129 in entry 1 again. Entry 2 is then the oldest.
  for (int i = 1; i <= 129; i++) {
    xDccCtxt.lTick = i;
    Receive({static_cast<uint8_t>(i)});
  }
  EXPECT_EQ(fifo->nCmdFifoWrPtr, 1);  // the 129th overwrote entry 1
  EXPECT_EQ(fifo->xCmdFifo[1].lTime, 129);
  FILE* f = std::tmpfile();
  fifo->DumpCmdFifoToFile(f);
  std::string s = ReadAll(f);
  std::fclose(f);
  ASSERT_EQ(s.rfind("\n=================CMD DUMP===================\n", 0), 0u);
  // 46 is the length of the opening: 44 characters between two line breaks.
  std::string body = s.substr(46);
  EXPECT_EQ(body.rfind("00002 RESP: 02 \n", 0), 0u) << body.substr(0, 40);  // entry 2 first
  EXPECT_NE(body.find("00129 RESP: 81 \n============================================\n"), std::string::npos);
  // Line breaks: one before the title, 128 entries, one after the title and one after the closing
  // separator.
  EXPECT_EQ(Count(s, "\n"), 1u + 128 + 1 + 1);

  for (int i = 0; i < 1100; i++) Receive({static_cast<uint8_t>(i)});
  // The byte ring wraps on its own length of 1024, independently of the entries: 1229 % 1024 =
  // 205.
  EXPECT_EQ(fifo->nRcvFifoWrPtr, (129 + 1100) % 1024);
}

TEST_F(FifoTest, ByteRingDumpToFileHoldsTheNewest256) {
  for (int i = 0; i < 300; i++) Receive({static_cast<uint8_t>(i)});
  FILE* f = std::tmpfile();
  fifo->DumpDbgFifoToFile(f);
  std::string s = ReadAll(f);
  std::fclose(f);
  ASSERT_EQ(s.rfind("\nRCV FIFO DUMP\n", 0), 0u);
  // 300 bytes recorded: the newest 256 are bytes 44..299, i.e. 0x2C .. 0x2B.
  EXPECT_EQ(s.substr(15, 3 * 16 + 1), "2C 2D 2E 2F 30 31 32 33 34 35 36 37 38 39 3A 3B \n");
  // The title takes 15 characters, then come 16 lines of 16 bytes, each 16 * 3 + 1 = 49 characters
  // long.
  EXPECT_EQ(s.size(), 15u + 16 * (16 * 3 + 1));
  EXPECT_EQ(s.substr(s.size() - 4), "2B \n");
}

// Sent and received entries alike count; continuations do not. The 119th
// entry opened triggers no dump, the 120th does, the next one the 240th.
TEST_F(FifoTest, PeriodicFlushAfterEvery120EntriesOpenedSentOnesIncluded) {
  OpenDump();
  // Odd entries take two Record calls and even ones a single call, so 120 entries need 180 calls.
  // Counting calls instead of entries would bring the first dump at entry 80 and fail the check
  // after 119.
  auto entry = [&](int i) {
    if (i % 2 == 0) {
      Send({0x21, 0x24, 0x05});
    } else {
      Receive({0x62});
      Receive({0x22, 0x00, 0x40}, false);
    }
  };
  for (int i = 1; i <= 119; i++) entry(i);
  EXPECT_EQ(Count(DumpText(), "CMD DUMP"), 0u);
  entry(120);
  EXPECT_EQ(Count(DumpText(), "CMD DUMP"), 1u);
  for (int i = 121; i <= 239; i++) entry(i);
  EXPECT_EQ(Count(DumpText(), "CMD DUMP"), 1u);
  entry(240);
  EXPECT_EQ(Count(DumpText(), "CMD DUMP"), 2u);
}

TEST_F(FifoTest, EveryEntryOpenedCountsContinuationsDoNot) {
  Receive({0x63});
  Receive({0x14, 0x05, 0x2A, 0x5E}, false);
  EXPECT_EQ(fifo->nTotalCmdNb, 1);
  EXPECT_EQ(fifo->xCmdFifo[1].nNbBytes, 5);
  Send({0x21, 0x24, 0x05});
  EXPECT_EQ(fifo->nCmdFifoWrPtr, 2);
  EXPECT_EQ(fifo->nTotalCmdNb, 2);
}

TEST_F(FifoTest, EntryKeepsSixteenBytesTheByteRingGetsAll) {
  Receive({0xFF, 0xFE, 0x6F});
  Receive({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, false);
  // The entry holds the first three bytes and thirteen of the next sixteen, so its last byte is
  // 13. The byte ring takes all 19, at positions 1 to 19.
  EXPECT_EQ(fifo->xCmdFifo[1].nNbBytes, 16);
  EXPECT_EQ(fifo->xCmdFifo[1].cData[15], 13);
  EXPECT_EQ(fifo->nRcvFifoWrPtr, 19);
  EXPECT_EQ(fifo->cRcvFifo[19], 16);
}

TEST_F(FifoTest, OnDemandFileDumpFramesThirtyTwoLines) {
  Send({0x21, 0x81, 0xA0});
  for (bool bError : {false, true}) {
    FILE* f = std::tmpfile();
    fifo->DumpCmdFifo(nullptr, f, bError, 32);
    std::string s = ReadAll(f);
    std::fclose(f);
    const char* sOpen = bError ? "\n=====================ERROR==================\n"
                               : "\n============================================\n";
    EXPECT_EQ(s.rfind(sOpen, 0), 0u);
    // Only 32 of the 128 entries are written. The newest comes last, so the sent packet stands
    // right before the separator, after 31 unused entries.
    EXPECT_EQ(Count(s, "\n"), 1u + 32 + 1 + 1);
    EXPECT_NE(s.find("00000 SEND: 21 81 A0 \n============================================\n"), std::string::npos);
  }
}

TEST_F(FifoTest, MessageLinesStopAfterTenThousand) {
  OpenDump();
  xDccCtxt.lTick = 42;
  // One call more than the limit: the last message must be dropped, while the dump and the free
  // text after it still get through.
  for (int i = 0; i < 10001; i++) fifo->PrintMessageToFile(fifo->DumpFile(), "no header");
  EXPECT_EQ(Count(DumpText(), "time: 42 - no header\n"), 10000u);
  fifo->DumpCmdFifoToFile(fifo->DumpFile());  // dumps are still written
  EXPECT_EQ(Count(DumpText(), "CMD DUMP"), 1u);
  fifo->WriteToDumpFile("%s", "and free text\n");  // a report is not a message line
  EXPECT_EQ(Count(DumpText(), "and free text\n"), 1u);
}

TEST_F(FifoTest, StopWritesTheWholeFifoTheSeparatorAndTheSummaryThenCloses) {
  OpenDump();
  Send({0x21, 0x81, 0xA0});
  fifo->CloseDumpFileWithSummary("Total Nb of commands sent:             1\n");
  EXPECT_EQ(fifo->DumpFile(), nullptr);
  const std::string s = DumpText();
  ASSERT_EQ(s.rfind("\n=================CMD DUMP===================\n", 0), 0u);
  // The order matters here: the entries with their separator, then a second, longer separator,
  // then the caller's summary.
  EXPECT_NE(s.find("00000 SEND: 21 81 A0 \n============================================\n"
                   "\n===============================================\n"
                   "Total Nb of commands sent:             1\n"),
            std::string::npos);
  fifo->CloseDumpFileWithSummary("again");  // a second stop finds no file
  EXPECT_EQ(DumpText(), s);
}

// Past its limit the dump file is renamed to its old name and begun anew
// under the same stream, between two writes: each file holds whole blocks
// and lines, the newest in the file of the driver's own name, and none is
// lost between the two.
TEST_F(FifoTest, TheDumpFileIsBegunAnewPastItsLimitBetweenTwoWrites) {
  constexpr size_t kLimit = 16 * 1024;
  fifo->SetDumpFileLimit(kLimit);
  OpenDump();
  FILE* pFile = fifo->DumpFile();
  for (int k = 0; k < 30; k++) {
    // A full dump is 128 lines of 16 characters plus its frame, about 2.1 KiB, so the 16 KiB limit
    // is passed after some eight rounds.
    for (int i = 0; i < 120; i++) Receive({1});  // a periodic dump every 120 entries
    fifo->PrintMessageToFile(fifo->DumpFile(), ("block " + std::to_string(k)).c_str());
  }
  // Code that kept the stream pointer can go on using it, because beginning the file anew does not
  // change it.
  EXPECT_EQ(fifo->DumpFile(), pFile);
  fifo->CloseDumpFile();
  fifo->SetDumpFileLimit(core::kLogFileLimit);
  const std::string sOldPath = core::OldLogFileName(sDumpPath);
  std::ifstream in(sOldPath, std::ios::binary);
  std::ostringstream old;
  old << in.rdbuf();
  const std::string sOld = old.str(), sNew = DumpText();
  // TearDown removes only the file under sDumpPath, so the renamed one has to go here, ahead of
  // the checks that may end the test.
  std::filesystem::remove(sOldPath);
  // 30 blocks of some 2 KiB: the file was begun anew more than once.
  EXPECT_GE(sOld.size(), kLimit);
  // A file may run over its limit by the write that crosses it, and 4096 leaves room for one whole
  // dump.
  EXPECT_LT(sOld.size(), kLimit + 4096);
  EXPECT_LT(sNew.size(), kLimit + 4096);
  const std::string sBlockOpen = "\n=================CMD DUMP===================\n";
  for (const std::string* p : {&sOld, &sNew})
    EXPECT_TRUE(p->rfind(sBlockOpen, 0) == 0 || p->rfind("time: 0 - block ", 0) == 0) << p->substr(0, 80);
  // The message lines of both files: the last ones, one after the other.
  std::vector<int> xBlocks;
  // The old file is read first so that the numbers come out in time order. The prefix is 16
  // characters long, so the block number starts at n + 16.
  for (const std::string* p : {&sOld, &sNew})
    for (size_t n = p->find("time: 0 - block "); n != std::string::npos; n = p->find("time: 0 - block ", n + 1))
      xBlocks.push_back(std::atoi(p->c_str() + n + 16));
  ASSERT_FALSE(xBlocks.empty());
  // Block 0 is gone because a later renaming replaced the earlier old file; only the last two
  // files remain.
  EXPECT_GT(xBlocks.front(), 0);
  // Consecutive numbers across both files show that no message was lost at the changeover.
  for (size_t i = 0; i < xBlocks.size(); i++) EXPECT_EQ(xBlocks[i], xBlocks.front() + int(i));
  EXPECT_EQ(xBlocks.back(), 29);
}

// The suffix goes before the extension of the last path component. A dot in a folder name or at
// the start of the file name does not begin an extension.
TEST(LogFileNames, TheOldFileIsNamedAfterTheFile) {
  EXPECT_EQ(core::OldLogFileName("DCCpp.txt"), "DCCpp.old.txt");
  EXPECT_EQ(core::OldLogFileName("DBG_DCCpp.txt"), "DBG_DCCpp.old.txt");
  EXPECT_EQ(core::OldLogFileName("/tmp/x.y/XpressNet.txt"), "/tmp/x.y/XpressNet.old.txt");
  EXPECT_EQ(core::OldLogFileName("/tmp/x.y/dump"), "/tmp/x.y/dump.old");
  EXPECT_EQ(core::OldLogFileName(".hidden"), ".hidden.old");
}

TEST_F(FifoTest, NothingIsWrittenWithoutADumpFile) {
  // 130 entries pass the flush period of 120, so the flush does come due with no file open.
  for (int i = 0; i < 130; i++) Receive({1});  // the periodic flush finds no file
  fifo->PrintMessageToFile(nullptr, "x");
  EXPECT_EQ(fifo->nNbLines, 0);
}

TEST(FifoPatch, MarksTheNewestMatchingBroadcastBeforeTheSendEntry) {
  auto record = [](std::initializer_list<uint8_t> b, bool bSend, bool bBroadcast) {
    std::vector<uint8_t> v(b);
    DCCU_CopyBufferToFifo(v.data(), static_cast<int>(v.size()), bSend, !bSend, 0);
    if (bBroadcast) DCCU_SetLastFifoEntryAsBroadcast();
  };
  record({0xFF}, true, false);  // an older send entry
  record({0x42, 0x40, 0x43, 0x41}, false, true);
  record({0x42, 0x40, 0x05}, true, false);  // the request
  record({0x42, 0x40, 0x43, 0x41}, false, true);
  // Remember the entry to be marked before another broadcast follows it. That later one starts
  // with 0x44, so the search from the newest entry has to step over it.
  int32_t nIndex = xFifo.nCmdFifoWrPtr;
  record({0x44, 0x40, 0x43, 0x40, 0x50, 0x17}, false, true);
  EXPECT_EQ(DCCU_SetLastRdFifoEntryAsPatched(0x42, 0x40, 0x43), nIndex);
  EXPECT_EQ(xFifo.xCmdFifo[nIndex].bPatched, 1);
  // The next search stops at the request's send entry: the older match is not reached.
  xFifo.xCmdFifo[nIndex].bBroadcast = 0;
  EXPECT_EQ(DCCU_SetLastRdFifoEntryAsPatched(0x42, 0x40, 0x43), -1);
}

}  // namespace
}  // namespace xpn
