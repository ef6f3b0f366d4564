// The command-context framework shared by both drivers: the pool, the
// priority-ordered send list, the error and message lists, queueing and the
// hand-over to the host. Written once, instantiated by each driver with a
// traits type:
//
//   struct Traits {
//     using Ctxt = ...;                       // the driver's CommandCtxt
//     static auto& Dcc();                     // the driver context (a CtxtBlock)
//     // The driver's numbers for the states the framework sets (CtxtStates).
//     static constexpr int32_t kQueuedState, kActiveState, kAnsweredState,
//                              kDoneState;
//     static void ResetOwnCounters();         // counters only the driver has
//     static constexpr bool kDetachClearsCurrent;
//     static void ClearCommandCtxt(Ctxt&);
//     static void ClearCmdTag(core::Tag&);
//     static void OnNewCtxt(Ctxt&);           // Tramvel numbers its contexts
//     static bool SkipOnCollect(const Ctxt&); // Tramvel: finished local commands
//     static void OnSkip(const Ctxt&);
//     static void OnCollect(const Ctxt&);     // debug trace of each look
//     static void OnError(const Ctxt&);       // before a failure is filed
//     static int32_t DecodeResponse(Ctxt&, DgiResponse&);  // receive code
//     static void DecodeMessage(Ctxt&, DgiMessage&);       // sets word 9
//     static void OnForward(const Ctxt&);     // optional: a context handed over
//   };
//
// A skipped context is accounted like any other (a failure is counted and
// filed on the error list) but is neither decoded nor handed over.
//
// The host's looks find out without the lock that nothing is there: the
// driver context counts the finished commands on the send list and the
// messages (nNbDoneCtxt, nNbMsgCtxt), under the lock.
//
// Order of the file: pool and list primitives; filing; queueing; the
// interface thread's steps; hand-over; reset at start.
#pragma once

#include <new>

#include "cmd_ctxt.h"

namespace core {

constexpr int32_t kSndListLimit = 256;  // priorities 0..2 are refused from here
constexpr uint32_t kPriorityNeverRefused = 3;
constexpr int32_t kErrListLimit = 64;
constexpr int32_t kMsgListLimit = 64;

// The states a driver's traits give the framework, in its own numbers.
template <int32_t nQueued, int32_t nActive, int32_t nAnswered, int32_t nDone>
struct CtxtStates {
  static constexpr int32_t kQueuedState = nQueued;
  static constexpr int32_t kActiveState = nActive;
  static constexpr int32_t kAnsweredState = nAnswered;
  static constexpr int32_t kDoneState = nDone;
};

template <class T>
struct CtxtLists {
  using Ctxt = typename T::Ctxt;
  using Env = CommandCtxtEnv<Ctxt>;

  // ---- pool and list primitives -----------------------------------------

  // A zero-filled context from the heap; null when the heap refuses, which
  // the callers treat like a full list instead of crashing the host.
  static Ctxt* CreateCommandCtxt() { return new (std::nothrow) Ctxt(); }

  static uint32_t PriorityIndex(uint32_t nPriority) {
    return nPriority < kNbPriorities ? nPriority : kNbPriorities - 1;
  }

  // Links p after pAfter (at the head when pAfter is null).
  static void LinkAfter(Env& list, Ctxt* pAfter, Ctxt* p) {
    Ctxt* pNext = pAfter != nullptr ? pAfter->pNext : list.pFirst;
    p->pPrev = pAfter;
    p->pNext = pNext;
    if (pAfter != nullptr) pAfter->pNext = p;
    else list.pFirst = p;
    if (pNext != nullptr) pNext->pPrev = p;
    else list.pLast = p;
  }

  // Called with the lock held. Takes a context from the pool (or the heap)
  // and links it in front of the first waiting context of lower priority,
  // never before pCurrent: behind the last waiting one of its priority or a
  // higher one, else right behind pCurrent. No walk, whatever is waiting.
  static Ctxt* NewCommandCtxt(Env& list, uint32_t nPriority) {
    auto& d = T::Dcc();
    Ctxt* p;
    if (d.pFreeCtxt != nullptr) {
      p = d.pFreeCtxt;
      d.pFreeCtxt = p->pNext;
      T::ClearCommandCtxt(*p);
      d.nNbFreeCtxt--;
    } else {
      p = CreateCommandCtxt();
      if (p == nullptr) return nullptr;
    }
    p->nPriority = nPriority;
    T::OnNewCtxt(*p);
    const uint32_t nIndex = PriorityIndex(nPriority);
    Ctxt* pAfter = list.pCurrent;
    for (uint32_t k = nIndex; k < kNbPriorities; k++) {
      if (list.pWaitingTail[k] != nullptr) {
        pAfter = list.pWaitingTail[k];
        break;
      }
    }
    LinkAfter(list, pAfter, p);
    list.pWaitingTail[nIndex] = p;
    list.nNbCtxt++;
    list.nNbPending++;
    if (&list == &d.xMsgList) d.nNbMsgCtxt.fetch_add(1, std::memory_order_release);
    return p;
  }

