// The station model as DCC-EX 5.6.0: the measured answers replayed command
// by command (the same board, one run; then the turnouts and locos of two
// later runs), its start-up text after a reset, and the control lines that
// differ from the stock station's.
//
// The board's memory line ('<@ 0 3 "Free RAM= ...">') comes and goes with
// what its memory holds, which differs from run to run: the replays compare
// without it, and one test checks where the model shows it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dccpp_station.h"

namespace {

using dccsim::Config;
using dccsim::Firmware;
using dccsim::Ms;
using dccsim::Station;

Config DccEx() {
  Config cfg;
  cfg.eFirmware = Firmware::DccEx;
  return cfg;
}

// The frames without the memory lines.
std::string WithoutFreeRam(std::string s) {
  for (size_t p; (p = s.find("<@ 0 3 \"Free RAM= ")) != std::string::npos;) s.erase(p, s.find('\n', p) + 1 - p);
  return s;
}

// A DCC-EX board that has booted at time 0, its start-up text taken.
struct Board {
  explicit Board(Config cfg = DccEx()) : st(cfg) {
    st.Reset(0);
    After(5000);
  }
  // What the board sends for sIn, the late frames (up to 2 s) included.
  std::string Send(const std::string& sIn) {
    st.Receive(sIn, now);
    return st.TakeOutput() + After(2000);
  }
  std::string After(Ms ms) {
    now += ms;
    st.Advance(now);
    return st.TakeOutput();
  }
  std::string Ctl(const std::vector<std::string>& w) {
    std::string r;
    EXPECT_EQ(st.Control(w, r, now), 1) << r;
    return r;
  }
  Station st;
  Ms now = 0;
};

const std::string kBanner = "<iDCC-EX V-5.6.0 / MEGA / STANDARD_MOTOR_SHIELD G-master-202605011818Z>\n";
const std::string kPowerOff = "<p0 A>\n<p0 B>\n<p0>\n<@ 0 2 \"PWR Off\">\n";
const std::string kPowerOn = "<p1 A>\n<p1 B>\n<p1>\n<p1 MAIN>\n<p1 PROG>\n<@ 0 2 \"PWR On\">\n";

struct Row {
  int nRow;
  std::string sIn;
  std::string sOut;
};

// Table 1's DCC-EX column in its order (the rows of the stock station that
// need a reopen, 46 to 51, are the reset tests below).
const std::vector<Row> kTable1 = {
    {1, "<s>", kBanner + kPowerOff},
    {2, "<1>", kPowerOn},
    {3, "<0>", kPowerOff},
    {4, "<t 1 3 40 1>",
     "<* New DCC queue slot type=6 length=3 loco=3 q1=0 q2=0 created=0 *>\n<l 3 0 169 0>\n<T 1 40 1>\n"},
    {5, "<t 1 3 -1 0>", "<l 3 0 1 0>\n<T 1 -1 0>\n"},
    {6, "<f 3 144>", "<l 3 0 1 1>\n"},
    {7, "<a 5 1 1>", "<* New DCC queue slot type=6 length=3 loco=0 q1=0 q2=1 created=1 *>\n"},
    {8, "<T 1 25 0>", "<O>\n"},
    {9, "<T>", "<H 1 1>\n"},
    {10, "<T 1 1>", ""},
    {11, "<S 1 5 1>", "<O>\n"},
    {12, "<S>", "<Q 1 5 1>\n"},
    {13, "<Z 1 6 0>", "<O>\n"},
    {14, "<Z 1 1>", "<Y 1 1>\n"},
    {15, "<Z>", "<Y 1 6 0 1>\n"},
    {16, "<R 1 1 1>", "<r1|1|1 3>\n"},  // power off: DCC-EX powers the programming track itself
    {17, "<W 1 3 1 1>", "<r1|1|1 3>\n"},
    {18, "<B 29 5 1 1 1>", "<r1|1|29 5 1>\n"},
    {19, "<1>", kPowerOn},
    {20, "<R 1 1 1>", "<r1|1|1 3>\n"},
    {21, "<W 1 3 1 1>", "<r1|1|1 3>\n"},
    {22, "<R 1 2 2>", "<r2|2|1 3>\n"},
    {23, "<B 29 5 1 1 1>", "<r1|1|29 5 1>\n"},
    {24, "<R 29 3 3>", "<r3|3|29 38>\n"},
    {25, "<0>", kPowerOff},
    {26, "<w 3 1 5>", "<* New DCC queue slot type=6 length=3 loco=0 q1=0 q2=2 created=2 *>\n"},
    {27, "<b 3 1 5 1>", ""},
    {28, "<c>", "<c CurrentMAIN 0 C Milli 0 1497 1 1497>\n"},
    {29, "<e>", "<O>\n"},
    {30, "<E>", "<* EEPROM used: 28/4096 bytes *>\n<e 1 1 1>\n"},
    {31, "<Y 4 1>", "<* Opcode=Y params=2 *>\n<* p[0]=4 (0x4) *>\n<* p[1]=1 (0x1) *>\n<X>\n"},
    {32, "<Y>", "<* Opcode=Y params=0 *>\n<X>\n"},
    {33, "<Q>", "<q 1>\n"},
    {34, "<t 2 1234 40 1>", "<l 1234 0 169 0>\n<T 2 40 1>\n"},
    {35, "<s>", kBanner + kPowerOff + "<H 1 1>\n<q 1>\n"},
    {36, "<t 1>", "<l 1 -1 128 0>\n"},
    {37, "<zz>", ""},
    {38, "<", ""},
    {39, "<t 1 3 20 1" + std::string(188, ' ') + ">", "<* Parse error: input buffer overflow *>\n"},
    {40, "<s" + std::string(197, 'x') + ">", "<* Parse error: input buffer overflow *>\n"},
    {41, "<c", ""},
    {42, "<c>>", "<X>\n<c CurrentMAIN 0 C Milli 0 1497 1 1497>\n"},
    {43, ">", ""},
    {44, "junk\r\n<c>\r\n", "<c CurrentMAIN 0 C Milli 0 1497 1 1497>\n"},
    {45, "<s>", kBanner + kPowerOff + "<H 1 1>\n<q 1>\n"},
};

TEST(DccExStation, ReplaysTableOne) {
  Board b;
  for (const Row& r : kTable1) {
    SCOPED_TRACE("row " + std::to_string(r.nRow) + ": " + r.sIn.substr(0, 20));
    EXPECT_EQ(WithoutFreeRam(b.Send(r.sIn)), r.sOut);
  }
  // Rows 47 to 50: the port opened again resets the board; what <E> stored
  // (turnout 1 thrown, sensor 1, output 1) is back.
  b.st.Reset(b.now);
  b.After(5000);
  EXPECT_EQ(WithoutFreeRam(b.Send("<s>")), kBanner + kPowerOff + "<H 1 1>\n<q 1>\n");
  EXPECT_EQ(b.Send("<T>"), "<H 1 1>\n");
  EXPECT_EQ(b.Send("<S>"), "<Q 1 5 1>\n");
  EXPECT_EQ(b.Send("<Z>"), "<Y 1 6 0 1>\n");
}

// Where the model shows its memory line: after <s>, a power off, the first
// command of a loco.
TEST(DccExStation, TheMemoryLineFollowsStatusPowerOffAndANewLoco) {
  Board b;
  auto lines = [](const std::string& s) {
    int n = 0;
    for (size_t p = s.find("Free RAM= "); p != std::string::npos; p = s.find("Free RAM= ", p + 1)) n++;
    return n;
  };
  EXPECT_EQ(lines(b.Send("<s>")), 1);
  EXPECT_EQ(lines(b.Send("<1>")), 0);
  EXPECT_EQ(lines(b.Send("<0>")), 1);
  EXPECT_EQ(lines(b.Send("<t 1 3 40 1>")), 1);
  EXPECT_EQ(lines(b.Send("<t 1 3 41 1>")), 0);
  const std::string s = b.Send("<s>");
  EXPECT_NE(s.find("<@ 0 3 \"Free RAM= "), std::string::npos) << s;
  EXPECT_EQ(s.substr(s.size() - 4), "b\">\n");
}

// Table 2: turnouts in the DCC form and <JT>, a power command that changes
// nothing, the loco forms, sensors, the refused S88 set-up.
TEST(DccExStation, ReplaysTableTwo) {
  {
    SCOPED_TRACE("first run");
    Board b;
    EXPECT_EQ(b.Send("<T 1 DCC 5 0>"), "<O>\n");
    EXPECT_EQ(WithoutFreeRam(b.Send("<T 1 1>")),
              "<* New DCC queue slot type=7 length=2 loco=0 q1=0 q2=0 created=0 *>\n");  // no <H>
    EXPECT_EQ(b.Send("<T 1 1>"), "");                                                    // thrown already
    EXPECT_EQ(b.Send("<JT>"), "<jT 1>\n");
    EXPECT_EQ(b.Send("<JT 1>"), "<jT 1 T \"\">\n");
    EXPECT_EQ(b.Send("<T 9 1>"), "<X>\n");
  }
  SCOPED_TRACE("second run");
  Board b;
  EXPECT_EQ(WithoutFreeRam(b.Send("<1>")), kPowerOn);
  EXPECT_EQ(b.Send("<1>"), "");  // on already
  EXPECT_EQ(b.Send("<T 2 DCC 6 1>"), "<O>\n");
  EXPECT_EQ(b.Send("<JT 2>"), "<jT 2 C \"\">\n");  // a turnout of the DCC form reads closed
  EXPECT_EQ(WithoutFreeRam(b.Send("<T 2 1>")), "<* New DCC queue slot type=7 length=2 loco=0 q1=0 q2=0 created=0 *>\n");
  EXPECT_EQ(b.Send("<T 2 0>"), "<H 2 0>\n");
  EXPECT_EQ(b.Ctl({"get", "turnout", "2"}), "turnout 2 6 1 0");
  // The loco rows, with the loco's queue announced before them.
  b.Send("<t 1 3 40 1>");
  EXPECT_EQ(b.Send("<t 3 40 1>"), "<l 3 0 169 0>\n");
  EXPECT_EQ(b.Send("<t 3>"), "<l 3 0 169 0>\n");
  EXPECT_EQ(b.Send("<t 1 3 40 1>"), "<l 3 0 169 0>\n<T 1 40 1>\n");
  EXPECT_EQ(b.Send("<f 3 144>"), "<l 3 0 169 1>\n");
  EXPECT_EQ(b.Send("<R 1 1 1>"), "<r1|1|1 3>\n");
  EXPECT_EQ(b.Send("<W 1 3 1 1>"), "<r1|1|1 3>\n");
  EXPECT_EQ(b.Send("<S 1 5 1>"), "<O>\n");
  EXPECT_EQ(b.Send("<S>"), "<Q 1 5 1>\n");
  EXPECT_EQ(b.Send("<Q>"), "<q 1>\n");
  EXPECT_EQ(b.Send("<Y 4 1>"), "<* Opcode=Y params=2 *>\n<* p[0]=4 (0x4) *>\n<* p[1]=1 (0x1) *>\n<X>\n");
  EXPECT_EQ(b.Send("<#>"), "<# 50>\n");
  EXPECT_EQ(b.Send("<T 1 DCC 5 0>"), "<O>\n");
  EXPECT_EQ(WithoutFreeRam(b.Send("<s>")), kBanner + kPowerOn + "<H 2 0>\n<H 1 0>\n<q 1>\n");
  EXPECT_EQ(WithoutFreeRam(b.Send("<0>")), kPowerOff);
  EXPECT_EQ(b.Send("<0>"), "");  // off already
}

// Table 3: after a reset the board sends its start-up text over 1.27 s
// (with the Wi-Fi probing of that build), its banner near the end, and
// reads what came meanwhile only after it.
TEST(DccExStation, StartUpTextAfterAReset) {
  Config cfg = DccEx();
  cfg.bWifiProbe = true;
  cfg.nBootDelay = 0;
  Station st(cfg);
  st.Reset(0);
  std::vector<std::pair<Ms, std::string>> frames;
  for (Ms t = 0; t <= 1400; t++) {
    if (t == 100) st.Receive("<1>", t);  // during the text: kept for after it
    st.Advance(t);
    std::string s = st.TakeOutput();
    for (size_t p; !s.empty() && (p = s.find(">\n")) != std::string::npos; s.erase(0, p + 2))
      frames.push_back({t, s.substr(0, p + 1)});
  }
  ASSERT_GE(frames.size(), 45u);
  EXPECT_EQ(frames.front(), (std::pair<Ms, std::string>{5, "<* License GPLv3 fsf.org (c) dcc-ex.com *>"}));
  EXPECT_EQ(frames[1].second, "<* Scanning I2C bus for devices...\n  No I2C Devices found\n*>");
  EXPECT_EQ(frames[2], (std::pair<Ms, std::string>{16, "<* MCP23017 I2C:0x20 Device not detected *>"}));
  std::vector<std::string> texts;
  size_t nBanner = 0;
  for (size_t i = 0; i < frames.size(); i++) {
    texts.push_back(frames[i].second);
    if (frames[i].second.rfind("<iDCC-EX", 0) == 0) nBanner = i;
  }
  EXPECT_EQ(frames[nBanner].first, 1258);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "<* TIMEOUT after 200ms *>"), 6);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "<@ 0 4 \"WiFi no AT chip\">"), 3);
  EXPECT_EQ(texts[21], "<@ 0 0 \"DCC-EX v5.6.0\">");
  const std::vector<std::string> kTail = {
      "<@ 0 3 \"Ready\">", "<p0 A>", "<p0 B>", "<p0>", "<@ 0 2 \"PWR Off\">", "<@ 0 3 \"Free RAM= 5700b\">"};
  ASSERT_GE(texts.size(), nBanner + 1 + kTail.size());
  EXPECT_EQ(std::vector<std::string>(texts.begin() + long(nBanner) + 1, texts.begin() + long(nBanner) + 7), kTail);
  // The <1> sent during the text runs after it.
  EXPECT_EQ(texts.back(), "<@ 0 2 \"PWR On\">");
  EXPECT_LE(frames.back().first, 1270);
  EXPECT_TRUE(st.MainPower());
}

