// --port and its private folder, then the port watch: progress, probe
// boxes, and the report of a start that found no station.
#include "ports.h"

#include <cctype>
#include <cstdlib>

#include "os.h"

namespace dgi {

// ---- --port -------------------------------------------------------------------------

namespace {

constexpr const char* kTcp = "tcp://";

// Empty text fails too, so a host with nothing after its colon is refused. No sign or blank gets
// through either, which leaves the number conversions after it only digits to read.
bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Writes to *p only once every check has passed. On an error the choice therefore keeps the kind
// None that ParsePortChoice has just reset it to.
std::string ParseTcp(const std::string& sRest, PortChoice* p) {
  std::string sHost, sPort;
  // The brackets keep the colons of an IPv6 address apart from the one before the port:
  // "[::1]:2560" gives host "::1" and port "2560".
  if (!sRest.empty() && sRest[0] == '[') {
    const size_t nClose = sRest.find(']');
    // The order matters: the size is tested before the character after the bracket is read. For
    // "[::1]" nClose is 4 and the size 5, so it stops there with the port missing.
    if (nClose == std::string::npos || nClose + 1 >= sRest.size() || sRest[nClose + 1] != ':')
      return "--port tcp://[ADDRESS]:PORT: the port number is missing";
    sHost = sRest.substr(1, nClose - 1);
    sPort = sRest.substr(nClose + 2);
  } else {
    const size_t nColon = sRest.rfind(':');
    if (nColon == std::string::npos) return "--port tcp://HOST:PORT: the port number is missing (2560 for DCC++)";
    sHost = sRest.substr(0, nColon);
    sPort = sRest.substr(nColon + 1);
  }
  while (!sPort.empty() && sPort.back() == '/') sPort.pop_back();
  if (sHost.empty()) return "--port tcp://HOST:PORT: the host is missing";
  // Trailing slashes are gone by now, so "2560/" passes as 2560, while "0", "65536" and an empty
  // port are refused.
  if (!AllDigits(sPort) || std::atol(sPort.c_str()) < 1 || std::atol(sPort.c_str()) > 65535)
    return "--port tcp://HOST:PORT: the port is a number from 1 to 65535";
  p->eKind = PortChoice::Tcp;
  p->sHost = sHost;
  p->sPort = sPort;
  // sPath stays empty for a network station: Prepare fills it once the bridge has a port to offer.
  p->nCom = 1;
  return {};
}

}  // namespace

std::string ParsePortChoice(const std::string& sValue, PortChoice* p) {
  *p = PortChoice{};
  p->sGiven = sValue;
  if (sValue.empty()) return "--port needs a device, COMn or tcp://HOST:PORT";
  if (sValue.rfind(kTcp, 0) == 0) return ParseTcp(sValue.substr(std::char_traits<char>::length(kTcp)), p);
  if (sValue.size() > 3 && (sValue[0] == 'C' || sValue[0] == 'c') && (sValue[1] == 'O' || sValue[1] == 'o') &&
      (sValue[2] == 'M' || sValue[2] == 'm') && AllDigits(sValue.substr(3))) {
    const int n = std::atoi(sValue.c_str() + 3);
    // COM0 and COM51 end here with an error; they don't fall through to the device names.
    if (n < 1 || n > 50) return "--port COMn: the drivers know COM1 to COM50";
    p->eKind = PortChoice::Com;
    p->nCom = n;
    // Resolved now, before Prepare points DGI_PORT_DIR at the private folder. Later, COM n would
    // mean the link made there and no longer the user's port.
    p->sPath = os::ComPortPath(n);
    return {};
  }
  p->eKind = PortChoice::Device;
  p->nCom = 1;
  // "ttyUSB0" is the device of that name.
  if (sValue.find('/') == std::string::npos && !os::FactsOf("/dev/" + sValue).sDevice.empty())
    p->sPath = "/dev/" + sValue;
  else p->sPath = os::AbsolutePath(sValue);
  return {};
}

// Also runs after a Prepare that stopped halfway or was never called, so the folder and link names
// may be empty.
PortSetup::~PortSetup() {
  xBridge_.Stop();
  os::RemovePrivateDir(sDir_, {sLink_});
}

// Each step needs the one before: the bridge gives the path, the folder holds the link, and the
// environment changes only when the link is in place. A failure returns at once and leaves the
// tidying to the destructor.
std::string PortSetup::Prepare(const PortChoice& xChoice, os::TcpBridge::NoteFn fnNote) {
  xChoice_ = xChoice;
  if (xChoice_.eKind == PortChoice::None) return {};
  std::string sErr;
  if (xChoice_.eKind == PortChoice::Tcp) {
    sErr = xBridge_.Start(xChoice_.sHost, xChoice_.sPort, std::move(fnNote));
    if (!sErr.empty()) return "--port " + xChoice_.sGiven + ": " + sErr;
    // From here on a network station is handled like a device, with the bridge's port as its path.
    xChoice_.sPath = xBridge_.PortPath();
  }
  if (xChoice_.sPath.empty()) return "--port " + xChoice_.sGiven + ": there is no such port here";
  sDir_ = os::MakePrivateDir("dgi-port", &sErr);
  if (sDir_.empty()) return "--port " + xChoice_.sGiven + ": " + sErr;
  sLink_ = "COM" + std::to_string(xChoice_.nCom);
  if (!os::MakeSymlink(xChoice_.sPath, os::JoinPath(sDir_, sLink_), &sErr))
    return "--port " + xChoice_.sGiven + ": " + sErr;
  os::SetEnv("DGI_PORT_DIR", sDir_);
  return {};
}

std::string PortSetup::Describe() const {
  std::string s = "COM" + std::to_string(xChoice_.nCom) + " is ";
  if (xChoice_.eKind == PortChoice::Tcp) return s + xChoice_.sGiven + " (through " + xChoice_.sPath + ")";
  return s + xChoice_.sPath;
}

// ---- the port watch ---------------------------------------------------------------------

void PortWatch::OnPortEvent(const DgiPortEvent& e) {
  // The driver's start thread writes the tries while other methods read them, hence the lock in
  // each method that touches them.
  std::lock_guard<std::mutex> g(xMutex_);
  if (bEnded_) return;
  // The first event of a port creates its entry, even when that event is a failed open.
  Try& t = xTries_[e.nCom];
  if (e.sPath != nullptr) t.sPath = e.sPath;
  switch (e.nKind) {
    case DGI_PORT_OPEN_FAILED: t.nError = e.nError; break;
    case DGI_PORT_OPENED:
      // A successful open wipes the error of an earlier attempt, so the report judges the port by
      // its traffic.
      t.nError = -1;
      t.bOpen = true;
      nOpen_ = e.nCom;
      break;
    case DGI_PORT_CLOSED:
      t.bOpen = false;
      // Byte counts add up over several openings: 10 bytes, then 4 after a reopening, make 14.
      t.nIn += e.nBytesIn;
      t.nOut += e.nBytesOut;
      // A close of COM1 that comes after COM2 was opened must not clear COM2.
      if (nOpen_ == e.nCom) nOpen_ = 0;
      break;
  }
}

// From now on ProbingCom answers 0 even if a port is still open; the tries stay for the report.
void PortWatch::EndStart() {
  std::lock_guard<std::mutex> g(xMutex_);
  bEnded_ = true;
}

int PortWatch::ProbingCom() const {
  std::lock_guard<std::mutex> g(xMutex_);
  return bEnded_ ? 0 : nOpen_;
}

bool PortWatch::IsProbeBox(const std::string& sText) const {
  for (int i = 0; i < xProfile_.nNbProbeBoxes; ++i)
    if (sText == xProfile_.pProbeBoxes[i]) return true;
  return false;
}

void PortWatch::NoteProbeBox(int nCom, const std::string& sText) {
  std::lock_guard<std::mutex> g(xMutex_);
  // Looked up with find, since [] would add an empty try and the report would then list a port
  // that had no event.
  auto it = xTries_.find(nCom);
  if (it != xTries_.end()) it->second.xBoxes.push_back(sText);
}

bool PortWatch::AnyEvent() const {
  std::lock_guard<std::mutex> g(xMutex_);
  return !xTries_.empty();
}

std::string PortWatch::ProgressLabel() const {
  std::lock_guard<std::mutex> g(xMutex_);
  // Short: a progress line that wraps on a terminal cannot be redrawn.
  if (nOpen_ != 0)
    return "starting: COM" + std::to_string(nOpen_) + ": waiting for " + xProfile_.sStationWord + " to answer";
  // The map is sorted by number, so this names the highest COM tried: after COM1 and COM3 it says
  // COM3.
  if (!xTries_.empty())
    return "starting: looking for " + std::string(xProfile_.sStationWord) + " (COM" +
           std::to_string(xTries_.rbegin()->first) + " tried)";
  return "starting";
}

namespace {

// A name that does not exist at all, or a default name with no device
// behind it (an on-board UART without hardware): no port, nothing to say.
bool Absent(int nError, const os::PortFacts& f) {
  if (nError < 0) return false;
  const os::OpenFailure e = os::ClassifyOpenError(nError);
  // A dangling link is not absent: its name exists, and the report can tell where it points.
  return (e == os::OpenFailure::Missing && f.sDanglingTarget.empty()) || e == os::OpenFailure::NoDevice;
}

std::string Joined(const std::vector<std::string>& x, const char* sBetween) {
  std::string s;
  for (size_t i = 0; i < x.size(); ++i) s += (i ? sBetween : "") + x[i];
  return s;
}

// "A (twice), B": each text once, in the order they came.
std::string Counted(const std::vector<std::string>& x) {
  std::vector<std::string> xOnce;
  for (const std::string& s : x) {
    // Counted over the whole list at the first occurrence, so three equal texts give one entry
    // with "(3 times)".
    int n = 0;
    for (const std::string& t : x) n += t == s ? 1 : 0;
    bool bSeen = false;
    for (const std::string& t : xOnce) bSeen = bSeen || t.rfind(s, 0) == 0;
    if (!bSeen) xOnce.push_back(n == 1 ? s : s + (n == 2 ? " (twice)" : " (" + std::to_string(n) + " times)"));
  }
  return Joined(xOnce, ", ");
}

}  // namespace

// A failed open is explained by its error code and returns early; an opened port is judged by what
// came back. The facts are read at report time. Takes no lock, because Report already holds the
// mutex, which is not recursive.
PortReport PortWatch::ReportOf(int nCom, const Try& t, bool bPortGiven) const {
  PortReport r;
  r.nCom = nCom;
  // For the port of --port, the driver only saw the link in the private folder; the report shows
  // the target instead.
  r.sPath = bPortGiven && !sGivenTarget_.empty() ? sGivenTarget_ : t.sPath;
  const os::PortFacts f = os::FactsOf(r.sPath);
  if (!f.sDevice.empty() && f.sDevice != r.sPath) r.sDevice = f.sDevice;
  if (t.nError >= 0) {
    const std::string sSystem = os::ErrorText(t.nError);
    switch (os::ClassifyOpenError(t.nError)) {
      case os::OpenFailure::Missing:
        r.sState = "missing";
        r.sDetail = !f.sDanglingTarget.empty() ? "it points to " + f.sDanglingTarget + ", which does not exist"
                                               : "no such device";
        if (bPortGiven) r.sDetail += " (is the interface plugged in? ls -l /dev/serial/by-id shows what is)";
        break;
      case os::OpenFailure::NoPermission:
        r.sState = "no_permission";
        r.sDetail = sSystem + f.sPermissionHint +
                    "; or give the device to that group with the udev rule of the README (With real hardware)";
        break;
      case os::OpenFailure::Busy:
        r.sState = "busy";
        r.sDetail = "another program has it open";
        if (!f.xHolders.empty()) r.sDetail += " (" + Joined(f.xHolders, ", ") + ")";
        break;
      case os::OpenFailure::NoDevice:
        r.sState = "no_device";
        r.sDetail = "nothing is behind this name (" + sSystem + ")";
        break;
      case os::OpenFailure::NotSerial:
        r.sState = "not_serial";
        r.sDetail = f.sNotSerial.empty() ? sSystem : f.sNotSerial;
        break;
      case os::OpenFailure::Other:
        r.sState = "error";
        r.sDetail = sSystem;
        break;
    }
    return r;
  }
  const std::string sTraffic = std::to_string(t.nIn) + " byte" + (t.nIn == 1 ? "" : "s") +
                               " came back to the driver's " + std::to_string(t.nOut);
  // The tests go from strongest evidence to weakest: a port still open counts as found, whatever
  // its traffic.
  if (t.bOpen) {
    r.sState = "found";
    r.sDetail = "the driver found its station here, but did not start";
  } else if (!f.sNotSerial.empty()) {
    r.sState = "not_serial";
    r.sDetail = f.sNotSerial;
  } else if (t.nIn == 0 && t.nOut == 0 && !os::IsTerminalDevice(r.sPath)) {
    r.sState = "not_serial";
    r.sDetail = "a device without serial line settings";
  } else if (t.nIn == 0) {
    r.sState = "no_answer";
    r.sDetail =
        "nothing came back to the driver's " + std::to_string(t.nOut) + " bytes; it waited for " + xProfile_.sAwaited;
  } else {
    r.sState = "not_a_station";
    r.sDetail = sTraffic + ", but not as " + xProfile_.sStationWord + " answers";
  }
  if (!t.xBoxes.empty()) r.sDetail += "; the driver said: " + Counted(t.xBoxes);
  return r;
}

std::vector<PortReport> PortWatch::Report() const {
  std::lock_guard<std::mutex> g(xMutex_);
  std::vector<PortReport> x;
  for (const auto& [nCom, t] : xTries_) {
    const bool bGiven = nCom == nGivenCom_;
    // The given port is reported even when absent, since the user asked for it by name.
    if (!bGiven && Absent(t.nError, os::FactsOf(t.sPath))) continue;
    x.push_back(ReportOf(nCom, t, bGiven));
  }
  return x;
}

// Uses the same test as Report, so each try is either reported or counted here as long as the
// devices do not change in between.
int PortWatch::NbAbsent() const {
  std::lock_guard<std::mutex> g(xMutex_);
  int n = 0;
  for (const auto& [nCom, t] : xTries_)
    if (nCom != nGivenCom_ && Absent(t.nError, os::FactsOf(t.sPath))) ++n;
  return n;
}

}  // namespace dgi
