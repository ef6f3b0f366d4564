// The user in front of the test host: a thread of its own that watches the
// process's dialog windows (class #32770) and acts on them only through
// window messages, as a person's clicks and keys would arrive.
//
// A window with the message-box text control (id 0xFFFF) is a message box:
// its caption, text, icon, buttons and owner are recorded and it is closed
// with its OK button (or the first button it shows). Any other dialog is a
// start dialog: the plan given for the next start is played on it, step by
// step, and every reading is kept as an observation.
//
// Plan steps (one word each):
//   click:ID        BM_CLICK on a push button, radio button or check box
//   select:ID:POS   CB_SETCURSEL, then CBN_SELCHANGE to the dialog, as a selection sends
//   type:ID:TEXT    focus into the edit field, WM_SETTEXT, focus on to the next control
//   close           the window's close box (WM_SYSCOMMAND SC_CLOSE)
//   text:ID visible:ID checked:ID items:ID   readings
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace wirehost {

struct Box {
  std::string sCaption;
  std::string sText;
  std::string sIcon;     // information, error, warning, question or none
  std::string sButtons;  // e.g. "OK" or "OK,Cancel"
  std::string sOwner;    // host, none or other
  std::string sThread;   // main (the host's calling thread) or other
};

class User {
 public:
  User(HWND hHost, DWORD nMainThread) : hHost_(hHost), nMainThread_(nMainThread) {}
  ~User() { Stop(); }
  User(const User&) = delete;
  User& operator=(const User&) = delete;

  void Start();
  void Stop();

  // The plan for the next start dialog; clears the observations.
  void SetPlan(std::vector<std::string> steps);
  std::vector<std::string> TakeObservations();
  int DialogsSeen();

  std::vector<Box> TakeBoxes();
  size_t BoxCount();

 private:
  void Run();
  void Scan();
  void HandleBox(HWND hBox);
  void PlayPlan(HWND hDlg);
  void Observe(const std::string& sLine);

  HWND hHost_;
  DWORD nMainThread_;
  std::atomic<bool> bStop_{false};
  std::thread thread_;

  std::mutex mutex_;
  std::vector<std::string> plan_;
  bool bPlanPending_ = false;
  int nDialogsSeen_ = 0;
  std::vector<std::string> observations_;
  std::vector<Box> boxes_;

  std::set<HWND> handled_;  // user thread only
};

}  // namespace wirehost
