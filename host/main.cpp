// dgi: a host program for the DDGL_ command-station drivers.
//
//   dgi --driver ferlane|tramvel|PATH [start options] [COMMAND ...]
//   dgi web --driver ferlane|tramvel|PATH [--listen HOST:PORT] [start options]
//   dgi ports
//
// Order of the file: the usage text, options, the ports listing, dgi web,
// the steps of a run (load, folders, console, start), the session, a run
// with a driver, main.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "console.h"
#include "driver.h"
#include "failure.h"
#include "host_core.h"
#include "os.h"
#include "ports.h"
#include "startup.h"
#if defined(DGI_HAVE_WEB)
#include "web_server.h"
#endif

namespace {

using namespace dgi;

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // a command failed
constexpr int kExitUsage = 2;   // usage or start-up failure

constexpr const char* kUsage =
    "usage: dgi --driver ferlane|tramvel|PATH [options] [COMMAND ...]\n"
    "       dgi web --driver ferlane|tramvel|PATH [--listen HOST:PORT] [options]\n"
    "       dgi ports [--port-dir DIR] [--json]\n"
    "\n"
    "Loads a command-station driver, starts it (its start dialog is operated as the\n"
    "options say), runs the commands given as arguments (one command per argument,\n"
    "or several separated by ';'), from --script FILE, or else from standard input\n"
    "(a prompt with line editing and history on a terminal), then stops it.\n"
    "'dgi web' serves a control panel for a browser instead (on 127.0.0.1:8080 unless\n"
    "--listen says otherwise; Ctrl-C stops it). 'dgi ports' lists the COM ports that\n"
    "exist now and whether each can be opened.\n"
    "\n"
    "options:\n"
    "  --driver NAME|PATH  ferlane or tramvel (found beside dgi or in its build tree),\n"
    "                      or the path of a driver library\n"
    "  --script FILE       run the commands of FILE, one line each (- for stdin)\n"
    "  --json              one JSON object per line on stdout (see below)\n"
    "  --port-dir DIR      COM n is DIR/COMn (sets DGI_PORT_DIR for the driver)\n"
    "  --port PORT         the one port the driver meets, alone in a port folder of\n"
    "                      dgi's own (wins over --port-dir): a device (/dev/ttyUSB0,\n"
    "                      /dev/serial/by-id/...) as COM1, COMn as the usual names have\n"
    "                      it, or tcp://HOST:PORT, a station on the network as COM1\n"
    "                      (dgi bridges it, and connects again when it drops)\n"
    "  --timeout SEC       longest wait for a response (15)\n"
    "  --prog-timeout SEC  longest programming-track operation (30)\n"
    "  -e, --exit-on-error stop at the first command that fails\n"
    "  --listen HOST:PORT  dgi web: where to serve the panel (127.0.0.1:8080; port 0\n"
    "                      picks a free one). Beyond the loopback it asks for a key\n"
    "                      made at each start: open the address dgi prints\n"
    "  --allow-host NAME   dgi web: one more name the panel answers to (a name of\n"
    "                      this machine, pi.local); may be given again\n"
    "  --dump              the driver writes its dump file (XpressNet.txt, DCCpp.txt)\n"
    "  --dump-dir DIR      ... in DIR: dgi works there (default: the current folder)\n"
    "Ferlane's start dialog:\n"
    "  --interface TYPE    auto (default), li-usb, li-101f, li-100f, li-100, genli\n"
    "  --baud RATE         9600, 19200, 38400 or 57600, as the interface type offers\n"
    "  --xpn-address N     give the interface XpressNet address N (1-31; 0 keeps it)\n"
    "  --z21               Z21 handling\n"
    "  --emulate           emulation mode: no station, no port\n"
    "Tramvel's start dialog:\n"
    "  --s88 N             number of S88 modules to read (0-16, 8 inputs each;\n"
    "                      remembered in the host folder)\n"
    "  --host-folder DIR   the host folder for the driver's parameter file\n"
    "                      (default ~/.config/dgi, %APPDATA%\\dgi on Windows)\n"
    "\n"
    "exit codes: 0 success; 1 a command failed (an error completion, a request the\n"
    "driver refused or does not offer, a typo); 2 usage or start-up failure (no\n"
    "station found, start dialog cancelled, a script that cannot be read); 130\n"
    "Ctrl-C (the driver is stopped and its files closed first; a second Ctrl-C\n"
    "leaves at once), 143 SIGTERM.\n"
    "\n"
    "--json: every line is an object with \"event\":\n"
    "  start     driver name version path com emulation station dump tick\n"
    "  response  cmd request tag kind address completion completion_code ok reason rcv\n"
    "            rcv_code entries[] text tick, and the decoded fields of its code:\n"
    "            speed direction steps functions[] other_throttle loco | turnout\n"
    "            position | input occupied detectors[] | cv cv_value | status\n"
    "            status_bits\n"
    "  message   completion completion_code rcv rcv_code entries[] text tick, and\n"
    "            detectors[] (first last occupied[]) | turnouts[] | loco\n"
    "  box       caption text buttons icon answer tick\n"
    "  unmatched tag[] completion completion_code rcv rcv_code entries[] tick\n"
    "  error     cmd reason message script line ports[] (a failed start: com path\n"
    "            device state detail)\n"
    "  info      text\n"
    "  done      cmd ok               stop  signal dump tick\n"
    "  port      com path device by_id[] state detail\n"
    "  port_lost, port_back  com path tick (the station's port went, came back)\n";

struct Options {
  bool bHelp = false;
  bool bPorts = false;
  bool bWeb = false;
  std::string sListen;
  std::vector<std::string> xAllowHosts;
  std::string sDriver;
  std::string sScript;
  bool bJson = false;
  std::string sPortDir;
  std::string sPort;
  std::string sDumpDir;
  std::string sHostFolder;
  int nTimeoutS = 15;
  int nProgTimeoutS = 30;
  bool bExitOnError = false;
  StartOptions xStart;
  std::vector<std::string> xCommands;
};

// Accepts a decimal number only if it fills the whole string, so "12x" and "" fail. A value too
// large for long is clamped by strtol and is then caught by the range, as long as nMax is below
// the clamp. On failure pOut is left alone.
bool Number(const char* s, long nMin, long nMax, int* pOut) {
  char* pEnd = nullptr;
  const long n = std::strtol(s, &pEnd, 10);
  if (pEnd == s || *pEnd != '\0' || n < nMin || n > nMax) return false;
  *pOut = static_cast<int>(n);
  return true;
}

// "" or what is wrong with the command line.
std::string ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto Value = [&](std::string* pOut) {
      if (i + 1 >= argc) return false;
      *pOut = argv[++i];
      return true;
    };
    auto IntValue = [&](long nMin, long nMax, int* pOut) {
      return i + 1 < argc && Number(argv[++i], nMin, nMax, pOut);
    };
    std::string v;
    int n = 0;
    if (a == "-h" || a == "--help") {
      o->bHelp = true;
    } else if (a == "--listen") {
      if (!Value(&o->sListen)) return "--listen needs HOST:PORT";
    } else if (a == "--allow-host") {
      if (!Value(&v) || v.empty()) return "--allow-host needs a name";
      o->xAllowHosts.push_back(v);
    } else if (a == "--driver") {
      if (!Value(&o->sDriver)) return "--driver needs ferlane, tramvel or a path";
    } else if (a == "--script") {
      if (!Value(&o->sScript)) return "--script needs a file";
    } else if (a == "--json") {
      o->bJson = true;
    } else if (a == "--port-dir") {
      if (!Value(&o->sPortDir)) return "--port-dir needs a folder";
    } else if (a == "--port") {
      if (!Value(&o->sPort)) return "--port needs a device, COMn or tcp://HOST:PORT";
    } else if (a == "--dump") {
      o->xStart.bDump = true;
    } else if (a == "--dump-dir") {
      if (!Value(&o->sDumpDir)) return "--dump-dir needs a folder";
      o->xStart.bDump = true;
    } else if (a == "--host-folder") {
      if (!Value(&o->sHostFolder)) return "--host-folder needs a folder";
    } else if (a == "--timeout") {
      if (!IntValue(1, 3600, &o->nTimeoutS)) return "--timeout takes 1 to 3600 seconds";
    } else if (a == "--prog-timeout") {
      if (!IntValue(1, 3600, &o->nProgTimeoutS)) return "--prog-timeout takes 1 to 3600 seconds";
    } else if (a == "-e" || a == "--exit-on-error") {
      o->bExitOnError = true;
    } else if (a == "--interface") {
      if (!Value(&v) || InterfaceType(v) < 0) return std::string("--interface takes one of ") + InterfaceNames();
      o->xStart.nInterface = InterfaceType(v);
    } else if (a == "--baud") {
      if (!IntValue(9600, 57600, &n) || (n != 9600 && n != 19200 && n != 38400 && n != 57600))
        return "--baud takes 9600, 19200, 38400 or 57600";
      o->xStart.nBaud = n;
    } else if (a == "--xpn-address") {
      if (!IntValue(0, 31, &n)) return "--xpn-address takes 1 to 31, or 0 to keep the interface's address";
      o->xStart.nXpnAddress = n;
    } else if (a == "--z21") {
      o->xStart.bZ21 = true;
    } else if (a == "--emulate") {
      o->xStart.bEmulate = true;
    } else if (a == "--s88") {
      if (!IntValue(0, 16, &n)) return "--s88 takes 0 to 16 modules";
      o->xStart.nS88Modules = n;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      return "unknown option " + a;
    } else if (o->xCommands.empty() && o->sDriver.empty() && a == "ports") {
      o->bPorts = true;
    } else if (o->xCommands.empty() && !o->bWeb && !o->bPorts && a == "web") {
      o->bWeb = true;
    } else {
      o->xCommands.push_back(a);
    }
  }
  if (o->bWeb && (!o->xCommands.empty() || !o->sScript.empty()))
    return "dgi web takes no commands: the page gives them";
  if (!o->bWeb && !o->sListen.empty()) return "--listen belongs to dgi web";
  if (!o->bWeb && !o->xAllowHosts.empty()) return "--allow-host belongs to dgi web";
  if (o->bPorts && !o->sPort.empty()) return "--port belongs to a run with a driver; dgi ports lists every port";
  return {};
}

