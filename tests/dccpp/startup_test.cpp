// Tramvel's station check on a pseudo-terminal: the answers to <s> the test
// plays, from a station or from a device that never stops talking.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "dccpp_port.h"
#include "dccpp_startup.h"
#include "pty_port_test.h"
#include "tramvel_test_support.h"

namespace dccpp {
namespace {

class StationCheckTest : public test::OperatingPortTest {
 protected:
  StationCheckTest() : test::OperatingPortTest(5) {}
  void TearDown() override {
    bTalk_ = false;
    if (talker_.joinable()) talker_.join();
    test::OperatingPortTest::TearDown();
  }
  // Sends sFirst, then sLine again and again until the test ends.
  void TalkWithoutEnd(const std::string& sFirst, const std::string& sLine) {
    talker_ = std::thread([this, sFirst, sLine] {
      pty_.Send(sFirst);
      while (bTalk_) {
        pty_.Send(sLine);
        plat::SleepMs(2);
      }
    });
  }
  std::atomic<bool> bTalk_{true};
  std::thread talker_;
};

// Answers without a version, for ever: the check gives up and says so.
TEST_F(StationCheckTest, EndlessAnswersWithoutAVersionAreNoStation) {
  std::vector<std::string> boxes;
  dgitest::HostUiScope ui(DGI_SetHostUi, {[&](const std::string& sText, const std::string&, uint32_t) {
                                            boxes.push_back(sText);
                                            return DGI_ID_OK;
                                          },
                                          nullptr});
  TalkWithoutEnd("", "<q 1>");
  EXPECT_EQ(DCPI_GetAsciiVersionInfo(nullptr, h_), 0);
  EXPECT_EQ(boxes, std::vector<std::string>{"CANNOT READ command response #1"});
}

// A version, then talk without end: the version is taken and the check
// returns all the same.
TEST_F(StationCheckTest, EndlessAnswersAfterTheVersionEndTheCheckAllTheSame) {
  TalkWithoutEnd("<p0><iDCC++ BASE STATION FOR ARDUINO MEGA / ARDUINO MOTOR SHIELD: V-1.2.1+ / Dec 18 2026 12:00:00>",
                 "<q 1>");
  EXPECT_EQ(DCPI_GetAsciiVersionInfo(nullptr, h_), 1);
  EXPECT_STREQ(xDccCtxt.sVersion, " V-1.2.1+ ");
}

// The version and the rest of the answers, then silence: the check ends
// once the line has been quiet a little while, not after a read time-out,
// and what the station says later stays in the port for the interface
// thread.
TEST_F(StationCheckTest, TheDrainEndsOnSilenceAndLeavesLaterFramesInThePort) {
  DCPU_SetTimeOut(h_, kDetectConstantMs);
  std::atomic<bool> bReturned{false};
  talker_ = std::thread([this, &bReturned] {
    pty_.Send(
        "<p0><iDCC++ BASE STATION FOR ARDUINO MEGA / ARDUINO MOTOR SHIELD: V-1.2.1+ / Dec 18 2026 12:00:00>"
        "<N0: SERIAL>");
    // Once the check is back; at the latest 2 s on, long before a drain
    // that waited for a whole read time-out (5.2 s) would end, and take it.
    const int64_t nLatest = plat::MonotonicMs() + 2000;
    while (!bReturned && plat::MonotonicMs() < nLatest) plat::SleepMs(5);
    pty_.Send("<p1>");
  });
  EXPECT_EQ(DCPI_GetAsciiVersionInfo(nullptr, h_), 1);
  bReturned = true;
  talker_.join();
  EXPECT_STREQ(xDccCtxt.sVersion, " V-1.2.1+ ");
  const dgitest::Bytes xLeft = LeftInPort();
  EXPECT_EQ(std::string(xLeft.begin(), xLeft.end()), "<p1>");
}

}  // namespace
}  // namespace dccpp
