// dgi: a command-line host for the DDGL_ drivers.
//
// Loads a driver (libferlane.so or libtramvel.so) with dlopen, registers it,
// starts the server and runs commands from the command line, a script file
// or standard input, printing every response and unsolicited message. The
// host tick is a counter of 100 ms steps since start (--tick-ms).
//
// Order of the file: driver table; output; commands; main.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dgi_host.h"
#include "dgi_hostui.h"

namespace {

// ---- driver table -----------------------------------------------------------

using RegisterFn = int32_t(DGI_CALL*)(int32_t, const char**, const char**, const char***, const char***);
using ParamsFn = int32_t(DGI_CALL*)(ServerParams*);
using VoidFn = int32_t(DGI_CALL*)(void);
using PollFn = int32_t(DGI_CALL*)(ServerParams*, DgiResponse*);
using RequestFn = int32_t(DGI_CALL*)(ServerParams*, DgiRequest*);

// Runs a driver library from the command line. main reads the options, loads the library into a
// Driver, offers it the host's UI callbacks, registers and starts it, then feeds each command to
// Host::Run, which waits, calls a display function or hands over a request. The answer to a
// request does not come back from that call: Host::Poll fetches it later and PrintRecord writes it
// to standard output. The driver calls share the one ServerParams in Host, and gDialogActions
// holds the scripted answers for the start dialog, so main fills both before StartServer.
struct Driver {
  void* hLib = nullptr;
  RegisterFn Register = nullptr;
  ParamsFn StartServer = nullptr, StopServer = nullptr;
  VoidFn EnableErrorDisplay = nullptr;
  PollFn GetNextExpectedResponse = nullptr, GetNextUnExpectedMessage = nullptr;
  std::map<std::string, ParamsFn> displays;
  std::map<std::string, RequestFn> requests;
};

// The compiler can't check this cast, so Fn has to match the export's real signature. dlsym gives
// null for a missing export, and the callers test for that.
template <class Fn>
Fn Symbol(void* hLib, const char* sName) {
  return reinterpret_cast<Fn>(dlsym(hLib, sName));
}

bool LoadDriver(const std::string& sPath, Driver* pDrv) {
  // RTLD_NOW resolves the library's symbols here, so an unresolved one makes the load fail at once
  // and not in some later call. RTLD_LOCAL keeps its symbols from serving libraries loaded
  // afterwards.
  pDrv->hLib = dlopen(sPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (pDrv->hLib == nullptr) {
    std::fprintf(stderr, "dgi: cannot load %s: %s\n", sPath.c_str(), dlerror());
    return false;
  }
  void* h = pDrv->hLib;
  pDrv->Register = Symbol<RegisterFn>(h, "DDGL_Register");
  pDrv->StartServer = Symbol<ParamsFn>(h, "DDGL_StartServer");
  pDrv->StopServer = Symbol<ParamsFn>(h, "DDGL_StopServer");
  pDrv->EnableErrorDisplay = Symbol<VoidFn>(h, "DDGL_EnableErrorDisplay");
  pDrv->GetNextExpectedResponse = Symbol<PollFn>(h, "DDGL_GetNextExpectedResponse");
  pDrv->GetNextUnExpectedMessage = Symbol<PollFn>(h, "DDGL_GetNextUnExpectedMessage");
  const char* sDisplays[][2] = {{"server", "DDGL_DisplayServer"},     {"status", "DDGL_DisplayServerStatus"},
                                {"stats", "DDGL_DisplayStatistics"},  {"error", "DDGL_DisplayError"},
                                {"rcvbuffer", "DDGL_DisplayRcvBuffer"}, {"cmdfifo", "DDGL_DisplayCmdFifo"}};
  // The maps take in found exports alone. A key that is present thus gives a callable pointer, and
  // an absent key means that the driver lacks the function.
  for (auto& d : sDisplays)
    if (auto fn = Symbol<ParamsFn>(h, d[1])) pDrv->displays[d[0]] = fn;
  // The first word of each pair is the command as typed. Run passes words it does not know to
  // Request, so a new pair here is enough to make a command available.
  const char* sRequests[][2] = {
      {"resume", "DDGL_ResumeOperations"},       {"poweroff", "DDGL_PowerOff"},
      {"estop", "DDGL_EmergencyStop"},           {"stop", "DDGL_StopLoco"},
      {"cvread", "DDGL_DirectCVRead"},           {"cvresult", "DDGL_ServiceModeResultRequest"},
      {"cvwrite", "DDGL_DirectCVWrite"},         {"version", "DDGL_CommandStationVersionRequest"},
      {"csstatus", "DDGL_CommandStationStatusRequest"}, {"accinfo", "DDGL_AccessoryInfoRequest"},
      {"detinfo", "DDGL_DetectorInfoRequest"},   {"acc", "DDGL_SetAccessoryState"},
      {"speed", "DDGL_SetSpeed"},                {"f0f4", "DDGL_SetF0F4"},
      {"f5f8", "DDGL_SetF5F8"},                  {"f9f12", "DDGL_SetF9F12"},
      {"locoinfo", "DDGL_LocoInfoRequest"},      {"f0f12", "DDGL_SetF0F12"},
      {"pom", "DDGL_OperationModeProgramming"},  {"entersm", "DDGL_EnterServiceMode"},
      {"exitsm", "DDGL_ExitServiceMode"}};
  for (auto& r : sRequests)
    if (auto fn = Symbol<RequestFn>(h, r[1])) pDrv->requests[r[0]] = fn;
  // The host can't register, start, poll or stop without these five. EnableErrorDisplay may be
  // missing and is tested where it is called.
  return pDrv->Register && pDrv->StartServer && pDrv->StopServer && pDrv->GetNextExpectedResponse &&
         pDrv->GetNextUnExpectedMessage;
}

// ---- output -------------------------------------------------------------------------

const char* CompletionName(int32_t n) {
  static const char* const names[] = {"NONE", "OK", "OK_RD", "READ_ERR", "PROT_ERR",
                                      "PROG_ERR", "MUDH_ERR", "OPER_ERR", "WRITE_FAILED"};
  return n >= 0 && n <= 8 ? names[n] : "?";
}

// The two tag numbers shown are words 0 and 3, which Request sets to 1 (9 for detinfo) and the
// address. A driver that hands the tag back for "locoinfo 3" gives tag=1/3.
void PrintRecord(const char* sKind, const DgiResponse& r, bool bResponse) {
  std::printf("%s", sKind);
  if (bResponse) std::printf(" tag=%d/%d", r.xCmdTag[0], r.xCmdTag[3]);
  std::printf(" completion=%s", CompletionName(r.nCompletion));
  // A response has a receive code and entries to show when its completion is OK_RD; a message
  // shows them whatever its completion.
  if (r.nCompletion == DGI_COMP_OK_RD || !bResponse) std::printf(" rcv=%d", r.nRcvCode);
  if (r.nCompletion == DGI_COMP_OK_RD || !bResponse) {
    // Keeps the loop inside xEntry whatever count the driver reports.
    int n = r.nNbEntries < 0 ? 0 : r.nNbEntries > DGI_MAX_ENTRIES ? DGI_MAX_ENTRIES : r.nNbEntries;
    for (int i = 0; i < n; i++) {
      const DgiEntry& e = r.xEntry[i];
      std::printf(" [%d: %d %d %d %d]", e.nAddress, e.sValue, e.sValue2, e.sValue3, e.sValue4);
    }
  }
  std::printf("\n");
  // Standard output is buffered in blocks when it goes to a pipe or a file; the flush lets a
  // reader see each record at once.
  std::fflush(stdout);
}

// ---- host UI: message boxes and the start dialog ------------------------------------

// What the user does in the start dialog, in order, before pressing Enter.
struct DialogAction {
  // Click uses nId, ClickLabel uses sText, Select uses nId and nIndex, Type uses nId and sText.
  // Fields that a kind does not use stay 0 or empty.
  enum Kind { Click, ClickLabel, Select, Type } kind;
  int32_t nId = 0;
  int32_t nIndex = 0;
  std::string sText;
};

// Filled by main from the options and read by RunDialog. The list is not used up, so a second
// dialog would get the same actions again.
std::vector<DialogAction> gDialogActions;

// A null pointer gives an empty string, since the loop tests s first. "Port\nbusy" becomes "Port |
// busy", which keeps a message box on one line of output.
std::string OneLine(const char* s) {
  std::string r;
  for (; s && *s; s++) r += *s == '\n' ? std::string(" | ") : std::string(1, *s);
  return r;
}

// Answers OK at once without asking anyone, so a script goes on past a message box.
int32_t ShowMessage(void*, void*, const char* sText, const char* sCaption, uint32_t) {
  std::printf("BOX  %s: %s\n", OneLine(sCaption).c_str(), OneLine(sText).c_str());
  std::fflush(stdout);
  return DGI_ID_OK;
}

// The control whose label is sLabel (case-insensitive), or 0.
int32_t FindByLabel(DgiHostDialog* d, const std::string& sLabel) {
  for (int32_t i = 0; i < d->GetControlCount(d); i++) {
    int32_t nId = d->GetControlId(d, i);
    // Cleared for each control, so a GetText that writes nothing leaves an empty label and not the
    // one before it.
    char sBuf[128] = {};
    d->GetText(d, nId, sBuf, sizeof sBuf);
    if (strcasecmp(sBuf, sLabel.c_str()) == 0) return nId;
  }
  return 0;
}

void RunDialog(void*, void*, DgiHostDialog* d) {
  for (const DialogAction& a : gDialogActions) {
    int32_t r = DGI_UI_OK;
    switch (a.kind) {
      case DialogAction::Click: r = d->Click(d, a.nId); break;
      case DialogAction::ClickLabel: {
        int32_t nId = FindByLabel(d, a.sText);
        // Id 0 means that no control has this label. No click is tried then, and the missing
        // control is reported below like any other failed action.
        r = nId ? d->Click(d, nId) : DGI_UI_NO_CONTROL;
        break;
      }
      case DialogAction::Select: r = d->SelectEntry(d, a.nId, a.nIndex); break;
      case DialogAction::Type: r = d->TypeText(d, a.nId, a.sText.c_str()); break;
    }
    // A failed action is reported and the following ones still run. For a label the id shown is 0
    // and the text tells which one was meant.
    if (r < 0) std::fprintf(stderr, "dgi: dialog action on %d%s%s failed (%d)\n", a.nId,
                            a.sText.empty() ? "" : " ", a.sText.c_str(), r);
    // An action can end the dialog, and then neither the remaining actions nor the final Enter may
    // follow.
    if (d->IsEnded(d)) return;
  }
  // Also reached when no actions were given: the dialog is then accepted as it stands.
  d->PressEnter(d);
}

void InstallHostUi(const Driver& drv) {
  using SetHostUiFn = void(DGI_CALL*)(const DgiHostUi*);
  auto fn = Symbol<SetHostUiFn>(drv.hLib, "DGI_SetHostUi");
  // This export is optional; a driver without it simply gets no callbacks.
  if (fn == nullptr) return;
  // Static because the driver receives a pointer to it and may use it after this function has
  // returned.
  static DgiHostUi ui{sizeof(DgiHostUi), nullptr, ShowMessage, RunDialog};
  fn(&ui);
}

// ---- commands -------------------------------------------------------------------------

struct Host {
  Driver drv;
  ServerParams params{};
  // The steady clock does not jump when the system time is set, so ticks can't run backwards.
  std::chrono::steady_clock::time_point tStart = std::chrono::steady_clock::now();
  // Tick divides by this, so it must not be 0; main raises smaller option values to 1.
  int nTickMs = 100;
  int32_t nNextTag = 1;
  bool bRunning = false;

  // Rounds down: 250 ms at 100 ms per tick is tick 2.
  int32_t Tick() const {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart);
    return static_cast<int32_t>(ms.count() / nTickMs);
  }

  // Hands over everything the driver has ready; returns the number of records.
  int Poll() {
    int n = 0;
    DgiResponse r{};
    // Messages are drained before responses, so when both are waiting the MSG lines come first.
    for (;;) {
      // Cleared for each call so that no entry or tag of the previous record remains, then stamped
      // with the current tick before the driver sees it.
      r = DgiResponse{};
      r.nTick = Tick();
      if (!drv.GetNextUnExpectedMessage(&params, &r)) break;
      PrintRecord("MSG ", r, false);
      n++;
    }
    for (;;) {
      r = DgiResponse{};
      r.nTick = Tick();
      if (!drv.GetNextExpectedResponse(&params, &r)) break;
      PrintRecord("RESP", r, true);
      n++;
    }
    return n;
  }

  void PollFor(int nMs) {
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (std::chrono::steady_clock::now() < tEnd) {
      Poll();
      // The pause keeps the loop from taking up a processor core. It can also make the wait
      // overrun by roughly its own length.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // request NAME [address [value [value2 [direction [cv]]]]]
  bool Request(const std::string& sName, const std::vector<long>& args) {
    auto it = drv.requests.find(sName);
    if (it == drv.requests.end()) {
      std::fprintf(stderr, "dgi: the driver has no request '%s'\n", sName.c_str());
      return false;
    }
    CmdTag tag{};
    tag.nWord[0] = sName == "detinfo" ? 9 : 1;
    // Counts up with each request handed over, refused ones included, so two otherwise equal
    // requests differ in this word.
    tag.nWord[1] = nNextTag++;
    DgiRequest q{};
    q.pCmdTag = &tag;
    // Missing arguments become 0 and those after the fifth are ignored. "pom 3 7 0 0 29" sets
    // nAddress 3, nValue 7 and nCV 29; the zeros hold the places between.
    auto arg = [&](size_t i) { return i < args.size() ? static_cast<int32_t>(args[i]) : 0; };
    q.nAddress = arg(0);
    q.nValue = arg(1);
    q.nValue2 = arg(2);
    q.nDirection = arg(3);
    q.nCV = arg(4);
    // q already points to tag, so this later write still reaches the driver.
    tag.nWord[3] = q.nAddress;
    // Nonzero means that the driver took the request, not that it worked; the outcome comes later
    // through Poll.
    int32_t nResult = it->second(&params, &q);
    std::printf("REQ  %s -> %s\n", sName.c_str(), nResult ? "queued" : "refused");
    std::fflush(stdout);
    return nResult != 0;
  }

  // Returns false for a failed command, which main counts. Blank lines and lines starting with #
  // count as done.
  bool Run(const std::string& sLine) {
    std::istringstream in(sLine);
    std::string sCmd;
    if (!(in >> sCmd) || sCmd[0] == '#') return true;
    std::vector<long> args;
    // Reading stops at the first word that is not a number: "wait 200 ms" gives 200 alone.
    long v;
    while (in >> v) args.push_back(v);
    if (sCmd == "wait" || sCmd == "poll") {
      PollFor(args.empty() ? 500 : static_cast<int>(args[0]));
    } else if (sCmd == "display") {
      std::string sWhat;
      // The attempt to read numbers has left the first stream in a failed state at the display
      // name, so the line is read afresh.
      std::istringstream again(sLine);
      again >> sCmd >> sWhat;
      auto it = drv.displays.find(sWhat);
      if (it == drv.displays.end()) return false;
      it->second(&params);
    } else if (sCmd == "errors") {
      // Counts as done even when the driver lacks this export.
      if (drv.EnableErrorDisplay) drv.EnableErrorDisplay();
    } else {
      return Request(sCmd, args);
    }
    return true;
  }
};

void Usage() {
  std::puts(
      "usage: dgi --driver PATH [options] [command ...]\n"
      "  --emulate          Ferlane emulation mode (no station, no port)\n"
      "  --dump             write the driver's dump file in the current folder\n"
      "  --folder DIR       host folder handed to the driver (Tramvel's parameter file)\n"
      "  --z21              Ferlane Z21 handling\n"
      "  --tick-ms N        length of one host tick (default 100)\n"
      "  --choose LABEL     in the start dialog, click the control labelled LABEL\n"
      "                     (e.g. --choose LI-100, --choose \"ADR. XPNET\")\n"
      "  --click ID | --select ID:INDEX | --type ID:TEXT   other dialog actions\n"
      "  --script FILE      run the commands of FILE, one per line\n"
      "  --stdin            run commands read from standard input\n"
      "commands (each one argument, e.g. \"speed 3 40 2 1\"):\n"
      "  speed ADDR MODE SPEED DIR | stop ADDR | estop | poweroff | resume\n"
      "  f0f4|f5f8|f9f12|f0f12 ADDR BITS | locoinfo ADDR | pom ADDR VALUE 0 0 CV\n"
      "  acc N OUTPUT ACTIVATE | accinfo N | detinfo N\n"
      "  cvread CV | cvresult | cvwrite CV VALUE | version | csstatus | entersm | exitsm\n"
      "  wait MS (polls meanwhile) | display server|status|stats|error|rcvbuffer|cmdfifo | errors\n"
      "Every response and message is printed as a RESP or MSG line.");
}

}  // namespace

int main(int argc, char** argv) {
  Host host;
  std::string sDriver, sScript, sFolder = ".";
  bool bStdin = false;
  std::vector<std::string> commands;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Moves i on, so the value is not taken for an option in the next round. An option at the very
    // end without a value gets an empty string.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--driver") sDriver = next();
    else if (a == "--emulate") host.params.bEmulate = 1;
    else if (a == "--dump") host.params.bDumpFile = 1;
    else if (a == "--z21") host.params.bZ21Mode = 1;
    else if (a == "--folder") sFolder = next();
    else if (a == "--tick-ms") host.nTickMs = std::max(1, std::atoi(next().c_str()));
    else if (a == "--script") sScript = next();
    else if (a == "--stdin") bStdin = true;
    else if (a == "--choose") gDialogActions.push_back({DialogAction::ClickLabel, 0, 0, next()});
    else if (a == "--click") gDialogActions.push_back({DialogAction::Click, std::atoi(next().c_str()), 0, ""});
    else if (a == "--select" || a == "--type") {
      std::string v = next();
      // Splits at the first colon, so the text may contain more of them: "5:A:B" gives id 5 and
      // text "A:B". Without a colon the whole is the id and the rest is empty, which is index 0
      // for --select.
      size_t c = v.find(':');
      int32_t nId = std::atoi(v.substr(0, c).c_str());
      std::string sRest = c == std::string::npos ? "" : v.substr(c + 1);
      if (a == "--select") gDialogActions.push_back({DialogAction::Select, nId, std::atoi(sRest.c_str()), ""});
      else gDialogActions.push_back({DialogAction::Type, nId, 0, sRest});
    }
    else if (a == "--help" || a == "-h") { Usage(); return 0; }
    else commands.push_back(a);
  }
  if (sDriver.empty()) {
    Usage();
    return 2;
  }
  // Exit status 2 stands for wrong usage or a driver that can't be loaded, 1 for a failed start or
  // at least one failed command.
  if (!LoadDriver(sDriver, &host.drv)) return 2;
  // Done before StartServer so that the callbacks are in place when the start dialog is needed.
  InstallHostUi(host.drv);
  // The pointer stays valid because sFolder lives until main returns and is not changed after this
  // line.
  host.params.pHostFolder = sFolder.c_str();
  host.params.hComPort = -1;

  const char *sName = nullptr, *sVersion = nullptr;
  const char **pProtocols = nullptr, **pLinks = nullptr;
  host.drv.Register(0, &sName, &sVersion, &pProtocols, &pLinks);
  std::printf("DRIVER %s %s\n", sName ? sName : "?", sVersion ? sVersion : "?");
  std::fflush(stdout);

  if (!host.drv.StartServer(&host.params)) {
    std::printf("START failed (COM %d)\n", host.params.nComPort);
    return 1;
  }
  if (host.params.bEmulate)
    std::printf("START ok in emulation mode\n");
  else
    std::printf("START ok on COM%d\n", host.params.nComPort);
  std::fflush(stdout);

  int nFailed = 0;
  // A failed command is counted but does not stop the run. The single poll prints what is ready by
  // then; slower answers appear with a later command, a wait or the last poll.
  auto run = [&](const std::string& s) {
    if (!host.Run(s)) nFailed++;
    host.Poll();
  };
  // Commands from the arguments run first, then the script, then standard input, whatever the
  // order of the options.
  for (const std::string& c : commands) run(c);
  if (!sScript.empty()) {
    std::ifstream f(sScript);
    if (!f) std::fprintf(stderr, "dgi: cannot read %s\n", sScript.c_str()), nFailed++;
    for (std::string s; std::getline(f, s);) run(s);
  }
  if (bStdin)
    for (std::string s; std::getline(std::cin, s);) run(s);
  // Gives answers to the last commands 200 ms to arrive, since nothing is polled after StopServer.
  host.PollFor(200);

  host.drv.StopServer(&host.params);
  std::printf("STOP\n");
  return nFailed == 0 ? 0 : 1;
}
