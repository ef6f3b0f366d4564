// Tramvel's interface-thread module: queueing, the hand-over to the host
// and the trace of each collection; the thread with its standalone answers,
// side effects, event messages, unasked reports, idle listening and error
// reports; its start and stop. (Writing and reading: dccpp_thread_io.cpp.)
//
// Order: queueing; hand-over; collection trace (list hooks); event
// messages and unasked reports; standalone and extra handling; error
// report; the thread loop; start and stop.
#include "dccpp_thread.h"

#include "dccpp_commands.h"
#include "dccpp_port.h"
#include "dccpp_specific.h"
#include "if_thread.h"
#include "thread_turns.h"

namespace dccpp {

std::atomic<int32_t> bDisplayErrors{0};

namespace {

core::InterfaceThread& xIfThread = xDccCtxt.xThread;

// The thread's own context for unasked reports; on no list.
CommandCtxt xIdleCtxt;

void NotifyQueued() { xIfThread.Notify(); }

}  // namespace

// ---- queueing -------------------------------------------------------------------------

SndMsg DCPT_SndMsg(int32_t nSndCode, int32_t nCmdType, uint32_t nPriority, std::initializer_list<int32_t> xWords) {
  SndMsg xMsg{nSndCode, nCmdType, nPriority};
  for (int32_t nWord : xWords) {
    if (xMsg.nNbData == kNbParams) break;
    xMsg.xData[xMsg.nNbData++] = nWord;
  }
  return xMsg;
}

int32_t DCPT_ScheduleSndMsg(const CmdTag* pCmdTag, const SndMsg& xMsg) {
  // A code outside the table would give the thread a command it cannot write.
  if (xMsg.nSndCode < 0 || xMsg.nSndCode >= kNbSndCommands) return 0;
  const int32_t bQueued = Lists::Schedule(pCmdTag ? pCmdTag->nWord : nullptr, xMsg.nPriority, [&](CommandCtxt& c) {
    c.nSndCode = xMsg.nSndCode;
    c.nCmdType = xMsg.nCmdType;
    if (xMsg.nCmdType == CMD_TYPE_LOCAL) xDccCtxt.lNbLocalCmdSent++;
    else xDccCtxt.lNbUserCmdSent++;
    DCPU_CopySndCommand(xMsg.nSndCode, xMsg.nNbData, xMsg.xData, &c);
    c.bShowBytes = xMsg.bShowBytes;
  });
  if (bQueued) NotifyQueued();
  return bQueued;
}

// ---- hand-over ----------------------------------------------------------------------------

int32_t DCPT_GetNextExpectedResponse(DgiResponse* pResponse) { return Lists::GetNextExpectedResponse(pResponse); }

int32_t DCPT_GetNextUnExpectedMessage(DgiMessage* pMessage) { return Lists::GetNextUnExpectedMessage(pMessage); }

// ---- collection trace (list hooks) ----------------------------------------------------------

namespace {

// The trace of the look in progress, kept by the hooks below (the look
// holds the driver's lock throughout) and handed to the debug trace as one
// note when the context has been handed over or cleared away: the look
// formats and writes nothing itself.
CollectionNote xLook;

void NoteLook(int32_t nFlag) {
  xLook.nFlags |= nFlag;
  DCPU_PrintDebugNote(xLook);
  xLook.nFlags = 0;
}

}  // namespace

void ListTraits::OnCollect(const CommandCtxt& c) {
  xLook = {kNoteCollected, c.nSndCode, c.lCmdId, c.nCmdType, c.nRcvCode, c.nCompletion};
}

void ListTraits::OnError(const CommandCtxt&) { xLook.nFlags |= kNoteError; }

void ListTraits::OnSkip(const CommandCtxt&) { NoteLook(kNoteSkipped); }

void ListTraits::OnForward(const CommandCtxt&) { NoteLook(kNoteForwarded); }

int32_t ListTraits::DecodeResponse(CommandCtxt& c, DgiResponse& r) {
  // The mapping traces lines of its own: the look's first line goes before.
  NoteLook(0);
  int32_t nRcvCode = DCPU_MapResponseToGeneric(&r, &c, c.nRcvCode);
  xLook.nFlags = kNoteMapped;
  return nRcvCode;
}

// The event code is in word 9 before the mapping looks at the message.
void ListTraits::DecodeMessage(CommandCtxt& c, DgiMessage& m) {
  m.nRcvCode = c.nRcvCode;
  DCPU_MapMessageToGeneric(&m, &c);
}

// ---- event messages and unasked reports -------------------------------------------------

int32_t DCPT_GenerateEventMessage(int32_t nRcvCode) {
  if (nRcvCode == RCV_ACK) return 1;
  plat::LockGuard guard(xDccCtxt.xLock);
  CommandCtxtEnv& list = xDccCtxt.xMsgList;
  if (list.nNbCtxt >= core::kMsgListLimit) {
    xDccCtxt.lNbMsgOverflows++;
    DCPU_DetachCommandCtxt(&list);
  }
  CommandCtxt* p = DCPU_NewCommandCtxt(&list, 0);
  if (p == nullptr) {
    xDccCtxt.lNbMsgOverflows++;  // the heap refused: as if the list were full
    return 1;
  }
  p->nRcvCode = nRcvCode & 0xFF;
  p->nCompletion = DGI_COMP_OK;
  p->nCmdType = CMD_TYPE_EVENT;
  const uint8_t cCode = static_cast<uint8_t>(nRcvCode & 0xFF);
  DCPU_CopyBufferToFifo(&cCode, 1, 0, 1, CMD_TYPE_EVENT);
  xDccCtxt.lNbMsgReceived++;
  return 1;
}

namespace {

// A power report: the status word follows it. A DCC-EX station reports a
// change in several frames (one per track and one for all): only the
// change is a message for the host. Every report of a stock station is.
void PowerReport(int32_t nPowerState, int32_t nEvent) {
  const bool bChanged = xDccCtxt.nPowerState.load() != nPowerState;
  DCPU_SetPowerState(nPowerState);
  if (bChanged || !DCPU_IsDccEx()) DCPT_GenerateEventMessage(nEvent);
}

void FeedbackIfMarked() {
  if (!DCPS_S88StateChanged()) return;
  DCPT_GenerateEventMessage(RCV_FEEDBACK_BROADCAST);
  DCPU_PrintDebugMessage("feedback forwarded");
}

// A DCC-EX sensor that changed: its detector input, as an S88 input would.
void SensorReport(const char* sText) {
  int32_t nId = 0, bActive = 0;
  if (DCPU_ReadSensorReport(sText, &nId, &bActive) && DCPS_SetSensor(nId, bActive)) FeedbackIfMarked();
}

// ---- restarts (the thread's own state) ------------------------------------------------------

int64_t nLastStartUpMs = 0;  // the last frame of the start-up text seen; 0: none
bool bBooting = false;       // a DCC-EX station's first line came, its banner not yet

bool WithinRestart(int64_t nNow) { return nLastStartUpMs != 0 && nNow - nLastStartUpMs < kRestartWindowMs; }

// The station has come out of a restart with nothing of the driver's: the
// track power off, no locos in its registers, no S88 set-up.
void HandleRestart(const char* sText) {
  xDccCtxt.lNbRestarts++;
  DCPU_PrintDebugFormat("station restarted: %s", sText);
  DCPU_DumpLine("station restarted");
  {
    plat::LockGuard guard(xDccCtxt.xLock);  // the requests keep the loco memory under it
    DCPS_ForgetRegisters();
  }
  DCPU_SetPowerState(POWER_OFF);
  DCPT_GenerateEventMessage(RCV_TRACK_POWER_OFF);
  DCPS_InitS88();
}

}  // namespace

int32_t DCPT_StationRestarted(const char* sText) {
  const int64_t nNow = plat::MonotonicMs();
  const bool bNew = !WithinRestart(nNow);
  nLastStartUpMs = nNow;
  if (DCPT_IsBanner(sText)) bBooting = false;
  else if (DCPT_IsFirstStartUpLine(sText)) bBooting = true;
  if (bNew) HandleRestart(sText);
  return bNew ? 1 : 0;
}

void DCPT_ForgetRestarts() {
  nLastStartUpMs = 0;
  bBooting = false;
}

int32_t DCPT_RestartInProgress() { return bBooting && WithinRestart(plat::MonotonicMs()) ? 1 : 0; }

void DCPT_HandleUnexpectedMessage(CommandCtxt*, int32_t nRcvCode, char* sText) {
  switch (nRcvCode) {
    case RCV_NORMAL_OPER_RESUMED: PowerReport(POWER_ON, RCV_NORMAL_OPER_RESUMED); break;
    case RCV_TRACK_POWER_OFF:
    case RCV_P2_REPORT: PowerReport(POWER_OFF, RCV_TRACK_POWER_OFF); break;
    case RCV_P3_REPORT:
      // The programming track's short circuit: the track power stays.
      DCPT_GenerateEventMessage(RCV_TRACK_POWER_OFF);
      break;
    case RCV_S88_STATE:
      DCPU_PrintDebugMessage("Hangle U M");
      if (DCPS_ExtractS88State(sText)) FeedbackIfMarked();
      break;
    case RCV_Q_REPORT:
    case RCV_LOWER_Q_REPORT:
      if (DCPU_IsDccEx()) SensorReport(sText);
      break;
    case RCV_STATION_FRAME:
      xDccCtxt.lNbStationFrames++;
      // A restart's text goes on (a DCC-EX station probing its Wi-Fi).
      if (DCPT_RestartInProgress()) nLastStartUpMs = plat::MonotonicMs();
      break;
    case RCV_STATION_RESTART: DCPT_StationRestarted(sText); break;
    default: break;  // a stock station's Q and q reports, failure answers: nothing to do
  }
}

int32_t DCPT_LookForUnexpectedMessage(plat::Window hWnd, plat::PortHandle hPort, CommandCtxt* pScratch) {
  char sAnswer[kAnswerBufferSize];
  // "___" opens no answer: every power or S88 report counts as unasked.
  const int32_t nResult = DCPT_ReadCommand(hWnd, hPort, &pScratch->xRcvCmd, sAnswer, 0, RCV_NONE, "___", 0);
  if (nResult == E_UNXP_RESP) DCPT_HandleUnexpectedMessage(pScratch, pScratch->xRcvCmd.nRcvCode[0], sAnswer);
  DCPU_SetTimeOut(hPort, kOperConstantMs);
  return nResult == E_UNXP_RESP ? 1 : 0;
}

// ---- standalone and extra handling ---------------------------------------------------------

namespace {

struct StandaloneRow {
  int32_t nSndCode;
  int32_t nRcvCode;
};

// Answered from the driver's own state with completion DGI_COMP_OK and, but
// for the CV result, read error 0; the data are taken when the host
// collects the answer.
constexpr StandaloneRow kStandaloneRows[] = {
    {SND_STOP_ALL_LOCOS_REQUEST, RCV_ACK},
    {SND_ENTER_SERVICE_MODE, RCV_ACK},
    {SND_EXIT_SERVICE_MODE, RCV_ACK},
    {SND_ACCESSORY_OPER, RCV_ACK},
    {SND_SERVICE_MODE_EVENT_REQUEST, RCV_SRVC_MODE_RESP_DIRECT_CV},
    {SND_CMDSTATION_STATUS_REQUEST, RCV_CMDSTATION_STATUS},
    {SND_ACCESSORY_INFO_REQUEST, RCV_ACCESSORY_INFO},
    {SND_DETECTOR_INFO_REQUEST, RCV_DETECTOR_INFO},
};

}  // namespace

void DCPT_PerformStandaloneHandling(plat::Window, CommandCtxt* p) {
  DCPU_PrintDebugFormat("standalone handling cmd %d (%ld)", p->nSndCode, static_cast<long>(p->lCmdId));
  for (const StandaloneRow& r : kStandaloneRows) {
    if (r.nSndCode != p->nSndCode) continue;
    p->nReadError = 0;
    p->nRcvCode = r.nRcvCode;
    p->nCompletion = DGI_COMP_OK;
    if (r.nSndCode == SND_SERVICE_MODE_EVENT_REQUEST) {
      p->nReadError = nCurrentCVError.load();
      p->xRcvCmd.nParam[0] = cCurrentCVValue.load();
    } else if (r.nSndCode == SND_CMDSTATION_STATUS_REQUEST) {
      DCPU_PrintDebugFormat("Command station status request cmd %d (%ld) response %d", p->nSndCode,
                            static_cast<long>(p->lCmdId), p->nRcvCode);
    }
    break;
  }
  // Any other code (the version request) keeps its fields: no completion.
  const uint8_t cCode = static_cast<uint8_t>(p->nSndCode);
  DCPU_CopyBufferToFifo(&cCode, 1, 1, 0, CMD_TYPE_STANDALONE);
}

void DCPT_PerformExtraHandling(plat::Window, CommandCtxt* p) {
  // A command the station lost in a restart did nothing: the restart has
  // told the power already.
  const bool bLost = p->nReadError == E_BOOT_CMD;
  switch (p->nSndCode) {
    case SND_RESUME_OPER_REQUEST:
      if (bLost) break;
      DCPT_GenerateEventMessage(RCV_NORMAL_OPER_RESUMED);
      xDccCtxt.bEmergencyStopInForce = 0;
      DCPU_SetPowerState(POWER_ON);
      break;
    case SND_STOP_ALL_OPERS_REQUEST:
      if (bLost) break;
      DCPT_GenerateEventMessage(RCV_TRACK_POWER_OFF);
      DCPU_SetPowerState(POWER_OFF);
      break;
    case SND_STOP_ALL_LOCOS_REQUEST:
      DCPT_GenerateEventMessage(RCV_EMERGENCY_STOP);
      xDccCtxt.bEmergencyStopInForce = 1;
      break;
    case SND_DIRECT_CV_READ:
      if (bLost) {
        // Lost in a restart: the read fails as such, and its result is
        // "not found".
        nCurrentCVError = E_BOOT_CMD;
        cCurrentCVValue = 0;
      } else {
        // The read ends as a plain acknowledgement: its outcome goes to the
        // host with the later result request.
        p->nRcvCode = RCV_ACK;
        p->nCompletion = DGI_COMP_OK;
        nCurrentCVError = p->nReadError != 0 ? E_UNXP_RESP : 0;
        if (p->nReadError != 0) {
          cCurrentCVValue = 0;
          p->nReadError = 0;
        }
      }
      DCPU_PrintDebugFormat("extra handling cmd %d (%ld) error %d cvalue %02X", p->nSndCode,
                            static_cast<long>(p->lCmdId), nCurrentCVError.load(), p->xRcvCmd.nParam[0]);
      break;
    case SND_DETECTOR_INFO_REQUEST: DCPS_S88UpdateRequest(); break;
    default: break;
  }
}

// ---- error report --------------------------------------------------------------------------

void DCPT_DisplayErrorMessage(plat::Window hWnd, const CommandCtxt* p) {
  const char* sCompletion = DCPU_CompletionCodeStr(p->nCompletion);
  const char* sReadError = DCPU_RdErrorStr(p->nReadError);
  const char* sRcvCode = DCPU_RcvCmdMnemonicStr(p->nRcvCode);
  if (bDisplayErrors.load()) {
    char sText[512];
    std::snprintf(sText, sizeof sText, "ERROR!!\nCompletion code : %s\nError code:       %s\nRead command:     %s\n",
                  sCompletion, sReadError, sRcvCode);
    plat::MessageBox(hWnd, sText, "INTERFACE THREAD", plat::kMbOk | plat::kMbIconInformation);
    DCPU_DumpDbgFifo(hWnd);
  }
  xFifo.WriteToDumpFile("ERROR!!\ntime : %ld\nCompletion code : %s\nError code:       %s\nRead command:     %s\n",
                        static_cast<long>(xDccCtxt.lTick.load()), sCompletion, sReadError, sRcvCode);
}

// ---- the thread loop -----------------------------------------------------------------------

namespace {

bool Pending() { return Lists::PendingCount() > 0; }

// Nothing queued: wait for the station to say something (a new command or
// a stop ends the wait at once), and read what it said.
void IdleTurn(plat::Window hWnd, plat::PortHandle hPort) {
  const plat::WaitResult r = xDccCtxt.Port().WaitForBytes(xIfThread, hPort, core::kIdleWaitMs, &Pending);
  if (r == plat::WaitResult::Failed) DCPU_PortLoss().NoteFailure();
  if (r != plat::WaitResult::Readable) return;
  DCPT_LookForUnexpectedMessage(hWnd, hPort, &xIdleCtxt);
}

// The failure of a command: the reports, the FIFOs in the dump file.
void CommandFailed(plat::Window hWnd, CommandCtxt* p) {
  DCPU_PrintDebugFormat("cmd %d %08X (%ld) response problem", p->nSndCode,
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)), static_cast<long>(p->lCmdId));
  DCPT_DisplayErrorMessage(hWnd, p);
  DCPU_DumpDbgFifoToFile(DCPU_DumpFile());
  DCPU_DumpCmdFifoToFile(DCPU_DumpFile());
}

