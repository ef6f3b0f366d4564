// Tramvel's interface thread on a pseudo-terminal, driven through the
// request and poll exports: the test plays the DCC++ station on the master
// side, reading each command the thread writes and answering it (or not).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dccpp_commands.h"
#include "dccpp_port.h"
#include "dgi_hostui.h"
#include "dump_tap.h"
#include "posix/port_syscalls.h"
#include "pty_port_test.h"
#include "syscall_faults.h"
#include "tramvel_test_support.h"

namespace dccpp {
namespace {

using dgitest::WaitFor;

constexpr int32_t kUntouched = -5;  // word 9 before a collection

// Port writes as a test wants them: the next command cut after a few bytes
// (the call after the cut fails), or every write failing. The wake-up of
// the port (one byte 1 into its pipe) is left alone.
struct WriteFaults {
  std::atomic<int> nCut{-1};
  std::atomic<bool> bFailNext{false};
  std::atomic<bool> bFailAll{false};
};

class ThreadTest : public dgitest::PtyPortTest {
 protected:
  ThreadTest() : dgitest::PtyPortTest(OpenAt::SetUp, 7), station_(pty_) {}

  void SetUp() override {
    dgitest::PtyPortTest::SetUp();
    test::ResetDriverMemory();
    InstallWriteFaults();  // before the thread uses the port
    DCPU_SetTimeOut(h_, kOperConstantMs);
    ASSERT_EQ(DCPT_StartIFThread(nullptr, h_), 1);
  }
  void TearDown() override {
    EXPECT_EQ(DCPT_StopIFThread(), 1);
    dgitest::PtyPortTest::TearDown();
    restore_.reset();
    test::ResetDriverMemory();
  }

  void InstallWriteFaults() {
    restore_.emplace();
    auto& table = plat::posix::Syscalls();
    auto real = table.write;
    std::shared_ptr<WriteFaults> f = faults_;
    table.write = [real, f](int fd, const void* p, unsigned long n) -> long {
      const bool bWake = n == 1 && *static_cast<const uint8_t*>(p) == 1;
      if (bWake) return real(fd, p, n);
      // A call that fails, on a device that stays (EIO would be one gone).
      if (f->bFailAll || f->bFailNext.exchange(false)) {
        errno = EINVAL;
        return -1;
      }
      const int nCut = f->nCut.exchange(-1);
      if (nCut >= 0 && static_cast<unsigned long>(nCut) < n) {
        f->bFailNext = true;
        return real(fd, p, static_cast<unsigned long>(nCut));
      }
      return real(fd, p, n);
    };
  }

  // A request with its own tag: word 1 tells the requests apart, word 3 is
  // the request's address, as the host puts it.
  DgiRequest Request(int32_t nAddress, int32_t nValue = 0, int32_t nValue2 = 0, int32_t nDirection = 0) {
    tags_.push_back(CmdTag{});
    CmdTag& tag = tags_.back();
    tag.nWord[1] = int32_t(tags_.size());
    tag.nWord[3] = nAddress;
    DgiRequest r{};
    r.pCmdTag = &tag;
    r.nAddress = nAddress;
    r.nValue = nValue;
    r.nValue2 = nValue2;
    r.nDirection = nDirection;
    return r;
  }
  static int32_t IdOf(const DgiRequest& r) { return r.pCmdTag->nWord[1]; }

  // The next response the host collects, waiting for it.
  DgiResponse Collect() {
    DgiResponse r{};
    r.nRcvCode = kUntouched;
    EXPECT_TRUE(WaitFor([&] { return DDGL_GetNextExpectedResponse(&params_, &r) == 1; })) << "no response";
    return r;
  }
  DgiMessage NextMessage() {
    DgiMessage m{};
    EXPECT_TRUE(WaitFor([&] { return DDGL_GetNextUnExpectedMessage(&params_, &m) == 1; })) << "no message";
    return m;
  }
  // The status word, asked as the host asks it.
  int16_t Status() {
    DgiRequest r = Request(0);
    EXPECT_EQ(DDGL_CommandStationStatusRequest(&params_, &r), 1);
    const DgiResponse a = Collect();
    EXPECT_EQ(a.xCmdTag[1], IdOf(r));
    EXPECT_EQ(a.nCompletion, DGI_COMP_OK_RD);
    EXPECT_EQ(a.nRcvCode, RCV_CMDSTATION_STATUS);
    return a.xEntry[0].sValue;
  }
  // The next command on the wire, answered.
  void Expect(const std::string& sCommand, const std::string& sAnswer) {
    EXPECT_EQ(station_.NextCommand(), sCommand);
    if (!sAnswer.empty()) station_.Answer(sAnswer);
  }
  // Nothing but what came before is left to collect: a status request
  // queued now is the next response.
  void NothingMoreToCollect() {
    DgiRequest r = Request(0);
    ASSERT_EQ(DDGL_CommandStationStatusRequest(&params_, &r), 1);
    EXPECT_EQ(Collect().xCmdTag[1], IdOf(r));
  }
  // No message before this one: the station resumes, and its report is the
  // next message.
  void NoMoreMessages() {
    station_.Answer("<p1>");
    EXPECT_EQ(NextMessage().nRcvCode, RCV_NORMAL_OPER_RESUMED);
    EXPECT_EQ(DDGL_GetNextUnExpectedMessage(&params_, &spare_), 0);
  }

