// The Windows test host: a small GUI program, as a host control program is,
// that loads a driver DLL and calls its DDGL_ exports on its main thread
// while a second thread plays the user (host_user.h). A test on the Linux
// side runs it under Wine and drives it through stdin and stdout, one
// command a line (host_wire.h):
//
//   load PATH | free | hasdialog ID | register
//   set FIELD VALUE | get                      the host's ServerParams
//   plan STEP...                               what the user does in the next start dialog
//   start | stop                               DDGL_StartServer / DDGL_StopServer, timed
//   req NAME [addr= cv= value= value2= dir= kind= notag]
//   resp MS                                    the next response, waiting up to MS
//   msgs [MS CODE]                             the messages, waiting up to MS for one with CODE
//   display NAME | enable_errors               DDGL_Display<NAME> / DDGL_EnableErrorDisplay
//   boxes MS N                                 waits up to MS until N boxes were seen
//   sleep MS | exit                            exit: leave without any stop or unload
//
// Every reply lists the boxes the user met since the previous reply. The
// host's tick (word 7 of each poll record) advances by one every 100 ms.
// The main thread keeps its window's messages flowing whenever it waits.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dgi_host.h"
#include "host_driver.h"
#include "host_user.h"
#include "host_wire.h"

namespace wirehost {

namespace {

// ---- stdin lines and stdout blocks ---------------------------------------------------

class LineReader {
 public:
  // The event is manual-reset and starts unset; it stays set while lines may be waiting, until
  // Take finds the queue empty. The thread starts in the constructor's body because by then the
  // mutex, queue and flag it uses are constructed.
  LineReader() : hEvent_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this] { Run(); });
    thread_.detach();  // blocked in ReadFile until stdin ends; the process ends it
  }
  HANDLE Event() const { return hEvent_; }
  // The next line, or false when none is there yet; bEof once stdin ended.
  bool Take(std::string* pLine, bool* pbEof) {
    // The emptiness check and the reset share one lock with Push. Otherwise a line pushed between
    // them would lose its signal, and the main loop would sleep with a command queued.
    std::lock_guard<std::mutex> guard(mutex_);
    *pbEof = lines_.empty() && bEof_;
    if (lines_.empty()) {
      ::ResetEvent(hEvent_);
      return false;
    }
    *pLine = lines_.front();
    lines_.pop_front();
    return true;
  }

 private:
  // Runs on the reader thread. ReadFile returns whatever chunk has arrived, which may hold several
  // lines or part of one, so the remainder stays in sPending until its newline comes.
  void Run() {
    HANDLE hIn = ::GetStdHandle(STD_INPUT_HANDLE);
    std::string sPending;
    char buf[512];
    DWORD n = 0;
    while (::ReadFile(hIn, buf, sizeof buf, &n, nullptr) && n > 0) {
      sPending.append(buf, n);
      size_t nEnd;
      while ((nEnd = sPending.find('\n')) != std::string::npos) {
        std::string sLine = sPending.substr(0, nEnd);
        sPending.erase(0, nEnd + 1);
        if (!sLine.empty() && sLine.back() == '\r') sLine.pop_back();
        Push(sLine, false);
      }
    }
    // The end of stdin and a failed read end the loop alike. The flag also sets the event, so a
    // waiting main loop wakes, and Take reports the end once the queued lines are used up.
    Push({}, true);
  }
  void Push(const std::string& sLine, bool bEof) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (bEof) bEof_ = true;
    else lines_.push_back(sLine);
    ::SetEvent(hEvent_);
  }

  HANDLE hEvent_;
  std::thread thread_;
  std::mutex mutex_;
  std::deque<std::string> lines_;
  bool bEof_ = false;
};

