// Pseudo-terminal pair, temporary port directory and host UI adapter.
#include "test_support.h"

#include "test_util.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace dgitest {

namespace {

void MakeRaw(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return;
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
}

}  // namespace

// ---- PtyPair ----------------------------------------------------------------

PtyPair::PtyPair(bool bHoldSlave) {
  nMaster_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (nMaster_ < 0) return;
  char sName[128];
  // A failure in any of the three steps puts nMaster_ back to -1, the value Ok() tests.
  if (grantpt(nMaster_) != 0 || unlockpt(nMaster_) != 0 || ptsname_r(nMaster_, sName, sizeof sName) != 0) {
    ::close(nMaster_);
    nMaster_ = -1;
    return;
  }
  sSlave_ = sName;
  MakeRaw(nMaster_);
  const int fd = ::open(sSlave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    MakeRaw(fd);  // no echo of what the device sends before the port opens
    if (bHoldSlave) nHeldSlave_ = fd;
    else ::close(fd);
  }
  ::fcntl(nMaster_, F_SETFL, ::fcntl(nMaster_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
  if (nHeldSlave_ >= 0) ::close(nHeldSlave_);
  CloseMaster();
}

void PtyPair::CloseMaster() {
  if (nMaster_ >= 0) ::close(nMaster_);
  nMaster_ = -1;
}

bool PtyPair::Send(const Bytes& xBytes) {
  size_t nDone = 0;
  // One deadline covers the whole send, but it is checked only after a write that made no
  // progress.
  const int64_t nDeadline = NowMs() + 2000;
  while (nDone < xBytes.size()) {
    const ssize_t n = ::write(nMaster_, xBytes.data() + nDone, xBytes.size() - nDone);
    if (n > 0) {
      nDone += size_t(n);
      continue;
    }
    // The master is non-blocking, so EAGAIN means there is no room yet; the poll below then waits
    // up to 50 ms before the next try.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (NowMs() > nDeadline) return false;
    pollfd p{nMaster_, POLLOUT, 0};
    ::poll(&p, 1, 50);
  }
  return true;
}

bool PtyPair::Send(const std::string& sText) { return Send(Bytes(sText.begin(), sText.end())); }

Bytes PtyPair::Receive(size_t nMax, int nTimeoutMs, int nGapMs) {
  Bytes out;
  int64_t nDeadline = NowMs() + nTimeoutMs;
  while (out.size() < nMax) {
    const int64_t nLeft = nDeadline - NowMs();
    if (nLeft <= 0) break;
    pollfd p{nMaster_, POLLIN, 0};
    if (::poll(&p, 1, int(nLeft)) <= 0) continue;
    uint8_t buf[4096];
    // Asking for no more than is still wanted leaves any surplus queued for the next call.
    const size_t nAsk = std::min(sizeof buf, nMax - out.size());
    const ssize_t n = ::read(nMaster_, buf, nAsk);
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      break;  // EIO: no slave open
    }
    out.insert(out.end(), buf, buf + n);
    // Each chunk replaces the deadline, which can also bring it forward: with a 500 ms time-out
    // and a 50 ms gap, bytes read at 400 ms end the wait at 450 ms unless more follow.
    nDeadline = NowMs() + nGapMs;
  }
  return out;
}

Bytes PtyPair::ReceiveAll(int nTimeoutMs) {
  Bytes out;
  const int64_t nDeadline = NowMs() + nTimeoutMs;
  // Unlike Receive, this loop outlasts a hang-up and never extends its deadline, so it can collect
  // output from a port that is closed and reopened meanwhile.
  for (;;) {
    const int64_t nLeft = nDeadline - NowMs();
    if (nLeft <= 0) break;
    pollfd p{nMaster_, POLLIN, 0};
    if (::poll(&p, 1, int(nLeft)) <= 0) continue;
    uint8_t buf[4096];
    const ssize_t n = ::read(nMaster_, buf, sizeof buf);
    if (n > 0) out.insert(out.end(), buf, buf + n);
    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
      ::poll(nullptr, 0, 10);  // no slave open right now: wait for one
  }
  return out;
}

// ---- PortDir ----------------------------------------------------------------

PortDir::PortDir() {
  // sSaved_ stays empty when the variable was not set, so the destructor can tell "unset" from
  // "set to an empty string". The value is copied because the setenv below may invalidate the
  // pointer.
  if (const char* s = std::getenv("DGI_PORT_DIR")) sSaved_ = s;
  const char* sTmp = std::getenv("TMPDIR");
  std::string sTemplate = std::string(sTmp && *sTmp ? sTmp : "/tmp") + "/dgi-ports-XXXXXX";
  // mkdtemp writes the final name into the template itself, hence the writable buffer. On failure
  // sPath_ stays empty and Ok() is false.
  if (char* s = mkdtemp(sTemplate.data())) sPath_ = s;
  // Never fall back to the real devices of the machine.
  setenv("DGI_PORT_DIR", sPath_.empty() ? "/nonexistent/dgi-ports" : sPath_.c_str(), 1);
}

PortDir::~PortDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor. remove_all
  // deletes the links themselves and does not follow them to the ttys.
  if (!sPath_.empty()) std::filesystem::remove_all(sPath_, ec);
  if (sSaved_) setenv("DGI_PORT_DIR", sSaved_->c_str(), 1);
  else unsetenv("DGI_PORT_DIR");
}

