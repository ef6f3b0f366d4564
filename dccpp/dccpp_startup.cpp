// Tramvel's start-up on the bare port: the station check (line settings,
// the break sequence, the version query) and the start of the driver
// context and its interface thread.
//
// Order: the station check; the driver context.
#include "dccpp_startup.h"

#include <cstdio>
#include <cstring>

#include "dccpp_codec.h"
#include "dccpp_port.h"
#include "dccpp_specific.h"
#include "dccpp_thread.h"
#include "dccpp_util.h"

namespace dccpp {

// ---- the station check ------------------------------------------------------------------

namespace {

constexpr char kStatusQuery[] = "<s>\r";
// Far more than a station's answers to <s> before its version line.
constexpr int kMaxAnswersBeforeVersion = 64;
constexpr int64_t kDrainLimitMs = 3000;
// A station's remaining answers to <s> follow each other within
// milliseconds: once the line has been silent this long they are over, and
// the start goes on. Anything later reaches the interface thread, which
// takes it as an unasked frame.
constexpr uint32_t kDrainSilenceMs = 100;

// While it lives, each one-character read waits kDrainSilenceMs at most;
// then the check's own time-outs are back.
class DrainTimeOuts {
 public:
  explicit DrainTimeOuts(plat::PortHandle hPort) : hPort_(hPort) {
    xDccCtxt.Port().SetTimeOuts(hPort_,
                                core::TimeOutProfile(kIntervalMs, 0, kDrainSilenceMs, kMultiplierMs, kWriteConstantMs));
  }
  ~DrainTimeOuts() { DCPU_SetTimeOut(hPort_, kDetectConstantMs); }
  DrainTimeOuts(const DrainTimeOuts&) = delete;
  DrainTimeOuts& operator=(const DrainTimeOuts&) = delete;

