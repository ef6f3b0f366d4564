// Ferlane's start-up end to end: the real library finds xpnsim behind the
// interface types on pseudo-terminals, through the DDGL_ exports only.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "dialog_ids.h"
#include "ferlane_host.h"

namespace e2e {

namespace xpn_dlg = dgitest::xpn_dlg;
namespace {

using simtest::Hex;
using simtest::HexOf;

// What params.hComPort holds after a start in emulation mode. It differs from 0 (stopped) and from
// -1 (no port found), so the three outcomes can be told apart by the handle alone.
constexpr intptr_t kEmulHandle = 0xF34;

class StartupTest : public FerlaneTest {};

TEST_F(StartupTest, RegisterNamesTheDriverAsTheDumpFileHeaderDoes) {
  const char* sName = nullptr;
  const char* sVersion = nullptr;
  const char** pProtocols = nullptr;
  const char** pLinks = nullptr;
  // The four pointers start as null, so the checks below prove that the call filled them in. Both
  // lists end with a null entry, which is why index 1 is checked as well as index 0.
  f->Register(0, &sName, &sVersion, &pProtocols, &pLinks);
  ASSERT_NE(sName, nullptr);
  ASSERT_NE(sVersion, nullptr);
  EXPECT_STREQ(sName, "Xpressnet (Lenz/Roco)");
  EXPECT_STREQ(sVersion, "V7.04 (2020/05/04)");
  ASSERT_NE(pProtocols, nullptr);
  EXPECT_STREQ(pProtocols[0], "DCC");
  EXPECT_EQ(pProtocols[1], nullptr);
  ASSERT_NE(pLinks, nullptr);
  EXPECT_STREQ(pLinks[0], "RS");
  EXPECT_EQ(pLinks[1], nullptr);
}

// ---- automatic start ---------------------------------------------------------------

TEST_F(StartupTest, AutomaticStartPassesTwoSilentPortsAndFindsTheLiUsbOnCom3) {
  // Sampled before the start because the answer depends on which tests ran earlier in this
  // process: a serial start changes the send table until the library is unloaded. The CV-read
  // check at the end is skipped in that case.
  const bool bTableAsLoaded = !SerialStartSeen();
  SilentPort& com1 = AddSilentPort(1);
  SilentPort& com2 = AddSilentPort(2);
  // 4800 without handshake is a setting that neither probe uses (57600 and 19200), so finding it
  // again after the scan shows a real restore and not a leftover of the last probe.
  for (SilentPort* p : {&com1, &com2}) ASSERT_TRUE(SetLine(p->HeldSlaveFd(), 4800, false));
  simtest::SimProcess& sim = StartSim(3, {"--interface", "li-usb"});

  ASSERT_EQ(Start(), 1);
  EXPECT_EQ(params.nComPort, 3);
  EXPECT_NE(params.hComPort, 0);
  EXPECT_NE(params.hComPort, -1);

  for (SilentPort* p : {&com1, &com2}) {
    // Both probes went out: twice the version request with the prefix at
    // 57600, twice without it at 19200, and no station query after them.
    EXPECT_EQ(HexOf(p->Received()), "FF FE F0 F0 FF FE F0 F0 F0 F0 F0 F0");
    // Both variables start with the opposite of what is expected, so a read that fills in nothing
    // cannot pass.
    unsigned nBaud = 0;
    bool bCrtscts = true;
    ASSERT_TRUE(GetLine(p->HeldSlaveFd(), &nBaud, &bCrtscts));
    EXPECT_EQ(nBaud, 4800u) << "settings of a failed port restored";
    EXPECT_FALSE(bCrtscts);
    EXPECT_EQ(OpenCount(p->SlavePath()), 1) << "only the test's own descriptor is left";
  }

  const Bytes rx = SimRx(3);
  EXPECT_TRUE(Contains(rx, Hex("FF FE F0 F0"))) << HexOf(rx);
  // The station query goes out only where the version request was answered. Its last byte is the
  // XOR of the ones before: 21 ^ 21 = 00.
  EXPECT_TRUE(Contains(rx, Hex("FF FE 21 21 00"))) << HexOf(rx);
  EXPECT_EQ(sim.Ask("baud"), "OK 57600");

  auto box = OnlyBox([&] { f->DisplayServer(&params); });
  ASSERT_TRUE(box);
  EXPECT_EQ(box->sCaption, "XPRESSNET SERVER / LI-USB");
  EXPECT_EQ(box->sText, ServerText("3", "57600", "0", "1.0", "1.1", "LZ 100", "3.6", "XPressNet 3.0", "0"));
  EXPECT_EQ(box->nType, unsigned(DGI_MB_ICONINFORMATION));

  if (bTableAsLoaded) {
    // The CV-read row still waits for an acknowledgement: a lone 61 02 is
    // filed as a message and the command goes on waiting.
    EXPECT_EQ(sim.Ask("answer 61 02"), "OK");
    request = DgiRequest{};
    request.nAddress = 1;
    ASSERT_EQ(f->DirectCVRead(&params, &request), 1);
    EXPECT_TRUE(WaitMessage(RCV_SERVICE_MODE_ENTRY));
    DgiResponse r{};
    // The wait above has to come first: once the 61 02 has arrived as a message, a 0 here means
    // that the command is still open, not that the frame is still on its way.
    EXPECT_EQ(f->GetNextExpectedResponse(&params, &r), 0) << "completion " << r.nCompletion;
  }

  // If the CV read above was made, it is still unanswered here, so the stop also has to succeed
  // with a command in progress.
  EXPECT_EQ(Stop(), 1);
  EXPECT_EQ(params.hComPort, 0);
}

TEST_F(StartupTest, AutomaticStartOnLi101FSetsItsBaudRateAndAdjustsTwoSendRows) {
  simtest::SimProcess& sim = StartSim(1, {"--interface", "li-101f"});
  // Noted before the start, so that the mark is set even if an assertion ends this test early.
  // Tests that run later in the process rely on it.
  NoteSerialStart();
  ASSERT_EQ(Start(), 1);
  EXPECT_EQ(params.nComPort, 1);

  const Bytes rx = SimRx(1);
  // Without the FF FE prefix of the LI-USB, the version request F0 F0 is followed directly by the
  // station query 21 21 00.
  EXPECT_TRUE(Contains(rx, Hex("F0 F0 21 21 00"))) << HexOf(rx);
  // The baud-rate command, closed by its XOR byte: F2 ^ 02 ^ 03 = F3. The simulator changes its
  // own rate on it, which the next check reads back.
  EXPECT_TRUE(Contains(rx, Hex("F2 02 03 F3"))) << HexOf(rx);
  EXPECT_EQ(sim.Ask("baud"), "OK 57600") << "port switched after the acknowledgement";

  auto box = OnlyBox([&] { f->DisplayServer(&params); });
  ASSERT_TRUE(box);
  EXPECT_EQ(box->sCaption, "XPRESSNET SERVER / LI-101F");
  EXPECT_EQ(box->sText, ServerText("1", "57600", "0", "1.0", "1.0", "LZ 100", "3.6", "XPressNet 3.0", "0"));

  // Row SND_DIRECT_CV_READ takes the station's service-mode entry as its answer.
  request = DgiRequest{};
  request.nAddress = 1;
  ASSERT_EQ(f->DirectCVRead(&params, &request), 1);
  auto r = WaitResponse();
  ASSERT_TRUE(r);
  // The same request against an LI-USB gets the service-mode entry as a message and stays open.
  // Here the entry completes the command with OK_RD, which shows that the row was changed.
  EXPECT_EQ(r->nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r->nRcvCode, RCV_SERVICE_MODE_ENTRY);

  // Row SND_ACCESSORY_OPER takes a feedback broadcast of the decoder as its answer.
  EXPECT_EQ(sim.Ask("answer 42 00 01"), "OK");
  // Turnout 1, switched on. Decoders have four turnouts each, so turnouts 1 to 4 belong to decoder
  // 0, the 00 in the 42 00 01 prepared above. That answer must be queued before the request goes
  // out, or the station would reply in its usual way.
  request = DgiRequest{};
  request.nAddress = 1;
  request.nValue2 = 1;
  ASSERT_EQ(f->SetAccessoryState(&params, &request), 1);
  r = WaitResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->nCompletion, DGI_COMP_OK_RD);

