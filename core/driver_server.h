// The steps of a driver's life as both drivers take them: the answers to
// DDGL_Register, DDGL_StartServer and DDGL_StopServer around the driver's
// own start and finish, and the same finish at unload without a stop.
// Each works on the driver context (a CtxtBlock) and its server gate.
//
// Order: register; start (and its dialog); the port of a run; stop;
// unload.
#pragma once

#include <cstdint>
#include <mutex>

#include "dgi_host.h"
#include "if_thread.h"
#include "platform.h"

namespace core {

// ---- register -------------------------------------------------------------------

// What DDGL_Register reports: name, version, protocols and links (lists
// ending with null).
struct DriverIdentity {
  const char* sName;
  const char* sVersion;
  const char** pProtocols;
  const char** pLinks;
};

inline int32_t Register(const DriverIdentity& xId, const char** ppDriverName, const char** ppVersion,
                        const char*** ppProtocols, const char*** ppLinks) {
  if (ppDriverName) *ppDriverName = xId.sName;
  if (ppVersion) *ppVersion = xId.sVersion;
  if (ppProtocols) *ppProtocols = xId.pProtocols;
  if (ppLinks) *ppLinks = xId.pLinks;
  return 1;
}

// ---- start ---------------------------------------------------------------------

using ServerGate = std::unique_lock<std::recursive_mutex>;

// DDGL_StartServer under the gate: nothing without a record, nor while a
// thread runs (a second start would reset the lists under it), but for one
// whose stop was asked and that has ended since (stopped from its own box
// callback, or after a box that did not return): its run is finished
// first (pFinishStop, as a stop does). Then the start dialog (pDialog, 1
// when confirmed), then the driver's start(pParams), whose result is the
// start's.
template <class Block, class Start>
int32_t StartServer(Block& d, ServerParams* pParams, int32_t (*pDialog)(ServerParams*), Start&& start,
                    void (*pFinishStop)()) {
  if (pParams == nullptr) return 0;
  ServerGate gate(d.xServerGate);
  if (d.xThread.IsRunning()) {
    if (!d.xThread.StopRequested() || !StopDriverThread(d)) return 0;
    pFinishStop();
  }
  if (!pDialog(pParams)) return 0;
  return start(pParams);
}

// What a start dialog's procedure does alike in both drivers: the opening
// takes the host's record (a dialog opened without one ends at once) and
// runs onInit(pDlg), returning nInitResult (TRUE lets the system set the
// default focus); a command goes to onCommand(pDlg, id, notification code,
// lParam) while the record is held; the close box ends the dialog with 0.
template <class OnInit, class OnCommand>
intptr_t StartDialogProc(plat::Dialog* pDlg, unsigned nMsg, uintptr_t wParam, intptr_t lParam,
                         ServerParams*& pServerParams, intptr_t nInitResult, OnInit&& onInit, OnCommand&& onCommand) {
  switch (nMsg) {
    case plat::kWmInitDialog:
      pServerParams = reinterpret_cast<ServerParams*>(plat::DialogParam(pDlg));
      if (pServerParams == nullptr) {
        plat::EndDialog(pDlg, 0);
        return 1;
      }
      onInit(pDlg);
      return nInitResult;
    case plat::kWmCommand:
      if (pServerParams == nullptr) return 0;
      return onCommand(pDlg, static_cast<int>(wParam & 0xFFFF), static_cast<unsigned>((wParam >> 16) & 0xFFFF), lParam);
    case plat::kWmClose: plat::EndDialog(pDlg, 0); return 1;
    default: return 0;
  }
}

// The start dialog run modally over the host's record, which the procedure
// keeps in pServerParams while the dialog is open; 1 when it ended with OK
// (a result above 0; -1, a dialog that could not be shown, is a cancel).
inline int32_t RunStartDialog(ServerParams* pParams, const plat::DialogTemplate& xTemplate, plat::DialogProc pProc,
                              ServerParams*& pServerParams) {
  const intptr_t nResult = plat::DialogBoxParam(pParams->hWnd, xTemplate, pProc, reinterpret_cast<intptr_t>(pParams));
  pServerParams = nullptr;
  return nResult > 0 ? 1 : 0;
}

// ---- the port of a run ------------------------------------------------------------

// Closed through the backend of the run; the host's handle is no longer
// the driver's.
template <class Block>
void ClosePortInUse(Block& d) {
  d.pPort->Close(d.hComPort);
  d.hComPort = plat::kInvalidPort;
}

// ---- stop -----------------------------------------------------------------------

// The end of a run once no thread runs: finish() writes what the run's
// files close with (command FIFO, statistics) and closes them, the lists
// go to the pool, the port is closed. Twice is the same as once. Each
// driver has it as one function (DGI_SERVER_EXPORTS), pFinishStop below.
template <class Block, class Lists, class Finish>
void FinishStop(Block& d, Finish&& finish) {
  // The lock (a critical section living with the library) needs no deleting.
  finish();
  Lists::EmptyAllLists();
  ClosePortInUse(d);
}

// DDGL_StopServer. Asked on the interface thread itself (a box callback of
// the host), it cannot wait for the thread: the stop is recorded, the host
// is told the port is no longer its (hComPort 0) and it returns at once,
// with no box and no gate (a host thread may hold it, waiting for this
// thread); the thread finishes the run itself (pFinishStop) when the
// callback has returned. Elsewhere, under the gate: when the thread will
// not end, it still owns the lists, the port and its dump lines: all is
// left to it, so that a later stop can finish the job, and the box "COULD
// NOT TERMINATE COMM THREAD" comes after the gate. Else pFinishStop and the
// host's port handle cleared. 1 in every case.
template <class Block>
int32_t StopServer(Block& d, ServerParams* pParams, void (*pFinishStop)()) {
  if (d.xThread.OnThisThread()) {
    d.xThread.StopFromItself(pFinishStop);
    if (pParams != nullptr) pParams->hComPort = 0;
    return 1;
  }
  plat::Window hWnd = pParams != nullptr ? pParams->hWnd : nullptr;
  ServerGate gate(d.xServerGate);
  if (d.xThread.IsRunning() && !StopDriverThread(d)) {
    gate.unlock();
    plat::MessageBox(hWnd, "COULD NOT TERMINATE COMM THREAD", "XPRESSNET SERVER",
                     plat::kMbOk | plat::kMbIconInformation);
    return 1;
  }
  pFinishStop();
  if (pParams != nullptr) pParams->hComPort = 0;
  return 1;
}

// ---- unload --------------------------------------------------------------------

// A host that unloads the library (or exits) without a stop: the thread is
// stopped (or let go), and when none runs any more release() closes the
// driver's files and frees what else it holds, the port is closed, as a
// stop would, and every command context goes back to the heap. A thread
// that would not stop keeps what it uses.
template <class Block, class Lists, class Release>
void StopAtUnload(Block& d, Release&& release) {
  d.xThread.StopAtUnload();
  if (d.xThread.IsRunning()) return;
  release();
  ClosePortInUse(d);
  Lists::FreeAllContexts();
}

}  // namespace core