// Also reports start-up failures from RunDriver, which share the usage exit code.
int UsageError(const std::string& sWhy) {
  std::fprintf(stderr, "dgi: %s\n(dgi --help shows the options)\n", sWhy.c_str());
  return kExitUsage;
}

// ---- dgi ports ------------------------------------------------------------------

int ListPorts(const Options& o) {
  Console xConsole(Console::Config{o.bJson ? Format::Json : Format::Text, false, false, false, ""});
  const std::vector<os::PortInfo> xPorts = os::ListPorts();
  const std::string sDir = os::GetEnv("DGI_PORT_DIR");
  if (!o.bJson)
    xConsole.Out().Text(sDir.empty() ? "COM ports (default names; DGI_PORT_DIR or --port-dir changes them):"
                                     : "COM ports in " + sDir + ":");
  for (const os::PortInfo& p : xPorts) xConsole.Out().Port(p);
  if (xPorts.empty()) xConsole.Out().Info("no COM port exists now");
  return kExitOk;
}

// ---- dgi web ------------------------------------------------------------------------

#if defined(DGI_HAVE_WEB)

// What dgi web adds to a run: the listening port, taken before the driver
// starts so that a busy one stops dgi first; the panel, which sees every
// event of the core before the console prints it; and serving the panel
// until Ctrl-C.
class WebFront {
 public:
  // "" or why dgi web cannot listen.
  std::string Bind(const Options& o);
  void MakePanel(HostCore& xCore, const Profile& xProfile, const Options& o, Console& xConsole);
  void OnEvent(const Event& e) {
    if (pPanel_) pPanel_->OnEvent(e);
  }
  bool HasPanel() const { return pPanel_ != nullptr; }
  // After the start: serves until Ctrl-C (or SIGTERM), then lets the pages
  // go, stops the server and the driver; the exit code.
  int Serve(HostCore& xCore, Console& xConsole, const std::string& sDump, const std::string& sStation);

