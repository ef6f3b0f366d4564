// Ferlane's interface thread on a pseudo-terminal: the test plays the
// interface and the station on the master side and drives the driver
// through its DDGL_ exports.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>

#include "dcc_codec.h"
#include "dcc_detector.h"
#include "dcc_emul.h"
#include "dcc_port.h"
#include "dcc_requests.h"
#include "dcc_thread.h"
#include "dgi_hostui.h"
#include "posix/port_syscalls.h"
#include "syscall_faults.h"
#include "test_support.h"
#include "xpn_commands.h"

namespace xpn {
namespace {

using dgitest::Bytes;

constexpr int32_t kLi101F = 3;
constexpr int32_t kLiUsb = 4;
constexpr int kComPort = 7;
using dgitest::kWaitMs;

using dgitest::Hex;
using dgitest::NowMs;
using dgitest::WaitFor;

Bytes Frame(const std::string& s, uint8_t cPrefix = 0) { return dgitest::XpnFrame(s, cPrefix); }
std::string Text(const Bytes& b) { return dgitest::HexOf(b); }

DgiRequest Request(int32_t nAddress, int32_t nValue = 0, int32_t nValue2 = 0, CmdTag* pTag = nullptr) {
  DgiRequest r{};
  r.pCmdTag = pTag;
  r.nAddress = nAddress;
  r.nValue = nValue;
  r.nValue2 = nValue2;
  return r;
}

// Message boxes of the driver, from any of its threads.
class BoxRecorder {
 public:
  BoxRecorder()
      : ui_(DGI_SetHostUi, {[this](const std::string& sText, const std::string& sCaption, uint32_t) {
                              std::lock_guard<std::mutex> guard(mutex_);
                              boxes_.push_back(sCaption + "|" + sText);
                              return DGI_ID_OK;
                            },
                            nullptr}) {}
  std::vector<std::string> Boxes() {
    std::lock_guard<std::mutex> guard(mutex_);
    return boxes_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> boxes_;
  dgitest::HostUiScope ui_;
};

class ThreadTest : public ::testing::Test {
 protected:
  void TearDown() override {
    DCCT_StopIFThread();
    if (hPort_ != plat::kInvalidPort) plat::ClosePort(hPort_);
    faults_.reset();  // the thread has gone: the table can change
    Lists::ResetForStart();
    xDccCtxt.bTrackPowerOff = 0;
    xDccCtxt.lTick = 0;
    xDccCtxt.nLastReadError = 0;
    xDccCtxt.nLastRcvCode = 0;
    {
      plat::LockGuard guard(xDetectorLock);
      std::fill(std::begin(xDetectorStateArray), std::end(xDetectorStateArray), DetectorState{});
    }
    XPNI_ResetSndCommands();
    bDisplayErrors = 0;
    xFifo.CloseDumpFile();
    if (!sDumpPath_.empty()) std::remove(sDumpPath_.c_str());
  }

  // Opens the pty as COM7 as the start-up leaves a port, and starts the
  // interface thread on it.
  void Start(int32_t nType) {
    ASSERT_TRUE(pty_.Ok());
    ASSERT_TRUE(dir_.Link(kComPort, pty_.SlavePath()));
    hPort_ = plat::OpenPort(kComPort);
    ASSERT_NE(hPort_, plat::kInvalidPort);
    core::PortSnapshot xSaved;
    ASSERT_TRUE(core::SavePortSettings(hPort_, &xSaved));
    XPNI_SetLineSettings(hPort_, xSaved, 57600, 0);
    DCCU_SetTimeOut(hPort_, kOperIntervalMs, kOperConstantMs);
    nType_ = nType;
    ASSERT_EQ(DCCT_StartIFThread(nullptr, hPort_, nType), 1);
  }

  void OpenDumpFile() {
    char sName[] = "/tmp/ferlane-dump-XXXXXX";
    const int fd = mkstemp(sName);
    ASSERT_GE(fd, 0);
    ::close(fd);
    sDumpPath_ = sName;
    ASSERT_TRUE(xFifo.OpenDumpFile(sName));
  }

