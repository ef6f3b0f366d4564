// The little that dgi needs from the operating system, behind one header:
// shared libraries, paths, the environment, terminals, Ctrl-C, a wake-up
// that a signal handler may use, random bytes for a secret, the serial
// ports that exist, and (Windows only) operating a driver's real start
// dialog. os_posix.cpp and os_win32.cpp each give all of it for their
// system; CMake builds one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace os {

// ---- shared libraries --------------------------------------------------------

void* OpenLibrary(const std::string& sPath, std::string* pError);
void* FindSymbol(void* hLib, const char* sName);
void CloseLibrary(void* hLib);

// "ferlane" -> "libferlane.so" or "ferlane.dll".
std::string LibraryFileName(const std::string& sBase);

// ---- files, folders, environment -----------------------------------------------

std::string ExecutableDir();  // folder of the running program, "" when unknown
bool IsFile(const std::string& sPath);
bool IsDir(const std::string& sPath);
bool MakeDirs(const std::string& sPath);  // like mkdir -p
bool ChangeDir(const std::string& sPath);
std::string CurrentDir();
std::string AbsolutePath(const std::string& sPath);
std::string JoinPath(const std::string& sDir, const std::string& sName);
// Where dgi keeps the drivers' parameter files unless told otherwise.
std::string DefaultHostFolder();
std::string GetEnv(const char* sName);  // "" when unset
void SetEnv(const char* sName, const std::string& sValue);

// ---- terminals -------------------------------------------------------------------

bool StdinIsTerminal();
bool StdoutIsTerminal();
bool StderrIsTerminal();

// ---- Ctrl-C and wake-ups -----------------------------------------------------------

// SIGINT/SIGTERM (Ctrl-C, Ctrl-Break, console close on Windows) only set a
// flag and wake Wait(); nothing else happens inside the handler.
void InstallInterruptHandler();
int InterruptSignal();  // 0 while none came, else the signal number (SIGINT 2, SIGTERM 15)

// Wakes a thread blocked in Wait(). Notify is safe from any thread.
void Notify();
struct WaitResult {
  bool bStdinReady = false;  // only when asked for and supported (POSIX)
};
// Blocks until Notify, an interrupt, ready standard input (bWatchStdin) or
// nMs milliseconds have passed.
WaitResult Wait(int nMs, bool bWatchStdin);

// ---- randomness -----------------------------------------------------------------------

// n bytes from the system's random source (getrandom, or /dev/urandom;
// BCryptGenRandom on Windows), fit for a secret; false when it gives none.
bool RandomBytes(void* pOut, size_t n);

// ---- serial ports --------------------------------------------------------------------

enum class PortState { Ok, NoPermission, Busy, Error, NotSerial };

struct PortInfo {
  int nCom = 0;                    // COM n
  std::string sPath;               // the name the driver opens
  std::string sDevice;             // what it resolves to (symlinks followed)
  std::vector<std::string> xById;  // /dev/serial/by-id names of the device
  PortState eState = PortState::Error;
  std::string sDetail;  // the system's reason, and a hint
};

// Every COM 1..50 that exists now, in COM order.
std::vector<PortInfo> ListPorts();
// The name the drivers open for COM n now ($DGI_PORT_DIR/COMn, else their
// default table); "" where there is none (Windows: "COMn").
std::string ComPortPath(int nCom);
// Whether the device of COM n is there now (a symlink is followed; nothing
// is opened).
bool PortPresent(int nCom);

// The addresses of this machine's interfaces that are up, loopback ones
// included, as text ("192.168.1.20", "fd00::5"): IPv4 ones, or IPv6 ones
// without the link-local addresses (a browser needs their zone to reach
// them). Empty where the system does not tell.
std::vector<std::string> InterfaceAddresses(bool bIpv6);

// Why an open of a port failed, from the system's error.
enum class OpenFailure { Missing, NoPermission, Busy, NoDevice, NotSerial, Other };
OpenFailure ClassifyOpenError(int nError);
std::string ErrorText(int nError);

// What dgi can find out about a port's name by itself, without opening it:
// the device it leads to, where a link leads nowhere, what it is when it is
// no serial device, the fix for a permission refused, the programs that
// have it open.
struct PortFacts {
  std::string sDevice;                // symlinks followed; "" when unresolved
  std::string sDanglingTarget;        // a link to nothing: where it points
  std::string sNotSerial;             // "a plain file", "a folder" ...; "" for a device
  std::string sPermissionHint;        // "it belongs to group 'dialout': ..."
  std::vector<std::string> xHolders;  // "xpnsim (pid 812)", this process left out
};
PortFacts FactsOf(const std::string& sPath);
// Whether sPath has serial line settings (false for a character device
// that is no terminal); opens it to ask, true when it cannot be opened.
bool IsTerminalDevice(const std::string& sPath);

// ---- a private port folder ------------------------------------------------------------

// A new folder only this user may enter (TMPDIR or /tmp); "" and why not.
std::string MakePrivateDir(const std::string& sPrefix, std::string* pError);
bool MakeSymlink(const std::string& sTarget, const std::string& sLink, std::string* pError);
// Removes the entries named (links, not what they point to), then the folder.
void RemovePrivateDir(const std::string& sDir, const std::vector<std::string>& xEntries);

// ---- windows ---------------------------------------------------------------------------

// The owner window handed to the driver (the console window on Windows).
void* OwnerWindow();

// Windows only: operates the driver's real start dialog once it opens (a
// watcher thread finds it among this process's windows). Each step names a
// control by id; bConfirmId is pressed last. Returns false on POSIX, where
// the host UI extension of the drivers is used instead.
struct DialogStep {
  enum Kind { Radio, Check, Uncheck, SelectText, SelectIndex, Type, Press } eKind;
  int32_t nId;
  std::string sText;   // the entry to select, the text to type
  int32_t nIndex = 0;  // the entry to select by position
  std::string sWhat;   // what the control sets, for messages ("baud rate")
};
bool StartDialogWatcher(const std::string& sCaption, const std::vector<DialogStep>& xSteps);
// Ends the watcher; "" when every step was done, else what went wrong.
std::string StopDialogWatcher();

}  // namespace os