  EXPECT_EQ(Stop(), 1);
}

TEST_F(StartupTest, AutomaticStartOnLi100FWithoutBaudRateAnswerStaysAt19200) {
  simtest::SimProcess& sim = StartSim(1, {"--interface", "li-100f"});
  NoteSerialStart();
  ASSERT_EQ(Start(), 1);

  const Bytes rx = SimRx(1);
  // The command is sent to this interface too. With no acknowledgement the driver has to stay at
  // the old rate, because switching alone would cut it off from the interface; the status request
  // at the end shows that both still agree.
  EXPECT_TRUE(Contains(rx, Hex("F2 02 03 F3"))) << HexOf(rx);
  EXPECT_EQ(sim.Ask("baud"), "OK 19200");

  auto box = OnlyBox([&] { f->DisplayServer(&params); });
  ASSERT_TRUE(box);
  EXPECT_EQ(box->sCaption, "XPRESSNET SERVER / LI-100F");
  EXPECT_EQ(box->sText, ServerText("1", "19200", "0", "1.0", "0.3", "LZ 100", "3.6", "XPressNet 3.0", "0"));

  // The station is reachable at that rate.
  ASSERT_EQ(f->CommandStationStatusRequest(&params, &request), 1);
  auto r = WaitResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r->nRcvCode, RCV_CMDSTATION_STATUS);
}