  // The dump file's text once the thread has stopped writing to it.
  std::string DumpText() {
    DCCT_StopIFThread();
    xFifo.CloseDumpFile();
    std::ifstream in(sDumpPath_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  uint8_t Prefix(uint8_t c) const { return nType_ == kLiUsb ? c : 0; }
  // The station answers the PC (FF FE on LI-USB) or broadcasts (FF FD).
  void Answer(const std::string& s) { ASSERT_TRUE(pty_.Send(Frame(s, Prefix(0xFE)))); }
  void Broadcast(const std::string& s) { ASSERT_TRUE(pty_.Send(Frame(s, Prefix(0xFD)))); }

  // The next frame the driver wrote, as text with its check byte and prefix.
  std::string Sent(size_t nBytes) {
    if (nType_ == kLiUsb) nBytes += 2;
    Bytes b;
    const int64_t nDeadline = NowMs() + kWaitMs;
    while (b.size() < nBytes && NowMs() < nDeadline) {
      Bytes more = pty_.Receive(nBytes - b.size(), 100, 50);
      b.insert(b.end(), more.begin(), more.end());
    }
    return Text(b);
  }
  std::string Expected(const std::string& s) { return Text(Frame(s, Prefix(0xFE))); }

  int32_t Queue(int32_t (*fn)(ServerParams*, DgiRequest*), DgiRequest r) { return fn(&xParams_, &r); }

  bool Collect(DgiResponse* pResponse) {
    return WaitFor([&] {
      *pResponse = DgiResponse{};
      pResponse->nRcvCode = -1;
      return DDGL_GetNextExpectedResponse(&xParams_, pResponse) == 1;
    });
  }
  bool CollectMessage(DgiMessage* pMessage) {
    return WaitFor([&] {
      *pMessage = DgiMessage{};
      pMessage->nTick = nTick_;
      return DDGL_GetNextUnExpectedMessage(&xParams_, pMessage) == 1;
    });
  }
  // The host's clock moves on (call it while no message waits).
  void SetTick(int32_t nTick) {
    nTick_ = nTick;
    DgiMessage m{};
    m.nTick = nTick;
    EXPECT_EQ(DDGL_GetNextUnExpectedMessage(&xParams_, &m), 0);
  }
  int32_t Count(const CommandCtxtEnv& list) {
    plat::LockGuard guard(xDccCtxt.xLock);
    return list.nNbCtxt;
  }

  dgitest::PtyPair pty_;
  dgitest::PortDir dir_;
  plat::PortHandle hPort_ = plat::kInvalidPort;
  int32_t nType_ = kLi101F;
  int32_t nTick_ = 0;
  ServerParams xParams_{};
  std::string sDumpPath_;
  // Made before Start when a test fails port calls: the thread uses it.
  std::optional<dgitest::SyscallFaults> faults_;
};

// ---- answers and completions --------------------------------------------------------

TEST_F(ThreadTest, AcknowledgedAndDecodedAnswers) {
  Start(kLi101F);
  ASSERT_EQ(Queue(DDGL_PowerOff, Request(0)), 1);
  EXPECT_EQ(Sent(3), Expected("21 80"));
  Answer("61 00");
  DgiResponse r;
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_TRACK_POWER_OFF);

  ASSERT_EQ(Queue(DDGL_SetSpeed, Request(3, 2, 1)), 1);
  EXPECT_EQ(Sent(6), Expected("E4 12 00 03 82"));
  Answer("01 04");
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(r.nRcvCode, -1);  // untouched for a plain acknowledgement

  ASSERT_EQ(Queue(DDGL_CommandStationStatusRequest, Request(0)), 1);
  EXPECT_EQ(Sent(3), Expected("21 24"));
  Answer("62 22 05");
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_CMDSTATION_STATUS);
  EXPECT_EQ(r.xEntry[0].sValue, 5);
}

TEST_F(ThreadTest, CommandsGoInPriorityOrder) {
  // Queued before the thread takes any: 0, 0, 2, 0, 3. The exports take
  // nothing while no thread runs, so the request code is called directly.
  ASSERT_EQ(request::CommandStationStatusRequest(nullptr, Request(0)), 1);
  ASSERT_EQ(request::CommandStationVersionRequest(nullptr, Request(0)), 1);
  ASSERT_EQ(request::SetSpeed(nullptr, Request(3, 2, 1)), 1);
  ASSERT_EQ(request::ServiceModeResultRequest(nullptr, Request(0)), 1);
  ASSERT_EQ(request::EmergencyStop(nullptr, Request(0)), 1);
  Start(kLi101F);
  EXPECT_EQ(Sent(2), Expected("80"));
  Answer("01 04");
  EXPECT_EQ(Sent(6), Expected("E4 12 00 03 82"));
  Answer("01 04");
  EXPECT_EQ(Sent(3), Expected("21 24"));
  Answer("62 22 00");
  EXPECT_EQ(Sent(3), Expected("21 21"));
  Answer("63 21 36 00");
  EXPECT_EQ(Sent(3), Expected("21 10"));
  Answer("63 14 05 2A");
  DgiResponse r;
  for (int32_t nCompletion : {1, 1, 2, 2, 2}) {
    ASSERT_TRUE(Collect(&r));
    EXPECT_EQ(r.nCompletion, nCompletion);
  }
  EXPECT_EQ(r.nRcvCode, RCV_SRVC_MODE_RESP_DIRECT_CV);
  EXPECT_EQ(r.xEntry[0].nAddress, 5);
  EXPECT_EQ(r.xEntry[0].sValue, 42);
}

TEST_F(ThreadTest, StationErrorsEndTheCommandWithTheirClass) {
  struct Case {
    const char* sAnswer;
    int32_t nCompletion;
    int32_t nRcvCode;
  };
  const Case kCases[] = {
      {"01 01", DGI_COMP_PROT_ERR, RCV_PC_IF_ERROR},         {"01 05", DGI_COMP_PROT_ERR, RCV_NO_CS_TIME_SLOT},
      {"61 12", DGI_COMP_PROG_ERR, RCV_PROG_SHORT_CIRCUIT},  {"61 13", DGI_COMP_PROG_ERR, RCV_PROG_DATA_BYTE_NOT_FOUND},
      {"61 83", DGI_COMP_MUDH_ERR, RCV_DOUBLE_HEADER_ERROR}, {"E1 81", DGI_COMP_MUDH_ERR, RCV_MU_DH_ERROR},
      {"61 80", DGI_COMP_OPER_ERR, RCV_TRANSFER_ERRORS},     {"01 0A", DGI_COMP_OPER_ERR, COMMAND_NOT_UNDERSTOOD},
  };
  Start(kLi101F);
  int32_t nErrors = 0;
  for (const Case& c : kCases) {
    ASSERT_EQ(Queue(DDGL_SetSpeed, Request(3, 2, 1)), 1);
    EXPECT_EQ(Sent(6), Expected("E4 12 00 03 82")) << c.sAnswer;
    Answer(c.sAnswer);
    DgiResponse r;
    ASSERT_TRUE(Collect(&r)) << c.sAnswer;
    EXPECT_EQ(r.nCompletion, c.nCompletion) << c.sAnswer;
    EXPECT_EQ(r.nRcvCode, -1) << c.sAnswer;
    EXPECT_EQ(xDccCtxt.nLastRcvCode.load(), c.nRcvCode) << c.sAnswer;
    EXPECT_EQ(Count(xDccCtxt.xErrList), ++nErrors) << c.sAnswer;
  }
}

TEST_F(ThreadTest, UnknownFrameEndsTheWaitWithAReadError) {
  OpenDumpFile();
  Start(kLi101F);
  ASSERT_EQ(Queue(DDGL_CommandStationStatusRequest, Request(0)), 1);
  EXPECT_EQ(Sent(3), Expected("21 24"));
  Answer("E3 35 00 03");
  DgiResponse r;
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_READ_ERR);
  EXPECT_EQ(xDccCtxt.nLastReadError.load(), DCC_RD_ERR_COMMAND_UNKNOWN);
  const std::string sDump = DumpText();
  EXPECT_NE(sDump.find("command unknown"), std::string::npos);
  // Reported at once and again when the command ends.
  const std::string sReport = "EXPECTED RESPONSE ERROR!!\ntime : 0\nCompletion code : ";
  const size_t nFirst = sDump.find(sReport);
  ASSERT_NE(nFirst, std::string::npos) << sDump;
  EXPECT_NE(sDump.find(sReport, nFirst + 1), std::string::npos) << sDump;
  EXPECT_NE(sDump.find("RCV FIFO DUMP"), std::string::npos);
}

// ---- budget ---------------------------------------------------------------------------------

TEST_F(ThreadTest, SilentStationEndsAfterTheReadAttempts) {
  OpenDumpFile();
  Start(kLi101F);
  ASSERT_EQ(Queue(DDGL_CommandStationStatusRequest, Request(0)), 1);
  EXPECT_EQ(Sent(3), Expected("21 24"));
  DgiResponse r;
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_READ_ERR);
  EXPECT_EQ(xDccCtxt.nLastReadError.load(), DCC_RD_ERR_NO_HEADER);
  EXPECT_EQ(Count(xDccCtxt.xErrList), 1);
  const std::string sDump = DumpText();
  EXPECT_NE(sDump.find("time: 0 - no header\n"), std::string::npos) << sDump;
  // The host's tick never moved: the budget in ticks was not used up.
  EXPECT_EQ(sDump.find("no response / time-out"), std::string::npos) << sDump;
  EXPECT_NE(sDump.find("EXPECTED RESPONSE ERROR!!\ntime : 0\nCompletion code : DGI_COMP_READ_ERR\n"
                       "Error code:       DCC_RD_ERR_NO_HEADER\nRead command:     RCV_NONE\n"),
            std::string::npos)
      << sDump;
  EXPECT_NE(sDump.find("=================CMD DUMP==================="), std::string::npos);
}

TEST_F(ThreadTest, HostTicksUseTheBudgetUp) {
  OpenDumpFile();
  Start(kLi101F);
  SetTick(1);
  ASSERT_EQ(Queue(DDGL_DirectCVRead, Request(1)), 1);  // 300 attempts or ticks
  EXPECT_EQ(Sent(4), Expected("22 15 01"));
  // Not the answer: once it is filed the thread is known to wait.
  Broadcast("42 05 14");
  DgiMessage m;
  ASSERT_TRUE(CollectMessage(&m));
  EXPECT_EQ(m.nRcvCode, RCV_ACCESSORY_BROADCAST);
  SetTick(400);
  Broadcast("42 05 16");  // the wait goes on and finds its budget spent
  DgiResponse r;
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_READ_ERR);
  ASSERT_TRUE(CollectMessage(&m));
  EXPECT_EQ(m.nRcvCode, RCV_ACCESSORY_BROADCAST);
  const std::string sDump = DumpText();
  EXPECT_NE(sDump.find("time: 400 - retry - send tick 1, Nb iters -99\n"), std::string::npos) << sDump;
  EXPECT_NE(sDump.find("time: 400 - no response / time-out\n"), std::string::npos) << sDump;
}