  // Called with the lock held. The list's first context goes to the pool.
  static void DetachCommandCtxt(Env& list) {
    if (list.nNbCtxt <= 0 || list.pFirst == nullptr) return;
    auto& d = T::Dcc();
    Ctxt* p = list.pFirst;
    list.pFirst = p->pNext;
    if (list.pFirst != nullptr) list.pFirst->pPrev = nullptr;
    if constexpr (T::kDetachClearsCurrent) {
      if (list.pCurrent == p) list.pCurrent = nullptr;
    }
    if (list.pFirst == nullptr) {
      list.pLast = nullptr;
      list.pCurrent = nullptr;
    }
    list.nNbCtxt--;
    if (&list == &d.xMsgList) d.nNbMsgCtxt.fetch_sub(1, std::memory_order_relaxed);
    // Never below 0, whatever a caller did to the state.
    if (&list == &d.xSndList && p->nState == T::kDoneState && d.nNbDoneCtxt.load(std::memory_order_relaxed) > 0)
      d.nNbDoneCtxt.fetch_sub(1, std::memory_order_relaxed);
    // Only the first context goes: as a waiting one it was alone of its
    // priority behind pCurrent.
    for (Ctxt*& pTail : list.pWaitingTail)
      if (pTail == p) pTail = nullptr;
    p->pPrev = nullptr;
    p->pNext = d.pFreeCtxt;
    d.pFreeCtxt = p;
    d.nNbFreeCtxt++;
  }

  // Called without the lock, at start and at stop only.
  static Env& FreeCommandCtxtEnv(Env& list) {
    while (list.pFirst != nullptr) {
      if (list.nNbCtxt <= 0) list.nNbCtxt = 1;  // keep the walk going on a damaged count
      DetachCommandCtxt(list);
    }
    list = Env{};
    auto& d = T::Dcc();
    if (&list == &d.xSndList) d.nNbDoneCtxt.store(0, std::memory_order_relaxed);
    if (&list == &d.xMsgList) d.nNbMsgCtxt.store(0, std::memory_order_relaxed);
    return list;
  }

  // Start and stop: the three lists of the driver go to the pool. No
  // interface thread runs then; the lock keeps out a host's poll from
  // another thread (a stop asked from a box callback ends on the interface
  // thread, while the host may go on polling).
  static void EmptyAllLists() {
    auto& d = T::Dcc();
    plat::LockGuard guard(d.xLock);
    FreeCommandCtxtEnv(d.xSndList);
    FreeCommandCtxtEnv(d.xErrList);
    FreeCommandCtxtEnv(d.xMsgList);
  }

  // Unload: the lists and the pool, every context back to the heap. No
  // interface thread runs.
  static void FreeAllContexts() {
    auto& d = T::Dcc();
    EmptyAllLists();
    plat::LockGuard guard(d.xLock);
    while (Ctxt* p = d.pFreeCtxt) {
      d.pFreeCtxt = p->pNext;
      delete p;
    }
    d.nNbFreeCtxt = 0;
  }

  // Every field but the destination's own links.
  static Ctxt* CopyCommandCtxt(Ctxt* pDest, const Ctxt* pSrc) {
    Ctxt* pPrev = pDest->pPrev;
    Ctxt* pNext = pDest->pNext;
    *pDest = *pSrc;
    pDest->pPrev = pPrev;
    pDest->pNext = pNext;
    return pDest;
  }

  // ---- filing -----------------------------------------------------------

  // Called with the lock held: files a copy of the context at the end of the
  // error or message list, dropping the oldest when the list is full.
  static Ctxt* FileCtxt(Env& list, int32_t nLimit, int32_t& lOverflows, const Ctxt& src) {
    if (list.nNbCtxt >= nLimit) {
      lOverflows++;
      DetachCommandCtxt(list);
    }
    Ctxt* p = NewCommandCtxt(list, 0);
    if (p == nullptr) {
      lOverflows++;
      return nullptr;
    }
    return CopyCommandCtxt(p, &src);
  }