// Without the Wi-Fi probing (table 1, row 51): the same lines without its
// rounds, the banner at 49 ms after the boot loader.
TEST(DccExStation, StartUpTextWithoutWifiAndTheBootLoader) {
  Config cfg = DccEx();
  cfg.nBootDelay = 1000;
  Station st(cfg);
  st.Reset(0);
  EXPECT_EQ(st.Receive("<s>", 100), 3u);  // the boot loader has the line
  st.Advance(1048);
  const std::string sBefore = st.TakeOutput();
  EXPECT_EQ(sBefore.find("<iDCC-EX"), std::string::npos);
  EXPECT_EQ(sBefore.find("<* License GPLv3 fsf.org (c) dcc-ex.com *>\n"), 0u);
  EXPECT_NE(sBefore.find("<* HA mode *>\n<= A MAIN>\n<p0 A>\n<p0 B>\n<p0>\n<@ 0 2 \"PWR Off\">\n<* HA mode *>\n"
                         "<= B PROG>\n<p0 A>\n<p0 B>\n<p0>\n<@ 0 2 \"PWR Off\">\n<@ 0 0 \"DCC-EX v5.6.0\">\n"
                         "<@ 0 1 \"Lic GPLv3\">\n"),
            std::string::npos)
      << sBefore;
  st.Advance(1100);
  EXPECT_EQ(st.TakeOutput(), kBanner + "<@ 0 3 \"Ready\">\n" + kPowerOff + "<@ 0 3 \"Free RAM= 5700b\">\n");
}