// The host's tick is an opaque 32-bit count: across its wrap the budget
// counts as anywhere else.
TEST_F(ThreadTest, TheBudgetCountsAcrossTheTicksWrap) {
  Start(kLi101F);
  SetTick(INT32_MAX - 1);
  ASSERT_EQ(Queue(DDGL_CommandStationStatusRequest, Request(0)), 1);  // 5 ticks
  EXPECT_EQ(Sent(3), Expected("21 24"));
  Broadcast("42 05 14");
  DgiMessage m;
  ASSERT_TRUE(CollectMessage(&m));
  SetTick(INT32_MIN + 1);  // three ticks later
  Answer("62 22 00");
  DgiResponse r;
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
}

// A host whose tick stands still while the station keeps talking: the wait
// still ends, on the wall clock.
TEST_F(ThreadTest, AFrozenTickDoesNotHoldTheQueueForEver) {
  Start(kLi101F);
  ASSERT_EQ(Queue(DDGL_CommandStationStatusRequest, Request(0)), 1);
  EXPECT_EQ(Sent(3), Expected("21 24"));
  std::atomic<bool> bTalk{true};
  std::thread talker([&] {
    while (bTalk) {
      pty_.Send(Frame("42 05 14"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  DgiResponse r;
  const bool bGot = Collect(&r);
  bTalk = false;
  talker.join();
  ASSERT_TRUE(bGot);
  EXPECT_EQ(r.nCompletion, DGI_COMP_READ_ERR);
  // The queue moves on.
  ASSERT_EQ(Queue(DDGL_CommandStationVersionRequest, Request(0)), 1);
  ASSERT_TRUE(dgitest::WaitFor([&] { return pty_.Receive(3, 100) == Frame("21 21"); }));
  Answer("63 21 36 00");
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
}

// ---- busy station ---------------------------------------------------------------------------

TEST_F(ThreadTest, BusyAnswerIsResentWhilePowerIsOn) {
  Start(kLi101F);
  ASSERT_EQ(Queue(DDGL_SetSpeed, Request(3, 2, 1)), 1);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(Sent(6), Expected("E4 12 00 03 82")) << i;
    Answer("61 81");
  }
  EXPECT_EQ(Sent(6), Expected("E4 12 00 03 82"));
  Answer("01 04");
  DgiResponse r;
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(xDccCtxt.lNbBusyMsg.load(), 2);
}

TEST_F(ThreadTest, BusyAnswerEndsTheCommandWhilePowerIsOff) {
  Start(kLi101F);
  Broadcast("61 00");
  DgiMessage m;
  ASSERT_TRUE(CollectMessage(&m));
  EXPECT_EQ(m.nRcvCode, RCV_TRACK_POWER_OFF);
  ASSERT_TRUE(WaitFor([] { return xDccCtxt.bTrackPowerOff.load() == 1; }));
  ASSERT_EQ(Queue(DDGL_SetSpeed, Request(3, 2, 1)), 1);
  EXPECT_EQ(Sent(6), Expected("E4 12 00 03 82"));
  Answer("61 81");
  DgiResponse r;
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OPER_ERR);
  EXPECT_EQ(xDccCtxt.lNbBusyMsg.load(), 0);
  EXPECT_TRUE(pty_.ReceiveAll(200).empty());  // not written again

  Broadcast("61 01");  // power back on
  ASSERT_TRUE(WaitFor([] { return xDccCtxt.bTrackPowerOff.load() == 0; }));
}

TEST_F(ThreadTest, StationBusyForEverEndsTheCommand) {
  Start(kLi101F);
  ASSERT_EQ(Queue(DDGL_SetSpeed, Request(3, 2, 1)), 1);
  ASSERT_EQ(Queue(DDGL_CommandStationStatusRequest, Request(0)), 1);
  for (int i = 0; i <= kMaxBusyResends; i++) {
    ASSERT_EQ(Sent(6), Expected("E4 12 00 03 82")) << i;
    Answer("61 81");
  }
  DgiResponse r;
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OPER_ERR);
  EXPECT_EQ(xDccCtxt.lNbBusyMsg.load(), kMaxBusyResends);
  // The queue moves on.
  EXPECT_EQ(Sent(3), Expected("21 24"));
  Answer("62 22 00");
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
}

// ---- write failure --------------------------------------------------------------------------

TEST_F(ThreadTest, WriteFailureGivesItsOwnCompletion) {
  OpenDumpFile();
  faults_.emplace();
  faults_->Fail("write", 1, EINVAL, true);  // the device stays: EIO would be one gone
  Start(kLi101F);
  ASSERT_EQ(Queue(DDGL_CommandStationStatusRequest, Request(0)), 1);
  ASSERT_EQ(Queue(DDGL_CommandStationVersionRequest, Request(0)), 1);
  DgiResponse r;
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_WRITE_FAILED);
  ASSERT_TRUE(Collect(&r));  // the next command is tried too
  EXPECT_EQ(r.nCompletion, DGI_COMP_WRITE_FAILED);
  EXPECT_EQ(Count(xDccCtxt.xErrList), 2);
  const std::string sDump = DumpText();
  EXPECT_NE(sDump.find("EXPECTED RESPONSE ERROR!!\ntime : 0\nCompletion code : DGI_COMP_WRITE_FAILED\n"),
            std::string::npos)
      << sDump;
  // The system's own word beside the fixed texts, once for the same error.
  const std::string sOsLine = "time: 0 - port write failed: OS error 22 (" + plat::ErrorText(EINVAL) + ")\n";
  size_t nAt = sDump.find(sOsLine);
  EXPECT_NE(nAt, std::string::npos) << sDump;
  EXPECT_EQ(sDump.find(sOsLine, nAt + 1), std::string::npos);
}

// Every port call of a command round trip fails in turn, once and from that
// call on: the command still ends with exactly one response; a broken write or read
// ends it with its error completion and its OS error in the dump file; once
// the port behaves again the thread carries on, and no descriptor is lost.
TEST_F(ThreadTest, EveryPortCallOfARoundTripCanFail) {
  OpenDumpFile();
  faults_.emplace();
  Start(kLi101F);
  const int nDescriptors = dgitest::OpenDescriptors();
  // One status request; the station answers what reaches it. After a
  // command that failed, the next one leaves once the window for the late
  // answer has passed (1.1 s after the failed one was written).
  auto roundTrip = [&](DgiResponse* pResponse) {
    ASSERT_EQ(Queue(DDGL_CommandStationStatusRequest, Request(0)), 1);
    if (!pty_.Receive(3, 1500).empty()) Answer("62 22 00");
    ASSERT_TRUE(Collect(pResponse));
    // Exactly one response: nothing more comes for it.
    DgiResponse more{};
    EXPECT_FALSE(WaitFor([&] { return DDGL_GetNextExpectedResponse(&xParams_, &more) == 1; }, 100));
  };
  // Back to a clean line: whatever the station said meanwhile is read (and
  // filed) by the idle listener, the messages are dropped.
  auto heal = [&] {
    faults_->Heal();
    plat::SleepMs(100);
    DgiMessage m{};
    while (DDGL_GetNextUnExpectedMessage(&xParams_, &m) == 1) {
    }
  };

  faults_->ResetCounts();
  DgiResponse r;
  roundTrip(&r);
  ASSERT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  const int nRuns = faults_->SweepEveryCall(
      faults_->CallCounts({"write", "read", "poll", "ioctl"}), EINVAL,
      [&](const std::string& sCall, int n, bool bForGood) {
        SCOPED_TRACE(testing::Message() << sCall << " #" << n << (bForGood ? " from then on" : " once"));
        roundTrip(&r);
        EXPECT_GE(r.nCompletion, DGI_COMP_OK);
        EXPECT_LE(r.nCompletion, DGI_COMP_WRITE_FAILED);
        heal();
        ASSERT_EQ(DCCT_IsIFThreadRunning(), 1);
      });
  EXPECT_GT(nRuns, 0);

  // From the first call on, the write and the read decide the outcome.
  for (const auto& [sCall, nCompletion] :
       {std::pair<const char*, int32_t>{"write", DGI_COMP_WRITE_FAILED}, {"read", DGI_COMP_READ_ERR}}) {
    SCOPED_TRACE(sCall);
    faults_->Fail(sCall, 1, EINVAL, true);
    roundTrip(&r);
    EXPECT_EQ(r.nCompletion, nCompletion);
    heal();
  }
  roundTrip(&r);
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(dgitest::OpenDescriptors(), nDescriptors);
  const std::string sDump = DumpText();
  for (const char* sCall : {"write", "read"})
    EXPECT_NE(sDump.find(std::string("port ") + sCall + " failed: OS error 22 ("), std::string::npos) << sCall;
}

// ---- the interface goes away ----------------------------------------------------------------

// The interface is pulled out while the driver is idle. The loss is
// reported once (dump line with the OS error, the box, the error list),
// a command queued meanwhile ends at once, the thread neither spins nor
// hammers the port, and once a device is back at the same COM number the
// driver carries on with the same handle, without a stop.
TEST_F(ThreadTest, AnUnpluggedInterfaceIsReportedOnceAndWorksAgainWhenBack) {
  OpenDumpFile();
  bDisplayErrors = 1;
  BoxRecorder boxes;
  faults_.emplace();  // counts the port's system calls
  Start(kLi101F);
  DgiResponse r;
  ASSERT_EQ(Queue(DDGL_CommandStationStatusRequest, Request(0)), 1);
  EXPECT_EQ(Sent(3), Expected("21 24"));
  Answer("62 22 00");
  ASSERT_TRUE(Collect(&r));
  ASSERT_EQ(r.nCompletion, DGI_COMP_OK_RD);

  pty_.CloseMaster();
  ASSERT_TRUE(WaitFor([&] { return Count(xDccCtxt.xErrList) == 1; }));
  ASSERT_EQ(Queue(DDGL_CommandStationStatusRequest, Request(0)), 1);
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_WRITE_FAILED);

  // Gone for a while: a few calls, not thousands (a spinning thread makes
  // tens of thousands a second).
  faults_->ResetCounts();
  plat::SleepMs(2500);
  int nCalls = 0;
  for (const std::string& sName : dgitest::SyscallNames()) nCalls += faults_->Calls(sName);
  EXPECT_LE(nCalls, 20);
  EXPECT_GE(faults_->Calls("open"), 1);  // it does try to open the port again

  // Back, as another device at COM7: commands fail until the thread has
  // opened it, then go out on it.
  dgitest::PtyPair back;
  ASSERT_TRUE(dir_.Link(kComPort, back.SlavePath()));
  bool bBack = false;
  const int64_t nDeadline = NowMs() + 10000;
  while (!bBack && NowMs() < nDeadline) {
    ASSERT_EQ(Queue(DDGL_CommandStationStatusRequest, Request(0)), 1);
    if (back.Receive(3, 300) == Frame("21 24")) {
      ASSERT_TRUE(back.Send(Frame("62 22 01")));
      bBack = true;
    }
    ASSERT_TRUE(Collect(&r));
    EXPECT_EQ(r.nCompletion, bBack ? DGI_COMP_OK_RD : DGI_COMP_WRITE_FAILED);
  }
  ASSERT_TRUE(bBack);
  EXPECT_EQ(r.xEntry[0].sValue, 1);
  EXPECT_EQ(DCCT_IsIFThreadRunning(), 1);

  std::vector<std::string> lost;
  for (const std::string& sBox : boxes.Boxes())
    if (sBox.find("PORT LOST!!") != std::string::npos) lost.push_back(sBox);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].rfind("INTERFACE THREAD|PORT LOST!!\nport lost: OS error ", 0), 0u) << lost[0];
  const std::string sDump = DumpText();
  const size_t nAt = sDump.find("port lost: OS error ");
  EXPECT_NE(nAt, std::string::npos) << sDump;
  EXPECT_EQ(sDump.find("port lost: OS error ", nAt + 1), std::string::npos) << sDump;
  EXPECT_NE(sDump.find("port back: carrying on"), std::string::npos) << sDump;
}

