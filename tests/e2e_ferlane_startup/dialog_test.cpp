// Ferlane's start dialog, played through the host UI as a user would: its
// controls as it opens, the interface-type buttons, the lists and check
// boxes writing into the host's ServerParams, and the ways it ends.
#include <string>
#include <vector>

#include "ferlane_host.h"

namespace e2e {
namespace {

using dgitest::DialogListEntries;
using dgitest::DialogText;
using Strings = std::vector<std::string>;

// An entry's position here is the value kept in nBaudRateIndex, so the order must stay: "9600" is
// 0 and "57600" is 3. A dialog list showing fewer rates numbers its entries differently, which the
// cases below depend on.
const Strings kAllBauds = {"9600", "19200", "38400", "57600"};

// The lambda stored in dialog refers to locals of RunDialog and outlives the call, so a test that
// starts again must set dialog first, as a new RunDialog does.
class DialogTest : public FerlaneTest {
 protected:
  // Runs the start dialog with play; the start itself must not happen.
  int32_t RunDialog(std::function<void(DgiHostDialog*)> play) {
    // Without this flag a start that never showed the dialog would pass, because none of the
    // checks inside play would have run.
    bool bRan = false;
    dialog = [&](DgiHostDialog* pDlg) {
      bRan = true;
      play(pDlg);
      // play has to end the dialog itself, by a button or Close. An ASSERT that fails inside play
      // leaves only that lambda, so this check and those after RunDialog still run.
      EXPECT_EQ(pDlg->IsEnded(pDlg), 1);
    };
    const int32_t nResult = Start();
    EXPECT_TRUE(bRan);
    return nResult;
  }
};

struct ControlRow {
  int nId;
  int nKind;
  const char* sText;
  bool bVisible;
};

TEST_F(DialogTest, OpensWithTheAutomaticChoicesAndEveryControlOfTheTemplate) {
  // Rows stand in the order of the dialog's control index, since the loop below looks up row i by
  // GetControlId(i). The text "\xE9" "e" is split in two because a hex escape would otherwise take
  // the following "e" as one more digit.
  const std::vector<ControlRow> kControls = {
      {20510, DGI_CTL_GROUPBOX, "TYPE D'INTERFACE", true},
      {20511, DGI_CTL_RADIO, "Auto (USB / LI101F)", true},
      {20512, DGI_CTL_RADIO, "LI-USB", true},
      {20513, DGI_CTL_RADIO, "LI-101F", true},
      {20514, DGI_CTL_RADIO, "LI-100F", true},
      {20515, DGI_CTL_RADIO, "LI-100", true},
      {20516, DGI_CTL_RADIO, "GENLI", true},
      {20521, DGI_CTL_STATIC, "PORT COM", false},
      {20520, DGI_CTL_LIST, "COM1", false},
      {20523, DGI_CTL_STATIC, "BAUD RATE", true},
      {20522, DGI_CTL_LIST, "57600", true},
      {20527, DGI_CTL_CHECKBOX, "ADR. XPNET", true},
      {20525, DGI_CTL_LIST, "Inchang\xE9" "e", false},
      {20540, DGI_CTL_CHECKBOX, "Z21", true},
      {200, DGI_CTL_DEFBUTTON, "OK", true},
      {201, DGI_CTL_BUTTON, "Annuler", true},
  };
  // Whatever the host left there is overwritten, except the Z21 choice.
  params.nInterfaceType = 4;
  params.nBaudRateIndex = 1;
  // The seeds differ from the values expected at the end, so a field the dialog fails to reset
  // shows up: address 12 must become 0, port 9 must become 1.
  params.nXpnAddress = 12;
  params.nComPort = 9;
  params.nReserved8 = 55;
  params.bSetXpnAddress = 1;
  params.bZ21Mode = 1;
  // A marker, not a real handle: it must still be 77 after the cancelled start.
  params.hComPort = 77;

  const int32_t nResult = RunDialog([&](DgiHostDialog* pDlg) {
    EXPECT_EQ(pDlg->nResourceId, 20500);
    EXPECT_STREQ(pDlg->sCaption, "INTERFACE LENZ/XPRESSNET");
    // Must be an ASSERT, as the loop uses the row count to index the dialog's controls.
    ASSERT_EQ(pDlg->GetControlCount(pDlg), int32_t(kControls.size()));
    for (size_t i = 0; i < kControls.size(); i++) {
      const ControlRow& c = kControls[i];
      SCOPED_TRACE(c.nId);
      EXPECT_EQ(pDlg->GetControlId(pDlg, int32_t(i)), c.nId);
      EXPECT_EQ(pDlg->GetControlKind(pDlg, c.nId), c.nKind);
      EXPECT_EQ(DialogText(pDlg, c.nId), c.sText);
      EXPECT_EQ(pDlg->IsVisible(pDlg, c.nId), c.bVisible ? 1 : 0);
    }
    for (int nId = 20511; nId <= 20516; nId++) EXPECT_EQ(pDlg->IsChecked(pDlg, nId), nId == 20511 ? 1 : 0);
    EXPECT_EQ(pDlg->IsChecked(pDlg, 20527), 0);
    EXPECT_EQ(pDlg->IsChecked(pDlg, 20540), 1);

    // The automatic type offers a single rate, so its selection is entry 0 while the record holds
    // index 3.
    EXPECT_EQ(DialogListEntries(pDlg, 20522), Strings{"57600"});
    Strings addresses = {"Inchang\xE9" "e"};
    // Entry 0 leaves the address unchanged, so entry n is address n, padded to two digits: entry 7
    // reads "07", entry 31 reads "31".
    for (int n = 1; n <= 31; n++) addresses.push_back((n < 10 ? "0" : "") + std::to_string(n));
    EXPECT_EQ(DialogListEntries(pDlg, 20525), addresses);
    Strings ports;
    // This list has no leading extra entry, so entry n is port n + 1: selection 0 goes with
    // nComPort 1.
    for (int n = 1; n <= 30; n++) ports.push_back("COM" + std::to_string(n));
    EXPECT_EQ(DialogListEntries(pDlg, 20520), ports);
    for (int nId : {20522, 20525, 20520}) EXPECT_EQ(pDlg->GetListSelection(pDlg, nId), 0);

    EXPECT_EQ(pDlg->Close(pDlg), DGI_UI_OK);
    EXPECT_EQ(pDlg->GetResult(pDlg), 0);
  });
  EXPECT_EQ(nResult, 0);
  EXPECT_EQ(params.nInterfaceType, 0);
  EXPECT_EQ(params.nBaudRateIndex, 3);
  EXPECT_EQ(params.nXpnAddress, 0);
  EXPECT_EQ(params.nComPort, 1);
  EXPECT_EQ(params.nReserved8, 0);
  EXPECT_EQ(params.bSetXpnAddress, 0);
  EXPECT_EQ(params.bZ21Mode, 1);
  EXPECT_EQ(params.hComPort, 77) << "a cancelled start opens nothing";
}

// nSelected counts within the list shown, nBaudIndex within kAllBauds. They part when the list is
// short: LI-USB shows only "57600", so the selection is 0 and the index 3.
struct TypeCase {
  int nButton;
  int32_t nType;
  Strings xBauds;
  int nSelected;
  int32_t nBaudIndex;
  bool bAddress;
};

class DialogTypeTest : public DialogTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(DialogTypeTest, ButtonSetsTypeBaudListAndAddressControls) {
  const TypeCase& c = GetParam();
  params.nReserved8 = 9;
  const int32_t nResult = RunDialog([&](DgiHostDialog* pDlg) {
    // With "ADR. XPNET" set, the address list shows for every type but GENLI.
    ASSERT_EQ(pDlg->Click(pDlg, 20527), DGI_UI_OK);
    ASSERT_EQ(pDlg->Click(pDlg, c.nButton), DGI_UI_OK);
    EXPECT_EQ(params.nInterfaceType, c.nType);
    EXPECT_EQ(params.nReserved8, 0);
    EXPECT_EQ(DialogListEntries(pDlg, 20522), c.xBauds);
    EXPECT_EQ(pDlg->GetListSelection(pDlg, 20522), c.nSelected);
    EXPECT_EQ(params.nBaudRateIndex, c.nBaudIndex);
    EXPECT_EQ(pDlg->IsVisible(pDlg, 20527), c.bAddress ? 1 : 0);
    EXPECT_EQ(pDlg->IsVisible(pDlg, 20525), c.bAddress ? 1 : 0);
    EXPECT_EQ(pDlg->IsVisible(pDlg, 20520), 0);

    // Back to a type with address controls: the box keeps the flag.
    ASSERT_EQ(pDlg->Click(pDlg, 20513), DGI_UI_OK);
    // After GENLI, which hides both address controls, this shows that hiding them did not clear
    // the check mark.
    EXPECT_EQ(pDlg->IsVisible(pDlg, 20527), 1);
    EXPECT_EQ(pDlg->IsChecked(pDlg, 20527), 1);
    EXPECT_EQ(pDlg->IsVisible(pDlg, 20525), 1);
    // The click on 20513 set type 3, so the case's own button is pressed again for the checks made
    // after the dialog.
    ASSERT_EQ(pDlg->Click(pDlg, c.nButton), DGI_UI_OK);
    EXPECT_EQ(pDlg->Click(pDlg, 201), DGI_UI_OK);
  });
  EXPECT_EQ(nResult, 0);
  // Every control writes straight into the host's record, cancelled or not.
  EXPECT_EQ(params.nInterfaceType, c.nType);
  // Holds for GENLI too: the flag stays 1 in the record even though its check box is hidden.
  EXPECT_EQ(params.bSetXpnAddress, 1);
}

// Type numbers do not follow the button order: 20512 gives 4 and 20515 gives 1. The preselected
// rate also depends on the type: LI-101F starts at 57600, LI-100F at 19200, LI-100 at 9600.
INSTANTIATE_TEST_SUITE_P(
    Types, DialogTypeTest,
    ::testing::Values(TypeCase{20511, 0, {"57600"}, 0, 3, true}, TypeCase{20512, 4, {"57600"}, 0, 3, true},
                      TypeCase{20513, 3, kAllBauds, 3, 3, true}, TypeCase{20514, 2, kAllBauds, 1, 1, true},
                      TypeCase{20515, 1, kAllBauds, 0, 0, true}, TypeCase{20516, 5, {"9600"}, 0, 0, false}),
    [](const auto& info) { return "Button" + std::to_string(info.param.nButton); });

struct BaudCase {
  int nButton;
  int nEntry;
  int32_t nBaudIndex;
};

class DialogBaudTest : public DialogTest, public ::testing::WithParamInterface<BaudCase> {};

TEST_P(DialogBaudTest, SelectionGivesTheIndexOfTheRateTable) {
  const BaudCase& c = GetParam();
  RunDialog([&](DgiHostDialog* pDlg) {
    ASSERT_EQ(pDlg->Click(pDlg, c.nButton), DGI_UI_OK);
    // The button click has already stored a default index. Overwriting it with -1 proves that the
    // selection writes the value itself, even when it picks the entry already selected, as entry 0
    // of a one-rate list.
    params.nBaudRateIndex = -1;
    ASSERT_EQ(pDlg->SelectEntry(pDlg, 20522, c.nEntry), DGI_UI_OK);
    EXPECT_EQ(params.nBaudRateIndex, c.nBaudIndex);
    pDlg->Click(pDlg, 201);
  });
}

// Entry and index differ just for the lists holding "57600" alone; in the full lists entry 2,
// "38400", is index 2.
INSTANTIATE_TEST_SUITE_P(Lists, DialogBaudTest,
                         ::testing::Values(BaudCase{20511, 0, 3},  // "57600" alone keeps 3
                                           BaudCase{20512, 0, 3}, BaudCase{20516, 0, 0},
                                           BaudCase{20513, 0, 0}, BaudCase{20514, 2, 2},
                                           BaudCase{20515, 3, 3}),
                         [](const auto& info) {
                           return "Button" + std::to_string(info.param.nButton) + "_entry" +
                                  std::to_string(info.param.nEntry);
                         });

TEST_F(DialogTest, CheckBoxesAndTheAddressListWriteIntoTheRecord) {
  // The dialog keeps the host's Z21 choice on opening, so the first click can be expected to turn
  // it on only from a known 0.
  params.bZ21Mode = 0;
  RunDialog([&](DgiHostDialog* pDlg) {
    EXPECT_EQ(pDlg->Click(pDlg, 20540), DGI_UI_OK);
    EXPECT_EQ(params.bZ21Mode, 1);
    EXPECT_EQ(pDlg->Click(pDlg, 20540), DGI_UI_OK);
    EXPECT_EQ(params.bZ21Mode, 0);

    // A hidden list refuses a selection; checking 20527 reveals it, and the same selection then
    // succeeds.
    EXPECT_EQ(pDlg->SelectEntry(pDlg, 20525, 7), DGI_UI_HIDDEN);
    EXPECT_EQ(pDlg->Click(pDlg, 20527), DGI_UI_OK);
    EXPECT_EQ(params.bSetXpnAddress, 1);
    EXPECT_EQ(pDlg->SelectEntry(pDlg, 20525, 7), DGI_UI_OK);
    EXPECT_EQ(params.nXpnAddress, 7);
    EXPECT_EQ(DialogText(pDlg, 20525), "07");
    // Going back to entry 0 must replace the 7 just stored, so the record does not keep an old
    // address.
    EXPECT_EQ(pDlg->SelectEntry(pDlg, 20525, 0), DGI_UI_OK);
    EXPECT_EQ(params.nXpnAddress, 0);
    EXPECT_EQ(pDlg->Click(pDlg, 20527), DGI_UI_OK);
    EXPECT_EQ(params.bSetXpnAddress, 0);
    EXPECT_EQ(pDlg->IsVisible(pDlg, 20525), 0);

    // The COM list stays hidden: the scan decides the port.
    EXPECT_EQ(pDlg->SelectEntry(pDlg, 20520, 4), DGI_UI_HIDDEN);
    EXPECT_EQ(pDlg->Click(pDlg, 201), DGI_UI_OK);
  });
}

enum class EndBy { CloseBox, Cancel };

class DialogEndTest : public DialogTest, public ::testing::WithParamInterface<EndBy> {};

TEST_P(DialogEndTest, EndsTheStartWithoutTouchingAnyPort) {
  // A station is waiting on COM1, so the empty log and zero open count below mean the port was
  // left alone, not that there was none to find.
  simtest::SimProcess& sim = StartSim(1, {"--interface", "li-usb"});
  const int32_t nResult = RunDialog([&](DgiHostDialog* pDlg) {
    if (GetParam() == EndBy::CloseBox)
      pDlg->Close(pDlg);
    else
      pDlg->Click(pDlg, 201);
    EXPECT_EQ(pDlg->GetResult(pDlg), 0);
  });
  EXPECT_EQ(nResult, 0);
  EXPECT_EQ(params.hComPort, -1);
  // The two checks complement each other: received bytes would reveal a probe whose port was
  // closed again, the open count a descriptor still held.
  EXPECT_TRUE(SimRx(1).empty());
  EXPECT_EQ(OpenCount(sim.PtyPath()), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, DialogEndTest, ::testing::Values(EndBy::CloseBox, EndBy::Cancel),
                         [](const auto& info) { return info.param == EndBy::CloseBox ? "CloseBox" : "Annuler"; });

// Sets dialog directly, since RunDialog is meant for starts that do not go ahead. Here the
// dialog's result 1 is followed by a successful start, which also returns 1.
TEST_F(DialogTest, OkEndsWithOneAndStarts) {
  StartSim(1, {"--interface", "li-usb"});
  bool bRan = false;
  dialog = [&](DgiHostDialog* pDlg) {
    bRan = true;
    EXPECT_EQ(pDlg->Click(pDlg, 200), DGI_UI_OK);
    EXPECT_EQ(pDlg->GetResult(pDlg), 1);
  };
  EXPECT_EQ(Start(), 1);
  EXPECT_TRUE(bRan);
  EXPECT_EQ(params.nComPort, 1);
}

}  // namespace
}  // namespace e2e
