// The station-version query of the start-up on a pseudo-terminal.
#include <gtest/gtest.h>

#include <vector>

#include "dcc_util.h"
#include "test_support.h"
#include "xpn_startup.h"

namespace xpn {
namespace {

using Bytes = std::vector<uint8_t>;

class CsVersionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.Ok());
    ASSERT_TRUE(dir_.Link(1, pty_.SlavePath()));
    h_ = plat::OpenPort(1);
    ASSERT_NE(h_, plat::kInvalidPort);
  }
  void TearDown() override { plat::ClosePort(h_); }
  dgitest::PtyPair pty_;
  dgitest::PortDir dir_;
  plat::PortHandle h_ = plat::kInvalidPort;
};

TEST_F(CsVersionTest, AcknowledgementsBeforeTheAnswerAreSkipped) {
  Bytes answer = {0x01, 0x04, 0x05, 0x01, 0x04, 0x05, 0x63, 0x21, 0x36, 0x00, 0x74};
  ASSERT_TRUE(pty_.Send(answer));
  EXPECT_EQ(XPNI_GetCSVersion(nullptr, h_, 0), 1);
  EXPECT_EQ(xDccCtxt.nProtocol, 3);
  EXPECT_EQ(xDccCtxt.cCSSwVersion[0], 3);
  EXPECT_EQ(xDccCtxt.cCSSwVersion[1], 6);
}

// A device that only ever acknowledges fails the query instead of holding
// the port scan.
TEST_F(CsVersionTest, EndlessAcknowledgementsFailTheQuery) {
  Bytes acks;
  for (int i = 0; i < 3 * kMaxSkippedAcks; i++) acks.insert(acks.end(), {0x01, 0x04, 0x05});
  ASSERT_TRUE(pty_.Send(acks));
  EXPECT_EQ(XPNI_GetCSVersion(nullptr, h_, 0), 0);
}

}  // namespace
}  // namespace xpn