 private:
  WebServer xServer_;
  std::unique_ptr<WebPanel> pPanel_;
};

std::string WebFront::Bind(const Options& o) {
  std::string sErr;
  WebListen xListen;
  if (!o.sListen.empty() && !ParseListen(o.sListen, &xListen, &sErr)) return sErr;
  xListen.xAllowHosts = o.xAllowHosts;
  if (!xServer_.Bind(xListen, &sErr)) return sErr;
  if (xServer_.NeedsKey())
    std::fprintf(stderr,
                 "dgi: the web panel listens on %s, beyond this machine: it serves only the address dgi prints "
                 "(with its key); whoever has that address drives the layout\n",
                 xServer_.Where().c_str());
  return {};
}

void WebFront::MakePanel(HostCore& xCore, const Profile& xProfile, const Options& o, Console& xConsole) {
  const WebLimits xLimits = WebLimitsFor(xProfile, o.xStart.nS88Modules.value_or(0));
  pPanel_ = std::make_unique<WebPanel>(xCore, xLimits, o.nTimeoutS * 1000, o.nProgTimeoutS * 1000);
  pPanel_->SetLineSink([&xConsole](const std::string& sCmd, const Failure* pFailure, const std::string& sText) {
    if (pFailure != nullptr) xConsole.Out().Error("web: " + sCmd, *pFailure);
    else xConsole.Out().Info("web: " + sCmd + ": " + sText);
  });
}

