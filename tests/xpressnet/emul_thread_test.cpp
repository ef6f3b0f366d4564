// Emulation mode under the real interface thread: commands queued as the
// request functions queue them are answered with no port at all, and the
// broadcasts the station would send reach the message list.
#include <gtest/gtest.h>

#include <vector>

#include "dcc_detector.h"
#include "dcc_emul.h"
#include "dcc_thread.h"
#include "dcc_util.h"
#include "dgi_host.h"
#include "xpn_commands.h"

namespace xpn {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kLiUsb = 4;
constexpr int32_t kLi101F = 3;

class EmulThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    bEmulate = 1;
    xDccCtxt.pPort = &xEmulPort;
    DCCE_Init();
  }
  void TearDown() override {
    DCCT_StopIFThread();
    Reset();
    bEmulate = 0;
    xDccCtxt.pPort = &core::xSerialPort;
  }

  static void Reset() {
    Lists::ResetForStart();
    xDccCtxt.lTick = 3;
    for (DetectorState& e : xDetectorStateArray) e = DetectorState{};
    bHandle_Z21_E7 = 0;
  }

  // The host's response poll through the export, with its tick left as the
  // record holds it; false when nothing came within 10 s.
  static bool CollectResponse(ServerParams* pParams, DgiResponse* pResponse) {
    for (int i = 0; i < 5000; i++) {
      if (DDGL_GetNextExpectedResponse(pParams, pResponse) == 1) return true;
      plat::SleepMs(2);
    }
    return false;
  }

  static void Start(int32_t nInterfaceType) {
    ASSERT_EQ(DCCT_StartIFThread(nullptr, kEmulPortHandle, nInterfaceType), 1);
  }

  static void Queue(int32_t nSndCode, Bytes data, uint32_t nPriority, int32_t nTag0 = 0, int32_t nTag3 = 0) {
    SndMsg xMsg{nSndCode, nPriority};
    for (size_t i = 0; i < data.size(); i++) xMsg.xData[i].cValue = data[i];
    CmdTag tag{};
    tag.nWord[0] = nTag0;
    tag.nWord[3] = nTag3;
    ASSERT_EQ(DCCT_ScheduleSndMsg(&tag, xMsg), 1);
  }

  // The host's poll; an emulated command takes a few 10 ms reads, so the
  // bound only catches a command that never ends.
  static bool WaitResponse(DgiResponse* pResponse) {
    for (int i = 0; i < 5000; i++) {
      if (DCCT_GetNextExpectedResponse(pResponse)) return true;
      plat::SleepMs(2);
    }
    return false;
  }

  static std::vector<DgiMessage> TakeMessages() {
    std::vector<DgiMessage> v;
    DgiMessage m{};
    while (DCCT_GetNextUnExpectedMessage(&m)) {
      v.push_back(m);
      m = DgiMessage{};
    }
    return v;
  }
};

TEST_F(EmulThreadTest, CommandsAnsweredAndBroadcastsFiled) {
  struct Case {
    const char* sName;
    int32_t nSndCode;
    Bytes data;
    uint32_t nPriority;
    int32_t bZ21;
    int32_t nInterfaceType;
    int32_t nCompletion;
    int32_t nRcvCode;               // word 9, for an answer with data
    std::vector<int32_t> messages;  // receive codes of the broadcasts that follow
  } cases[] = {
      {"emergency stop", SND_STOP_ALL_LOCOS_REQUEST, {}, 3, 0, kLi101F, DGI_COMP_OK, 0, {RCV_EMERGENCY_STOP}},
      {"power off", SND_STOP_ALL_OPERS_REQUEST, {}, 3, 0, kLi101F, DGI_COMP_OK, 0, {RCV_TRACK_POWER_OFF}},
      {"resume", SND_RESUME_OPER_REQUEST, {}, 3, 0, kLi101F, DGI_COMP_OK, 0, {RCV_NORMAL_OPER_RESUMED}},
      {"emergency stop LI-USB", SND_STOP_ALL_LOCOS_REQUEST, {}, 3, 0, kLiUsb, DGI_COMP_OK, 0, {RCV_EMERGENCY_STOP}},
      {"speed 128 Z21", SND_LOCO_SPEED_OPER_128, {0x00, 0x03, 0x85}, 2, 1, kLi101F, DGI_COMP_OK, 0, {}},
      {"stop loco Z21 LI-USB", SND_STOP_LOCO_REQUEST, {0x00, 0x03}, 3, 1, kLiUsb, DGI_COMP_OK, 0, {}},
      {"status", SND_CMDSTATION_STATUS_REQUEST, {}, 0, 0, kLi101F, DGI_COMP_OK_RD, RCV_CMDSTATION_STATUS, {}},
      {"loco info LI-USB", SND_LOCO_INFO_REQUEST, {0x00, 0x03}, 2, 0, kLiUsb, DGI_COMP_OK_RD, RCV_NORMAL_LOCO_INFO, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sName);
    Reset();
    bHandle_Z21_E7 = c.bZ21;
    Start(c.nInterfaceType);
    Queue(c.nSndCode, c.data, c.nPriority);
    DgiResponse r{};
    ASSERT_TRUE(WaitResponse(&r));
    EXPECT_EQ(r.nCompletion, c.nCompletion);
    if (c.nCompletion == DGI_COMP_OK_RD) {
      EXPECT_EQ(r.nRcvCode, c.nRcvCode);
    }
    std::vector<int32_t> codes;
    for (const DgiMessage& m : TakeMessages()) {
      EXPECT_EQ(m.nCompletion, DGI_COMP_OK);
      codes.push_back(m.nRcvCode);
    }
    EXPECT_EQ(codes, c.messages);
    DCCT_StopIFThread();
  }
}