// The host stops the driver while its interface is gone: the stop ends the
// wait for the device at once and the port closes.
TEST_F(ThreadTest, StopWhileTheInterfaceIsGone) {
  Start(kLiUsb);
  pty_.CloseMaster();
  ASSERT_TRUE(WaitFor([&] { return Count(xDccCtxt.xErrList) == 1; }));
  EXPECT_EQ(DCCT_StopIFThread(), 1);
  EXPECT_EQ(DCCT_IsIFThreadRunning(), 0);
}

// ---- unsolicited frames ------------------------------------------------------------------------

TEST_F(ThreadTest, IdleFramesAreFiledAsMessages) {
  Start(kLi101F);
  Broadcast("01 04");  // an acknowledgement alone is dropped
  Broadcast("42 05 16");
  Broadcast("E3 40 C0 64");
  DgiMessage m;
  ASSERT_TRUE(CollectMessage(&m));
  EXPECT_EQ(m.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(m.nRcvCode, RCV_ACCESSORY_BROADCAST);
  EXPECT_EQ(m.nNbEntries, 1);
  EXPECT_EQ(m.xEntry[0].nAddress, 22);
  EXPECT_EQ(m.xEntry[0].sValue, 2);
  EXPECT_EQ(m.xEntry[0].sValue2, 1);
  ASSERT_TRUE(CollectMessage(&m));
  EXPECT_EQ(m.nRcvCode, RCV_LOCO_OPER_BY_ANOTHER_DEVICE);
  EXPECT_EQ(m.xEntry[0].nAddress, 100);
  EXPECT_EQ(xDccCtxt.lNbMsgReceived, 2);
}

TEST_F(ThreadTest, IdleStationErrorIsFiledAsAnError) {
  OpenDumpFile();
  Start(kLi101F);
  Broadcast("61 80");
  ASSERT_TRUE(WaitFor([&] { return Count(xDccCtxt.xErrList) == 1; }));
  EXPECT_EQ(Count(xDccCtxt.xMsgList), 0);
  {
    plat::LockGuard guard(xDccCtxt.xLock);
    EXPECT_EQ(xDccCtxt.xErrList.pFirst->nCompletion, DGI_COMP_OPER_ERR);
    EXPECT_EQ(xDccCtxt.lNbErrors, 1);
  }
  EXPECT_EQ(xDccCtxt.nLastRcvCode.load(), RCV_TRANSFER_ERRORS);
  const std::string sDump = DumpText();
  EXPECT_NE(sDump.find("UNEXPECTED MESSAGE ERROR!!\ntime : 0\nCompletion code : DGI_COMP_OPER_ERR\n"),
            std::string::npos)
      << sDump;
}

TEST_F(ThreadTest, FramesThatDoNotAnswerAreFiledWhileWaiting) {
  Start(kLi101F);
  ASSERT_EQ(Queue(DDGL_CommandStationStatusRequest, Request(0)), 1);
  EXPECT_EQ(Sent(3), Expected("21 24"));
  Broadcast("61 01");
  Broadcast("42 05 14");
  Answer("62 22 04");
  DgiResponse r;
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.xEntry[0].sValue, 4);
  DgiMessage m;
  ASSERT_TRUE(CollectMessage(&m));
  EXPECT_EQ(m.nRcvCode, RCV_NORMAL_OPER_RESUMED);
  ASSERT_TRUE(CollectMessage(&m));
  EXPECT_EQ(m.nRcvCode, RCV_ACCESSORY_BROADCAST);
}

