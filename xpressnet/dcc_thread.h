// Ferlane's interface-thread module: queueing, hand-over to the host, the
// interface thread with its answer matching, and the thread's start and stop.
#pragma once

#include <atomic>

#include "dcc_util.h"

namespace xpn {

// ---- queueing and hand-over ---------------------------------------------------------

// Priorities (cmd_ctxt.h); information on feedback inputs goes ahead of
// the rest.
constexpr uint32_t kPriorityFeedback = 1;

// One command as it is queued: its send row, the variable bytes of its
// frame in frame order (each request fills a record of its own), its
// priority and the per-command trace flag (every request passes 0).
struct SndMsg {
  int32_t nSndCode = 0;
  uint32_t nPriority = core::kPriorityDefault;
  DataArray xData{};
  int32_t bShowBytes = 0;
};

// Queues a command with the host's tag (or none); 1 queued, 0 refused (send
// list full for priority 0..2, or a code outside the table).
int32_t DCCT_ScheduleSndMsg(const CmdTag* pCmdTag, const SndMsg& xMsg);
// 1 when a finished command was taken off the send list and pResponse filled.
int32_t DCCT_GetNextExpectedResponse(DgiResponse* pResponse);
// 1 when a message was taken off the message list and pMessage filled.
int32_t DCCT_GetNextUnExpectedMessage(DgiMessage* pMessage);

// Lets the interface thread see a newly queued command at once.
void DCCT_NotifyQueued();

// ---- thread control -------------------------------------------------------------------

// Starts the interface thread on an open, configured port (hComPort and the
// interface type are stored in xDccCtxt; 4 is LI-USB). The lock, counters
// and lists must be ready. 1 when the thread runs, 0 when it could not be
// created or one runs already.
int32_t DCCT_StartIFThread(plat::Window hWnd, plat::PortHandle hPort, int32_t nInterfaceType);
// Asks the thread to stop, interrupts its port read and waits (bounded) for
// its end. The command in progress, if any, is finished with
// DGI_COMP_READ_ERR without any box. 1 when no thread runs any more.
int32_t DCCT_StopIFThread();
int32_t DCCT_IsIFThreadRunning();

// Set by DDGL_EnableErrorDisplay: the thread's error boxes are shown from
// then on (the dump-file report is always written).
extern std::atomic<int32_t> bDisplayErrors;

// The wall-clock bound of a command's wait: four times its budget at the
// usual 100 ms tick, 2 s at least.
constexpr int64_t DCCT_WallClockBoundMs(int32_t nTimeOut) {
  const int64_t n = int64_t(nTimeOut) * 100 * 4;
  return n < 2000 ? 2000 : n;
}

// Times a command is written again after a busy answer while track power is
// on; the next busy answer ends it with DGI_COMP_OPER_ERR.
constexpr int32_t kMaxBusyResends = 50;

// ---- late answers ------------------------------------------------------------------------

// After a command that got no good answer, what the line brings before the
// next command is written is that command's late answer, or a broadcast.
// After nothing came, the window lasts until, from the command's last
// write, its budget of header reads (100 ms each) has passed twice and one
// read more, the second budget this many reads at most (a programming
// command's 30 s do not hold the queue again), and one read after the wait
// ended at least (the host's ticks may have cut the wait short). After part
// of a frame or a damaged frame (the answer came; what is left of it
// follows at once), one header read. While frames come it goes on until
// the line has been quiet for one header read, as many reads longer at most.
constexpr int32_t kLateWindowReads = 10;
// 1 when the command in pCtxt ended so that its answer, or what is left of
// it, may still come (not for a stop, a lost port or the station's "not
// supported").
int32_t DCCT_LateAnswerMayFollow(const CommandCtxt* pCtxt);
// The end of the window after such a command (monotonic ms), written last
// at nWrittenMs, its wait over at nNowMs.
int64_t DCCT_LateWindowEndMs(const CommandCtxt* pCtxt, int64_t nWrittenMs, int64_t nNowMs);
// 1 when a frame read (its receive code; bBroadcast: with the LI-USB
// broadcast prefix) is one the station sends unasked, which no late answer
// can be: the broadcasts, and a loco taken over by another device.
int32_t DCCT_IsBroadcast(int32_t nRcvCode, int32_t bLiUsb, int32_t bBroadcast);
// Takes what the line brings until nEndMs (monotonic; a frame begun by
// then is read whole, and the line must be quiet for one header read
// after the last): a broadcast is filed as the idle listening files it,
// anything else is the late answer, dropped, counted among the
// ununderstood messages and written to the dump file. Ends at once on a
// stop or a lost port; a queued command does not end it.
void DCCT_TakeLateAnswers(plat::Window hWnd, plat::PortHandle hPort, int32_t bLiUsb, int64_t nEndMs);

// ---- the thread ---------------------------------------------------------------------------

// The thread body: sends the queued commands one at a time and listens for
// unsolicited frames in between. Returns only when asked to stop.
void DCCT_IFThreadFunc(plat::Window hWnd);
// What a frame read into pCtxt (nReadError, nRcvCode) means before any
// matching, for the wait for an answer and the idle listening alike: a
// read error ends it with DGI_COMP_READ_ERR (the last read error kept; the
// error report for an unknown command), an error answer of the station with
// its class's completion (the last receive code kept); DGI_COMP_NONE for a
// good frame.
int32_t DCCT_ClassifyRead(plat::Window hWnd, CommandCtxt* pCtxt, int32_t bExpectedResponse);
// A good frame read while the command waits: DGI_COMP_OK when it answers
// the command (or a broadcast completed a pending detector request),
// DGI_COMP_NONE when it was filed as unsolicited and the wait goes on.
// bBroadcast: the LI-USB broadcast prefix came with it.
int32_t DCCT_MatchFrame(plat::Window hWnd, CommandCtxt* pCtxt, int32_t bLiUsb, int32_t bBroadcast, int32_t bShowBytes);
// Waits for the answer of the command just written; 1 when it completed
// with DGI_COMP_OK, 0 for any other completion (in pCtxt->nCompletion).
int32_t DCCT_ScanForResponse(plat::Window hWnd, plat::PortHandle hPort, CommandCtxt* pCtxt, int32_t bLiUsb,
                             int32_t bShowBytes);
// One idle poll into the thread's own context; 1 when a frame or a read
// error was received, 0 when nothing came.
int32_t DCCT_LookForUnexpectedMessage(plat::Window hWnd, plat::PortHandle hPort, CommandCtxt* pCtxt, int32_t bLiUsb,
                                      int32_t bShowBytes);
// Files the frame of pCtxt on the message list (an acknowledgement is
// dropped); always 1.
int32_t DCCT_HandleUnexpectedMessage(plat::Window hWnd, CommandCtxt* pCtxt, int32_t nRcvCode, int32_t bOutOfSendCycle,
                                     int32_t bShowBytes);
// Reports the context's completion, read error and receive code: a box
// while error display is on, always a report in the dump file.
void DCCT_DisplayErrorMessage(plat::Window hWnd, const CommandCtxt* pCtxt, int32_t bExpectedResponse);

// ---- answer matching ------------------------------------------------------------------------

// 1 when the frame (its code and receive record) answers the command.
int32_t DCCU_IsExpectedResponse(int32_t nRcvCode, XpnCommand* pRcvCmd, const CommandCtxt* pCtxt);
// 1 when a feedback broadcast reports the accessory of the command.
int32_t DCCU_MatchAccessoryAddresses(const CommandCtxt* pCtxt, XpnCommand* pRcvCmd);
// 0-based item of a received address/data pair; a switching-decoder pair
// above group 63 is turned into a feedback-module pair (bit 0x40 of *pcData).
int32_t DCCU_RcvAccessoryAddress(uint8_t cAddress, uint8_t* pcData);
// 0-based output of an accessory operation (decoder address, operation byte).
int32_t DCCU_SndAccessoryOperAddress(uint8_t cAddress, uint8_t cOper);
// 0-based first item of the nibble an information request asks about.
int32_t DCCU_SndAccessoryInfoAddress(uint8_t cAddress, uint8_t cNibble);

// Error classes of station answers, tested in this order.
int32_t DCCU_ProtError(int32_t nRcvCode);
int32_t DCCU_ProgError(int32_t nRcvCode);
int32_t DCCU_MUDHError(int32_t nRcvCode);
int32_t DCCU_OperError(int32_t nRcvCode);
// The completion (4..7) of the first class that holds the code, else 0.
int32_t DCCU_ErrorCompletion(int32_t nRcvCode);

}  // namespace xpn
