// The terminal front end of the host core: it queues the core's events and
// prints them on the main thread (so a prompt being edited is redrawn
// under them), reads command lines (a prompt with line editing and history
// on a terminal, plain lines from a pipe), asks the user about message boxes
// that offer a choice, and shows a progress indicator while a long
// operation runs on a terminal. Nothing of it runs inside a signal handler:
// Ctrl-C only sets a flag that the waits here look at.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host_core.h"
#include "output.h"

namespace dgi {

class Console {
 public:
  struct Config {
    Format eFormat = Format::Text;
    bool bAskBoxes = false;       // standard input is a terminal: ask about choices
    bool bLineEditing = false;    // prompt with line editing (stdin and stdout terminals)
    bool bProgress = false;       // standard error is a terminal
    std::string sHistoryFile;     // "" for none
    bool bStartProgress = false;  // standard error is a terminal: the start's progress (dgi web too)
  };

  explicit Console(const Config& xConfig);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  Output& Out() { return xOut_; }
  // Standard output and standard error are one terminal: a failure that a
  // response line on stdout told already is not told again on stderr.
  bool SameScreen() const { return bSameScreen_; }

  // From the core, on any thread.
  void OnEvent(const Event& e);
  int32_t OnBox(BoxInfo& xBox);

  // Main thread: prints what the core handed over.
  void Drain();

  enum class WaitEnd { Done, Timeout, Interrupted, Input };
  // Drains and waits until fnDone() is true, nTimeoutMs passed (< 0: no
  // limit), an interrupt, or (bEndOnInput) a line of input. sProgress is
  // shown with the elapsed time on a terminal once the wait gets long.
  WaitEnd WaitFor(const std::function<bool()>& fnDone, int nTimeoutMs, const std::string& sProgress,
                  bool bEndOnInput = false);

  // The start's progress line on a terminal (from any thread): sLabel and
  // the time so far; EndStatus takes it away.
  void Status(const std::string& sLabel, int nElapsedMs);
  void EndStatus();

  // A new command: the progress of the one before is over.
  void NewCommand() { sProgressLabel_.clear(); }

  // The next line of standard input; false at its end or on an interrupt.
  bool ReadLine(std::string* pLine);

  // From now on boxes are answered with their default at once (the driver
  // is being stopped and must not wait for the user).
  void SetStopping();

 private:
  struct Question {
    BoxInfo* pBox;
    std::promise<int32_t> xAnswer;
  };

  void Write(const std::string& sLine, bool bStderr);
  void ClearProgress();
  void ShowProgress(const std::string& sLabel, int nElapsedMs);
  int32_t Ask(const BoxInfo& xBox);
  void ServeQuestions();
  bool OnMainThread() const { return std::this_thread::get_id() == xMainThread_; }
  // Plain lines (pipes, Windows): a reader thread.
  void StartReader();
  bool TakeLine(std::string* pLine, bool* pEof);
  std::string ReadRawLine();

  Config xConfig_;
  Output xOut_;
  const bool bSameScreen_;
  const std::thread::id xMainThread_ = std::this_thread::get_id();

  std::mutex xWriteMutex_;
  bool bProgressShown_ = false;
  // Several waits of one operation under one label count as one.
  std::string sProgressLabel_;
  std::chrono::steady_clock::time_point tProgressStart_;
  bool bAtPrompt_ = false;

  std::mutex xQueueMutex_;
  std::deque<Event> xEvents_;
  std::deque<Question*> xQuestions_;
  bool bStopping_ = false;

  // Shared with the reader thread, which may outlive the console (it can
  // be blocked in a read when dgi leaves).
  struct Lines {
    std::mutex xMutex;
    std::deque<std::string> xLines;
    bool bEnded = false;
  };
  std::shared_ptr<Lines> pLines_ = std::make_shared<Lines>();
  bool bReaderStarted_ = false;
};

}  // namespace dgi
