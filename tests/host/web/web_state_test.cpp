// What dgi web's state learns from the records of each driver: the same
// receive code means other entries and other bits in Ferlane and in
// Tramvel, and a page drawn from the state must not mix them up. Each
// case is a short run of events and what the state then holds.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "web_state.h"

namespace dgi {
namespace {

struct Entry {
  int32_t nAddress;
  int16_t sValue, sValue2 = 0, sValue3 = 0, sValue4 = 0;
};

Event Record(Event::Kind eKind, int32_t nCompletion, int32_t nRcv, const std::vector<Entry>& xEntries) {
  Event e;
  e.eKind = eKind;
  e.xRecord.nCompletion = nCompletion;
  e.xRecord.nRcvCode = nRcv;
  e.xRecord.nNbEntries = static_cast<int32_t>(xEntries.size());
  for (size_t i = 0; i < xEntries.size(); ++i) {
    const Entry& x = xEntries[i];
    e.xRecord.xEntry[i] = DgiEntry{x.nAddress, x.sValue, x.sValue2, x.sValue3, x.sValue4};
  }
  return e;
}

Event Message(int32_t nRcv, const std::vector<Entry>& xEntries = {}) {
  return Record(Event::Message, DGI_COMP_OK, nRcv, xEntries);
}

Event Response(Req eReq, RequestArgs a, int32_t nCompletion, int32_t nRcv = 0,
               const std::vector<Entry>& xEntries = {}) {
  Event e = Record(Event::Response, nCompletion, nRcv, xEntries);
  e.eReq = eReq;
  e.xArgs = a;
  e.sLabel = "test";
  return e;
}

RequestArgs Args(int32_t nAddress, int32_t nValue = 0, int32_t nValue2 = 0, int32_t nDirection = 0) {
  RequestArgs a;
  a.nAddress = nAddress;
  a.nValue = nValue;
  a.nValue2 = nValue2;
  a.nDirection = nDirection;
  return a;
}

struct Case {
  const char* sName;
  const char* sDriver;
  std::vector<Event> xEvents;
  // Checks on the whole state afterwards: a JSON pointer and its value.
  std::vector<std::pair<const char*, Json>> xExpect;
  bool bEmulation = false;  // the driver runs its emulation
};

void PrintTo(const Case& c, std::ostream* pOut) { *pOut << c.sName; }

Json Occupied(const Json& xState) {
  Json x = Json::array();
  for (const Json& n : xState["detectors"])
    for (int i = 0; i < 4; ++i)
      if (n["bits"].get<int>() & (1 << i)) x.push_back(n["first"].get<int>() + i);
  return x;
}

class WebStateTest : public ::testing::TestWithParam<Case> {};

TEST_P(WebStateTest, LearnsWhatTheRecordsSay) {
  const Case& c = GetParam();
  Driver xDriver;
  xDriver.pProfile = ProfileByKey(c.sDriver);
  ASSERT_NE(xDriver.pProfile, nullptr);
  ServerParams xParams{};
  xParams.bEmulate = c.bEmulation ? 1 : 0;
  WebState s(xDriver, xParams, WebLimitsFor(*xDriver.pProfile, 2));
  for (const Event& e : c.xEvents) s.Apply(e, "");
  Json xState = s.Snapshot(1);
  xState["occupied"] = Occupied(xState);
  for (const auto& [sPointer, xValue] : c.xExpect)
    EXPECT_EQ(xState.value(Json::json_pointer(sPointer), Json("(missing)")), xValue) << c.sName << ": " << sPointer;
}

// Speed requests: mode 3 (128 steps), the signed speed, the direction.
const Event kLoco3At40 = Response(Req::SetSpeed, Args(3, 3, 40, 1), DGI_COMP_OK);

Event Status(int16_t nBits) { return Response(Req::Status, {}, DGI_COMP_OK_RD, RCV_CMDSTATION_STATUS, {{0, nBits}}); }

Event PortEvent(bool bPresent) {
  Event e;
  e.eKind = Event::Port;
  e.bPortPresent = bPresent;
  e.nCom = 3;
  e.sPortPath = "/dev/ttyUSB0";
  return e;
}

INSTANTIATE_TEST_SUITE_P(
    Records, WebStateTest,
    ::testing::Values(
        // XpressNet's status byte: bit 0 power off, bit 1 emergency stop, bit 3 service mode.
        Case{"ferlane status",
             "ferlane",
             {Response(Req::Status, {}, DGI_COMP_OK_RD, RCV_CMDSTATION_STATUS, {{0, 0x0B}})},
             {{"/station/power", "off"}, {"/station/emergency_stop", true}, {"/station/service_mode", true}}},
        // Tramvel's own word: bit 0 emergency stop, bit 1 power off.
        Case{"tramvel status",
             "tramvel",
             {Response(Req::Status, {}, DGI_COMP_OK_RD, RCV_CMDSTATION_STATUS, {{0, 0x01}})},
             {{"/station/power", "on"}, {"/station/emergency_stop", true}, {"/station/service_mode", nullptr}}},
        // An XpressNet emergency stop stops every loco for good; Tramvel's
        // resume gives them their speeds back, so it keeps them.
        Case{"ferlane emergency stop",
             "ferlane",
             {kLoco3At40, Message(RCV_EMERGENCY_STOP)},
             {{"/locos/0/speed", 0}, {"/station/emergency_stop", true}}},
        Case{"tramvel emergency stop",
             "tramvel",
             {kLoco3At40, Message(RCV_EMERGENCY_STOP), Message(RCV_NORMAL_OPER_RESUMED)},
             {{"/locos/0/speed", 40}, {"/station/emergency_stop", false}, {"/station/power", "on"}}},
        Case{"reverse at 28 steps",
             "ferlane",
             {Response(Req::SetSpeed, Args(7, 2, -9, 0), DGI_COMP_OK)},
             {{"/locos/0/address", 7},
              {"/locos/0/speed", 9},
              {"/locos/0/direction", "reverse"},
              {"/locos/0/steps", 28}}},
        // A function request carries all 13 bits; only its group is set.
        Case{"function groups",
             "tramvel",
             {Response(Req::SetF0F4, Args(3, 0x0001), DGI_COMP_OK),
              Response(Req::SetF5F8, Args(3, 0x1FFF), DGI_COMP_OK)},
             {{"/locos/0/functions", 0x01E1}, {"/locos/0/functions_known", true}}},
        // A failed request teaches nothing.
        Case{"failed function request",
             "ferlane",
             {Response(Req::SetF0F4, Args(3, 0x0001), DGI_COMP_PROT_ERR)},
             {{"/locos", Json::array()}}},
        // Loco answer E4 04 95 10 01 for loco 3: 128 steps, 20 forward, F0 and F5.
        Case{"ferlane loco answer",
             "ferlane",
             {Response(Req::LocoInfo, Args(3), DGI_COMP_OK_RD, RCV_NORMAL_LOCO_INFO, {{3, 20, 0x21, 0x1FFF, 0x0403}})},
             {{"/locos/0/speed", 20},
              {"/locos/0/steps", 128},
              {"/locos/0/functions", 0x21},
              {"/locos/0/functions_known", true},
              {"/locos/0/other_throttle", false}}},
        // Ferlane's feedback inputs: entry address A x 8 (+4), the first of four.
        Case{"ferlane detector broadcast",
             "ferlane",
             {Message(RCV_DETECTOR_BROADCAST, {{524, 15}, {512, 5}})},
             {{"/occupied", Json({513, 515, 525, 526, 527, 528})}}},
        // Tramvel's S88 groups: entry address 4 x group.
        Case{"tramvel feedback broadcast",
             "tramvel",
             {Message(RCV_FEEDBACK_BROADCAST, {{4, 1}, {0, 8}})},
             {{"/occupied", Json({4, 5})}}},
        Case{"detector answer then broadcast",
             "ferlane",
             {Response(Req::DetectorInfo, Args(515), DGI_COMP_OK_RD, RCV_DETECTOR_INFO, {{512, 4}}),
              Message(RCV_DETECTOR_BROADCAST, {{512, 0}})},
             {{"/occupied", Json::array()}, {"/detectors/0/first", 513}}},
        // Switching-decoder outputs: two turnouts an entry; 01 output 1 (straight), 10 output 2 (thrown).
        Case{"ferlane accessory broadcast",
             "ferlane",
             {Message(RCV_ACCESSORY_BROADCAST, {{4, 2, 1}})},
             {{"/turnouts/0/number", 5},
              {"/turnouts/0/position", "thrown"},
              {"/turnouts/1/number", 6},
              {"/turnouts/1/position", "straight"}}},
        // Tramvel's accessory state: 1 last state non-zero (thrown), 2 zero.
        Case{"tramvel accessory answer",
             "tramvel",
             {Response(Req::SetAccessory, Args(7, 1, 1), DGI_COMP_OK),
              Response(Req::AccessoryInfo, Args(7), DGI_COMP_OK_RD, RCV_ACCESSORY_INFO, {{6, 2}})},
             {{"/turnouts/0/commanded", "thrown"}, {"/turnouts/0/position", "straight"}}},
        // Ferlane writes no entry for numbers 257-512: nothing is learnt.
        Case{"ferlane accessory beyond 256",
             "ferlane",
             {Response(Req::AccessoryInfo, Args(300), DGI_COMP_OK_RD, RCV_ACCESSORY_INFO, {{0, 2}})},
             {{"/turnouts", Json::array()}}},
        // No answer: the station is lost. Tramvel answers the status from its
        // own flags, which says nothing of the station; a speed it sent does.
        Case{"tramvel lost station",
             "tramvel",
             {Response(Req::SetSpeed, Args(3, 3, 10, 1), DGI_COMP_READ_ERR),
              Response(Req::Status, {}, DGI_COMP_OK_RD, RCV_CMDSTATION_STATUS, {{0, 0}})},
             {{"/station/link", "lost"}}},
        Case{"tramvel station back",
             "tramvel",
             {Response(Req::SetSpeed, Args(3, 3, 10, 1), DGI_COMP_READ_ERR), kLoco3At40},
             {{"/station/link", "ok"}, {"/station/link_text", ""}}},
        Case{"ferlane station back with a message",
             "ferlane",
             {Response(Req::Resume, {}, DGI_COMP_WRITE_FAILED), Message(RCV_TRACK_POWER_OFF)},
             {{"/station/link", "ok"}, {"/station/power", "off"}}},
        // Nothing said yet: nothing known.
        Case{"nothing said",
             "ferlane",
             {},
             {{"/station/state", "unknown"},
              {"/station/power", nullptr},
              {"/station/emergency_stop", nullptr},
              {"/station/service_mode", nullptr}}},
        // An acknowledged resume says nothing itself: the station's report does.
        Case{"acknowledged resume",
             "tramvel",
             {Response(Req::Resume, {}, DGI_COMP_OK)},
             {{"/station/state", "unknown"}}},
        // Tramvel answers the status from its own record: a report it did
        // not learn from (the station cut power) stays.
        Case{"tramvel status after a report",
             "tramvel",
             {Message(RCV_NORMAL_OPER_RESUMED), Message(RCV_TRACK_POWER_OFF), Status(0)},
             {{"/station/power", "off"}, {"/station/state", "off"}, {"/station/emergency_stop", false}}},
        // Ferlane's status is the station's own answer, newer than the report.
        Case{"ferlane status after a report",
             "ferlane",
             {Message(RCV_TRACK_POWER_OFF), Status(0)},
             {{"/station/power", "on"}, {"/station/state", "on"}, {"/station/service_mode", false}}},
        // One state shows, the one said last.
        Case{
            "power off after an emergency stop",
            "ferlane",
            {Message(RCV_NORMAL_OPER_RESUMED), Message(RCV_EMERGENCY_STOP), Message(RCV_TRACK_POWER_OFF)},
            {{"/station/state", "off"}, {"/station/state_text", "track power off"}, {"/station/emergency_stop", true}}},
        Case{"emergency stop after power off",
             "ferlane",
             {Message(RCV_TRACK_POWER_OFF), Message(RCV_EMERGENCY_STOP)},
             {{"/station/state", "emergency_stop"}, {"/station/power", "off"}}},
        Case{"resume clears them",
             "ferlane",
             {Message(RCV_SERVICE_MODE_ENTRY), Message(RCV_EMERGENCY_STOP), Message(RCV_NORMAL_OPER_RESUMED)},
             {{"/station/state", "on"}, {"/station/service_mode", false}, {"/station/emergency_stop", false}}},
        // The emulation's status is one fixed frame: it teaches nothing.
        Case{"emulation status",
             "ferlane",
             {Status(0)},
             {{"/station/state", "unknown"}, {"/station/power", nullptr}},
             true},
        Case{"emulation loco answer",
             "ferlane",
             {kLoco3At40,
              Response(Req::LocoInfo, Args(3), DGI_COMP_OK_RD, RCV_NORMAL_LOCO_INFO, {{3, 15, 0, 0, 0x0C00}})},
             {{"/locos/0/speed", 40}, {"/locos/0/other_throttle", false}},
             true},
        Case{"port lost", "ferlane", {PortEvent(false)}, {{"/station/port", "lost"}}},
        Case{"port back until the station answers",
             "ferlane",
             {PortEvent(false), PortEvent(true)},
             {{"/station/port", "back"}}},
        Case{"port back and answering",
             "ferlane",
             {PortEvent(false), PortEvent(true), kLoco3At40},
             {{"/station/port", "ok"}}},
        // The failures the driver counts are listed, the same one in a row once.
        Case{"counted errors",
             "ferlane",
             {Response(Req::Status, {}, DGI_COMP_PROT_ERR), Response(Req::Status, {}, DGI_COMP_PROT_ERR),
              Response(Req::SetSpeed, Args(3, 3, 10, 1), DGI_COMP_READ_ERR)},
             {{"/errors/0/count", 2},
              {"/errors/0/counted", true},
              {"/errors/0/area", "station"},
              {"/errors/1/area", "loco:3"},
              {"/errors/1/count", 1}}}),
    [](const ::testing::TestParamInfo<Case>& i) {
      std::string s = i.param.sName;
      for (char& ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return s;
    });

// The errors the statistics count add up in the list: those that came as
// failed responses, and one entry for those that did not (the driver's own
// commands, a lost port); a response told better keeps its entry.
TEST(WebStateErrors, TheListAddsUpToTheStatisticsCount) {
  Driver xDriver;
  xDriver.pProfile = ProfileByKey("tramvel");
  ServerParams xParams{};
  WebState s(xDriver, xParams, WebLimitsFor(*xDriver.pProfile, 0));
  Event e = Response(Req::DirectCVWrite, Args(1, 5), DGI_COMP_READ_ERR);
  e.nTag = 7;
  s.Apply(e, "");
  s.RefineError(7, "the station could not write CV 1");
  s.ReconcileErrors(3, 1, 10);
  s.ReconcileErrors(3, 1, 20);  // nothing new
  const Json x = s.Snapshot(30);
  int nListed = 0;
  for (const Json& r : x["errors"])
    if (r["counted"].get<bool>()) nListed += r["count"].get<int>();
  EXPECT_EQ(nListed, 3) << x["errors"].dump();
  EXPECT_EQ(x["errors"][0]["text"], "test: the station could not write CV 1");
  EXPECT_EQ(x["diag"]["driver_errors"], 3);
  // A programming-track failure is the panel's to tell: no banner yet.
  EXPECT_EQ(x["station"]["link"], "ok");
}

}  // namespace
}  // namespace dgi
