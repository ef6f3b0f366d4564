// Ferlane's interface thread and what surrounds it: queueing and the
// hand-over to the host, the thread loop (send, wait, resend while busy),
// the answer matching and error classes, the idle listening, the filing of
// unsolicited frames, the error reports, and the thread's start and stop.
//
// Order: queueing and hand-over; error classes; answer matching; error
// report; unsolicited frames; what a read means (its class, the matching
// of a good frame); waiting for an answer; late answers; the thread loop;
// start and stop.
#include "dcc_thread.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "dcc_codec.h"
#include "dcc_detector.h"
#include "dcc_emul.h"
#include "dcc_port.h"
#include "if_thread.h"
#include "thread_turns.h"
#include "xpn_commands.h"

namespace xpn {

std::atomic<int32_t> bDisplayErrors{0};

namespace {

constexpr int32_t kInterfaceLiUsb = 4;
constexpr int32_t kIdleAttempts = 3;

core::InterfaceThread& xIfThread = xDccCtxt.xThread;

// The thread's own context for unsolicited frames; on no list.
CommandCtxt xIdleCtxt;

void DumpFifos() {
  DCCU_DumpDbgFifoToFile(DCCU_DumpFile());
  DCCU_DumpCmdFifoToFile(DCCU_DumpFile());
}

int32_t Tick() { return xDccCtxt.lTick.load(std::memory_order_relaxed); }

// Resume, power off and emergency stop: the station broadcasts after them,
// and an LI-USB may pass that broadcast as their only answer.
bool AnsweredByItsBroadcast(int32_t nSndCode) {
  return nSndCode == SND_RESUME_OPER_REQUEST || nSndCode == SND_STOP_ALL_OPERS_REQUEST ||
         nSndCode == SND_STOP_ALL_LOCOS_REQUEST;
}

}  // namespace

// ---- queueing and hand-over ----------------------------------------------------------

int32_t DCCT_ScheduleSndMsg(const CmdTag* pCmdTag, const SndMsg& xMsg) {
  // A code outside the table has no frame: it would go out as an empty record.
  if (xMsg.nSndCode < 0 || xMsg.nSndCode >= kNbSndCommands) return 0;
  int32_t bQueued = Lists::Schedule(pCmdTag ? pCmdTag->nWord : nullptr, xMsg.nPriority, [&](CommandCtxt& c) {
    DCCU_CopySndCommand(xMsg.nSndCode, xMsg.xData, &c);
    c.bShowBytes = xMsg.bShowBytes;
  });
  if (bQueued) DCCT_NotifyQueued();
  return bQueued;
}

int32_t DCCT_GetNextExpectedResponse(DgiResponse* pResponse) { return Lists::GetNextExpectedResponse(pResponse); }

int32_t DCCT_GetNextUnExpectedMessage(DgiMessage* pMessage) { return Lists::GetNextUnExpectedMessage(pMessage); }

// Ends the idle wait (on the port: through its wake-up, only while no frame
// is being read, so no broadcast is ever cut in the middle).
void DCCT_NotifyQueued() { xIfThread.Notify(); }

// ---- error classes ---------------------------------------------------------------------

int32_t DCCU_ProtError(int32_t nRcvCode) {
  switch (nRcvCode) {
    case RCV_PC_IF_ERROR:
    case RCV_IF_CS_ERROR:
    case RCV_UNKNOWN_COMM_ERROR:
    case RCV_NO_CS_TIME_SLOT:
    case RCV_IF_BUFFER_OVERFLOW: return 1;
    default: return 0;
  }
}

int32_t DCCU_ProgError(int32_t nRcvCode) {
  switch (nRcvCode) {
    case RCV_PROG_SHORT_CIRCUIT:
    case RCV_PROG_DATA_BYTE_NOT_FOUND:
    case RCV_PROG_CMDSTATION_BUSY: return 1;
    default: return 0;
  }
}

// The station's double-header errors (61 83..86) and multi-unit /
// double-header errors (E1 8x): they refuse the locomotive operation they
// answer, so they end it with the class's own completion instead of being
// taken for broadcasts.
int32_t DCCU_MUDHError(int32_t nRcvCode) {
  return nRcvCode == RCV_DOUBLE_HEADER_ERROR || nRcvCode == RCV_MU_DH_ERROR ? 1 : 0;
}

int32_t DCCU_OperError(int32_t nRcvCode) {
  switch (nRcvCode) {
    case RCV_TRANSFER_ERRORS:
    case RCV_CMD_STATION_BUSY:
    case RCV_UNSUPPORTED_COMMAND:
    case COMMAND_NOT_UNDERSTOOD: return 1;
    default: return 0;
  }
}

int32_t DCCU_ErrorCompletion(int32_t nRcvCode) {
  if (DCCU_ProtError(nRcvCode)) return DGI_COMP_PROT_ERR;
  if (DCCU_ProgError(nRcvCode)) return DGI_COMP_PROG_ERR;
  if (DCCU_MUDHError(nRcvCode)) return DGI_COMP_MUDH_ERR;
  if (DCCU_OperError(nRcvCode)) return DGI_COMP_OPER_ERR;
  return 0;
}

// ---- answer matching ----------------------------------------------------------------------

int32_t DCCU_RcvAccessoryAddress(uint8_t cAddress, uint8_t* pcData) {
  const int32_t nType = (*pcData & 0x60) / 32;
  const int32_t nNibble = (*pcData & 0x10) / 16;
  if (nType <= 1 && cAddress <= 63) return 4 * cAddress + 2 * nNibble;
  // Above group 63 only feedback modules exist.
  if (nType <= 1) *pcData |= 0x40;
  return 8 * cAddress + 4 * nNibble;
}

int32_t DCCU_SndAccessoryOperAddress(uint8_t cAddress, uint8_t cOper) { return 4 * cAddress + (cOper & 0x06) / 2; }

int32_t DCCU_SndAccessoryInfoAddress(uint8_t cAddress, uint8_t cNibble) {
  const int32_t nNibble = cNibble & 0x01;
  return cAddress <= 63 ? 4 * cAddress + 2 * nNibble : 8 * cAddress + 4 * nNibble;
}

int32_t DCCU_MatchAccessoryAddresses(const CommandCtxt* pCtxt, XpnCommand* pRcvCmd) {
  const XpnCommand& snd = pCtxt->xSndCmd;
  if (snd.nCode == SND_ACCESSORY_INFO_REQUEST) {
    if (pRcvCmd->nNbDataBytes != 2) return 0;
    const int32_t nItem = DCCU_RcvAccessoryAddress(pRcvCmd->xField[0].cValue, &pRcvCmd->xField[1].cValue);
    return nItem == DCCU_SndAccessoryInfoAddress(snd.xField[0].cValue, snd.xField[1].cValue) ? 1 : 0;
  }
  // An LI-USB tells broadcasts by their prefix: a broadcast never answers an
  // operation there.
  if (xDccCtxt.nInterfaceType == kInterfaceLiUsb) return 0;
  const int32_t nOutput = DCCU_SndAccessoryOperAddress(snd.xField[0].cValue, snd.xField[1].cValue);
  const int32_t nPairs = pRcvCmd->nNbDataBytes / 2;
  for (int32_t k = 0; k < nPairs && 2 * k + 1 < kNbFields; k++) {
    const int32_t nItem = DCCU_RcvAccessoryAddress(pRcvCmd->xField[2 * k].cValue, &pRcvCmd->xField[2 * k + 1].cValue);
    // Either turnout of the reported nibble.
    if (nOutput == nItem || nOutput == nItem + 1) return 1;
  }
  return 0;
}

int32_t DCCU_IsExpectedResponse(int32_t nRcvCode, XpnCommand* pRcvCmd, const CommandCtxt* pCtxt) {
  for (int32_t nListed : pCtxt->xSndCmd.nRcvCode) {
    if (nListed == RCV_NONE) break;
    if (nRcvCode == nListed) return 1;
    if (nRcvCode == RCV_FEEDBACK_BROADCAST && nListed == RCV_ACCESSORY_INFO &&
        DCCU_MatchAccessoryAddresses(pCtxt, pRcvCmd))
      return 1;
  }
  return 0;
}

// ---- error report -----------------------------------------------------------------------------

void DCCT_DisplayErrorMessage(plat::Window hWnd, const CommandCtxt* pCtxt, int32_t bExpectedResponse) {
  const char* sCompletion = DCCU_CompletionCodeStr(pCtxt->nCompletion);
  const char* sReadError = DCCU_RdErrorStr(pCtxt->nReadError);
  const char* sRcvCode = DCCU_RcvCmdMnemonicStr(pCtxt->nRcvCode);
  const char* sTitle = bExpectedResponse ? "EXPECTED RESPONSE ERROR!!" : "UNEXPECTED MESSAGE ERROR!!";

  if (bDisplayErrors.load()) {
    char sText[512];
    std::snprintf(sText, sizeof sText, "%s\nCompletion code : %s\nError code:       %s\nRead command:     %s\n", sTitle,
                  sCompletion, sReadError, sRcvCode);
    plat::MessageBox(hWnd, sText, "INTERFACE THREAD", plat::kMbOk | plat::kMbIconInformation);
    DCCU_DumpDbgFifo(hWnd);
  }

  xFifo.WriteToDumpFile("%s\ntime : %ld\nCompletion code : %s\nError code:       %s\nRead command:     %s\n", sTitle,
                        static_cast<long>(Tick()), sCompletion, sReadError, sRcvCode);
}

// ---- unsolicited frames -------------------------------------------------------------------------

int32_t DCCT_HandleUnexpectedMessage(plat::Window hWnd, CommandCtxt* pCtxt, int32_t nRcvCode, int32_t bOutOfSendCycle,
                                     int32_t bShowBytes) {
  if (nRcvCode == RCV_ACK) return 1;
  {
    plat::LockGuard guard(xDccCtxt.xLock);
    CommandCtxt* pMsg = DCCU_FileMessage(*pCtxt);
    if (pMsg != nullptr) pMsg->nCompletion = DGI_COMP_OK;
  }
  if (nRcvCode == RCV_FEEDBACK_BROADCAST) DCCU_UpdateDetectorArray(pCtxt);
  DCCU_SetLastFifoEntryAsBroadcast();
  if (bShowBytes)
    plat::MessageBox(hWnd, "",
                     bOutOfSendCycle ? "INTERFACE THREAD out of send cycle" : "INTERFACE THREAD within send cycle",
                     plat::kMbOk | plat::kMbIconInformation);
  return 1;
}

int32_t DCCT_LookForUnexpectedMessage(plat::Window hWnd, plat::PortHandle hPort, CommandCtxt* pCtxt, int32_t bLiUsb,
                                      int32_t bShowBytes) {
  DCCU_ClearCommandCtxt(pCtxt);
  int32_t bBroadcast = 0;
  pCtxt->nReadError = DCCT_ReadCommand(hWnd, hPort, &pCtxt->xRcvCmd, kIdleAttempts, 0, bLiUsb, &bBroadcast, bShowBytes);
  pCtxt->nRcvCode = pCtxt->xRcvCmd.nRcvCode[0];
  if (pCtxt->nReadError == DCC_RD_ERR_NO_HEADER) return 0;

  int32_t nCompletion = DCCT_ClassifyRead(hWnd, pCtxt, 0);
  if (nCompletion == DGI_COMP_NONE) {
    DCCT_HandleUnexpectedMessage(hWnd, pCtxt, pCtxt->nRcvCode, 1, bShowBytes);
    nCompletion = DGI_COMP_OK;
  }
  pCtxt->nCompletion = nCompletion;

  if (nCompletion != DGI_COMP_OK) {
    DCCT_DisplayErrorMessage(hWnd, pCtxt, 0);
    Lists::FileThreadError(*pCtxt);
  }
  return 1;
}

// ---- what a read means ------------------------------------------------------------------------------

int32_t DCCT_ClassifyRead(plat::Window hWnd, CommandCtxt* pCtxt, int32_t bExpectedResponse) {
  if (pCtxt->nReadError != DCC_RD_ERR_NONE) {
    xDccCtxt.nLastReadError = pCtxt->nReadError;
    pCtxt->nCompletion = DGI_COMP_READ_ERR;
    if (pCtxt->nReadError == DCC_RD_ERR_COMMAND_UNKNOWN) DCCT_DisplayErrorMessage(hWnd, pCtxt, bExpectedResponse);
    return DGI_COMP_READ_ERR;
  }
  const int32_t nError = DCCU_ErrorCompletion(pCtxt->nRcvCode);
  if (nError != 0) xDccCtxt.nLastRcvCode = pCtxt->nRcvCode;
  return nError;
}

int32_t DCCT_MatchFrame(plat::Window hWnd, CommandCtxt* pCtxt, int32_t bLiUsb, int32_t bBroadcast, int32_t bShowBytes) {
  int32_t nCompletion = DGI_COMP_NONE;
  bool bUnsolicited = false;
  if (bLiUsb && bBroadcast) {
    bUnsolicited = true;
    // The commands that cause a broadcast may be answered by it alone: it
    // answers them, and is filed as a message all the same.
    if (AnsweredByItsBroadcast(pCtxt->xSndCmd.nCode) &&
        DCCU_IsExpectedResponse(pCtxt->nRcvCode, &pCtxt->xRcvCmd, pCtxt)) {
      nCompletion = DGI_COMP_OK;
      pCtxt->lRcvTick = Tick();
    }
  } else if (DCCU_IsExpectedResponse(pCtxt->nRcvCode, &pCtxt->xRcvCmd, pCtxt)) {
    if (pCtxt->nRcvCode == RCV_ACCESSORY_INFO || pCtxt->nRcvCode == RCV_FEEDBACK_BROADCAST) {
      // A serial interface passes broadcasts like answers: the array
      // tells whether this one carries news or the state asked for.
      if (!bLiUsb && !DCCU_CheckFeedbackReceived(pCtxt)) {
        bUnsolicited = true;
      } else {
        nCompletion = DGI_COMP_OK;
        pCtxt->lRcvTick = Tick();
        DCCU_UpdateDetectorArray(pCtxt);
      }
    } else {
      nCompletion = DGI_COMP_OK;
      pCtxt->lRcvTick = Tick();
      // The station's broadcast that follows, made up in emulation.
      if (bEmulate && AnsweredByItsBroadcast(pCtxt->xSndCmd.nCode)) DCCE_GenerateBroadcastEvent(pCtxt->xSndCmd.nCode);
    }
  } else {
    bUnsolicited = true;
  }

  if (bUnsolicited) {
    if (pCtxt->nRcvCode == RCV_ACCESSORY_INFO) pCtxt->nRcvCode = RCV_FEEDBACK_BROADCAST;
    DCCT_HandleUnexpectedMessage(hWnd, pCtxt, pCtxt->xRcvCmd.nRcvCode[0], 0, bShowBytes);
    // A broadcast may have completed a pending detector request.
    if (pCtxt->nState == STATE_FEEDBACK_ANSWERED) nCompletion = DGI_COMP_OK;
  }
  return nCompletion;
}

// ---- waiting for an answer -------------------------------------------------------------------------

namespace {

// The wait is given up: the server is going down (quietly), or the device
// has gone and no answer can come (the last read error kept). True then,
// with the command's outcome set.
bool WaitGivenUp(CommandCtxt* pCtxt) {
  const bool bStop = xIfThread.StopRequested();
  if (!bStop && !DCCU_PortLoss().Lost()) return false;
  pCtxt->nReadError = DCC_RD_ERR_NO_HEADER;
  pCtxt->nCompletion = DGI_COMP_READ_ERR;
  if (!bStop) xDccCtxt.nLastReadError = pCtxt->nReadError;
  return true;
}

// Header reads left of the command's budget. The budget counts host ticks
// (each one that passes while the command waits uses it up; the tick wraps
// like any 32-bit count); a host whose tick stands still, and a station
// that keeps talking, must not hold the queue for ever: none is left after
// the wall-clock bound either.
int32_t AttemptsLeft(const CommandCtxt* pCtxt, int64_t nDeadline) {
  const int32_t lTick = Tick();
  const int64_t nElapsed = core::TickDifference(lTick, pCtxt->lSendTick);
  int32_t nRemaining =
      static_cast<int32_t>(std::clamp<int64_t>(pCtxt->xSndCmd.nTimeOut - nElapsed, INT32_MIN, INT32_MAX));
  if (plat::MonotonicMs() >= nDeadline) nRemaining = 0;
  if (lTick != pCtxt->lSendTick) {
    char sText[96];
    std::snprintf(sText, sizeof sText, "retry - send tick %ld, Nb iters %d", static_cast<long>(pCtxt->lSendTick),
                  nRemaining);
    DCCU_DumpLine(sText);
  }
  return nRemaining;
}

}  // namespace

int32_t DCCT_ScanForResponse(plat::Window hWnd, plat::PortHandle hPort, CommandCtxt* pCtxt, int32_t bLiUsb,
                             int32_t bShowBytes) {
  const int64_t nDeadline = plat::MonotonicMs() + DCCT_WallClockBoundMs(pCtxt->xSndCmd.nTimeOut);
  int32_t nCompletion = DGI_COMP_NONE;
  while (nCompletion == DGI_COMP_NONE) {
    if (WaitGivenUp(pCtxt)) return 0;
    const int32_t nAttempts = AttemptsLeft(pCtxt, nDeadline);
    int32_t bBroadcast = 0;
    if (nAttempts > 0) {
      pCtxt->nReadError = DCCT_ReadCommand(hWnd, hPort, &pCtxt->xRcvCmd, nAttempts, 1, bLiUsb, &bBroadcast, bShowBytes);
      pCtxt->nRcvCode = pCtxt->xRcvCmd.nRcvCode[0];
    } else {
      DCCU_DumpLine("no response / time-out");
      pCtxt->nReadError = DCC_RD_ERR_NO_HEADER;
      pCtxt->nRcvCode = RCV_NONE;
    }
    nCompletion = DCCT_ClassifyRead(hWnd, pCtxt, 1);
    if (nCompletion == DGI_COMP_NONE) nCompletion = DCCT_MatchFrame(hWnd, pCtxt, bLiUsb, bBroadcast, bShowBytes);
    pCtxt->nCompletion = nCompletion;
  }
  return nCompletion == DGI_COMP_OK ? 1 : 0;
}

// ---- late answers -----------------------------------------------------------------------------------

namespace {

// Power is known off only from the station's own broadcasts.
void NotePower(int32_t nRcvCode) {
  if (nRcvCode == RCV_NORMAL_OPER_RESUMED) xDccCtxt.bTrackPowerOff = 0;
  if (nRcvCode == RCV_TRACK_POWER_OFF) xDccCtxt.bTrackPowerOff = 1;
}

// The frame of a read as its bytes, for the dump file: header and data of a
// good frame, the raw bytes kept of a failed read.
std::string FrameBytes(const CommandCtxt* pCtxt) {
  const XpnCommand& rcv = pCtxt->xRcvCmd;
  std::string s;
  char sByte[4];
  auto add = [&](uint8_t c) {
    std::snprintf(sByte, sizeof sByte, "%s%02X", s.empty() ? "" : " ", c);
    s += sByte;
  };
  if (pCtxt->nReadError != DCC_RD_ERR_NONE) {
    for (int32_t i = 0; i < rcv.nNbBytesRead && i < kNbFields; i++) add(rcv.xField[i].cValue);
    return s;
  }
  add(static_cast<uint8_t>(rcv.cHeader | (rcv.nNbDataBytes & 0x0F)));
  for (int32_t i = 0; i < rcv.nNbDataBytes && i < kNbFields; i++) add(rcv.xField[i].cValue);
  return s;
}

// A queued command does not end the window: only bytes, its end or a stop.
bool NothingPending() { return false; }

// One frame of the window (bytes are there); into the thread's own context.
void TakeLateFrame(plat::Window hWnd, plat::PortHandle hPort, int32_t bLiUsb) {
  CommandCtxt* p = &xIdleCtxt;
  DCCU_ClearCommandCtxt(p);
  int32_t bBroadcast = 0;
  p->nReadError = DCCT_ReadCommand(hWnd, hPort, &p->xRcvCmd, kIdleAttempts, 0, bLiUsb, &bBroadcast, 0);
  p->nRcvCode = p->xRcvCmd.nRcvCode[0];
  if (p->nReadError == DCC_RD_ERR_NO_HEADER) return;
  if (p->nReadError == DCC_RD_ERR_NONE && DCCT_IsBroadcast(p->nRcvCode, bLiUsb, bBroadcast)) {
    DCCT_HandleUnexpectedMessage(hWnd, p, p->nRcvCode, 1, 0);
    NotePower(p->nRcvCode);
    return;
  }
  {
    plat::LockGuard guard(xDccCtxt.xLock);
    xDccCtxt.lNbUnunderstoodMsg++;
  }
  const char* sWhat =
      p->nReadError != DCC_RD_ERR_NONE ? DCCU_RdErrorStr(p->nReadError) : DCCU_RcvCmdMnemonicStr(p->nRcvCode);
  char sText[160];
  std::snprintf(sText, sizeof sText, "late answer dropped: %s (%s)", FrameBytes(p).c_str(), sWhat);
  DCCU_DumpLine(sText);
}

}  // namespace

int32_t DCCT_LateAnswerMayFollow(const CommandCtxt* pCtxt) {
  if (pCtxt->nCompletion != DGI_COMP_READ_ERR || pCtxt->nReadError == DCC_RD_ERR_UNSUPPORTED_COMMAND) return 0;
  return xIfThread.StopRequested() || DCCU_PortLoss().Lost() ? 0 : 1;
}

int64_t DCCT_LateWindowEndMs(const CommandCtxt* pCtxt, int64_t nWrittenMs, int64_t nNowMs) {
  const int64_t nOneRead = kOperConstantMs;
  if (pCtxt->nReadError != DCC_RD_ERR_NO_HEADER) return nNowMs + nOneRead;
  const int64_t nBudget = std::max(pCtxt->xSndCmd.nTimeOut, 0);
  const int64_t nEndMs = nWrittenMs + (nBudget + std::min<int64_t>(nBudget, kLateWindowReads) + 1) * nOneRead;
  return std::max(nEndMs, nNowMs + nOneRead);
}

int32_t DCCT_IsBroadcast(int32_t nRcvCode, int32_t bLiUsb, int32_t bBroadcast) {
  // Sent to this PC alone, but never asked for.
  if (nRcvCode == RCV_LOCO_OPER_BY_ANOTHER_DEVICE) return 1;
  if (bLiUsb) return bBroadcast ? 1 : 0;
  switch (nRcvCode) {
    case RCV_NORMAL_OPER_RESUMED:
    case RCV_TRACK_POWER_OFF:
    case RCV_EMERGENCY_STOP:
    case RCV_SERVICE_MODE_ENTRY:
    case RCV_FEEDBACK_BROADCAST: return 1;
    default: return 0;
  }
}

void DCCT_TakeLateAnswers(plat::Window hWnd, plat::PortHandle hPort, int32_t bLiUsb, int64_t nEndMs) {
  // A station that keeps talking does not hold the queue for ever.
  const int64_t nLimitMs = nEndMs + int64_t(kLateWindowReads) * kOperConstantMs;
  while (!xIfThread.StopRequested() && !DCCU_PortLoss().Lost()) {
    const int64_t nLeft = nEndMs - plat::MonotonicMs();
    if (nLeft <= 0) return;
    const plat::WaitResult r =
        xDccCtxt.Port().WaitForBytes(xIfThread, hPort, static_cast<uint32_t>(nLeft), &NothingPending);
    if (r == plat::WaitResult::Failed) {
      DCCU_PortLoss().NoteFailure();
      return;
    }
    // Nothing came till the end (the emulation makes no late answer up:
    // its wait ends at once); woken for a queued command, it waits on.
    if (r == plat::WaitResult::TimedOut) return;
    if (r != plat::WaitResult::Readable) continue;
    TakeLateFrame(hWnd, hPort, bLiUsb);
    nEndMs = std::min(nLimitMs, std::max(nEndMs, plat::MonotonicMs() + int64_t(kOperConstantMs)));
  }
}

// ---- the thread loop ----------------------------------------------------------------------------------

namespace {

bool Pending() { return Lists::PendingCount() > 0; }

// When the last command got no good answer: the end of the window after it
// (monotonic ms), else 0. The interface thread's alone.
int64_t nLateWindowEndMs = 0;

// Nothing queued: wait until the station says something (a new command or
// a stop ends the wait at once), then read it with the poll profile.
void IdleTurn(plat::Window hWnd, plat::PortHandle hPort, int32_t bLiUsb) {
  const plat::WaitResult r = xDccCtxt.Port().WaitForBytes(xIfThread, hPort, core::kIdleWaitMs, &Pending);
  if (r == plat::WaitResult::Failed) DCCU_PortLoss().NoteFailure();
  if (r != plat::WaitResult::Readable) return;
  if (DCCT_LookForUnexpectedMessage(hWnd, hPort, &xIdleCtxt, bLiUsb, 0) != 1) return;
  NotePower(xIdleCtxt.nRcvCode);
}

// The window after a command that got no good answer, before the next
// command is even taken from the list (nothing waits to be sent meanwhile
// that a broadcast could complete); true when it took the turn.
bool LateAnswerTurn(plat::Window hWnd, plat::PortHandle hPort, int32_t bLiUsb) {
  if (nLateWindowEndMs == 0) return false;
  const int64_t nEndMs = nLateWindowEndMs;
  nLateWindowEndMs = 0;
  DCCT_TakeLateAnswers(hWnd, hPort, bLiUsb, nEndMs);
  return true;
}

// Writes the command and waits for its answer, again while the station is
// busy; leaves the completion in the context.
void RunCommand(plat::Window hWnd, plat::PortHandle hPort, CommandCtxt* p, int32_t bLiUsb) {
  int32_t nResends = 0;
  for (;;) {
    if (!DCCT_SendCommand(hWnd, hPort, &p->xSndCmd, bLiUsb, p->bShowBytes)) {
      p->nCompletion = DGI_COMP_WRITE_FAILED;  // reported with the code it ends with
      DCCT_DisplayErrorMessage(hWnd, p, 1);
      DumpFifos();
      return;
    }
    const int64_t nWrittenMs = plat::MonotonicMs();
    p->lSendTick = Tick();
    if (DCCT_ScanForResponse(hWnd, hPort, p, bLiUsb, p->bShowBytes)) {
      Lists::MarkAnswered(p);
      return;
    }
    if (xIfThread.StopRequested()) return;
    // A station that stays busy must not hold every command behind this one.
    if (p->nRcvCode == RCV_CMD_STATION_BUSY && !xDccCtxt.bTrackPowerOff && nResends < kMaxBusyResends) {
      nResends++;
      xDccCtxt.lNbBusyMsg++;
      continue;
    }
    DCCT_DisplayErrorMessage(hWnd, p, 1);
    DumpFifos();
    Lists::MarkAnswered(p);
    if (DCCT_LateAnswerMayFollow(p)) nLateWindowEndMs = DCCT_LateWindowEndMs(p, nWrittenMs, plat::MonotonicMs());
    return;
  }
}

// The port's device has gone: reported once (dump file, the box when
// errors are shown, the error list), every queued command ends unsent, and
// the port is opened again about once a second until the device is back.
void LostPortTurn(plat::Window hWnd, plat::PortHandle hPort) {
  DCCU_PortLoss().LostPortTurn<Lists>(
      xIfThread, hWnd, hPort, &DCCU_DumpLine, bDisplayErrors.load() != 0, DGI_COMP_READ_ERR, DCC_RD_ERR_NO_HEADER,
      [](CommandCtxt& c) { c.nCompletion = DGI_COMP_WRITE_FAILED; },
      [hPort] {
        DCCU_SetTimeOut(hPort, kOperIntervalMs, kOperConstantMs);
        constexpr uint32_t kPurgeAll =
            plat::kPurgeRxAbort | plat::kPurgeRxClear | plat::kPurgeTxAbort | plat::kPurgeTxClear;
        xDccCtxt.Port().Purge(hPort, kPurgeAll);
        DCCU_DumpLine("port back: carrying on");
      });
}

}  // namespace

void DCCT_IFThreadFunc(plat::Window hWnd) {
  const plat::PortHandle hPort = xDccCtxt.hComPort;
  const int32_t bLiUsb = xDccCtxt.nInterfaceType == kInterfaceLiUsb ? 1 : 0;
  core::RunThreadTurns<Lists>(
      xIfThread, DCCU_PortLoss(), [&] { LostPortTurn(hWnd, hPort); }, [&] { IdleTurn(hWnd, hPort, bLiUsb); },
      [&](CommandCtxt* p) { RunCommand(hWnd, hPort, p, bLiUsb); }, [&] { return LateAnswerTurn(hWnd, hPort, bLiUsb); });
}

// ---- start and stop ----------------------------------------------------------------------------------------

namespace {

void WakeThePort() { xDccCtxt.Port().Wake(xDccCtxt.hComPort); }

}  // namespace

int32_t DCCT_StartIFThread(plat::Window hWnd, plat::PortHandle hPort, int32_t nInterfaceType) {
  return core::StartDriverThread(xDccCtxt, &DCCT_IFThreadFunc, hWnd, hPort, &WakeThePort,
                                 [nInterfaceType] {
                                   xDccCtxt.nInterfaceType = nInterfaceType;
                                   xDccCtxt.bTrackPowerOff = 0;
                                   nLateWindowEndMs = 0;
                                   DCCU_PortLoss().Reset();
                                 })
             ? 1
             : 0;
}

int32_t DCCT_StopIFThread() { return core::StopDriverThread(xDccCtxt) ? 1 : 0; }

int32_t DCCT_IsIFThreadRunning() { return xIfThread.IsRunning() ? 1 : 0; }

}  // namespace xpn
