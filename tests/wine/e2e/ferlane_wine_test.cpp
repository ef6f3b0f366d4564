// ferlane.dll in a Windows process: started through its real dialog 20500
// on a COM port linked to xpnsim, as an LI-USB found automatically and as
// an LI-101F chosen by hand with its baud-rate switch; requests, responses
// and messages; every display box with its exact text; the dump file.
#include <regex>

#include "dgi_host.h"
#include "wine_session.h"

namespace winetest {
namespace {

using simtest::Hex;
using simtest::HexOf;
using Strings = std::vector<std::string>;

class FerlaneWine : public WineTest {
 protected:
  // Every accepted request counts once in the driver's statistics.
  Record Request(const std::string& sRequest) {
    nSent_++;
    return Run(sRequest);
  }
  int nSent_ = 0;
};

std::string ServerText(const std::string& sCom, const std::string& sBaud, const std::string& sAddress,
                       const std::string& sHw, const std::string& sSw, const std::string& sZ21) {
  return "COM port:\t\t\t" + sCom + "\nBaud rate:    \t\t\t" + sBaud + "\nInterface address:\t\t\t" + sAddress +
         "\nInterface Hw version:    \t\t" + sHw + "\nInterface Sw version:    \t\t" + sSw +
         "\nCommand Station:\t\t\tLZ 100\nCommand Station Sw version:\t\t3.6\n"
         "Protocol:\t\t\t\tXPressNet 3.0\nZ21:\t\t\t\t" +
         sZ21 + "\n";
}

bool Has(const std::string& s, const std::string& sPart) { return s.find(sPart) != std::string::npos; }

// ---- LI-USB, found by the automatic choice -----------------------------------------------

TEST_F(FerlaneWine, LiUsbFoundAutomaticallyOnCom3RunsAScenarioShowsEveryBoxAndWritesTheDumpFile) {
  simtest::SimProcess& sim = StartSim(XPNSIM_PATH, 3, {"--interface", "li-usb"});
  ASSERT_TRUE(StartHost(FERLANE_DLL));
  Ok("set bDumpFile 1");

  // The user looks at the dialog as it opens and confirms it.
  Ok("plan checked:20511 checked:20512 items:20522 visible:20520 visible:20525 checked:20527 checked:20540 click:200");
  const Reply start = Ok("start");
  ASSERT_EQ(start.Result(), 1) << start.sClosing;
  EXPECT_EQ(start.Field("dialogs"), "1");
  EXPECT_EQ(start.Details("obs "),
            (Strings{"dialog INTERFACE LENZ/XPRESSNET", "checked:20511 1", "checked:20512 0", "items:20522 sel=0 57600",
                     "visible:20520 0", "visible:20525 0", "checked:20527 0", "checked:20540 0"}));
  EXPECT_TRUE(start.boxes.empty());
  EXPECT_EQ(start.Field("nComPort"), "3");
  EXPECT_NE(start.Field("hComPort"), "0");
  EXPECT_NE(start.Field("hComPort"), "-1");
  const Bytes rx = SimRx(3);
  EXPECT_TRUE(Contains(rx, Hex("FF FE F0 F0"))) << HexOf(rx);
  EXPECT_TRUE(Contains(rx, Hex("FF FE 21 21 00"))) << HexOf(rx);
  EXPECT_EQ(sim.Ask("baud"), "OK 57600");

  // Locomotive: speed and its information.
  EXPECT_EQ(Request("SetSpeed addr=3 value=2 value2=10 dir=1").nCompletion, DGI_COMP_OK);
  const std::string sLoco = sim.Ask("loco 3");
  EXPECT_TRUE(Has(sLoco, "steps=28") && Has(sLoco, "speed=0x96")) << sLoco;
  Record r = Request("LocoInfoRequest addr=3");
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_NORMAL_LOCO_INFO);
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.tag, (std::vector<int32_t>{0, 0, 0, 3, 0, 0, 0}));
  EXPECT_EQ(r.entries[0].nAddress, 3);
  EXPECT_EQ(r.entries[0].sValue, 10);

