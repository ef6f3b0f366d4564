// The DCC++ station model without a pty: answers byte-exact, the parser,
// the timed answers of the programming track, resets and the control
// commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dccpp_station.h"

namespace {

using dccsim::Config;
using dccsim::Ms;
using dccsim::Station;

// Held as a std::string so that expected answers can be joined to it with +. kCases below is built
// from it when the program starts, so it has to stay defined above that table.
const std::string kBanner(dccsim::kBanner);

// Tests that reset a Booted with default settings advance by this much and expect the banner, so
// it must not be shorter than the default nBootDelay.
constexpr Ms kBoot = 50;

// A station that has booted at time 0 and whose banner was taken.
struct Booted {
  // The clock starts at the end of the boot, not at 0, so the first command of a test is heard;
  // sent earlier it would be lost. Taking the banner here keeps it out of the first answer a test
  // compares.
  explicit Booted(Config cfg = Config{}) : st(cfg) {
    st.Reset(0);
    st.Advance(cfg.nBootDelay);
    st.TakeOutput();
    now = cfg.nBootDelay;
  }
  // Hands the text over in one piece without moving the clock, so it returns only what is answered
  // at once; a programming answer needs After. The count of lost bytes from Receive is ignored
  // here, and tests that check it call st.Receive themselves.
  std::string Send(const std::string& in) {
    st.Receive(in, now);
    return st.TakeOutput();
  }
  // Every byte arrives in a call of its own, but the output is taken once at the end, so the
  // result compares directly with that of Send.
  std::string SendBytewise(const std::string& in) {
    for (char c : in) st.Receive(std::string(1, c), now);
    return st.TakeOutput();
  }
  // Returns what Control returns: 1 for a command carried out, -1 for one refused with a reason in
  // the reply, 0 for a word it does not know. A report the command causes stays in the station,
  // and turns up in the next Send or After unless TakeOutput fetches it first.
  int Ctl(const std::vector<std::string>& w, std::string* reply = nullptr) {
    std::string r;
    const int n = st.Control(w, r, now);
    if (reply) *reply = r;
    return n;
  }
  // Puts "get" in front of the words and returns the reply. A refused query fails the test here,
  // so queries meant to be refused go through Ctl.
  std::string Get(const std::vector<std::string>& w) {
    std::vector<std::string> q{"get"};
    q.insert(q.end(), w.begin(), w.end());
    std::string r;
    EXPECT_EQ(st.Control(q, r, now), 1) << r;
    return r;
  }
  // Steps add up: After(600), After(599) and After(1) end 1200 ms on. What was still waiting to be
  // taken comes back too, in front of what fell due.
  std::string After(Ms ms) {
    now += ms;
    st.Advance(now);
    return st.TakeOutput();
  }
  // Open to the tests, which call it with times of their own such as now + 10; that leaves now
  // where it was, and the next After still counts from there.
  Station st;
  // Simulated milliseconds, moved only by After once the boot is over, so no test waits in real
  // time.
  Ms now = 0;
};

// ------------------------------------------------------------------ boot

TEST(DccppStationBoot, BannerAfterTheBootDelayAndInputLostMeanwhile) {
  // The default, and a real board's boot loader.
  for (Ms boot : {kBoot, Ms{1000}}) {
    SCOPED_TRACE(boot);
    Config cfg;
    cfg.nBootDelay = boot;
    Station st(cfg);
    st.Reset(1000);
    // NextDue is an absolute time, not a delay: with a boot of 50 it is 1050.
    EXPECT_EQ(st.NextDue(), 1000 + boot);
    // Receive returns how many bytes were lost, here all three; after the boot the same call
    // returns 0.
    EXPECT_EQ(st.Receive("<s>", 1010), 3u);
    // The last moment of the boot still loses what comes.
    EXPECT_EQ(st.Receive("<1>", 1000 + boot - 1), 3u);
    // One millisecond early there is still nothing, which pins the banner to its exact moment.
    st.Advance(1000 + boot - 1);
    EXPECT_EQ(st.TakeOutput(), "");
    st.Advance(1000 + boot);
    EXPECT_EQ(st.TakeOutput(), kBanner);
    EXPECT_EQ(st.NextDue(), std::nullopt);
    EXPECT_EQ(st.Receive("<c>", 1000 + boot), 0u);
    EXPECT_EQ(st.TakeOutput(), "<a0>");
    // The <1> sent during the boot must not have been kept and run afterwards.
    EXPECT_FALSE(st.MainPower());
  }
}

TEST(DccppStationBoot, ResetLosesVolatileStateButKeepsEepromDecoderAndS88Inputs) {
  Booted b;
  // <E> stores turnouts 7 and 8. Turnout 9 and output 4 are defined after it and do not survive,
  // so the status below has no <H9 0> and ends with <X> for the outputs.
  b.Send("<1><t 1 3 40 1><T 7 2 2><T 8 2 3><E><T 7 1><T 9 3 0><Y 2 1><Z 4 10 0>");
  b.Ctl({"cv", "29", "7"});
  b.Ctl({"s88", "5", "1"});
  b.st.Reset(b.now);
  EXPECT_EQ(b.After(kBoot), kBanner);
  // Turnout 7 was thrown after the store: its EEPROM copy follows it.
  EXPECT_EQ(b.Send("<s>"), "<p0>" + kBanner + "<H7 1><H8 0><X>");
  // Input 5 is the lowest bit of the second digit, hence 01. The chain that <Y 2 1> had cut to two
  // modules with reports is back at four modules, eight digits and no reports.
  EXPECT_EQ(b.Get({"s88"}), "s88 modules 4 report 0 digits 01000000");
  EXPECT_EQ(b.Get({"cv", "29"}), "cv 29 7");
}

TEST(DccppStationBoot, KeepStateKeepsPowerRegistersAndTurnouts) {
  Config cfg;
  cfg.bKeepState = true;
  Booted b(cfg);
  b.Send("<1><t 1 3 40 1><T 7 2 2>");
  b.st.Reset(b.now);
  EXPECT_EQ(b.After(kBoot), kBanner);
  // No <E> was sent, so turnout 7 can only come from the kept state, as do the power and the speed
  // of register 1.
  EXPECT_EQ(b.Send("<s>"), "<p1><T1 40 1>" + kBanner + "<H7 0><X>");
}

TEST(DccppStationBoot, ResetDropsAnAnswerStillInProgress) {
  Booted b;
  b.Send("<1><R 1 1 1>");
  b.st.Reset(b.now + 10);
  // The clock stood at 50 and the reset came at 60, so the banner is due at 110. Advancing to 2050
  // also passes 1250, when the read would have answered.
  EXPECT_EQ(b.After(2000), kBanner);
}

// ----------------------------------------------------- command answers

struct Step {
  // May hold several commands, or only part of one that a later step completes.
  std::string sIn;
  // Everything the step brings, answers run together in order; empty means the station must stay
  // silent.
  std::string sOut;
};

struct Case {
  // Also becomes the test's name, so it must stay distinct once its blanks have turned into
  // underscores.
  const char* sName;
  // Run in order on one station, so a step relies on what the earlier ones defined, threw or
  // deleted.
  std::vector<Step> xSteps;
};

// Each case starts from a fresh boot. Silence and <X> are different results: a throttle command
// for register 0 or 13, or with a number missing, gets nothing, while throwing an unknown turnout
// gets <X>. A speed of -1 is answered as 0, and the status leaves out registers whose speed is 0,
// as <T6 0 1> shows by its absence from the next <s>.
const std::vector<Case> kCases = {
    {"power", {{"<1>", "<p1>"}, {"<0>", "<p0>"}, {"<1 x>", "<p1>"}}},
    {"throttle",
     {{"<t 1 3 40 1>", "<T1 40 1>"},
      {"<t 2 1234 -1 1>", "<T2 0 1>"},
      {"<t12 3 126 0>", "<T12 126 0>"},
      {"<t 13 3 40 1>", ""},
      {"<t 0 3 40 1>", ""},
      {"<t 1 3 40>", ""}}},
    {"functions never answered", {{"<f 3 146>", ""}, {"<f 3 222 5>", ""}, {"<f>", ""}}},
    {"turnouts",
     {{"<T 7 2 2>", "<O>"},
      {"<T 7 1>", "<H7 1>"},
      {"<T 7 0>", "<H7 0>"},
      {"<T 8 1>", "<X>"},
      {"<T 1 1 0>", "<O>"},
      {"<T>", "<H7 2 2 0><H1 1 0 0>"},
      {"<T 7 3 1>", "<O>"},
      {"<T>", "<H7 3 1 0><H1 1 0 0>"},
      {"<T 7>", "<O>"},
      {"<T 7>", "<X>"},
      {"<T 1>", "<O>"},
      {"<T>", "<X>"},
      {"<Tx>", ""}}},
    {"store and clear", {{"<E>", "<e 0 0 0>"}, {"<T 4 1 3><T 5 2 0><E>", "<O><O><e 2 0 0>"}, {"<e>", "<O>"}}},
    {"status",
     {{"<s>", "<p0>" + kBanner + "<X><X>"},
      {"<1><t 2 3 40 1><t 5 4 9 0><t 6 5 0 1><T 7 2 2><T 7 1><Z 3 9 0>", "<p1><T2 40 1><T5 9 0><T6 0 1><O><H7 1><O>"},
      {"<s>", "<p1><T2 40 1><T5 9 0>" + kBanner + "<H7 1><Y3 0>"},
      {"<t 2 3 -1 1>", "<T2 0 1>"},
      {"<s>", "<p1><T5 9 0>" + kBanner + "<H7 1><Y3 0>"}}},
    {"outputs",
     {{"<Z>", "<X>"},
      {"<Z 3 9 0>", "<O>"},
      {"<Z 3 1>", "<Y3 1>"},
      {"<Z 4 1>", "<X>"},
      {"<Z 5 10 6>", "<O>"},
      {"<Z>", "<Y3 9 0 1><Y5 10 6 1>"},
      {"<Z 3>", "<O>"},
      {"<Z 3>", "<X>"}}},
    {"sensors",
     {{"<S>", "<X>"},
      {"<Q>", "<X>"},
      {"<S 1 2 1>", "<O>"},
      {"<S 1 2>", "<X>"},
      {"<S>", "<Q1 2 1>"},
      {"<Q>", "<q1>"},
      {"<S 1>", "<O>"},
      {"<S 1>", "<X>"}}},
    {"s88",
     {{"<Y>", "<y 00000000>"},
      {"<Y 2 1>", "<y 0000>"},
      {"<Y>", "<y 0000>"},
      {"<Y 0 1>", "<y >"},
      {"<Y 33 1>", "<X>"},
      {"<Y 16 1>", "<y 00000000000000000000000000000000>"}}},
    {"current", {{"<c>", "<a0>"}}},
    {"unknown letters and empty commands",
     {{"<J>", ""}, {"<>", ""}, {"<j 1 2>", ""}, {"<a 1 2 1>", ""}, {"<w 3 1 5>", ""}}},
    {"a blank is a line end", {{"< >", "\r\n"}}},
    {"bytes outside brackets",
     {{"<s>\r", "<p0>" + kBanner + "<X><X>"},
      {"\r\n<1>", "<p1>"},
      {"junk<0>", "<p0>"},
      // What follows a ">" is gathered too and runs at the next ">".
      {"<1>junk>", "<p1><p1>"},
      {"<<0>", "<p0>"},
      {"<0", ""},
      {">", "<p0>"}}},
    {"overlong commands are cut at 30 characters",
     {{"<T 7 2 2>", "<O>"},
      {"<T 7               1         >", "<H7 1>"},
      // 30 characters; the 0 beyond them is dropped, leaving a delete.
      {"<T 7                           0>", "<O>"},
      {"<T 7 1>", "<X>"}}},
};

// GoogleTest finds this through the type's namespace and prints the name in its messages; without
// it a parameter would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.sName; }

class DccppStationAnswers : public ::testing::TestWithParam<Case> {};

// Two stations, because the steps change state: each must see the whole sequence once, and both
// must give the same answers however the bytes are split.
TEST_P(DccppStationAnswers, WholeAndBytewise) {
  Booted whole;
  Booted bytewise;
  for (const auto& s : GetParam().xSteps) {
    EXPECT_EQ(whole.Send(s.sIn), s.sOut) << s.sIn;
    EXPECT_EQ(bytewise.SendBytewise(s.sIn), s.sOut) << s.sIn;
  }
}

// GoogleTest takes only letters, digits and underscores in these names, and no name twice: "store
// and clear" becomes store_and_clear.
INSTANTIATE_TEST_SUITE_P(All, DccppStationAnswers, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n;
  for (const char* p = info.param.sName; *p; ++p) n += isalnum(*p) ? *p : '_';
  return n;
});

