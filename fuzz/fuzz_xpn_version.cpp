// Ferlane's start-up reader and its two version queries, on a port the
// input plays: frames read one at a time as the start-up reads them, the
// interface's query (F0, answered 02 HW SW) and the station's (21 21,
// answered 62 21 VV or 63 21 VV ID, acknowledgements skipped before it).
//
// Input: a byte (bit 0 LI-USB; bit 2 plain frame reads, else bit 1 the
// station's query, else the interface's), then the station's chunks.
//
// Promises: a start-up read takes at most one frame off the line, ends
// with a known result and hands back no more data fields than the frame
// held; the query writes one well-formed frame; a station answer accepted
// names an XBus (1, 2) or XpressNet (3) protocol and its version nibbles;
// a query reads no more than the acknowledgements it may skip and the
// answer; a failed query leaves the versions it had.
#include <cstddef>
#include <cstdint>

#include "dcc_codec.h"
#include "dcc_port.h"
#include "dcc_util.h"
#include "fake_station.h"
#include "ferlane_state.h"
#include "fuzz_check.h"
#include "host_ui.h"
#include "xpn_commands.h"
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
  station.WatchPort(h);
  xDccCtxt.cIFHwVersion[0] = xDccCtxt.cIFSwVersion[0] = xDccCtxt.cCSSwVersion[0] = 0x5A;
  xDccCtxt.nProtocol = 0;

  if (pData[0] & 0x04) {
    DCCU_SetTimeOut(h, kStartIntervalMs, kStartConstantMs);  // as each start-up exchange sets it
    bool bQuiet = false;
    for (dgifuzz::QuietLineBound bound(station.GetScript(), nSize); !bQuiet && bound.Turn();) {
      int32_t nCode = RCV_NONE;
      DataArray xFields{};
      const size_t nBefore = station.BytesRead();
      const int32_t nResult = XPNI_ReadCommand(nullptr, h, &nCode, &xFields, bLiUsb);
      FUZZ_CHECK(nResult >= DCC_RD_ERR_NONE && nResult <= DCC_RD_ERR_UNSUPPORTED_COMMAND, "unknown read result");
      FUZZ_CHECK(station.BytesRead() - nBefore <= size_t(kFrameSize), "one start-up read took more than a frame");
      int nData = 0;
      for (const XpnField& f : xFields) nData += f.nKind == FIELD_DATA ? 1 : 0;
      if (nResult == DCC_RD_ERR_NONE) FUZZ_CHECK(nCode >= 0 && nCode < kNbRcvCommands, "a frame without a code");
      FUZZ_CHECK(nData <= int(station.BytesRead() - nBefore), "more data fields than bytes read");
      bQuiet = nResult == DCC_RD_ERR_NO_HEADER && station.BytesRead() == nBefore && station.Quiet();
    }
    FUZZ_CHECK(bQuiet, "the start-up reader keeps reading a line that has gone quiet");
    plat::ClosePort(h);
    return 0;
  }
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
