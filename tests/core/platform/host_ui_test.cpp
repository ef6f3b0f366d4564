// Message boxes and modal dialogs on POSIX: routed to a host UI, or the
// defaults (one line on standard error; Enter on the dialog).
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "dgi_hostui.h"
#include "platform.h"
#include "test_support.h"

namespace {

using dgitest::DialogListEntries;
using dgitest::DialogText;
using dgitest::HostUiHandlers;
using dgitest::HostUiScope;

// ---- message boxes -----------------------------------------------------------------

TEST(MessageBoxUi, GoesToTheHostWithTextCaptionAndType) {
  std::vector<std::string> seen;
  unsigned nType = 0;
  // The handlers go in as a pair, message box first and dialog second. The dialog one stays null
  // because no dialog is opened here.
  HostUiScope ui(DGI_SetHostUi, {[&](const std::string& sText, const std::string& sCaption, uint32_t n) {
                                   seen = {sText, sCaption};
                                   nType = n;
                                   return DGI_ID_NO;
                                 },
                                 nullptr});
  testing::internal::CaptureStderr();
  const int r = plat::MessageBox(nullptr, "COULD NOT TERMINATE COMM THREAD", "XPRESSNET SERVER",
                                 plat::kMbYesNo | plat::kMbIconQuestion);
  // Reading the capture also ends it. Empty output shows that a box taken by the host is not
  // printed on standard error as well.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(r, plat::kIdNo);
  EXPECT_EQ(seen, (std::vector<std::string>{"COULD NOT TERMINATE COMM THREAD", "XPRESSNET SERVER"}));
  EXPECT_EQ(nType, plat::kMbYesNo | plat::kMbIconQuestion);
}

// A box type and the answer expected for it when no host is set: the button that the type's flags
// make the default.
struct DefaultRow {
  unsigned nType;
  int nAnswer;
};

// The low flags choose the set of buttons and a DEFBUTTON flag moves the default along it: Yes/No
// with the second button gives No, Yes/No/Cancel with the third gives Cancel. Without such a flag
// the first button answers.
constexpr DefaultRow kDefaults[] = {
    {DGI_MB_OK | DGI_MB_ICONINFORMATION, DGI_ID_OK},
    {DGI_MB_OKCANCEL, DGI_ID_OK},
    {DGI_MB_YESNO | DGI_MB_ICONQUESTION, DGI_ID_YES},
    {DGI_MB_YESNO | DGI_MB_DEFBUTTON2, DGI_ID_NO},
    {DGI_MB_YESNOCANCEL | DGI_MB_DEFBUTTON3, DGI_ID_CANCEL},
    {DGI_MB_ABORTRETRYIGNORE, DGI_ID_ABORT},
    {DGI_MB_RETRYCANCEL, DGI_ID_RETRY},
    {DGI_MB_OK | DGI_MB_DEFBUTTON2, DGI_ID_OK},  // no second button: the first
};

TEST(MessageBoxUi, WithoutHostOneLineOnStderrAndTheDefaultButton) {
  DGI_SetHostUi(nullptr);
  for (const DefaultRow& r : kDefaults) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(plat::MessageBox(nullptr, "CANNOT WRITE <s> command", "", r.nType), r.nAnswer) << r.nType;
    // An empty caption still leaves its separator, so the line begins with a colon and a space.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ": CANNOT WRITE <s> command\n");
  }
  testing::internal::CaptureStderr();
  plat::MessageBox(nullptr, "Total Nb of commands sent: 3\nTotal Nb of errors: 0\n", "STATISTICS", plat::kMbOk);
  // Line ends inside the text are written as a backslash and an n, which keeps the box on one
  // line. The two in this text come out escaped, and the one real line end closes the output.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "STATISTICS: Total Nb of commands sent: 3\\nTotal Nb of errors: 0\\n\n");
}

