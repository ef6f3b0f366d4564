// Tramvel's interface-thread module: queueing and the hand-over to the
// host, the wait for a command's answer (its writer and reader are
// dccpp_codec's), the thread with its standalone answers, side effects and
// event messages, and its start and stop.
#pragma once

#include <atomic>
#include <initializer_list>

#include "dccpp_codec.h"
#include "dccpp_util.h"

namespace dccpp {

// ---- queueing and hand-over ----------------------------------------------------------

// Priorities (cmd_ctxt.h): power goes with the stops, the stop of all
// locos behind the per-loco stops queued before it; an accessory's
// definition goes ahead of the rest.
constexpr uint32_t kPriorityDefinition = 1;

// One command as it is queued: its send row, its type and priority, its
// data words in text order (each request fills a record of its own) and
// the per-command trace flag (every request passes 0).
struct SndMsg {
  int32_t nSndCode = 0;
  int32_t nCmdType = CMD_TYPE_USER;
  uint32_t nPriority = core::kPriorityDefault;
  int32_t nNbData = 0;
  DataArray xData{};
  int32_t bShowBytes = 0;
};

// A command with the given data words (the first kNbParams are kept).
SndMsg DCPT_SndMsg(int32_t nSndCode, int32_t nCmdType, uint32_t nPriority, std::initializer_list<int32_t> xWords = {});

// Queues a command with the host's tag (or none); 1 queued, 0 refused (send
// list full for priority 0..2, or an unknown code).
int32_t DCPT_ScheduleSndMsg(const CmdTag* pCmdTag, const SndMsg& xMsg);
// 1 when a finished host command was taken off the send list and pResponse
// filled; finished local commands in front of it are cleared away unreported.
int32_t DCPT_GetNextExpectedResponse(DgiResponse* pResponse);
// 1 when a message was taken off the message list and pMessage filled.
int32_t DCPT_GetNextUnExpectedMessage(DgiMessage* pMessage);

// ---- the wait for an answer (dccpp_thread_io.cpp) ---------------------------------------

// Waits for the command's answer (unasked reports are handled meanwhile);
// true when it was accepted or none is awaited.
int32_t DCPT_ScanForResponse(plat::Window hWnd, plat::PortHandle hPort, CommandCtxt* pCtxt);

// The outcome of the last CV read, kept for the host's result request
// (its value is the codec's cCurrentCVValue).
extern std::atomic<int32_t> nCurrentCVError;

// Unasked reports one command may wait through before it fails; frames of
// any kind (a DCC-EX station's restart sends some fifty); writes of one
// command tried before it fails.
constexpr int kMaxUnaskedReports = 64;
constexpr int kMaxFramesPerAnswer = 1024;
constexpr int kMaxWriteAttempts = 10;

// ---- the thread ------------------------------------------------------------------------

void DCPT_IFThreadFunc(plat::Window hWnd);
void DCPT_PerformStandaloneHandling(plat::Window hWnd, CommandCtxt* pCtxt);
void DCPT_PerformExtraHandling(plat::Window hWnd, CommandCtxt* pCtxt);
// Files one event message with the receive code; always true.
int32_t DCPT_GenerateEventMessage(int32_t nRcvCode);
// Acts on an unasked report: power events, the S88 state.
void DCPT_HandleUnexpectedMessage(CommandCtxt* pCtxt, int32_t nRcvCode, char* sText);
// The station's start-up text (sText one frame of it) came unasked: true
// when it begins a restart not seen yet, which is then handled: the track
// power off (message and status word), the loco registers forgotten, the
// S88 set-up (a DCC-EX station's sensor request) queued again, the dump
// line "station restarted" and a debug line. The frames of one restart
// come within kRestartWindowMs of each other.
int32_t DCPT_StationRestarted(const char* sText);
constexpr int64_t kRestartWindowMs = 2000;
// A DCC-EX station has begun its start-up text and not yet sent its banner:
// it reads nothing meanwhile.
int32_t DCPT_RestartInProgress();
// No restart seen: at each start of the thread.
void DCPT_ForgetRestarts();
// One idle poll of the port; true when an unasked report was read.
int32_t DCPT_LookForUnexpectedMessage(plat::Window hWnd, plat::PortHandle hPort, CommandCtxt* pScratch);
// The error box (while error display is on) and the dump-file report.
void DCPT_DisplayErrorMessage(plat::Window hWnd, const CommandCtxt* pCtxt);

// Set by DDGL_EnableErrorDisplay: the thread's error boxes are shown from
// then on.
extern std::atomic<int32_t> bDisplayErrors;

// ---- thread control ------------------------------------------------------------------------

// The lock, counters and lists must be ready. 1 when the thread runs.
int32_t DCPT_StartIFThread(plat::Window hWnd, plat::PortHandle hPort);
// Asks the thread to stop and waits for it (bounded); 1 when it has ended.
int32_t DCPT_StopIFThread();
int32_t DCPT_IsIFThreadRunning();
// 1 once a stop was asked: every wait and read of the thread ends at once.
int32_t DCPT_StopRequested();

}  // namespace dccpp
