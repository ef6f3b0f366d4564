// Ferlane's requests: the bytes each export queues, its priority and its
// refusals, read back from the send list (no interface thread runs here).
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "dcc_codec.h"
#include "dcc_decode.h"
#include "dcc_detector.h"
#include "dcc_emul.h"
#include "dcc_requests.h"
#include "dcc_thread.h"
#include "dgi_host.h"

namespace xpn {
namespace {

// ---- helpers ------------------------------------------------------------------

void EmptyLists() {
  // The lists and the overflow count are globals shared by the whole test program. Some tests
  // expect a count of exactly 1, so it has to go back to zero together with the lists.
  Lists::EmptyAllLists();
  xDccCtxt.lNbSndOverflows = 0;
}

// "E4 12 00 03 82": the frame of a send record without its check byte.
std::string FrameText(const XpnCommand& snd) {
  uint8_t cFrame[kFrameSize];
  const int32_t n = DCCU_BuildFrame(&snd, 0, cFrame);
  std::string s;
  // Room for a space, two hex digits and the terminating null, which is the longest text one
  // uint8_t can give here.
  char sByte[4];
  // BuildFrame's count includes the check byte, so the loop stops one short of it: a count of 6
  // prints five bytes. A count of 0 or 1 gives an empty string.
  for (int32_t i = 0; i + 1 < n; i++) {
    std::snprintf(sByte, sizeof sByte, i == 0 ? "%02X" : " %02X", cFrame[i]);
    s += sByte;
  }
  return s;
}

// Holds copies, not pointers into the send list, so a test can compare them after the lock has
// been released.
struct Queued {
  std::string sFrame;
  uint32_t nPriority;
};

// Walks from pFirst along pNext, so the vector keeps the list's order. The F0..F12 frame case and
// the check on v.back() depend on that.
std::vector<Queued> QueuedCommands() {
  std::vector<Queued> v;
  plat::LockGuard guard(xDccCtxt.xLock);
  for (const CommandCtxt* p = xDccCtxt.xSndList.pFirst; p != nullptr; p = p->pNext)
    v.push_back({FrameText(p->xSndCmd), p->nPriority});
  return v;
}

int32_t QueuedCount() {
  plat::LockGuard guard(xDccCtxt.xLock);
  return xDccCtxt.xSndList.nNbCtxt;
}

// The exports refuse every request while no interface thread runs; these
// run the same request code with the host's records, without a thread.
namespace Queue {
// Gives each request function the signature of an export, so that the case tables can hold plain
// function pointers. Null server parameters become a null window handle; a null request returns 0
// before anything is dereferenced.
#define QUEUE_REQUEST(name)                                                                                  \
  int32_t name(ServerParams* pParams, DgiRequest* pRequest) {                                                \
    return pRequest != nullptr ? request::name(pParams != nullptr ? pParams->hWnd : nullptr, *pRequest) : 0; \
  }
QUEUE_REQUEST(ResumeOperations)
QUEUE_REQUEST(PowerOff)
QUEUE_REQUEST(EmergencyStop)
QUEUE_REQUEST(StopLoco)
QUEUE_REQUEST(DirectCVRead)
QUEUE_REQUEST(ServiceModeResultRequest)
QUEUE_REQUEST(DirectCVWrite)
QUEUE_REQUEST(CommandStationVersionRequest)
QUEUE_REQUEST(CommandStationStatusRequest)
QUEUE_REQUEST(AccessoryInfoRequest)
QUEUE_REQUEST(DetectorInfoRequest)
QUEUE_REQUEST(SetAccessoryState)
QUEUE_REQUEST(LocoInfoRequest)
QUEUE_REQUEST(SetSpeed)
QUEUE_REQUEST(SetF0F4)
QUEUE_REQUEST(SetF5F8)
QUEUE_REQUEST(SetF9F12)
QUEUE_REQUEST(SetF0F12)
QUEUE_REQUEST(OperationModeProgramming)
#undef QUEUE_REQUEST
}  // namespace Queue

using Export = int32_t (*)(ServerParams*, DgiRequest*);

// Fields not named here stay zero, the tag pointer included. What nValue and nValue2 mean depends
// on the request: SetSpeed reads them as step mode and speed, so Request(3, 2, -1) is loco 3, 28
// steps, one step in reverse; the function requests read nValue as a bit mask.
DgiRequest Request(int32_t nAddress, int32_t nValue = 0, int32_t nValue2 = 0, int32_t nDirection = 0, int32_t nCV = 0) {
  DgiRequest r{};
  r.nAddress = nAddress;
  r.nValue = nValue;
  r.nValue2 = nValue2;
  r.nDirection = nDirection;
  r.nCV = nCV;
  return r;
}

// Adds nCount status requests behind whatever is already queued, so callers must count earlier
// records themselves. A failed ASSERT leaves only this helper; the calling test goes on.
void FillSendList(int32_t nCount) {
  for (int32_t i = 0; i < nCount; i++) {
    DgiRequest r{};
    ASSERT_EQ(Queue::CommandStationStatusRequest(nullptr, &r), 1);
  }
}

// Empties the lists on both sides of a test, so neither an earlier test nor one that stopped at an
// ASSERT leaves records behind. Other globals, such as the tick or the last read error, are not
// covered: a test that changes them restores them itself.
class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override { EmptyLists(); }
  void TearDown() override { EmptyLists(); }
  ServerParams xParams{};
};

// ---- byte encoders -------------------------------------------------------------------

struct SpeedCase {
  // The sign of nSpeed gives the direction; nDirection counts only at speed 0, where any nonzero
  // value means forward. So {5, 3, 0} is still forward, 0x86.
  int32_t nSpeed, nMode, nDirection;
  uint8_t cByte;
};

// Bit 7 is forward. With 14 and 128 steps the code is step + 1: step 14 gives 0x0F, forward 0x8F.
// With 27 and 28 steps it is step + 3 with its lowest bit moved to bit 4: step 2 gives 5, binary
// 00101, so 0x02 with bit 4 set, forward 0x92. Speeds beyond the range are clamped, and INT_MIN is
// there because it cannot be negated in 32 bits.
constexpr SpeedCase kSpeedCases[] = {
    // 14 steps
    {0, 0, 1, 0x80},
    {0, 0, 0, 0x00},
    {1, 0, 1, 0x82},
    {14, 0, 0, 0x8F},
    {20, 0, 1, 0x8F},
    {-14, 0, 1, 0x0F},
    {-1, 0, 1, 0x02},
    // 27 steps
    {1, 1, 1, 0x82},
    {2, 1, 1, 0x92},
    {27, 1, 1, 0x8F},
    {28, 1, 1, 0x8F},
    {-3, 1, 0, 0x03},
    {0, 1, 7, 0x80},
    // 28 steps
    {1, 2, 1, 0x82},
    {-1, 2, 1, 0x02},
    {2, 2, 0, 0x92},
    {28, 2, 1, 0x9F},
    {40, 2, 1, 0x9F},
    {-28, 2, 1, 0x1F},
    {0, 2, 1, 0x80},
    {0, 2, 0, 0x00},
    // 128 steps
    {1, 3, 1, 0x82},
    {126, 3, 1, 0xFF},
    {127, 3, 1, 0xFF},
    {-126, 3, 1, 0x7F},
    {0, 3, 5, 0x80},
    {5, 3, 0, 0x86},
    {INT_MIN, 3, 1, 0x7F},
    {INT_MAX, 0, 0, 0x8F},
};

TEST(SpeedByte, TableOfAllFourModes) {
  for (const SpeedCase& c : kSpeedCases)
    EXPECT_EQ(DCCU_SpeedInt2Byte(c.nSpeed, c.nMode, c.nDirection), c.cByte)
        << "speed " << c.nSpeed << " mode " << c.nMode << " direction " << c.nDirection;
}

TEST(SpeedByte, NeverAnEmergencyStopCode) {
  for (int32_t nMode = 0; nMode <= 3; nMode++)
    for (int32_t nSpeed = -200; nSpeed <= 200; nSpeed++) {
      // Dropping the direction bit lets one comparison serve both the negative and the positive
      // speeds.
      const uint8_t c = DCCU_SpeedInt2Byte(nSpeed, nMode, 1) & 0x7F;
      // With 27 and 28 steps bit 4 is the lowest step bit, so the stop code has two forms, 0x01
      // and 0x11. With 128 steps 0x11 is ordinary step 16 and must stay allowed.
      if (nMode == 0 || nMode == 3) EXPECT_NE(c, 0x01) << nSpeed;
      else EXPECT_TRUE(c != 0x01 && c != 0x11) << nSpeed;
    }
}

TEST(SpeedByte, DecodesBackToTheStepSent) {
  // The highest step of each mode, indexed by nMode. The sweep must not pass it, since a clamped
  // speed decodes to the limit and not to the number sent.
  constexpr int32_t kMax[] = {14, 27, 28, 126};
  for (int32_t nMode = 0; nMode <= 3; nMode++)
    for (int32_t nSpeed = -kMax[nMode]; nSpeed <= kMax[nMode]; nSpeed++)
      EXPECT_EQ(DCCU_SpeedByte2Int(DCCU_SpeedInt2Byte(nSpeed, nMode, 1), nMode), nSpeed)
          << "mode " << nMode << " speed " << nSpeed;
}

TEST(FunctionBytes, GroupsTakeOnlyTheirOwnBits) {
  struct Case {
    int32_t nBits;
    uint8_t cGroup1, cGroup2, cGroup3;
  };
  // Bit n of nBits is Fn. Group 1 puts F0 in bit 4 and F1 to F4 in bits 0 to 3, so 0x0005 becomes
  // 0x10 + 0x02 = 0x12. Groups 2 and 3 each fill a low nibble, lowest function first.
  constexpr Case kCases[] = {
      {0x0001, 0x10, 0x00, 0x00},                                  // F0
      {0x0002, 0x01, 0x00, 0x00},                                  // F1
      {0x0005, 0x12, 0x00, 0x00},                                  // F0, F2
      {0x0010, 0x08, 0x00, 0x00},                                  // F4
      {0x0020, 0x00, 0x01, 0x00},                                  // F5
      {0x0100, 0x00, 0x08, 0x00},                                  // F8
      {0x0200, 0x00, 0x00, 0x01},                                  // F9
      {0x1000, 0x00, 0x00, 0x08},                                  // F12
      {0x1FFF, 0x1F, 0x0F, 0x0F}, {0x7FFFE000, 0x00, 0x00, 0x00},  // nothing above F12
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(DCCU_FunctionGroup1Byte(c.nBits), c.cGroup1) << std::hex << c.nBits;
    EXPECT_EQ(DCCU_FunctionGroup2Byte(c.nBits), c.cGroup2) << std::hex << c.nBits;
    EXPECT_EQ(DCCU_FunctionGroup3Byte(c.nBits), c.cGroup3) << std::hex << c.nBits;
  }
}

TEST(FunctionBytes, DecodeBackToTheBitsSent) {
  // A step of 7 samples 1171 of the 8192 masks, from 0 up to 0x1FFE.
  for (int32_t nBits = 0; nBits <= 0x1FFF; nBits += 7) {
    // The decoder takes F5 to F8 in the low nibble and F9 to F12 in the high one, so group 3 moves
    // up by four: 0x1200 gives 0x09, then 0x90.
    const uint8_t cF5F12 = static_cast<uint8_t>(DCCU_FunctionGroup2Byte(nBits) | DCCU_FunctionGroup3Byte(nBits) << 4);
    EXPECT_EQ(DCCU_F0F12Byte2Int(DCCU_FunctionGroup1Byte(nBits), cF5F12), nBits);
  }
}

TEST(AddressBytes, ShortLongAndRefused) {
  struct Case {
    int32_t nAddress, bOk;
    uint8_t cHigh, cLow;
  };
  // Addresses up to 99 go out with a zero high byte; from 100 on, 0xC0 is added to it. 9999 is
  // 0x270F, hence E7 0F.
  constexpr Case kCases[] = {
      {0, 1, 0x00, 0x00},    {3, 1, 0x00, 0x03}, {99, 1, 0x00, 0x63}, {100, 1, 0xC0, 0x64},
      {9999, 1, 0xE7, 0x0F}, {-1, 0, 0, 0},      {10000, 0, 0, 0},    {INT_MIN, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    // Prefilled with a value no accepted case expects, so an encoder that reports success without
    // writing is caught, even for address 0.
    uint8_t cHigh = 0xAA, cLow = 0xAA;
    ASSERT_EQ(DCCU_LocoAddressBytes(c.nAddress, &cHigh, &cLow), c.bOk) << c.nAddress;
    // For a refused address the table's two bytes are only fillers and are not compared.
    if (!c.bOk) continue;
    EXPECT_EQ(cHigh, c.cHigh) << c.nAddress;
    EXPECT_EQ(cLow, c.cLow) << c.nAddress;
    EXPECT_EQ(DCCU_AddressByte2Int(cHigh, cLow), c.nAddress);
  }
}

// ---- request frames -------------------------------------------------------------------

struct FrameCase {
  const char* sName;
  Export fn;
  DgiRequest xRequest;
  // A list, because SetF0F12 queues three frames for one request. In the table, stops and power
  // commands have priority 3, speed and loco info 2, info requests above 512 have 1, and the rest
  // 0.
  std::vector<Queued> xExpected;
};

// Accessory numbers start at 1 and are sent from 0. Operating number 6, output 2, off: 5 / 4 = 1
// is the address byte, the remainder 1 shifted left once plus 1 for the output gives 0x83;
// switching on adds 8. Info requests up to 256 also divide by 4, those from 513 on by 8: 520 gives
// 519 / 8 = 64 = 0x40, and the remainder 7 selects the upper nibble, 0x81.
const std::vector<FrameCase>& FrameCases() {
  // A programming CV is sent less one, its top two bits added to 0xEC: CV 300 is 299 = 0x12B, so
  // ED 2B. Direct CV requests send the number's low byte, which turns 256 into 00. Values are cut
  // to eight bits too, 0x1AB to AB.
  static const std::vector<FrameCase> kCases = {
      {"resume", Queue::ResumeOperations, Request(0), {{"21 81", 3}}},
      {"power off", Queue::PowerOff, Request(0), {{"21 80", 3}}},
      {"emergency stop", Queue::EmergencyStop, Request(0), {{"80", 3}}},
      {"stop loco 3", Queue::StopLoco, Request(3), {{"92 00 03", 3}}},
      {"stop loco 100", Queue::StopLoco, Request(100), {{"92 C0 64", 3}}},
      {"stop loco 9999", Queue::StopLoco, Request(9999), {{"92 E7 0F", 3}}},
      {"cv read 1", Queue::DirectCVRead, Request(1), {{"22 15 01", 0}}},
      {"cv read 256", Queue::DirectCVRead, Request(256), {{"22 15 00", 0}}},
      {"service mode result", Queue::ServiceModeResultRequest, Request(0), {{"21 10", 0}}},
      {"cv write", Queue::DirectCVWrite, Request(5, 0x1AB), {{"23 16 05 AB", 0}}},
      {"cv write 256", Queue::DirectCVWrite, Request(256, 3), {{"23 16 00 03", 0}}},
      {"station version", Queue::CommandStationVersionRequest, Request(0), {{"21 21", 0}}},
      {"station status", Queue::CommandStationStatusRequest, Request(0), {{"21 24", 0}}},
      {"accessory info 3", Queue::AccessoryInfoRequest, Request(3), {{"42 00 81", 0}}},
      {"accessory info 256", Queue::AccessoryInfoRequest, Request(256), {{"42 3F 81", 0}}},
      {"accessory info 513", Queue::AccessoryInfoRequest, Request(513), {{"42 40 80", 1}}},
      {"accessory info 520", Queue::AccessoryInfoRequest, Request(520), {{"42 40 81", 1}}},
      {"accessory info 1024", Queue::AccessoryInfoRequest, Request(1024), {{"42 7F 81", 1}}},
      {"detector info 514", Queue::DetectorInfoRequest, Request(514), {{"42 40 80", 1}}},
      {"detector info 2", Queue::DetectorInfoRequest, Request(2), {{"42 00 80", 0}}},
      {"accessory 1 on", Queue::SetAccessoryState, Request(1, 0, 1), {{"52 00 88", 0}}},
      {"accessory 6 output 2 off", Queue::SetAccessoryState, Request(6, 1, 0), {{"52 01 83", 0}}},
      {"accessory 1024", Queue::SetAccessoryState, Request(1024, 5, 9), {{"52 FF 8F", 0}}},
      {"loco info 100", Queue::LocoInfoRequest, Request(100), {{"E3 00 C0 64", 2}}},
      {"speed 28 steps 1", Queue::SetSpeed, Request(3, 2, 1), {{"E4 12 00 03 82", 2}}},
      {"speed 28 steps -1", Queue::SetSpeed, Request(3, 2, -1), {{"E4 12 00 03 02", 2}}},
      {"speed 0 forward", Queue::SetSpeed, Request(3, 2, 0, 1), {{"E4 12 00 03 80", 2}}},
      {"speed 0 reverse", Queue::SetSpeed, Request(3, 2, 0, 0), {{"E4 12 00 03 00", 2}}},
      {"speed 40 clamped", Queue::SetSpeed, Request(3, 2, 40), {{"E4 12 00 03 9F", 2}}},
      {"speed 14 steps", Queue::SetSpeed, Request(3, 0, 20), {{"E4 10 00 03 8F", 2}}},
      {"speed 27 steps", Queue::SetSpeed, Request(3, 1, 2), {{"E4 11 00 03 92", 2}}},
      {"speed 128 steps", Queue::SetSpeed, Request(3, 3, 127), {{"E4 13 00 03 FF", 2}}},
      {"speed long address", Queue::SetSpeed, Request(1234, 3, -10), {{"E4 13 C4 D2 0B", 2}}},
      {"f0 f2", Queue::SetF0F4, Request(3, 0x5), {{"E4 20 00 03 12", 0}}},
      {"f8", Queue::SetF5F8, Request(3, 0x100), {{"E4 21 00 03 08", 0}}},
      {"f9 f12", Queue::SetF9F12, Request(3, 0x1200), {{"E4 22 00 03 09", 0}}},
      {"f0..f12",
       Queue::SetF0F12,
       Request(3, 0x1FFF),
       {{"E4 20 00 03 1F", 0}, {"E4 21 00 03 0F", 0}, {"E4 22 00 03 0F", 0}}},
      {"op mode cv 1", Queue::OperationModeProgramming, Request(3, 5, 0, 0, 1), {{"E6 30 00 03 EC 00 05", 0}}},
      {"op mode cv 1024",
       Queue::OperationModeProgramming,
       Request(3, 0x1FF, 0, 0, 1024),
       {{"E6 30 00 03 EF FF FF", 0}}},
      {"op mode cv 300", Queue::OperationModeProgramming, Request(100, 7, 0, 0, 300), {{"E6 30 C0 64 ED 2B 07", 0}}},
  };
  return kCases;
}

TEST_F(RequestTest, QueuesTheFrameAtItsPriority) {
  for (const FrameCase& c : FrameCases()) {
    EmptyLists();
    // The wrappers take a pointer to a mutable request, while the table is const and shared.
    DgiRequest r = c.xRequest;
    ASSERT_EQ(c.fn(&xParams, &r), 1) << c.sName;
    const std::vector<Queued> v = QueuedCommands();
    // Has to stop the test on a mismatch, since the loop below indexes both vectors with the same
    // i.
    ASSERT_EQ(v.size(), c.xExpected.size()) << c.sName;
    for (size_t i = 0; i < v.size(); i++) {
      EXPECT_EQ(v[i].sFrame, c.xExpected[i].sFrame) << c.sName;
      EXPECT_EQ(v[i].nPriority, c.xExpected[i].nPriority) << c.sName;
    }
  }
}

TEST_F(RequestTest, RefusesWhatCannotBeEncoded) {
  struct Case {
    const char* sName;
    Export fn;
    DgiRequest xRequest;
  };
  // The cases sit just outside the accepted ranges: loco addresses 0 to 9999, step modes 0 to 3,
  // accessories 1 to 1024, direct CVs 1 to 256, programming CVs 1 to 1024. Info requests also have
  // a gap inside their range, 257 to 512, between the two kinds of module.
  const Case kCases[] = {
      {"speed mode 4", Queue::SetSpeed, Request(3, 4, 1)},
      {"speed mode -1", Queue::SetSpeed, Request(3, -1, 1)},
      {"speed address 10000", Queue::SetSpeed, Request(10000, 2, 1)},
      {"speed address -1", Queue::SetSpeed, Request(-1, 2, 1)},
      {"stop loco 10000", Queue::StopLoco, Request(10000)},
      {"loco info -3", Queue::LocoInfoRequest, Request(-3)},
      {"f0f4 address 16384", Queue::SetF0F4, Request(16384, 1)},
      {"f0f12 address 10000", Queue::SetF0F12, Request(10000, 1)},
      {"accessory 0", Queue::SetAccessoryState, Request(0, 0, 1)},
      {"accessory 1025", Queue::SetAccessoryState, Request(1025, 0, 1)},
      {"accessory info 0", Queue::AccessoryInfoRequest, Request(0)},
      {"accessory info 257", Queue::AccessoryInfoRequest, Request(257)},
      {"accessory info 300", Queue::AccessoryInfoRequest, Request(300)},
      {"accessory info 512", Queue::AccessoryInfoRequest, Request(512)},
      {"accessory info 1025", Queue::AccessoryInfoRequest, Request(1025)},
      {"detector info 400", Queue::DetectorInfoRequest, Request(400)},
      {"cv read 0", Queue::DirectCVRead, Request(0)},
      {"cv read 257", Queue::DirectCVRead, Request(257)},
      {"cv write 0", Queue::DirectCVWrite, Request(0, 1)},
      {"cv write 1000", Queue::DirectCVWrite, Request(1000, 1)},
      {"op mode cv 0", Queue::OperationModeProgramming, Request(3, 1, 0, 0, 0)},
      {"op mode cv 1025", Queue::OperationModeProgramming, Request(3, 1, 0, 0, 1025)},
      {"op mode address 10000", Queue::OperationModeProgramming, Request(10000, 1, 0, 0, 1)},
  };
  for (const Case& c : kCases) {
    DgiRequest r = c.xRequest;
    EXPECT_EQ(c.fn(&xParams, &r), 0) << c.sName;
    // The list is not emptied between cases, so one record queued by mistake also fails the cases
    // after it; the first name reported is the culprit.
    EXPECT_EQ(QueuedCount(), 0) << c.sName;
  }
  EXPECT_EQ(Queue::SetSpeed(&xParams, nullptr), 0);
}

TEST_F(RequestTest, CarriesTheHostTag) {
  // All seven words differ, so a lost or swapped word shows up.
  CmdTag tag{{9, 1, 2, 514, 4, 5, 6}};
  DgiRequest r = Request(514);
  r.pCmdTag = &tag;
  ASSERT_EQ(Queue::DetectorInfoRequest(&xParams, &r), 1);
  // Taken only once the request has returned, and held to the end because p points into the list
  // itself.
  plat::LockGuard guard(xDccCtxt.xLock);
  const CommandCtxt* p = xDccCtxt.xSndList.pFirst;
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 7; i++) EXPECT_EQ(p->xCmdTag[i], tag.nWord[i]) << i;
}

TEST_F(RequestTest, StopsStillGoWhenTheSendListIsFull) {
  // 256 records is the limit for ordinary requests. The speed command is refused and counted as
  // one overflow, while the two stops at priority 3 still get in: 256 + 2 = 258.
  FillSendList(256);
  DgiRequest r = Request(3, 2, 5);
  EXPECT_EQ(Queue::SetSpeed(&xParams, &r), 0);
  EXPECT_EQ(xDccCtxt.lNbSndOverflows, 1);
  EXPECT_EQ(Queue::StopLoco(&xParams, &r), 1);
  EXPECT_EQ(Queue::EmergencyStop(&xParams, &r), 1);
  EXPECT_EQ(QueuedCount(), 258);
}

TEST_F(RequestTest, AllFunctionsStopAtTheFirstRefusal) {
  // Leaves room for exactly one more record, so group 1 takes the last place and group 2 meets a
  // full list.
  FillSendList(255);
  DgiRequest r = Request(3, 0x1FFF);
  EXPECT_EQ(Queue::SetF0F12(&xParams, &r), 0);
  const std::vector<Queued> v = QueuedCommands();
  ASSERT_EQ(v.size(), 256u);
  EXPECT_EQ(v.back().sFrame, "E4 20 00 03 1F");  // group 1 went; group 2 was refused, group 3 never tried
  // Each refusal for lack of room counts once, so a count of 1 also shows that group 3 was not
  // attempted.
  EXPECT_EQ(xDccCtxt.lNbSndOverflows, 1);
}

TEST_F(RequestTest, CVReadClearsTheLastReadErrorBeforeItQueues) {
  // Any nonzero value would do; it only makes the clearing visible.
  xDccCtxt.nLastReadError = 7;
  DgiRequest r = Request(1);
  ASSERT_EQ(Queue::DirectCVRead(&xParams, &r), 1);
  EXPECT_EQ(xDccCtxt.nLastReadError.load(), 0);

  // Cleared even when the full send list then refuses the command.
  FillSendList(255);
  // The read queued above plus 255 status requests make 256, so the next read finds the list full.
  xDccCtxt.nLastReadError = 7;
  EXPECT_EQ(Queue::DirectCVRead(&xParams, &r), 0);
  EXPECT_EQ(xDccCtxt.nLastReadError.load(), 0);

  // The other CV requests leave it alone.
  xDccCtxt.nLastReadError = 7;
  // Without this the write and the result request would be refused for lack of room. It leaves
  // nLastReadError as it is, which the check for 7 below relies on.
  EmptyLists();
  ASSERT_EQ(Queue::DirectCVWrite(&xParams, &r), 1);
  ASSERT_EQ(Queue::ServiceModeResultRequest(&xParams, &r), 1);
  EXPECT_EQ(xDccCtxt.nLastReadError.load(), 7);
  xDccCtxt.nLastReadError = 0;
}

TEST_F(RequestTest, MessagePollHandsOverTheHostTick) {
  // Outside emulation a new tick releases no detector, however old.
  ASSERT_EQ(bEmulate, 0);
  // Entry 600 is marked occupied with a last report at tick 1, far behind the 4711 polled below,
  // so a release by age would show.
  xDetectorStateArray[600] = DetectorState{1, 1, 1};
  DgiMessage m{};
  m.nTick = 4711;
  // Returns 0 because no message waits, yet the tick is stored all the same: a poll also serves as
  // the host's clock signal.
  EXPECT_EQ(DDGL_GetNextUnExpectedMessage(&xParams, &m), 0);
  EXPECT_EQ(xDccCtxt.lTick.load(), 4711);
  EXPECT_EQ(xDetectorStateArray[600].lLastTick, 1);
  EXPECT_EQ(xDetectorStateArray[600].bState, 1);
  // The detector array is global and SetUp does not touch it, so the entry is cleared by hand, as
  // the tick is at the end.
  xDetectorStateArray[600] = DetectorState{};
  m.nTick = -5;  // ticks are opaque counts
  EXPECT_EQ(DDGL_GetNextUnExpectedMessage(&xParams, &m), 0);
  EXPECT_EQ(xDccCtxt.lTick.load(), -5);
  DgiResponse resp{};
  resp.nTick = 99;  // the response poll does not take it
  EXPECT_EQ(DDGL_GetNextExpectedResponse(&xParams, &resp), 0);
  EXPECT_EQ(xDccCtxt.lTick.load(), -5);
  xDccCtxt.lTick = 0;
}

}  // namespace
}  // namespace xpn