TEST(MessageBoxUi, ShortRecordOfAnOlderHostLeavesTheMissingCallbacksUnset) {
  struct Seen {
    int nBoxes = 0;
  } seen;
  DgiHostUi ui{};
  // The size stops just before RunDialog, so the record counts as ending there even though the
  // memory behind it exists.
  ui.nSize = offsetof(DgiHostUi, RunDialog);  // knows no dialogs
  ui.pUser = &seen;
  // A plain function pointer can't capture, so the counter is reached through pUser, which comes
  // back as the first argument.
  ui.ShowMessage = [](void* p, void*, const char*, const char*, uint32_t) -> int32_t {
    ++static_cast<Seen*>(p)->nBoxes;
    return DGI_ID_OK;
  };
  // Set on purpose although nSize excludes it: calling it would mean that the size was ignored,
  // and the test fails at once.
  ui.RunDialog = [](void*, void*, DgiHostDialog*) { FAIL() << "beyond nSize"; };
  DGI_SetHostUi(&ui);
  plat::MessageBox(nullptr, "x", "y", plat::kMbOk);
  EXPECT_EQ(seen.nBoxes, 1);
  const plat::ControlTemplate ok[] = {{200, plat::ControlKind::DefButton, "OK"}};
  const plat::DialogTemplate tmpl{1, "T", ok, 1};
  // The control's id is in the low 16 bits of w. Ending with 9, a value used for nothing else
  // here, shows that the press of button 200 came through this procedure.
  auto proc = [](plat::Dialog* d, unsigned msg, uintptr_t w, intptr_t) -> intptr_t {
    if (msg == plat::kWmCommand && (w & 0xFFFF) == 200) plat::EndDialog(d, 9);
    return 0;
  };
  EXPECT_EQ(plat::DialogBoxParam(nullptr, tmpl, proc, 0), 9);  // the default confirmation
  // The host's pUser points to a local of this test, so the host is taken out before that local
  // goes away.
  DGI_SetHostUi(nullptr);
}

// ---- a start dialog ------------------------------------------------------------------

enum : int {
  // The three interface radio buttons must keep consecutive ids, as the procedure derives the type
  // by subtracting kRadioAuto: 11 gives 0, 12 gives 1, 13 gives 2. Ids must also fit in 16 bits,
  // the share of wParam they travel in.
  kGroup = 10,
  kRadioAuto = 11,
  kRadioUsb = 12,
  kRadioGen = 13,
  kBaudLabel = 20,
  kBaudList = 21,
  kAddrCheck = 22,
  kAddrList = 23,
  kModules = 24,
  kSpeedA = 31,
  kSpeedB = 32,
  kOk = 200,
  kCancel = 201,
};

// The order matters: other controls stand between the two runs of radio buttons, and the tests
// expect a click in one run to leave the other as it is.
const plat::ControlTemplate kControls[] = {
    {kGroup, plat::ControlKind::GroupBox, "TYPE D'INTERFACE"},
    {kRadioAuto, plat::ControlKind::RadioButton, "Auto"},
    {kRadioUsb, plat::ControlKind::RadioButton, "USB"},
    {kRadioGen, plat::ControlKind::RadioButton, "GEN"},
    {kBaudLabel, plat::ControlKind::Static, "BAUD RATE"},
    {kBaudList, plat::ControlKind::DropDownList, nullptr},
    {kAddrCheck, plat::ControlKind::CheckBox, "ADR. XPNET"},
    {kAddrList, plat::ControlKind::DropDownList, nullptr},
    {kModules, plat::ControlKind::Edit, nullptr},
    {kSpeedA, plat::ControlKind::RadioButton, "A"},  // a second group
    {kSpeedB, plat::ControlKind::RadioButton, "B"},
    {kOk, plat::ControlKind::DefButton, "OK"},
    {kCancel, plat::ControlKind::Button, "Annuler"},
};
const plat::DialogTemplate kTemplate{20500, "INTERFACE TEST", kControls, int(std::size(kControls))};

// What the procedure keeps between messages, and what the tests read afterwards. Its address
// travels as the dialog's parameter, so it must outlive the dialog. The -1 values mean that
// nothing has been set yet.
struct DialogState {
  std::vector<std::pair<unsigned, uintptr_t>> xMessages;  // (msg, wParam) after the opening
  intptr_t nInitParam = 0;
  int nType = -1;
  int nBaudIndex = -1;
  bool bSetAddress = false;
  int nAddress = -1;
  int nModules = 4;
  bool bHandleClose = false;
};