// ---- a type chosen in the dialog ----------------------------------------------------------

TEST_F(StartupTest, Li100ChosenInTheDialogIsProbedAt9600WithoutHandshakeAndWithoutF0) {
  simtest::SimProcess& sim = StartSim(2, {"--interface", "li-100"});
  NoteSerialStart();
  dialog = [](DgiHostDialog* pDlg) {
    EXPECT_EQ(pDlg->Click(pDlg, xpn_dlg::kTypeLi100), DGI_UI_OK);
    // The test selects no rate itself: entry 0 must already be chosen once the type has been
    // clicked. It comes back as nBaudRateIndex 0 and shows as 9600 on the line.
    EXPECT_EQ(pDlg->GetListSelection(pDlg, xpn_dlg::kBaudList), 0);
    EXPECT_EQ(pDlg->Click(pDlg, xpn_dlg::kOk), DGI_UI_OK);
  };
  ASSERT_EQ(Start(), 1);
  EXPECT_EQ(params.nInterfaceType, 1);
  EXPECT_EQ(params.nBaudRateIndex, 0);
  EXPECT_EQ(params.nComPort, 2);

  // Nothing but the station query: no interface version, no line reset traffic.
  EXPECT_EQ(HexOf(SimRx(2)), "21 21 00");
  EXPECT_EQ(sim.Ask("baud"), "OK 9600");

  auto box = OnlyBox([&] { f->DisplayServer(&params); });
  ASSERT_TRUE(box);
  EXPECT_EQ(box->sCaption, "XPRESSNET SERVER / LI-100");

  ASSERT_EQ(Stop(), 1);
  // Read through the path after the stop, so these are the settings the driver leaves behind. The
  // handshake flag starts as true so that only a real read can clear it.
  unsigned nBaud = 0;
  bool bCrtscts = true;
  ASSERT_TRUE(GetLineOfPath(sim.PtyPath(), &nBaud, &bCrtscts));
  EXPECT_EQ(nBaud, 9600u);
  EXPECT_FALSE(bCrtscts) << "LI-100 runs without handshake";
}