// A command whose answer may take seconds (a CV read or write on the
// programming track) has its lines so far written before the wait: a trace
// read meanwhile shows what the driver waits for. The others' lines go out
// in one write once they are over.
void WriteTraceBeforeALongWait(const CommandCtxt* p) {
  constexpr int32_t kLongWaitFactor = 10;  // time-out factors of 100 ms: a second
  if (p->xSndCmd.nTimeOut >= kLongWaitFactor) DCPU_FlushDebugTrace();
}

// Writes the command (again while the write fails, a few times) and waits
// for its answer; false when the stop cut it short.
bool RunCommand(plat::Window hWnd, plat::PortHandle hPort, CommandCtxt* p) {
  // A DCC-EX station that restarts reads its line only once its start-up
  // text is out: that text is read to its banner first.
  while (DCPT_RestartInProgress() && !xIfThread.StopRequested()) DCPT_LookForUnexpectedMessage(hWnd, hPort, &xIdleCtxt);
  int nWrites = 1;
  while (!DCPT_SendCommand(hWnd, hPort, p)) {
    if (xIfThread.StopRequested()) return false;
    // A dead port must not hold the queue for ever: the command fails as
    // one without an answer (at once when the device has gone).
    if (nWrites++ >= kMaxWriteAttempts || DCPU_PortLoss().Lost()) {
      p->nReadError = E_NO_RESP;
      p->nCompletion = DGI_COMP_READ_ERR;
      xDccCtxt.nLastReadError = E_NO_RESP;
      CommandFailed(hWnd, p);
      Lists::MarkAnswered(p);
      return true;
    }
  }
  WriteTraceBeforeALongWait(p);
  if (DCPT_ScanForResponse(hWnd, hPort, p)) {
    DCPU_PrintDebugFormat("cmd %d (%ld) response received OK completion %d", p->nSndCode, static_cast<long>(p->lCmdId),
                          p->nCompletion);
  } else {
    if (xIfThread.StopRequested()) return false;
    CommandFailed(hWnd, p);
  }
  Lists::MarkAnswered(p);
  return true;
}