std::string PortDir::LinkPath(int nPort) const { return sPath_ + "/COM" + std::to_string(nPort); }

bool PortDir::Link(int nPort, const std::string& sTarget) {
  // symlink fails when the name already exists, so the old link goes first; a missing one does no
  // harm, as the result of unlink is ignored.
  const std::string sLink = LinkPath(nPort);
  ::unlink(sLink.c_str());
  return ::symlink(sTarget.c_str(), sLink.c_str()) == 0;
}

bool PortDir::Unlink(int nPort) { return ::unlink(LinkPath(nPort).c_str()) == 0; }

// ---- HostUiScope ---------------------------------------------------------------

namespace {

// The record holds plain function pointers, so pUser carries the address of the handlers and this
// function casts it back to reach the std::function.
int32_t OnMessage(void* pUser, void*, const char* sText, const char* sCaption, uint32_t nType) {
  return static_cast<HostUiHandlers*>(pUser)->onMessage(sText, sCaption, nType);
}

void OnDialog(void* pUser, void*, DgiHostDialog* pDlg) { static_cast<HostUiHandlers*>(pUser)->onDialog(pDlg); }

}  // namespace

HostUiScope::HostUiScope(Setter setter, HostUiHandlers handlers) : setter_(setter), handlers_(std::move(handlers)) {
  DgiHostUi ui{};
  ui.nSize = sizeof ui;
  // This points at the member, not at the constructor's parameter, which is gone once the
  // constructor returns. The class cannot be copied, so the address holds for the scope's
  // lifetime.
  ui.pUser = &handlers_;
  ui.ShowMessage = handlers_.onMessage ? OnMessage : nullptr;
  ui.RunDialog = handlers_.onDialog ? OnDialog : nullptr;
  setter_(&ui);
}

// The body runs before handlers_ is destroyed, so the record is withdrawn while pUser still points
// at a live object.
HostUiScope::~HostUiScope() { setter_(nullptr); }

std::string DialogText(DgiHostDialog* pDlg, int nId) {
  // The first call, without a buffer, yields the length; the second gets one byte more for the
  // terminator, which the resize drops. For "COM3" that is n = 4, a buffer of 5 and a result of 4
  // characters.
  const int32_t n = pDlg->GetText(pDlg, nId, nullptr, 0);
  if (n <= 0) return {};
  std::string s(size_t(n) + 1, '\0');
  pDlg->GetText(pDlg, nId, s.data(), n + 1);
  s.resize(size_t(n));
  return s;
}

std::vector<std::string> DialogListEntries(DgiHostDialog* pDlg, int nId) {
  std::vector<std::string> out;
  const int32_t nCount = pDlg->GetListCount(pDlg, nId);
  for (int32_t i = 0; i < nCount; ++i) {
    const int32_t n = pDlg->GetListEntry(pDlg, nId, i, nullptr, 0);
    // An entry with a length of zero or less still gets a one-byte buffer and is added as an empty
    // string, so positions in the result match the list's indices.
    std::string s(size_t(n > 0 ? n : 0) + 1, '\0');
    pDlg->GetListEntry(pDlg, nId, i, s.data(), int32_t(s.size()));
    s.resize(size_t(n > 0 ? n : 0));
    out.push_back(s);
  }
  return out;
}

}  // namespace dgitest