// On an LI-USB a broadcast (FF FD) is for everybody: it answers no command,
// even one whose answer it looks like ...
TEST_F(ThreadTest, LiUsbBroadcastAnswersNoOrdinaryCommand) {
  Start(kLiUsb);
  ASSERT_EQ(Queue(DDGL_CommandStationStatusRequest, Request(0)), 1);
  EXPECT_EQ(Sent(3), Expected("21 24"));
  Broadcast("62 22 01");
  Answer("62 22 00");
  DgiResponse r;
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.xEntry[0].sValue, 0);  // the answer, not the broadcast
  DgiMessage m;
  ASSERT_TRUE(CollectMessage(&m));
}

// ... but the commands that cause a broadcast may be answered by it alone:
// it completes them and is a message as well. An acknowledgement that comes
// first completes them as before.
TEST_F(ThreadTest, LiUsbBroadcastAnswersTheCommandThatCausedIt) {
  Start(kLiUsb);
  ASSERT_EQ(Queue(DDGL_PowerOff, Request(0)), 1);
  EXPECT_EQ(Sent(3), Expected("21 80"));
  Broadcast("61 00");
  DgiResponse r;
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_TRACK_POWER_OFF);
  DgiMessage m;
  ASSERT_TRUE(CollectMessage(&m));
  EXPECT_EQ(m.nRcvCode, RCV_TRACK_POWER_OFF);

  ASSERT_EQ(Queue(DDGL_ResumeOperations, Request(0)), 1);
  EXPECT_EQ(Sent(3), Expected("21 81"));
  Answer("01 04");
  Broadcast("61 01");
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK);
  ASSERT_TRUE(CollectMessage(&m));
  EXPECT_EQ(m.nRcvCode, RCV_NORMAL_OPER_RESUMED);
}

// ---- late answers ---------------------------------------------------------------------------------

// An answer that comes once its command has ended is dropped, counted and
// dumped, a broadcast beside it is filed as ever, and the next command of
// the same kind gets its own answer: after an answer that did not come in
// time (the window lasts the command's budget), and after one that came
// damaged with a whole frame behind it (what is left of an answer comes at
// once).
struct LateCase {
  const char* sName;
  int32_t nType;
  bool bDamaged;
};