  // Accessory: the station's broadcast comes back as a message.
  EXPECT_EQ(Request("SetAccessoryState addr=5 value=1 value2=1").nCompletion, DGI_COMP_OK);
  auto m = TakeMessage(RCV_ACCESSORY_BROADCAST);
  ASSERT_TRUE(m);
  ASSERT_FALSE(m->entries.empty());
  EXPECT_EQ(m->entries[0].nAddress, 4);
  EXPECT_EQ(m->entries[0].sValue, 2);

  // Feedback: an input occupied on the layout, then asked for.
  EXPECT_EQ(sim.Ask("occupy 515"), "OK");
  m = TakeMessage(RCV_DETECTOR_BROADCAST);
  ASSERT_TRUE(m);
  ASSERT_FALSE(m->entries.empty());
  EXPECT_EQ(m->entries[0].nAddress, 512);
  EXPECT_EQ(m->entries[0].sValue, 4);
  r = Request("DetectorInfoRequest addr=515 kind=9");
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_DETECTOR_INFO);
  ASSERT_FALSE(r.entries.empty());
  EXPECT_EQ(r.entries[0].sValue, 4);

  // Power off and back, each with its broadcast.
  EXPECT_EQ(Request("PowerOff").nCompletion, DGI_COMP_OK);
  EXPECT_TRUE(TakeMessage(RCV_TRACK_POWER_OFF));
  EXPECT_EQ(Request("ResumeOperations").nCompletion, DGI_COMP_OK);
  EXPECT_TRUE(TakeMessage(RCV_NORMAL_OPER_RESUMED));

  // Programming track: CV 1 read, then its result.
  EXPECT_EQ(Request("DirectCVRead addr=1").nCompletion, DGI_COMP_OK);
  EXPECT_TRUE(TakeMessage(RCV_SERVICE_MODE_ENTRY));
  EXPECT_EQ(sim.Ask("prog-finish"), "OK");
  do {
    r = Request("ServiceModeResultRequest");  // 61 1F while the station is still at it
  } while (r.nCompletion == DGI_COMP_PROG_ERR && nSent_ < 40);
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_SRVC_MODE_RESP_DIRECT_CV);
  ASSERT_FALSE(r.entries.empty());
  EXPECT_EQ(r.entries[0].nAddress, 1);
  EXPECT_EQ(r.entries[0].sValue, 3);

  // Two failures with the interface thread's error boxes switched on: an
  // interface error and a station that says nothing.
  EXPECT_EQ(Ok("enable_errors").Result(), 1);
  EXPECT_EQ(sim.Ask("iferror 6 1"), "OK");
  EXPECT_EQ(Request("CommandStationStatusRequest").nCompletion, DGI_COMP_PROT_ERR);
  EXPECT_EQ(sim.Ask("ignore 1"), "OK");
  EXPECT_EQ(Request("CommandStationStatusRequest").nCompletion, DGI_COMP_READ_ERR);
  const std::vector<Box> reports = OtherThreadBoxes(4);
  ASSERT_EQ(reports.size(), 4u);
  const char* kReports[] = {
      "EXPECTED RESPONSE ERROR!!\nCompletion code : DGI_COMP_PROT_ERR\nError code:       DCC_RD_ERR_NONE\n"
      "Read command:     RCV_IF_BUFFER_OVERFLOW\n",
      "EXPECTED RESPONSE ERROR!!\nCompletion code : DGI_COMP_READ_ERR\nError code:       DCC_RD_ERR_NO_HEADER\n"
      "Read command:     RCV_NONE\n"};
  for (int i = 0; i < 2; i++) {
    // Each report, then the receive FIFO, from the interface thread, owned by the host's window.
    const Box& report = reports[size_t(2 * i)];
    const Box& fifo = reports[size_t(2 * i + 1)];
    EXPECT_EQ(report.sCaption, "INTERFACE THREAD");
    EXPECT_EQ(report.sText, kReports[i]);
    EXPECT_EQ(fifo.sCaption, "RCV FIFO DUMP");
    for (const Box* b : {&report, &fifo}) {
      EXPECT_EQ(b->sIcon, "information");
      EXPECT_EQ(b->sOwner, "host");
      EXPECT_EQ(b->sThread, "other");
    }
  }

  // The displays: each one box owned by the host's window, information icon, OK.
  auto box = Display("Server");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->sCaption, "XPRESSNET SERVER / LI-USB");
  EXPECT_EQ(box->sText, ServerText("3", "57600", "0", "1.0", "1.1", "0"));
  EXPECT_EQ(box->sIcon, "information");
  EXPECT_EQ(box->sButtons, "OK");
  EXPECT_EQ(box->sOwner, "host");
  EXPECT_EQ(box->sThread, "main");

  for (const char* sText : {"DCC_RD_ERR_NO_HEADER", "RCV_IF_BUFFER_OVERFLOW"}) {
    box = Display("Error");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->sCaption, "XPN ERROR ");
    EXPECT_EQ(box->sText, sText);
  }

  Messages(-1, 0);  // everything filed is collected before the counts are read
  const std::string sSent = std::to_string(nSent_);
  box = Display("ServerStatus");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->sCaption, "DCC STATUS");
  std::smatch free;
  ASSERT_TRUE(std::regex_search(box->sText, free, std::regex("free CmdCtxt: +([0-9]+)\n$"))) << box->sText;
  EXPECT_EQ(box->sText, "Total Nb of commands sent:             " + sSent +
                            "\nTotal Nb of errors:                    2\n"
                            "Total Nb of overflows:                 0\n"
                            "Mean execution time (ticks):           0.000000\n"
                            "Current Nb of active commands:         0\n"
                            "Current Nb of pending commands:        0\n"
                            "Current Nb of free CmdCtxt:            " +
                            free[1].str() + "\n");

  box = Display("Statistics");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->sCaption, "DCC STATISTICS");
  const std::string sStatistics = box->sText;
  EXPECT_EQ(sStatistics, "Total Nb of commands sent:             " + sSent +
                             "\nTotal Nb of errors:                    2\n"
                             "Total Nb of messages reveived:         " +
                             std::to_string(MessagesSeen()) +
                             "\nTotal Nb of Cmd Busy Msg:              0\n"
                             "Total Nb of ununderstood Msg:          0\n"
                             "Total Nb of overflows:                 0/0/0\n"
                             "Mean execution time (ticks):           0.000000\n"
                             "Current Nb of active commands:         0\n"
                             "Current Nb of pending commands:        0\n"
                             "Current Nb of errors in error list:    2\n"
                             "Current Nb of messages in msg list:    0\n"
                             "Current Nb of free CmdCtxt:            " +
                             free[1].str() + "\n");

  box = Display("RcvBuffer");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->sCaption, "RCV FIFO DUMP");
  EXPECT_TRUE(std::regex_match(box->sText, std::regex("(([0-9A-F]{2} ){32}\n){32}"))) << box->sText;
  box = Display("CmdFifo");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->sCaption, "CMD FIFO DUMP");
  const std::regex kFifoLine("[0-9]{5} (SEND|RESP|FBCK|PRSP): ([0-9A-F]{2} )*");
  const Strings fifo = TextLines(box->sText);
  ASSERT_EQ(fifo.size(), 32u) << box->sText;
  for (const std::string& s : fifo) EXPECT_TRUE(std::regex_match(s, kFifoLine)) << s;

  const Reply stop = Ok("stop");
  EXPECT_EQ(stop.Result(), 1);
  EXPECT_EQ(stop.Field("hComPort"), "0");
  EXPECT_TRUE(stop.boxes.empty());

  // The dump file, line by line (written in text mode: CR LF on Windows).
  const Strings file = FileLines(sWorkDir + "/XpressNet.txt");
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file[0], "DLL Xpressnet (Lenz/Roco) V7.04 (2020/05/04) ");
  const Strings summary = TextLines(sStatistics);
  ASSERT_GE(file.size(), summary.size() + 132);
  // ... the whole command FIFO (128 lines between its two rules), a blank
  // line, the separator, and the summary: the statistics, value for value.
  const size_t nSummary = file.size() - summary.size();
  EXPECT_EQ(Strings(file.begin() + long(nSummary), file.end()), summary);
  EXPECT_EQ(file[nSummary - 1], std::string(47, '='));
  EXPECT_EQ(file[nSummary - 2], "");
  EXPECT_EQ(file[nSummary - 3], std::string(44, '='));
  EXPECT_EQ(file[nSummary - 132], "=================CMD DUMP===================");
  for (size_t i = nSummary - 131; i < nSummary - 3; i++) EXPECT_TRUE(std::regex_match(file[i], kFifoLine)) << file[i];
  // The error reports went to the file as well, with the host's tick.
  size_t nReports = 0;
  for (const std::string& s : file) nReports += s == "EXPECTED RESPONSE ERROR!!" ? 1 : 0;
  EXPECT_EQ(nReports, 2u);
}