// The station's line as the start-up leaves it, on a port opened again:
// the break sequence (the station restarts), the operating time-out and
// the S88 set-up. A stop ends it at once.
void ResumeOnNewPort(plat::PortHandle hPort) {
  DCPU_SetTimeOut(hPort, kOperConstantMs);
  auto pause = [](uint32_t nMs) { return xIfThread.PauseUnlessStopped(static_cast<int>(nMs)); };
  if (!DCPI_SendBreakSequence(hPort, pause)) return;
  xDccCtxt.Port().Purge(hPort, plat::kPurgeRxAbort | plat::kPurgeRxClear);
  DCPS_InitS88();
  DCPU_DumpLine("port back: carrying on");
}

// The port's device has gone: reported once (dump file, the box when
// errors are shown, the error list), every queued command ends unsent, and
// the port is opened again about once a second until the device is back.
void LostPortTurn(plat::Window hWnd, plat::PortHandle hPort) {
  DCPU_PortLoss().LostPortTurn<Lists>(
      xIfThread, hWnd, hPort, &DCPU_DumpLine, bDisplayErrors.load() != 0, DGI_COMP_READ_ERR, E_NO_RESP,
      [](CommandCtxt& c) {
        c.nReadError = E_NO_RESP;
        c.nCompletion = DGI_COMP_READ_ERR;
      },
      [hPort] { ResumeOnNewPort(hPort); });
}

