// Ferlane's two version queries of the start-up, on a port the input
// plays: the interface's (F0, answered 02 HW SW) and the station's (21 21,
// answered 62 21 VV or 63 21 VV ID, acknowledgements skipped before it).
//
// Input: a byte (bit 0 LI-USB; bit 1 the station's query, else the
// interface's), then the station's chunks.
//
// Promises: the query writes one well-formed frame; a station answer
// accepted names an XBus (1, 2) or XpressNet (3) protocol and its version
// nibbles; a query reads no more than the acknowledgements it may skip
// and the answer; a failed query leaves the versions it had.
#include <cstddef>
#include <cstdint>

#include "dcc_codec.h"
#include "dcc_util.h"
#include "fake_station.h"
#include "ferlane_state.h"
#include "fuzz_check.h"
#include "host_ui.h"
#include "xpn_frames.h"
#include "xpn_startup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  using namespace xpn;
  if (nSize < 1) return 0;
  dgifuzz::ResetFerlane();
  dgifuzz::QuietHostUi ui(&DGI_SetHostUi);
  const int32_t bLiUsb = pData[0] & 0x01;
  dgifuzz::FakeStation station(dgifuzz::ParseScript(pData + 1, nSize - 1));
  const plat::PortHandle h = plat::OpenPort(1);
  FUZZ_CHECK(h != plat::kInvalidPort, "the fake port does not open");
  xDccCtxt.cIFHwVersion[0] = xDccCtxt.cIFSwVersion[0] = xDccCtxt.cCSSwVersion[0] = 0x5A;
  xDccCtxt.nProtocol = 0;

  if (pData[0] & 0x02) {
    const int32_t bOk = XPNI_GetCSVersion(nullptr, h, bLiUsb);
    if (bOk) {
      FUZZ_CHECK(xDccCtxt.nProtocol >= 1 && xDccCtxt.nProtocol <= 3, "a station version without its protocol");
      FUZZ_CHECK(xDccCtxt.cCSSwVersion[0] <= 0x0F && xDccCtxt.cCSSwVersion[1] <= 0x0F, "a version digit above 15");
    } else {
      FUZZ_CHECK(xDccCtxt.nProtocol == 0 && xDccCtxt.cCSSwVersion[0] == 0x5A, "a failed query changed the version");
    }
    FUZZ_CHECK(station.BytesRead() <= size_t(kMaxSkippedAcks + 1) * kFrameSize,
               "the station query read more than its acknowledgements and answer");
  } else {
    const int32_t bOk = XPNI_GetIFVersion(nullptr, h, bLiUsb);
    if (bOk)
      FUZZ_CHECK(xDccCtxt.cIFHwVersion[0] <= 0x0F && xDccCtxt.cIFSwVersion[0] <= 0x0F, "a version digit above 15");
    else
      FUZZ_CHECK(xDccCtxt.cIFHwVersion[0] == 0x5A && xDccCtxt.cIFSwVersion[0] == 0x5A,
                 "a failed query changed the version");
    FUZZ_CHECK(station.BytesRead() <= size_t(kFrameSize), "the interface query read more than one frame");
  }
  const auto xWrites = station.Writes();
  FUZZ_CHECK(xWrites.size() == 1 && dgifuzz::WellFormedXpnFrame(xWrites[0], bLiUsb != 0),
             "a version query wrote other than one well-formed frame");
  plat::ClosePort(h);
  return 0;
}
