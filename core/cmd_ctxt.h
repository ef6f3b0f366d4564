// Command contexts and driver contexts of both drivers.
//
// A context carries one command from the moment it is queued until the host
// has collected it, or one unsolicited message until the host takes it. The
// list operations over these records are written once in ctxt_lists.h.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "cmd_records.h"
#include "platform.h"

namespace core {

using Tag = std::array<int32_t, 7>;

// How far tick a lies after tick b: the host's tick is an opaque 32-bit
// count that may wrap (a millisecond tick does after 24.8 days).
constexpr int32_t TickDifference(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Priorities 0 (lowest) to 3; a higher value counts as 3.
constexpr uint32_t kNbPriorities = 4;

// A doubly linked list of contexts.
template <class Ctxt>
struct CommandCtxtEnv {
  Ctxt* pFirst = nullptr;    // oldest / highest priority end, taken off here
  Ctxt* pLast = nullptr;
  Ctxt* pCurrent = nullptr;  // send list: the context the thread took last
  int32_t nNbCtxt = 0;
  int32_t nNbPending = 0;    // send list: queued and not finished by the thread
  // The contexts behind pCurrent wait in priority order; the last waiting
  // one of each priority, so that a new one goes in without a walk.
  Ctxt* pWaitingTail[kNbPriorities] = {};
};

// What a command context holds in both drivers: the life-cycle state, the
// trace flag, the outcome, the host's tag, the priority and the links. Each
// driver's CommandCtxt derives from it and adds its records and its own
// fields.
template <class Ctxt, int32_t kRcvNone>
struct CtxtCore {
  int32_t nState = 0;
  int32_t bShowBytes = 0;
  int32_t nCompletion = DGI_COMP_NONE;
  int32_t nReadError = 0;
  int32_t nRcvCode = kRcvNone;
  Tag xCmdTag{};
  uint32_t nPriority = 0;
  Ctxt* pPrev = nullptr;
  Ctxt* pNext = nullptr;

  // What clearing a context does in both drivers to these fields: state,
  // flag and outcome back to none, no links, tag words 1, 2, 5 and 6 to 0.
  void ClearCore() {
    nState = 0;
    bShowBytes = 0;
    nCompletion = DGI_COMP_NONE;
    nReadError = 0;
    nRcvCode = kRcvNone;
    pPrev = pNext = nullptr;
    for (int i : {1, 2, 5, 6}) xCmdTag[i] = 0;
  }
};

// What both driver contexts hold alike: the last errors, the driver tick,
// the port and the thread, the lock, the statistics counters both drivers
// count, the three lists and the pool. Each driver's xDccCtxt derives from
// it and adds its own fields (and its own counters, which the list
// framework resets through the driver's traits).
template <class Ctxt>
struct CtxtBlock {
  std::atomic<int32_t> nLastRcvCode{0};
  std::atomic<int32_t> nLastReadError{0};
  std::atomic<int32_t> lTick{0};  // host tick of the last message poll
  std::atomic<int32_t> bTrackPowerOff{0};
  plat::PortHandle hComPort = plat::kInvalidPort;
  void* hThread = nullptr;
  uint32_t dwThreadId = 0;
  plat::Lock xLock;
  // Statistics counters, in the order of the statistics texts.
  int32_t lNbCmdSent = 0;
  int32_t lNbErrors = 0;
  int32_t lNbMsgReceived = 0;
  std::atomic<int32_t> lNbBusyMsg{0};  // counted by the thread outside the lock
  int32_t lTotalExecTicks = 0;
  int32_t lNbSndOverflows = 0;
  int32_t lNbErrOverflows = 0;
  int32_t lNbMsgOverflows = 0;
  CommandCtxtEnv<Ctxt> xSndList;
  CommandCtxtEnv<Ctxt> xErrList;
  CommandCtxtEnv<Ctxt> xMsgList;
  Ctxt* pFreeCtxt = nullptr;
  int32_t nNbFreeCtxt = 0;

  // The statistics' mean execution time: before the first command the
  // quotient has no value, and 0 is what the texts show for it.
  double MeanExecTicks() const {
    if (lNbCmdSent == 0) return 0.0;
    return static_cast<double>(lTotalExecTicks) / static_cast<double>(lNbCmdSent);
  }
};

}  // namespace core

namespace xpn {

// Context states.
enum CtxtState : int32_t {
  STATE_CLEARED = 0,
  STATE_QUEUED = 1,
  STATE_ACTIVE = 2,
  STATE_FEEDBACK_ANSWERED = 3,
  STATE_ANSWERED = 4,
  STATE_DONE = 5,
};

struct CommandCtxt : core::CtxtCore<CommandCtxt, RCV_NONE> {
  XpnCommand xSndCmd;
  XpnCommand xRcvCmd;
  int32_t lSendTick = 0;  // driver tick when written
  int32_t lRcvTick = 0;   // driver tick when the expected answer came
};

using CommandCtxtEnv = core::CommandCtxtEnv<CommandCtxt>;

struct DccCtxt : core::CtxtBlock<CommandCtxt> {
  int32_t nComPort = 0;
  int32_t nBaudRate = 0;
  int32_t nInterfaceType = 0;  // 1 LI-100 .. 5 GENLI, 4 LI-USB
  int32_t nXpnAddress = 0;
  int32_t nProtocol = 0;       // 0 unknown, 1 and 2 XBus, 3 XpressNet
  uint8_t cIFHwVersion[2] = {0, 0};
  uint8_t cIFSwVersion[2] = {0, 0};
  uint8_t cCSSwVersion[2] = {0, 0};
  uint8_t cCSIdent = 0;
  int32_t lNbUnunderstoodMsg = 0;  // shown in the statistics; nothing counts it
};

}  // namespace xpn

namespace dccpp {

// Command types, 0 to 4; type 3 marks in the FIFO only a read that waited
// for a first byte.
enum CmdType : int32_t { CMD_TYPE_USER, CMD_TYPE_STANDALONE, CMD_TYPE_LOCAL, CMD_TYPE_FBCK_READ, CMD_TYPE_EVENT };
static_assert(CMD_TYPE_EVENT == 4);

// Context states, 0 to 4.
enum CtxtState : int32_t { STATE_CLEARED, STATE_QUEUED, STATE_ACTIVE, STATE_ANSWERED, STATE_DONE };
static_assert(STATE_DONE == 4);

struct CommandCtxt : core::CtxtCore<CommandCtxt, RCV_NONE> {
  DccppCommand xSndCmd;
  DccppCommand xRcvCmd;
  int32_t lCmdId = 0;  // serial number
  int32_t nCmdType = CMD_TYPE_USER;
  int32_t nSndCode = 0;
  int32_t nUnused = 0;
};

using CommandCtxtEnv = core::CommandCtxtEnv<CommandCtxt>;

struct DccCtxt : core::CtxtBlock<CommandCtxt> {
  int32_t nComPort = 0;
  int32_t nBaudRate = 0;
  char sVersion[32] = {};
  // Set by the stop-all-locos command, cleared by resume.
  std::atomic<int32_t> bEmergencyStopInForce{0};
  int32_t lNbRefreshCmdSent = 0;  // shown in the statistics; nothing counts it
  int32_t lNbLocalCmdSent = 0;
  int32_t lNbUserCmdSent = 0;
};

}  // namespace dccpp