// The lists as the thread takes its commands: the debug lines of what it
// did last (a command, or a look at the idle line), and of the host's
// looks meanwhile, go to the file before it takes the next one.
struct ThreadLists {
  static CommandCtxt* TakeNextCommand() {
    DCPU_FlushDebugTrace();
    return Lists::TakeNextCommand();
  }
  static void FinishCommand(CommandCtxt* p) { Lists::FinishCommand(p); }
};

}  // namespace

void DCPT_IFThreadFunc(plat::Window hWnd) {
  const plat::PortHandle hPort = xDccCtxt.hComPort;
  core::RunThreadTurns<ThreadLists>(
      xIfThread, DCPU_PortLoss(),
      [&] {
        LostPortTurn(hWnd, hPort);
        DCPU_FlushDebugTrace();
      },
      [&] { IdleTurn(hWnd, hPort); },
      [&](CommandCtxt* p) {
        if (DCPU_IsDebugFileOpen()) DCPU_PrintDebugFormat("Nb pending cmds: %d", Lists::PendingCount());
        if (p->nCmdType == CMD_TYPE_STANDALONE) {
          DCPT_PerformStandaloneHandling(hWnd, p);
          DCPT_PerformExtraHandling(hWnd, p);
        } else if (RunCommand(hWnd, hPort, p)) {
          DCPT_PerformExtraHandling(hWnd, p);
        } else {
          p->nCompletion = DGI_COMP_READ_ERR;  // cut short by the stop
        }
      });
}

// ---- start and stop ----------------------------------------------------------------------------

namespace {

void WakeThePort() { xDccCtxt.Port().Wake(xDccCtxt.hComPort); }

}  // namespace

int32_t DCPT_StartIFThread(plat::Window hWnd, plat::PortHandle hPort) {
  return core::StartDriverThread(xDccCtxt, &DCPT_IFThreadFunc, hWnd, hPort, &WakeThePort,
                                 [] {
                                   DCPU_PortLoss().Reset();
                                   DCPT_ForgetRestarts();
                                 })
             ? 1
             : 0;
}

int32_t DCPT_StopIFThread() { return core::StopDriverThread(xDccCtxt) ? 1 : 0; }

int32_t DCPT_IsIFThreadRunning() { return xIfThread.IsRunning() ? 1 : 0; }

int32_t DCPT_StopRequested() { return xIfThread.StopRequested() ? 1 : 0; }

}  // namespace dccpp
