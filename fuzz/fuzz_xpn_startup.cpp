// Ferlane's start-up exchanges on a port: the scan (only COM1 exists), the
// interface detection of the type chosen (LI-USB at 57600, LI-101F at
// 19200 with its baud-rate switch, the others at the rate chosen), the
// interface and station version queries, the input purge, and the
// XpressNet address step, with the input playing whatever is on COM1.
//
// Input: the interface type (0 automatic .. 5 GENLI, as the dialog sets
// it), the baud-rate index, the address byte (bit 7: set the address;
// bits 0-5 the address), then the station's chunks.
//
// Promises: every frame written is well formed (prefix only on an LI-USB);
// a port that fails detection gets its line settings and time-outs back;
// a start that finds nothing says so (no port, no number); one that finds
// an interface names its type, and the address step writes back the
// address the interface answered with; the start-up's waits stay bounded.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dcc_util.h"
#include "dgi_host.h"
#include "fake_station.h"
#include "ferlane_state.h"
#include "fuzz_check.h"
#include "host_ui.h"
#include "xpn_frames.h"
#include "xpn_startup.h"

namespace {

using namespace xpn;

constexpr size_t kHeaderBytes = 3;
// Far more than the longest detection on a quiet line takes (two probes,
// two tries of each query, the purges and pauses).
constexpr int64_t kStartUpBoundMs = 120000;

// The probes write both forms (LI-USB first); each frame must be whole.
void CheckWrites(dgifuzz::FakeStation& station) {
  for (const dgifuzz::Bytes& f : station.Writes())
    FUZZ_CHECK(dgifuzz::WellFormedXpnFrame(f, false) || dgifuzz::WellFormedXpnFrame(f, true),
               "start-up wrote a frame that is not well formed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize < kHeaderBytes) return 0;
  dgifuzz::ResetFerlane();
  dgifuzz::QuietHostUi ui(&DGI_SetHostUi);
  const dgifuzz::Script xScript = dgifuzz::ParseScript(pData + kHeaderBytes, nSize - kHeaderBytes);
  dgifuzz::FakeStation station(xScript);

  ServerParams params{};
  params.nInterfaceType = pData[0] % 6;
  params.nBaudRateIndex = pData[1] % 6;  // 5 is outside the table
  params.nXpnAddress = pData[2] & 0x3F;
  params.bSetXpnAddress = (pData[2] & 0x80) ? 1 : 0;
  const int32_t nChosen = params.nInterfaceType;

  const int64_t nStart = dgifuzz::VirtualNow();
  if (pData[0] & 0x80) {
    // The detection alone, on a port opened here: its settings must come
    // back when nothing answers.
    const plat::PortHandle h = plat::OpenPort(1);
    FUZZ_CHECK(h != plat::kInvalidPort, "the fake port does not open");
    params.hComPort = h;
    plat::LineSettings xBefore, xAfter;
    plat::CommTimeouts tBefore, tAfter;
    FUZZ_CHECK(plat::GetCommState(h, &xBefore) && plat::GetCommTimeouts(h, &tBefore), "the fake port has no settings");
    const int32_t bFound = XPNI_CheckServer(&params);
    if (!bFound) {
      FUZZ_CHECK(plat::GetCommState(h, &xAfter) && plat::GetCommTimeouts(h, &tAfter), "the port lost its settings");
      FUZZ_CHECK(xAfter.BaudRate == xBefore.BaudRate && xAfter.fOutxCtsFlow == xBefore.fOutxCtsFlow &&
                     xAfter.ByteSize == xBefore.ByteSize && xAfter.Parity == xBefore.Parity &&
                     xAfter.StopBits == xBefore.StopBits,
                 "a port that failed detection keeps the driver's line settings");
      FUZZ_CHECK(std::memcmp(&tAfter, &tBefore, sizeof tAfter) == 0,
                 "a port that failed detection keeps the driver's time-outs");
    }
    plat::ClosePort(h);
  } else {
    const int32_t bStarted = XPNI_StartServer(&params);
    if (!bStarted) {
      FUZZ_CHECK(params.hComPort == plat::kInvalidPort && params.nComPort == 0,
                 "a start that found nothing still names a port");
    } else {
      FUZZ_CHECK(params.nComPort == 1 && params.hComPort != plat::kInvalidPort, "a start names another port");
      const int32_t nType = xDccCtxt.nInterfaceType;
      FUZZ_CHECK(nType >= IF_TYPE_LI100 && nType <= IF_TYPE_GENLI, "a start found no interface type");
      // Automatic finds an LI-USB, an LI-101F or an LI-100F; a choice is
      // kept, but an LI-101F that refuses the rate switch is an LI-100F.
      if (nChosen == IF_TYPE_AUTO)
        FUZZ_CHECK(nType == IF_TYPE_LIUSB || nType == IF_TYPE_LI101F || nType == IF_TYPE_LI100F,
                   "automatic detection found a type it does not probe");
      else if (nChosen == IF_TYPE_LI101F)
        FUZZ_CHECK(nType == IF_TYPE_LI101F || nType == IF_TYPE_LI100F, "an LI-101F start found another type");
      else FUZZ_CHECK(nType == nChosen, "a start found another type than the one chosen");
      // Only the LI-USB and the LI-101F have the address command; the
      // others pass the step without traffic.
      const bool bAddressed = nType == IF_TYPE_LIUSB || nType == IF_TYPE_LI101F;
      if (params.bSetXpnAddress && XPNI_TryIFAddress(&params) && bAddressed)
        FUZZ_CHECK(params.nXpnAddress == xDccCtxt.nXpnAddress, "the address step keeps two addresses");
      plat::ClosePort(params.hComPort);
    }
  }
  CheckWrites(station);
  FUZZ_CHECK(dgifuzz::VirtualNow() - nStart <= dgifuzz::ScriptSpanMs(xScript) + kStartUpBoundMs,
             "the start-up waited far longer than the line's traffic lasts");
  return 0;
}