int WebFront::Serve(HostCore& xCore, Console& xConsole, const std::string& sDump, const std::string& sStation) {
  WebPanel& xPanel = *pPanel_;
  xPanel.SetStation(sStation);
  xPanel.Start();
  xServer_.Serve(xPanel);
  xConsole.Out().Info("web panel on " + xServer_.Url() + " (Ctrl-C stops dgi)");
  // Listening on every address: where a phone or another machine opens it.
  for (const std::string& sUrl : xServer_.OtherUrls()) xConsole.Out().Info("web panel also on " + sUrl);
  xConsole.WaitFor([&] { return xServer_.Failed(); }, -1, "");
  const bool bFailed = xServer_.Failed();
  xPanel.BeginStop();
  xServer_.Stop();
  xPanel.Join();
  xConsole.SetStopping();
  xCore.Stop();
  xConsole.Drain();
  if (bFailed) xConsole.Out().Error("", {Reason::StartFailed, "the web server stopped by itself"});
  xConsole.Out().Stopped(os::InterruptSignal(), sDump, xCore.Tick());
  if (os::InterruptSignal() != 0) return 128 + os::InterruptSignal();
  return bFailed ? kExitFailed : kExitOk;
}

#else

// Without the web panel built in, asking for it is a usage error.
class WebFront {
 public:
  std::string Bind(const Options&) {
    return "this dgi was built without the web panel (it needs Debian's libcpp-httplib-dev)";
  }
  void MakePanel(HostCore&, const Profile&, const Options&, Console&) {}
  void OnEvent(const Event&) {}
  bool HasPanel() const { return false; }
  int Serve(HostCore&, Console&, const std::string&, const std::string&) { return kExitUsage; }
};

#endif

// ---- the steps of a run -----------------------------------------------------------------

// The commands to run: those of the command line or of the script (read
// before dgi moves to the dump folder), where each comes from, and whether
// standard input follows.
struct Lines {
  std::vector<std::string> xLines;
  std::vector<std::string> xWhere;  // "FILE:LINE" of a script's line, "" for an argument
  bool bFromStdin = false;
};