// ---- silent ports before the station ------------------------------------------------------------

TEST_F(FerlaneWine, SilentPortsBeforeTheStationAreProbedRestoredAndClosed) {
  SilentPort& com1 = AddSilentPort(1);
  SilentPort& com2 = AddSilentPort(2);
  for (SilentPort* p : {&com1, &com2}) ASSERT_TRUE(p->SetLine(4800, false));
  StartSim(XPNSIM_PATH, 3, {"--interface", "li-usb"});
  ASSERT_TRUE(StartHost(FERLANE_DLL));
  Ok("plan click:200");
  const Reply start = Ok("start");
  ASSERT_EQ(start.Result(), 1) << start.sClosing;
  EXPECT_EQ(start.Field("nComPort"), "3");
  EXPECT_TRUE(start.boxes.empty());
  for (SilentPort* p : {&com1, &com2}) {
    // Twice the version request with the prefix at 57600, twice without at 19200.
    EXPECT_EQ(HexOf(p->Received()), "FF FE F0 F0 FF FE F0 F0 F0 F0 F0 F0");
    unsigned nBaud = 0;
    bool bCrtscts = true;
    ASSERT_TRUE(p->GetLine(&nBaud, &bCrtscts));
    EXPECT_EQ(nBaud, 4800u) << "settings of a failed port restored";
    EXPECT_FALSE(bCrtscts);
  }
  EXPECT_EQ(Request("CommandStationStatusRequest").nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(Ok("stop").Result(), 1);
}

// ---- LI-101F, chosen by the user, with the baud-rate switch ------------------------------------

TEST_F(FerlaneWine, Li101FChosenInTheDialogSwitchesToItsBaudRateAndTakesTheAddressPicked) {
  simtest::SimProcess& sim = StartSim(XPNSIM_PATH, 2, {"--interface", "li-101f", "--if-address", "30"});
  ASSERT_TRUE(StartHost(FERLANE_DLL));

  // LI-101F, the rate 57600 picked from the full list, address 05.
  Ok("plan click:20513 items:20522 select:20522:3 visible:20525 click:20527 visible:20525 select:20525:5 "
     "checked:20527 click:200");
  const Reply start = Ok("start");
  ASSERT_EQ(start.Result(), 1) << start.sClosing;
  EXPECT_EQ(start.Details("obs "),
            (Strings{"dialog INTERFACE LENZ/XPRESSNET", "items:20522 sel=3 9600 19200 38400 57600", "visible:20525 0",
                     "visible:20525 1", "checked:20527 1"}));
  EXPECT_EQ(start.Field("nInterfaceType"), "3");
  EXPECT_EQ(start.Field("nBaudRateIndex"), "3");
  EXPECT_EQ(start.Field("bSetXpnAddress"), "1");
  EXPECT_EQ(start.Field("nXpnAddress"), "5");
  EXPECT_EQ(start.Field("nComPort"), "2");

  // Found at 19200, switched to 57600 (F2 02 03), then given address 5.
  const Bytes rx = SimRx(2);
  EXPECT_TRUE(Contains(rx, Hex("F0 F0 21 21 00"))) << HexOf(rx);
  EXPECT_TRUE(Contains(rx, Hex("F2 02 03 F3"))) << HexOf(rx);
  EXPECT_TRUE(Contains(rx, Hex("F2 01 05 F6"))) << HexOf(rx);
  const std::string sState = sim.Ask("state");
  EXPECT_TRUE(Has(sState, "rate=57600") && Has(sState, "address=5")) << sState;

  auto box = Display("Server");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->sCaption, "XPRESSNET SERVER / LI-101F");
  EXPECT_EQ(box->sText, ServerText("2", "57600", "5", "1.0", "1.0", "0"));

  Record r = Request("CommandStationStatusRequest");
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_CMDSTATION_STATUS);
  EXPECT_EQ(Request("SetSpeed addr=1234 value=3 value2=-50").nCompletion, DGI_COMP_OK);  // 128 steps, reverse
  const std::string sLoco = sim.Ask("loco 1234");
  EXPECT_TRUE(Has(sLoco, "steps=128") && Has(sLoco, "speed=0x33")) << sLoco;
  // A serial interface answers the CV read with the service-mode entry itself.
  r = Request("DirectCVRead addr=1");
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_SERVICE_MODE_ENTRY);
  // Another throttle throws turnout 9.
  EXPECT_EQ(sim.Ask("throw 9 1"), "OK");
  auto m = TakeMessage(RCV_ACCESSORY_BROADCAST);
  ASSERT_TRUE(m);
  ASSERT_FALSE(m->entries.empty());
  EXPECT_EQ(m->entries[0].nAddress, 8);
  EXPECT_EQ(m->entries[0].sValue, 2);

  const Reply stop = Ok("stop");
  EXPECT_EQ(stop.Result(), 1);
  EXPECT_EQ(stop.Field("hComPort"), "0");
  EXPECT_TRUE(FileLines(sWorkDir + "/XpressNet.txt").empty()) << "no dump file was asked for";
}