TEST(DccppStationS88, EveryFormIgnoredWithoutTheExtension) {
  // Each form in turn, on a station with the extension and on one without;
  // the <c> after it shows that nothing else is pending.
  const Step rows[] = {
      {"<Y>", "<y 00000000>"},  {"<Y 2>", "<y 0000>"},
      {"<Y 2 1>", "<y 0000>"},  {"<Y 1 0>", "<y 00>"},
      {"<Y 1 1 7>", "<y 00>"},  {"<Y3 1>", "<y 000000>"},
      {"<Y 0 1>", "<y >"},      {"<Y 33 1>", "<X>"},
      {"<Y -1>", "<X>"},        {"<Yx>", ""},
      {"<Y 2 1 >", "<y 0000>"},
  };
  Booted with;
  Config cfg;
  // Switches off the <Y> command only; the inputs can still be set from outside, as the end of the
  // test checks.
  cfg.bS88 = false;
  Booted without(cfg);
  for (const auto& r : rows) {
    EXPECT_EQ(with.Send(r.sIn + "<c>"), r.sOut + "<a0>") << r.sIn;
    EXPECT_EQ(without.Send(r.sIn + "<c>"), "<a0>") << r.sIn;
  }
  // The last <Y 2 1> asked for reports of changes: only the station with
  // the extension sends them, the other did not even set its chain up.
  with.Ctl({"s88", "1", "1"});
  without.Ctl({"s88", "1", "1"});
  // Two modules make four digits, and input 1 is the lowest bit of the first.
  EXPECT_EQ(with.st.TakeOutput(), "<y 1000>");
  EXPECT_EQ(without.st.TakeOutput(), "");
  // The input was recorded all the same, on a chain still at its four modules.
  EXPECT_EQ(without.Get({"s88"}), "s88 modules 4 report 0 digits 10000000");
  EXPECT_EQ(without.Ctl({"s88-ext", "on"}), 1);
  // Switching the extension on works at once, without a reset, and shows the input set before.
  EXPECT_EQ(without.Send("<Y>"), "<y 10000000>");
}