bool ReadLines(const Options& o, Lines* pOut, std::string* pError) {
  pOut->xLines = o.xCommands;
  pOut->xWhere.assign(o.xCommands.size(), "");
  pOut->bFromStdin = !o.bWeb && o.xCommands.empty() && (o.sScript.empty() || o.sScript == "-");
  if (o.sScript.empty() || o.sScript == "-") return true;
  // A folder opens like a file on Linux and reads as nothing at all.
  if (os::IsDir(o.sScript)) {
    *pError = "cannot read the script " + o.sScript + ": it is a folder";
    return false;
  }
  std::ifstream f(o.sScript, std::ios::binary);
  if (!f) {
    *pError = "cannot read the script " + o.sScript + ": " + std::strerror(errno);
    return false;
  }
  int nLine = 0;
  for (std::string s; std::getline(f, s);) {
    // A UTF-8 byte order mark (Windows editors write one) is no command.
    if (++nLine == 1 && s.rfind("\xEF\xBB\xBF", 0) == 0) s.erase(0, 3);
    pOut->xLines.push_back(s);
    pOut->xWhere.push_back(o.sScript + ":" + std::to_string(nLine));
  }
  if (f.bad()) {
    *pError = "cannot read the script " + o.sScript + " to its end (line " + std::to_string(nLine + 1) + ")";
    return false;
  }
  return true;
}

// The library found, loaded and registered, and the start options checked
// against its profile; "" or the usage error.
std::string LoadChecked(const Options& o, Driver* pDrv) {
  std::string sErr;
  const std::string sPath = ResolveDriver(o.sDriver, &sErr);
  if (sPath.empty()) return sErr;
  if (!LoadDriver(sPath, pDrv, &sErr)) return sErr;
  return CheckStartOptions(*pDrv->pProfile, o.xStart);
}

// The port folder for the driver, the host folder (and the folder below it
// that the driver needs), the dump folder dgi works in; false and why.
bool PrepareFolders(const Options& o, const Profile& xProfile, std::string* pHostFolder, std::string* pError) {
  if (!o.sPortDir.empty()) os::SetEnv("DGI_PORT_DIR", os::AbsolutePath(o.sPortDir));
  *pHostFolder = os::AbsolutePath(o.sHostFolder.empty() ? os::DefaultHostFolder() : o.sHostFolder);
  // The driver does not make the folder it keeps its parameter file in.
  if (xProfile.sHostSubfolder[0] != '\0') {
    const std::string sSub = os::JoinPath(*pHostFolder, xProfile.sHostSubfolder);
    if (!os::MakeDirs(sSub))
      std::fprintf(stderr, "dgi: cannot make %s: %s will not be remembered\n", sSub.c_str(),
                   xProfile.sHostSubfolderKeeps);
  }
  if (!o.sDumpDir.empty() && (!os::MakeDirs(o.sDumpDir) || !os::ChangeDir(o.sDumpDir))) {
    *pError = "cannot work in " + o.sDumpDir;
    return false;
  }
  return true;
}

Console::Config ConsoleConfig(const Options& o, const Lines& xLines, const std::string& sHostFolder) {
  const bool bTerminal = os::StdinIsTerminal();
  Console::Config xCfg;
  xCfg.eFormat = o.bJson ? Format::Json : Format::Text;
  // dgi web answers boxes with their default: the page shows them.
  xCfg.bAskBoxes = bTerminal && !o.bWeb;
  xCfg.bLineEditing = xLines.bFromStdin && bTerminal && os::StdoutIsTerminal() && !o.bJson;
  xCfg.bProgress = os::StderrIsTerminal() && !o.bWeb;
  xCfg.bStartProgress = os::StderrIsTerminal();
  if (xCfg.bLineEditing && os::MakeDirs(sHostFolder)) xCfg.sHistoryFile = os::JoinPath(sHostFolder, "history");
  return xCfg;
}

// What the start takes from the command line; sHostFolder lives as long as
// the run.
void SetStartParams(const Options& o, const std::string& sHostFolder, ServerParams* p) {
  p->hComPort = 0;  // -1 afterwards means: no station found
  p->bEmulate = o.xStart.bEmulate ? 1 : 0;
  p->bDumpFile = o.xStart.bDump ? 1 : 0;
  p->bZ21Mode = o.xStart.bZ21 ? 1 : 0;
  p->pHostFolder = sHostFolder.c_str();
}