  static Ctxt* FileError(const Ctxt& src) {
    auto& d = T::Dcc();
    return FileCtxt(d.xErrList, kErrListLimit, d.lNbErrOverflows, src);
  }

  // A failure of the thread's own, not a command's: counted as an error
  // and filed on the error list. Takes the lock.
  static void FileThreadError(const Ctxt& src) {
    auto& d = T::Dcc();
    plat::LockGuard guard(d.xLock);
    d.lNbErrors++;
    FileError(src);
  }

  // The same for a failure with no command behind it: a cleared context
  // with its completion and read error.
  static void FileThreadError(int32_t nCompletion, int32_t nReadError) {
    Ctxt x;
    T::ClearCommandCtxt(x);
    x.nCompletion = nCompletion;
    x.nReadError = nReadError;
    FileThreadError(x);
  }

  static Ctxt* FileMessage(const Ctxt& src) {
    auto& d = T::Dcc();
    Ctxt* p = FileCtxt(d.xMsgList, kMsgListLimit, d.lNbMsgOverflows, src);
    if (p != nullptr) d.lNbMsgReceived++;
    return p;
  }

  // ---- queueing ---------------------------------------------------------

  // The common part of DCCT_ScheduleSndMsg / DCPT_ScheduleSndMsg; fill()
  // copies the send-table row and the data into the new context.
  template <class Fill>
  static int32_t Schedule(const int32_t* pCmdTag, uint32_t nPriority, Fill&& fill) {
    auto& d = T::Dcc();
    plat::LockGuard guard(d.xLock);
    if (d.xSndList.nNbCtxt >= kSndListLimit && nPriority < kPriorityNeverRefused) {
      d.lNbSndOverflows++;
      return 0;
    }
    Ctxt* p = NewCommandCtxt(d.xSndList, nPriority);
    if (p == nullptr) {
      d.lNbSndOverflows++;
      return 0;
    }
    d.lNbCmdSent++;
    p->nState = T::kQueuedState;
    fill(*p);
    if (pCmdTag != nullptr) {
      for (size_t i = 0; i < p->xCmdTag.size(); i++) p->xCmdTag[i] = pCmdTag[i];
    } else {
      T::ClearCmdTag(p->xCmdTag);
    }
    return 1;
  }

  // ---- the interface thread's steps --------------------------------------------

  // The next command in list order (after pCurrent, the first when none),
  // made current and active; null when nothing is pending.
  static Ctxt* TakeNextCommand() {
    auto& d = T::Dcc();
    plat::LockGuard guard(d.xLock);
    Env& list = d.xSndList;
    if (list.nNbPending <= 0) return nullptr;
    Ctxt* p = list.pCurrent != nullptr ? list.pCurrent->pNext : list.pFirst;
    if (p == nullptr) return nullptr;
    list.pCurrent = p;
    // It waits no more; it was the first, so the last of its priority only
    // when alone.
    Ctxt*& pTail = list.pWaitingTail[PriorityIndex(p->nPriority)];
    if (pTail == p) pTail = nullptr;
    p->nState = T::kActiveState;
    return p;
  }

  // The host looks at the state of the first context under the lock.
  static void MarkAnswered(Ctxt* p) {
    plat::LockGuard guard(T::Dcc().xLock);
    p->nState = T::kAnsweredState;
  }

  // The thread is done with it: the host may collect it from now on.
  static void FinishCommand(Ctxt* p) {
    auto& d = T::Dcc();
    plat::LockGuard guard(d.xLock);
    d.xSndList.nNbPending--;
    p->nState = T::kDoneState;
    d.nNbDoneCtxt.fetch_add(1, std::memory_order_release);
  }

  // Commands queued and not yet finished by the thread.
  static int32_t PendingCount() {
    auto& d = T::Dcc();
    plat::LockGuard guard(d.xLock);
    return d.xSndList.nNbPending;
  }

  // Ends every pending command at once, unsent, with what end() sets (its
  // completion): the port they would go to is gone.
  template <class End>
  static void EndPendingCommands(End&& end) {
    while (Ctxt* p = TakeNextCommand()) {
      end(*p);
      MarkAnswered(p);
      FinishCommand(p);
    }
  }

  // ---- hand-over to the host ----------------------------------------------

  // Without the lock: nothing counted, and nobody holds the lock open.
  template <class Block>
  static bool NothingThere(const Block& d, const std::atomic<int32_t>& nCount) {
    return nCount.load(std::memory_order_acquire) <= 0 && d.nLockHeldOpen.load(std::memory_order_acquire) == 0;
  }

