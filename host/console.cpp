// The console: writing lines, the event queue, box questions, waiting with
// progress, and reading command lines (libedit when built with it).
#include "console.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>

#include "os.h"

#if defined(DGI_HAVE_LIBEDIT)
#include <editline/readline.h>
#endif

namespace dgi {

namespace {

// The buttons of a box type, left to right.
struct ButtonRow {
  int32_t xButtons[3];
  int nCount;
};

// Value-initialised, so the entries of xButtons past nCount stay 0.
ButtonRow RowOf(uint32_t nType) {
  ButtonRow r{};
  r.nCount = DGI_BoxButtons(nType, r.xButtons);
  return r;
}

int32_t DefaultButton(uint32_t nType) { return DGI_DefaultButton(nType); }

bool HasChoice(uint32_t nType) { return RowOf(nType).nCount > 1; }

constexpr const char* kSpinner = "|/-\\";
constexpr int kProgressAfterMs = 700;
// Upper bound of one sleep: the loops here look at the interrupt flag and redraw the progress
// after each slice, even if nothing wakes them.
constexpr int kWaitSliceMs = 100;

#if defined(DGI_HAVE_LIBEDIT)
// libedit's callback interface hands the line to a plain function.
std::string gEditedLine;
bool gEditedDone = false;
bool gEditedEof = false;

// sLine is null at the end of input, which must stay distinct from an empty line. The text is
// copied before the free, and the handler removes itself so that no new prompt appears before
// ReadLine asks for one.
void OnEditedLine(char* sLine) {
  gEditedDone = true;
  gEditedEof = sLine == nullptr;
  gEditedLine = sLine != nullptr ? sLine : "";
  if (sLine != nullptr && *sLine != '\0') add_history(sLine);
  free(sLine);
  rl_callback_handler_remove();
}
#endif

}  // namespace

Console::Console(const Config& xConfig)
    : xConfig_(xConfig),
      xOut_(xConfig.eFormat, [this](const std::string& s, bool b) { Write(s, b); }),
      bSameScreen_(os::StdoutIsTerminal() && os::StderrIsTerminal()) {
#if defined(DGI_HAVE_LIBEDIT)
  if (xConfig_.bLineEditing) {
    rl_catch_signals = 0;  // Ctrl-C is dgi's: stop the server, exit 130
    rl_initialize();
    stifle_history(500);
    if (!xConfig_.sHistoryFile.empty()) read_history(xConfig_.sHistoryFile.c_str());
  }
#else
  xConfig_.bLineEditing = false;
#endif
}

Console::~Console() {
  // Comes first: a thread still blocked in OnBox gets its default answer before the members go
  // away.
  SetStopping();
  ClearProgress();
#if defined(DGI_HAVE_LIBEDIT)
  if (xConfig_.bLineEditing) {
    if (bAtPrompt_) rl_callback_handler_remove();
    if (!xConfig_.sHistoryFile.empty()) write_history(xConfig_.sHistoryFile.c_str());
  }
#endif
}

// ---- writing ------------------------------------------------------------------------

void Console::ClearProgress() {
  // Takes no lock: Write, Ask and WaitFor call this with xWriteMutex_ held, and a std::mutex
  // cannot be locked twice by one thread.
  if (!bProgressShown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  bProgressShown_ = false;
}

void Console::ShowProgress(const std::string& sLabel, int nElapsedMs) {
  std::lock_guard<std::mutex> g(xWriteMutex_);
  // A new frame every 250 ms: at 1300 ms, 1300 / 250 = 5 and 5 % 4 = 1, which gives '/', shown
  // with "1 s".
  const char c = kSpinner[(nElapsedMs / 250) % 4];
  std::fprintf(stderr, "\r\033[K%c %s (%d s, Ctrl-C stops dgi)", c, sLabel.c_str(), nElapsedMs / 1000);
  std::fflush(stderr);
  bProgressShown_ = true;
}

void Console::Status(const std::string& sLabel, int nElapsedMs) {
  if (xConfig_.bStartProgress) ShowProgress(sLabel, nElapsedMs);
}

void Console::EndStatus() {
  std::lock_guard<std::mutex> g(xWriteMutex_);
  ClearProgress();
}

void Console::Write(const std::string& sLine, bool bStderr) {
  std::lock_guard<std::mutex> g(xWriteMutex_);
  ClearProgress();
  // In JSON mode stdout carries only JSON; diagnostics still go to stderr.
  FILE* pOut = bStderr ? stderr : stdout;
#if defined(DGI_HAVE_LIBEDIT)
  // The prompt is on stdout even when the line goes to stderr, so it is erased and flushed first;
  // after the line it is drawn again below, with what was typed so far.
  if (bAtPrompt_) {
    std::fputs("\r\033[K", stdout);
    std::fflush(stdout);
  }
#endif
  std::fputs(sLine.c_str(), pOut);
  std::fputc('\n', pOut);
  std::fflush(pOut);
#if defined(DGI_HAVE_LIBEDIT)
  if (bAtPrompt_) rl_forced_update_display();
#endif
}

// ---- events and boxes ------------------------------------------------------------------

void Console::OnEvent(const Event& e) {
  if (OnMainThread()) {
    // Older queued events go out first, so that the order of arrival is kept.
    Drain();
    if (e.eKind != Event::Response || e.bEcho) xOut_.ShowEvent(e);
    return;
  }
  {
    std::lock_guard<std::mutex> g(xQueueMutex_);
    xEvents_.push_back(e);
  }
  os::Notify();
}

int32_t Console::OnBox(BoxInfo& xBox) {
  if (!HasChoice(xBox.nType)) return DGI_ID_OK;
  const int32_t nDefault = DefaultButton(xBox.nType);
  if (!xConfig_.bAskBoxes) return nDefault;
  // The main thread must ask directly: it is the one that serves the queue, so waiting there for
  // an answer would never end.
  if (OnMainThread()) return Ask(xBox);
  // The queue holds the address of this local, so the function must not return before the answer
  // is set.
  Question q{&xBox, {}};
  std::future<int32_t> f = q.xAnswer.get_future();
  {
    std::lock_guard<std::mutex> g(xQueueMutex_);
    // Tested under the same lock as the push. SetStopping sets the flag and empties the queue
    // under it too, so a question is either refused here or answered there, and none is left
    // waiting.
    if (bStopping_) return nDefault;
    xQuestions_.push_back(&q);
  }
  os::Notify();
  f.wait();
  return f.get();
}

int32_t Console::Ask(const BoxInfo& b) {
  const ButtonRow r = RowOf(b.nType);
  const int32_t nDefault = DefaultButton(b.nType);
#if defined(DGI_HAVE_LIBEDIT)
  const bool bWasAtPrompt = bAtPrompt_;
  // The answer is read as a plain line from std::cin, so libedit must let go of the terminal; with
  // bAtPrompt_ false, Write does not redraw the prompt either.
  if (bWasAtPrompt) {
    rl_callback_handler_remove();
    bAtPrompt_ = false;
    std::fputs("\r\033[K", stdout);
  }
#endif
  std::string sChoices;
  for (int i = 0; i < r.nCount; ++i) {
    std::string s = ButtonName(r.xButtons[i]);
    // The default is marked by a capital, which relies on names that start with a lower-case
    // letter: 'y' is 121 - 97 + 65 = 89, 'Y'.
    if (r.xButtons[i] == nDefault) s[0] = static_cast<char>(s[0] - 'a' + 'A');
    sChoices += (i ? "/" : "") + s;
  }
  int32_t nAnswer = nDefault;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(xWriteMutex_);
      ClearProgress();
      std::printf("%s: %s\n[%s]? ", Utf8FromCp1252(b.sCaption).c_str(), Utf8FromCp1252(b.sText).c_str(),
                  sChoices.c_str());
      std::fflush(stdout);
    }
    const std::string sLine = ReadRawLine();
    // Enter alone, the end of input and an interrupt all arrive as an empty line and take the
    // default.
    if (sLine.empty()) break;
    bool bFound = false;
    for (int i = 0; i < r.nCount && !bFound; ++i) {
      // Only the first character counts, in either case; if two names share it, the left button
      // wins. Without a match the question is printed again.
      if (std::tolower(static_cast<unsigned char>(sLine[0])) == ButtonName(r.xButtons[i])[0]) {
        nAnswer = r.xButtons[i];
        bFound = true;
      }
    }
    if (bFound) break;
  }
#if defined(DGI_HAVE_LIBEDIT)
  if (bWasAtPrompt) {
    rl_callback_handler_install("dgi> ", OnEditedLine);
    bAtPrompt_ = true;
  }
#endif
  return nAnswer;
}

