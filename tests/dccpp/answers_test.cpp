// Tramvel's reader of answers: the classification of an answer by its first
// characters, the contents of the CV and S88 answers, one read on a
// pseudo-terminal, the wait for a command's own answer with unasked reports
// in between, and the text helpers of the start-up and the S88 decoding.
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
      {"", 0, E_ARG_FMT},         // the empty read of a time-out
      {"<", 1, E_ARG_FMT},        // a "<" cut off: no answer at all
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
      {"\n<p1>", RCV_ACK, "p1", E_ARG_FMT, RCV_NONE, "\n<p1>"},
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
  EXPECT_EQ(xDccCtxt.bTrackPowerOff.load(), 0);  // a report changes no flag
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

// ---- text helpers ----------------------------------------------------------------------------

TEST(TramvelTextHelpers, HexadecimalDigits) {
  struct Case {
    const char* sText;
    int32_t n;
    int32_t bResult;
    uint32_t nValue;
  } cases[] = {
      {"1f", 2, 1, 0x1F}, {"1g", 2, 0, 0x1},      {"1F", 2, 1, 0x1F},       {"aB9", 3, 1, 0xAB9},
      {"g1", 2, 0, 0},    {"12345678", 8, 1, 0x12345678}, {"7", 0, 1, 0}, {"0A10", 1, 1, 0},
      {" 1", 2, 0, 0},    {"1:", 2, 0, 1},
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
      {"<iDCC++: V-1.2/ x>", ":", 7, 1, 7},  // at the position itself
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sAnswer);
    char sDest[32] = {};
    EXPECT_EQ(DCPI_ParseAsciiVersionInfo(nullptr, c.sAnswer.c_str(), sDest), c.bResult);
    if (c.bResult) {
      EXPECT_STREQ(sDest, c.sVersion);
    }
  }
}

}  // namespace
}  // namespace dccpp