// ---- the address step ------------------------------------------------------------------------

struct AddressCase {
  // Passed to the simulator as --interface. It also decides whether the start counts as a serial
  // one and becomes part of the test's name.
  const char* sInterface;
  int nEntry;          // position in the address list
  const char* sFrame;  // what goes out, or null for no address command
  int32_t nReported;   // nXpnAddress afterwards
};

class AddressStepTest : public FerlaneTest, public ::testing::WithParamInterface<AddressCase> {};

// The interface begins with address 30, which no case selects, so the value in nXpnAddress
// afterwards tells its source: 30 came from the interface, another number from the chosen list
// entry.
TEST_P(AddressStepTest, GivesTheInterfaceItsAddressAndKeepsTheOneItReports) {
  const AddressCase& c = GetParam();
  StartSim(1, {"--interface", c.sInterface, "--if-address", "30"});
  if (std::string(c.sInterface) != "li-usb") NoteSerialStart();
  const int nEntry = c.nEntry;
  dialog = [nEntry](DgiHostDialog* pDlg) {
    // The address list stays hidden until the set-address box is clicked, so the click must come
    // before the selection. Enter then confirms the dialog as the OK button would.
    EXPECT_EQ(pDlg->IsVisible(pDlg, xpn_dlg::kAddressList), 0);
    EXPECT_EQ(pDlg->Click(pDlg, xpn_dlg::kSetAddress), DGI_UI_OK);
    EXPECT_EQ(pDlg->IsVisible(pDlg, xpn_dlg::kAddressList), 1);
    EXPECT_EQ(pDlg->SelectEntry(pDlg, xpn_dlg::kAddressList, nEntry), DGI_UI_OK);
    EXPECT_EQ(pDlg->PressEnter(pDlg), DGI_UI_OK);
  };
  ASSERT_EQ(Start(), 1);
  EXPECT_EQ(params.bSetXpnAddress, 1);
  const Bytes rx = SimRx(1);
  if (c.sFrame != nullptr) {
    EXPECT_TRUE(Contains(rx, Hex(c.sFrame))) << HexOf(rx);
  } else {
    // The first two bytes are enough here: they begin an address command whatever address follows,
    // so none of any kind may have gone out.
    EXPECT_FALSE(Contains(rx, Hex("F2 01"))) << HexOf(rx);
  }
  EXPECT_EQ(params.nXpnAddress, c.nReported);
  auto box = OnlyBox([&] { f->DisplayServer(&params); });
  ASSERT_TRUE(box);
  // The display shows an address only where the command was sent. For li-100f with entry 9,
  // nXpnAddress holds the chosen 9 while the display still says 0.
  const std::string sAddressLine =
      "Interface address:\t\t\t" + std::to_string(c.sFrame != nullptr ? c.nReported : 0) + "\n";
  EXPECT_NE(box->sText.find(sAddressLine), std::string::npos) << box->sText;
}

// Entry 0 sends address 00, which the interface does not adopt: it reports its own 30. Entry 5
// gives F2 ^ 01 ^ 05 = F6 as the closing byte, entry 7 gives F4, and the LI-USB frame has FF FE in
// front, which is not part of the XOR.
INSTANTIATE_TEST_SUITE_P(Interfaces, AddressStepTest,
                         ::testing::Values(AddressCase{"li-101f", 0, "F2 01 00 F3", 30},  // "Inchangée"
                                           AddressCase{"li-101f", 5, "F2 01 05 F6", 5},
                                           AddressCase{"li-usb", 7, "FF FE F2 01 07 F4", 7},
                                           AddressCase{"li-100f", 9, nullptr, 9}),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in a test
                           // name, so the hyphen has to go: li-101f with entry 5 becomes
                           // li101f_entry5.
                           std::string s =
                               std::string(info.param.sInterface) + "_entry" + std::to_string(info.param.nEntry);
                           std::erase(s, '-');
                           return s;
                         });

