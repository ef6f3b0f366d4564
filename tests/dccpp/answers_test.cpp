// Tramvel's reader of answers: the classification of an answer by its first
// characters (what a DCC-EX station sends besides, a station's start-up
// text, answers that must fit their command), the contents of the CV and
// S88 answers, one read on a pseudo-terminal, the wait for a command's own
// answer with unasked reports in between (a DCC-EX station's frames and a
// restart among them), and the text helpers of the start-up and the S88
// decoding.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dccpp_commands.h"
#include "dccpp_port.h"
#include "dccpp_startup.h"
#include "pty_port_test.h"
#include "syscall_faults.h"
#include "tramvel_test_support.h"

namespace dccpp {
namespace {

// ---- classification ------------------------------------------------------------------------

TEST(TramvelClassification, FailureAnswersAndFormat) {
  struct Case {
    const char* sText;
    int32_t nCount;
    int32_t nResult;
  } cases[] = {
      {"<X>", 3, E_UNXP_RESP},
      {"< X>", 4, E_UNXP_RESP},  // blanks skipped
      {"<   x 3>", 8, E_UNXP_RESP},
      {"<T 3 1>", 7, 0},
      {"<p0>", 4, 0},
      {"X>", 2, E_ARG_FMT},
      {"\n<p0>", 5, E_ARG_FMT},  // a line end left from an earlier answer
      {"", 0, E_ARG_FMT},        // the empty read of a time-out
      {"<", 1, E_ARG_FMT},       // a "<" cut off: no answer at all
      {"<  ", 3, E_ARG_FMT},
      {"<\tX>", 4, 0},  // only the blank is skipped
      // The count bounds the look: the X lies beyond it.
      {"< X>", 2, E_ARG_FMT},
  };
  for (const Case& c : cases) EXPECT_EQ(DCPT_LookForErrorCode(c.sText, c.nCount), c.nResult) << c.sText;
}

TEST(TramvelClassification, UnaskedReportsAgainstTheAwaitedOpening) {
  struct Case {
    const char* sHeader;  // the opening the command in progress awaits
    const char* sText;
    int32_t nResult;
    int32_t nRcvCode;  // left in the receive command
  } cases[] = {
      {"p1", "<p1>", 0, RCV_NONE},  // after <1>
      {"p0", "<p0>", 0, RCV_NONE},  // after <0>
      {"T", "<p0>", E_UNXP_RESP, RCV_TRACK_POWER_OFF},
      {"p1", "<p0>", E_UNXP_RESP, RCV_TRACK_POWER_OFF},
      {"T", "<p1>", E_UNXP_RESP, RCV_NORMAL_OPER_RESUMED},
      {"p0", "<p1>", E_UNXP_RESP, RCV_NORMAL_OPER_RESUMED},
      {"T", "<p2>", E_UNXP_RESP, RCV_P2_REPORT},
      {"T", "<p3>", E_UNXP_RESP, RCV_P3_REPORT},
      {"T", "<Q 5>", E_UNXP_RESP, RCV_Q_REPORT},
      {"T", "<Qx>", E_UNXP_RESP, RCV_Q_REPORT},  // one character decides
      {"T", "<q 5>", E_UNXP_RESP, RCV_LOWER_Q_REPORT},
      {"y", "<y 0A10>", 0, RCV_NONE},  // the S88 state request awaits it
      {"T", "<y 0A10>", E_UNXP_RESP, RCV_S88_STATE},
      {"___", "<p1>", E_UNXP_RESP, RCV_NORMAL_OPER_RESUMED},  // the idle poll
      {"___", "<y 00>", E_UNXP_RESP, RCV_S88_STATE},
      {"", "<p0>", E_UNXP_RESP, RCV_TRACK_POWER_OFF},
      // Any other opening is the answer, whatever the command awaits.
      {"T", "<r1|1|29 3>", 0, RCV_NONE},
      {"r", "<T 3 1>", 0, RCV_NONE},
      {"p1", "<H 7 1>", 0, RCV_NONE},
      {"___", "<T 1 3 0 1>", 0, RCV_NONE},
      {"T", "<p>", 0, RCV_NONE},
      {"T", "<P0>", 0, RCV_NONE},
      {"T", "p0>", E_ARG_FMT, RCV_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sHeader << " " << c.sText);
    DccppCommand rcv;
    rcv.nRcvCode[0] = RCV_NONE;
    EXPECT_EQ(DCPT_LookForUnexpectedResponse(&rcv, c.sHeader, c.sText), c.nResult);
    EXPECT_EQ(rcv.nRcvCode[0], c.nRcvCode);
  }
}

// The send command of a code with its data words, as the scheduler fills it.
DccppCommand SendCommandOf(int32_t nSndCode, const std::vector<int32_t>& words = {}) {
  CommandCtxt c;
  DCPU_ClearCommandCtxt(&c);
  DataArray xData{};
  for (size_t i = 0; i < words.size(); i++) xData[i] = words[i];
  DCPU_CopySndCommand(nSndCode, int32_t(words.size()), xData, &c);
  return c.xSndCmd;
}

const DccppCommand kThrottle = SendCommandOf(SND_LOCO_SPEED_OPER, {2, 3, 40, 1});
const DccppCommand kCvRead = SendCommandOf(SND_DIRECT_CV_READ, {29, 1, 1});
const DccppCommand kCvWrite = SendCommandOf(SND_DIRECT_CV_WRITE, {1, 3, 1, 1});
const DccppCommand kTurnout = SendCommandOf(SND_ACCESSORY_OPER, {7, 1});
const DccppCommand kDefine = SendCommandOf(SND_ACCESSORY_DEFINE, {7, 2, 2});
const DccppCommand kPowerOn = SendCommandOf(SND_RESUME_OPER_REQUEST);

TEST(TramvelClassification, WhatADccExStationSendsBesidesItsAnswers) {
  struct Case {
    const DccppCommand* pAwaiting;  // null: none (the idle poll)
    const char* sText;
    int32_t nResult;
    int32_t nRcvCode;
  } cases[] = {
      {&kThrottle, "<T 2 40 1>", 0, RCV_NONE},
      {&kCvRead, "<r1|1|29 6>", 0, RCV_NONE},
      {&kDefine, "<O>", 0, RCV_NONE},
      // Never an answer.
      {&kThrottle, "<l 3 0 169 0>", E_UNXP_RESP, RCV_STATION_FRAME},
      {&kThrottle, "<* New DCC queue slot type=6 length=3 loco=3 q1=0 q2=0 created=0 *>", E_UNXP_RESP,
       RCV_STATION_FRAME},
      {&kCvRead, "<* MCP23017 I2C:0x20 Device not detected *>", E_UNXP_RESP, RCV_STATION_FRAME},
      {&kCvRead, "<* Scanning I2C bus for devices...\n  No I2C Devices found\n*>", E_UNXP_RESP, RCV_STATION_FRAME},
      {&kCvRead, "<@ 0 3 \"Free RAM= 5631b\">", E_UNXP_RESP, RCV_STATION_FRAME},
      {&kThrottle, "<= A MAIN>", E_UNXP_RESP, RCV_STATION_FRAME},
      {&kThrottle, "<# 50>", E_UNXP_RESP, RCV_STATION_FRAME},
      // The state list answers an accessory operation only.
      {&kTurnout, "<jT 7 T \"\">", 0, RCV_NONE},
      {&kThrottle, "<jT 7 T \"\">", E_UNXP_RESP, RCV_STATION_FRAME},
      {&kTurnout, "<jO 7>", E_UNXP_RESP, RCV_STATION_FRAME},
      {&kTurnout, "<H 7 0>", 0, RCV_NONE},
      // Power comes in frames for each track and for all.
      {&kPowerOn, "<p1 A>", 0, RCV_NONE},
      {&kPowerOn, "<p1>", 0, RCV_NONE},
      {&kPowerOn, "<p1 MAIN>", 0, RCV_NONE},
      {&kPowerOn, "<p1 B>", E_UNXP_RESP, RCV_STATION_FRAME},
      {&kPowerOn, "<p1 PROG>", E_UNXP_RESP, RCV_STATION_FRAME},
      {&kPowerOn, "<p0>", E_UNXP_RESP, RCV_TRACK_POWER_OFF},
      {&kThrottle, "<p0 A>", E_UNXP_RESP, RCV_TRACK_POWER_OFF},
      {nullptr, "<p1>", E_UNXP_RESP, RCV_NORMAL_OPER_RESUMED},
      {nullptr, "<p2>", E_UNXP_RESP, RCV_P2_REPORT},
      {nullptr, "<p3>", E_UNXP_RESP, RCV_P3_REPORT},
      // Sensors report with one number; a listing is no report.
      {&kThrottle, "<Q 5>", E_UNXP_RESP, RCV_Q_REPORT},
      {&kThrottle, "<q 128>", E_UNXP_RESP, RCV_LOWER_Q_REPORT},
      {&kThrottle, "<Q 1 5 1>", E_UNXP_RESP, RCV_STATION_FRAME},
      // Only the awaited letter is an answer.
      {&kThrottle, "<H 1 1>", E_UNXP_RESP, RCV_NONE},
      {&kCvRead, "<T 3 1>", E_UNXP_RESP, RCV_NONE},
      {nullptr, "<T 1 40 1>", E_UNXP_RESP, RCV_NONE},
      {nullptr, "<y 00>", E_UNXP_RESP, RCV_NONE},
      {&kThrottle, "T 1>", E_ARG_FMT, RCV_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sText);
    DccppCommand rcv;
    rcv.nRcvCode[0] = RCV_NONE;
    EXPECT_EQ(DCPT_LookForDccExFrame(&rcv, c.pAwaiting, c.sText), c.nResult);
    EXPECT_EQ(rcv.nRcvCode[0], c.nRcvCode);
  }
}

// Either station's start-up text, when it comes unasked, marks a restart.
TEST(TramvelClassification, TheStartUpTextOfEitherStation) {
  struct Case {
    const char* sText;
    int32_t nResult;
  } cases[] = {
      {"<iDCC++ BASE STATION FOR ARDUINO MEGA / ARDUINO MOTOR SHIELD: V-1.2.1+ / Dec 18 2026 17:08:57>", E_UNXP_RESP},
      {"<N0: SERIAL>", E_UNXP_RESP},
      {"<iDCC-EX V-5.6.0 / MEGA / STANDARD_MOTOR_SHIELD G-master-202605011818Z>", E_UNXP_RESP},
      {"<* License GPLv3 fsf.org (c) dcc-ex.com *>", E_UNXP_RESP},
      {"<* MCP23017 I2C:0x20 Device not detected *>", 0},
      {"<N>", 0},
      {"<T 1 40 1>", 0},
      {"N0: SERIAL>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sText);
    DccppCommand rcv;
    rcv.nRcvCode[0] = RCV_NONE;
    EXPECT_EQ(DCPT_LookForStartUpText(&rcv, c.sText), c.nResult);
    EXPECT_EQ(rcv.nRcvCode[0], c.nResult != 0 ? RCV_STATION_RESTART : RCV_NONE);
  }
}

// An answer with the right opening names what was asked, or it is not the
// answer; one that fails its own check keeps failing it.
TEST(TramvelClassification, AnswersThatFitTheirCommand) {
  struct Case {
    const DccppCommand* pAwaiting;
    const char* sText;
    int32_t nResult;
  } cases[] = {
      {&kCvRead, "<r1|1|29 6>", 0},
      {&kCvRead, "<r1|1|1 3>", E_UNXP_RESP},   // another CV's
      {&kCvRead, "<r2|2|29 6>", E_UNXP_RESP},  // another callback's
      {&kCvRead, "<r1|1|29 -1>", 0},           // a failed read of this CV
      {&kCvRead, "<r1|1|29>", 0},              // not four numbers: E_D_CV later
      {&kCvRead, "<T 3 1>", 0},                // no CV answer at all: E_D_CV later
      {&kCvWrite, "<r1|1|1 3>", 0},
      {&kCvWrite, "<r1|1|2 3>", E_UNXP_RESP},
      {&kThrottle, "<T2 40 1>", 0},
      {&kThrottle, "<T 2 -1 1>", 0},
      {&kThrottle, "<T1 40 1>", E_UNXP_RESP},  // another register's
      {&kThrottle, "<T 12 40 1>", E_UNXP_RESP},
      {&kThrottle, "<T>", 0},
      {&kTurnout, "<H7 1>", 0},
      {&kTurnout, "<H 7 0>", 0},
      {&kTurnout, "<H8 1>", E_UNXP_RESP},  // another turnout's
      {&kTurnout, "<jT 7 T \"\">", 0},
      {&kTurnout, "<jT 8 C \"\">", E_UNXP_RESP},
      {&kDefine, "<O>", 0},
      {nullptr, "<r1|1|1 3>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sText);
    EXPECT_EQ(DCPT_CheckAnswerFits(c.pAwaiting, c.sText), c.nResult);
  }
}

TEST(TramvelClassification, PowerAndSensorReports) {
  struct PowerCase {
    const char* sText;
    int32_t nPower;
  } powers[] = {
      {"<p0>", POWER_OFF},      {"<p1>", POWER_ON},      {"<p2>", POWER_OFF},       {"<p3>", POWER_UNKNOWN},
      {"\n<p0 A>", POWER_OFF},  {"<p1 MAIN>", POWER_ON}, {"<p1 B>", POWER_UNKNOWN}, {"<p0 PROG>", POWER_UNKNOWN},
      {"<p10>", POWER_UNKNOWN}, {"<P1>", POWER_UNKNOWN}, {"p1>", POWER_UNKNOWN},
  };
  for (const PowerCase& c : powers) EXPECT_EQ(DCPU_PowerReported(c.sText), c.nPower) << c.sText;
  struct SensorCase {
    const char* sText;
    int32_t bReport, nId, bActive;
  } sensors[] = {
      {"<Q 5>", 1, 5, 1},     {"<q 128>", 1, 128, 0}, {"<Q5>", 1, 5, 1}, {"<q 1 >", 1, 1, 0},
      {"<Q 1 5 1>", 0, 0, 0}, {"<Q>", 0, 0, 0},       {"<Qx>", 0, 0, 0}, {"<q -3>", 1, -3, 0},
  };
  for (const SensorCase& c : sensors) {
    SCOPED_TRACE(c.sText);
    int32_t nId = 0, bActive = 0;
    EXPECT_EQ(DCPU_ReadSensorReport(c.sText, &nId, &bActive), c.bReport);
    EXPECT_EQ(nId, c.nId);
    EXPECT_EQ(bActive, c.bActive);
  }
}

// ---- contents ------------------------------------------------------------------------------

class TramvelContents : public test::DriverMemoryTest {};

TEST_F(TramvelContents, CvAnswerGivesFourNumbersAndAValueOfAByte) {
  struct Case {
    std::string sText;
    int32_t nResult;
    int nValue;  // cCurrentCVValue afterwards (77 before)
  } cases[] = {
      {"<r1|1|29 3>", 0, 3},
      {"<r1|1|29 0>", 0, 0},
      {"<r1|1|29 255>", 0, 255},
      {"<r 1 1 29 7>", 0, 7},  // whatever separates them
      {"<r1|1|29 3 9>", 0, 3},
      {"<r1|1|29 -1>", E_D_CV, 77},  // the station's failed read
      {"<r1|1|29 256>", E_D_CV, 77},
      {"<T 3 1>", E_D_CV, 77},  // two numbers only
      {"<r1|1|29>", E_D_CV, 77},
      {"<r>", E_D_CV, 77},
      {"<r1|1|29 99999999999>", E_D_CV, 77},  // does not fit
      {"<r1|1|29 -->", E_D_CV, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sText);
    cCurrentCVValue = 77;
    char sBuf[kAnswerBufferSize] = {};
    std::memcpy(sBuf, c.sText.data(), c.sText.size());
    EXPECT_EQ(DCPT_GetResponse(RCV_SRVC_MODE_RESP_DIRECT_CV, sBuf, int32_t(c.sText.size())), c.nResult);
    EXPECT_EQ(cCurrentCVValue.load(), c.nValue);
  }
}

TEST(TramvelContentsOfAWrite, CvWriteAnswerTellsAFailedWrite) {
  struct Case {
    const char* sText;
    int32_t nResult;
  } cases[] = {
      {"<r1|1|1 3>", 0}, {"<r1|1|29 0>", 0}, {"<r1|1|1 -1>", E_D_CV}, {"<r1|1|1>", E_D_CV}, {"<e>", E_D_CV},
  };
  for (const Case& c : cases) EXPECT_EQ(DCPT_CheckCVWriteAnswer(c.sText), c.nResult) << c.sText;
}

TEST_F(TramvelContents, TheTextEndsAtTheCount) {
  char sBuf[kAnswerBufferSize] = "<r1|1|29 35>";
  EXPECT_EQ(DCPT_GetResponse(RCV_SRVC_MODE_RESP_DIRECT_CV, sBuf, 10), 0);
  EXPECT_EQ(cCurrentCVValue.load(), 3);
}

TEST_F(TramvelContents, S88AnswerIsDecodedAndOtherAnswersAreNotLookedAt) {
  nNbDetectors = 16;
  char sState[kAnswerBufferSize] = "<y 0A10>";
  EXPECT_EQ(DCPT_GetResponse(RCV_S88_STATE, sState, 8), 0);
  EXPECT_EQ(xS88State[1].load(), 0xA);
  EXPECT_EQ(xS88State[2].load(), 0x1);
  EXPECT_EQ(nS88NibbleChanges.load(), 0x6u);
  // A bad state answer changes nothing and is no read error.
  char sBad[kAnswerBufferSize] = "<y 0A1>";
  EXPECT_EQ(DCPT_GetResponse(RCV_S88_STATE, sBad, 7), 0);
  EXPECT_EQ(nS88NibbleChanges.load(), 0x6u);
  char sOther[kAnswerBufferSize] = "<r1|1|29 -1>";
  cCurrentCVValue = 9;
  EXPECT_EQ(DCPT_GetResponse(RCV_ACK, sOther, 12), 0);
  EXPECT_EQ(DCPT_GetResponse(RCV_NONE, sOther, 12), 0);
  EXPECT_EQ(cCurrentCVValue.load(), 9);
}

// ---- reads on a pseudo-terminal ------------------------------------------------------------------

class AnswersTest : public test::OperatingPortTest {
 protected:
  AnswersTest() : test::OperatingPortTest(6) {}

  // A context of the command as the scheduler fills it, active.
  static CommandCtxt Command(int32_t nSndCode, const std::vector<int32_t>& words = {}) {
    CommandCtxt c;
    DCPU_ClearCommandCtxt(&c);
    DataArray xData{};
    for (size_t i = 0; i < words.size(); i++) xData[i] = words[i];
    c.nSndCode = nSndCode;
    c.nState = STATE_ACTIVE;
    DCPU_CopySndCommand(nSndCode, int32_t(words.size()), xData, &c);
    return c;
  }

  void Station(const std::string& s) { DeviceSends(dgitest::Bytes(s.begin(), s.end())); }

  // The event codes filed so far, oldest first.
  static std::vector<int32_t> Messages() {
    std::vector<int32_t> v;
    for (const CommandCtxt* p = xDccCtxt.xMsgList.pFirst; p != nullptr; p = p->pNext) v.push_back(p->nRcvCode);
    return v;
  }

  uint32_t Constant() {
    plat::CommTimeouts t;
    EXPECT_TRUE(plat::GetCommTimeouts(h_, &t));
    return t.ReadTotalTimeoutConstant;
  }

  char sBuf_[kAnswerBufferSize] = {};
};

TEST_F(AnswersTest, OneReadClassifiesOneAnswer) {
  struct Case {
    const char* sSent;
    int32_t nExpected;
    const char* sHeader;
    int32_t nResult;
    int32_t nRcvCode;
    const char* sRead;
  } cases[] = {
      {"<p1>", RCV_ACK, "p1", 0, RCV_NONE, "<p1>"},
      {"<p0>", RCV_ACK, "T", E_UNXP_RESP, RCV_TRACK_POWER_OFF, "<p0>"},
      {"<X>", RCV_ACK, "T", E_UNXP_RESP, RCV_NONE, "<X>"},  // a failure answer has no code
      {"<H 7 1>", RCV_ACK, "H", 0, RCV_NONE, "<H 7 1>"},
      {"<r1|1|29 3>", RCV_SRVC_MODE_RESP_DIRECT_CV, "r", 0, RCV_NONE, "<r1|1|29 3>"},
      {"<T 3 1>", RCV_SRVC_MODE_RESP_DIRECT_CV, "r", E_D_CV, RCV_NONE, "<T 3 1>"},
      // Only the first answer is read.
      {"<T 1 3 0 1><p0>", RCV_ACK, "T", 0, RCV_NONE, "<T 1 3 0 1>"},
      {"", RCV_ACK, "T", E_UNXP_RESP, RCV_TRACK_POWER_OFF, "<p0>"},  // the one left
      // Line ends and blanks between frames belong to no answer.
      {"\n<p1>", RCV_ACK, "p1", 0, RCV_NONE, "<p1>"},
      {" \r\n\t<T 1 3 0 1>\n", RCV_ACK, "T", 0, RCV_NONE, "<T 1 3 0 1>"},
      {"", RCV_ACK, "T", E_ARG_FMT, RCV_NONE, ""},               // the line end left: nothing
      {"\nx<p1>", RCV_ACK, "p1", E_ARG_FMT, RCV_NONE, "x<p1>"},  // other bytes before "<" do
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sSent);
    if (*c.sSent != 0) Station(c.sSent);
    DccppCommand rcv;
    rcv.nParam.fill(5);
    rcv.nRcvCode[0] = 12;
    EXPECT_EQ(DCPT_ReadCommand(nullptr, h_, &rcv, sBuf_, 2, c.nExpected, c.sHeader, 1), c.nResult);
    EXPECT_EQ(rcv.nRcvCode[0], c.nRcvCode);
    EXPECT_EQ(rcv.nParam, (DataArray{}));
    EXPECT_STREQ(sBuf_, c.sRead);
  }
}

TEST_F(AnswersTest, EmptyReadsAndAFailingPort) {
  DccppCommand rcv;
  // Nothing within the time-out: an empty answer, in poll and wait mode.
  EXPECT_EQ(DCPT_ReadCommand(nullptr, h_, &rcv, sBuf_, 0, RCV_NONE, "___", 0), E_ARG_FMT);
  EXPECT_EQ(DCPT_ReadCommand(nullptr, h_, &rcv, sBuf_, 2, RCV_ACK, "T", 1), E_ARG_FMT);
  // The port read fails without a byte.
  EXPECT_EQ(DCPT_ReadCommand(nullptr, plat::kInvalidPort, &rcv, sBuf_, 2, RCV_ACK, "T", 1), E_NO_RESP);
}

// The answer comes in two pieces; the read of the second fails.
TEST_F(AnswersTest, AReadThatFailsAfterSomeBytesIsAFormatError) {
  dgitest::SyscallFaults faults;
  Station("<T 1");
  ASSERT_TRUE(faults.Fail("read", 2, EIO, true));
  std::thread rest([this] {
    plat::SleepMs(100);
    pty_.Send(std::string(" 3 0 1>"));
  });
  DccppCommand rcv;
  EXPECT_EQ(DCPT_ReadCommand(nullptr, h_, &rcv, sBuf_, 2, RCV_ACK, "T", 1), E_ARG_FMT);
  rest.join();
  EXPECT_STREQ(sBuf_, "<T 1");
  DCPU_PortLoss().Reset();  // EIO: the read took the device for gone
}

// A factor other than 0 and 2 sets its own time-out for the read and leaves
// the operating one behind.
TEST_F(AnswersTest, TheReadsTimeOutFactor) {
  struct Case {
    int32_t nT;
    uint32_t nAfter;
  } cases[] = {{30, kOperConstantMs}, {5, kOperConstantMs}, {2, 1234}, {0, 1234}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nT);
    DCPU_SetTimeOut(h_, 1234);
    Station("<T 1 3 0 1>");
    DccppCommand rcv;
    EXPECT_EQ(DCPT_ReadCommand(nullptr, h_, &rcv, sBuf_, c.nT, RCV_ACK, "T", 1), 0);
    EXPECT_EQ(Constant(), c.nAfter);
  }
}

// ---- the wait for a command's answer -------------------------------------------------------------

TEST_F(AnswersTest, PowerCommandsAcceptTheirOwnReport) {
  for (auto [nSndCode, sAnswer] : {std::pair{SND_RESUME_OPER_REQUEST, "<p1>"}, {SND_STOP_ALL_OPERS_REQUEST, "<p0>"}}) {
    SCOPED_TRACE(sAnswer);
    CommandCtxt c = Command(nSndCode);
    Station(sAnswer);
    EXPECT_EQ(DCPT_ScanForResponse(nullptr, h_, &c), 1);
    EXPECT_EQ(c.nCompletion, DGI_COMP_OK);
    EXPECT_EQ(c.nReadError, 0);
    EXPECT_EQ(c.nRcvCode, RCV_ACK);
    EXPECT_EQ(Messages(), (std::vector<int32_t>{}));  // the thread's extra handling files the event
  }
}

TEST_F(AnswersTest, AThrottleCommandWaitsThroughAnUnaskedPowerReport) {
  CommandCtxt c = Command(SND_LOCO_SPEED_OPER, {1, 3, 20, 1});
  Station("<p0><T 1 3 20 1>");
  EXPECT_EQ(DCPT_ScanForResponse(nullptr, h_, &c), 1);
  EXPECT_EQ(c.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(c.nReadError, 0);
  EXPECT_EQ(Messages(), (std::vector<int32_t>{RCV_TRACK_POWER_OFF}));
  EXPECT_EQ(xDccCtxt.bTrackPowerOff.load(), 1);  // the status word tells what the station reported
}

TEST_F(AnswersTest, UnaskedReportsWhileACommandWaitsFileTheirEvents) {
  CommandCtxt c = Command(SND_ACCESSORY_OPER, {7, 1});
  Station("<p1><p2><Q 5><q 1><p3><H 7 1>");
  EXPECT_EQ(DCPT_ScanForResponse(nullptr, h_, &c), 1);
  EXPECT_EQ(Messages(), (std::vector<int32_t>{RCV_NORMAL_OPER_RESUMED, RCV_TRACK_POWER_OFF, RCV_TRACK_POWER_OFF}));
}

// X is the station's failure: nothing for the host, the command waits on
// and fails at the time-out with the empty read.
TEST_F(AnswersTest, AFailureAnswerLeavesTheCommandToItsTimeOut) {
  for (const char* sFailure : {"<X>", "< X>"}) {
    SCOPED_TRACE(sFailure);
    CommandCtxt c = Command(SND_LOCO_SPEED_OPER, {2, 1234, 40, 1});
    Station(sFailure);
    EXPECT_EQ(DCPT_ScanForResponse(nullptr, h_, &c), 0);
    EXPECT_EQ(c.nCompletion, DGI_COMP_READ_ERR);
    EXPECT_EQ(c.nReadError, E_ARG_FMT);
    EXPECT_EQ(xDccCtxt.nLastReadError.load(), E_ARG_FMT);
    EXPECT_EQ(Messages(), (std::vector<int32_t>{}));
  }
}

TEST_F(AnswersTest, CvReadAnswers) {
  struct Case {
    const char* sAnswer;
    int32_t bResult;
    int32_t nReadError;
    int nValue;  // cCurrentCVValue afterwards (77 before)
  } cases[] = {
      {"<r1|1|29 3>", 1, 0, 3},
      {"<r1|1|29 -1>", 0, E_D_CV, 77},
      {"<r1|1|29 256>", 0, E_D_CV, 77},
      {"<T 3 1>", 0, E_D_CV, 77},  // accepted as its answer, then the numbers fail
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sAnswer);
    cCurrentCVValue = 77;
    CommandCtxt ctxt = Command(SND_DIRECT_CV_READ, {29, 1, 1});
    Station(c.sAnswer);
    EXPECT_EQ(DCPT_ScanForResponse(nullptr, h_, &ctxt), c.bResult);
    EXPECT_EQ(ctxt.nReadError, c.nReadError);
    EXPECT_EQ(ctxt.nRcvCode, RCV_SRVC_MODE_RESP_DIRECT_CV);
    EXPECT_EQ(ctxt.nCompletion, c.bResult ? DGI_COMP_OK : DGI_COMP_READ_ERR);
    EXPECT_EQ(cCurrentCVValue.load(), c.nValue);
  }
}

// The answer to a CV write tells the value written, -1 when the station
// could not write it.
TEST_F(AnswersTest, CvWriteAnswers) {
  struct Case {
    const char* sAnswer;
    int32_t bResult;
    int32_t nReadError;
  } cases[] = {
      {"<r1|1|1 3>", 1, 0},
      {"<r1|1|1 -1>", 0, E_D_CV},
      {"<r1|1>", 0, E_D_CV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sAnswer);
    CommandCtxt ctxt = Command(SND_DIRECT_CV_WRITE, {1, 3, 1, 1});
    Station(c.sAnswer);
    EXPECT_EQ(DCPT_ScanForResponse(nullptr, h_, &ctxt), c.bResult);
    EXPECT_EQ(ctxt.nReadError, c.nReadError);
    EXPECT_EQ(ctxt.nCompletion, c.bResult ? DGI_COMP_OK : DGI_COMP_READ_ERR);
  }
}

TEST_F(AnswersTest, TheS88StateAnswerAwaitedOrUnasked) {
  nNbDetectors = 16;
  // Awaited by the state request: decoded and marked, no message yet.
  CommandCtxt request = Command(SND_S88_STATE_REQUEST);
  Station("<y 0A10>");
  EXPECT_EQ(DCPT_ScanForResponse(nullptr, h_, &request), 1);
  EXPECT_EQ(xS88State[1].load(), 0xA);
  EXPECT_EQ(xS88State[2].load(), 0x1);
  EXPECT_EQ(nS88NibbleChanges.load(), 0x6u);
  EXPECT_EQ(Messages(), (std::vector<int32_t>{}));
  // The same text while a throttle command waits: an unasked report, which
  // files the feedback message (marks are pending).
  CommandCtxt throttle = Command(SND_LOCO_SPEED_OPER, {1, 3, 0, 1});
  Station("<y 0A10><T 1 3 0 1>");
  EXPECT_EQ(DCPT_ScanForResponse(nullptr, h_, &throttle), 1);
  EXPECT_EQ(Messages(), (std::vector<int32_t>{RCV_FEEDBACK_BROADCAST}));
}

// Nothing is read for a command that awaits no answer: what the station
// sent stays in the port.
TEST_F(AnswersTest, ACommandThatAwaitsNoAnswerFinishesAtOnce) {
  CommandCtxt c = Command(SND_FUNCTION_F0F4_OPER, {3, 146});
  c.nReadError = E_D_CV;
  Station("<p0>");
  EXPECT_EQ(DCPT_ScanForResponse(nullptr, h_, &c), 1);
  EXPECT_EQ(c.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(c.nRcvCode, RCV_ACK);
  EXPECT_EQ(c.nReadError, 0);
  EXPECT_EQ(LeftInPort(), (dgitest::Bytes{'<', 'p', '0', '>'}));
}

// A station that talks on and on does not hold the command for ever.
TEST_F(AnswersTest, EndlessUnaskedReportsEndTheWait) {
  std::string sReports;
  for (int i = 0; i < kMaxUnaskedReports + 4; i++) sReports += "<Q 1>";
  CommandCtxt c = Command(SND_LOCO_SPEED_OPER, {1, 3, 0, 1});
  Station(sReports);
  EXPECT_EQ(DCPT_ScanForResponse(nullptr, h_, &c), 0);
  EXPECT_EQ(c.nCompletion, DGI_COMP_READ_ERR);
  EXPECT_EQ(c.nReadError, E_UNXP_RESP);
}

// A CV answer that names another CV is not taken: the read waits on for
// its own.
TEST_F(AnswersTest, AnAnswerForAnotherCvOrRegisterIsNotTaken) {
  CommandCtxt read = Command(SND_DIRECT_CV_READ, {29, 1, 1});
  Station("<r1|1|1 3><r1|1|29 6>");
  EXPECT_EQ(DCPT_ScanForResponse(nullptr, h_, &read), 1);
  EXPECT_EQ(cCurrentCVValue.load(), 6);
  CommandCtxt throttle = Command(SND_LOCO_SPEED_OPER, {2, 3, 40, 1});
  Station("<T1 20 1><T2 40 1>");
  EXPECT_EQ(DCPT_ScanForResponse(nullptr, h_, &throttle), 1);
  EXPECT_EQ(LeftInPort(), (dgitest::Bytes{}));
}

// ---- restarts -------------------------------------------------------------------------------

// The stock station's banner while a command waits: the command fails with
// the restart's error, the station's power is off, its registers gone, its
// S88 set-up queued; the "<N0: ...>" after it is the same restart.
TEST_F(AnswersTest, TheBannerOfARestartFailsTheWaitingCommand) {
  test::ScratchFolder folder;
  ASSERT_EQ(DCPU_OpenDumpFile(), 1);
  DCPS_UpdateLocoParameters(3, 20, 3, 1, 0, 0);
  DCPU_SetPowerState(POWER_ON);
  CommandCtxt c = Command(SND_DIRECT_CV_READ, {29, 1, 1});
  Station(
      "<iDCC++ BASE STATION FOR ARDUINO MEGA / ARDUINO MOTOR SHIELD: V-1.2.1+ / Dec 18 2026 17:08:57>"
      "<N0: SERIAL>");
  EXPECT_EQ(DCPT_ScanForResponse(nullptr, h_, &c), 0);
  EXPECT_EQ(c.nCompletion, DGI_COMP_READ_ERR);
  EXPECT_EQ(c.nReadError, E_BOOT_CMD);
  EXPECT_EQ(Messages(), (std::vector<int32_t>{RCV_TRACK_POWER_OFF}));
  EXPECT_EQ(xDccCtxt.bTrackPowerOff.load(), 1);
  EXPECT_EQ(xLocoRegister[0], nullptr);
  EXPECT_EQ(DCPS_FindLoco(3)->nRegister, 0);
  ASSERT_EQ(xDccCtxt.xSndList.nNbCtxt, 1);
  EXPECT_EQ(xDccCtxt.xSndList.pFirst->nSndCode, SND_S88_INIT);
  // The rest of the same restart.
  EXPECT_EQ(DCPT_LookForUnexpectedMessage(nullptr, h_, &c), 1);
  EXPECT_EQ(Messages(), (std::vector<int32_t>{RCV_TRACK_POWER_OFF}));
  EXPECT_EQ(xDccCtxt.lNbRestarts.load(), 1);
  DCPU_CloseDumpFile();
  EXPECT_NE(folder.DumpText().find(" - station restarted\n"), std::string::npos) << folder.DumpText();
}

// ---- a DCC-EX station ---------------------------------------------------------------------------

class DccExAnswersTest : public AnswersTest {
 protected:
  void SetUp() override {
    AnswersTest::SetUp();
    xDccCtxt.nStationKind = STATION_DCCEX;
  }
  // Reads what the station sent while no command waits, up to a poll that
  // finds nothing.
  void PollAll() {
    CommandCtxt idle;
    for (int i = 0; i < 100 && DCPT_LookForUnexpectedMessage(nullptr, h_, &idle); i++) {
    }
  }
  // Long texts go from another thread: the line holds only so much.
  void StationLater(const std::string& s) {
    sender_ = std::thread([this, s] { pty_.Send(s); });
  }
  void TearDown() override {
    if (sender_.joinable()) sender_.join();
    AnswersTest::TearDown();
  }
  std::thread sender_;
};

// <1> is answered with six frames; the first that tells the main track
// completes it, the others tell nothing new: no message.
TEST_F(DccExAnswersTest, APowerAnswerOfSeveralFramesCompletesTheOneCommand) {
  CommandCtxt c = Command(SND_RESUME_OPER_REQUEST);
  Station("<p1 A>\n<p1 B>\n<p1>\n<p1 MAIN>\n<p1 PROG>\n<@ 0 2 \"PWR On\">\n");
  EXPECT_EQ(DCPT_ScanForResponse(nullptr, h_, &c), 1);
  DCPU_SetPowerState(POWER_ON);  // the thread's handling of the command
  PollAll();
  EXPECT_EQ(Messages(), (std::vector<int32_t>{}));
  // On already: DCC-EX answers nothing, and nothing is awaited.
  CommandCtxt again = Command(SND_RESUME_OPER_REQUEST);
  EXPECT_EQ(DCPT_ScanForResponse(nullptr, h_, &again), 1);
  EXPECT_EQ(again.nRcvCode, RCV_ACK);
}

// Its broadcasts, diagnostics and display lines come before the answer and
// do not use up the reports a command may wait through; the four numbers
// of a diagnostic are no CV value.
TEST_F(DccExAnswersTest, ItsOtherFramesAreNeverTheAnswer) {
  std::string sFrames;
  for (int i = 0; i < kMaxUnaskedReports + 10; i++) sFrames += "<* Pin 55 Max 1497mA (501) *>\n<l 3 0 169 0>\n";
  CommandCtxt throttle = Command(SND_LOCO_SPEED_OPER, {1, 3, 40, 1});
  Station(sFrames + "<T 1 40 1>\n");
  EXPECT_EQ(DCPT_ScanForResponse(nullptr, h_, &throttle), 1);
  CommandCtxt read = Command(SND_DIRECT_CV_READ, {29, 1, 1});
  Station("<* MCP23017 I2C:0x20 Device not detected *>\n<r1|1|29 6>\n");
  EXPECT_EQ(DCPT_ScanForResponse(nullptr, h_, &read), 1);
  EXPECT_EQ(cCurrentCVValue.load(), 6);
  EXPECT_EQ(Messages(), (std::vector<int32_t>{}));
  EXPECT_EQ(xDccCtxt.lNbStationFrames.load(), 2 * (kMaxUnaskedReports + 10) + 1);
}

// A diagnostic longer than the answer buffer is one frame, cut; one without
// end fails the command, bounded.
TEST_F(DccExAnswersTest, OverlongAndEndlessDiagnostics) {
  CommandCtxt c = Command(SND_LOCO_SPEED_OPER, {1, 3, 40, 1});
  Station("<* " + std::string(2000, 'x') + " *>\n<T 1 40 1>\n");
  EXPECT_EQ(DCPT_ScanForResponse(nullptr, h_, &c), 1);
  EXPECT_EQ(xDccCtxt.lNbStationFrames.load(), 1);
  CommandCtxt endless = Command(SND_LOCO_SPEED_OPER, {1, 3, 40, 1});
  StationLater("<* " + std::string(20000, 'x'));
  EXPECT_EQ(DCPT_ScanForResponse(nullptr, h_, &endless), 0);
  EXPECT_EQ(endless.nCompletion, DGI_COMP_READ_ERR);
  EXPECT_EQ(endless.nReadError, E_ARG_FMT);
}

// Sensors are the detector inputs of their ids; a change files the feedback
// message an S88 input would.
TEST_F(DccExAnswersTest, SensorsChangeTheirDetectorInputs) {
  nNbDetectors = 8;  // one module: the sensors go beyond it
  Station("<Q 6>\n<Q 100>\n<q 6>\n<Q 200>\n<q 100>\n");
  PollAll();
  EXPECT_EQ(Messages(), (std::vector<int32_t>(4, RCV_FEEDBACK_BROADCAST)));
  EXPECT_EQ(nS88NibbleChanges.load(), (1u << 1) | (1u << 24));
  EXPECT_EQ(DCPS_S88GroupState(1), 0);
  EXPECT_EQ(DCPS_S88GroupState(24), 0);
  EXPECT_EQ(xDccCtxt.lNbSensorsIgnored.load(), 1);
}

// Its first start-up line fails the waiting command; the rest of the text,
// the banner included, is the same restart, and until the banner the
// station counts as starting.
TEST_F(DccExAnswersTest, ItsStartUpTextIsOneRestart) {
  CommandCtxt c = Command(SND_DIRECT_CV_READ, {29, 1, 1});
  Station("<* License GPLv3 fsf.org (c) dcc-ex.com *>\n");
  EXPECT_EQ(DCPT_ScanForResponse(nullptr, h_, &c), 0);
  EXPECT_EQ(c.nReadError, E_BOOT_CMD);
  EXPECT_EQ(DCPT_RestartInProgress(), 1);
  Station(
      "<* MCP23017 I2C:0x20 Device not detected *>\n<= A MAIN>\n<p0 A>\n<p0 B>\n<p0>\n"
      "<iDCC-EX V-5.6.0 / MEGA / STANDARD_MOTOR_SHIELD G-master-202605011818Z>\n<@ 0 3 \"Ready\">\n");
  PollAll();
  EXPECT_EQ(DCPT_RestartInProgress(), 0);
  EXPECT_EQ(xDccCtxt.lNbRestarts.load(), 1);
  EXPECT_EQ(Messages(), (std::vector<int32_t>{RCV_TRACK_POWER_OFF}));
  ASSERT_EQ(xDccCtxt.xSndList.nNbCtxt, 1);  // its sensor request
  EXPECT_EQ(xDccCtxt.xSndList.pFirst->nSndCode, SND_S88_INIT);
}

// ---- text helpers ----------------------------------------------------------------------------

TEST(TramvelTextHelpers, HexadecimalDigits) {
  struct Case {
    const char* sText;
    int32_t n;
    int32_t bResult;
    uint32_t nValue;
  } cases[] = {
      {"1f", 2, 1, 0x1F},   {"1g", 2, 0, 0x1}, {"1F", 2, 1, 0x1F},
      {"aB9", 3, 1, 0xAB9}, {"g1", 2, 0, 0},   {"12345678", 8, 1, 0x12345678},
      {"7", 0, 1, 0},       {"0A10", 1, 1, 0}, {" 1", 2, 0, 0},
      {"1:", 2, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sText);
    uint32_t nValue = 99;
    EXPECT_EQ(DCPU_Ascii2Hexa(c.sText, c.n, &nValue), c.bResult);
    EXPECT_EQ(nValue, c.nValue);
  }
  for (char ch : std::string("0123456789abcdefABCDEF")) EXPECT_EQ(DCPU_IsHexaDecimal(ch), 1) << ch;
  for (char ch : std::string("gG:/@`- \n")) EXPECT_EQ(DCPU_IsHexaDecimal(ch), 0) << ch;
  EXPECT_EQ(DCPU_IsHexaDecimal('\0'), 0);
}

TEST(TramvelTextHelpers, NextCharacterOfASet) {
  struct Case {
    const char* sText;
    const char* sSet;
    int32_t nFrom;
    int32_t bFound;
    int32_t nAt;
  } cases[] = {
      {"<iDCC++: V-1.2/ x>", ":", 0, 1, 7},
      {"<iDCC++: V-1.2/ x>", "/", 8, 1, 14},
      {"<iDCC++: V-1.2/ x>", "/:", 0, 1, 7},
      {"<iDCC++: V-1.2/ x>", ":", 7, 1, 7},   // at the position itself
      {"<iDCC++: V-1.2/ x>", ":", 8, 0, 18},  // none after: on the terminator
      {"", ":", 0, 0, 0},
      {"abc", "", 0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sText << " " << c.sSet << " " << c.nFrom);
    int32_t nPos = c.nFrom;
    EXPECT_EQ(DCPU_GetNextCharIndex(c.sText, c.sSet, &nPos), c.bFound);
    EXPECT_EQ(nPos, c.nAt);
  }
}

TEST(TramvelTextHelpers, VersionBetweenTheFirstColonAndTheNextSlash) {
  struct Case {
    std::string sAnswer;
    int32_t bResult;
    const char* sVersion;
  } cases[] = {
      {"<iDCC++ STATION: V-1.2.1+ / Mar 14 2019 10:03:48>", 1, " V-1.2.1+ "},
      {"<iDCC++ BOARD / SHIELD: V-2 / x>", 1, " V-2 "},  // a slash before the colon does not count
      {"<iDCC++:/>", 1, ""},
      {"<iDCC++: 1/2/3>", 1, " 1"},
      {"<iDCC++: no slash>", 0, ""},
      {"<iDCC++ no colon / here>", 0, ""},
      {"<i:" + std::string(40, 'v') + "/>", 1, "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv"},  // cut to 31
      // DCC-EX: its banner has no ":", its version is the "V-" word.
      {"<iDCC-EX V-5.6.0 / MEGA / STANDARD_MOTOR_SHIELD G-master-202605011818Z>", 1, "V-5.6.0"},
      {"\n<iDCC-EX V-5.6.0 / MEGA>", 1, "V-5.6.0"},  // after the line end of the frame before
      {"<iDCC-EX  V-4.2.1>", 1, "V-4.2.1"},
      {"<iDCC-EX 5.6.0 / MEGA>", 0, ""},  // no "V-" word: no station
      {"<iDCC-EXV-5 / x>", 0, ""},
      {"<iDCC-EX V-" + std::string(40, '9') + ">", 1, "V-99999999999999999999999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sAnswer);
    char sDest[32] = {};
    EXPECT_EQ(DCPI_ParseAsciiVersionInfo(nullptr, c.sAnswer.c_str(), sDest), c.bResult);
    if (c.bResult) {
      EXPECT_STREQ(sDest, c.sVersion);
    }
    const bool bDccEx = c.bResult && c.sAnswer.find("<iDCC-EX") != std::string::npos;
    EXPECT_EQ(DCPI_StationKindOf(c.sAnswer.c_str()), bDccEx ? STATION_DCCEX : STATION_DCCPP);
  }
}

}  // namespace
}  // namespace dccpp