// WriteFile may accept fewer bytes than offered, so the loop goes on from nDone. A failed or empty
// write drops the rest, since there is nobody left to report it to.
void WriteOut(const std::string& s) {
  HANDLE hOut = ::GetStdHandle(STD_OUTPUT_HANDLE);
  size_t nDone = 0;
  while (nDone < s.size()) {
    DWORD n = 0;
    if (!::WriteFile(hOut, s.data() + nDone, DWORD(s.size() - nDone), &n, nullptr) || n == 0) return;
    nDone += n;
  }
}

// Dispatches the thread's window messages for nMs (0: only what is there).
void Pump(DWORD nMs) {
  // The queue is drained before the time is checked, so Pump(0) still makes one full pass. After
  // that the wait ends on new input or when the remaining time is up.
  const DWORD nStart = ::GetTickCount();
  for (;;) {
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
    // Unsigned subtraction stays right when GetTickCount wraps to zero during the wait.
    const DWORD nGone = ::GetTickCount() - nStart;
    if (nGone >= nMs) return;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, nMs - nGone, QS_ALLINPUT);
  }
}

double NowMs() {
  LARGE_INTEGER f, c;
  ::QueryPerformanceFrequency(&f);
  ::QueryPerformanceCounter(&c);
  return double(c.QuadPart) * 1000.0 / double(f.QuadPart);
}

std::string Fixed1(double d) {
  char s[32];
  std::snprintf(s, sizeof s, "%.1f", d);
  return s;
}

// ---- records as text -----------------------------------------------------------------------

std::string RecordText(const DgiResponse& r, bool bTag) {
  // Serves responses and messages alike; bTag is true for responses, whose tag words let a test
  // match an answer to its request.
  std::string s;
  if (bTag) {
    s += "tag=";
    for (int i = 0; i < 7; i++) s += (i ? "," : "") + std::to_string(r.xCmdTag[i]);
    s += " ";
  }
  s += "comp=" + std::to_string(r.nCompletion) + " rcv=" + std::to_string(r.nRcvCode) +
       " n=" + std::to_string(r.nNbEntries);
  // The count comes from the driver, so it is clamped before it indexes the entries, while n=
  // above shows the raw number. With a count of -1 the text says n=-1 and no entry follows.
  const int nEntries = r.nNbEntries < 0 ? 0 : r.nNbEntries > DGI_MAX_ENTRIES ? DGI_MAX_ENTRIES : r.nNbEntries;
  for (int i = 0; i < nEntries; i++) {
    const DgiEntry& e = r.xEntry[i];
    s += " e=" + std::to_string(e.nAddress) + ":" + std::to_string(e.sValue) + ":" + std::to_string(e.sValue2) + ":" +
         std::to_string(e.sValue3) + ":" + std::to_string(e.sValue4);
  }
  return s;
}

// Tab-separated: escaped texts hold no tab.
std::string BoxLine(const Box& b) {
  return "box\ticon=" + b.sIcon + "\tbuttons=" + b.sButtons + "\towner=" + b.sOwner + "\tthread=" + b.sThread +
         "\tcaption=" + Escape(b.sCaption) + "\ttext=" + Escape(b.sText) + "\n";
}

// ---- the session ---------------------------------------------------------------------------

class Session {
 public:
  // The remaining parameters start at zero through the member's initializer. The start tick is
  // taken here, so the host's tick counts from the session's creation.
  Session(HWND hHost, User& user) : hHost_(hHost), user_(user), nStartTick_(::GetTickCount()) {
    params_.hWnd = hHost;
    params_.hComPort = -1;
    params_.nBaudRateIndex = 3;
  }

  // One command; false when the host is to exit.
  bool Handle(const std::string& sLine) {
    const std::vector<std::string> w = Words(sLine);
    std::string sReply;
    bool bGoOn = true;
    if (w.empty()) {
      sReply = "err empty\n";
    } else {
      sReply = Dispatch(sLine, w, &bGoOn);
    }
    std::string sBoxes;
    for (const Box& b : user_.TakeBoxes()) sBoxes += BoxLine(b);
    // The boxes go in before the closing line, which ends the block.
    const size_t nPrevEnd = sReply.size() >= 2 ? sReply.rfind('\n', sReply.size() - 2) : std::string::npos;
    // The search starts one character before the final newline, so it finds the end of the line
    // before the closing one. In "val a\nok 1\n" (11 characters) it starts at index 9, finds the
    // newline at 5, and the closing line begins at 6. A one-line reply has no such newline and
    // begins at 0.
    const size_t nClosing = nPrevEnd == std::string::npos ? 0 : nPrevEnd + 1;
    WriteOut(sReply.substr(0, nClosing) + sBoxes + sReply.substr(nClosing));
    return bGoOn;
  }