void PrintTo(const LateCase& c, std::ostream* pOut) { *pOut << c.sName; }

class LateAnswerTest : public ThreadTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateAnswerTest, IsDroppedAndTheNextOfItsKindGetsItsOwn) {
  const LateCase& c = GetParam();
  OpenDumpFile();
  Start(c.nType);
  CmdTag tag3{{0, 0, 0, 3, 0, 0, 0}}, tag5{{0, 0, 0, 5, 0, 0, 0}};
  ASSERT_EQ(Queue(DDGL_LocoInfoRequest, Request(3, 0, 0, &tag3)), 1);
  EXPECT_EQ(Sent(5), Expected("E3 00 00 03"));
  const Bytes late = Frame("E4 02 96 00 00", Prefix(0xFE));  // loco 3: 28 steps, forward step 10
  if (c.bDamaged) {
    Bytes b = late;
    b.back() ^= 0x01;
    b.insert(b.end(), late.begin(), late.end());
    ASSERT_TRUE(pty_.Send(b));
  }
  DgiResponse r;
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_READ_ERR);
  if (!c.bDamaged) {
    Broadcast("61 00");
    ASSERT_TRUE(pty_.Send(late));
  }
  ASSERT_EQ(Queue(DDGL_LocoInfoRequest, Request(5, 0, 0, &tag5)), 1);
  EXPECT_EQ(Sent(5), Expected("E3 00 00 05"));
  Answer("E4 02 94 00 00");  // loco 5: step 6
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.xEntry[0].nAddress, 5);
  EXPECT_EQ(r.xEntry[0].sValue, 6);
  {
    plat::LockGuard guard(xDccCtxt.xLock);
    EXPECT_EQ(xDccCtxt.lNbUnunderstoodMsg, 1);
  }
  if (!c.bDamaged) {
    DgiMessage m;
    ASSERT_TRUE(CollectMessage(&m));
    EXPECT_EQ(m.nRcvCode, RCV_TRACK_POWER_OFF);
    EXPECT_EQ(xDccCtxt.bTrackPowerOff.load(), 1);
  }
  EXPECT_EQ(Count(xDccCtxt.xMsgList), 0);
  const std::string sDump = DumpText();
  EXPECT_NE(sDump.find("late answer dropped: E4 02 96 00 00 (RCV_NORMAL_LOCO_INFO)\n"), std::string::npos) << sDump;
}

INSTANTIATE_TEST_SUITE_P(Answers, LateAnswerTest,
                         ::testing::Values(LateCase{"Li101F_TooLate", kLi101F, false},
                                           LateCase{"LiUsb_TooLate", kLiUsb, false},
                                           LateCase{"Li101F_Damaged", kLi101F, true},
                                           LateCase{"LiUsb_Damaged", kLiUsb, true}),
                         [](const auto& info) { return std::string(info.param.sName); });

// The host's ticks use a wait up before its header reads: the answer that
// comes later than that, but within the command's budget again after it
// was written, is still the late answer.
TEST_F(ThreadTest, ALateAnswerAfterAWaitTheTicksCutShort) {
  Start(kLi101F);
  CmdTag tag3{{0, 0, 0, 3, 0, 0, 0}}, tag5{{0, 0, 0, 5, 0, 0, 0}};
  ASSERT_EQ(Queue(DDGL_LocoInfoRequest, Request(3, 0, 0, &tag3)), 1);
  EXPECT_EQ(Sent(5), Expected("E3 00 00 03"));
  SetTick(10);         // the budget of 5 is used up ...
  Broadcast("61 01");  // ... as the thread looks again
  DgiResponse r;
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_READ_ERR);
  ASSERT_EQ(Queue(DDGL_LocoInfoRequest, Request(5, 0, 0, &tag5)), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  Answer("E4 02 96 00 00");  // loco 3's answer
  EXPECT_EQ(Sent(5), Expected("E3 00 00 05"));
  Answer("E4 02 94 00 00");
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.xEntry[0].sValue, 6);
  plat::LockGuard guard(xDccCtxt.xLock);
  EXPECT_EQ(xDccCtxt.lNbUnunderstoodMsg, 1);
}

// ---- accessory and feedback answers -------------------------------------------------------------

// Decoder 5, upper nibble (turnouts 23 and 24) reported by the station while
// the thread waits for the answer to an operation.
struct AccessoryCase {
  const char* sName;
  int32_t nType;
  int32_t nTurnout;
  const char* sFrame;  // the operation on the wire
  bool bAnswered;      // the broadcast is taken as the answer
};

class AccessoryAnswerTest : public ThreadTest, public ::testing::WithParamInterface<AccessoryCase> {};

TEST_P(AccessoryAnswerTest, BroadcastAnswersAnOperationOfItsNibble) {
  const AccessoryCase& c = GetParam();
  // What the start-up leaves: serial interfaces take the broadcast too.
  if (c.nType != kLiUsb) XPNI_AdjustSndCommandsForSerial();
  Start(c.nType);
  CmdTag tag{{0, 0, 0, c.nTurnout, 0, 0, 0}};
  ASSERT_EQ(Queue(DDGL_SetAccessoryState, Request(c.nTurnout, 0, 1, &tag)), 1);
  EXPECT_EQ(Sent(4), Expected(c.sFrame));
  Broadcast("42 05 14");
  DgiResponse r;
  if (c.bAnswered) {
    ASSERT_TRUE(Collect(&r));
    EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
    EXPECT_EQ(r.nRcvCode, RCV_ACCESSORY_INFO);
    EXPECT_EQ(r.xEntry[0].nAddress, 22);
    EXPECT_EQ(Count(xDccCtxt.xMsgList), 0);
    return;
  }
  // News, not the answer: filed, and the wait goes on for the real one.
  DgiMessage m;
  ASSERT_TRUE(CollectMessage(&m));
  EXPECT_EQ(m.nRcvCode, RCV_ACCESSORY_BROADCAST);
  EXPECT_EQ(Count(xDccCtxt.xSndList), 1);
  Answer("01 04");
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK);
}

INSTANTIATE_TEST_SUITE_P(Turnouts, AccessoryAnswerTest,
                         ::testing::Values(AccessoryCase{"Li101F_23", kLi101F, 23, "52 05 8C", true},
                                           AccessoryCase{"Li101F_24", kLi101F, 24, "52 05 8E", true},
                                           AccessoryCase{"Li101F_22", kLi101F, 22, "52 05 8A", false},
                                           AccessoryCase{"LiUsb_23", kLiUsb, 23, "52 05 8C", false}),
                         [](const auto& info) { return std::string(info.param.sName); });

