// The one interface the drivers see of the operating system, with Win32
// meaning on every system. Backends: posix/ (termios, poll, std threads)
// and win32/ (the real API). Nothing outside core/platform/ includes
// <windows.h> or POSIX headers.
//
// Divisions, in order: handles and constants; serial port; threads, lock
// and clock; files; message box; modal dialog.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace plat {

// ---- handles and constants ---------------------------------------------

// A port handle as the host sees it in ServerParams.hComPort.
using PortHandle = intptr_t;
constexpr PortHandle kInvalidPort = -1;  // INVALID_HANDLE_VALUE

// Owner window of boxes and dialogs; opaque, may be null.
using Window = void*;

// DCB values used by the drivers (Win32 numbering).
constexpr uint8_t kNoParity = 0;
constexpr uint8_t kOneStopBit = 0;
constexpr int kDtrControlDisable = 0;
constexpr int kDtrControlEnable = 1;
constexpr int kRtsControlDisable = 0;
constexpr int kRtsControlEnable = 1;

// PurgeComm flags.
constexpr uint32_t kPurgeTxAbort = 0x0001;
constexpr uint32_t kPurgeRxAbort = 0x0002;
constexpr uint32_t kPurgeTxClear = 0x0004;
constexpr uint32_t kPurgeRxClear = 0x0008;

// MessageBox types and results (Win32 values).
constexpr unsigned kMbOk = 0x00;
constexpr unsigned kMbOkCancel = 0x01;
constexpr unsigned kMbYesNo = 0x04;
constexpr unsigned kMbIconError = 0x10;
constexpr unsigned kMbIconQuestion = 0x20;
constexpr unsigned kMbIconWarning = 0x30;
constexpr unsigned kMbIconInformation = 0x40;
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

// ---- serial port ---------------------------------------------------------

// The DCB fields the drivers read or write; everything else of the port's
// state is kept by the backend as it was.
struct LineSettings {
  uint32_t BaudRate = 0;
  uint8_t ByteSize = 8;
  uint8_t Parity = kNoParity;
  uint8_t StopBits = kOneStopBit;
  bool fBinary = true;
  bool fParity = false;
  bool fOutxCtsFlow = false;
  bool fOutxDsrFlow = false;
  int fDtrControl = kDtrControlDisable;
  bool fDsrSensitivity = false;
  bool fOutX = false;
  bool fInX = false;
  bool fErrorChar = false;
  bool fNull = false;
  int fRtsControl = kRtsControlEnable;
};

// COMMTIMEOUTS, milliseconds, with Win32 read semantics: a read returns when
// the count arrived, when multiplier x count + constant expired, or when the
// gap after a received byte exceeds the interval (0 = no interval limit).
// The interval timer starts with the first byte. Multiplier and constant both
// 0: no total limit (with interval 0 too, the read waits for the count).
// The two Win32 special cases hold as well: interval kMaxDword with both
// totals 0 returns at once with what is there; interval and multiplier
// kMaxDword with a constant between them returns what is there, or waits up
// to the constant for the first byte and returns as soon as it came.
// Write: multiplier x count + constant bounds a write (both 0: no limit); a
// write that runs out reports success with the count that went out to the
// line, and the rest is not sent.
constexpr uint32_t kMaxDword = 0xFFFFFFFFu;
struct CommTimeouts {
  uint32_t ReadIntervalTimeout = 0;
  uint32_t ReadTotalTimeoutMultiplier = 0;
  uint32_t ReadTotalTimeoutConstant = 0;
  uint32_t WriteTotalTimeoutMultiplier = 0;
  uint32_t WriteTotalTimeoutConstant = 0;
};

// "COM9" for 1..9, "\\.\COM10" for 10..50: the name used to open the port on
// Windows and in every log line.
std::string PortName(int nPort);

// Opens COM n exclusively; kInvalidPort when it is missing or busy. The OS
// error of the last failure is kept for LastError(). On POSIX COM n is
// $DGI_PORT_DIR/COMn, else a fixed device table (posix/port_paths.h); the
// line is raw, DTR low and RTS high from the open on.
PortHandle OpenPort(int nPort);
bool ClosePort(PortHandle h);
// Opens the device of the port's COM number again (after it went away) in
// place of the old one, with the line settings last set; the handle stays
// the same. False while the device is not there (LastError()).
bool ReopenPort(PortHandle h);
// True for an error that means the device itself has gone (unplugged, its
// other end closed), rather than one call that failed.
bool IsDeviceGone(int nError);