  static int32_t GetNextExpectedResponse(DgiResponse* pResponse) {
    auto& d = T::Dcc();
    if (NothingThere(d, d.nNbDoneCtxt)) return 0;
    plat::LockGuard guard(d.xLock);
    Env& list = d.xSndList;
    while (list.pFirst != nullptr && list.pFirst->nState == T::kDoneState) {
      Ctxt* p = list.pFirst;
      if (list.pCurrent == p) list.pCurrent = nullptr;
      T::OnCollect(*p);
      const bool bSkip = T::SkipOnCollect(*p);
      for (size_t i = 0; i < p->xCmdTag.size(); i++) pResponse->xCmdTag[i] = p->xCmdTag[i];
      pResponse->nCompletion = p->nCompletion;
      if (p->nCompletion != DGI_COMP_OK) {
        d.lNbErrors++;
        T::OnError(*p);
        FileError(*p);
      } else if (p->nRcvCode == RCV_ACK || bSkip) {
        // a plain acknowledgement: word 9 stays untouched
      } else {
        p->nCompletion = DGI_COMP_OK_RD;
        pResponse->nCompletion = DGI_COMP_OK_RD;
        pResponse->nRcvCode = T::DecodeResponse(*p, *pResponse);
      }
      if (bSkip) {
        T::OnSkip(*p);
        DetachCommandCtxt(list);
        continue;
      }
      if constexpr (requires { T::OnForward(*p); }) T::OnForward(*p);
      DetachCommandCtxt(list);
      return 1;
    }
    return 0;
  }

  static int32_t GetNextUnExpectedMessage(DgiMessage* pMessage) {
    auto& d = T::Dcc();
    if (NothingThere(d, d.nNbMsgCtxt)) return 0;
    plat::LockGuard guard(d.xLock);
    Env& list = d.xMsgList;
    if (list.pFirst == nullptr) return 0;
    T::DecodeMessage(*list.pFirst, *pMessage);
    pMessage->nCompletion = DGI_COMP_OK;
    DetachCommandCtxt(list);
    return 1;
  }

  // ---- reset at start -------------------------------------------------------

  // Every counter to 0 and the three lists into the pool. At start, before
  // the interface thread exists.
  static void ResetForStart() {
    auto& d = T::Dcc();
    {
      plat::LockGuard guard(d.xLock);
      d.lNbCmdSent = 0;
      d.lNbErrors = 0;
      d.lNbMsgReceived = 0;
      d.lNbBusyMsg = 0;
      d.lTotalExecTicks = 0;
      d.lNbSndOverflows = 0;
      d.lNbErrOverflows = 0;
      d.lNbMsgOverflows = 0;
      T::ResetOwnCounters();
    }
    EmptyAllLists();
  }
};

}  // namespace core

// The list operations under a driver's own names (DCCU_NewCommandCtxt,
// DCPU_NewCommandCtxt ...), in the driver's namespace where its
// CommandCtxt, CommandCtxtEnv, Lists and P##ClearCommand are known.
#define DGI_CTXT_LIST_OPERATIONS(P)                                                                                  \
  inline CommandCtxt* P##NewCommandCtxt(CommandCtxtEnv* pList, uint32_t nPriority) {                                 \
    return Lists::NewCommandCtxt(*pList, nPriority);                                                                 \
  }                                                                                                                  \
  inline void P##DetachCommandCtxt(CommandCtxtEnv* pList) { Lists::DetachCommandCtxt(*pList); }                      \
  inline CommandCtxtEnv* P##FreeCommandCtxtEnv(CommandCtxtEnv* pList) { return &Lists::FreeCommandCtxtEnv(*pList); } \
  inline CommandCtxt* P##CreateCommandCtxt() { return Lists::CreateCommandCtxt(); }                                  \
  inline CommandCtxt* P##CopyCommandCtxt(CommandCtxt* pDest, const CommandCtxt* pSrc) {                              \
    return Lists::CopyCommandCtxt(pDest, pSrc);                                                                      \
  }                                                                                                                  \
  /* Both records cleared by the driver's P##ClearCommand, then the common fields. */                                \
  inline CommandCtxt* P##ClearCommandCtxt(CommandCtxt* pCtxt) {                                                      \
    P##ClearCommand(&pCtxt->xSndCmd);                                                                                \
    P##ClearCommand(&pCtxt->xRcvCmd);                                                                                \
    pCtxt->ClearCore();                                                                                              \
    return pCtxt;                                                                                                    \
  }