TEST(DccppStationS88, DigitsFollowTheInputs) {
  Booted b;
  b.Send("<Y 2 0>");
  // Input 1 gives digit 1, inputs 6 and 7 give 2 + 4 = 6, and input 16 gives 8 in the fourth
  // digit: 1608.
  for (const char* in : {"1", "6", "7", "16"}) b.Ctl({"s88", in, "1"});
  // Input 4g+1 is bit 0 of digit g.
  EXPECT_EQ(b.Send("<Y>"), "<y 1608>");
  // Small hex digits are accepted, but answers use capitals.
  b.Ctl({"s88-hex", "0a1F"});
  EXPECT_EQ(b.Send("<Y>"), "<y 0A1F>");
  EXPECT_EQ(b.Get({"s88"}), "s88 modules 2 report 0 digits 0A1F");
}

TEST(DccppStationS88, ChangesReportedOnlyWhenAskedForAndInsideTheChain) {
  Booted b;
  EXPECT_EQ(b.Send("<Y 1 0>"), "<y 00>");
  b.Ctl({"s88", "3", "1"});
  EXPECT_EQ(b.st.TakeOutput(), "");
  // Input 3 is worth 4 in the first digit. It was set while reports were off, so it first shows in
  // this answer.
  EXPECT_EQ(b.Send("<Y 1 1>"), "<y 40>");
  b.Ctl({"s88", "8", "1"});
  EXPECT_EQ(b.st.TakeOutput(), "<y 48>");
  b.Ctl({"s88", "8", "1"});  // no change
  b.Ctl({"s88", "9", "1"});  // beyond the one module
  EXPECT_EQ(b.st.TakeOutput(), "");
  // The same pattern again is no change, so it is not reported; 00 then clears both inputs with a
  // single report.
  b.Ctl({"s88-hex", "48"});
  EXPECT_EQ(b.st.TakeOutput(), "");
  b.Ctl({"s88-hex", "00"});
  EXPECT_EQ(b.st.TakeOutput(), "<y 00>");
  // Sends the digits even though nothing has changed.
  b.Ctl({"s88-report"});
  EXPECT_EQ(b.st.TakeOutput(), "<y 00>");
}