// Fills the controls at the opening, then records each later message before acting on it. A result
// of 1 marks a message as dealt with, which matters for the close box: 0 there leads to a cancel
// command.
intptr_t TestDialogProc(plat::Dialog* d, unsigned msg, uintptr_t wParam, intptr_t lParam) {
  auto* st = reinterpret_cast<DialogState*>(plat::DialogParam(d));
  if (msg == plat::kWmInitDialog) {
    st->nInitParam = lParam;
    plat::CheckControl(d, kRadioAuto, true);
    st->nType = 0;
    plat::AddListString(d, kBaudList, "57600");
    plat::SelectListItem(d, kBaudList, 0);
    // Set by hand and not read from the list, which holds a single entry at this point with index
    // 0. 57600 has index 3 in the full list that a radio click fills in.
    st->nBaudIndex = 3;
    // The literal is split because a hex escape takes in all hex digits that follow, and the final
    // e is one.
    plat::AddListString(d, kAddrList,
                        "Inchang\xE9"
                        "e");
    for (const char* s : {"01", "02", "03"}) plat::AddListString(d, kAddrList, s);
    plat::SelectListItem(d, kAddrList, 0);
    st->nAddress = 0;
    // Hidden until the check box is clicked; while hidden, the host's attempts to select in it are
    // refused.
    plat::ShowControl(d, kAddrList, false);
    plat::SetControlText(d, kModules, std::to_string(st->nModules));
    plat::CheckControl(d, kSpeedA, true);
    return 0;
  }
  // Placed after the opening's return, so the lists the tests compare don't start with the opening
  // message.
  st->xMessages.emplace_back(msg, wParam);
  if (msg == plat::kWmClose) {
    // Left unhandled, the close box comes back as a command with kIdCancelButton, which ends the
    // dialog with 0 further down.
    if (!st->bHandleClose) return 0;
    plat::EndDialog(d, 7);
    return 1;
  }
  if (msg != plat::kWmCommand) return 0;
  // Undoes the packing of Command(): the id from the low 16 bits, the notification code from the
  // bits above.
  const int nId = int(wParam & 0xFFFF);
  const unsigned nCode = unsigned(wParam >> 16);
  switch (nId) {
    case kRadioAuto:
    case kRadioUsb:
    case kRadioGen:
      st->nType = nId - kRadioAuto;
      // Clearing also drops the selection, so it is set again after the refill: index 1, 19200.
      // These calls from inside the procedure bring no selection message, and nBaudIndex is
      // therefore updated by hand.
      plat::ClearList(d, kBaudList);
      for (const char* s : {"9600", "19200", "38400", "57600"}) plat::AddListString(d, kBaudList, s);
      plat::SelectListItem(d, kBaudList, 1);
      st->nBaudIndex = 1;
      plat::ShowControl(d, kAddrCheck, nId != kRadioGen);
      return 0;
    case kAddrCheck:
      st->bSetAddress = plat::IsControlChecked(d, kAddrCheck);
      plat::ShowControl(d, kAddrList, st->bSetAddress);
      return 0;
    case kBaudList:
      if (nCode == plat::kCbnSelChange) st->nBaudIndex = plat::GetListSelection(d, kBaudList);
      return 0;
    case kAddrList:
      if (nCode == plat::kCbnSelChange) st->nAddress = plat::GetListSelection(d, kAddrList);
      return 0;
    case kModules:
      // The number is checked when the field loses the focus and not on each change, so a
      // half-typed value is not rejected.
      if (nCode == plat::kEnKillFocus) {
        const std::string s = plat::GetControlText(d, kModules);
        char* pEnd = nullptr;
        const long n = std::strtol(s.c_str(), &pEnd, 10);
        // Text without a leading number, or a number outside 0 to 16, leaves nModules alone. With
        // 4 stored, "17" is refused and "12" is taken.
        if (pEnd != s.c_str() && n >= 0 && n <= 16) st->nModules = int(n);
        // Written back in both cases: a refused entry is replaced by the stored number, an
        // accepted one by its plain form, so "07" shows as "7".
        plat::SetControlText(d, kModules, std::to_string(st->nModules));
      }
      return 0;
    case kOk: plat::EndDialog(d, 1); return 1;
    case kCancel:
    // The cancel command made from the close box ends the dialog just as the Annuler button does,
    // with 0.
    case plat::kIdCancelButton: plat::EndDialog(d, 0); return 1;
  }
  return 0;
}

