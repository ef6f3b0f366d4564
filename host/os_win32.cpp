// The operating system for dgi on Windows (mingw). In order: the console
// handler's event, the dialog watcher (a thread that finds a driver's real
// start dialog among this process's windows and operates it), then the
// functions of os.h: libraries, files and environment, terminals,
// interrupts and wake-ups, randomness, serial ports (QueryDosDevice),
// windows and the dialog watcher.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "os.h"

namespace os {

namespace {

// Wraps the Windows calls that dgi needs. A console event or the public Notify() sets one event on
// which Wait() blocks, and gSignal tells an interrupt from a mere wake-up. Dialogs are handled on
// a second thread: StartDialogWatcher() hands it a caption and steps, it searches this process's
// windows until the dialog shows and performs the steps in order, and StopDialogWatcher() joins it
// and returns the first error. gWatcher has no lock, so starting and stopping must not overlap.
std::atomic<int> gSignal{0};

// The event resets itself: a wait that succeeds consumes it, and several SetEvent() calls before a
// wait count as one wake-up.
HANDLE WakeEvent() {
  static HANDLE h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return h;
}

// Windows runs this on a thread of its own, hence the atomic. The numbers follow POSIX: Ctrl-C
// gives 2 (SIGINT), other events give 15 (SIGTERM). Returning TRUE keeps the default handler from
// ending the process on Ctrl-C.
BOOL WINAPI OnConsoleCtrl(DWORD nType) {
  gSignal.store(nType == CTRL_C_EVENT ? 2 : 15);
  SetEvent(WakeEvent());
  return TRUE;
}

// ---- the dialog watcher ----

struct Watcher {
  std::thread xThread;
  std::atomic<bool> bStop{false};
  std::mutex xMutex;
  std::string sError;
  std::string sCaption;
  std::vector<DialogStep> xSteps;
};
// Null while no watcher exists. The thread works on this object through a plain pointer, so it
// must be joined before the object is deleted.
Watcher* gWatcher = nullptr;

struct FindCtx {
  const std::string* pCaption;
  HWND hFound;
};

// EnumWindows() calls this for one top-level window after another; TRUE goes on, FALSE stops at
// the match. #32770 is the class of Windows dialog boxes. The process test keeps a window of the
// same title in another program from being operated.
BOOL CALLBACK FindDialog(HWND hWnd, LPARAM lParam) {
  auto* pCtx = reinterpret_cast<FindCtx*>(lParam);
  DWORD nPid = 0;
  GetWindowThreadProcessId(hWnd, &nPid);
  if (nPid != GetCurrentProcessId()) return TRUE;
  char sClass[32] = {}, sText[256] = {};
  GetClassNameA(hWnd, sClass, sizeof sClass);
  GetWindowTextA(hWnd, sText, sizeof sText);
  // Visible: its opening (WM_INITDIALOG) is over.
  if (std::strcmp(sClass, "#32770") == 0 && *pCtx->pCaption == sText && IsWindowVisible(hWnd)) {
    pCtx->hFound = hWnd;
    return FALSE;
  }
  return TRUE;
}

// Sends the dialog the message a control sends its parent when the user acts on it. Setting a
// combo box by CB_SETCURSEL sends no such notice, so the dialog would not react to the new choice.
void Notify(HWND hDlg, int nId, WORD nCode, HWND hCtl) {
  SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(nId, nCode), reinterpret_cast<LPARAM>(hCtl));
}

// One step on the real dialog; "" or what went wrong.
std::string DoStep(HWND hDlg, const DialogStep& s) {
  HWND hCtl = GetDlgItem(hDlg, s.nId);
  const std::string sWhat = s.sWhat.empty() ? "control " + std::to_string(s.nId) : s.sWhat;
  if (hCtl == nullptr) return "the start dialog has no " + sWhat;
  // Reads the control's own style bit; IsWindowVisible() would also depend on the windows above
  // it.
  if ((GetWindowLongA(hCtl, GWL_STYLE) & WS_VISIBLE) == 0)
    return "the start dialog does not offer the " + sWhat + " here (its control is hidden)";
  switch (s.eKind) {
    case DialogStep::Radio:
    case DialogStep::Press: SendMessageA(hCtl, BM_CLICK, 0, 0); return {};
    case DialogStep::Check:
    case DialogStep::Uncheck: {
      const bool bWant = s.eKind == DialogStep::Check;
      // A click toggles the box, so it is sent just when the state differs from the wanted one.
      // Clicking, unlike setting the mark, also lets the dialog's own code react.
      if ((SendMessageA(hCtl, BM_GETCHECK, 0, 0) == BST_CHECKED) != bWant) SendMessageA(hCtl, BM_CLICK, 0, 0);
      return {};
    }
    case DialogStep::SelectText:
    case DialogStep::SelectIndex: {
      LRESULT nIdx = s.nIndex;
      if (s.eKind == DialogStep::SelectText)
        nIdx =
            SendMessageA(hCtl, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(s.sText.c_str()));
      // A text that is not in the list gives CB_ERR, and an index is checked against the count:
      // with 3 entries, index 3 is refused.
      if (nIdx == CB_ERR || nIdx >= SendMessageA(hCtl, CB_GETCOUNT, 0, 0))
        return "the start dialog offers no " + sWhat + " " + (s.sText.empty() ? std::to_string(s.nIndex) : s.sText) +
               " here";
      SendMessageA(hCtl, CB_SETCURSEL, static_cast<WPARAM>(nIdx), 0);
      Notify(hDlg, s.nId, CBN_SELCHANGE, hCtl);
      return {};
    }
    case DialogStep::Type: {
      // Imitates entering the field, changing it and leaving it, so that a dialog that checks the
      // value at one of these moments has done so before the text is read back. A value the dialog
      // altered is then reported as an error.
      Notify(hDlg, s.nId, EN_SETFOCUS, hCtl);
      SendMessageA(hCtl, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s.sText.c_str()));
      Notify(hDlg, s.nId, EN_CHANGE, hCtl);
      Notify(hDlg, s.nId, EN_KILLFOCUS, hCtl);
      char sKept[128] = {};
      GetWindowTextA(hCtl, sKept, sizeof sKept);
      if (s.sText != sKept)
        return "the start dialog did not take " + s.sText + " as " + sWhat + " (it kept " + sKept + ")";
      return {};
    }
  }
  return {};
}