TEST_F(StartupTest, FailedAddressStepLeavesThePortOpenForTheStop) {
  simtest::SimProcess& sim = StartSim(1, {"--interface", "li-101f"});
  NoteSerialStart();
  // The probe is answered as usual, the baud-rate command acknowledged but
  // not carried out: the address command then arrives at a rate the
  // interface does not hear.
  for (const char* sAnswer : {"answer 02 10 10", "answer 63 21 36 00", "answer F2 02 03"})
    ASSERT_EQ(sim.Ask(sAnswer), "OK");
  // No entry is selected before Enter, so the address command carries the 00 of entry 0, the F2 01
  // 00 F3 looked for below.
  dialog = [](DgiHostDialog* pDlg) {
    pDlg->Click(pDlg, xpn_dlg::kSetAddress);
    pDlg->PressEnter(pDlg);
  };
  EXPECT_EQ(Start(), 0);
  EXPECT_TRUE(Contains(SimRx(1), Hex("F2 01 00 F3")));
  // Unlike a scan that finds nothing, which leaves -1, a failure at this late step returns 0 with
  // a real handle still in hComPort. A host must therefore call the stop even though the start
  // failed, or the port stays open.
  EXPECT_NE(params.hComPort, 0);
  EXPECT_NE(params.hComPort, -1);
  EXPECT_EQ(params.nComPort, 1);
  // The one descriptor on the pty is the driver's; it is gone after the stop.
  EXPECT_EQ(OpenCount(sim.PtyPath()), 1);

  EXPECT_EQ(Stop(), 1);
  EXPECT_EQ(params.hComPort, 0);
  EXPECT_EQ(OpenCount(sim.PtyPath()), 0);
}

// ---- nothing found ------------------------------------------------------------------------------

TEST_F(StartupTest, NoStationLeavesNoPortOpenAndReportsMinusOne) {
  SilentPort& com1 = AddSilentPort(1);
  ASSERT_TRUE(SetLine(com1.HeldSlaveFd(), 4800, false));
  // Cleared beforehand, so that the -1 below can only have been written by the failed start.
  params.hComPort = 0;
  EXPECT_EQ(Start(), 0);
  EXPECT_EQ(params.hComPort, -1);
  EXPECT_EQ(params.nComPort, 0);

  unsigned nBaud = 0;
  bool bCrtscts = true;
  ASSERT_TRUE(GetLine(com1.HeldSlaveFd(), &nBaud, &bCrtscts));
  EXPECT_EQ(nBaud, 4800u);
  EXPECT_FALSE(bCrtscts);
  // The remaining descriptor is the one the test holds itself; a port left open by the driver
  // would make it two.
  EXPECT_EQ(OpenCount(com1.SlavePath()), 1);

  // Not running: these show nothing.
  f->DisplayServer(&params);
  f->DisplayServerStatus(&params);
  f->DisplayStatistics(&params);
  EXPECT_TRUE(boxes.All().empty());
  // A stop after a failed start still reports success and turns the -1 back into 0.
  EXPECT_EQ(Stop(), 1);
  EXPECT_EQ(params.hComPort, 0);
}

// ---- the dump file ----------------------------------------------------------------------------------

std::string Summary(const std::string& sSent, const std::string& sFree) {
  // Only the numbers of sent commands and free contexts vary. The result is compared with the file
  // byte for byte, so wording, spelling and column spacing must stay exactly as they are here.
  return "Total Nb of commands sent:             " + sSent +
         "\nTotal Nb of errors:                    0\nTotal Nb of messages reveived:         0\n"
         "Total Nb of Cmd Busy Msg:              0\nTotal Nb of ununderstood Msg:          0\n"
         "Total Nb of overflows:                 0/0/0\nMean execution time (ticks):           0.000000\n"
         "Current Nb of active commands:         0\nCurrent Nb of pending commands:        0\n"
         "Current Nb of errors in error list:    0\nCurrent Nb of messages in msg list:    0\n"
         "Current Nb of free CmdCtxt:            " +
         sFree + "\n";
}