  ServerParams params_{};
  test::StationSide station_;
  std::deque<CmdTag> tags_;
  std::shared_ptr<WriteFaults> faults_ = std::make_shared<WriteFaults>();
  std::optional<plat::posix::ScopedSyscalls> restore_;
  DgiMessage spare_{};
};

// ---- locomotives -------------------------------------------------------------------------

TEST_F(ThreadTest, SpeedOfLoco1234BackwardIsSentWithItsRegister) {
  DgiRequest r = Request(1234, 0, -40, 0);
  ASSERT_EQ(DDGL_SetSpeed(&params_, &r), 1);
  Expect("<t 1 1234 40 0>", "<T 1 1234 40 0>");
  const DgiResponse a = Collect();
  EXPECT_EQ(a.xCmdTag[1], IdOf(r));
  EXPECT_EQ(a.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(a.nRcvCode, kUntouched);
  const LocoParameters* p = DCPS_FindLoco(1234);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->nSpeed, 40);
  EXPECT_EQ(p->nRegister, 1);
  // A second loco takes the next register.
  DgiRequest r2 = Request(3, 0, 10, 1);
  ASSERT_EQ(DDGL_SetSpeed(&params_, &r2), 1);
  Expect("<t 2 3 10 1>", "<T 2 3 10 1>");
  EXPECT_EQ(Collect().xCmdTag[1], IdOf(r2));
}

// The debug lines of a command reach the file while the driver runs, in
// their order, once it is over; the host's look at its answer follows.
TEST_F(ThreadTest, TheDebugLinesOfACommandReachTheFileOnceItIsOver) {
  test::ScratchFolder folder;
  ASSERT_EQ(DCPU_OpenDebugFile(), 1);
  DgiRequest r = Request(1234, 0, -40, 0);
  ASSERT_EQ(DDGL_SetSpeed(&params_, &r), 1);
  Expect("<t 1 1234 40 0>", "<T 1 1234 40 0>");
  EXPECT_EQ(Collect().xCmdTag[1], IdOf(r));
  const char* sInOrder[] = {"Nb pending cmds: 1",
                            "send cmd 21 ",
                            "read bytes: <T 1 1234 40 0>",
                            "response received OK completion 1",
                            "Get cmd 21 ",
                            "standard: forwarded to main"};
  ASSERT_TRUE(WaitFor([&] { return folder.DebugText().find(sInOrder[5]) != std::string::npos; })) << folder.DebugText();
  const std::string sText = folder.DebugText();
  size_t nAt = 0;
  for (const char* s : sInOrder) {
    const size_t n = sText.find(s, nAt);
    ASSERT_NE(n, std::string::npos) << s << " after " << nAt << " in\n" << sText;
    nAt = n;
  }
}

TEST_F(ThreadTest, StopLocoSendsTwoThrottleCommandsAndReportsTheSecond) {
  DCPS_UpdateLocoParameters(3, 20, 3, 0, 0, 0);
  DgiRequest r = Request(3);
  ASSERT_EQ(DDGL_StopLoco(&params_, &r), 1);
  Expect("<t 1 3 0 1>", "<T 1 3 0 1>");
  Expect("<t 1 3 -1 1>", "<T 1 3 -1 1>");
  const DgiResponse a = Collect();
  EXPECT_EQ(a.xCmdTag[1], IdOf(r));
  EXPECT_EQ(a.nCompletion, DGI_COMP_OK);
  NothingMoreToCollect();
  EXPECT_EQ(DCPS_FindLoco(3)->nSpeed, 0);
  EXPECT_EQ(DCPS_FindLoco(3)->nLocoDirection, 1);
}

// A function command awaits no answer: it finishes after its write, with
// the station silent.
TEST_F(ThreadTest, FunctionCommandsFinishWithoutAnAnswer) {
  struct Case {
    int32_t (*pRequest)(ServerParams*, DgiRequest*);
    int32_t nBits;
    const char* sText;
  } cases[] = {
      {&DDGL_SetF0F4, 0x005, "<f 3 146>"},
      {&DDGL_SetF5F8, 0x120, "<f 3 185>"},
      {&DDGL_SetF9F12, 0x1000, "<f 3 168>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sText);
    DgiRequest r = Request(3, c.nBits);
    ASSERT_EQ(c.pRequest(&params_, &r), 1);
    EXPECT_EQ(station_.NextCommand(), c.sText);
    const DgiResponse a = Collect();
    EXPECT_EQ(a.xCmdTag[1], IdOf(r));
    EXPECT_EQ(a.nCompletion, DGI_COMP_OK);
    EXPECT_EQ(a.nRcvCode, kUntouched);
  }
  EXPECT_EQ(DCPS_FindLoco(3)->nFunctions, 0x1125);
}

TEST_F(ThreadTest, WithoutALocoRecordTheRequestsShowTheBoxAndQueueNothing) {
  std::mutex mutex;
  std::vector<std::string> boxes;
  dgitest::HostUiScope ui(DGI_SetHostUi, {[&](const std::string& sText, const std::string& sCaption, uint32_t n) {
                                            std::lock_guard<std::mutex> guard(mutex);
                                            boxes.push_back(sCaption + "|" + sText + "|" + std::to_string(n));
                                            return DGI_ID_OK;
                                          },
                                          nullptr});
  pfnNewLocoRecord = &test::NoLocoRecord;
  for (auto pRequest : {&DDGL_SetSpeed, &DDGL_StopLoco, &DDGL_SetF0F4, &DDGL_SetF5F8, &DDGL_SetF9F12}) {
    DgiRequest r = Request(3, 1, 20, 1);
    EXPECT_EQ(pRequest(&params_, &r), 0);
  }
  EXPECT_EQ(xDccCtxt.lNbCmdSent, 0);
  EXPECT_EQ(pLocoList, nullptr);
  std::lock_guard<std::mutex> guard(mutex);
  const std::string sBox =
      "LOCO PARAMETERS|FATAL ERROR: COULD NOT CREATE LOCO STRUCT|" + std::to_string(DGI_MB_OK | DGI_MB_ICONERROR);
  EXPECT_EQ(boxes, std::vector<std::string>(5, sBox));
}

// ---- power, emergency stop and resume ----------------------------------------------------------

TEST_F(ThreadTest, PowerOffEmergencyStopAndResumeWithTheirEventsAndTheStatus) {
  DgiRequest off = Request(0);
  ASSERT_EQ(DDGL_PowerOff(&params_, &off), 1);
  Expect("<0>", "<p0>");
  DgiResponse a = Collect();
  EXPECT_EQ(a.xCmdTag[1], IdOf(off));
  EXPECT_EQ(a.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(NextMessage().nRcvCode, RCV_TRACK_POWER_OFF);
  EXPECT_EQ(Status(), 2);

  DgiRequest stop = Request(0);
  ASSERT_EQ(DDGL_EmergencyStop(&params_, &stop), 1);  // no locos: no traffic
  a = Collect();
  EXPECT_EQ(a.xCmdTag[1], IdOf(stop));
  EXPECT_EQ(a.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(a.nRcvCode, kUntouched);
  const DgiMessage m = NextMessage();
  EXPECT_EQ(m.nRcvCode, RCV_EMERGENCY_STOP);
  EXPECT_EQ(m.nNbEntries, 0);
  EXPECT_EQ(Status(), 3);

  DgiRequest resume = Request(0);
  ASSERT_EQ(DDGL_ResumeOperations(&params_, &resume), 1);
  Expect("<1>", "<p1>");
  EXPECT_EQ(Collect().xCmdTag[1], IdOf(resume));
  EXPECT_EQ(NextMessage().nRcvCode, RCV_NORMAL_OPER_RESUMED);
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(Status(), 0);
}

TEST_F(ThreadTest, EmergencyStopOnlyAlsoShowsInTheStatus) {
  DgiRequest stop = Request(0);
  ASSERT_EQ(DDGL_EmergencyStop(&params_, &stop), 1);
  Collect();
  EXPECT_EQ(Status(), 1);
}

// A power-off command without answer still files its event and sets the
// flag; the failure goes to the dump file with both FIFOs.
TEST_F(ThreadTest, PowerOffWithASilentStation) {
  test::ScratchFolder folder;
  ASSERT_EQ(DCPU_OpenDumpFile(), 1);
  DgiRequest off = Request(0);
  ASSERT_EQ(DDGL_PowerOff(&params_, &off), 1);
  Expect("<0>", "");
  const DgiResponse a = Collect();
  EXPECT_EQ(a.xCmdTag[1], IdOf(off));
  EXPECT_EQ(a.nCompletion, DGI_COMP_READ_ERR);
  EXPECT_EQ(NextMessage().nRcvCode, RCV_TRACK_POWER_OFF);
  EXPECT_EQ(Status(), 2);
  ASSERT_EQ(xDccCtxt.xErrList.nNbCtxt, 1);
  EXPECT_EQ(xDccCtxt.xErrList.pFirst->nReadError, E_ARG_FMT);
  EXPECT_EQ(xDccCtxt.nLastReadError.load(), E_ARG_FMT);
  DCPU_CloseDumpFile();
  const std::string s = folder.DumpText();
  const size_t nError = s.find("ERROR!!\ntime : ");
  ASSERT_NE(nError, std::string::npos) << s;
  EXPECT_NE(s.find("Completion code : C_READ_ERR\nError code:       E_ARG_FMT\nRead command:     R_ACK\n", nError),
            std::string::npos)
      << s;
  const size_t nRcvDump = s.find("\nRCV FIFO DUMP\n", nError);
  ASSERT_NE(nRcvDump, std::string::npos) << s;
  EXPECT_NE(s.find("=================CMD DUMP===================", nRcvDump), std::string::npos) << s;
}

// The per-loco stops go first, the stop-all finishes without traffic; the
// resume goes ahead of the restarts.
TEST_F(ThreadTest, EmergencyStopThenResumeSendTheLocosInOrder) {
  DCPS_UpdateLocoParameters(5, 10, 3, 0, 0, 0);
  DCPS_UpdateLocoParameters(3, 20, 3, 1, 0, 0);
  DgiRequest stop = Request(0);
  ASSERT_EQ(DDGL_EmergencyStop(&params_, &stop), 1);
  Expect("<t 2 3 -1 1>", "<T 2 3 -1 1>");
  Expect("<t 1 5 -1 0>", "<T 1 5 -1 0>");
  EXPECT_EQ(Collect().xCmdTag[1], IdOf(stop));
  EXPECT_EQ(NextMessage().nRcvCode, RCV_EMERGENCY_STOP);

  DgiRequest resume = Request(0);
  ASSERT_EQ(DDGL_ResumeOperations(&params_, &resume), 1);
  Expect("<1>", "<p1>");
  Expect("<t 2 3 20 1>", "<T 2 3 20 1>");
  Expect("<t 1 5 10 0>", "<T 1 5 10 0>");
  EXPECT_EQ(Collect().xCmdTag[1], IdOf(resume));
  EXPECT_EQ(NextMessage().nRcvCode, RCV_NORMAL_OPER_RESUMED);
  NothingMoreToCollect();
}

// ---- programming track and station information -----------------------------------------------------

TEST_F(ThreadTest, CvReadThenItsResult) {
  struct Case {
    const char* sAnswer;
    int32_t nRcvCode;
    int16_t sValue;
  } cases[] = {
      {"<r1|1|29 3>", RCV_SRVC_MODE_RESP_DIRECT_CV, 3},
      {"<r1|1|29 -1>", RCV_PROG_DATA_BYTE_NOT_FOUND, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sAnswer);
    DgiRequest read = Request(29);
    ASSERT_EQ(DDGL_DirectCVRead(&params_, &read), 1);
    Expect("<R 29 1 1>", c.sAnswer);
    DgiResponse a = Collect();
    EXPECT_EQ(a.xCmdTag[1], IdOf(read));
    EXPECT_EQ(a.nCompletion, DGI_COMP_OK);
    EXPECT_EQ(a.nRcvCode, kUntouched);
    DgiRequest result = Request(29);
    ASSERT_EQ(DDGL_ServiceModeResultRequest(&params_, &result), 1);
    a = Collect();
    EXPECT_EQ(a.xCmdTag[1], IdOf(result));
    EXPECT_EQ(a.nCompletion, DGI_COMP_OK_RD);
    EXPECT_EQ(a.nRcvCode, c.nRcvCode);
    EXPECT_EQ(a.nNbEntries, 1);
    EXPECT_EQ(a.xEntry[0].nAddress, 29);
    EXPECT_EQ(a.xEntry[0].sValue, c.sValue);
  }
  EXPECT_EQ(xDccCtxt.xErrList.nNbCtxt, 0);
}

TEST_F(ThreadTest, CvWriteAndTheServiceModeCommands) {
  DgiRequest write = Request(1, 3);
  ASSERT_EQ(DDGL_DirectCVWrite(&params_, &write), 1);
  Expect("<W 1 3 1 1>", "<r1|1|1 3>");
  DgiResponse a = Collect();
  EXPECT_EQ(a.xCmdTag[1], IdOf(write));
  EXPECT_EQ(a.nCompletion, DGI_COMP_OK);
  // The station could not write it.
  DgiRequest failed = Request(1, 4);
  ASSERT_EQ(DDGL_DirectCVWrite(&params_, &failed), 1);
  Expect("<W 1 4 1 1>", "<r1|1|1 -1>");
  a = Collect();
  EXPECT_EQ(a.xCmdTag[1], IdOf(failed));
  EXPECT_EQ(a.nCompletion, DGI_COMP_READ_ERR);
  for (auto pRequest : {&DDGL_EnterServiceMode, &DDGL_ExitServiceMode}) {
    DgiRequest r = Request(0);
    ASSERT_EQ(pRequest(&params_, &r), 1);
    a = Collect();
    EXPECT_EQ(a.xCmdTag[1], IdOf(r));
    EXPECT_EQ(a.nCompletion, DGI_COMP_OK);
    EXPECT_EQ(a.nRcvCode, kUntouched);
  }
}

// The version request has no answer rule: the host collects an error.
TEST_F(ThreadTest, VersionRequestIsCollectedAsAnError) {
  DgiRequest r = Request(0);
  ASSERT_EQ(DDGL_CommandStationVersionRequest(&params_, &r), 1);
  const DgiResponse a = Collect();
  EXPECT_EQ(a.xCmdTag[1], IdOf(r));
  EXPECT_EQ(a.nCompletion, DGI_COMP_NONE);
  EXPECT_EQ(xDccCtxt.xErrList.nNbCtxt, 1);
  EXPECT_EQ(xDccCtxt.lNbErrors, 1);
}

// ---- accessories --------------------------------------------------------------------------------

TEST_F(ThreadTest, ANewAccessoryIsDefinedStoredAndOperatedThenOnlyOperated) {
  DgiRequest first = Request(7, 1, 1);
  ASSERT_EQ(DDGL_SetAccessoryState(&params_, &first), 1);
  Expect("<T 7 2 2>", "<O>");
  Expect("<E>", "<e>");
  Expect("<T 7 1>", "<H 7 1>");
  DgiResponse a = Collect();
  EXPECT_EQ(a.xCmdTag[1], IdOf(first));
  EXPECT_EQ(a.nCompletion, DGI_COMP_OK);

  DgiRequest info = Request(7);
  ASSERT_EQ(DDGL_AccessoryInfoRequest(&params_, &info), 1);
  a = Collect();
  EXPECT_EQ(a.xCmdTag[1], IdOf(info));
  EXPECT_EQ(a.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(a.nRcvCode, RCV_ACCESSORY_INFO);
  EXPECT_EQ(a.nNbEntries, 1);
  EXPECT_EQ(a.xEntry[0].nAddress, 6);
  EXPECT_EQ(a.xEntry[0].sValue, 1);

  DgiRequest second = Request(7, 0, 1);
  ASSERT_EQ(DDGL_SetAccessoryState(&params_, &second), 1);
  Expect("<T 7 0>", "<H 7 0>");
  EXPECT_EQ(Collect().xCmdTag[1], IdOf(second));
  DgiRequest info2 = Request(7);
  ASSERT_EQ(DDGL_AccessoryInfoRequest(&params_, &info2), 1);
  EXPECT_EQ(Collect().xEntry[0].sValue, 2);
}

// Without activation the station is told the accessory, and the operation
// itself is a plain acknowledgement without traffic; the accessory stays
// undefined.
TEST_F(ThreadTest, AnOperationWithoutActivation) {
  for (int nRound = 0; nRound < 2; nRound++) {
    SCOPED_TRACE(nRound);
    DgiRequest r = Request(9, 1, 0);
    ASSERT_EQ(DDGL_SetAccessoryState(&params_, &r), 1);
    Expect("<T 9 3 0>", "<O>");
    Expect("<E>", "<e>");
    const DgiResponse a = Collect();
    EXPECT_EQ(a.xCmdTag[1], IdOf(r));
    EXPECT_EQ(a.nCompletion, DGI_COMP_OK);
    EXPECT_EQ(a.nRcvCode, kUntouched);
    EXPECT_EQ(xAccessoryState[9], 0);
  }
  // Nothing was written for the operations: the next text is this one.
  DgiRequest speed = Request(3, 0, 1, 1);
  ASSERT_EQ(DDGL_SetSpeed(&params_, &speed), 1);
  Expect("<t 1 3 1 1>", "<T 1 3 1 1>");
  EXPECT_EQ(Collect().xCmdTag[1], IdOf(speed));
}

TEST_F(ThreadTest, AccessoryNumbersOutsideTheTableAreRefused) {
  for (int32_t a : {0, -1, 2048, 4096, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(a);
    DgiRequest r = Request(a, 1, 1);
    EXPECT_EQ(DDGL_SetAccessoryState(&params_, &r), 0);
    EXPECT_EQ(DDGL_AccessoryInfoRequest(&params_, &r), 0);
  }
  EXPECT_EQ(xDccCtxt.lNbCmdSent, 0);
  for (int32_t a : {1, 2047}) {
    DgiRequest r = Request(a);
    ASSERT_EQ(DDGL_AccessoryInfoRequest(&params_, &r), 1);
    const DgiResponse resp = Collect();
    EXPECT_EQ(resp.xEntry[0].nAddress, a - 1);
    EXPECT_EQ(resp.xEntry[0].sValue, 0);
  }
  DgiRequest last = Request(2047, 1, 1);
  ASSERT_EQ(DDGL_SetAccessoryState(&params_, &last), 1);
  Expect("<T 2047 512 2>", "<O>");
  Expect("<E>", "<e>");
  Expect("<T 2047 1>", "<H 2047 1>");
  EXPECT_EQ(Collect().xCmdTag[1], IdOf(last));
}

// ---- detectors ----------------------------------------------------------------------------------

TEST_F(ThreadTest, DetectorInformationComesFromTheTableAndAsksForTheState) {
  xS88State[0] = 3;
  xS88State[1] = 5;
  struct Case {
    int32_t nDetector;
    int32_t nAddress;
    int16_t sValue;
  } cases[] = {{8, 4, 5}, {1, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nDetector);
    DgiRequest r = Request(c.nDetector);
    ASSERT_EQ(DDGL_DetectorInfoRequest(&params_, &r), 1);
    const DgiResponse a = Collect();
    EXPECT_EQ(a.xCmdTag[1], IdOf(r));
    EXPECT_EQ(a.nCompletion, DGI_COMP_OK_RD);
    EXPECT_EQ(a.nRcvCode, RCV_DETECTOR_INFO);
    EXPECT_EQ(a.nNbEntries, 1);
    EXPECT_EQ(a.xEntry[0].nAddress, c.nAddress);
    EXPECT_EQ(a.xEntry[0].sValue, c.sValue);
    Expect("<Y>", "<y 35000000>");
  }
  // The state answers were decoded as expected answers: no message.
  NoMoreMessages();
}

// ---- unasked reports while idle ------------------------------------------------------------------

TEST_F(ThreadTest, UnaskedReportsWhileIdle) {
  station_.Answer("<p2>");
  const DgiMessage m = NextMessage();
  EXPECT_EQ(m.nRcvCode, RCV_TRACK_POWER_OFF);
  EXPECT_EQ(m.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(Status(), 2);  // the status word tells what the station reported
  // Q and q reports, a failure answer and a stray answer file nothing.
  station_.Answer("<Q 5>");
  station_.Answer("<q 1>");
  station_.Answer("<X>");
  station_.Answer("<T 1 3 0 1>");
  NoMoreMessages();
  EXPECT_EQ(xDccCtxt.lNbMsgReceived, 2);
  EXPECT_EQ(xDccCtxt.bTrackPowerOff.load(), 0);  // the <p1> of NoMoreMessages
}

TEST_F(ThreadTest, AnUnaskedS88ReportFilesOneFeedbackMessage) {
  station_.Answer("<y 00000010>");
  const DgiMessage m = NextMessage();
  EXPECT_EQ(m.nRcvCode, RCV_FEEDBACK_BROADCAST);
  ASSERT_EQ(m.nNbEntries, 1);
  EXPECT_EQ(m.xEntry[0].nAddress, 24);
  EXPECT_EQ(m.xEntry[0].sValue, 1);
  // Nothing changed, nothing marked: no message.
  station_.Answer("<y 00000010>");
  NoMoreMessages();
}

TEST_F(ThreadTest, TenChangedGroupsComeAsEightThenTwo) {
  nNbDetectors = 48;
  station_.Answer("<y 123456789A00>");
  DgiMessage m = NextMessage();
  EXPECT_EQ(m.nRcvCode, RCV_FEEDBACK_BROADCAST);
  ASSERT_EQ(m.nNbEntries, 8);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(m.xEntry[i].nAddress, 4 * i) << i;
    EXPECT_EQ(m.xEntry[i].sValue, i + 1) << i;
  }
  // The next answer changes nothing, and still brings the two left over.
  station_.Answer("<y 123456789A00>");
  m = NextMessage();
  EXPECT_EQ(m.nRcvCode, RCV_FEEDBACK_BROADCAST);
  ASSERT_EQ(m.nNbEntries, 2);
  EXPECT_EQ(m.xEntry[0].nAddress, 32);
  EXPECT_EQ(m.xEntry[0].sValue, 9);
  EXPECT_EQ(m.xEntry[1].nAddress, 36);
  EXPECT_EQ(m.xEntry[1].sValue, 10);
  station_.Answer("<y 123456789A00>");
  NoMoreMessages();
}

// ---- writes that fail --------------------------------------------------------------------------

TEST_F(ThreadTest, AShortWriteIsWrittenAgainInFull) {
  faults_->nCut = 3;
  DgiRequest r = Request(3, 0, 20, 1);
  ASSERT_EQ(DDGL_SetSpeed(&params_, &r), 1);
  Expect("<t <t 1 3 20 1>", "<T 1 3 20 1>");
  const DgiResponse a = Collect();
  EXPECT_EQ(a.xCmdTag[1], IdOf(r));
  EXPECT_EQ(a.nCompletion, DGI_COMP_OK);
}

// A port that takes nothing does not hold the queue: the command fails,
// and the next one goes out once the port works again.
TEST_F(ThreadTest, APortThatTakesNothingFailsTheCommand) {
  faults_->bFailAll = true;
  DgiRequest r = Request(3, 0, 20, 1);
  ASSERT_EQ(DDGL_SetSpeed(&params_, &r), 1);
  const DgiResponse a = Collect();
  EXPECT_EQ(a.xCmdTag[1], IdOf(r));
  EXPECT_EQ(a.nCompletion, DGI_COMP_READ_ERR);
  ASSERT_EQ(xDccCtxt.xErrList.nNbCtxt, 1);
  EXPECT_EQ(xDccCtxt.xErrList.pFirst->nReadError, E_NO_RESP);
  faults_->bFailAll = false;
  DgiRequest r2 = Request(3, 0, 21, 1);
  ASSERT_EQ(DDGL_SetSpeed(&params_, &r2), 1);
  Expect("<t 1 3 21 1>", "<T 1 3 21 1>");
  EXPECT_EQ(Collect().nCompletion, DGI_COMP_OK);
}

// ---- the station goes away ----------------------------------------------------------------------

// Counts the port's system calls from before the thread starts.
class CountedCallsTest : public ThreadTest {
 protected:
  void SetUp() override {
    calls_.emplace();
    ThreadTest::SetUp();
  }
  void TearDown() override {
    ThreadTest::TearDown();
    calls_.reset();
  }
  int32_t Errors() {
    plat::LockGuard guard(xDccCtxt.xLock);
    return xDccCtxt.xErrList.nNbCtxt;
  }
  std::optional<dgitest::SyscallFaults> calls_;
};

class LostStationTest : public CountedCallsTest {};

// The station's USB line is pulled out while idle: the loss is reported
// once (dump line, box, error list), a command queued meanwhile ends at
// once, the thread neither spins nor hammers the port, and once a station
// is back at the same COM number it gets the break sequence and the S88
// set-up again and the driver carries on, without a stop.
TEST_F(LostStationTest, AnUnpluggedStationIsReportedOnceAndWorksAgainWhenBack) {
  dgitest::DumpFileTap dump(xFifo);
  ASSERT_TRUE(dump.Ok());
  bDisplayErrors = 1;
  std::mutex xBoxMutex;
  std::vector<std::string> boxes;
  dgitest::HostUiScope ui(DGI_SetHostUi, {[&](const std::string& sText, const std::string& sCaption, uint32_t) {
                                            std::lock_guard<std::mutex> guard(xBoxMutex);
                                            boxes.push_back(sCaption + "|" + sText);
                                            return DGI_ID_OK;
                                          },
                                          nullptr});
  DgiRequest r = Request(3, 0, 10, 1);
  ASSERT_EQ(DDGL_SetSpeed(&params_, &r), 1);
  Expect("<t 1 3 10 1>", "<T 1 3 10 1>");
  EXPECT_EQ(Collect().nCompletion, DGI_COMP_OK);

  pty_.CloseMaster();
  ASSERT_TRUE(WaitFor([&] { return Errors() == 1; }));
  DgiRequest r2 = Request(3, 0, 11, 1);
  ASSERT_EQ(DDGL_SetSpeed(&params_, &r2), 1);
  DgiResponse a = Collect();
  EXPECT_EQ(a.xCmdTag[1], IdOf(r2));
  EXPECT_EQ(a.nCompletion, DGI_COMP_READ_ERR);

  // Gone for a while: a few calls, not thousands.
  calls_->ResetCounts();
  plat::SleepMs(2500);
  int nCalls = 0;
  for (const std::string& sName : dgitest::SyscallNames()) nCalls += calls_->Calls(sName);
  EXPECT_LE(nCalls, 20);
  EXPECT_GE(calls_->Calls("open"), 1);

  dgitest::PtyPair back;
  test::StationSide backStation(back);
  ASSERT_TRUE(dir_.Link(7, back.SlavePath()));
  std::vector<std::string> seen;
  bool bBack = false;
  const int64_t nDeadline = dgitest::NowMs() + 15000;
  while (!bBack && dgitest::NowMs() < nDeadline) {
    DgiRequest rn = Request(3, 0, 12, 1);
    ASSERT_EQ(DDGL_SetSpeed(&params_, &rn), 1);
    // Either it fails at once (still gone) or it goes out on the new line,
    // after what the driver sends there first.
    for (std::string sCmd = backStation.NextCommand(2000); !sCmd.empty(); sCmd = backStation.NextCommand(300)) {
      seen.push_back(sCmd);
      if (sCmd == "<t 1 3 12 1>") {
        backStation.Answer("<T 1 3 12 1>");
        bBack = true;
        break;
      }
    }
    a = Collect();
    EXPECT_EQ(a.xCmdTag[1], IdOf(rn));
    EXPECT_EQ(a.nCompletion, bBack ? DGI_COMP_OK : DGI_COMP_READ_ERR);
  }
  ASSERT_TRUE(bBack);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "<Y 4 1>"), seen.end()) << testing::PrintToString(seen);

  EXPECT_EQ(DCPT_StopIFThread(), 1);
  const std::string sText = dump.All();
  const size_t nAt = sText.find("port lost: OS error ");
  EXPECT_NE(nAt, std::string::npos) << sText;
  EXPECT_EQ(sText.find("port lost: OS error ", nAt + 1), std::string::npos) << sText;
  EXPECT_NE(sText.find("port back: carrying on"), std::string::npos) << sText;
  int nLostBoxes = 0;
  for (const std::string& sBox : boxes)
    if (sBox.rfind("INTERFACE THREAD|PORT LOST!!\nport lost: OS error ", 0) == 0) nLostBoxes++;
  EXPECT_EQ(nLostBoxes, 1);
}

// A stop while the station is gone ends the wait for it at once.
TEST_F(LostStationTest, StopWhileTheStationIsGone) {
  pty_.CloseMaster();
  ASSERT_TRUE(WaitFor([&] { return Errors() == 1; }));
  EXPECT_EQ(DCPT_StopIFThread(), 1);
}

// ---- every port call of a round trip fails ------------------------------------------------------

class PortFaultTest : public CountedCallsTest {};

// Every port call of a command round trip fails in turn, once and from that
// call on: the command still ends with exactly one response, a completion
// of its own; a broken write or read ends it as unanswered, with its OS
// error in the dump file; once the port behaves again the thread carries
// on, and no descriptor is lost.
TEST_F(PortFaultTest, EveryPortCallOfARoundTripCanFail) {
  dgitest::DumpFileTap dump(xFifo);
  ASSERT_TRUE(dump.Ok());
  const int nDescriptors = dgitest::OpenDescriptors();
  // One speed command; the station answers what reaches it whole.
  auto roundTrip = [&](DgiResponse* pResponse) {
    DgiRequest r = Request(3, 0, 20, 1);
    ASSERT_EQ(DDGL_SetSpeed(&params_, &r), 1);
    const std::string sCommand = station_.NextCommand(300);
    if (!sCommand.empty() && sCommand.back() == '>') station_.Answer("<T 1 3 20 1>");
    *pResponse = Collect();
    EXPECT_EQ(pResponse->xCmdTag[1], IdOf(r));
    // Exactly one response: nothing more comes for it.
    DgiResponse more{};
    EXPECT_FALSE(WaitFor([&] { return DDGL_GetNextExpectedResponse(&params_, &more) == 1; }, 100));
  };
  // Back to a clean line: whatever the station said meanwhile is read by
  // the idle listener, the messages are dropped.
  auto heal = [&] {
    calls_->Heal();
    plat::SleepMs(100);
    DgiMessage m{};
    while (DDGL_GetNextUnExpectedMessage(&params_, &m) == 1) {
    }
  };

  calls_->ResetCounts();
  DgiResponse a;
  roundTrip(&a);
  ASSERT_EQ(a.nCompletion, DGI_COMP_OK);
  const int nRuns = calls_->SweepEveryCall(
      calls_->CallCounts({"write", "read", "poll", "ioctl"}), EINVAL,
      [&](const std::string& sCall, int n, bool bForGood) {
        SCOPED_TRACE(testing::Message() << sCall << " #" << n << (bForGood ? " from then on" : " once"));
        roundTrip(&a);
        EXPECT_TRUE(a.nCompletion == DGI_COMP_OK || a.nCompletion == DGI_COMP_READ_ERR) << a.nCompletion;
        heal();
        ASSERT_EQ(DCPT_IsIFThreadRunning(), 1);
      });
  EXPECT_GT(nRuns, 0);

  // From the first call on, a write that fails leaves the command
  // unanswered, a read that fails too, or cut short where the port had
  // taken the answer's first byte already.
  struct Case {
    const char* sCall;
    std::vector<int32_t> readErrors;
  };
  for (const Case& c : {Case{"write", {E_NO_RESP}}, Case{"read", {E_NO_RESP, E_ARG_FMT}}}) {
    SCOPED_TRACE(c.sCall);
    calls_->Fail(c.sCall, 1, EINVAL, true);
    roundTrip(&a);
    EXPECT_EQ(a.nCompletion, DGI_COMP_READ_ERR);
    ASSERT_GE(Errors(), 1);
    const int32_t nReadError = xDccCtxt.xErrList.pLast->nReadError;
    EXPECT_NE(std::find(c.readErrors.begin(), c.readErrors.end(), nReadError), c.readErrors.end()) << nReadError;
    heal();
  }
  roundTrip(&a);
  EXPECT_EQ(a.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(dgitest::OpenDescriptors(), nDescriptors);
  EXPECT_EQ(DCPT_StopIFThread(), 1);
  const std::string sDump = dump.All();
  for (const char* sCall : {"write", "read"})
    EXPECT_NE(sDump.find(std::string("port ") + sCall + " failed: OS error 22 ("), std::string::npos) << sCall;
}

// ---- requests without a running thread ------------------------------------------------------------

class NoThreadTest : public test::DriverMemoryTest {};

TEST_F(NoThreadTest, RequestsAreRefusedWhileNoThreadRuns) {
  ASSERT_EQ(DCPT_IsIFThreadRunning(), 0);
  ServerParams params{};
  DgiRequest r{};
  r.nAddress = 3;
  r.nValue2 = 1;
  for (auto pRequest : {&DDGL_SetSpeed, &DDGL_StopLoco, &DDGL_SetF0F4, &DDGL_PowerOff, &DDGL_ResumeOperations,
                        &DDGL_EmergencyStop, &DDGL_SetAccessoryState, &DDGL_DetectorInfoRequest, &DDGL_DirectCVRead})
    EXPECT_EQ(pRequest(&params, &r), 0);
  EXPECT_EQ(xDccCtxt.lNbCmdSent, 0);
  EXPECT_EQ(pLocoList, nullptr);
  for (int32_t c : xAccessoryState) EXPECT_EQ(c, 0);
}

}  // namespace
}  // namespace dccpp
