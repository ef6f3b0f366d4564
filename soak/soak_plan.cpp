// The soak's plan: the request table, the refusals each driver documents,
// the two driver profiles, and the drawing of random requests.
#include <iterator>

#include "soak.h"

namespace soak {

// clang-format off
const RequestRow kRequests[] = {
    // name                            export                                      words                 responses weight
    // (the programming track's few: a lost answer costs them their whole budget, up to 30 s)
    {"ResumeOperations",             &DriverLib::ResumeOperations,             Args::None,          1,  30},
    {"PowerOff",                     &DriverLib::PowerOff,                     Args::None,          1,  10},
    {"EmergencyStop",                &DriverLib::EmergencyStop,                Args::None,          1,  10},
    {"StopLoco",                     &DriverLib::StopLoco,                     Args::Loco,          1,  40},
    {"DirectCVRead",                 &DriverLib::DirectCVRead,                 Args::CvRead,        1,  3},
    {"ServiceModeResultRequest",     &DriverLib::ServiceModeResultRequest,     Args::None,          1,  3},
    {"DirectCVWrite",                &DriverLib::DirectCVWrite,                Args::CvWrite,       1,  3},
    {"CommandStationVersionRequest", &DriverLib::CommandStationVersionRequest, Args::None,          1,  10},
    {"CommandStationStatusRequest",  &DriverLib::CommandStationStatusRequest,  Args::None,          1,  30},
    {"AccessoryInfoRequest",         &DriverLib::AccessoryInfoRequest,         Args::AccessoryInfo, 1,  60},
    {"DetectorInfoRequest",          &DriverLib::DetectorInfoRequest,          Args::Detector,      1,  60},
    {"SetAccessoryState",            &DriverLib::SetAccessoryState,            Args::Accessory,     1,  80},
    {"SetSpeed",                     &DriverLib::SetSpeed,                     Args::Speed,         1, 200},
    {"SetF0F4",                      &DriverLib::SetF0F4,                      Args::Functions,     1,  60},
    {"SetF5F8",                      &DriverLib::SetF5F8,                      Args::Functions,     1,  40},
    {"SetF9F12",                     &DriverLib::SetF9F12,                     Args::Functions,     1,  40},
    {"LocoInfoRequest",              &DriverLib::LocoInfoRequest,              Args::Loco,          1,  60},
    {"SetF0F12",                     &DriverLib::SetF0F12,                     Args::Functions,     3,  30},
    {"OperationModeProgramming",     &DriverLib::OperationModeProgramming,     Args::Pom,           1,  20},
    {"EnterServiceMode",             &DriverLib::EnterServiceMode,             Args::None,          1,  10},
    {"ExitServiceMode",              &DriverLib::ExitServiceMode,              Args::None,          1,  10},
};
// Row numbers into this table serve as request kinds throughout: the planner keeps them in xRows
// and Drawn::nRow, and the host loop sizes its per-request totals with this count.
const size_t kNbRequests = std::size(kRequests);

namespace {

// What each driver says it refuses: numbers its tables cannot hold and
// values it cannot encode (the README's decisions).
constexpr RefusedRow kFerlaneRefused[] = {
    // export                              address value value2  cv   why
    {&DriverLib::SetAccessoryState,        0,      1,    1,      0,   "accessory 0"},
    {&DriverLib::SetAccessoryState,        1025,   0,    1,      0,   "accessory 1025"},
    {&DriverLib::AccessoryInfoRequest,     300,    0,    0,      0,   "accessory information 257-512"},
    {&DriverLib::AccessoryInfoRequest,     0,      0,    0,      0,   "accessory information 0"},
    {&DriverLib::DetectorInfoRequest,      1025,   0,    0,      0,   "detector 1025"},
    {&DriverLib::SetSpeed,                 3,      4,    10,     0,   "speed-step mode 4"},
    {&DriverLib::SetSpeed,                 10000,  2,    10,     0,   "loco 10000"},
    {&DriverLib::DirectCVRead,             257,    0,    0,      0,   "direct CV 257"},
    {&DriverLib::DirectCVWrite,            0,      5,    0,      0,   "direct CV 0"},
    {&DriverLib::OperationModeProgramming, 3,      5,    0,      1025, "operation-mode CV 1025"},
};

constexpr RefusedRow kTramvelRefused[] = {
    {&DriverLib::SetAccessoryState,        0,      1,    1,      0,   "accessory 0"},
    {&DriverLib::SetAccessoryState,        2048,   1,    1,      0,   "accessory 2048"},
    {&DriverLib::AccessoryInfoRequest,     -3,     0,    0,      0,   "accessory -3"},
    {&DriverLib::SetSpeed,                 10240,  3,    10,     0,   "loco 10240"},
    {&DriverLib::SetSpeed,                 3,      3,    127,    0,   "speed 127"},
    {&DriverLib::StopLoco,                 0,      0,    0,      0,   "loco 0"},
    {&DriverLib::SetF0F4,                  3,      0x2000, 0,    0,   "function bit 13"},
    {&DriverLib::DirectCVRead,             1025,   0,    0,      0,   "CV 1025"},
    {&DriverLib::DirectCVWrite,            1,      256,  0,      0,   "CV value 256"},
};

// The answers whose data are checked. Ferlane's all come from the station
// (the CV one from the service-mode result, which names its CV). Tramvel
// answers accessory information from its own memory of what it was told
// (it never asks the station); its CV read ends as an acknowledgement, the
// value following with the result request from its memory of the last
// read, which names no CV: the row checks a read's value once it carries it.
constexpr CheckedRow kFerlaneChecked[] = {
    // export                              its data                      from
    {&DriverLib::LocoInfoRequest,          RCV_NORMAL_LOCO_INFO,         Source::Station},
    {&DriverLib::ServiceModeResultRequest, RCV_SRVC_MODE_RESP_DIRECT_CV, Source::Station},
    {&DriverLib::AccessoryInfoRequest,     RCV_ACCESSORY_INFO,           Source::Station},
    {&DriverLib::DetectorInfoRequest,      RCV_DETECTOR_INFO,            Source::Station},
};

constexpr CheckedRow kTramvelChecked[] = {
    {&DriverLib::DirectCVRead,             RCV_SRVC_MODE_RESP_DIRECT_CV, Source::Station},
    {&DriverLib::AccessoryInfoRequest,     RCV_ACCESSORY_INFO,           Source::HostRequests},
};

// Short and long addresses; more than Tramvel's twelve registers, so they
// are taken from each other.
constexpr int32_t kLocos[] = {3,   5,   7,    12,   23,   42,   55,   78,   99,   100,  101,  128,
                              255, 300, 512,  1000, 1234, 2048, 3000, 4096, 5000, 7777, 9000, 9999};

// One in this many requests is one the driver must refuse.
constexpr int kRefusedEvery = 100;

const DriverProfile kProfiles[] = {
    {"ferlane", FERLANE_PATH, XPNSIM_PATH, {"--interface", "li-usb", "--prog-time", "30"}, nullptr, 0,
     "drop=0.002,corrupt=0.002,check=0.003,delay=0.002,busy=0.01,silence=0.0005,flood=0.005,vanish=0.0002,late=0.005",
     "Total Nb of commands sent", true, 513, 1024, 256, kFerlaneRefused, std::size(kFerlaneRefused), kFerlaneChecked,
     std::size(kFerlaneChecked)},
    {"tramvel", TRAMVEL_PATH, DCCPPSIM_PATH, {"--cv-read-delay", "50", "--cv-write-delay", "30"},
     "ZEL_DGI/DCCpp_PARAMS.txt", 4,
     "drop=0.002,corrupt=0.002,delay=0.002,busy=0.01,silence=0.0005,flood=0.005,garbage=0.004,cut=0.003,"
     "restart=0.0005,vanish=0.0002",
     "Total Nb of user commands sent", false, 1, 128, 64, kTramvelRefused, std::size(kTramvelRefused), kTramvelChecked,
     std::size(kTramvelChecked)},
};

}  // namespace

// The match is exact and case-sensitive. The result points into the static table, so it stays
// valid for the whole run; an unknown name gives nullptr, which main() turns into exit code 2.
const DriverProfile* FindProfile(const std::string& sName) {
  for (const auto& p : kProfiles) {
    if (sName == p.sName) return &p;
  }
  return nullptr;
}

// Turns weights into a list in which each row number stands as often as its weight, so that one
// uniform pick in Next() honours them. With every export present the table's weights add up to 809
// entries, and SetSpeed with its 200 makes up about a quarter of the ordinary draws.
Planner::Planner(const DriverProfile& profile, const DriverLib& lib, uint64_t nSeed, int nProgrammingWeight)
    : xProfile(profile), xRng(nSeed) {
  for (size_t i = 0; i < kNbRequests; ++i) {
    // Issue() calls through this pointer without a check, so a row whose export is null must never
    // enter the draw.
    if (lib.*kRequests[i].pFn == nullptr) continue;
    const bool bProgramming = kRequests[i].eArgs == Args::CvRead || kRequests[i].eArgs == Args::CvWrite ||
                              kRequests[i].pFn == &DriverLib::ServiceModeResultRequest;
    // The override applies to each of the three rows, not to their sum: 50 gives 150 entries out
    // of 950. Zero removes them from the ordinary draws, though the documented refusals for direct
    // CVs are still sent.
    const int nWeight = bProgramming && nProgrammingWeight >= 0 ? nProgrammingWeight : kRequests[i].nWeight;
    for (int w = 0; w < nWeight; ++w) xRows.push_back(i);
    if (kRequests[i].pFn == &DriverLib::SetF0F4) nSmallRow = i;
    if (kRequests[i].pFn == &DriverLib::CommandStationStatusRequest) nStatusRow = i;
  }
  for (size_t i = 0; i < profile.nRefused; ++i) {
    // Kept apart from xRows, so the weights have no influence on how often refusals are tried.
    if (lib.*profile.pRefused[i].pFn != nullptr) xRefused.push_back(&profile.pRefused[i]);
  }
}

// Both ends are included, and lo must not exceed hi: a span of zero would divide by zero.
// Pick(-126, 126) has 253 values; remainder 0 gives -126 and remainder 252 gives 126.
int32_t Planner::Pick(int32_t lo, int32_t hi) {
  return lo + static_cast<int32_t>(xRng() % static_cast<uint64_t>(hi - lo + 1));
}

int32_t Planner::Loco() { return kLocos[xRng() % std::size(kLocos)]; }

// Sets only the fields this kind of request uses. Each value takes a draw from the one generator,
// so adding, removing or reordering draws changes every later request for the same seed.
void Planner::Fill(Args e, DgiRequest& r) {
  switch (e) {
    case Args::None:
      break;
    case Args::Loco:
      r.nAddress = Loco();
      break;
    case Args::Speed:
      r.nAddress = Loco();
      // Mode 4 is left out because Ferlane documents it as refused.
      r.nValue = Pick(0, 3);  // speed-step mode
      // Drawn independently of nDirection, so a negative value occurs with either direction.
      r.nValue2 = Pick(-126, 126);
      r.nDirection = Pick(0, 1);
      break;
    case Args::Functions:
      r.nAddress = Loco();
      // Thirteen bits, as many as F0 to F12, even for the exports that set only one group of them.
      r.nValue = Pick(0, 0x1FFF);
      break;
    case Args::CvRead:
      r.nAddress = Pick(1, 256);
      break;
    case Args::CvWrite:
      r.nAddress = Pick(1, 256);
      r.nValue = Pick(0, 255);
      break;
    case Args::Accessory:
      // Ordinary ranges must stay clear of the refused values. A refusal without sRefusedWhy is
      // counted as a full send list, and CheckCounters() would then miss the matching overflow.
      r.nAddress = Pick(1, xProfile.nAccessoryLast);
      r.nValue = Pick(0, 1);
      r.nValue2 = Pick(0, 3) != 0 ? 1 : 0;  // mostly switched
      break;
    case Args::AccessoryInfo:
      r.nAddress = Pick(1, xProfile.nAccessoryLast);
      break;
    case Args::Detector:
      r.nAddress = Pick(xProfile.nDetectorFirst, xProfile.nDetectorLast);
      break;
    case Args::Pom:
      r.nAddress = Loco();
      r.nCV = Pick(1, 1024);
      r.nValue = Pick(0, 255);
      break;
  }
}

// About one draw in a hundred is a documented refusal, shared evenly among the driver's rows: each
// of Ferlane's ten comes up about once in 1000 draws.
Drawn Planner::Next() {
  Drawn d;
  if (!xRefused.empty() && xRng() % kRefusedEvery == 0) {
    const RefusedRow& bad = *xRefused[xRng() % xRefused.size()];
    // A refusal names only its export, so the table row is found by comparing pointers; each
    // export stands in the table once.
    for (size_t i = 0; i < kNbRequests; ++i) {
      if (kRequests[i].pFn == bad.pFn) d.nRow = i;
    }
    d.xReq.nAddress = bad.nAddress;
    d.xReq.nValue = bad.nValue;
    d.xReq.nValue2 = bad.nValue2;
    d.xReq.nCV = bad.nCv;
    // A non-null reason is what tells Issue() to expect 0 and to report an acceptance as a
    // failure.
    d.sRefusedWhy = bad.sWhy;
    return d;
  }
  // Needs at least one entry in xRows, since the remainder is taken by its size.
  d.nRow = xRows[xRng() % xRows.size()];
  Fill(kRequests[d.nRow].eArgs, d.xReq);
  return d;
}

// Feeds the bursts with SetF0F4 alone, which queues one command per request. It never draws a
// documented refusal, so each 0 returned during a burst counts as a full send list.
Drawn Planner::NextSmall() {
  Drawn d;
  d.nRow = nSmallRow;
  Fill(kRequests[d.nRow].eArgs, d.xReq);
  return d;
}

}  // namespace soak
