// Tramvel's hot paths without a station: the lists, the classification
// of the station's answers, the answer reader on a pseudo-terminal, the
// S88 decoding and the traffic FIFOs.
//
// Order: list adapter; schedule and collect; answer classification; answer
// read; S88 decoding; FIFO recording.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "dccpp_commands.h"
#include "dccpp_port.h"
#include "dccpp_specific.h"
#include "dccpp_thread.h"
#include "dccpp_util.h"
#include "list_bench.h"
#include "test_support.h"

namespace {

using namespace dccpp;

constexpr int32_t kLoco = 1234;

// ---- list adapter ---------------------------------------------------------------

struct TramvelLists {
  using Lists = dccpp::Lists;
  // A throttle command as DDGL_SetSpeed queues it: register, cab, speed,
  // direction.
  static int32_t Queue(uint32_t nPriority) {
    static const DataArray xData{1, kLoco, 40, 1};
    CmdTag tag{{0, 0, 0, kLoco, 0, 0, 0}};
    return DCPT_ScheduleSndMsg(&tag, SndMsg{SND_LOCO_SPEED_OPER, CMD_TYPE_USER, nPriority, 4, xData});
  }
  static int32_t Collect(DgiResponse* p) { return DCPT_GetNextExpectedResponse(p); }
  static void Record(const uint8_t* pBytes, int nCount, bool bSent) {
    DCPU_CopyBufferToFifo(pBytes, nCount, bSent ? 1 : 0, bSent ? 0 : 1, CMD_TYPE_USER);
  }
};

// ---- schedule and collect -----------------------------------------------------------

void BM_Tramvel_ScheduleCollect(benchmark::State& state) { bench::ScheduleCollect<TramvelLists>(state); }
BENCHMARK(BM_Tramvel_ScheduleCollect)->Arg(1)->Arg(64)->Arg(255);

// ---- answer classification -------------------------------------------------------------

struct AnswerCase {
  const char* sName;
  const char* sText;    // as read off the port
  int32_t nExpected;    // receive code the command waits for
  const char* sHeader;  // opening of the awaited answer
  int32_t nResult;      // what the classification must give
};

constexpr AnswerCase kAnswers[] = {
    {"throttle_answer", "<T1 40 1>", RCV_ACK, "T", 0},
    {"unasked_power_report", "<p1>", RCV_ACK, "T", E_UNXP_RESP},
    {"failure", "<X>", RCV_ACK, "T", E_UNXP_RESP},
    {"cv_answer", "<r1|1|29 6>", RCV_SRVC_MODE_RESP_DIRECT_CV, "r", 0},
    {"s88_state", "<y 5A00>", RCV_S88_STATE, "y", 0},
};

// The reader's three steps after the port read: failure answer, unasked
// report, contents.
int32_t Classify(DccppCommand* pRcv, char* sText, int32_t nCount, const AnswerCase& a) {
  int32_t nResult = DCPT_LookForErrorCode(sText, nCount);
  if (nResult == 0) nResult = DCPT_LookForUnexpectedResponse(pRcv, a.sHeader, sText);
  if (nResult == 0) nResult = DCPT_GetResponse(a.nExpected, sText, nCount);
  return nResult;
}

void BM_Tramvel_ClassifyAnswer(benchmark::State& state) {
  const AnswerCase& a = kAnswers[state.range(0)];
  state.SetLabel(a.sName);
  nNbDetectors = 16;  // two modules: the S88 answer's four digits
  const int32_t nCount = static_cast<int32_t>(std::strlen(a.sText));
  char sBuf[kAnswerBufferSize];
  DccppCommand rcv{};
  for (auto _ : state) {
    // The contents step changes the text in place.
    std::memcpy(sBuf, a.sText, size_t(nCount) + 1);
    const int32_t nResult = Classify(&rcv, sBuf, nCount, a);
    if (nResult != a.nResult) {
      state.SkipWithError("unexpected classification");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Tramvel_ClassifyAnswer)->DenseRange(0, 4);

// ---- answer read ------------------------------------------------------------------------

// The throttle answer written into a pseudo-terminal, then read and
// classified by the interface thread's reader (one port read a character).
void BM_Tramvel_ReadAnswer(benchmark::State& state) {
  bench::PtyCom1 port(state);
  if (!port.Ok()) return;
  const plat::PortHandle h = port.Handle();
  DCPU_SetTimeOut(h, kOperConstantMs);
  const AnswerCase& a = kAnswers[0];
  const size_t nLength = std::strlen(a.sText);
  char sBuf[kAnswerBufferSize];
  DccppCommand rcv{};
  for (auto _ : state) {
    if (write(port.MasterFd(), a.sText, nLength) != static_cast<ssize_t>(nLength)) {
      state.SkipWithError("write to the pseudo-terminal failed");
      break;
    }
    if (DCPT_ReadCommand(nullptr, h, &rcv, sBuf, xSendCommand[SND_LOCO_SPEED_OPER].nTimeOut, a.nExpected, a.sHeader,
                         1) != 0) {
      state.SkipWithError("the answer was not read");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(nLength));
}
BENCHMARK(BM_Tramvel_ReadAnswer);

// ---- S88 decoding ------------------------------------------------------------------------

// "<y digits>" for the module count given, alternating between two states
// so that every group changes each time, and the changes taken as the
// host's collection does.
void BM_Tramvel_S88Decode(benchmark::State& state) {
  const int nModules = static_cast<int>(state.range(0));
  nNbDetectors = 8 * nModules;
  const std::string sA = "<y " + std::string(size_t(2 * nModules), 'A') + ">";
  const std::string sB = "<y " + std::string(size_t(2 * nModules), '5') + ">";
  char sBuf[kAnswerBufferSize];
  int32_t nGroups[kNbS88Groups];
  bool bFlip = false;
  for (auto _ : state) {
    const std::string& s = bFlip ? sA : sB;
    bFlip = !bFlip;
    std::memcpy(sBuf, s.c_str(), s.size() + 1);
    if (!DCPS_ExtractS88State(sBuf)) {
      state.SkipWithError("the S88 answer was refused");
      break;
    }
    benchmark::DoNotOptimize(DCPS_TakeS88Changes(nGroups, kNbS88Groups));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Tramvel_S88Decode)->Arg(2)->Arg(16);

// ---- FIFO recording -----------------------------------------------------------------

void BM_Tramvel_FifoRecord(benchmark::State& state) {
  constexpr char kSent[] = "<t 1 1234 40 1>";
  constexpr char kAnswer[] = "<T1 40 1>";
  bench::FifoRecord<TramvelLists>(state, reinterpret_cast<const uint8_t*>(kSent), sizeof kSent - 1,
                                  reinterpret_cast<const uint8_t*>(kAnswer), sizeof kAnswer - 1);
}
BENCHMARK(BM_Tramvel_FifoRecord);

}  // namespace

BENCHMARK_MAIN();