// ---- emulation ------------------------------------------------------------------------------------

TEST_F(FerlaneWine, EmulationModeOpensNoPortAndAnswersByItself) {
  StartSim(XPNSIM_PATH, 1, {"--interface", "li-usb"});  // a station that must not be touched
  ASSERT_TRUE(StartHost(FERLANE_DLL));
  Ok("set bEmulate 1");
  Ok("plan click:200");
  const Reply start = Ok("start");
  ASSERT_EQ(start.Result(), 1) << start.sClosing;
  EXPECT_EQ(start.Field("hComPort"), std::to_string(0xF34));
  auto box = Display("Server");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->sCaption, "XPRESSNET SERVER / LI-101F");
  EXPECT_EQ(box->sText, "EMULATION MODE");
  EXPECT_EQ(Request("ResumeOperations").nCompletion, DGI_COMP_OK);
  const Record r = Request("CommandStationStatusRequest");
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_CMDSTATION_STATUS);
  EXPECT_EQ(Ok("stop").Result(), 1);
  EXPECT_TRUE(SimRx(1).empty());
  // Emulation always keeps a dump file, without the header line.
  const Strings file = FileLines(sWorkDir + "/XpressNet.txt");
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file[0], "");
  EXPECT_EQ(file[1], "=================CMD DUMP===================");
  EXPECT_EQ(file.back().rfind("Current Nb of free CmdCtxt:", 0), 0u) << file.back();
}

}  // namespace
}  // namespace winetest