// Packs a command's wParam as Win32 does, code above bit 16 and id below. With code 0 the result
// is the id itself.
uintptr_t Command(int nId, unsigned nCode) { return (uintptr_t(nCode) << 16) | unsigned(nId); }

class DialogUi : public testing::Test {
 protected:
  // Shows the dialog once with the given function as its host and returns the dialog's result. The
  // messages gather in st_, so a test that runs it twice must reset st_ in between.
  intptr_t Run(std::function<void(DgiHostDialog*)> host) {
    HostUiScope ui(DGI_SetHostUi, {nullptr, std::move(host)});
    return plat::DialogBoxParam(nullptr, kTemplate, TestDialogProc, reinterpret_cast<intptr_t>(&st_));
  }
  DialogState st_;
};

TEST_F(DialogUi, HostSeesTheStateTheOpeningLeft) {
  const intptr_t r = Run([](DgiHostDialog* p) {
    EXPECT_EQ(p->nResourceId, 20500);
    EXPECT_STREQ(p->sCaption, "INTERFACE TEST");
    ASSERT_EQ(p->GetControlCount(p), int32_t(std::size(kControls)));
    EXPECT_EQ(p->GetControlId(p, 0), kGroup);
    // This call takes a position, and 99 lies beyond the 13 controls. The calls after it take an
    // id, hence the different error for an unknown one.
    EXPECT_EQ(p->GetControlId(p, 99), DGI_UI_BAD_INDEX);
    EXPECT_EQ(p->GetControlKind(p, kModules), DGI_CTL_EDIT);
    EXPECT_EQ(p->GetControlKind(p, 4711), DGI_UI_NO_CONTROL);
    EXPECT_EQ(p->IsChecked(p, kRadioAuto), 1);
    EXPECT_EQ(p->IsChecked(p, kRadioUsb), 0);
    EXPECT_EQ(p->IsVisible(p, kAddrList), 0);
    EXPECT_EQ(p->IsVisible(p, kAddrCheck), 1);
    EXPECT_EQ(DialogListEntries(p, kBaudList), std::vector<std::string>{"57600"});
    EXPECT_EQ(p->GetListSelection(p, kBaudList), 0);
    EXPECT_EQ(DialogText(p, kBaudList), "57600");  // a list's text is its selection
    EXPECT_EQ(DialogText(p, kAddrList),
              "Inchang\xE9"
              "e");
    EXPECT_EQ(DialogText(p, kModules), "4");
    EXPECT_EQ(DialogText(p, kCancel), "Annuler");
    char sShort[4];
    // Four bytes hold three characters and the terminator. The result is the length of the whole
    // caption, which tells a host how large a buffer it needs.
    EXPECT_EQ(p->GetText(p, kGroup, sShort, sizeof sShort), 16);  // full length, text cut
    EXPECT_STREQ(sShort, "TYP");
    EXPECT_EQ(p->IsEnded(p), 0);
    // Without this click the dialog would be cancelled when the host returns, and the result would
    // be 0 instead of 1.
    EXPECT_EQ(p->Click(p, kOk), DGI_UI_OK);
  });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(st_.nInitParam, reinterpret_cast<intptr_t>(&st_));
}

