// Why dgi says a request was refused: the host core against a small fake
// driver whose request export always returns 0 and whose statistics box
// tells as many send overflows as the test sets. A refusal is told as the
// send list full only when that count went up, as not running before the
// start, and as no reason known otherwise; each with its sentence.
#include <gtest/gtest.h>

#include <string>

#include "failure.h"
#include "host_core.h"

namespace dgi {
namespace {

namespace fake {

const DgiHostUi* pUi = nullptr;
int nSendOverflows = 0;

void DGI_CALL SetHostUi(const DgiHostUi* p) { pUi = p; }
int32_t DGI_CALL StartServer(ServerParams*) { return 1; }
int32_t DGI_CALL StopServer(ServerParams*) { return 1; }
int32_t DGI_CALL NoResponse(ServerParams*, DgiResponse*) { return 0; }
int32_t DGI_CALL Refuse(ServerParams*, DgiRequest*) { return 0; }

// The statistics box as the drivers show it: the label, then the send,
// error and message list overflows.
int32_t DGI_CALL DisplayStatistics(ServerParams* p) {
  const std::string s = "Total Nb of errors:                    0\nTotal Nb of overflows:                 " +
                        std::to_string(nSendOverflows) + "/0/0\n";
  if (pUi != nullptr) pUi->ShowMessage(pUi->pUser, p->hWnd, s.c_str(), "DCC STATISTICS", DGI_MB_OK);
  return 1;
}

}  // namespace fake

class RefusalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::nSendOverflows = 0;
    xDriver.pProfile = &ProfileFor("");
    xDriver.SetHostUi = fake::SetHostUi;
    xDriver.StartServer = fake::StartServer;
    xDriver.StopServer = fake::StopServer;
    xDriver.GetNextExpectedResponse = fake::NoResponse;
    xDriver.GetNextUnExpectedMessage = fake::NoResponse;
    xDriver.SetSpeed = fake::Refuse;
    xDriver.DisplayStatistics = fake::DisplayStatistics;
  }

  HostCore::Refusal Refused(HostCore& xCore) {
    const HostCore::Submitted q = xCore.Submit(Req::SetSpeed, {}, "speed 3 10");
    EXPECT_TRUE(q.bOffered);
    EXPECT_FALSE(q.bQueued);
    return q.eRefusal;
  }

  Driver xDriver;
};

TEST_F(RefusalTest, TheCauseIsWhatTheHostCanTell) {
  HostCore xCore(xDriver);
  EXPECT_EQ(Refused(xCore), HostCore::Refusal::NotRunning);
  ASSERT_TRUE(xCore.Start(nullptr));
  // Table of steps: the overflows the statistics tell, and the cause then.
  const struct {
    int nOverflows;
    HostCore::Refusal eCause;
  } kSteps[] = {
      {0, HostCore::Refusal::Unknown},
      {1, HostCore::Refusal::ListFull},
      {1, HostCore::Refusal::Unknown},  // an overflow told once is not the next refusal's
      {3, HostCore::Refusal::ListFull},
  };
  for (const auto& x : kSteps) {
    fake::nSendOverflows = x.nOverflows;
    EXPECT_EQ(Refused(xCore), x.eCause) << "with " << x.nOverflows << " overflows";
  }
  const HostCore::Submitted q = xCore.Submit(Req::Status, {}, "status");
  EXPECT_FALSE(q.bOffered);
  EXPECT_EQ(q.eRefusal, HostCore::Refusal::NotOffered);
  xCore.Stop();
}

TEST(RefusalFailure, EachCauseHasItsReasonAndSentence) {
  const struct {
    HostCore::Refusal eCause;
    const char* sReason;
    const char* sText;
  } kCases[] = {
      {HostCore::Refusal::ListFull, "list_full", "the driver's send list is full"},
      {HostCore::Refusal::NotRunning, "not_running", "the driver is not running"},
      {HostCore::Refusal::Unknown, "refused", "the driver refused it and queued nothing"},
  };
  for (const auto& c : kCases) {
    const Failure f = RefusalFailure(c.eCause);
    EXPECT_STREQ(ReasonWord(f.eReason), c.sReason);
    EXPECT_NE(f.sText.find(c.sText), std::string::npos) << f.sText;
  }
}

TEST(StatisticsNumber, ReadsTheNumberAfterItsLabel) {
  const std::string s = "Total Nb of errors:                    12\nTotal Nb of overflows:                 4/0/1\n";
  EXPECT_EQ(HostCore::StatisticsNumber(s, "Total Nb of errors:"), 12);
  EXPECT_EQ(HostCore::StatisticsNumber(s, "Total Nb of overflows:"), 4);
  EXPECT_EQ(HostCore::StatisticsNumber(s, "Total Nb of commands sent:"), -1);
}

}  // namespace
}  // namespace dgi
