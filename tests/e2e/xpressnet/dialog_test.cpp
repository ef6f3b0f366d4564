// Ferlane's start dialog, played through the host UI as a user would: its
// controls as it opens, the interface-type buttons, the lists and check
// boxes writing into the host's ServerParams, and the ways it ends.
#include <string>
#include <vector>

#include "dialog_ids.h"
#include "ferlane_host.h"

namespace e2e {

namespace xpn_dlg = dgitest::xpn_dlg;
namespace {

using dgitest::DialogListEntries;
using dgitest::DialogText;
using Strings = std::vector<std::string>;

const Strings kAllBauds = {"9600", "19200", "38400", "57600"};

class DialogTest : public FerlaneTest {
 protected:
  // Runs the start dialog with play; the start itself must not happen.
  int32_t RunDialog(std::function<void(DgiHostDialog*)> play) {
    bool bRan = false;
    dialog = [&](DgiHostDialog* pDlg) {
      bRan = true;
      play(pDlg);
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
  const std::vector<ControlRow> kControls = {
      {xpn_dlg::kTypeGroup, DGI_CTL_GROUPBOX, "TYPE D'INTERFACE", true},
      {xpn_dlg::kTypeAuto, DGI_CTL_RADIO, "Auto (USB / LI101F)", true},
      {xpn_dlg::kTypeLiUsb, DGI_CTL_RADIO, "LI-USB", true},
      {xpn_dlg::kTypeLi101F, DGI_CTL_RADIO, "LI-101F", true},
      {xpn_dlg::kTypeLi100F, DGI_CTL_RADIO, "LI-100F", true},
      {xpn_dlg::kTypeLi100, DGI_CTL_RADIO, "LI-100", true},
      {xpn_dlg::kTypeGenli, DGI_CTL_RADIO, "GENLI", true},
      {xpn_dlg::kComLabel, DGI_CTL_STATIC, "PORT COM", false},
      {xpn_dlg::kComList, DGI_CTL_LIST, "COM1", false},
      {xpn_dlg::kBaudLabel, DGI_CTL_STATIC, "BAUD RATE", true},
      {xpn_dlg::kBaudList, DGI_CTL_LIST, "57600", true},
      {xpn_dlg::kSetAddress, DGI_CTL_CHECKBOX, "ADR. XPNET", true},
      {xpn_dlg::kAddressList, DGI_CTL_LIST,
       "Inchang\xE9"
       "e",
       false},
      {xpn_dlg::kZ21, DGI_CTL_CHECKBOX, "Z21", true},
      {xpn_dlg::kOk, DGI_CTL_DEFBUTTON, "OK", true},
      {xpn_dlg::kCancel, DGI_CTL_BUTTON, "Annuler", true},
  };
  // Whatever the host left there is overwritten, except the Z21 choice.
  params.nInterfaceType = 4;
  params.nBaudRateIndex = 1;
  params.nXpnAddress = 12;
  params.nComPort = 9;
  params.nReserved8 = 55;
  params.bSetXpnAddress = 1;
  params.bZ21Mode = 1;
  params.hComPort = 77;

  const int32_t nResult = RunDialog([&](DgiHostDialog* pDlg) {
    EXPECT_EQ(pDlg->nResourceId, xpn_dlg::kResource);
    EXPECT_STREQ(pDlg->sCaption, "INTERFACE LENZ/XPRESSNET");
    ASSERT_EQ(pDlg->GetControlCount(pDlg), int32_t(kControls.size()));
    for (size_t i = 0; i < kControls.size(); i++) {
      const ControlRow& c = kControls[i];
      SCOPED_TRACE(c.nId);
      EXPECT_EQ(pDlg->GetControlId(pDlg, int32_t(i)), c.nId);
      EXPECT_EQ(pDlg->GetControlKind(pDlg, c.nId), c.nKind);
      EXPECT_EQ(DialogText(pDlg, c.nId), c.sText);
      EXPECT_EQ(pDlg->IsVisible(pDlg, c.nId), c.bVisible ? 1 : 0);
    }
    for (int nId = xpn_dlg::kTypeAuto; nId <= xpn_dlg::kTypeGenli; nId++)
      EXPECT_EQ(pDlg->IsChecked(pDlg, nId), nId == xpn_dlg::kTypeAuto ? 1 : 0);
    EXPECT_EQ(pDlg->IsChecked(pDlg, xpn_dlg::kSetAddress), 0);
    EXPECT_EQ(pDlg->IsChecked(pDlg, xpn_dlg::kZ21), 1);

    EXPECT_EQ(DialogListEntries(pDlg, xpn_dlg::kBaudList), Strings{"57600"});
    Strings addresses = {
        "Inchang\xE9"
        "e"};
    for (int n = 1; n <= 31; n++) addresses.push_back((n < 10 ? "0" : "") + std::to_string(n));
    EXPECT_EQ(DialogListEntries(pDlg, xpn_dlg::kAddressList), addresses);
    Strings ports;
    for (int n = 1; n <= 30; n++) ports.push_back("COM" + std::to_string(n));
    EXPECT_EQ(DialogListEntries(pDlg, xpn_dlg::kComList), ports);
    for (int nId : {xpn_dlg::kBaudList, xpn_dlg::kAddressList, xpn_dlg::kComList})
      EXPECT_EQ(pDlg->GetListSelection(pDlg, nId), 0);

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
    ASSERT_EQ(pDlg->Click(pDlg, xpn_dlg::kSetAddress), DGI_UI_OK);
    ASSERT_EQ(pDlg->Click(pDlg, c.nButton), DGI_UI_OK);
    EXPECT_EQ(params.nInterfaceType, c.nType);
    EXPECT_EQ(params.nReserved8, 0);
    EXPECT_EQ(DialogListEntries(pDlg, xpn_dlg::kBaudList), c.xBauds);
    EXPECT_EQ(pDlg->GetListSelection(pDlg, xpn_dlg::kBaudList), c.nSelected);
    EXPECT_EQ(params.nBaudRateIndex, c.nBaudIndex);
    EXPECT_EQ(pDlg->IsVisible(pDlg, xpn_dlg::kSetAddress), c.bAddress ? 1 : 0);
    EXPECT_EQ(pDlg->IsVisible(pDlg, xpn_dlg::kAddressList), c.bAddress ? 1 : 0);
    EXPECT_EQ(pDlg->IsVisible(pDlg, xpn_dlg::kComList), 0);

    // Back to a type with address controls: the box keeps the flag.
    ASSERT_EQ(pDlg->Click(pDlg, xpn_dlg::kTypeLi101F), DGI_UI_OK);
    EXPECT_EQ(pDlg->IsVisible(pDlg, xpn_dlg::kSetAddress), 1);
    EXPECT_EQ(pDlg->IsChecked(pDlg, xpn_dlg::kSetAddress), 1);
    EXPECT_EQ(pDlg->IsVisible(pDlg, xpn_dlg::kAddressList), 1);
    ASSERT_EQ(pDlg->Click(pDlg, c.nButton), DGI_UI_OK);
    EXPECT_EQ(pDlg->Click(pDlg, xpn_dlg::kCancel), DGI_UI_OK);
  });
  EXPECT_EQ(nResult, 0);
  // Every control writes straight into the host's record, cancelled or not.
  EXPECT_EQ(params.nInterfaceType, c.nType);
  EXPECT_EQ(params.bSetXpnAddress, 1);
}

INSTANTIATE_TEST_SUITE_P(Types, DialogTypeTest,
                         ::testing::Values(TypeCase{xpn_dlg::kTypeAuto, 0, {"57600"}, 0, 3, true},
                                           TypeCase{xpn_dlg::kTypeLiUsb, 4, {"57600"}, 0, 3, true},
                                           TypeCase{xpn_dlg::kTypeLi101F, 3, kAllBauds, 3, 3, true},
                                           TypeCase{xpn_dlg::kTypeLi100F, 2, kAllBauds, 1, 1, true},
                                           TypeCase{xpn_dlg::kTypeLi100, 1, kAllBauds, 0, 0, true},
                                           TypeCase{xpn_dlg::kTypeGenli, 5, {"9600"}, 0, 0, false}),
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
    params.nBaudRateIndex = -1;
    ASSERT_EQ(pDlg->SelectEntry(pDlg, xpn_dlg::kBaudList, c.nEntry), DGI_UI_OK);
    EXPECT_EQ(params.nBaudRateIndex, c.nBaudIndex);
    pDlg->Click(pDlg, xpn_dlg::kCancel);
  });
}

INSTANTIATE_TEST_SUITE_P(Lists, DialogBaudTest,
                         ::testing::Values(BaudCase{xpn_dlg::kTypeAuto, 0, 3},  // "57600" alone keeps 3
                                           BaudCase{xpn_dlg::kTypeLiUsb, 0, 3}, BaudCase{xpn_dlg::kTypeGenli, 0, 0},
                                           BaudCase{xpn_dlg::kTypeLi101F, 0, 0}, BaudCase{xpn_dlg::kTypeLi100F, 2, 2},
                                           BaudCase{xpn_dlg::kTypeLi100, 3, 3}),
                         [](const auto& info) {
                           return "Button" + std::to_string(info.param.nButton) + "_entry" +
                                  std::to_string(info.param.nEntry);
                         });

TEST_F(DialogTest, CheckBoxesAndTheAddressListWriteIntoTheRecord) {
  params.bZ21Mode = 0;
  RunDialog([&](DgiHostDialog* pDlg) {
    EXPECT_EQ(pDlg->Click(pDlg, xpn_dlg::kZ21), DGI_UI_OK);
    EXPECT_EQ(params.bZ21Mode, 1);
    EXPECT_EQ(pDlg->Click(pDlg, xpn_dlg::kZ21), DGI_UI_OK);
    EXPECT_EQ(params.bZ21Mode, 0);

    EXPECT_EQ(pDlg->SelectEntry(pDlg, xpn_dlg::kAddressList, 7), DGI_UI_HIDDEN);
    EXPECT_EQ(pDlg->Click(pDlg, xpn_dlg::kSetAddress), DGI_UI_OK);
    EXPECT_EQ(params.bSetXpnAddress, 1);
    EXPECT_EQ(pDlg->SelectEntry(pDlg, xpn_dlg::kAddressList, 7), DGI_UI_OK);
    EXPECT_EQ(params.nXpnAddress, 7);
    EXPECT_EQ(DialogText(pDlg, xpn_dlg::kAddressList), "07");
    EXPECT_EQ(pDlg->SelectEntry(pDlg, xpn_dlg::kAddressList, 0), DGI_UI_OK);
    EXPECT_EQ(params.nXpnAddress, 0);
    EXPECT_EQ(pDlg->Click(pDlg, xpn_dlg::kSetAddress), DGI_UI_OK);
    EXPECT_EQ(params.bSetXpnAddress, 0);
    EXPECT_EQ(pDlg->IsVisible(pDlg, xpn_dlg::kAddressList), 0);

    // The COM list stays hidden: the scan decides the port.
    EXPECT_EQ(pDlg->SelectEntry(pDlg, xpn_dlg::kComList, 4), DGI_UI_HIDDEN);
    EXPECT_EQ(pDlg->Click(pDlg, xpn_dlg::kCancel), DGI_UI_OK);
  });
}

enum class EndBy { CloseBox, Cancel };

class DialogEndTest : public DialogTest, public ::testing::WithParamInterface<EndBy> {};

TEST_P(DialogEndTest, EndsTheStartWithoutTouchingAnyPort) {
  simtest::SimProcess& sim = StartSim(1, {"--interface", "li-usb"});
  const int32_t nResult = RunDialog([&](DgiHostDialog* pDlg) {
    if (GetParam() == EndBy::CloseBox) pDlg->Close(pDlg);
    else pDlg->Click(pDlg, xpn_dlg::kCancel);
    EXPECT_EQ(pDlg->GetResult(pDlg), 0);
  });
  EXPECT_EQ(nResult, 0);
  EXPECT_EQ(params.hComPort, -1);
  EXPECT_TRUE(SimRx(1).empty());
  EXPECT_EQ(OpenCount(sim.PtyPath()), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, DialogEndTest, ::testing::Values(EndBy::CloseBox, EndBy::Cancel),
                         [](const auto& info) { return info.param == EndBy::CloseBox ? "CloseBox" : "Annuler"; });

TEST_F(DialogTest, OkEndsWithOneAndStarts) {
  StartSim(1, {"--interface", "li-usb"});
  bool bRan = false;
  dialog = [&](DgiHostDialog* pDlg) {
    bRan = true;
    EXPECT_EQ(pDlg->Click(pDlg, xpn_dlg::kOk), DGI_UI_OK);
    EXPECT_EQ(pDlg->GetResult(pDlg), 1);
  };
  EXPECT_EQ(Start(), 1);
  EXPECT_TRUE(bRan);
  EXPECT_EQ(params.nComPort, 1);
}

}  // namespace
}  // namespace e2e
