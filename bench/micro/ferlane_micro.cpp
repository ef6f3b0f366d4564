// Ferlane's hot paths without a station: the lists, the frame codec, the
// frame reader on a pseudo-terminal and the traffic FIFOs.
//
// Order: list adapter; schedule and collect; frame encode; frame
// identification and read; FIFO recording.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>

#include "dcc_codec.h"
#include "dcc_port.h"
#include "dcc_requests.h"
#include "dcc_thread.h"
#include "dcc_util.h"
#include "list_bench.h"
#include "test_support.h"
#include "xpn_commands.h"

namespace {

using namespace xpn;

constexpr int32_t kLoco = 1234;

// ---- list adapter ---------------------------------------------------------------

// A 128-step speed command for one loco, as DDGL_SetSpeed queues it.
DataArray SpeedData(int32_t nSpeed) {
  DataArray x{};
  uint8_t cHigh = 0, cLow = 0;
  DCCU_LocoAddressBytes(kLoco, &cHigh, &cLow);
  x[0].cValue = cHigh;
  x[1].cValue = cLow;
  x[2].cValue = DCCU_SpeedInt2Byte(nSpeed, SPEED_MODE_128, 1);
  return x;
}

struct FerlaneLists {
  using Lists = xpn::Lists;
  static int32_t Queue(uint32_t nPriority) {
    static const DataArray xData = SpeedData(40);
    CmdTag tag{{0, 0, 0, kLoco, 0, 0, 0}};
    return DCCT_ScheduleSndMsg(&tag, SndMsg{SND_LOCO_SPEED_OPER_128, nPriority, xData});
  }
  static int32_t Collect(DgiResponse* p) { return DCCT_GetNextExpectedResponse(p); }
  static void Record(const uint8_t* pBytes, int nCount, bool bSent) {
    DCCU_CopyBufferToFifo(pBytes, nCount, bSent ? 1 : 0, bSent ? 0 : 1, 0);
  }
};

// ---- schedule and collect -----------------------------------------------------------

void BM_Ferlane_ScheduleCollect(benchmark::State& state) { bench::ScheduleCollect<FerlaneLists>(state); }
BENCHMARK(BM_Ferlane_ScheduleCollect)->Arg(1)->Arg(64)->Arg(255);

// ---- frame encode ---------------------------------------------------------------------

// The send record to the bytes on the wire, LI-USB prefix included.
void BM_Ferlane_BuildFrame(benchmark::State& state) {
  CommandCtxt c{};
  DCCU_CopySndCommand(SND_LOCO_SPEED_OPER_128, SpeedData(40), &c);
  uint8_t cFrame[kFrameSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(DCCU_BuildFrame(&c.xSndCmd, 1, cFrame));
    benchmark::DoNotOptimize(cFrame);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ferlane_BuildFrame);

// The host's values to the frame: speed byte, address bytes, the table row
// copied into a context, the frame built.
void BM_Ferlane_EncodeSpeedRequest(benchmark::State& state) {
  CommandCtxt c{};
  uint8_t cFrame[kFrameSize];
  int32_t nSpeed = 0;
  for (auto _ : state) {
    nSpeed = (nSpeed + 1) % 127;
    DCCU_CopySndCommand(SND_LOCO_SPEED_OPER_128, SpeedData(nSpeed), &c);
    benchmark::DoNotOptimize(DCCU_BuildFrame(&c.xSndCmd, 1, cFrame));
    benchmark::DoNotOptimize(cFrame);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ferlane_EncodeSpeedRequest);

// ---- frame identification and read ----------------------------------------------------

struct FrameCase {
  const char* sName;
  uint8_t cBytes[12];
  int nCount;
};

// LI-USB answers: the acknowledgement of every operation, a loco's
// information, a feedback broadcast with two pairs.
constexpr FrameCase kFrames[] = {
    {"ack", {0xFF, 0xFE, 0x01, 0x04, 0x05}, 5},
    {"loco_info", {0xFF, 0xFE, 0xE4, 0x04, 0x00, 0x00, 0x00, 0xE0}, 8},
    {"feedback_broadcast", {0xFF, 0xFD, 0x44, 0x40, 0x52, 0x41, 0x30, 0x27}, 8},
};

// Header and first byte to the receive code, as the reader does it.
void BM_Ferlane_IdentifyFrame(benchmark::State& state) {
  const FrameCase& f = kFrames[state.range(0)];
  state.SetLabel(f.sName);
  for (auto _ : state) {
    int32_t nCode = RCV_NONE, bLong = 0;
    benchmark::DoNotOptimize(XPNI_GetCommand(f.cBytes[2] & 0xF0, f.cBytes[3], f.cBytes[2] & 0x0F, 1, &nCode, &bLong));
    benchmark::DoNotOptimize(nCode);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ferlane_IdentifyFrame)->DenseRange(0, 2);

// The whole reader on a real port: the station's frame written into a
// pseudo-terminal, then read, checked and identified by the interface
// thread's reader (system calls included).
void BM_Ferlane_ReadFrame(benchmark::State& state) {
  const FrameCase& f = kFrames[state.range(0)];
  state.SetLabel(f.sName);
  bench::PtyCom1 port(state);
  if (!port.Ok()) return;
  const plat::PortHandle h = port.Handle();
  DCCU_SetTimeOut(h, kOperIntervalMs, kOperConstantMs);
  XpnCommand rcv{};
  for (auto _ : state) {
    if (write(port.MasterFd(), f.cBytes, size_t(f.nCount)) != f.nCount) {
      state.SkipWithError("write to the pseudo-terminal failed");
      break;
    }
    int32_t bBroadcast = 0;
    const int32_t nError = DCCT_ReadCommand(nullptr, h, &rcv, 3, 1, 1, &bBroadcast, 0);
    if (nError != DCC_RD_ERR_NONE) {
      state.SkipWithError("the frame was not read");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ferlane_ReadFrame)->DenseRange(0, 2);

// ---- FIFO recording -----------------------------------------------------------------

void BM_Ferlane_FifoRecord(benchmark::State& state) {
  constexpr uint8_t kSent[] = {0xFF, 0xFE, 0xE4, 0x13, 0xC4, 0xD2, 0xA9, 0x48};
  constexpr uint8_t kAck[] = {0xFF, 0xFE, 0x01, 0x04, 0x05};
  bench::FifoRecord<FerlaneLists>(state, kSent, sizeof kSent, kAck, sizeof kAck);
}
BENCHMARK(BM_Ferlane_FifoRecord);

}  // namespace

BENCHMARK_MAIN();
