// Test helpers for code that talks to serial ports on POSIX.
//
// PtyPair: a pseudo-terminal; the code under test opens the slave side (as
// a COM port), the test plays the device on the master side.
// PortDir: a temporary DGI_PORT_DIR with COMn links, restored on scope exit.
// HostUiScope: installs a DgiHostUi built from std::function handlers
// through a DGI_SetHostUi (linked, or looked up in a loaded driver).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dgi_hostui.h"

#include "test_util.h"

namespace dgitest {

class PtyPair {
 public:
  // bHoldSlave: keep a raw slave descriptor open for the pair's lifetime,
  // so the master never sees a hang-up while the code under test closes
  // and reopens the port, and input sent early stays queued.
  explicit PtyPair(bool bHoldSlave = true);
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool Ok() const { return nMaster_ >= 0; }
  int MasterFd() const { return nMaster_; }
  const std::string& SlavePath() const { return sSlave_; }
  int HeldSlaveFd() const { return nHeldSlave_; }  // for tcgetattr: same tty as the port

  // The device sends; true when every byte went out.
  bool Send(const Bytes& xBytes);
  bool Send(const std::string& sText);
  // What the code under test wrote: up to nMax bytes, waiting at most
  // nTimeoutMs for the first and nGapMs for each further one.
  Bytes Receive(size_t nMax, int nTimeoutMs, int nGapMs = 50);
  // Everything that arrives within nTimeoutMs.
  Bytes ReceiveAll(int nTimeoutMs);
  // Closes the master: the slave side sees the device vanish.
  void CloseMaster();

 private:
  int nMaster_ = -1;
  int nHeldSlave_ = -1;
  std::string sSlave_;
};

class PortDir {
 public:
  PortDir();   // creates the directory and sets DGI_PORT_DIR to it
  ~PortDir();  // removes it and restores DGI_PORT_DIR as it was
  PortDir(const PortDir&) = delete;
  PortDir& operator=(const PortDir&) = delete;

  bool Ok() const { return !sPath_.empty(); }
  const std::string& Path() const { return sPath_; }
  std::string LinkPath(int nPort) const;             // DIR/COMn
  bool Link(int nPort, const std::string& sTarget);  // replaces an old link
  bool Unlink(int nPort);

 private:
  std::string sPath_;
  std::optional<std::string> sSaved_;
};

// std::function side of a DgiHostUi; unset handlers stay null in the
// record, so the driver uses its default for them.
struct HostUiHandlers {
  std::function<int(const std::string& sText, const std::string& sCaption, uint32_t nType)> onMessage;
  std::function<void(DgiHostDialog* pDlg)> onDialog;
};

class HostUiScope {
 public:
  using Setter = void (*)(const DgiHostUi*);
  HostUiScope(Setter setter, HostUiHandlers handlers);
  ~HostUiScope();  // back to the defaults
  HostUiScope(const HostUiScope&) = delete;
  HostUiScope& operator=(const HostUiScope&) = delete;

 private:
  Setter setter_;
  HostUiHandlers handlers_;
};

// Convenience readers over a DgiHostDialog.
std::string DialogText(DgiHostDialog* pDlg, int nId);
std::vector<std::string> DialogListEntries(DgiHostDialog* pDlg, int nId);

}  // namespace dgitest
