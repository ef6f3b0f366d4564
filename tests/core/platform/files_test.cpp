// Regular files only: what a driver's dump, debug and parameter files may
// be opened as, when something else already stands under their names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char sDir[] = "/tmp/dgi-files-XXXXXX";
    ASSERT_NE(mkdtemp(sDir), nullptr);
    dir_ = sDir;
    std::ofstream(dir_ / "target") << "precious\n";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// What stands under the name before the open, and what the open must do.
TEST_F(FilesTest, OnlyRegularFilesAreOpened) {
  enum class Kind { Missing, Regular, LinkToFile, DanglingLink, Fifo, Directory };
  struct Case {
    const char* sName;
    Kind eKind;
    bool bWrite;
    bool bOpens;
  } cases[] = {
      {"missing, to write: created", Kind::Missing, true, true},
      {"missing, to read", Kind::Missing, false, false},
      {"regular, to write: emptied", Kind::Regular, true, true},
      {"regular, to read", Kind::Regular, false, true},
      {"link to a file, to write", Kind::LinkToFile, true, false},
      {"link to a file, to read", Kind::LinkToFile, false, false},
      {"dangling link, to write", Kind::DanglingLink, true, false},
      {"FIFO, to write", Kind::Fifo, true, false},
      {"FIFO, to read", Kind::Fifo, false, false},
      {"directory, to write", Kind::Directory, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sName);
    const fs::path p = dir_ / "XpressNet.txt";
    fs::remove_all(p);
    switch (c.eKind) {
      case Kind::Missing: break;
      case Kind::Regular: std::ofstream(p) << "old\n"; break;
      case Kind::LinkToFile: fs::create_symlink(dir_ / "target", p); break;
      case Kind::DanglingLink: fs::create_symlink(dir_ / "made-by-the-link", p); break;
      case Kind::Fifo: ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); break;
      case Kind::Directory: fs::create_directory(p); break;
    }
    std::FILE* f = plat::OpenRegularFile(p.c_str(), c.bWrite);
    EXPECT_EQ(f != nullptr, c.bOpens);
    if (f != nullptr) {
      if (c.bWrite) std::fputs("new\n", f);
      std::fclose(f);
      if (c.bWrite) {
        EXPECT_EQ(ReadAll(p), "new\n");
      }
    }
    // Whatever the link named is left as it was, and nothing is made for it.
    EXPECT_EQ(ReadAll(dir_ / "target"), "precious\n");
    EXPECT_FALSE(fs::exists(dir_ / "made-by-the-link"));
  }
}

// A file written again is a new one: another name of the old file keeps
// what it held (the old is never emptied in place, which makes some file
// systems write all of it out when the new one is closed).
TEST_F(FilesTest, WritingMakesANewFile) {
  const fs::path p = dir_ / "DCCpp.txt";
  std::ofstream(p) << "old\n";
  fs::create_hard_link(p, dir_ / "other-name");
  std::FILE* f = plat::OpenRegularFile(p.c_str(), true);
  ASSERT_NE(f, nullptr);
  std::fputs("new\n", f);
  std::fclose(f);
  EXPECT_EQ(ReadAll(p), "new\n");
  EXPECT_EQ(ReadAll(dir_ / "other-name"), "old\n");
}

// Rolled over, the stream writes on into a new file under the same name;
// the file before is the old one, and the old one before it is gone.
TEST_F(FilesTest, RollingOverKeepsTheStreamAndOneOldFile) {
  const fs::path p = dir_ / "DBG_DCCpp.txt";
  const fs::path old = dir_ / "DBG_DCCpp.old.txt";
  std::FILE* f = plat::OpenRegularFile(p.c_str(), true);
  ASSERT_NE(f, nullptr);
  for (const char* s : {"one\n", "two\n", "three\n"}) {
    std::fputs(s, f);
    ASSERT_TRUE(plat::RollOverFile(f, p.c_str(), old.c_str()));
    EXPECT_EQ(std::ftell(f), 0);
    EXPECT_EQ(ReadAll(old), s);
    EXPECT_EQ(ReadAll(p), "");
  }
  std::fputs("four\n", f);
  std::fclose(f);
  EXPECT_EQ(ReadAll(p), "four\n");
  EXPECT_EQ(ReadAll(old), "three\n");
}

// A folder standing under the old name: nothing is renamed, the stream
// writes on into its file.
TEST_F(FilesTest, ARollOverThatCannotRenameWritesOn) {
  const fs::path p = dir_ / "DCCpp.txt";
  const fs::path old = dir_ / "DCCpp.old.txt";
  fs::create_directory(old);
  std::ofstream(old / "inside") << "x";
  std::FILE* f = plat::OpenRegularFile(p.c_str(), true);
  ASSERT_NE(f, nullptr);
  std::fputs("one\n", f);
  EXPECT_FALSE(plat::RollOverFile(f, p.c_str(), old.c_str()));
  std::fputs("two\n", f);
  std::fclose(f);
  EXPECT_EQ(ReadAll(p), "one\ntwo\n");
  EXPECT_TRUE(fs::is_directory(old));
}

}  // namespace
