// A stand-in driver for the soak's own tests: the DDGL_ exports both
// drivers have, answering every request at once, with the one fault that
// DGI_SOAK_FAKE names, so that a test can show the soak catches it:
//   lose     every 700th request is never answered
//   twice    every 700th request is answered twice
//   retag    every 700th response comes with word 3 of its tag changed
//   hang     DDGL_GetNextExpectedResponse never returns after 500 requests
//   data     every accessory information answer says state 3, which no
//            turnout of the station ever holds
// It is a host-side double, not a driver: it talks to no station.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "dgi_host.h"
#include "dgi_hostui.h"

namespace {

constexpr long kEvery = 700;
constexpr long kHangAfter = 500;

std::mutex gMutex;
std::deque<DgiResponse> gAnswers;
DgiHostUi gUi{};
long gQueued = 0;

std::string Fault() {
  const char* s = std::getenv("DGI_SOAK_FAKE");
  return s != nullptr ? s : "";
}

int32_t Queue(DgiRequest* r, bool bAccessoryInfo = false) {
  std::lock_guard<std::mutex> guard(gMutex);
  DgiResponse a{};
  if (r->pCmdTag != nullptr) std::memcpy(a.xCmdTag, r->pCmdTag->nWord, sizeof a.xCmdTag);
  a.nCompletion = DGI_COMP_OK;
  if (bAccessoryInfo && Fault() == "data") {
    a.nCompletion = DGI_COMP_OK_RD;
    a.nRcvCode = RCV_ACCESSORY_INFO;
    a.nNbEntries = 1;
    a.xEntry[0].nAddress = (r->nAddress - 1) / 2 * 2;
    a.xEntry[0].sValue = 3;
  }
  const bool bHit = ++gQueued % kEvery == 0;
  const std::string f = Fault();
  if (bHit && f == "lose") return 1;
  if (bHit && f == "twice") gAnswers.push_back(a);
  if (bHit && f == "retag") a.xCmdTag[3] += 1;
  gAnswers.push_back(a);
  return 1;
}

}  // namespace

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT void DGI_SetHostUi(const DgiHostUi* p) { gUi = p != nullptr ? *p : DgiHostUi{}; }
FAKE_EXPORT int32_t DDGL_Register(int32_t, const char**, const char**, const char***, const char***) { return 1; }
FAKE_EXPORT int32_t DDGL_StartServer(ServerParams* p) {
  p->nComPort = 3;
  p->hComPort = 1;
  return 1;
}
FAKE_EXPORT int32_t DDGL_StopServer(ServerParams* p) {
  p->hComPort = 0;
  return 1;
}
FAKE_EXPORT int32_t DDGL_DisplayStatistics(ServerParams* p) {
  char s[128];
  std::snprintf(s, sizeof s, "Total Nb of commands sent: %ld\n", gQueued);
  if (gUi.ShowMessage != nullptr) gUi.ShowMessage(gUi.pUser, p->hWnd, s, "DCC STATISTICS", DGI_MB_OK);
  return 1;
}
FAKE_EXPORT int32_t DDGL_GetNextExpectedResponse(ServerParams*, DgiResponse* r) {
  if (Fault() == "hang" && gQueued > kHangAfter) {
    for (;;) pause();
  }
  std::lock_guard<std::mutex> guard(gMutex);
  if (gAnswers.empty()) return 0;
  const int32_t nTick = r->nTick;
  *r = gAnswers.front();
  r->nTick = nTick;
  gAnswers.pop_front();
  return 1;
}
FAKE_EXPORT int32_t DDGL_GetNextUnExpectedMessage(ServerParams*, DgiMessage*) { return 0; }
FAKE_EXPORT int32_t DDGL_EnableErrorDisplay() { return 1; }

#define FAKE_DISPLAY(name) \
  FAKE_EXPORT int32_t DDGL_##name(ServerParams*) { return 1; }
FAKE_DISPLAY(DisplayServer)
FAKE_DISPLAY(DisplayError)
FAKE_DISPLAY(DisplayServerStatus)
FAKE_DISPLAY(DisplayRcvBuffer)
FAKE_DISPLAY(DisplayCmdFifo)

#define FAKE_REQUEST(name) \
  FAKE_EXPORT int32_t DDGL_##name(ServerParams*, DgiRequest* r) { return Queue(r); }
FAKE_REQUEST(ResumeOperations)
FAKE_REQUEST(PowerOff)
FAKE_REQUEST(EmergencyStop)
FAKE_REQUEST(StopLoco)
FAKE_REQUEST(DirectCVRead)
FAKE_REQUEST(ServiceModeResultRequest)
FAKE_REQUEST(DirectCVWrite)
FAKE_REQUEST(CommandStationVersionRequest)
FAKE_REQUEST(CommandStationStatusRequest)
FAKE_EXPORT int32_t DDGL_AccessoryInfoRequest(ServerParams*, DgiRequest* r) { return Queue(r, true); }
FAKE_REQUEST(DetectorInfoRequest)
FAKE_REQUEST(SetAccessoryState)
FAKE_REQUEST(SetSpeed)
FAKE_REQUEST(SetF0F4)
FAKE_REQUEST(SetF5F8)
FAKE_REQUEST(SetF9F12)