TEST_F(DialogUi, ClickSelectTypeReachTheProcedureAsWin32Messages) {
  const intptr_t r = Run([](DgiHostDialog* p) {
    // Radio button: checks it, clears its own group only.
    ASSERT_EQ(p->Click(p, kRadioUsb), DGI_UI_OK);
    EXPECT_EQ(p->IsChecked(p, kRadioUsb), 1);
    EXPECT_EQ(p->IsChecked(p, kRadioAuto), 0);
    EXPECT_EQ(p->IsChecked(p, kSpeedA), 1);
    // The new entries are there as soon as Click returns: the procedure has handled the message
    // within the call.
    EXPECT_EQ(DialogListEntries(p, kBaudList), (std::vector<std::string>{"9600", "19200", "38400", "57600"}));
    ASSERT_EQ(p->Click(p, kSpeedB), DGI_UI_OK);
    EXPECT_EQ(p->IsChecked(p, kSpeedA), 0);
    EXPECT_EQ(p->IsChecked(p, kRadioUsb), 1);
    // Drop-down list.
    ASSERT_EQ(p->SelectEntry(p, kBaudList, 3), DGI_UI_OK);
    EXPECT_EQ(DialogText(p, kBaudList), "57600");
    // The four entries have indexes 0 to 3. The refused call sends nothing, as the message list at
    // the end confirms.
    EXPECT_EQ(p->SelectEntry(p, kBaudList, 4), DGI_UI_BAD_INDEX);
    // Check box toggles and shows the address list.
    ASSERT_EQ(p->Click(p, kAddrCheck), DGI_UI_OK);
    EXPECT_EQ(p->IsChecked(p, kAddrCheck), 1);
    ASSERT_EQ(p->IsVisible(p, kAddrList), 1);
    // Index 2 is "02", since the entry for an unchanged address takes index 0.
    ASSERT_EQ(p->SelectEntry(p, kAddrList, 2), DGI_UI_OK);
    // Edit field: a bad value reverts, a good one stays.
    ASSERT_EQ(p->TypeText(p, kModules, "17"), DGI_UI_OK);
    EXPECT_EQ(DialogText(p, kModules), "4");
    ASSERT_EQ(p->TypeText(p, kModules, "12"), DGI_UI_OK);
    EXPECT_EQ(DialogText(p, kModules), "12");
    ASSERT_EQ(p->Click(p, kOk), DGI_UI_OK);
    // The host may still ask for the state and the result after the dialog has ended, as long as
    // its function runs.
    EXPECT_EQ(p->IsEnded(p), 1);
    EXPECT_EQ(p->GetResult(p), 1);
  });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(st_.nType, 1);
  EXPECT_EQ(st_.nBaudIndex, 3);
  EXPECT_TRUE(st_.bSetAddress);
  EXPECT_EQ(st_.nAddress, 2);
  EXPECT_EQ(st_.nModules, 12);
  using plat::kBnClicked, plat::kCbnSelChange, plat::kEnSetFocus, plat::kEnChange, plat::kEnKillFocus;
  // One TypeText makes three messages: focus gained, text changed, focus lost. The text the
  // procedure writes back adds no further change message.
  const std::vector<std::pair<unsigned, uintptr_t>> expected = {
      {plat::kWmCommand, Command(kRadioUsb, kBnClicked)},    {plat::kWmCommand, Command(kSpeedB, kBnClicked)},
      {plat::kWmCommand, Command(kBaudList, kCbnSelChange)}, {plat::kWmCommand, Command(kAddrCheck, kBnClicked)},
      {plat::kWmCommand, Command(kAddrList, kCbnSelChange)}, {plat::kWmCommand, Command(kModules, kEnSetFocus)},
      {plat::kWmCommand, Command(kModules, kEnChange)},      {plat::kWmCommand, Command(kModules, kEnKillFocus)},
      {plat::kWmCommand, Command(kModules, kEnSetFocus)},    {plat::kWmCommand, Command(kModules, kEnChange)},
      {plat::kWmCommand, Command(kModules, kEnKillFocus)},   {plat::kWmCommand, Command(kOk, kBnClicked)},
  };
  EXPECT_EQ(st_.xMessages, expected);
}