void Console::ServeQuestions() {
  for (;;) {
    Question* pQ = nullptr;
    {
      std::lock_guard<std::mutex> g(xQueueMutex_);
      if (xQuestions_.empty()) return;
      pQ = xQuestions_.front();
      xQuestions_.pop_front();
    }
    // Runs without the queue lock, since Ask can wait long for the user while other threads go on
    // queueing. pQ must not be used after this, as the asking thread may then return and destroy
    // it.
    pQ->xAnswer.set_value(bStopping_ ? DefaultButton(pQ->pBox->nType) : Ask(*pQ->pBox));
  }
}

void Console::Drain() {
  // Questions come before events because a thread is blocked on each of them.
  ServeQuestions();
  for (;;) {
    Event e;
    {
      std::lock_guard<std::mutex> g(xQueueMutex_);
      if (xEvents_.empty()) return;
      e = std::move(xEvents_.front());
      xEvents_.pop_front();
    }
    if (e.eKind != Event::Response || e.bEcho) xOut_.ShowEvent(e);
  }
}

void Console::SetStopping() {
  std::deque<Question*> xLeft;
  {
    std::lock_guard<std::mutex> g(xQueueMutex_);
    bStopping_ = true;
    xLeft.swap(xQuestions_);
  }
  for (Question* pQ : xLeft) pQ->xAnswer.set_value(DefaultButton(pQ->pBox->nType));
}