TEST_F(ThreadTest, DetectorRequestPatchedFromALaterBroadcast) {
  OpenDumpFile();
  Start(kLi101F);
  SetTick(5);             // tick 0 stamps a detector as never reported
  Broadcast("42 40 43");  // inputs 513 and 514 occupied
  DgiMessage m;
  ASSERT_TRUE(CollectMessage(&m));
  EXPECT_EQ(m.nRcvCode, RCV_DETECTOR_BROADCAST);

  CmdTag tag{{kDetectorRequestTag, 0, 0, 514, 0, 0, 0}};
  ASSERT_EQ(Queue(DDGL_DetectorInfoRequest, Request(514, 0, 0, &tag)), 1);
  EXPECT_EQ(Sent(4), Expected("42 40 80"));
  Answer("42 40 41");           // 514 free now: news, filed as a message
  Broadcast("44 40 41 40 50");  // the same nibble again, unchanged: the answer
  DgiResponse r;
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_DETECTOR_INFO);
  EXPECT_EQ(r.xEntry[0].nAddress, 512);
  EXPECT_EQ(r.xEntry[0].sValue, 1);
  ASSERT_TRUE(CollectMessage(&m));
  EXPECT_EQ(m.nRcvCode, RCV_DETECTOR_BROADCAST);
  const std::string sDump = DumpText();
  EXPECT_NE(sDump.find("look for response patch"), std::string::npos) << sDump;
  EXPECT_NE(sDump.find("response patched"), std::string::npos) << sDump;
  // The direct answer is now marked as the patched response.
  EXPECT_NE(xFifo.CmdFifoText(8, false).find("PRSP: 42 40 41 43 \n"), std::string::npos);
}

TEST_F(ThreadTest, DetectorAnswerThatAgreesCompletesAtOnce) {
  Start(kLi101F);
  Broadcast("42 40 43");
  DgiMessage m;
  ASSERT_TRUE(CollectMessage(&m));
  CmdTag tag{{kDetectorRequestTag, 0, 0, 513, 0, 0, 0}};
  ASSERT_EQ(Queue(DDGL_DetectorInfoRequest, Request(513, 0, 0, &tag)), 1);
  EXPECT_EQ(Sent(4), Expected("42 40 80"));
  Answer("42 40 43");
  DgiResponse r;
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_DETECTOR_INFO);
  EXPECT_EQ(r.xEntry[0].sValue, 3);
}

// ---- filing and reports, without the thread -----------------------------------------------------

// A context whose receive record holds the frame header/data as the reader
// leaves it, with the code it was identified as.
CommandCtxt Received(uint8_t cHeader, const Bytes& data, int32_t nRcvCode) {
  CommandCtxt c;
  DCCU_ClearCommandCtxt(&c);
  c.xRcvCmd.cHeader = cHeader;
  c.xRcvCmd.nNbDataBytes = static_cast<int32_t>(data.size());
  for (size_t i = 0; i < data.size(); i++) c.xRcvCmd.xField[i].cValue = data[i];
  c.xRcvCmd.nRcvCode[0] = nRcvCode;
  c.nRcvCode = nRcvCode;
  return c;
}

TEST_F(ThreadTest, UnexpectedFramesAreFiledOldestDroppedAcknowledgementsNot) {
  CommandCtxt ack = Received(0x00, {0x04}, RCV_ACK);
  EXPECT_EQ(DCCT_HandleUnexpectedMessage(nullptr, &ack, RCV_ACK, 1, 0), 1);
  EXPECT_EQ(Count(xDccCtxt.xMsgList), 0);
  EXPECT_EQ(xDccCtxt.lNbMsgReceived, 0);

  CommandCtxt power = Received(0x60, {0x00}, RCV_TRACK_POWER_OFF);
  power.nCompletion = DGI_COMP_READ_ERR;  // whatever it held: a message is always OK
  for (int i = 0; i < 65; i++) EXPECT_EQ(DCCT_HandleUnexpectedMessage(nullptr, &power, RCV_TRACK_POWER_OFF, 1, 0), 1);
  EXPECT_EQ(Count(xDccCtxt.xMsgList), 64);
  EXPECT_EQ(xDccCtxt.lNbMsgReceived, 65);
  EXPECT_EQ(xDccCtxt.lNbMsgOverflows, 1);
  plat::LockGuard guard(xDccCtxt.xLock);
  EXPECT_EQ(xDccCtxt.xMsgList.pFirst->nCompletion, DGI_COMP_OK);
  EXPECT_EQ(xDccCtxt.xMsgList.pFirst->nRcvCode, RCV_TRACK_POWER_OFF);
}

TEST_F(ThreadTest, UnexpectedFeedbackFeedsTheDetectorsAndMarksTheFifoEntry) {
  xDccCtxt.lTick = 5;
  const Bytes frame = {0x42, 0x40, 0x43, 0x41};
  DCCU_CopyBufferToFifo(frame.data(), static_cast<int>(frame.size()), 0, 1, 0);
  CommandCtxt fb = Received(0x40, {0x40, 0x43}, RCV_FEEDBACK_BROADCAST);
  EXPECT_EQ(DCCT_HandleUnexpectedMessage(nullptr, &fb, RCV_FEEDBACK_BROADCAST, 1, 0), 1);
  {
    plat::LockGuard guard(xDetectorLock);
    const uint8_t kOccupied[] = {1, 1, 0, 0};
    for (int j = 0; j < 4; j++) {
      EXPECT_EQ(xDetectorStateArray[512 + j].bState, kOccupied[j]) << j;
      EXPECT_EQ(xDetectorStateArray[512 + j].lLastTick, 5) << j;
    }
  }
  EXPECT_NE(xFifo.CmdFifoText(1, false).find("FBCK: 42 40 43 41 \n"), std::string::npos) << xFifo.CmdFifoText(1, false);
}

TEST_F(ThreadTest, ShownBytesNameTheCycleTheFrameCameIn) {
  BoxRecorder boxes;
  CommandCtxt power = Received(0x60, {0x00}, RCV_TRACK_POWER_OFF);
  DCCT_HandleUnexpectedMessage(nullptr, &power, RCV_TRACK_POWER_OFF, 1, 1);
  DCCT_HandleUnexpectedMessage(nullptr, &power, RCV_TRACK_POWER_OFF, 0, 1);
  DCCT_HandleUnexpectedMessage(nullptr, &power, RCV_TRACK_POWER_OFF, 0, 0);
  EXPECT_EQ(boxes.Boxes(),
            (std::vector<std::string>{"INTERFACE THREAD out of send cycle|", "INTERFACE THREAD within send cycle|"}));
}

