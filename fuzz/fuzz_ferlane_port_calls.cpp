// Host calls against Ferlane on a port, where the input plays the
// interface and station: DDGL_StartServer through its dialog (the type
// and the Z21 box chosen by the input; the start-up exchanges of that type
// answered as a good interface does), then random requests, polls,
// displays and time passing while the interface thread runs in lock-step
// with the host, the station's answers and broadcasts coming from the
// input, then the stop.
//
// Input: consumed by FuzzedDataProvider: the interface type (automatic,
// LI-USB, LI-101F, LI-100F, LI-100, GENLI), the Z21 box, the length and
// bytes of the station's chunks (fake_station.h), then the calls.
//
// Promises: those of call_session.h; every frame the thread writes is well
// formed for the interface found.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

#include "call_session.h"
#include "fake_station.h"
#include "ferlane_session.h"
#include "ferlane_state.h"
#include "fuzz_check.h"
#include "host_ui.h"
#include "xpn_frames.h"
#include "xpn_startup.h"

namespace {

using dgifuzz::Bytes;
using dgifuzz::Chunk;
using dgifuzz::Script;

Bytes Frame(Bytes xBody, bool bLiUsb) {
  uint8_t x = 0;
  for (uint8_t c : xBody) x ^= c;
  xBody.push_back(x);
  if (bLiUsb) xBody.insert(xBody.begin(), {0xFF, 0xFE});
  return xBody;
}

// The answers a good interface of the type gives to the start-up's
// queries, in the order they are asked: interface version (none on an
// LI-100), station version, and the LI-101F's rate switch.
Script StartAnswers(int32_t nType) {
  const bool bUsb = nType == xpn::IF_TYPE_AUTO || nType == xpn::IF_TYPE_LIUSB;
  Script s;
  if (nType != xpn::IF_TYPE_LI100) s.push_back(Chunk{false, 0, Frame({0x02, 0x30, 0x07}, bUsb)});
  s.push_back(Chunk{false, 0, Frame({0x63, 0x21, 0x36, 0x00}, bUsb)});
  if (nType == xpn::IF_TYPE_LI101F) s.push_back(Chunk{false, 0, Frame({0xF2, 0x02, 0x03}, false)});
  return s;
}

constexpr size_t kMaxScript = 2048;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize < 4) return 0;
  dgifuzz::ResetFerlane();
  FuzzedDataProvider in(pData, nSize);
  const int32_t nType = in.ConsumeIntegralInRange<int32_t>(0, 5);
  const bool bZ21 = in.ConsumeBool();
  const Bytes xStation = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, kMaxScript));
  Script xScript = StartAnswers(nType);
  for (Chunk& c : dgifuzz::ParseScript(xStation.data(), xStation.size())) xScript.push_back(std::move(c));

  dgifuzz::QuietHostUi ui(&DGI_SetHostUi, dgifuzz::FerlaneStartDialog(nType, bZ21));
  dgifuzz::FakeStation station(xScript);
  // From its first wait on, the thread runs in step with the host.
  station.SetLockStep(true);
  ServerParams params{};
  if (DDGL_StartServer(&params) != 1) {
    // Unasked traffic of the input may spoil the start-up; nothing runs then.
    DDGL_StopServer(&params);
    return 0;
  }
  // The thread writes nothing of its own: what is there now is the start-up's.
  const size_t nStartWrites = station.Writes().size();
  dgifuzz::CallSession session(dgifuzz::FerlaneHooks(), params, &station);
  session.Run(in, 256);
  session.Drain();
  session.Stop();
  session.Trace(station.Digest());

  const bool bUsb = xpn::xDccCtxt.nInterfaceType == xpn::IF_TYPE_LIUSB;
  const auto xWrites = station.Writes();
  for (size_t i = nStartWrites; i < xWrites.size(); i++)
    FUZZ_CHECK(dgifuzz::WellFormedXpnFrame(xWrites[i], bUsb), "the thread wrote a frame that is not well formed");
  return 0;
}