 private:
  // Whole tenths of a second, rounded down: 250 ms after the start gives 2.
  int32_t Tick() const { return int32_t((::GetTickCount() - nStartTick_) / 100); }

  std::string Dispatch(const std::string& sLine, const std::vector<std::string>& w, bool* pbGoOn) {
    // The order of the checks matters: load and free come before the test for a loaded driver, the
    // commands that use the driver after it. A command with too few words matches no branch and
    // ends as an unknown command.
    const std::string& sCmd = w[0];
    const auto opts = Options(w, 1);
    // The path is the raw rest of the line, not a word, so spaces in it survive. It is unescaped,
    // so backslashes must arrive doubled: C:\new would turn its \n into a line break.
    if (sCmd == "load" && w.size() >= 2) return Load(Unescape(sLine.substr(sLine.find(' ') + 1)));
    if (sCmd == "free") return "ok " + std::to_string(driver_.Free() ? 1 : 0) + "\n";
    // Below this line the driver's handle and pointers are used. Without a driver, unknown
    // commands get this answer too.
    if (!driver_.Loaded() && sCmd != "sleep" && sCmd != "exit" && sCmd != "boxes") return "err no driver\n";
    if (sCmd == "hasdialog" && w.size() >= 2) {
      // Looks up the dialog template in the DLL's resources without creating a dialog.
      const HRSRC h = ::FindResourceA(driver_.hModule, MAKEINTRESOURCEA(std::atoi(w[1].c_str())), RT_DIALOG);
      return std::string("ok ") + (h != nullptr ? "1" : "0") + "\n";
    }
    if (sCmd == "register") return Register();
    // The value is cut from the raw line rather than taken from the words, so a host folder may
    // contain spaces.
    if (sCmd == "set" && w.size() >= 3) return Set(w[1], sLine.substr(sLine.find(w[1]) + w[1].size() + 1));
    if (sCmd == "get") return "ok " + ParamsText() + "\n";
    if (sCmd == "plan") {
      user_.SetPlan(std::vector<std::string>(w.begin() + 1, w.end()));
      return "ok\n";
    }
    if (sCmd == "start") return Start();
    if (sCmd == "stop") return Timed(driver_.StopServer);
    if (sCmd == "req" && w.size() >= 2) return Request(w[1], opts);
    if (sCmd == "resp") return Response(w.size() >= 2 ? DWORD(std::atoi(w[1].c_str())) : 0);
    // Without a code, -1 is passed, which Messages takes as a match for anything.
    if (sCmd == "msgs")
      return Messages(w.size() >= 2 ? DWORD(std::atoi(w[1].c_str())) : 0, w.size() >= 3 ? std::atoi(w[2].c_str()) : -1);
    if (sCmd == "display" && w.size() >= 2) {
      const Driver::ParamsFn fn = driver_.Display(w[1]);
      if (fn == nullptr) return "err no export DDGL_Display" + w[1] + "\n";
      return "ok " + std::to_string(fn(&params_)) + "\n";
    }
    if (sCmd == "enable_errors") {
      if (driver_.EnableErrorDisplay == nullptr) return "err no export DDGL_EnableErrorDisplay\n";
      return "ok " + std::to_string(driver_.EnableErrorDisplay()) + "\n";
    }
    if (sCmd == "boxes") {
      const DWORD nMs = w.size() >= 2 ? DWORD(std::atoi(w[1].c_str())) : 0;
      const size_t nWanted = w.size() >= 3 ? size_t(std::atoi(w[2].c_str())) : 0;
      // Running out of time is no error: the answer is ok either way, and the test counts the
      // boxes. They go out with this same reply, because Handle collects them after Dispatch
      // returns.
      const DWORD nStart = ::GetTickCount();
      while (user_.BoxCount() < nWanted && ::GetTickCount() - nStart < nMs) Pump(5);
      return "ok\n";
    }
    if (sCmd == "sleep" && w.size() >= 2) {
      Pump(DWORD(std::atoi(w[1].c_str())));
      return "ok\n";
    }
    if (sCmd == "exit") {
      *pbGoOn = false;
      // The reply is still written: Handle sends it first and then passes the false flag on to
      // Main, which leaves its loop.
      return "ok\n";
    }
    return "err unknown command " + Escape(sCmd) + "\n";
  }