// The library entry point and DDGL_Register, DDGL_StartServer and
// DDGL_StopServer of the driver whose namespace is ns, at global scope.
// The driver's server file defines in ns: xIdentity, its driver context
// xDccCtxt (type DccCtxt) with its Lists, and its steps ShowDialog(pParams)
// (the start dialog), Start(pParams) (after the dialog) and FinishRun()
// (what a stop closes before the lists and the port; also run on the
// interface thread, after a stop asked from its own box callback).
#if defined(_WIN32)
// The platform's dialog layer finds the module by its own address, so the
// module handle given here is not kept.
#define DGI_DLL_ENTRY_POINT \
  extern "C" int __stdcall DllMain(void*, unsigned long, void*) { return 1; }
#else
#define DGI_DLL_ENTRY_POINT
#endif

#define DGI_SERVER_EXPORTS(ns)                                                                          \
  DGI_DLL_ENTRY_POINT                                                                                   \
  namespace {                                                                                           \
  void FinishStopOf_##ns() { core::FinishStop<ns::DccCtxt, ns::Lists>(ns::xDccCtxt, &ns::FinishRun); }  \
  }                                                                                                     \
  extern "C" int32_t DGI_CALL DDGL_Register(int32_t, const char** ppDriverName, const char** ppVersion, \
                                            const char*** ppProtocols, const char*** ppLinks) {         \
    return core::Register(ns::xIdentity, ppDriverName, ppVersion, ppProtocols, ppLinks);                \
  }                                                                                                     \
  extern "C" int32_t DGI_CALL DDGL_StartServer(ServerParams* pParams) {                                 \
    return core::StartServer(ns::xDccCtxt, pParams, &ns::ShowDialog, &ns::Start, &FinishStopOf_##ns);   \
  }                                                                                                     \
  extern "C" int32_t DGI_CALL DDGL_StopServer(ServerParams* pParams) {                                  \
    return core::StopServer(ns::xDccCtxt, pParams, &FinishStopOf_##ns);                                 \
  }
