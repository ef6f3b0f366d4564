// Host calls against Tramvel on a port, where the input plays the DCC++
// station: DDGL_StartServer through its dialog (the S88 module field typed
// as the input says; the version query answered as a station does), then
// random requests, polls, displays and time passing while the interface
// thread runs in lock-step with the host, the station's answers and
// reports coming from the input, then the stop.
//
// Input: consumed by FuzzedDataProvider: the module count in force, the
// text typed into the module field (or none), the length and bytes of the
// station's chunks (fake_station.h), then the calls.
//
// Promises: those of call_session.h; every text written is the start-up's
// query or one whole DCC++ command "<...>"; the S88 groups hold nibbles.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "call_session.h"
#include "dccpp_dialog.h"
#include "dccpp_specific.h"
#include "dccpp_startup.h"
#include "fake_station.h"
#include "fuzz_check.h"
#include "host_ui.h"
#include "tramvel_session.h"
#include "tramvel_state.h"

namespace {

using dgifuzz::Bytes;
using dgifuzz::Chunk;
using dgifuzz::Script;

constexpr char kStatusAnswer[] =
    "<p0><iDCC++ BASE STATION FOR ARDUINO MEGA / ARDUINO MOTOR SHIELD: V-1.2.1+ / Mar 14 2018 / 17:05:20><N0: SERIAL>";
constexpr size_t kMaxScript = 2048;

bool WholeCommand(const Bytes& w) {
  if (w.size() < 3 || w.front() != '<' || w.back() != '>') return false;
  for (size_t i = 1; i + 1 < w.size(); i++)
    if (w[i] == '<' || w[i] == '>' || w[i] < ' ') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize < 4) return 0;
  FuzzedDataProvider in(pData, nSize);
  dgifuzz::ResetTramvel(in.ConsumeIntegralInRange<int32_t>(0, 4));
  const bool bType = in.ConsumeBool();
  const std::string sModules = in.ConsumeRandomLengthString(8);
  const Bytes xStation = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, kMaxScript));
  Script xScript = {Chunk{false, 0, Bytes(kStatusAnswer, kStatusAnswer + sizeof kStatusAnswer - 1)}};
  for (Chunk& c : dgifuzz::ParseScript(xStation.data(), xStation.size())) xScript.push_back(std::move(c));

  dgifuzz::QuietHostUi ui(&DGI_SetHostUi, [&](DgiHostDialog* pDlg) {
    if (bType) pDlg->TypeText(pDlg, dccpp::IDC_DCCPP_MODULES, sModules.c_str());
    pDlg->Click(pDlg, dccpp::IDC_DCCPP_OK);
  });
  dgifuzz::FakeStation station(xScript);
  // From its first wait on, the thread runs in step with the host.
  station.SetLockStep(true);
  ServerParams params{};
  if (DDGL_StartServer(&params) != 1) {
    DDGL_StopServer(&params);
    return 0;
  }
  FUZZ_CHECK(dccpp::nNbDetectors.load() >= 0 && dccpp::nNbDetectors.load() <= 8 * dccpp::kMaxS88Modules,
             "the dialog set a module count the tables cannot hold");
  dgifuzz::CallSession session(dgifuzz::TramvelHooks(), params, &station);
  session.Run(in, 256);
  session.Drain();
  session.Stop();
  session.Trace(station.Digest());

  const auto xWrites = station.Writes();
  for (const Bytes& w : xWrites)
    FUZZ_CHECK(WholeCommand(w) || std::string(w.begin(), w.end()) == "<s>\r",
               "the driver wrote other than one whole DCC++ command");
  for (const auto& s : dccpp::xS88State) FUZZ_CHECK(s.load() <= 0x0F, "an S88 group holds more than a nibble");
  return 0;
}