TEST_F(DialogUi, WhatAUserCannotPressIsRefusedWithoutAMessage) {
  Run([](DgiHostDialog* p) {
    // The opening hid this list, and nothing in this test shows it again.
    EXPECT_EQ(p->SelectEntry(p, kAddrList, 1), DGI_UI_HIDDEN);
    EXPECT_EQ(p->Click(p, kBaudLabel), DGI_UI_WRONG_KIND);
    EXPECT_EQ(p->Click(p, kModules), DGI_UI_WRONG_KIND);
    EXPECT_EQ(p->SelectEntry(p, kOk, 0), DGI_UI_WRONG_KIND);
    EXPECT_EQ(p->TypeText(p, kBaudList, "x"), DGI_UI_WRONG_KIND);
    EXPECT_EQ(p->Click(p, 4711), DGI_UI_NO_CONTROL);
    ASSERT_EQ(p->Click(p, kRadioGen), DGI_UI_OK);  // hides ADR. XPNET
    EXPECT_EQ(p->Click(p, kAddrCheck), DGI_UI_HIDDEN);
    ASSERT_EQ(p->Click(p, kCancel), DGI_UI_OK);
    // Once ended, the dialog answers with this error even for a button that could be pressed
    // before.
    EXPECT_EQ(p->Click(p, kOk), DGI_UI_ENDED);
    EXPECT_EQ(p->PressEnter(p), DGI_UI_ENDED);
    EXPECT_EQ(p->Close(p), DGI_UI_ENDED);
  });
  EXPECT_EQ(st_.xMessages.size(), 2u);  // the GEN click and Annuler
}

TEST_F(DialogUi, CloseBoxBecomesIdCancelUnlessTheProcedureTakesIt) {
  EXPECT_EQ(Run([](DgiHostDialog* p) { EXPECT_EQ(p->Close(p), DGI_UI_OK); }), 0);
  // The close message comes first and the cancel command second, because the procedure returned 0
  // for the first.
  EXPECT_EQ(st_.xMessages, (std::vector<std::pair<unsigned, uintptr_t>>{
                               {plat::kWmClose, 0}, {plat::kWmCommand, Command(plat::kIdCancelButton, 0)}}));
  // Clears the messages of the first run; without it the count below would include them.
  st_ = {};
  st_.bHandleClose = true;
  EXPECT_EQ(Run([](DgiHostDialog* p) { p->Close(p); }), 7);
  // Taken by the procedure, the close message is not followed by a cancel command.
  EXPECT_EQ(st_.xMessages.size(), 1u);
}

TEST_F(DialogUi, HostThatLeavesTheDialogOpenClosesIt) {
  EXPECT_EQ(Run([](DgiHostDialog* p) { p->Click(p, kRadioUsb); }), 0);
  EXPECT_EQ(st_.xMessages.back(), std::make_pair(plat::kWmCommand, Command(plat::kIdCancelButton, 0)));
}

TEST_F(DialogUi, EnterPressesTheDefaultButton) {
  EXPECT_EQ(Run([](DgiHostDialog* p) {
              p->Click(p, kRadioUsb);
              EXPECT_EQ(p->PressEnter(p), DGI_UI_OK);
            }),
            1);
  EXPECT_EQ(st_.nType, 1);
}

TEST(DialogDefaults, WithoutHostTheOpeningStateIsConfirmed) {
  DGI_SetHostUi(nullptr);
  DialogState st;
  EXPECT_EQ(plat::DialogBoxParam(nullptr, kTemplate, TestDialogProc, reinterpret_cast<intptr_t>(&st)), 1);
  EXPECT_EQ(st.nType, 0);
  EXPECT_EQ(st.nBaudIndex, 3);
  EXPECT_EQ(st.nModules, 4);
  // The confirmation sends one command for the default button and no close message. The values
  // checked above are thus those the opening stored.
  EXPECT_EQ(st.xMessages, (std::vector<std::pair<unsigned, uintptr_t>>{{plat::kWmCommand, Command(kOk, 0)}}));
}

intptr_t EndsOnIdOk(plat::Dialog* d, unsigned msg, uintptr_t w, intptr_t) {
  if (msg == plat::kWmCommand && (w & 0xFFFF) == unsigned(plat::kIdOkButton)) plat::EndDialog(d, 5);
  return 0;
}

intptr_t NeverEnds(plat::Dialog*, unsigned, uintptr_t, intptr_t) { return 0; }

intptr_t EndsAtOpening(plat::Dialog* d, unsigned msg, uintptr_t, intptr_t) {
  if (msg == plat::kWmInitDialog) plat::EndDialog(d, 3);
  return 0;
}