// ----------------------------------------------------- programming track

TEST(DccppStationCv, ReadAnsweredAfterTheDelayAndWhatCameMeanwhileRunsAfterIt) {
  Booted b;
  b.Send("<1>");
  // Nothing comes at once, not even for the <s>: it waits in the receive buffer until the read is
  // over.
  EXPECT_EQ(b.Send("<R 29 1 1><s>"), "");
  EXPECT_EQ(b.st.NextDue(), b.now + 1200);
  EXPECT_EQ(b.After(600), "");
  EXPECT_EQ(b.Send("<0>"), "");
  // Control queries are answered during the read, and show that the <0> has been kept but not yet
  // run.
  EXPECT_EQ(b.Get({"power"}), "power main 1 prog 1");
  EXPECT_EQ(b.Get({"busy"}), "busy 1");
  EXPECT_EQ(b.After(599), "");
  // The answer, then the <s> (power still on) and the <0> kept meanwhile.
  EXPECT_EQ(b.After(1), "<r1|1|29 6><p1>" + kBanner + "<X><X><p0>");
  EXPECT_EQ(b.Get({"power"}), "power main 0 prog 0");
  EXPECT_EQ(b.Get({"busy"}), "busy 0");
  EXPECT_EQ(b.st.NextDue(), std::nullopt);
}

// What the receive buffer keeps during an operation: 63 bytes, whether they
// came with the command or afterwards, at once or one by one.
TEST(DccppStationCv, SixtyThreeBytesKeptDuringAnOperation) {
  // Twenty commands of three bytes fill 60 of the 63 places, leaving room for exactly one more.
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "<c>";
  std::string answers;
  for (int i = 0; i < 20; ++i) answers += "<a0>";
  for (bool bytewise : {false, true}) {
    SCOPED_TRACE(bytewise);
    Booted b;
    b.Send("<1>");
    auto send = [&](const std::string& in) { return bytewise ? b.SendBytewise(in) : b.Send(in); };
    // 60 bytes with the command, the 61st-63rd later: the <0> is kept.
    EXPECT_EQ(send("<R 8 1 1>" + twenty), "");
    // A return of 0 means nothing was lost: 60 + 3 is just 63.
    EXPECT_EQ(b.st.Receive("<0>", b.now + 10), 0u);
    // The buffer is full: these are lost.
    EXPECT_EQ(b.st.Receive("<1>", b.now + 20), 3u);
    // The <p0> comes last with no <p1> behind it, so the <0> was kept and the <1> dropped.
    EXPECT_EQ(b.After(1200), "<r1|1|8 13>" + answers + "<p0>");
    EXPECT_EQ(b.Get({"power"}), "power main 0 prog 0");
    // Read again, the buffer is empty.
    EXPECT_EQ(b.Send("<1>"), "<p1>");
  }
}