// At the stop the file receives, in this order, the opening line of the command dump, its entries,
// its closing line, this separator and the summary. Tail() and the tests below rely on that order.
const std::string kSeparator = "\n===============================================\n";
const std::string kCmdDumpOpen = "\n=================CMD DUMP===================\n";
const std::string kCmdDumpClose = "============================================\n";

// What follows the last command-FIFO dump of the file.
std::string Tail(const std::string& sFile) {
  // Searched from the end, because only the last dump is followed by the summary.
  const size_t nOpen = sFile.rfind(kCmdDumpOpen);
  if (nOpen == std::string::npos) return {};
  const size_t nClose = sFile.find(kCmdDumpClose, nOpen + kCmdDumpOpen.size());
  // An incomplete dump gives an empty string, which the callers' comparisons then report as a
  // failure.
  if (nClose == std::string::npos) return {};
  return sFile.substr(nClose + kCmdDumpClose.size());
}

// One run of the dump test: how many status requests are made, and that same number as text, the
// way the summary prints it.
struct DumpCase {
  int nCommands;
  const char* sSent;
};

class DumpFileTest : public FerlaneTest, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(DumpFileTest, HoldsTheHeaderAndEndsWithTheFifoAndTheSummary) {
  StartSim(1, {"--interface", "li-usb"});
  params.bDumpFile = 1;
  ASSERT_EQ(Start(), 1);
  const std::string kHeader = "DLL Xpressnet (Lenz/Roco) V7.04 (2020/05/04) \n";
  // Read while the driver is still running: the header must already be in the file at this point,
  // with nothing after it.
  EXPECT_EQ(ReadFile(DumpFilePath()), kHeader);

  // Each response is collected before the next request is made, so nothing is active or pending at
  // the stop and the zeros in Summary() hold.
  for (int i = 0; i < GetParam().nCommands; i++) {
    ASSERT_EQ(f->CommandStationStatusRequest(&params, &request), 1);
    auto r = WaitResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->nCompletion, DGI_COMP_OK_RD);
  }
  ASSERT_EQ(Stop(), 1);

  const std::string sFile = ReadFile(DumpFilePath());
  EXPECT_EQ(sFile.substr(0, kHeader.size()), kHeader);
  const std::string sTail = Tail(sFile);
  ASSERT_EQ(sTail.substr(0, kSeparator.size()), kSeparator) << sTail;
  const std::string sSummary = sTail.substr(kSeparator.size());
  std::smatch m;
  // The number of free contexts cannot be known beforehand, so it is taken from the file and put
  // into the expected text. The comparison then covers everything except that one figure.
  ASSERT_TRUE(std::regex_search(sSummary, m, std::regex("free CmdCtxt: +([0-9]+)\n$"))) << sSummary;
  EXPECT_EQ(sSummary, Summary(GetParam().sSent, m[1].str()));
  EXPECT_EQ(sSummary.find("nan"), std::string::npos);
  // Contexts used by completed commands must be back in the free list. Without commands there may
  // be none, so zero is accepted in that case.
  if (GetParam().nCommands > 0) {
    EXPECT_GE(std::stoi(m[1].str()), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, DumpFileTest,
                         ::testing::Values(DumpCase{0, "0"},  // 0 / 0 shown as 0.000000
                                           DumpCase{2, "2"}),
                         [](const auto& info) { return "After" + std::to_string(info.param.nCommands); });

TEST_F(StartupTest, WithoutDumpFileRequestNoFileIsCreated) {
  StartSim(1, {"--interface", "li-usb"});
  ASSERT_EQ(Start(), 1);
  ASSERT_EQ(Stop(), 1);
  EXPECT_FALSE(std::filesystem::exists(DumpFilePath()));
}

// Something other than a file of its own under the dump file's name: the
// driver runs without a dump and touches nothing else (a link is not
// followed, a FIFO does not hold the start).
TEST_F(StartupTest, ADumpFileNameTakenByALinkOrAFifoGivesARunWithoutDump) {
  namespace fs = std::filesystem;
  StartSim(1, {"--interface", "li-usb"});
  const fs::path xOther = InWorkDir("other.txt");
  // The test never creates this file itself. It would exist only if the driver had written through
  // the dangling link.
  const fs::path xMade = InWorkDir("made-by-the-link.txt");
  struct Case {
    const char* sName;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"link to another file", [&](const fs::path& p) { fs::create_symlink(xOther, p); }},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(xMade, p); }},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sName);
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the driver starts.
    std::ofstream(xOther) << "keep me\n";
    // Removes the link itself, not its target, and does nothing if the name is free, as in the
    // first round. It must come before make(), because neither a link nor a FIFO can be created
    // under a name already taken.
    fs::remove(DumpFilePath());
    c.make(DumpFilePath());
    params.bDumpFile = 1;
    // For the FIFO this call is the real check: a plain open for writing waits until a reader
    // appears, and there is none here.
    ASSERT_EQ(Start(), 1);
    ASSERT_EQ(f->CommandStationStatusRequest(&params, &request), 1);
    auto r = WaitResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->nCompletion, DGI_COMP_OK_RD);
    ASSERT_EQ(Stop(), 1);
    EXPECT_EQ(ReadFile(xOther), "keep me\n");
    EXPECT_FALSE(fs::exists(xMade));
  }
  // Clears away the FIFO of the last round.
  fs::remove(DumpFilePath());
}