std::string StartFailure(const DialogOutcome& xDlg, const ServerParams& xParams) {
  // The tests go from the most specific cause to the least. A dialog error comes first because it
  // also leaves the dialog unconfirmed and would otherwise be reported as a plain cancel.
  if (!xDlg.sError.empty()) return "start dialog: " + xDlg.sError + "; the dialog was cancelled";
  if (xDlg.bShown && !xDlg.bConfirmed) return "the start dialog was cancelled";
  // RunDriver sets hComPort to 0 before the start, so a -1 found here was put there during it.
  if (xParams.hComPort == -1) {
    const std::string sDir = os::GetEnv("DGI_PORT_DIR");
    return "no station found on COM1 to COM50 (" +
           (sDir.empty() ? std::string("the default device names") : "the links in " + sDir) +
           "; 'dgi ports' lists the ports and whether they can be opened)";
  }
  if (xParams.nComPort > 0)
    return "the station on COM" + std::to_string(xParams.nComPort) + " was found, but the driver did not start";
  return "the driver did not start";
}

// No station found, and the driver told what each port did: the ports one
// by one. --port names the one port there was.
void TellNoStation(const PortSetup& xPorts, const PortWatch& xWatch, Console& xConsole) {
  std::string sMessage;
  if (xPorts.Active()) {
    sMessage =
        "no station found on COM" + std::to_string(xPorts.Choice().nCom) + " (--port " + xPorts.Choice().sGiven + ")";
  } else {
    const std::string sDir = os::GetEnv("DGI_PORT_DIR");
    sMessage = "no station found on COM1 to COM50 (" +
               (sDir.empty() ? std::string("the default device names") : "the links in " + sDir) + ")";
  }
  const std::vector<PortReport> xReports = xWatch.Report();
  const int nAbsent = xWatch.NbAbsent();
  if (xReports.empty()) sMessage += ": no COM port exists";
  else if (nAbsent > 0 && !xPorts.Active())
    sMessage += "; no port behind the other " + std::to_string(nAbsent) + " COM numbers";
  xConsole.Out().StartFailed(sMessage, xReports);
}

// While a start takes long, a terminal shows which port is being tried and
// what the driver waits for there (redrawn by a thread of its own: the
// start holds the main thread).
class StartProgress {
 public:
  StartProgress(Console& xConsole, const PortWatch& xWatch) : xConsole_(xConsole), xWatch_(xWatch) {
    xThread_ = std::thread([this] { Run(); });
  }
  ~StartProgress() {
    {
      std::lock_guard<std::mutex> g(xMutex_);
      bStop_ = true;
    }
    xCv_.notify_all();
    xThread_.join();
    xConsole_.EndStatus();
  }

 private:
  void Run() {
    constexpr int kAfterMs = 700, kEveryMs = 250;
    const auto tStart = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lk(xMutex_);
    while (!xCv_.wait_for(lk, std::chrono::milliseconds(kEveryMs), [this] { return bStop_; })) {
      const int nMs = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count());
      if (nMs >= kAfterMs) xConsole_.Status(xWatch_.ProgressLabel(), nMs);
    }
  }

  Console& xConsole_;
  const PortWatch& xWatch_;
  std::mutex xMutex_;
  std::condition_variable xCv_;
  bool bStop_ = false;
  std::thread xThread_;
};