TEST(DccppStationCv, KeptBytesContinueThePartCommandAndMayStartTheNextOperation) {
  Booted b;
  b.Send("<1>");
  // The <W> kept during the read starts when the read has answered, and what
  // follows it waits for the write in turn.
  EXPECT_EQ(b.Send("<R 29 1 1><W 1 5 2 2><c><"), "");
  EXPECT_EQ(b.After(1200), "<r1|1|29 6>");
  // The write's 300 ms count from the moment the read ended, not from when its bytes arrived.
  EXPECT_EQ(b.st.NextDue(), b.now + 300);
  // Completes the lone "<" already in the buffer, so two <c> are waiting and two <a0> follow the
  // write.
  EXPECT_EQ(b.Send("c>"), "");
  EXPECT_EQ(b.After(299), "");
  EXPECT_EQ(b.After(1), "<r2|2|1 5><a0><a0>");
  EXPECT_EQ(b.Get({"cv", "1"}), "cv 1 5");
}

TEST(DccppStationCv, ResetEmptiesTheBufferAClosedPortDoesNot) {
  Booted b;
  b.Send("<1><R 1 1 1><T 7 2 2>");
  b.st.Reset(b.now + 10);
  EXPECT_EQ(b.After(2000), kBanner);
  // The turnout command was waiting behind the read and went with the buffer, so no turnout is
  // defined.
  EXPECT_EQ(b.Get({"turnouts"}), "turnouts");
  // Closing the port drops the answer, but the board goes on: the command
  // kept still runs when the read ends (its answer goes nowhere either in
  // the program, which writes nothing to a closed port).
  b.Send("<1><R 1 1 1><T 7 2 2>");
  // Unlike Reset, this leaves the operation running and the buffer full; only the read's answer
  // disappears.
  b.st.DropOutput();
  EXPECT_EQ(b.st.NextDue(), b.now + 1200);
  EXPECT_EQ(b.After(1200), "<O>");
  EXPECT_EQ(b.Get({"turnouts"}), "turnouts 7");
}

struct CvCase {
  const char* sName;
  // Each string is one control command, its words parted by single blanks.
  std::vector<std::string> xControl;  // before the command
  const char* sIn;
  // Exact: one millisecond earlier the station must still be silent.
  Ms nDelay;
  const char* sOut;
};

// A failure ends in -1 and takes as long as a success. The first two numbers of an answer are the
// last two of the command, so <B 29 5 1 2 3> gives r2|3. Bits run from 0 to 7, which is why bit 8
// fails.
const std::vector<CvCase> kCvCases = {
    {"read", {}, "<R 8 1 1>", 1200, "<r1|1|8 13>"},
    {"read of a CV set from outside", {"cv 29 7"}, "<R 29 1 1>", 1200, "<r1|1|29 7>"},
    {"read without decoder", {"decoder off"}, "<R 29 1 1>", 1200, "<r1|1|29 -1>"},
    {"read with power off", {"power off"}, "<R 29 1 1>", 1200, "<r1|1|29 -1>"},
    {"read after a programming-track overload", {"overload prog"}, "<R 29 1 1>", 1200, "<r1|1|29 -1>"},
    {"read of CV 0", {}, "<R 0 1 1>", 1200, "<r1|1|0 -1>"},
    {"read of CV 1025", {}, "<R 1025 1 1>", 1200, "<r1|1|1025 -1>"},
    {"write", {}, "<W 1 3 1 1>", 300, "<r1|1|1 3>"},
    {"write without decoder", {"decoder off"}, "<W 1 3 1 1>", 300, "<r1|1|1 -1>"},
    {"bit write", {}, "<B 29 5 1 2 3>", 300, "<r2|3|29 5 1>"},
    {"bit 8", {}, "<B 29 8 1 2 3>", 300, "<r2|3|29 8 -1>"},
};

void PrintTo(const CvCase& c, std::ostream* os) { *os << c.sName; }

class DccppStationCvCases : public ::testing::TestWithParam<CvCase> {};