  std::string Load(const std::string& sPath) {
    // A second load would overwrite the handle and pointers of the first, so free has to come in
    // between.
    if (driver_.Loaded()) return "err a driver is loaded\n";
    std::vector<std::string> missing;
    int nFound = 0;
    if (!driver_.Load(sPath, &missing, &nFound))
      return "err LoadLibraryA failed " + std::to_string(::GetLastError()) + "\n";
    std::string sMissing;
    for (const std::string& s : missing) sMissing += (sMissing.empty() ? "" : ",") + s;
    // The dash keeps the value non-empty when no export is missing.
    return "ok exports=" + std::to_string(nFound) + " missing=" + (sMissing.empty() ? "-" : sMissing) + "\n";
  }

  std::string Register() {
    if (driver_.Register == nullptr) return "err no export DDGL_Register\n";
    // All four outputs start as null, so one the driver leaves unwritten shows as (null) rather
    // than as a stray pointer.
    const char* sName = nullptr;
    const char* sVersion = nullptr;
    const char** pProtocols = nullptr;
    const char** pLinks = nullptr;
    const int32_t n = driver_.Register(0, &sName, &sVersion, &pProtocols, &pLinks);
    std::string s;
    s += "val name " + Escape(sName ? sName : "(null)") + "\n";
    s += "val version " + Escape(sVersion ? sVersion : "(null)") + "\n";
    // Each list up to and including its null entry.
    for (const auto& [sKey, pList] : {std::pair{"protocols", pProtocols}, std::pair{"links", pLinks}}) {
      s += std::string("val ") + sKey;
      // Stops after eight entries, so a list that lacks its null entry cannot keep the loop
      // running. A list pointer that is null prints the key alone.
      for (int i = 0; pList != nullptr && i < 8; i++) {
        s += " " + (pList[i] ? Escape(pList[i]) : std::string("(null)"));
        if (pList[i] == nullptr) break;
      }
      s += "\n";
    }
    return s + "ok " + std::to_string(n) + "\n";
  }

  std::string Set(const std::string& sField, const std::string& sValue) {
    // Parsed ahead for the numeric fields; owner and hostfolder use the text instead. Text that is
    // not a number gives 0.
    const int32_t n = std::atoi(sValue.c_str());
    if (sField == "owner") {
      // Any value other than none puts the host's own window back as the owner.
      params_.hWnd = sValue == "none" ? nullptr : hHost_;
    } else if (sField == "hostfolder") {
      // The parameters hold a bare pointer, so the text lives in a member that outlasts the call.
      // The pointer is taken again after each assignment, because the string may have moved its
      // buffer.
      sHostFolder_ = Unescape(sValue);
      params_.pHostFolder = sHostFolder_.c_str();
    } else if (sField == "hComPort") {
      params_.hComPort = n;
    } else if (sField == "nComPort") {
      params_.nComPort = n;
    } else if (sField == "nInterfaceType") {
      params_.nInterfaceType = n;
    } else if (sField == "nBaudRateIndex") {
      params_.nBaudRateIndex = n;
    } else if (sField == "nXpnAddress") {
      params_.nXpnAddress = n;
    } else if (sField == "bEmulate") {
      params_.bEmulate = n;
    } else if (sField == "bDumpFile") {
      params_.bDumpFile = n;
    } else if (sField == "bZ21Mode") {
      params_.bZ21Mode = n;
    } else if (sField == "bSetXpnAddress") {
      params_.bSetXpnAddress = n;
    } else {
      return "err unknown field " + Escape(sField) + "\n";
    }
    return "ok\n";
  }