// ---- waiting ------------------------------------------------------------------------------

Console::WaitEnd Console::WaitFor(const std::function<bool()>& fnDone, int nTimeoutMs, const std::string& sProgress,
                                  bool bEndOnInput) {
  const auto tStart = std::chrono::steady_clock::now();
  // The label keeps its start time across calls: if a first wait took 600 ms, a second one with
  // the same label shows progress after 100 ms more, not 700. The timeout still counts from
  // tStart, per call.
  if (sProgress != sProgressLabel_) {
    sProgressLabel_ = sProgress;
    tProgressStart_ = tStart;
  }
  const bool bWatchStdin = bEndOnInput && xConfig_.bLineEditing;
  if (bEndOnInput && !bWatchStdin) StartReader();
  WaitEnd eEnd = WaitEnd::Timeout;
  for (;;) {
    Drain();
    // Tested before the interrupt and the timeout, so a finished wait counts as Done even if
    // either has happened too, and a timeout of 0 still tests once. An empty fnDone is allowed.
    if (fnDone && fnDone()) {
      eEnd = WaitEnd::Done;
      break;
    }
    if (os::InterruptSignal() != 0) {
      eEnd = WaitEnd::Interrupted;
      break;
    }
    if (bEndOnInput && !bWatchStdin) {
      // A line ends the watch; the end of input does not (a script that
      // ends with watch keeps watching until Ctrl-C).
      std::lock_guard<std::mutex> g(pLines_->xMutex);
      if (!pLines_->xLines.empty()) {
        eEnd = WaitEnd::Input;
        break;
      }
    }
    const int nElapsed = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count());
    if (nTimeoutMs >= 0 && nElapsed >= nTimeoutMs) break;
    const int nShown = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tProgressStart_)
            .count());
    if (xConfig_.bProgress && !sProgress.empty() && nShown >= kProgressAfterMs) ShowProgress(sProgress, nShown);
    // Positive whenever there is a limit, since the loop has ended otherwise: with a limit of 250
    // and 200 elapsed, it sleeps min(100, 50) = 50 ms.
    const int nSlice = nTimeoutMs >= 0 ? std::min(kWaitSliceMs, nTimeoutMs - nElapsed) : kWaitSliceMs;
    const os::WaitResult r = os::Wait(nSlice, bWatchStdin);
    if (r.bStdinReady) {
      ReadRawLine();  // the Enter that ends a watch
      eEnd = WaitEnd::Input;
      break;
    }
  }
  // Prints what arrived since the last pass, before the caller goes on.
  Drain();
  {
    std::lock_guard<std::mutex> g(xWriteMutex_);
    ClearProgress();
  }
  return eEnd;
}