// The control lines: sensors (defined on first use), turnouts moved by
// hand and power from outside in DCC-EX's words; no S88.
TEST(DccExStation, ControlLines) {
  Board b;
  b.Ctl({"sensor", "5", "1"});
  EXPECT_EQ(b.st.TakeOutput(), "<Q 5>\n");
  EXPECT_EQ(b.Ctl({"get", "sensor", "5"}), "sensor 5 1");
  b.Ctl({"sensor", "5", "0"});
  EXPECT_EQ(b.st.TakeOutput(), "<q 5>\n");
  EXPECT_EQ(b.Send("<Q>"), "<q 5>\n");
  b.Send("<T 3 DCC 1 2>");
  b.Ctl({"throw", "3", "1"});
  EXPECT_EQ(b.st.TakeOutput(), "<H 3 1>\n");
  b.Ctl({"power", "on"});
  EXPECT_EQ(b.st.TakeOutput(), kPowerOn);
  b.Ctl({"power", "on"});
  EXPECT_EQ(b.st.TakeOutput(), "");
  std::string r;
  EXPECT_EQ(b.st.Control({"s88", "5", "1"}, r, b.now), -1);
  EXPECT_NE(r.find("no S88"), std::string::npos) << r;
  // A reset: the start-up text again, the power off, locos and turnouts
  // not stored lost.
  EXPECT_EQ(b.st.Control({"reset"}, r, b.now), 1);
  const std::string s = b.After(2000);
  EXPECT_EQ(s.find("<* License GPLv3"), 0u) << s;
  EXPECT_NE(s.find(kBanner), std::string::npos);
  EXPECT_FALSE(b.st.MainPower());
  EXPECT_EQ(b.Send("<JT>"), "<jT>\n");
}

}  // namespace