  // Start and stop append this text after their call, so a test sees which fields the driver
  // changed. The owner window, the host folder and bEmulate can be set but are not shown.
  std::string ParamsText() const {
    return "hComPort=" + std::to_string(params_.hComPort) + " nComPort=" + std::to_string(params_.nComPort) +
           " nInterfaceType=" + std::to_string(params_.nInterfaceType) +
           " nBaudRateIndex=" + std::to_string(params_.nBaudRateIndex) +
           " nXpnAddress=" + std::to_string(params_.nXpnAddress) +
           " bSetXpnAddress=" + std::to_string(params_.bSetXpnAddress) +
           " bZ21Mode=" + std::to_string(params_.bZ21Mode) + " bDumpFile=" + std::to_string(params_.bDumpFile);
  }

  // The call runs on the main thread, and the clock covers the call alone, not the formatting of
  // the reply. The driver gets the session's own parameters, so what it writes there stays for
  // later commands.
  std::string Timed(Driver::ParamsFn fn) {
    if (fn == nullptr) return "err export missing\n";
    const double t0 = NowMs();
    const int32_t n = fn(&params_);
    const double t1 = NowMs();
    return "ok " + std::to_string(n) + " ms=" + Fixed1(t1 - t0) + " " + ParamsText() + "\n";
  }

  // The observations are read after StartServer has returned. They become detail lines ahead of
  // the closing line, whose newline is removed for a moment so that dialogs= can join it.
  std::string Start() {
    std::string sReply = Timed(driver_.StartServer);
    std::string sObs;
    for (const std::string& s : user_.TakeObservations()) sObs += "obs " + s + "\n";
    if (!sReply.empty() && sReply.back() == '\n') sReply.pop_back();
    return sObs + sReply + " dialogs=" + std::to_string(user_.DialogsSeen()) + "\n";
  }

  std::string Request(const std::string& sName, const std::map<std::string, std::string>& opts) {
    const DgiRequestFn fn = driver_.Request(sName);
    if (fn == nullptr) return "err no export DDGL_" + Escape(sName) + "\n";
    const int32_t nAddress = IntOption(opts, "addr", 0);
    // Word 0 carries the kind and word 3 the address, the same address the request gets below. The
    // tag is a local variable, so its pointer is valid only during the call.
    CmdTag tag{{IntOption(opts, "kind", 0), 0, 0, nAddress, 0, 0, 0}};
    DgiRequest r{};
    // With notag the driver gets a null tag pointer, which lets a test see how it handles a
    // request without one.
    r.pCmdTag = opts.count("notag") ? nullptr : &tag;
    r.nAddress = nAddress;
    r.nCV = IntOption(opts, "cv", 0);
    r.nValue = IntOption(opts, "value", 0);
    r.nValue2 = IntOption(opts, "value2", 0);
    r.nDirection = IntOption(opts, "dir", 0);
    return "ok " + std::to_string(fn(&params_, &r)) + "\n";
  }

  // Takes messages until the driver returns something other than 1. Each call gets a fresh zeroed
  // record with the current tick, so nothing from the previous message shows through. A driver
  // without this export simply yields no messages.
  void PollMessages() {
    if (driver_.GetNextUnExpectedMessage == nullptr) return;
    for (;;) {
      DgiMessage m{};
      m.nTick = Tick();
      if (driver_.GetNextUnExpectedMessage(&params_, &m) != 1) return;
      messages_.push_back(m);
    }
  }