 private:
  plat::PortHandle hPort_;
};

void InfoBox(plat::Window hWnd, const char* sText) {
  plat::MessageBox(hWnd, sText, "", plat::kMbOk | plat::kMbIconInformation);
}

}  // namespace

int32_t DCPI_SendAsciiBuffer(plat::Window, plat::PortHandle hPort, const char* sText) {
  const uint32_t nLength = static_cast<uint32_t>(std::strlen(sText));
  uint32_t nWritten = 0;
  return plat::WritePort(hPort, reinterpret_cast<const uint8_t*>(sText), nLength, &nWritten) && nWritten == nLength ? 1
                                                                                                                    : 0;
}

int32_t DCPI_ReadAsciiBuffer(plat::Window, plat::PortHandle hPort, char* pBuf, uint32_t* pnLength) {
  std::memset(pBuf, 0, kAsciiBufferSize);
  uint32_t n = 0;
  // One short of the buffer: the terminator always fits, and a longer
  // answer without ">" is no answer.
  while (n < kAsciiBufferSize - 1) {
    uint32_t nGot = 0;
    if (!plat::ReadPort(hPort, reinterpret_cast<uint8_t*>(pBuf) + n, 1, &nGot) || nGot == 0) break;
    if (pBuf[n++] == '>') {
      *pnLength = n;
      return 1;
    }
  }
  *pnLength = n;
  return 0;
}

namespace {

// Copies n characters of sFrom into the version field, cut to 31 and the
// terminator.
void CopyVersion(const char* sFrom, int32_t n, char (&sDest)[32]) {
  const int32_t nKept = n < int32_t(sizeof sDest) - 1 ? n : int32_t(sizeof sDest) - 1;
  std::memcpy(sDest, sFrom, size_t(nKept));
  sDest[nKept] = 0;
}

constexpr char kDccExBanner[] = "<iDCC-EX";

// "<iDCC-EX V-5.6.0 / MEGA / ...>" (after the line end of the frame before
// it): the version is the word "V-...".
bool ParseDccExBanner(const char* sAnswer, char (&sDest)[32]) {
  while (DCPU_IsFrameGap(*sAnswer)) sAnswer++;
  if (std::strncmp(sAnswer, kDccExBanner, sizeof kDccExBanner - 1) != 0) return false;
  const char* p = sAnswer + sizeof kDccExBanner - 1;
  if (*p != ' ') return false;
  while (*p == ' ') p++;
  if (p[0] != 'V' || p[1] != '-') return false;
  int32_t n = 0;
  while (p[n] != 0 && p[n] != ' ' && p[n] != '/' && p[n] != '>') n++;
  CopyVersion(p, n, sDest);
  return true;
}

}  // namespace

int32_t DCPI_StationKindOf(const char* sAnswer) {
  char sVersion[32];
  return ParseDccExBanner(sAnswer, sVersion) ? STATION_DCCEX : STATION_DCCPP;
}

int32_t DCPI_ParseAsciiVersionInfo(plat::Window, const char* sAnswer, char (&sDest)[32]) {
  // DCC-EX's banner first: it has no ":" before its version.
  if (ParseDccExBanner(sAnswer, sDest)) return 1;
  int32_t nColon = 0;
  if (!DCPU_GetNextCharIndex(sAnswer, ":", &nColon)) return 0;
  int32_t nSlash = nColon + 1;
  if (!DCPU_GetNextCharIndex(sAnswer, "/", &nSlash)) return 0;
  // The field holds 31 characters and its terminator: a longer version is cut.
  CopyVersion(sAnswer + nColon + 1, nSlash - nColon - 1, sDest);
  return 1;
}

int32_t DCPI_GetAsciiVersionInfo(plat::Window hWnd, plat::PortHandle hPort) {
  if (!DCPI_SendAsciiBuffer(hWnd, hPort, kStatusQuery)) {
    InfoBox(hWnd, "CANNOT WRITE <s> command");
    return 0;
  }
  char sAnswer[kAsciiBufferSize];
  uint32_t nLength = 0;
  // Among the answers the station tells its track power: the status word
  // starts from it.
  auto notePower = [&sAnswer] {
    const int32_t nPower = DCPU_PowerReported(sAnswer);
    if (nPower != POWER_UNKNOWN) DCPU_SetPowerState(nPower);
  };
  xDccCtxt.nPowerState = POWER_UNKNOWN;
  // A device that keeps sending answers without a version (a port scan
  // meets all sorts) must not hold the start for ever: after
  // kMaxAnswersBeforeVersion of them it is taken as not answering.
  for (int nAnswers = 0;; nAnswers++) {
    if (nAnswers == kMaxAnswersBeforeVersion || !DCPI_ReadAsciiBuffer(hWnd, hPort, sAnswer, &nLength)) {
      InfoBox(hWnd, "CANNOT READ command response #1");
      return 0;
    }
    notePower();
    if (DCPI_ParseAsciiVersionInfo(hWnd, sAnswer, xDccCtxt.sVersion)) break;
  }
  xDccCtxt.nStationKind = DCPI_StationKindOf(sAnswer);
  // The station's other answers to <s> go until the line is quiet, or
  // kDrainLimitMs have passed.
  const DrainTimeOuts xQuiet(hPort);
  const int64_t nEnd = plat::MonotonicMs() + kDrainLimitMs;
  while (DCPI_ReadAsciiBuffer(hWnd, hPort, sAnswer, &nLength) && plat::MonotonicMs() < nEnd) notePower();
  return 1;
}

int32_t DCPI_TryServerConfig(plat::Window hWnd, plat::PortHandle hPort) {
  return DCPI_GetAsciiVersionInfo(hWnd, hPort) || DCPI_GetAsciiVersionInfo(hWnd, hPort) ? 1 : 0;
}

int32_t DCPI_CheckServer(plat::Window hWnd, plat::PortHandle hPort) {
  core::PortSnapshot xSaved;
  if (!core::SavePortSettings(hPort, &xSaved)) return 0;
  DCPU_SetTimeOut(hPort, kDetectConstantMs);
  DCPI_SetLineSettings(hPort, xSaved);
  DCPI_SendBreakSequence(hPort, [](uint32_t nMs) {
    DCPI_Tempo(nMs);
    return true;
  });
  const int32_t bFound = DCPI_TryServerConfig(hWnd, hPort);
  // Whatever else uses this port finds it as it was.
  if (!bFound) core::RestorePortSettings(hPort, xSaved);
  return bFound;
}

// ---- the driver context ---------------------------------------------------------------------

int32_t DCPI_InitDCCppContext(plat::Window hWnd, plat::PortHandle hPort) {
  // xLock is a critical section that lives with the library: nothing to
  // initialise. The counters and lists are reset before the thread exists.
  Lists::ResetForStart();
  const int32_t bRunning = DCPT_StartIFThread(hWnd, hPort);
  if (!bRunning)
    plat::MessageBox(hWnd, "COULD NOT CREATE READ or WRITE THREAD", "SPROG SERVER", plat::kMbOk | plat::kMbIconError);
  DCPU_SetTimeOut(hPort, kOperConstantMs);
  return bRunning;
}

int32_t DCPI_UpdateServer(plat::Window hWnd, plat::PortHandle hPort) {
  const int32_t bRunning = DCPI_InitDCCppContext(hWnd, hPort);
  // A DCC-EX station's sensors are asked for whatever the module count.
  if (nNbDetectors.load() > 0 || DCPU_IsDccEx()) DCPS_InitS88();
  return bRunning;
}

}  // namespace dccpp