// DDGL_StartServer with its dialog played as the options say: through the
// host UI (POSIX drivers) or on the real dialog (Windows). True when the
// driver runs; else *pExit holds the exit code (the failure told).
bool StartDriver(const Options& o, const Driver& xDrv, HostCore& xCore, Console& xConsole, const PortSetup& xPorts,
                 PortWatch& xWatch, int* pExit) {
  const Profile& xProfile = *xDrv.pProfile;
  const std::vector<os::DialogStep> xPlan = DialogPlan(xProfile, o.xStart);
  DialogOutcome xDlg;
  const bool bWatcher = xDrv.SetHostUi == nullptr && xProfile.sDialogCaption[0] != '\0' &&
                        os::StartDialogWatcher(xProfile.sDialogCaption, xPlan);
  bool bStarted = false;
  {
    StartProgress xProgress(xConsole, xWatch);
    bStarted = xCore.Start([&](DgiHostDialog* d) { RunDialogPlan(d, xPlan, xProfile.nCancelId, &xDlg); });
  }
  xWatch.EndStart();
  if (bWatcher) {
    xDlg.sError = os::StopDialogWatcher();
    xDlg.bShown = true;
    xDlg.bConfirmed = bStarted;
  }
  xConsole.Drain();
  if (bStarted) return true;
  if (os::InterruptSignal() != 0) {
    *pExit = 128 + os::InterruptSignal();
  } else {
    if (xDlg.sError.empty() && !(xDlg.bShown && !xDlg.bConfirmed) && xCore.Params().hComPort == -1 && xWatch.AnyEvent())
      TellNoStation(xPorts, xWatch, xConsole);
    else xConsole.Out().Error("", {Reason::StartFailed, StartFailure(xDlg, xCore.Params())});
    *pExit = kExitUsage;
  }
  return false;
}

// The dump file the driver writes, where dgi tells it; "" for none.
std::string DumpPath(const Options& o, const Profile& xProfile) {
  const bool bDumpFile = o.xStart.bDump || o.xStart.bEmulate;
  return bDumpFile && xProfile.sDumpFile[0] ? os::AbsolutePath(xProfile.sDumpFile) : "";
}

// ---- the session ----------------------------------------------------------------------

// Runs lines until they end, a quit, an interrupt or (-e) a failure.
void RunLines(Session& s, const Lines& xLines, bool bExitOnError) {
  for (size_t i = 0; i < xLines.xLines.size(); ++i) {
    s.sWhere = xLines.xWhere[i];
    const Outcome o = RunLine(s, xLines.xLines[i]);
    s.sWhere.clear();
    if (s.bQuit || s.bInterrupted || (bExitOnError && o == Outcome::Failed)) return;
  }
}

void RunInput(Session& s, bool bExitOnError) {
  std::string sLine;
  // The flags are tested before ReadLine, so a quit does not wait for one more line of input.
  while (!s.bQuit && !s.bInterrupted && s.xConsole.ReadLine(&sLine)) {
    const Outcome o = RunLine(s, sLine);
    if (bExitOnError && o == Outcome::Failed) return;
  }
  // A signal that arrives while no command is running is recorded here, so that the steps after
  // the input see the session as interrupted.
  if (os::InterruptSignal() != 0) s.bInterrupted = true;
}

int ExitCode(const Session& s) {
  if (s.bInterrupted || os::InterruptSignal() != 0) return 128 + (os::InterruptSignal() ? os::InterruptSignal() : 2);
  return s.bAnyFailed ? kExitFailed : kExitOk;
}

// The commands, then standard input, then the stop; the exit code.
int RunSession(const Options& o, const Lines& xLines, HostCore& xCore, Console& xConsole, const Profile& xProfile,
               const std::string& sDump) {
  Session s{xCore, xConsole, xProfile};
  s.nTimeoutMs = o.nTimeoutS * 1000;
  s.nProgTimeoutMs = o.nProgTimeoutS * 1000;
  if (os::InterruptSignal() != 0) s.bInterrupted = true;
  if (!s.bInterrupted) RunLines(s, xLines, o.bExitOnError);
  if (!s.bInterrupted && !s.bQuit && xLines.bFromStdin && !(o.bExitOnError && s.bAnyFailed))
    RunInput(s, o.bExitOnError);
  // What is still on its way after the last command.
  if (!s.bInterrupted && os::InterruptSignal() == 0) xConsole.WaitFor(nullptr, 200, "");

  xConsole.SetStopping();
  xCore.Stop();
  xConsole.Drain();
  xConsole.Out().Stopped(os::InterruptSignal(), sDump, xCore.Tick());
  return ExitCode(s);
}

// ---- a run with a driver ----------------------------------------------------------------

