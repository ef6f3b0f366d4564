// The user thread: finding dialogs and message boxes, reading them, and
// playing a start-dialog plan through window messages.
//
// Order: window helpers; message boxes; plan steps; the scan loop.
#include "host_user.h"

#include <cstdlib>
#include <utility>

#include "host_wire.h"

namespace wirehost {

namespace {

constexpr int kMessageBoxTextId = 0xFFFF;
constexpr DWORD kScanMs = 5;
// Longest time HandleBox waits for a pressed box to disappear before it posts OK itself.
constexpr DWORD kCloseWaitMs = 3000;

// ---- window helpers ------------------------------------------------------------------

std::string ClassOf(HWND h) {
  char s[64] = {};
  ::GetClassNameA(h, s, sizeof s);
  return s;
}

// Asks for the length first, then for n + 1 characters so that the terminator fits. A null window
// gives an empty string, so GetDlgItem's result can be passed in unchecked.
std::string TextOf(HWND h) {
  if (h == nullptr) return {};
  const int n = static_cast<int>(::SendMessageA(h, WM_GETTEXTLENGTH, 0, 0));
  std::string s(size_t(n) + 1, '\0');
  ::SendMessageA(h, WM_GETTEXT, WPARAM(n + 1), reinterpret_cast<LPARAM>(s.data()));
  // The reported length may be larger than the text copied, so the string is cut at its first
  // null.
  s.resize(std::char_traits<char>::length(s.c_str()));
  return s;
}

struct Found {
  DWORD nPid;
  std::vector<HWND> windows;
};

// EnumWindows callback; lParam carries the Found to fill. It returns TRUE after a match too,
// because several dialogs can be open at once.
BOOL CALLBACK CollectDialog(HWND h, LPARAM lParam) {
  auto* pFound = reinterpret_cast<Found*>(lParam);
  DWORD nPid = 0;
  ::GetWindowThreadProcessId(h, &nPid);
  if (nPid == pFound->nPid && ::IsWindowVisible(h) && ClassOf(h) == "#32770") pFound->windows.push_back(h);
  return TRUE;
}

std::vector<HWND> VisibleDialogs() {
  Found found{::GetCurrentProcessId(), {}};
  ::EnumWindows(CollectDialog, reinterpret_cast<LPARAM>(&found));
  return found.windows;
}

bool IsMessageBox(HWND h) {
  HWND hText = ::GetDlgItem(h, kMessageBoxTextId);
  return hText != nullptr && ClassOf(hText) == "Static";
}

// A window that is merely hidden counts as gone. The unsigned tick difference stays right when
// GetTickCount wraps around.
bool WaitGone(HWND h, DWORD nMs) {
  const DWORD nStart = ::GetTickCount();
  while (::IsWindow(h) && ::IsWindowVisible(h)) {
    if (::GetTickCount() - nStart > nMs) return false;
    ::Sleep(2);
  }
  return true;
}

// ---- message boxes ---------------------------------------------------------------------

struct IconRow {
  LPCSTR sId;
  const char* sName;
};

const IconRow kIcons[] = {
    {IDI_INFORMATION, "information"},
    {IDI_ERROR, "error"},
    {IDI_WARNING, "warning"},
    {IDI_QUESTION, "question"},
};

struct IconSearch {
  std::string sName = "none";
};

// EnumChildWindows callback that settles on the first visible static control holding an icon and
// then stops with FALSE. The name stays "none" without such a control and becomes "unknown" when
// the icon matches no row.
BOOL CALLBACK FindIcon(HWND h, LPARAM lParam) {
  auto* pSearch = reinterpret_cast<IconSearch*>(lParam);
  const LONG nStyle = ::GetWindowLongA(h, GWL_STYLE);
  if (ClassOf(h) != "Static" || (nStyle & SS_TYPEMASK) != SS_ICON || !::IsWindowVisible(h)) return TRUE;
  const auto hIcon = reinterpret_cast<HICON>(::SendMessageA(h, STM_GETICON, 0, 0));
  if (hIcon == nullptr) return TRUE;
  pSearch->sName = "unknown";
  // Loading a system icon with a null instance gives a shared handle, so comparing handles is
  // enough to identify it.
  for (const IconRow& r : kIcons)
    if (::LoadIconA(nullptr, r.sId) == hIcon) pSearch->sName = r.sName;
  return FALSE;
}

struct ButtonRow {
  int nId;
  const char* sName;
};

// The order matters, since HandleBox presses the first of these that is visible: a box with Yes,
// No and Cancel gets Cancel.
constexpr ButtonRow kButtons[] = {
    {IDOK, "OK"},         {IDCANCEL, "Cancel"}, {IDABORT, "Abort"}, {IDRETRY, "Retry"},
    {IDIGNORE, "Ignore"}, {IDYES, "Yes"},       {IDNO, "No"},
};

}  // namespace

// Runs on the user thread. Everything is read before the button is pressed, because the press
// normally destroys the window.
void User::HandleBox(HWND hBox) {
  Box box;
  box.sCaption = TextOf(hBox);
  box.sText = TextOf(::GetDlgItem(hBox, kMessageBoxTextId));
  IconSearch search;
  ::EnumChildWindows(hBox, FindIcon, reinterpret_cast<LPARAM>(&search));
  box.sIcon = search.sName;
  HWND hPress = nullptr;
  for (const ButtonRow& b : kButtons) {
    HWND hButton = ::GetDlgItem(hBox, b.nId);
    if (hButton == nullptr || !::IsWindowVisible(hButton)) continue;
    if (!box.sButtons.empty()) box.sButtons += ",";
    box.sButtons += b.sName;
    if (hPress == nullptr) hPress = hButton;
  }
  HWND hOwner = ::GetWindow(hBox, GW_OWNER);
  box.sOwner = hOwner == nullptr ? "none" : hOwner == hHost_ ? "host" : "other";
  box.sThread = ::GetWindowThreadProcessId(hBox, nullptr) == nMainThread_ ? "main" : "other";
  {
    // The box is stored before the press, so it is already in boxes_ when the call that showed it
    // returns and the next reply is built.
    std::lock_guard<std::mutex> guard(mutex_);
    boxes_.push_back(box);
  }
  // The user reads it, then presses its button.
  if (hPress != nullptr) ::SendMessageA(hPress, BM_CLICK, 0, 0);
  // Fallback for a box that showed no known button or ignored the press. It is posted, not sent,
  // so this thread does not block on it.
  if (!WaitGone(hBox, kCloseWaitMs)) ::PostMessageA(hBox, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

// ---- plan steps --------------------------------------------------------------------------

void User::Observe(const std::string& sLine) {
  std::lock_guard<std::mutex> guard(mutex_);
  observations_.push_back(sLine);
}

// Uses up the pending plan on one dialog. SendMessage returns only after the dialog's thread has
// handled the message, so each step sees the effects of the ones before it.
void User::PlayPlan(HWND hDlg) {
  std::vector<std::string> steps;
  {
    // The lock covers only the copy: Observe takes the same non-recursive mutex, and the messages
    // below can block for as long as the dialog takes.
    std::lock_guard<std::mutex> guard(mutex_);
    steps = plan_;
    bPlanPending_ = false;
    nDialogsSeen_++;
  }
  Observe("dialog " + Escape(TextOf(hDlg)));
  for (const std::string& sStep : steps) {
    // op:ID[:ARG]
    const size_t nColon = sStep.find(':');
    // Only the first two colons split. "type:12:a:b" gives the operation "type", the id 12 and the
    // argument "a:b"; "close" has no colon and leaves the id at 0.
    const std::string sOp = sStep.substr(0, nColon);
    const std::string sRest = nColon == std::string::npos ? "" : sStep.substr(nColon + 1);
    const size_t nColon2 = sRest.find(':');
    const int nId = std::atoi(sRest.substr(0, nColon2).c_str());
    const std::string sArg = nColon2 == std::string::npos ? "" : Unescape(sRest.substr(nColon2 + 1));
    HWND hItem = ::GetDlgItem(hDlg, nId);
    // Handled before the check for a missing item, as this step names no control.
    if (sOp == "close") {
      ::SendMessageA(hDlg, WM_SYSCOMMAND, SC_CLOSE, 0);
      continue;
    }
    if (hItem == nullptr) {
      Observe("missing " + sStep);
      continue;
    }
    if (sOp == "click") {
      ::SendMessageA(hItem, BM_CLICK, 0, 0);
    } else if (sOp == "select") {
      ::SendMessageA(hItem, CB_SETCURSEL, WPARAM(std::atoi(sArg.c_str())), 0);
      ::SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(nId, CBN_SELCHANGE), reinterpret_cast<LPARAM>(hItem));
    } else if (sOp == "type") {
      // Tab into the field, type, Tab out of it: EN_SETFOCUS, EN_CHANGE, EN_KILLFOCUS.
      ::SendMessageA(hDlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(hItem), TRUE);
      ::SendMessageA(hItem, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(sArg.c_str()));
      ::SendMessageA(hDlg, WM_NEXTDLGCTL, 0, FALSE);
      // The focus belongs to the dialog's thread, so it is read through GetGUIThreadInfo, which
      // needs cbSize set. Focus still in the field after the Tab means the dialog kept it there.
      GUITHREADINFO gui{};
      gui.cbSize = sizeof gui;
      if (::GetGUIThreadInfo(::GetWindowThreadProcessId(hDlg, nullptr), &gui) && gui.hwndFocus == hItem)
        Observe("stuck " + sStep);
    } else if (sOp == "text") {
      Observe(sStep + " " + Escape(TextOf(hItem)));
    } else if (sOp == "visible") {
      Observe(sStep + " " + std::to_string(::IsWindowVisible(hItem) ? 1 : 0));
    } else if (sOp == "checked") {
      Observe(sStep + " " + std::to_string(::SendMessageA(hItem, BM_GETCHECK, 0, 0)));
    } else if (sOp == "items") {
      const LRESULT nCount = ::SendMessageA(hItem, CB_GETCOUNT, 0, 0);
      std::string sLine = sStep + " sel=" + std::to_string(::SendMessageA(hItem, CB_GETCURSEL, 0, 0));
      for (LRESULT i = 0; i < nCount; i++) {
        const LRESULT nLen = ::SendMessageA(hItem, CB_GETLBTEXTLEN, WPARAM(i), 0);
        // CB_ERR is negative and is taken as length 0; the extra byte holds the terminator.
        std::string s(size_t(nLen > 0 ? nLen : 0) + 1, '\0');
        ::SendMessageA(hItem, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(s.data()));
        s.resize(std::char_traits<char>::length(s.c_str()));
        // Entries are single words, so that the line splits on them.
        sLine += " " + EscapeWord(s);
      }
      Observe(sLine);
    } else {
      Observe("unknown " + sStep);
    }
  }
}

// ---- the scan loop ---------------------------------------------------------------------------

void User::Scan() {
  // Forgets windows that are gone or hidden. Windows can reuse a handle value, and a dialog shown
  // again must be handled as a new one.
  for (auto it = handled_.begin(); it != handled_.end();)
    it = ::IsWindow(*it) && ::IsWindowVisible(*it) ? std::next(it) : handled_.erase(it);
  for (HWND h : VisibleDialogs()) {
    if (handled_.count(h) != 0) continue;
    // Marked before it is handled, so a dialog that stays open is not played again by the next
    // scan.
    handled_.insert(h);
    if (IsMessageBox(h)) {
      HandleBox(h);
      continue;
    }
    bool bPlan;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      bPlan = bPlanPending_;
    }
    // An empty plan is still a plan: the dialog is noted and left open.
    if (bPlan) {
      PlayPlan(h);
    } else {
      // Nobody said what to do with it: the user walks away, closing it.
      Observe("unplanned " + Escape(TextOf(h)));
      ::SendMessageA(h, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
  }
}

// The stop flag is looked at only between scans, so Stop can wait for a whole box or plan to
// finish.
void User::Run() {
  while (!bStop_) {
    Scan();
    ::Sleep(kScanMs);
  }
}

void User::Start() {
  thread_ = std::thread([this] { Run(); });
}

void User::Stop() {
  bStop_ = true;
  // After the join the thread is no longer joinable, so the destructor can call Stop again after
  // an explicit one.
  if (thread_.joinable()) thread_.join();
}

void User::SetPlan(std::vector<std::string> steps) {
  std::lock_guard<std::mutex> guard(mutex_);
  plan_ = std::move(steps);
  bPlanPending_ = true;
  nDialogsSeen_ = 0;
  observations_.clear();
}

std::vector<std::string> User::TakeObservations() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Hands the lines over and leaves an empty list, so each observation is returned once.
  return std::exchange(observations_, {});
}

int User::DialogsSeen() {
  std::lock_guard<std::mutex> guard(mutex_);
  return nDialogsSeen_;
}

std::vector<Box> User::TakeBoxes() {
  std::lock_guard<std::mutex> guard(mutex_);
  return std::exchange(boxes_, {});
}

// Counts the boxes not yet taken; TakeBoxes brings it back to 0.
size_t User::BoxCount() {
  std::lock_guard<std::mutex> guard(mutex_);
  return boxes_.size();
}

}  // namespace wirehost