  std::string Response(DWORD nMs) {
    if (driver_.GetNextExpectedResponse == nullptr) return "err no export DDGL_GetNextExpectedResponse\n";
    const DWORD nStart = ::GetTickCount();
    for (;;) {
      // Messages are collected in every round, so those arriving while the host waits for a
      // response are kept for the next msgs command.
      PollMessages();
      DgiResponse r{};
      r.nTick = Tick();
      r.nRcvCode = -1;  // shows whether word 9 was written
      if (driver_.GetNextExpectedResponse(&params_, &r) == 1) return "ok 1 " + RecordText(r, true) + "\n";
      // The time is checked after the poll, so resp 0 still asks the driver once.
      if (::GetTickCount() - nStart >= nMs) return "ok 0\n";
      Pump(5);
    }
  }

  std::string Messages(DWORD nMs, int nCode) {
    const DWORD nStart = ::GetTickCount();
    for (;;) {
      PollMessages();
      // A negative code counts as found at once, so a time given without a code does not cause a
      // wait.
      bool bFound = nCode < 0;
      // Searches everything collected, including messages kept from earlier resp commands, so a
      // message that is already there ends the wait immediately.
      for (const DgiMessage& m : messages_) bFound = bFound || m.nRcvCode == nCode;
      if (bFound || ::GetTickCount() - nStart >= nMs) break;
      Pump(5);
    }
    std::string s;
    for (const DgiMessage& m : messages_) s += "msg " + RecordText(m, false) + "\n";
    const size_t n = messages_.size();
    // Each message is reported once; the next msgs command starts from an empty list.
    messages_.clear();
    return s + "ok " + std::to_string(n) + "\n";
  }

  HWND hHost_;
  User& user_;
  DWORD nStartTick_;
  Driver driver_;
  ServerParams params_{};
  std::string sHostFolder_;
  // Filled by PollMessages during resp and msgs, in order of arrival, and emptied by msgs alone.
  std::deque<DgiMessage> messages_;
};

LRESULT CALLBACK HostWndProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  return ::DefWindowProcA(h, msg, wParam, lParam);
}

HWND CreateHostWindow() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = HostWndProc;
  wc.hInstance = ::GetModuleHandleA(nullptr);
  wc.lpszClassName = "DgiWineTestHost";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  ::RegisterClassA(&wc);
  return ::CreateWindowExA(0, wc.lpszClassName, "DGI TEST HOST", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320, 200,
                           nullptr, nullptr, wc.hInstance, nullptr);
}

}  // namespace

int Main() {
  // The window must be created on this thread, because Windows delivers a window's messages to the
  // thread that created it, and Pump runs here.
  HWND hHost = CreateHostWindow();
  if (hHost == nullptr) {
    WriteOut("err no host window\n");
    return 2;
  }
  // The thread id lets the user thread tell boxes shown by the host's calling thread from those of
  // other threads.
  User user(hHost, ::GetCurrentThreadId());
  user.Start();
  Session session(hHost, user);
  LineReader reader;
  // Sent once the user thread and the reader are running, so a test that waits for this line can
  // send its first command.
  WriteOut("ok ready\n");
  for (;;) {
    std::string sLine;
    bool bEof = false;
    if (reader.Take(&sLine, &bEof)) {
      if (!session.Handle(sLine)) break;
      continue;
    }
    // Reached with an empty queue only, so commands sent before stdin closed are still carried
    // out.
    if (bEof) break;
    HANDLE hEvent = reader.Event();
    // Sleeps until a line or a window message arrives. With one handle in the wait, WAIT_OBJECT_0
    // + 1 means window input, which is dispatched; a line's signal just leads back to Take.
    if (::MsgWaitForMultipleObjects(1, &hEvent, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) Pump(0);
  }
  // The user thread holds the host's window handle, so it is stopped before the window goes.
  user.Stop();
  ::DestroyWindow(hHost);
  return 0;
}

}  // namespace wirehost

int main() { return wirehost::Main(); }