void WatchForDialog(Watcher* pW) {
  // After 60 seconds the thread ends without setting an error, so an empty result from
  // StopDialogWatcher() does not prove that the dialog was found.
  const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!pW->bStop.load() && std::chrono::steady_clock::now() < tEnd) {
    FindCtx ctx{&pW->sCaption, nullptr};
    EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&ctx));
    if (ctx.hFound != nullptr) {
      for (const DialogStep& s : pW->xSteps) {
        std::string sErr = DoStep(ctx.hFound, s);
        if (!sErr.empty()) {
          std::lock_guard<std::mutex> g(pW->xMutex);
          // The first failed step ends the work: later steps may depend on it. Closing the dialog
          // keeps it from staying open with half of the settings made.
          pW->sError = sErr;
          SendMessageA(ctx.hFound, WM_CLOSE, 0, 0);
          return;
        }
      }
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

// ---- libraries ---------------------------------------------------------------

void* OpenLibrary(const std::string& sPath, std::string* pError) {
  HMODULE h = LoadLibraryA(sPath.c_str());
  if (h == nullptr && pError != nullptr) *pError = "LoadLibrary failed, error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(h);
}

void* FindSymbol(void* hLib, const char* sName) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(hLib), sName));
}

void CloseLibrary(void* hLib) {
  if (hLib != nullptr) FreeLibrary(static_cast<HMODULE>(hLib));
}