TEST_P(DccppStationCvCases, Answer) {
  const auto& c = GetParam();
  Booted b;
  // Comes before the control commands, because programming fails without power and some cases
  // switch it off again.
  b.Send("<1>");
  for (const auto& line : c.xControl) {
    std::vector<std::string> w;
    // Cuts the line at its blanks: "cv 29 7" gives cv, 29 and 7. The last word has no blank after
    // it, so q is set to the end, which also ends the loop.
    for (size_t p = 0, q; p < line.size(); p = q + 1) {
      q = line.find(' ', p);
      if (q == std::string::npos) q = line.size();
      w.push_back(line.substr(p, q - p));
    }
    ASSERT_EQ(b.Ctl(w), 1) << line;
  }
  // Drops reports the control commands caused, such as the <p0> of "power off", which would
  // otherwise look like an early answer.
  b.st.TakeOutput();
  EXPECT_EQ(b.Send(c.sIn), "");
  EXPECT_EQ(b.After(c.nDelay - 1), "");
  EXPECT_EQ(b.After(1), c.sOut);
}

INSTANTIATE_TEST_SUITE_P(All, DccppStationCvCases, ::testing::ValuesIn(kCvCases), [](const auto& info) {
  std::string n;
  for (const char* p = info.param.sName; *p; ++p) n += isalnum(*p) ? *p : '_';
  return n;
});

TEST(DccppStationCv, WritesReachTheDecoder) {
  Booted b;
  b.Send("<1><W 1 44 1 1>");
  EXPECT_EQ(b.After(300), "<r1|1|1 44>");
  // Sets bit 0 of CV 29, turning its initial 6 into 7.
  b.Send("<B 29 0 1 1 1>");
  EXPECT_EQ(b.After(300), "<r1|1|29 0 1>");
  EXPECT_EQ(b.Get({"cv", "1"}), "cv 1 44");
  EXPECT_EQ(b.Get({"cv", "29"}), "cv 29 7");
}

// The decoder gets the low byte; the answer echoes the value as sent, so a
// driver cannot tell that it was cut. A negative value is its two's
// complement byte (-1 writes 255 and, verified, still answers -1).
TEST(DccppStationCv, ByteWriteKeepsTheLowByteAndEchoesTheValue) {
  struct Row {
    // Text rather than a number, so that a form such as +7 can be sent.
    const char* sValue;
    int nCv;
  };
  // 300 is 256 + 44 and leaves 44; 70000 is 273 * 256 + 112 and leaves 112; -255 leaves 1.
  const Row rows[] = {
      {"0", 0},    {"255", 255}, {"256", 0},  {"300", 44},    {"511", 255}, {"-1", 255},
      {"-2", 254}, {"-256", 0},  {"-255", 1}, {"70000", 112}, {"+7", 7},
  };
  Booted b;
  b.Send("<1>");
  for (const auto& r : rows) {
    const std::string v = r.sValue;
    EXPECT_EQ(b.Send("<W 1 " + v + " 4 5>"), "") << v;
    // The answer prints the number that was read, so a leading plus is gone.
    const std::string echo = v[0] == '+' ? v.substr(1) : v;
    EXPECT_EQ(b.After(300), "<r4|5|1 " + echo + ">") << v;
    EXPECT_EQ(b.Get({"cv", "1"}), "cv 1 " + std::to_string(r.nCv)) << v;
  }
  // Without a decoder nothing verifies, whatever the value.
  b.Ctl({"decoder", "off"});
  b.Send("<W 1 300 4 5>");
  EXPECT_EQ(b.After(300), "<r4|5|1 -1>");
}

// <D> slows the board's clock: it hears and says nothing, whatever happens
// on the layout, until it is reset (the next open of the port).
TEST(DccppStationDiagnostic, DeafAndDumbUntilAReset) {
  for (const char* in : {"<D>", "<D 1>", "<Dx>"}) {
    SCOPED_TRACE(in);
    // A station that keeps its state over a reset must not keep its deafness.
    for (bool keep : {false, true}) {
      Config cfg;
      cfg.bKeepState = keep;
      Booted b(cfg);
      EXPECT_EQ(b.Send("<T 7 2 2>"), "<O>");
      // The <1> behind the <D> in the same text is lost too, so the power stays off.
      EXPECT_EQ(b.Send(std::string(in) + "<1>"), "");
      EXPECT_FALSE(b.st.MainPower());
      EXPECT_TRUE(b.st.Deaf());
      // All nine bytes count as lost.
      EXPECT_EQ(b.st.Receive("<T 8 2 3>", b.now), 9u);
      EXPECT_EQ(b.Get({"turnouts"}), "turnouts 7");
      // Reports of what happens on the layout are not heard either.
      EXPECT_EQ(b.Ctl({"power", "on"}), 1);
      // Control commands still work and return 1; only their reports are missing from the line.
      EXPECT_EQ(b.Ctl({"throw", "7", "1"}), 1);
      EXPECT_EQ(b.Ctl({"sensor", "3", "1"}), 1);
      EXPECT_EQ(b.st.TakeOutput(), "");
      b.st.Reset(b.now);
      EXPECT_FALSE(b.st.Deaf());
      EXPECT_EQ(b.After(kBoot), kBanner);
      EXPECT_EQ(b.Send("<c>"), "<a0>");
    }
  }
}

