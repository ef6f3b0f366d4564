// The ports a run hands the driver, and what the driver did with each.
//
// --port names the one port the driver is to meet: a device, COM n of the
// usual names, or a station on the network (tcp://HOST:PORT, through dgi's
// own bridge). dgi puts it alone, as COM n, in a private port folder, so
// the driver's port walk and its start dialog meet nothing else.
//
// PortWatch follows the driver's port events during its start: it tells
// the console which port is being tried (a progress line on a terminal),
// knows which port a box belongs to, and after a start that found no
// station says per port what happened, with dgi's own checks beside the
// driver's experience.
//
// Order: --port and the private folder; the port watch.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dgi_hostui.h"
#include "driver.h"
#include "net.h"

namespace dgi {

// ---- --port -------------------------------------------------------------------------

struct PortChoice {
  enum Kind { None, Device, Com, Tcp } eKind = None;
  std::string sGiven;        // as written
  std::string sPath;         // Device: the path; Com: what COM n is now
  int nCom = 1;              // the COM number the driver sees
  std::string sHost, sPort;  // Tcp
};

// "" or what is wrong with the value of --port. COMn is resolved with the
// port folder in force (--port-dir, DGI_PORT_DIR) or the default names.
std::string ParsePortChoice(const std::string& sValue, PortChoice* pOut);

// The private folder (and, for tcp://, the bridge) for the time of a run.
class PortSetup {
 public:
  PortSetup() = default;
  ~PortSetup();
  PortSetup(const PortSetup&) = delete;
  PortSetup& operator=(const PortSetup&) = delete;

  // Makes the folder with COM n in it and points DGI_PORT_DIR at it; a
  // tcp:// port is connected first. "" or why not.
  std::string Prepare(const PortChoice& xChoice, os::TcpBridge::NoteFn fnNote);
  bool Active() const { return !sDir_.empty(); }
  const PortChoice& Choice() const { return xChoice_; }
  // "COM1 is tcp://192.0.2.10:2560 (through /dev/pts/7)" and the like.
  std::string Describe() const;

 private:
  PortChoice xChoice_;
  std::string sDir_, sLink_;
  os::TcpBridge xBridge_;
};

// ---- the port watch -------------------------------------------------------------------

// What one port did in the driver's start, and what dgi makes of it.
struct PortReport {
  int nCom = 0;
  std::string sPath;    // the name the driver opened
  std::string sDevice;  // where it leads, when that is another name
  std::string sState;   // no_permission busy not_serial missing no_device no_answer not_a_station error found
  std::string sDetail;
};

class PortWatch {
 public:
  explicit PortWatch(const Profile& xProfile) : xProfile_(xProfile) {}

  // From the driver (the host UI's port events), on its start thread.
  void OnPortEvent(const DgiPortEvent& e);
  // Only events of the start count: after it the watch ignores them.
  void EndStart();
  // The port the driver is probing now (0: none): a box shown meanwhile
  // belongs to its probe. A box of the profile's probe texts is kept for
  // the report.
  int ProbingCom() const;
  bool IsProbeBox(const std::string& sText) const;
  void NoteProbeBox(int nCom, const std::string& sText);
  // What a progress line says now: the port tried and what is awaited.
  std::string ProgressLabel() const;
  bool AnyEvent() const;

  // The port of --port, COM n in the folder of dgi's own: reported by the
  // name given, whatever happened to it.
  void SetGivenPort(int nCom, const std::string& sTarget) {
    nGivenCom_ = nCom;
    sGivenTarget_ = sTarget;
  }
  // After a start that found no station: one report per port that exists
  // or was given (names with nothing behind them are left out), COM order.
  std::vector<PortReport> Report() const;
  // The names left out so.
  int NbAbsent() const;

 private:
  struct Try {
    std::string sPath;
    int nError = -1;  // -1: opened
    bool bOpen = false;
    uint32_t nIn = 0, nOut = 0;
    std::vector<std::string> xBoxes;
  };
  PortReport ReportOf(int nCom, const Try& t, bool bPortGiven) const;

  const Profile& xProfile_;
  mutable std::mutex xMutex_;
  std::map<int, Try> xTries_;
  int nOpen_ = 0;  // the COM open now
  int nGivenCom_ = 0;
  std::string sGivenTarget_;
  bool bEnded_ = false;
};

}  // namespace dgi