// ---- emulation mode ----------------------------------------------------------------------------------

struct EmulCase {
  int32_t bZ21;
  const char* sText;
};

class EmulationStartTest : public FerlaneTest, public ::testing::WithParamInterface<EmulCase> {};

TEST_P(EmulationStartTest, RunsWithoutAnyPort) {
  // A port that would answer must not even be opened.
  simtest::SimProcess& sim = StartSim(1, {"--interface", "li-usb"});
  params.bEmulate = 1;
  params.bZ21Mode = GetParam().bZ21;
  ASSERT_EQ(Start(), 1);
  // The handle is only a marker: the simulator has received nothing and no descriptor is open on
  // its pty.
  EXPECT_EQ(params.hComPort, kEmulHandle);
  EXPECT_TRUE(SimRx(1).empty());
  EXPECT_EQ(OpenCount(sim.PtyPath()), 0);
  // This test does not set bDumpFile; emulation creates the file without being asked.
  ASSERT_TRUE(std::filesystem::exists(DumpFilePath()));
  EXPECT_EQ(ReadFile(DumpFilePath()), "") << "no header line in emulation mode";

  auto box = OnlyBox([&] { f->DisplayServer(&params); });
  ASSERT_TRUE(box);
  // The simulator is an LI-USB, yet the caption says LI-101F, so it does not come from detecting
  // an interface.
  EXPECT_EQ(box->sCaption, "XPRESSNET SERVER / LI-101F");
  EXPECT_EQ(box->sText, GetParam().sText);

  ASSERT_EQ(f->ResumeOperations(&params, &request), 1);
  auto r = WaitResponse();
  ASSERT_TRUE(r);
  // The command completes although nothing is sent; the simulator's input is checked again after
  // the stop and must still be empty.
  EXPECT_EQ(r->nCompletion, DGI_COMP_OK);

  ASSERT_EQ(Stop(), 1);
  EXPECT_EQ(params.hComPort, 0);
  EXPECT_TRUE(SimRx(1).empty());
  const std::string sFile = ReadFile(DumpFilePath());
  // With a start position of 0, rfind matches only at the very beginning, so this tests for a
  // prefix.
  EXPECT_EQ(sFile.rfind(kCmdDumpOpen, 0), 0u) << "the file starts with the stop-time dump";
  EXPECT_NE(Tail(sFile).find("Total Nb of commands sent:             1\n"), std::string::npos) << sFile;
}