bool GetCommState(PortHandle h, LineSettings* pSettings);
bool SetCommState(PortHandle h, const LineSettings& settings);
bool GetCommTimeouts(PortHandle h, CommTimeouts* pTimeouts);
bool SetCommTimeouts(PortHandle h, const CommTimeouts& timeouts);

// ReadFile / WriteFile: synchronous, bounded by the time-outs in force.
bool ReadPort(PortHandle h, uint8_t* pBuf, uint32_t nWanted, uint32_t* pnRead);
bool WritePort(PortHandle h, const uint8_t* pBuf, uint32_t nCount, uint32_t* pnWritten);
bool PurgePort(PortHandle h, uint32_t flags);
bool SetBreak(PortHandle h);
bool ClearBreak(PortHandle h);

// Bytes taken off the device and not yet handed out by ReadPort: a POSIX
// port reads what the device has into a small buffer, a Win32 one keeps the
// byte WaitReadable looked at. For tools that count what a reader consumed;
// from the thread that uses the port.
uint32_t HeldInput(PortHandle h);

// Waits until bytes can be read, without reading them (the next ReadPort
// gets them), at most nTimeoutMs; a WakePort ends the wait (Woken) and is
// used up by it. Failed: the device failed (LastError()).
enum class WaitResult { Readable, Woken, TimedOut, Failed };
WaitResult WaitReadable(PortHandle h, uint32_t nTimeoutMs);

// Forgets a wake-up latched and not used yet.
void ClearWake(PortHandle h);

// Makes a read that is blocked on this port (or the next one to start)
// return at once with what it has. Used to stop the interface thread and to
// let a newly queued command reach the wire without waiting for an idle
// read to run out. Safe from any thread.
void WakePort(PortHandle h);

// errno / GetLastError() of the last failing port call on this thread.
int LastError();
// The system's text for such an error (strerror, FormatMessage).
std::string ErrorText(int nError);

// ---- threads, lock and clock --------------------------------------------

// The driver's single lock: a critical section (recursive, like Win32's).
using Lock = std::recursive_mutex;
using LockGuard = std::lock_guard<std::recursive_mutex>;

// One thread of a driver: CreateThread on Win32, std::thread elsewhere.
// The owner ends it: it asks the body to return (the body watches a flag
// of the owner's) and then joins it.
class Thread {
 public:
  Thread();
  ~Thread();  // a thread never joined is let go, never waited for
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Runs pBody(pArg) on a new thread; false when the system refuses one
  // (or one was started and not yet joined or let go).
  bool Start(void (*pBody)(void*), void* pArg);
  bool Started() const;
  // Waits for the end of a thread whose body has returned.
  void Join();
  // Releases a thread whose body has returned without waiting for the
  // thread's own end: at unload, where on Win32 that end waits for the
  // loader lock the unload holds. POSIX joins.
  void Release();
  // Lets the thread go, running or not (one that cannot be stopped).
  void Abandon();
  // True when the system has ended the thread already (at process exit,
  // Win32 ends the other threads before the libraries are told). POSIX
  // cannot tell and says false.
  bool HasEnded() const;
  bool IsCurrent() const;  // the caller runs on this thread
  uint32_t Id() const;     // 0 when not started

 private:
  struct Impl;
  Impl* pImpl_;
};

// Monotonic milliseconds.
int64_t MonotonicMs();
void SleepMs(uint32_t ms);

struct SystemTime {
  int wHour = 0, wMinute = 0, wSecond = 0, wMilliseconds = 0;
};
// GetSystemTime; tests may replace the source with SetSystemTimeHook.
SystemTime GetSystemTime();
void SetSystemTimeHook(std::function<SystemTime()> hook);  // empty = real clock

// ---- files -------------------------------------------------------------------

// fopen(sPath, "r") or, with bWrite, fopen(sPath, "w"), for a regular file
// only; null when it cannot be opened or is something else. On POSIX a
// symbolic link is never followed, and a FIFO or a device never blocks the
// open nor is written to: a link planted under a driver's file name cannot
// make the driver empty or create another file.
std::FILE* OpenRegularFile(const char* sPath, bool bWrite);
// A log file begun anew under the same stream: what was written is flushed,
// the file is renamed to sOldPath (replacing the one there) and a new empty
// file is made under sPath, which pFile (opened by OpenRegularFile) writes
// to from now on. False when it could not be done; the stream then still
// writes on, to the file as it stands or as renamed, so nothing is lost.
bool RollOverFile(std::FILE* pFile, const char* sPath, const char* sOldPath);