int RunDriver(const Options& o) {
  Driver xDrv;
  std::string sErr = LoadChecked(o, &xDrv);
  if (!sErr.empty()) return UsageError(sErr);
  const Profile& xProfile = *xDrv.pProfile;
  WebFront xWeb;
  if (o.bWeb && !(sErr = xWeb.Bind(o)).empty()) return UsageError(sErr);
  Lines xLines;
  if (!ReadLines(o, &xLines, &sErr)) return UsageError(sErr);
  std::string sHostFolder;
  if (!PrepareFolders(o, xProfile, &sHostFolder, &sErr)) return UsageError(sErr);

  Console xConsole(ConsoleConfig(o, xLines, sHostFolder));
  xConsole.Out().SetProfile(&xProfile);
  // --port: its folder (and bridge) outlive the driver's run.
  PortChoice xChoice;
  if (!o.sPort.empty() && !(sErr = ParsePortChoice(o.sPort, &xChoice)).empty()) return UsageError(sErr);
  PortSetup xPorts;
  if (!(sErr = xPorts.Prepare(xChoice, [&xConsole](const std::string& s) { xConsole.Out().Note(s); })).empty()) {
    xConsole.Out().Error("", {Reason::StartFailed, sErr});
    return kExitUsage;
  }
  if (xChoice.eKind == PortChoice::Tcp) xConsole.Out().Note(xChoice.sGiven + ": connected; " + xPorts.Describe());
  PortWatch xWatch(xProfile);
  if (xPorts.Active()) xWatch.SetGivenPort(xPorts.Choice().nCom, xPorts.Choice().sPath);

  HostCore xCore(xDrv);
  SetStartParams(o, sHostFolder, &xCore.Params());
  if (o.bWeb) xWeb.MakePanel(xCore, xProfile, o, xConsole);
  xCore.SetEventHandler([&](const Event& e) {
    xWeb.OnEvent(e);
    xConsole.OnEvent(e);
  });
  xCore.SetPortHandler([&](const DgiPortEvent& e) { xWatch.OnPortEvent(e); });
  xCore.SetBoxHandler([&](BoxInfo& b) {
    // The start's probe of a port: its boxes are progress, kept for the report.
    const int nCom = xWatch.ProbingCom();
    if (nCom != 0 && xWatch.IsProbeBox(b.sText)) {
      b.nProbeCom = nCom;
      xWatch.NoteProbeBox(nCom, b.sText);
    }
    return xConsole.OnBox(b);
  });

  int nExit = kExitOk;
  if (!StartDriver(o, xDrv, xCore, xConsole, xPorts, xWatch, &nExit)) return nExit;
  const std::string sDump = DumpPath(o, xProfile);
  xConsole.Out().SetEmulation(xCore.Params().bEmulate != 0);
  const std::string sStation = StationOf(xCore.Capture(Display::Server));
  xConsole.Out().Started(xDrv, xCore.Params(), sDump, xCore.Tick(), sStation);
  if (xWeb.HasPanel()) return xWeb.Serve(xCore, xConsole, sDump, sStation);
  return RunSession(o, xLines, xCore, xConsole, xProfile, sDump);
}

}  // namespace

int main(int argc, char** argv) {
  // Installed before anything else, so that a Ctrl-C during the driver's start is seen as well.
  os::InstallInterruptHandler();
  Options o;
  const std::string sErr = ParseOptions(argc, argv, &o);
  if (!sErr.empty()) return UsageError(sErr);
  // Tested after the parse error, so a bad option beside --help is still a usage error. Help in
  // turn comes before the ports listing and the missing driver.
  if (o.bHelp) {
    std::fputs(kUsage, stdout);
    std::fputs("\n", stdout);
    std::fputs(HelpText(nullptr, "").c_str(), stdout);
    std::fputs("\n", stdout);
    return kExitOk;
  }
  if (o.bPorts) {
    // ListPorts takes the folder from the environment, so it has to be set first.
    if (!o.sPortDir.empty()) os::SetEnv("DGI_PORT_DIR", os::AbsolutePath(o.sPortDir));
    return ListPorts(o);
  }
  if (o.sDriver.empty()) return UsageError("--driver is missing (ferlane, tramvel or the path of a driver)");
  return RunDriver(o);
}