TEST_F(ThreadTest, ErrorReportTextsInTheBoxAndInTheDumpFile) {
  BoxRecorder boxes;
  OpenDumpFile();
  bDisplayErrors = 1;
  xDccCtxt.lTick = 42;
  CommandCtxt c = Received(0x60, {0x80}, RCV_TRANSFER_ERRORS);
  c.nCompletion = DGI_COMP_OPER_ERR;
  DCCT_DisplayErrorMessage(nullptr, &c, 1);
  c.nCompletion = DGI_COMP_READ_ERR;
  c.nReadError = DCC_RD_ERR_XOR_MISMATCH;
  c.nRcvCode = RCV_NONE;
  DCCT_DisplayErrorMessage(nullptr, &c, 0);

  const std::vector<std::string> v = boxes.Boxes();
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0],
            "INTERFACE THREAD|EXPECTED RESPONSE ERROR!!\nCompletion code : DGI_COMP_OPER_ERR\n"
            "Error code:       DCC_RD_ERR_NONE\nRead command:     RCV_TRANSFER_ERRORS\n");
  EXPECT_EQ(v[1].rfind("RCV FIFO DUMP|", 0), 0u);
  EXPECT_EQ(v[2],
            "INTERFACE THREAD|UNEXPECTED MESSAGE ERROR!!\nCompletion code : DGI_COMP_READ_ERR\n"
            "Error code:       DCC_RD_ERR_XOR_MISMATCH\nRead command:     RCV_NONE\n");
  EXPECT_EQ(v[3].rfind("RCV FIFO DUMP|", 0), 0u);
  EXPECT_EQ(DumpText(),
            "EXPECTED RESPONSE ERROR!!\ntime : 42\nCompletion code : DGI_COMP_OPER_ERR\n"
            "Error code:       DCC_RD_ERR_NONE\nRead command:     RCV_TRANSFER_ERRORS\n"
            "UNEXPECTED MESSAGE ERROR!!\ntime : 42\nCompletion code : DGI_COMP_READ_ERR\n"
            "Error code:       DCC_RD_ERR_XOR_MISMATCH\nRead command:     RCV_NONE\n");
}

// ---- emulation mode -----------------------------------------------------------------------------------

TEST_F(ThreadTest, EmulationAnswersAndBroadcastsWithoutAPort) {
  struct Emulation {
    Emulation() {
      bEmulate = 1;
      xDccCtxt.pPort = &xEmulPort;
    }
    ~Emulation() {
      DCCT_StopIFThread();
      bEmulate = 0;
      xDccCtxt.pPort = &core::xSerialPort;
    }
  } emulation;
  DCCE_Init();
  ASSERT_EQ(DCCT_StartIFThread(nullptr, kEmulPortHandle, kLi101F), 1);
  struct Case {
    int32_t (*fn)(ServerParams*, DgiRequest*);
    int32_t nBroadcast;
  };
  for (const Case& c : {Case{DDGL_PowerOff, RCV_TRACK_POWER_OFF}, Case{DDGL_ResumeOperations, RCV_NORMAL_OPER_RESUMED},
                        Case{DDGL_EmergencyStop, RCV_EMERGENCY_STOP}}) {
    ASSERT_EQ(Queue(c.fn, Request(0)), 1);
    DgiResponse r;
    ASSERT_TRUE(Collect(&r));
    EXPECT_EQ(r.nCompletion, DGI_COMP_OK);  // the emulated 01 04 05
    DgiMessage m;
    ASSERT_TRUE(CollectMessage(&m));
    EXPECT_EQ(m.nRcvCode, c.nBroadcast);
  }
  ASSERT_EQ(Queue(DDGL_CommandStationStatusRequest, Request(0)), 1);
  DgiResponse r;
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_CMDSTATION_STATUS);
}

// ---- boxes and stop ---------------------------------------------------------------------------------

TEST_F(ThreadTest, ErrorBoxesOnlyAfterErrorDisplayIsEnabled) {
  BoxRecorder boxes;
  Start(kLi101F);
  ASSERT_EQ(Queue(DDGL_CommandStationStatusRequest, Request(0)), 1);
  EXPECT_EQ(Sent(3), Expected("21 24"));
  DgiResponse r;
  ASSERT_TRUE(Collect(&r));
  EXPECT_TRUE(boxes.Boxes().empty());

  ASSERT_EQ(DDGL_EnableErrorDisplay(), 1);
  ASSERT_EQ(Queue(DDGL_CommandStationStatusRequest, Request(0)), 1);
  EXPECT_EQ(Sent(3), Expected("21 24"));
  ASSERT_TRUE(Collect(&r));
  const std::vector<std::string> v = boxes.Boxes();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0],
            "INTERFACE THREAD|EXPECTED RESPONSE ERROR!!\nCompletion code : DGI_COMP_READ_ERR\n"
            "Error code:       DCC_RD_ERR_NO_HEADER\nRead command:     RCV_NONE\n");
  EXPECT_EQ(v[1].rfind("RCV FIFO DUMP|", 0), 0u);
}

TEST_F(ThreadTest, StopEndsALongWaitPromptly) {
  Start(kLi101F);
  ASSERT_EQ(Queue(DDGL_DirectCVRead, Request(1)), 1);  // a silent station would hold it 30 s
  EXPECT_EQ(Sent(4), Expected("22 15 01"));
  const int64_t nStart = NowMs();
  EXPECT_EQ(DCCT_StopIFThread(), 1);
  EXPECT_LT(NowMs() - nStart, 10000);
  EXPECT_EQ(DCCT_IsIFThreadRunning(), 0);
  DgiResponse r;
  EXPECT_EQ(DDGL_GetNextExpectedResponse(&xParams_, &r), 1);
  EXPECT_EQ(r.nCompletion, DGI_COMP_READ_ERR);
}

TEST_F(ThreadTest, StartsOnceAndStopsIdempotently) {
  Start(kLi101F);
  EXPECT_EQ(DCCT_StartIFThread(nullptr, hPort_, kLi101F), 0);
  EXPECT_EQ(DCCT_StopIFThread(), 1);
  EXPECT_EQ(DCCT_StopIFThread(), 1);
  ASSERT_EQ(DCCT_StartIFThread(nullptr, hPort_, kLi101F), 1);  // a new start after a stop
  ASSERT_EQ(Queue(DDGL_EmergencyStop, Request(0)), 1);
  EXPECT_EQ(Sent(2), Expected("80"));
  Answer("81 00");
  DgiResponse r;
  ASSERT_TRUE(Collect(&r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_EMERGENCY_STOP);
}

}  // namespace
}  // namespace xpn