TEST(DccppStationDiagnostic, KeptBehindAnOperationItStopsTheRest) {
  Booted b;
  // The <D> waits behind the read, whose answer still comes. The <0> after it is never run, which
  // is why the power is on at the end.
  b.Send("<1><R 1 1 1><D><0>");
  EXPECT_EQ(b.After(1200), "<r1|1|1 3>");
  EXPECT_TRUE(b.st.Deaf());
  EXPECT_TRUE(b.st.MainPower());
}

TEST(DccppStationCv, DelaysAreConfigurable) {
  Config cfg;
  cfg.nCvReadDelay = 20;
  cfg.nCvWriteDelay = 10;
  Booted b(cfg);
  b.Send("<1><R 1 1 1>");
  EXPECT_EQ(b.After(20), "<r1|1|1 3>");
  b.Send("<W 1 4 1 1>");
  EXPECT_EQ(b.After(10), "<r1|1|1 4>");
  // Applies to the next read without a reset; that read returns the 4 written just before.
  b.Ctl({"cv-read-delay", "5"});
  b.Send("<R 1 1 1>");
  EXPECT_EQ(b.After(5), "<r1|1|1 4>");
}

// --------------------------------------------------------------- control

TEST(DccppStationControl, EventsFromOutsideAreReported) {
  Booted b;
  b.Send("<T 7 2 2>");
  struct Row {
    std::vector<std::string> xWords;
    const char* sOut;
  };
  const Row rows[] = {
      {{"throw", "7", "1"}, "<H7 1>"},
      {{"power", "on"}, "<p1>"},
      {{"power", "off"}, "<p0>"},
      {{"overload"}, "<p2>"},
      {{"overload", "main"}, "<p2>"},
      {{"overload", "prog"}, "<p3>"},
      {{"sensor", "5", "1"}, "<Q5>"},
      {{"sensor", "5", "0"}, "<q5>"},
      {{"send", "<iHello\\sthere>\\r\\n\\x3C\\\\"}, "<iHello there>\r\n<\\"},
      {{"send", "two", "words"}, "two words"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(b.Ctl(r.xWords), 1) << r.xWords[0];
    EXPECT_EQ(b.st.TakeOutput(), r.sOut) << r.xWords[0];
  }
  EXPECT_EQ(b.Send("<s>").substr(0, 4), "<p0>");
  // The throw from outside changed the turnout itself and was not merely reported.
  EXPECT_EQ(b.Get({"turnout", "7"}), "turnout 7 2 2 1");
}

TEST(DccppStationControl, OverloadSwitchesOneTrackOff) {
  Booted b;
  b.Send("<1>");
  b.Ctl({"overload", "main"});
  EXPECT_EQ(b.Get({"power"}), "power main 0 prog 1");
  // Switches both tracks on again, so that the next overload is seen alone, and takes the waiting
  // <p2>.
  b.Send("<1>");
  b.Ctl({"overload", "prog"});
  EXPECT_EQ(b.st.TakeOutput(), "<p3>");
  EXPECT_EQ(b.Get({"power"}), "power main 1 prog 0");
  // The status reports the programming track, as the firmware does.
  EXPECT_EQ(b.Send("<s>").substr(0, 4), "<p0>");
}

TEST(DccppStationControl, SensorStateFollowsReports) {
  Booted b;
  b.Send("<S 5 2 1>");
  b.Ctl({"sensor", "5", "1"});
  // Drops the <Q5> sent when the input changed, so that the one below can only be the answer to
  // <Q>.
  b.st.TakeOutput();
  EXPECT_EQ(b.Send("<Q>"), "<Q5>");
}

TEST(DccppStationControl, GarbageAndCutApplyToTheNextAnswers) {
  Booted b;
  // With a count, the junk goes before that many answers: two of the three here. Without one it
  // goes on until "off".
  EXPECT_EQ(b.Ctl({"garbage", "\\r\\n", "2"}), 1);
  EXPECT_EQ(b.Send("<1><0><1>"), "\r\n<p1>\r\n<p0><p1>");
  EXPECT_EQ(b.Ctl({"garbage", "xy"}), 1);
  EXPECT_EQ(b.Send("<1><0>"), "xy<p1>xy<p0>");
  EXPECT_EQ(b.Ctl({"garbage", "off"}), 1);
  // Only the next answer loses its ">"; "on" cuts every answer until "off".
  EXPECT_EQ(b.Ctl({"cut", "1"}), 1);
  EXPECT_EQ(b.Send("<1><0>"), "<p1<p0>");
  EXPECT_EQ(b.Ctl({"cut", "on"}), 1);
  EXPECT_EQ(b.Send("<T 7 2 2><T 7 1>"), "<O<H7 1");
  EXPECT_EQ(b.Ctl({"cut", "off"}), 1);
  EXPECT_EQ(b.Send("<0>"), "<p0>");
}

TEST(DccppStationControl, ResetFromOutside) {
  Booted b;
  b.Send("<1>");
  // Takes effect at the next reset, which then needs 200 ms instead of the default.
  EXPECT_EQ(b.Ctl({"boot-delay", "200"}), 1);
  EXPECT_EQ(b.Ctl({"reset"}), 1);
  EXPECT_EQ(b.After(199), "");
  EXPECT_EQ(b.After(1), kBanner);
  EXPECT_EQ(b.Get({"power"}), "power main 0 prog 0");
}

TEST(DccppStationControl, Queries) {
  Booted b;
  // The function bytes add up: 146 is 128 + 16 for F0 + 2 for F2, and 181 is 176 + 1 for F5 + 4
  // for F7. After 222, the 129 is 1 for F13 + 128 for F20. Bit n of the reply is function n, so
  // these make 0x1020A5.
  b.Send("<t 3 1234 40 0><f 1234 146><f 1234 181><f 1234 222 129><T 7 2 2><T 1 1 0>");
  // Turnouts are listed in the order they were defined, 7 before 1. An address without functions
  // reads 0x0, whereas "get loco" for an unknown address is refused, as the next test shows.
  const std::pair<std::vector<std::string>, const char*> rows[] = {
      {{"reg", "3"}, "reg 3 cab 1234 speed 40 dir 0"},
      {{"reg", "1"}, "reg 1 cab 0 speed 0 dir 0"},
      {{"loco", "1234"}, "loco 1234 reg 3 speed 40 dir 0"},
      // F0, F2; F5, F7; F13, F20
      {{"func", "1234"}, "func 1234 0x1020A5"},
      {{"func", "3"}, "func 3 0x0"},
      {{"turnouts"}, "turnouts 7 1"},
      {{"turnout", "1"}, "turnout 1 1 0 0"},
      {{"decoder"}, "decoder 1"},
      {{"busy"}, "busy 0"},
      {{"power"}, "power main 0 prog 0"},
  };
  for (const auto& [w, out] : rows) EXPECT_EQ(b.Get(w), out);
}

TEST(DccppStationControl, BadCommandsAreRefused) {
  Booted b;
  // Many rows sit just outside a limit: inputs run from 1 to 256 and CV values from 0 to 255. A CV
  // value of -1 is refused here, although <W> accepts it and stores 255.
  const std::vector<std::vector<std::string>> bad = {
      {"s88", "0", "1"},
      {"s88", "257", "1"},
      {"s88", "1", "2"},
      {"s88", "x", "1"},
      {"s88-hex", "0G"},
      {"throw", "9", "1"},
      {"throw", "7"},
      {"cv", "0", "1"},
      {"cv", "1", "256"},
      {"cv", "1", "-1"},
      {"decoder", "maybe"},
      {"power"},
      {"overload", "aux"},
      {"sensor", "1", "5"},
      {"send"},
      {"send", "\\q"},
      {"send", "\\x4"},
      {"garbage"},
      {"garbage", "a", "-1"},
      {"cut", "x"},
      {"cv-read-delay", "-5"},
      {"get", "nothing"},
      {"get", "turnout", "9"},
      {"get", "loco", "3"},
      {"get", "cv", "0"},
      {"get", "reg", "13"},
      {"reset", "now"},
  };
  for (const auto& w : bad) {
    std::string reply;
    EXPECT_EQ(b.Ctl(w, &reply), -1) << w[0] << " " << (w.size() > 1 ? w[1] : "");
    EXPECT_FALSE(reply.empty()) << w[0];
  }
  std::string reply;
  // 0 rather than -1 lets the caller tell an unknown word from a command that was wrong.
  EXPECT_EQ(b.Ctl({"frobnicate"}, &reply), 0);
  // No output was taken since the start, so this covers the whole list: a refused command sends
  // nothing down the line.
  EXPECT_EQ(b.st.TakeOutput(), "");
}

TEST(DccppStationScan, ReadsLikeSscanf) {
  struct Row {
    const char* sText;
    int nResult;
    std::vector<int> xValues;
  };
  // The result is the number of values read, 0 if the text does not start with a number and -1 if
  // it ends before one. Reading stops at the first misfit, so "12x 3" gives 1, and at three
  // values, so the 4 is left over. A number too large is held at 2147483647.
  const Row rows[] = {
      {"", -1, {}}, {"   ", -1, {}}, {"1 2 3", 3, {1, 2, 3}},          {"1 -2 +3 4", 3, {1, -2, 3}}, {"12x 3", 1, {12}},
      {"x", 0, {}}, {"-", 0, {}},    {"99999999999", 1, {2147483647}},
  };
  for (const auto& r : rows) {
    int v[3] = {};
    EXPECT_EQ(dccsim::ScanInts(r.sText, v, 3), r.nResult) << r.sText;
    // Compares only the values that were read; the rest of the array is not checked.
    for (size_t i = 0; i < r.xValues.size(); ++i) EXPECT_EQ(v[i], r.xValues[i]) << r.sText;
  }
}

}  // namespace