std::string LibraryFileName(const std::string& sBase) { return sBase + ".dll"; }

// ---- files, folders, environment -------------------------------------------------

std::string ExecutableDir() {
  char sBuf[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, sBuf, sizeof sBuf);
  std::string s(sBuf, n);
  const size_t nSlash = s.find_last_of("\\/");
  return nSlash == std::string::npos ? std::string() : s.substr(0, nSlash);
}

bool IsFile(const std::string& sPath) {
  const DWORD a = GetFileAttributesA(sPath.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsDir(const std::string& sPath) {
  const DWORD a = GetFileAttributesA(sPath.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeDirs(const std::string& sPath) {
  if (sPath.empty() || IsDir(sPath)) return !sPath.empty();
  const size_t nSlash = sPath.find_last_of("\\/");
  if (nSlash != std::string::npos && nSlash > 0 && !MakeDirs(sPath.substr(0, nSlash))) return false;
  return CreateDirectoryA(sPath.c_str(), nullptr) != 0 || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool ChangeDir(const std::string& sPath) { return SetCurrentDirectoryA(sPath.c_str()) != 0; }

std::string CurrentDir() {
  char sBuf[MAX_PATH] = {};
  const DWORD n = GetCurrentDirectoryA(sizeof sBuf, sBuf);
  return n > 0 ? std::string(sBuf, n) : std::string(".");
}

std::string AbsolutePath(const std::string& sPath) {
  char sBuf[MAX_PATH] = {};
  const DWORD n = GetFullPathNameA(sPath.c_str(), sizeof sBuf, sBuf, nullptr);
  // If the buffer is too small, the call returns the size it needs, so n has to be compared with
  // the buffer before it serves as a length. The path then comes back unchanged.
  return n > 0 && n < sizeof sBuf ? std::string(sBuf, n) : sPath;
}

std::string JoinPath(const std::string& sDir, const std::string& sName) {
  if (sDir.empty() || sDir == ".") return sName;
  return sDir.back() == '\\' || sDir.back() == '/' ? sDir + sName : sDir + "\\" + sName;
}

std::string DefaultHostFolder() {
  const std::string sAppData = GetEnv("APPDATA");
  return sAppData.empty() ? std::string(".") : JoinPath(sAppData, "dgi");
}

std::string GetEnv(const char* sName) {
  const char* s = std::getenv(sName);
  return s != nullptr ? std::string(s) : std::string();
}

void SetEnv(const char* sName, const std::string& sValue) { SetEnvironmentVariableA(sName, sValue.c_str()); }

// ---- terminals ---------------------------------------------------------------------

namespace {
bool IsConsole(DWORD nStd) {
  DWORD nMode = 0;
  // GetConsoleMode() fails on a handle that is no console, such as a file or a pipe, and that
  // failure is the answer.
  return GetConsoleMode(GetStdHandle(nStd), &nMode) != 0;
}
}  // namespace

bool StdinIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }
bool StdoutIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }
bool StderrIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

// ---- interrupts and wake-ups --------------------------------------------------------

void InstallInterruptHandler() {
  WakeEvent();
  SetConsoleCtrlHandler(OnConsoleCtrl, TRUE);
}

int InterruptSignal() { return gSignal.load(); }

void Notify() { SetEvent(WakeEvent()); }

// stdin is not watched here, so the second argument goes unused and the result is a default
// WaitResult. An nMs of -1 becomes INFINITE through the cast.
WaitResult Wait(int nMs, bool) {
  if (gSignal.load() == 0) WaitForSingleObject(WakeEvent(), static_cast<DWORD>(nMs));
  return {};
}

// ---- randomness ---------------------------------------------------------------------------

bool RandomBytes(void* pOut, size_t n) {
  // The call returns an NTSTATUS, in which negative values are errors.
  return BCryptGenRandom(nullptr, static_cast<PUCHAR>(pOut), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >=
         0;
}

// ---- serial ports -----------------------------------------------------------------------

std::vector<PortInfo> ListPorts() {
  std::vector<PortInfo> xPorts;
  for (int n = 1; n <= 50; ++n) {
    const std::string sName = "COM" + std::to_string(n);
    char sTarget[512] = {};
    if (QueryDosDeviceA(sName.c_str(), sTarget, sizeof sTarget) == 0) continue;
    PortInfo info;
    info.nCom = n;
    // CreateFile() takes COM1 to COM9 as plain names; from COM10 on the device prefix is needed.
    info.sPath = n < 10 ? sName : "\\\\.\\" + sName;
    info.sDevice = sTarget;
    // Share mode 0 asks for the port exclusively, as serial ports require, so a port that is
    // already open fails with ERROR_ACCESS_DENIED and is listed as busy.
    HANDLE h = CreateFileA(info.sPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD nErr = GetLastError();
      info.eState = nErr == ERROR_ACCESS_DENIED ? PortState::Busy : PortState::Error;
      info.sDetail = nErr == ERROR_ACCESS_DENIED ? "in use by another program" : "error " + std::to_string(nErr);
    } else {
      info.eState = PortState::Ok;
      CloseHandle(h);
    }
    xPorts.push_back(info);
  }
  return xPorts;
}

std::string ComPortPath(int nCom) {
  return nCom < 10 ? "COM" + std::to_string(nCom) : "\\\\.\\COM" + std::to_string(nCom);
}

OpenFailure ClassifyOpenError(int nError) {
  switch (nError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return OpenFailure::Missing;
    case ERROR_ACCESS_DENIED: return OpenFailure::Busy;  // a COM port another program has
  }
  return OpenFailure::Other;
}

std::string ErrorText(int nError) { return "error " + std::to_string(nError); }

// Windows names no port by a path of the user's: nothing to add.
PortFacts FactsOf(const std::string&) { return {}; }
bool IsTerminalDevice(const std::string&) { return true; }

// ---- a private port folder: none on Windows, whose drivers open COM n by name ----

std::string MakePrivateDir(const std::string&, std::string* pError) {
  *pError = "the drivers on Windows open COM1 to COM50 by their names: no port folder can limit them";
  return {};
}

bool MakeSymlink(const std::string&, const std::string&, std::string* pError) {
  *pError = "no port links on Windows";
  return false;
}

void RemovePrivateDir(const std::string&, const std::vector<std::string>&) {}

bool PortPresent(int nCom) {
  char sTarget[512] = {};
  return QueryDosDeviceA(("COM" + std::to_string(nCom)).c_str(), sTarget, sizeof sTarget) != 0;
}

// dgi web, the one user of the addresses, is not built on Windows.
std::vector<std::string> InterfaceAddresses(bool) { return {}; }

// ---- windows and the dialog watcher -------------------------------------------------------

void* OwnerWindow() { return reinterpret_cast<void*>(GetConsoleWindow()); }

bool StartDialogWatcher(const std::string& sCaption, const std::vector<DialogStep>& xSteps) {
  // Ends an earlier watcher first, so that its object is not lost while its thread runs. Caption
  // and steps are filled in before the new thread starts, which then reads them without a lock.
  StopDialogWatcher();
  gWatcher = new Watcher;
  gWatcher->sCaption = sCaption;
  gWatcher->xSteps = xSteps;
  gWatcher->xThread = std::thread(WatchForDialog, gWatcher);
  return true;
}

std::string StopDialogWatcher() {
  if (gWatcher == nullptr) return {};
  gWatcher->bStop.store(true);
  // Waits for the thread to finish its sleep or its steps. After the join nobody else uses the
  // object, so sError can be read without the mutex and the object deleted.
  if (gWatcher->xThread.joinable()) gWatcher->xThread.join();
  std::string sErr = gWatcher->sError;
  delete gWatcher;
  gWatcher = nullptr;
  return sErr;
}

}  // namespace os
