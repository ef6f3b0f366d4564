// COM port names (the Windows names used everywhere) and where COM n is
// found on POSIX.
#include <gtest/gtest.h>

#include "platform.h"
#include "port_test_util.h"
#include "posix/port_paths.h"

namespace {

struct NameRow {
  int nPort;
  const char* sName;
};

// In C++ escapes the last two rows read \\.\COM10 and \\.\COM50. Win32 reserves only COM1 to COM9
// as plain file names, so from 10 on the device namespace prefix is needed; the rows 9 and 10 pin
// that boundary.
constexpr NameRow kNames[] = {
    {1, "COM1"},
    {9, "COM9"},
    {10, "\\\\.\\COM10"},
    {50, "\\\\.\\COM50"},
};

TEST(PortName, ShortFormUpToNineDeviceNamespaceFromTen) {
  for (const NameRow& r : kNames) EXPECT_EQ(plat::PortName(r.nPort), r.sName) << r.nPort;
}

struct PathRow {
  int nPort;
  const char* sPath;  // "" = no such port
};

// Three blocks with their first and last port: 1 to 10 give ttyACM(n - 1), 11 to 20 ttyUSB(n -
// 11), 21 to 50 ttyS(n - 21), so 50 ends at ttyS29. The rows 0 and 51 lie just outside the range.
constexpr PathRow kDefaultPaths[] = {
    {0, ""},
    {1, "/dev/ttyACM0"},
    {10, "/dev/ttyACM9"},
    {11, "/dev/ttyUSB0"},
    {20, "/dev/ttyUSB9"},
    {21, "/dev/ttyS0"},
    {50, "/dev/ttyS29"},
    {51, ""},
};

TEST(PortPath, DefaultTableWithoutPortDir) {
  // A directory set in the developer's environment would otherwise replace the table under test.
  porttest::ScopedUnsetEnv unset("DGI_PORT_DIR");
  for (const PathRow& r : kDefaultPaths) EXPECT_EQ(plat::posix::PortPath(r.nPort), r.sPath) << r.nPort;
}

TEST(PortPath, PortDirEntryWhenSetAndEmptyValueCountsAsUnset) {
  dgitest::PortDir dir;
  EXPECT_EQ(plat::posix::PortPath(7), dir.Path() + "/COM7");
  EXPECT_EQ(plat::posix::PortPath(50), dir.Path() + "/COM50");
  // The range check holds for the directory too: 51 gives no path rather than a COM51 entry.
  EXPECT_EQ(plat::posix::PortPath(51), "");
  setenv("DGI_PORT_DIR", "", 1);
  EXPECT_EQ(plat::posix::PortPath(1), "/dev/ttyACM0");
}

TEST(PortPath, MissingEntryInPortDirIsNoPortEvenIfTheDefaultExists) {
  dgitest::PortDir dir;
  EXPECT_EQ(plat::OpenPort(21), plat::kInvalidPort);  // not /dev/ttyS0
  EXPECT_EQ(plat::LastError(), ENOENT);
}

// COM2 is opened twice under two directories. A path remembered from the first open would send
// both letters to the same pseudo-terminal, so each letter must turn up on its own one.
TEST(PortPath, VariableIsReadAtEveryOpen) {
  dgitest::PtyPair a, b;
  ASSERT_TRUE(a.Ok() && b.Ok());
  dgitest::PortDir dirA;
  ASSERT_TRUE(dirA.Link(2, a.SlavePath()));
  {
    dgitest::PortDir dirB;  // now in force
    ASSERT_TRUE(dirB.Link(2, b.SlavePath()));
    const plat::PortHandle h = plat::OpenPort(2);
    ASSERT_NE(h, plat::kInvalidPort);
    uint32_t n = 0;
    ASSERT_TRUE(plat::WritePort(h, reinterpret_cast<const uint8_t*>("B"), 1, &n));
    plat::ClosePort(h);
  }
  const plat::PortHandle h = plat::OpenPort(2);  // dirA again
  ASSERT_NE(h, plat::kInvalidPort);
  uint32_t n = 0;
  ASSERT_TRUE(plat::WritePort(h, reinterpret_cast<const uint8_t*>("A"), 1, &n));
  plat::ClosePort(h);
  EXPECT_EQ(b.Receive(1, 1000), dgitest::Bytes{'B'});
  EXPECT_EQ(a.Receive(1, 1000), dgitest::Bytes{'A'});
}

}  // namespace