// Through the host's exports: the request, the response poll and the
// message poll, whose tick drives the release.
TEST_F(EmulThreadTest, DetectorRequestAnsweredThenReleased) {
  Start(kLi101F);
  ServerParams params{};
  CmdTag tag{};
  tag.nWord[0] = 9;
  tag.nWord[3] = 515;
  DgiRequest req{};
  req.pCmdTag = &tag;
  req.nAddress = 515;
  ASSERT_EQ(DDGL_DetectorInfoRequest(&params, &req), 1);
  DgiResponse r{};
  r.nTick = 3;
  ASSERT_TRUE(CollectResponse(&params, &r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
  EXPECT_EQ(r.nRcvCode, RCV_DETECTOR_INFO);
  EXPECT_EQ(r.xCmdTag[3], 515);

  // The feedback that came with it: inputs 513..516 with 515 occupied.
  auto poll = [&](int32_t nTick) {
    std::vector<DgiMessage> v;
    DgiMessage m{};
    m.nTick = nTick;
    while (DDGL_GetNextUnExpectedMessage(&params, &m) == 1) {
      v.push_back(m);
      m = DgiMessage{};
      m.nTick = nTick;
    }
    return v;
  };
  std::vector<DgiMessage> msgs = poll(3);
  ASSERT_FALSE(msgs.empty());
  for (const DgiMessage& m : msgs) {
    EXPECT_EQ(m.nRcvCode, RCV_DETECTOR_BROADCAST);
    ASSERT_EQ(m.nNbEntries, 1);
    EXPECT_EQ(m.xEntry[0].nAddress, 512);
    EXPECT_EQ(m.xEntry[0].sValue, 0x4);
  }

  // 10 ticks later nothing yet; the first poll past them brings the release.
  EXPECT_TRUE(poll(13).empty());
  msgs = poll(14);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].nRcvCode, RCV_DETECTOR_BROADCAST);
  EXPECT_EQ(msgs[0].xEntry[0].nAddress, 512);
  EXPECT_EQ(msgs[0].xEntry[0].sValue, 0);
  EXPECT_TRUE(poll(40).empty());
}

// A turnout's information is answered, not left to time out.
TEST_F(EmulThreadTest, AccessoryInformationIsAnsweredForEveryTurnoutOfAPair) {
  Start(kLi101F);
  ServerParams params{};
  for (int32_t nAccessory : {1, 2, 3, 4, 5, 7, 256}) {
    SCOPED_TRACE(nAccessory);
    CmdTag tag{};
    tag.nWord[0] = 1;
    tag.nWord[3] = nAccessory;
    DgiRequest req{};
    req.pCmdTag = &tag;
    req.nAddress = nAccessory;
    ASSERT_EQ(DDGL_AccessoryInfoRequest(&params, &req), 1);
    DgiResponse r{};
    r.nTick = 3;  // the tick stands still: only an answer ends the command
    ASSERT_TRUE(CollectResponse(&params, &r));
    EXPECT_EQ(r.nCompletion, DGI_COMP_OK_RD);
    EXPECT_EQ(r.nRcvCode, RCV_ACCESSORY_INFO);
    EXPECT_EQ(r.xEntry[0].nAddress, ((nAccessory - 1) / 2) * 2);
    EXPECT_EQ(r.xEntry[0].sValue, 0);
  }
}

TEST_F(EmulThreadTest, EmergencyStopThroughTheExports) {
  Start(kLiUsb);
  ServerParams params{};
  DgiRequest req{};
  ASSERT_EQ(DDGL_EmergencyStop(&params, &req), 1);
  DgiResponse r{};
  r.nTick = 3;
  ASSERT_TRUE(CollectResponse(&params, &r));
  EXPECT_EQ(r.nCompletion, DGI_COMP_OK);
  DgiMessage m{};
  m.nTick = 3;
  ASSERT_EQ(DDGL_GetNextUnExpectedMessage(&params, &m), 1);
  EXPECT_EQ(m.nRcvCode, RCV_EMERGENCY_STOP);
  EXPECT_EQ(m.nCompletion, DGI_COMP_OK);
  EXPECT_EQ(DDGL_GetNextUnExpectedMessage(&params, &m), 0);
}

}  // namespace
}  // namespace xpn