// Neither button is a DefButton, so Enter has no button to press and arrives as kIdOkButton, an id
// the procedure must know by itself.
TEST(DialogDefaults, EnterIsIdOkWithoutDefaultButtonAndAnUnendingDialogFails) {
  DGI_SetHostUi(nullptr);
  const plat::ControlTemplate controls[] = {{60600, plat::ControlKind::Button, "OK"},
                                            {60601, plat::ControlKind::Button, "Quit"}};
  const plat::DialogTemplate tmpl{60500, "INTERFACE DCC++", controls, 2};
  EXPECT_EQ(plat::DialogBoxParam(nullptr, tmpl, EndsOnIdOk, 0), 5);
  testing::internal::CaptureStderr();
  // If the confirmation doesn't end the dialog, the call gives up with -1 and one line on standard
  // error rather than waiting forever.
  EXPECT_EQ(plat::DialogBoxParam(nullptr, tmpl, NeverEnds, 0), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "INTERFACE DCC++: no default button ends this dialog\n");
  // Ended while opening: the host is never asked.
  HostUiScope ui(DGI_SetHostUi, {nullptr, [](DgiHostDialog*) { FAIL() << "dialog had ended"; }});
  EXPECT_EQ(plat::DialogBoxParam(nullptr, tmpl, EndsAtOpening, 0), 3);
}

TEST(DialogOps, ProcedureOperationsFollowWin32) {
  const plat::ControlTemplate controls[] = {{1, plat::ControlKind::RadioButton, "a"},
                                            {2, plat::ControlKind::RadioButton, "b"},
                                            {3, plat::ControlKind::DropDownList, nullptr},
                                            {4, plat::ControlKind::Static, "s"},
                                            {5, plat::ControlKind::DefButton, "OK"}};
  const plat::DialogTemplate tmpl{1, "OPS", controls, 5};
  // All checks run during the opening, where a live dialog is at hand, and the other messages are
  // ignored.
  auto proc = [](plat::Dialog* d, unsigned msg, uintptr_t, intptr_t) -> intptr_t {
    if (msg != plat::kWmInitDialog) return 0;
    // BM_SETCHECK leaves the rest of the group alone.
    plat::CheckControl(d, 1, true);
    // Both buttons stay checked, unlike after a host's click, which clears the rest of the group.
    // A procedure must clear the others itself.
    plat::CheckControl(d, 2, true);
    EXPECT_TRUE(plat::IsControlChecked(d, 1));
    EXPECT_TRUE(plat::IsControlChecked(d, 2));
    EXPECT_EQ(plat::GetListSelection(d, 3), -1);
    plat::AddListString(d, 3, "x");
    plat::AddListString(d, 3, "y");
    plat::SelectListItem(d, 3, 1);
    EXPECT_EQ(plat::GetControlText(d, 3), "y");
    plat::SelectListItem(d, 3, 2);  // out of range: no selection
    EXPECT_EQ(plat::GetListSelection(d, 3), -1);
    plat::SelectListItem(d, 3, 0);
    plat::ClearList(d, 3);
    EXPECT_EQ(plat::GetListSelection(d, 3), -1);
    EXPECT_EQ(plat::GetControlText(d, 3), "");
    plat::SetControlText(d, 4, "changed");
    EXPECT_EQ(plat::GetControlText(d, 4), "changed");
    // Unknown ids: a null window, nothing happens.
    plat::ShowControl(d, 99, false);
    plat::SetControlText(d, 99, "x");
    EXPECT_EQ(plat::GetControlText(d, 99), "");
    EXPECT_FALSE(plat::IsControlChecked(d, 99));
    EXPECT_EQ(plat::GetListSelection(d, 99), -1);
    // Ends the dialog from within the opening. The 11 returned below also shows that the procedure
    // got this far.
    plat::EndDialog(d, 11);
    return 0;
  };
  DGI_SetHostUi(nullptr);
  EXPECT_EQ(plat::DialogBoxParam(nullptr, tmpl, proc, 0), 11);
}

}  // namespace
