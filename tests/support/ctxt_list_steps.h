// The interface thread's steps on a driver's send list, for the list tests
// that play the thread. DccCtxt is the driver's context record; the states
// are passed in, as each driver numbers its own.
#pragma once

#include <cstdint>

#include "platform.h"

namespace dgitest {

// Takes the context after pCurrent (the first when none) and makes it active.
template <class DccCtxt>
auto* TakeNextCtxt(DccCtxt& xCtxt, int32_t nActiveState) {
  plat::LockGuard guard(xCtxt.xLock);
  auto& l = xCtxt.xSndList;
  auto* p = l.pCurrent ? l.pCurrent->pNext : l.pFirst;
  if (p) {
    l.pCurrent = p;
    p->nState = nActiveState;
  }
  return p;
}

// Finishes it, as the thread does once the answer came or did not.
template <class DccCtxt, class Ctxt>
void FinishCtxt(DccCtxt& xCtxt, Ctxt* p, int32_t nCompletion, int32_t nRcvCode, int32_t nDoneState) {
  plat::LockGuard guard(xCtxt.xLock);
  p->nCompletion = nCompletion;
  p->nRcvCode = nRcvCode;
  p->nState = nDoneState;
  xCtxt.xSndList.nNbPending--;
}

}  // namespace dgitest
