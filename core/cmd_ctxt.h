// What the command contexts and driver contexts of every driver hold alike.
//
// A context carries one command from the moment it is queued until the host
// has collected it, or one unsolicited message until the host takes it. Each
// driver defines its own records and contexts over the parts here (in its
// own folder); the list operations over them are written once in
// ctxt_lists.h.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "dgi_host.h"
#include "if_thread.h"
#include "platform.h"
#include "port_backend.h"

namespace core {

using Tag = std::array<int32_t, 7>;

// How far tick a lies after tick b: the host's tick is an opaque 32-bit
// count that may wrap (a millisecond tick does after 24.8 days).
constexpr int32_t TickDifference(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Priorities 0 (lowest) to 3; a higher value counts as 3. Both drivers
// name them alike: stops overtake everything, locomotive commands come
// next, the rest last (each names priority 1 after its own use of it).
constexpr uint32_t kNbPriorities = 4;
constexpr uint32_t kPriorityStop = 3;
constexpr uint32_t kPriorityLoco = 2;
constexpr uint32_t kPriorityDefault = 0;

// A doubly linked list of contexts.
template <class Ctxt>
struct CommandCtxtEnv {
  Ctxt* pFirst = nullptr;  // oldest / highest priority end, taken off here
  Ctxt* pLast = nullptr;
  Ctxt* pCurrent = nullptr;  // send list: the context the thread took last
  int32_t nNbCtxt = 0;
  int32_t nNbPending = 0;  // send list: queued and not finished by the thread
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
// the port (its handle and the backend it is reached through) and the
// interface thread, the lock, the statistics counters both drivers count,
// the three lists and the pool. Each driver's xDccCtxt derives from
// it and adds its own fields (and its own counters, which the list
// framework resets through the driver's traits).
template <class Ctxt>
struct CtxtBlock {
  std::atomic<int32_t> nLastRcvCode{0};
  std::atomic<int32_t> nLastReadError{0};
  std::atomic<int32_t> lTick{0};  // host tick of the last message poll
  std::atomic<int32_t> bTrackPowerOff{0};
  plat::PortHandle hComPort = plat::kInvalidPort;
  const PortBackend* pPort = &xSerialPort;  // chosen at each start, see Port()
  InterfaceThread xThread;
  // Held by DDGL_StartServer and DDGL_StopServer: two of them at once (from
  // two host threads) are made one after the other. Recursive: a box the
  // start shows may call the stop back on the same thread.
  std::recursive_mutex xServerGate;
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
  // Changed with the lists under the lock, read without it: a host that
  // looks in a tight loop learns that nothing is there without taking the
  // lock the interface thread needs. Finished commands on the send list
  // not yet collected, and the messages on the message list.
  std::atomic<int32_t> nNbDoneCtxt{0};
  std::atomic<int32_t> nNbMsgCtxt{0};
  // The lock is held across a box the user closes (HeldLock): the host's
  // looks take it then, and wait, whatever the counts say.
  std::atomic<int32_t> nLockHeldOpen{0};

  // The port operations of the run: everything above the port wrappers
  // calls through them.
  const PortBackend& Port() const { return *pPort; }

  // The statistics' mean execution time: before the first command the
  // quotient has no value, and 0 is what the texts show for it.
  double MeanExecTicks() const {
    if (lNbCmdSent == 0) return 0.0;
    return static_cast<double>(lTotalExecTicks) / static_cast<double>(lNbCmdSent);
  }
};

// The driver's lock held across a box that the user closes (Ferlane's
// statistics boxes): the driver pauses, and the host's looks wait as well.
template <class Block>
class HeldLock {
 public:
  explicit HeldLock(Block& d) : d_(d), xGuard_(d.xLock) { d_.nLockHeldOpen.fetch_add(1); }
  ~HeldLock() { d_.nLockHeldOpen.fetch_sub(1); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  Block& d_;
  plat::LockGuard xGuard_;
};

}  // namespace core
