// Tramvel's display exports and the interface thread's boxes end to end:
// every text byte for byte through the host UI, and when each is shown.
#include <gtest/gtest.h>

#include <string>

#include "tramvel_host.h"

namespace e2e {
namespace {

bool Has(const std::string& s, const std::string& sPart) { return s.find(sPart) != std::string::npos; }

// Box types are compared whole with this value, so an extra or missing flag fails the test.
constexpr uint32_t kInfoBox = DGI_MB_OK | DGI_MB_ICONINFORMATION;

// Tests call Begin themselves instead of getting it from SetUp, because the first one has to run
// with no server started.
class DisplayTest : public TramvelTest {
 protected:
  void Begin() {
    sim_ = &StartSim(3, {});
    ASSERT_EQ(Start(), 1);
    ASSERT_TRUE(WaitWire(3, "<Y 4 1>"));
    // The set-up's answer is in: nothing runs any more.
    ASSERT_TRUE(
        dgitest::WaitFor([&] { return Has(Wire(3), "<Y 4 1>") && Has(sim_->Ask("get busy"), "busy 0"); }, kDeadlineMs));
    // Boxes shown during the start must not count in the later checks that none, or exactly three,
    // were shown.
    boxes.Clear();
  }
  // A command the station leaves unanswered: it fails at its time-out.
  DgiResponse Unanswered() {
    // The silence has to be on before the request goes out. Run gives back the finished response,
    // so answers are switched on again only after the command has failed, and later commands are
    // answered as usual.
    EXPECT_EQ(sim_->Ask("silent on"), "OK");
    const DgiResponse r = Run(f->PowerOff, Request(0));
    EXPECT_EQ(sim_->Ask("silent off"), "OK");
    return r;
  }
  // Points at the simulator StartSim returned; null until Begin has run, so Unanswered needs Begin
  // first.
  simtest::SimProcess* sim_ = nullptr;
};

TEST_F(DisplayTest, NothingIsShownBeforeAStartOrAfterTheStop) {
  for (int i = 0; i < 2; i++) {
    // The handle value alone stands for the two states: -1 on the first pass, then 0, the value a
    // stop leaves. The exports must still return 1.
    params.hComPort = i == 0 ? -1 : 0;
    EXPECT_EQ(f->DisplayServer(&params), 1);
    EXPECT_EQ(f->DisplayServerStatus(&params), 1);
    EXPECT_EQ(f->DisplayStatistics(&params), 1);
  }
  EXPECT_TRUE(boxes.All().empty());
}

TEST_F(DisplayTest, StatusAndStatisticsTexts) {
  Begin();
  EXPECT_EQ(Run(f->CommandStationStatusRequest, Request(0)).nCompletion, DGI_COMP_OK_RD);
  auto box = OnlyBox([&] { f->DisplayServerStatus(&params); });
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->sCaption, "DCC STATUS");
  EXPECT_EQ(box->nType, kInfoBox);
  // The counters add up: the status request is the 1 user command, the start sent the 1 local
  // command, together 2.
  EXPECT_EQ(box->sText,
            "Total Nb of commands sent:             2\n"
            "Total Nb of refresh commands sent:     0\n"
            "Total Nb of local commands sent:       1\n"
            "Total Nb of user commands sent:        1\n"
            "Total Nb of errors:                    0\n"
            "Total Nb of overflows:                 0\n"
            "Mean execution time (ticks):           0.000000\n"
            "Current Nb of active commands:         0\n"
            "Current Nb of pending commands:        0\n"
            "Current Nb of free CmdCtxt:            2\n");
  box = OnlyBox([&] { f->DisplayStatistics(&params); });
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->sCaption, "DCC STATISTICS");
  EXPECT_TRUE(Has(box->sText, "Total Nb of overflows:                 0/0/0\n")) << box->sText;
}

TEST_F(DisplayTest, ErrorBoxShowsTheReadErrorOnceThenTheReceiveCode) {
  Begin();
  // With no failure so far there is no read error to show, so the receive code appears.
  auto box = OnlyBox([&] { f->DisplayError(&params); });
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->sCaption, "DCCpp ERROR ");
  EXPECT_EQ(box->sText, "R_PC_IF");
  // An answer time-out: an empty read, a format error. No box by itself.
  boxes.Clear();
  EXPECT_EQ(Unanswered().nCompletion, DGI_COMP_READ_ERR);
  EXPECT_TRUE(boxes.All().empty());
  box = OnlyBox([&] { f->DisplayError(&params); });
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->sText, "E_ARG_FMT");
  // The call before used up the read error: E_ARG_FMT came once, and the same export now falls
  // back to R_PC_IF.
  box = OnlyBox([&] { f->DisplayError(&params); });
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->sText, "R_PC_IF");
}

TEST_F(DisplayTest, AfterEnablingErrorDisplayAFailureShowsItsBoxes) {
  Begin();
  EXPECT_EQ(f->EnableErrorDisplay(), 1);
  // The response can reach the test before the interface thread has shown its last box, hence the
  // wait below.
  EXPECT_EQ(Unanswered().nCompletion, DGI_COMP_READ_ERR);
  // The read error, the thread's report, and the receive FIFO after it.
  ASSERT_TRUE(dgitest::WaitFor([&] { return boxes.All().size() >= 3; }, kDeadlineMs));
  const std::vector<Box> all = boxes.All();
  // The wait accepts three or more, this demands exactly three, and it must stop the test because
  // the entries are indexed next.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].sCaption, "");
  EXPECT_EQ(all[0].sText, "READ ERROR : E_ARG_FMT (6)");
  EXPECT_EQ(all[0].nType, DGI_MB_OK | DGI_MB_ICONERROR);
  EXPECT_EQ(all[1].sCaption, "INTERFACE THREAD");
  EXPECT_EQ(all[1].sText,
            "ERROR!!\nCompletion code : C_READ_ERR\nError code:       E_ARG_FMT\nRead command:     R_ACK\n");
  EXPECT_EQ(all[1].nType, kInfoBox);
  EXPECT_EQ(all[2].sCaption, "RCV FIFO DUMP");
  // The power-off event is filed all the same.
  EXPECT_TRUE(TakeMessage(RCV_TRACK_POWER_OFF).has_value());
}

TEST_F(DisplayTest, FifoBoxesShowTheTraffic) {
  Begin();
  EXPECT_EQ(Run(f->PowerOff, Request(0)).nCompletion, DGI_COMP_OK);
  auto box = OnlyBox([&] { f->DisplayRcvBuffer(&params); });
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->sCaption, "RCV FIFO DUMP");
  // The dump has 32 lines even though only the start and one command ran.
  EXPECT_EQ(Count(box->sText, "\n"), 32u);
  EXPECT_TRUE(Has(box->sText, "3C 30 3E 3C 70 30 3E ")) << box->sText;  // <0><p0>
  box = OnlyBox([&] { f->DisplayCmdFifo(&params); });
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->sCaption, "CMD FIFO DUMP");
  EXPECT_EQ(Count(box->sText, "\n"), 32u);
  // Each entry gives the bytes in hex, then the same as text: 3C 30 3E is "<", "0", ">".
  EXPECT_TRUE(Has(box->sText, " SEND: 3C 30 3E    (<0>)\n")) << box->sText;
  EXPECT_TRUE(Has(box->sText, " RESP: 3C 70 30 3E    (<p0>)\n")) << box->sText;
  EXPECT_TRUE(Has(box->sText, " LFBK: 08    (P_OFF)\n")) << box->sText;
}

}  // namespace
}  // namespace e2e