INSTANTIATE_TEST_SUITE_P(Z21, EmulationStartTest,
                         ::testing::Values(EmulCase{0, "EMULATION MODE"}, EmulCase{1, "EMULATION MODE Z21/E7"}),
                         [](const auto& info) { return info.param.bZ21 ? "Z21" : "Plain"; });

TEST_F(StartupTest, RealStartAfterAnEmulatedOneTalksToTheStation) {
  params.bEmulate = 1;
  ASSERT_EQ(Start(), 1);
  ASSERT_EQ(Stop(), 1);

  simtest::SimProcess& sim = StartSim(1, {"--interface", "li-usb"});
  // Starts from fresh parameters, which drops the emulation flag and whatever else the first run
  // left in them.
  params = ServerParams{};
  ASSERT_EQ(Start(), 1);
  ASSERT_EQ(f->CommandStationStatusRequest(&params, &request), 1);
  auto r = WaitResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->nCompletion, DGI_COMP_OK_RD);
  // A response alone would not prove a real run, since emulation completes commands too. The frame
  // on the line does: prefix FF FE, then 21 24 and their XOR, 05.
  EXPECT_TRUE(Contains(SimRx(1), Hex("FF FE 21 24 05"))) << "the command reached the wire";
  auto box = OnlyBox([&] { f->DisplayServer(&params); });
  ASSERT_TRUE(box);
  EXPECT_EQ(box->sText.find("EMULATION"), std::string::npos);
  (void)sim;
}

// No response would ever come for a request made while the driver is
// stopped, so none is accepted then.
TEST_F(StartupTest, RequestsAreRefusedBeforeTheStartAndAfterTheStop) {
  EXPECT_EQ(f->CommandStationStatusRequest(&params, &request), 0);
  params.bEmulate = 1;
  ASSERT_EQ(Start(), 1);
  // Accepted in emulation, so no simulator is needed. Its response is deliberately not collected:
  // after the stop the last poll must return 0, so nothing is carried over from the ended run.
  EXPECT_EQ(f->CommandStationStatusRequest(&params, &request), 1);
  ASSERT_EQ(Stop(), 1);
  EXPECT_EQ(f->CommandStationStatusRequest(&params, &request), 0);
  DgiResponse r{};
  EXPECT_EQ(f->GetNextExpectedResponse(&params, &r), 0);
}

// ---- the dialog without a host dialog ---------------------------------------------------------------

TEST_F(StartupTest, WithoutAHostDialogTheAutomaticChoicesAreConfirmed) {
  StartSim(1, {"--interface", "li-usb"});
  // Boxes still recorded, the dialog left to the driver's default.
  dgitest::HostUiScope ui(f->SetHostUi, {[this](const std::string& sText, const std::string& sCaption, uint32_t n) {
                                           boxes.Add(Box{sText, sCaption, n});
                                           return DGI_ID_OK;
                                         },
                                         nullptr});
  // All three values differ from the automatic choices, so the checks below show that the start
  // replaced them: type 5 becomes 0, rate index 0 becomes 3, and the address step is switched off.
  params.nInterfaceType = 5;
  params.nBaudRateIndex = 0;
  params.bSetXpnAddress = 1;
  ASSERT_EQ(Start(), 1);
  EXPECT_EQ(params.nInterfaceType, 0);
  EXPECT_EQ(params.nBaudRateIndex, 3);
  EXPECT_EQ(params.bSetXpnAddress, 0);
  EXPECT_EQ(params.nComPort, 1);
}

}  // namespace
}  // namespace e2e
