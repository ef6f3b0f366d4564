// Host calls against Ferlane in emulation mode, started through
// DDGL_StartServer and its dialog (the interface type and the Z21 box
// chosen by the input): random requests with random records, response
// and message polls, the displays, time passing, then the stop.
//
// Input: consumed by FuzzedDataProvider: the interface type, the Z21 box,
// then the calls (call_session.h).
//
// Promises (call_session.h): the start succeeds; every accepted request
// yields its responses with its own tag before the stop, and no response
// comes with a tag never given; records within bounds; the stop returns,
// refuses later requests and leaves nothing to collect.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

#include "call_session.h"
#include "ferlane_session.h"
#include "ferlane_state.h"
#include "fuzz_check.h"
#include "host_ui.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize < 2) return 0;
  dgifuzz::ResetFerlane();
  FuzzedDataProvider in(pData, nSize);
  const int nType = in.ConsumeIntegralInRange<int>(0, 5);
  const bool bZ21 = in.ConsumeBool();
  dgifuzz::QuietHostUi ui(&DGI_SetHostUi, dgifuzz::FerlaneStartDialog(nType, bZ21));
  ServerParams params{};
  params.bEmulate = 1;
  FUZZ_CHECK(DDGL_StartServer(&params) == 1, "the emulation did not start");
  dgifuzz::CallSession session(dgifuzz::FerlaneHooks(), params, nullptr);
  session.Run(in, 256);
  session.Drain();
  session.Stop();
  session.Trace(0);
  return 0;
}