// ---- reading lines ------------------------------------------------------------------------

void Console::StartReader() {
  if (bReaderStarted_) return;
  bReaderStarted_ = true;
  // Detached: at exit it may still block in a read of a terminal.
  std::thread([pLines = pLines_] {
    std::string s;
    while (std::getline(std::cin, s)) {
      {
        std::lock_guard<std::mutex> g(pLines->xMutex);
        pLines->xLines.push_back(s);
      }
      os::Notify();
    }
    {
      std::lock_guard<std::mutex> g(pLines->xMutex);
      // Set after the last line is queued; TakeLine hands out queued lines first and reports the
      // end only once none are left.
      pLines->bEnded = true;
    }
    os::Notify();
  }).detach();
}

bool Console::TakeLine(std::string* pLine, bool* pEof) {
  std::lock_guard<std::mutex> g(pLines_->xMutex);
  if (!pLines_->xLines.empty()) {
    *pLine = pLines_->xLines.front();
    pLines_->xLines.pop_front();
    return true;
  }
  *pEof = pLines_->bEnded;
  return false;
}

// One line typed while no prompt is up (a box question, the end of a watch).
std::string Console::ReadRawLine() {
  // Once the reader thread runs, it takes the lines from std::cin, so they must come from its
  // queue.
  if (bReaderStarted_) {
    for (;;) {
      std::string s;
      bool bEof = false;
      if (TakeLine(&s, &bEof)) return s;
      if (bEof || os::InterruptSignal() != 0) return {};
      os::Wait(kWaitSliceMs, false);
    }
  }
  std::string s;
  std::getline(std::cin, s);
  // Resets the end-of-file state, or later reads from std::cin would fail at once.
  if (!std::cin) std::cin.clear();
  return s;
}

bool Console::ReadLine(std::string* pLine) {
#if defined(DGI_HAVE_LIBEDIT)
  if (xConfig_.bLineEditing) {
    Drain();
    gEditedDone = false;
    rl_callback_handler_install("dgi> ", OnEditedLine);
    bAtPrompt_ = true;
    while (!gEditedDone) {
      if (os::InterruptSignal() != 0) break;
      const os::WaitResult r = os::Wait(kWaitSliceMs, true);
      // Feeds libedit what was typed; when a line is complete it calls OnEditedLine, which ends
      // this loop.
      if (r.bStdinReady) rl_callback_read_char();
      Drain();
    }
    // Left by an interrupt: the callback has not run, so the handler is still installed.
    if (!gEditedDone) rl_callback_handler_remove();
    bAtPrompt_ = false;
    if (!gEditedDone || gEditedEof) {
      std::fputc('\n', stdout);  // the lines after start below the prompt
      return false;
    }
    *pLine = gEditedLine;
    return true;
  }
#endif
  StartReader();
  const bool bPrompt = xConfig_.bAskBoxes && os::StdoutIsTerminal();
  if (bPrompt) {
    Drain();
    std::lock_guard<std::mutex> g(xWriteMutex_);
    std::fputs("dgi> ", stdout);
    std::fflush(stdout);
  }
  for (;;) {
    Drain();
    bool bEof = false;
    if (TakeLine(pLine, &bEof)) return true;
    if (bEof || os::InterruptSignal() != 0) return false;
    os::Wait(kWaitSliceMs, false);
  }
}

}  // namespace dgi