// ---- message box -----------------------------------------------------------

// MessageBoxA: blocks until the user answers; returns kIdOk and friends.
// On POSIX it goes to the host UI of DGI_SetHostUi, else one line
// "caption: text" on standard error, answered with the default button.
int MessageBox(Window owner, const std::string& text, const std::string& caption, unsigned type);

// ---- modal dialog ---------------------------------------------------------

// Dialog messages handed to a dialog procedure (Win32 numbering).
constexpr unsigned kWmClose = 0x0010;  // the close box; unhandled = IDCANCEL
constexpr unsigned kWmInitDialog = 0x0110;
constexpr unsigned kWmCommand = 0x0111;
// Notification codes in the high word of a WM_COMMAND wParam.
constexpr unsigned kBnClicked = 0;
constexpr unsigned kCbnSelChange = 1;
constexpr unsigned kEnSetFocus = 0x0100;
constexpr unsigned kEnKillFocus = 0x0200;
constexpr unsigned kEnChange = 0x0300;
constexpr int kIdOkButton = 1;      // IDOK
constexpr int kIdCancelButton = 2;  // IDCANCEL

class Dialog;  // one open dialog; backend-defined

// Dialog procedure: (dialog, message, wParam, lParam) -> handled. For
// WM_COMMAND, wParam = (notification << 16) | control id and lParam names
// the control (its window on Win32, its id on POSIX): opaque to drivers.
using DialogProc = intptr_t (*)(Dialog* pDlg, unsigned msg, uintptr_t wParam, intptr_t lParam);

// Control kinds of a dialog template (the POSIX backend builds its in-memory
// controls from this; Win32 uses the compiled resource with the same ids).
// Radio buttons are auto radio buttons: a click checks the one clicked and
// clears the others of its group. A group is a run of consecutive
// RadioButton rows in the template; any other row ends it (as WS_GROUP on
// the next control does in a resource). Check boxes are auto check boxes.
// DefButton is the default push button: Enter, and the automatic
// confirmation of a dialog without a host UI, press it (IDOK when the
// template has none). Numbering = DGI_CTL_ of dgi_hostui.h.
enum class ControlKind { Button, DefButton, RadioButton, CheckBox, DropDownList, Edit, Static, GroupBox };
struct ControlTemplate {
  int nId;
  ControlKind kind;
  const char* sText;
};
struct DialogTemplate {
  int nResourceId;
  const char* sCaption;
  const ControlTemplate* pControls;
  int nNbControls;
};

// A template over a table of controls, in the resource's order.
template <int N>
constexpr DialogTemplate MakeDialogTemplate(int nResourceId, const char* sCaption,
                                            const ControlTemplate (&xControls)[N]) {
  return {nResourceId, sCaption, xControls, N};
}

// DialogBoxParamA: runs the dialog modally; the result is what the
// procedure passed to EndDialog (-1 when it could not be shown). On POSIX
// the procedure gets WM_INITDIALOG, then the host UI of DGI_SetHostUi
// presses the controls; without one, the dialog is confirmed as Enter would
// (the DefButton, else IDOK). A dialog still open when the host is done is
// closed with the close box; one that even then does not end gives -1.
intptr_t DialogBoxParam(Window owner, const DialogTemplate& tmpl, DialogProc proc, intptr_t param);

// Operations a dialog procedure uses on its controls (GetDlgItem +
// ShowWindow / SendMessage / SetWindowText ...).
intptr_t DialogParam(Dialog* pDlg);  // the param given to DialogBoxParam
void EndDialog(Dialog* pDlg, intptr_t result);
void ShowControl(Dialog* pDlg, int nId, bool bShow);
void CheckControl(Dialog* pDlg, int nId, bool bChecked);
bool IsControlChecked(Dialog* pDlg, int nId);
void AddListString(Dialog* pDlg, int nId, const std::string& text);
void ClearList(Dialog* pDlg, int nId);  // CB_RESETCONTENT: no entries, no selection
void SelectListItem(Dialog* pDlg, int nId, int nIndex);
int GetListSelection(Dialog* pDlg, int nId);  // -1 when none
void SetControlText(Dialog* pDlg, int nId, const std::string& text);
std::string GetControlText(Dialog* pDlg, int nId);

}  // namespace plat
