// The drivers' test host: library loading, box log, silent ports, line
// helpers and the fixture.
#include "driver_host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "test_util.h"

namespace e2e {

namespace {

using dgitest::NowMs;

// Looks up one symbol and stores it in fn, null when the library lacks it. bOk is only ever
// cleared here, never set, so one flag can gather the outcome of a whole run of lookups.
template <class Fn>
void Resolve(void* pLib, const char* sName, Fn& fn, bool& bOk) {
  fn = reinterpret_cast<Fn>(dlsym(pLib, sName));
  if (fn == nullptr) bOk = false;
}

}  // namespace

// ---- the loaded driver ---------------------------------------------------------------

const DriverLib* DriverLib::Get(const char* sPath) {
  static std::mutex xMutex;
  static std::map<std::string, std::unique_ptr<DriverLib>> xLoaded;
  // Held across the load as well, so two threads asking for the same path cannot both load it.
  // Entries are never erased and are held by pointer, so the address handed out stays valid while
  // other drivers are added.
  std::lock_guard<std::mutex> guard(xMutex);
  auto it = xLoaded.find(sPath);
  if (it != xLoaded.end()) return it->second.get();
  // RTLD_NOW makes an undefined function fail here rather than in the middle of a test. RTLD_LOCAL
  // keeps the DDGL_ names of one driver from satisfying another library's references, as the
  // drivers export the same names.
  void* pLib = dlopen(sPath, RTLD_NOW | RTLD_LOCAL);
  if (pLib == nullptr) return nullptr;
  auto x = std::make_unique<DriverLib>();
  x->pHandle = pLib;
  bool bOk = true;
  bool bOptional = true;  // what only one of the drivers has
// A missing export that not both drivers have clears only bOptional, which does not stop the load.
// Its field stays null, so a test must know its driver has it before calling.
#define DRIVER_LIB_RESOLVE(name, result, params, drivers) \
  Resolve(pLib, "DDGL_" #name, x->name, (drivers) == DGI_IN_BOTH ? bOk : bOptional);
  DGI_EXPORT_LIST(DRIVER_LIB_RESOLVE)
#undef DRIVER_LIB_RESOLVE
  Resolve(pLib, "DGI_SetHostUi", x->SetHostUi, bOk);
  if (!bOk) return nullptr;
  return (xLoaded[sPath] = std::move(x)).get();
}

// ---- boxes ------------------------------------------------------------------------------

void BoxLog::Add(Box box) {
  std::function<void(const Box&)> hook;
  {
    // The hook is copied under the lock and called without it, so it may block or read this log
    // while other threads go on adding boxes.
    std::lock_guard<std::mutex> guard(mutex_);
    hook = hook_;
  }
  if (hook) hook(box);
  std::lock_guard<std::mutex> guard(mutex_);
  boxes_.push_back(std::move(box));
}

std::vector<Box> BoxLog::All() {
  std::lock_guard<std::mutex> guard(mutex_);
  return boxes_;
}

std::vector<Box> BoxLog::WithCaption(const std::string& sCaption) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<Box> out;
  for (const Box& b : boxes_)
    if (b.sCaption == sCaption) out.push_back(b);
  return out;
}

void BoxLog::Clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  boxes_.clear();
}

void BoxLog::SetHook(std::function<void(const Box&)> hook) {
  std::lock_guard<std::mutex> guard(mutex_);
  hook_ = std::move(hook);
}

// ---- a port nobody answers on ------------------------------------------------------------

bool GetLineOfPath(const std::string& sPath, unsigned* pnBaud, bool* pbCrtscts) {
  // O_NOCTTY keeps the tty from becoming this process's controlling terminal, and O_NONBLOCK keeps
  // open from waiting for a carrier.
  const int fd = open(sPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  const bool bOk = GetLine(fd, pnBaud, pbCrtscts);
  close(fd);
  return bOk;
}

int OpenCount(const std::string& sPath) {
  std::error_code ec;
  // The links in /proc/self/fd name the real device, so a COMn link must be resolved before
  // comparing. A path that does not resolve gives -1, distinct from 0 for a tty nobody has open.
  const auto target = std::filesystem::canonical(sPath, ec);
  if (ec) return -1;
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code ec2;
    const auto link = std::filesystem::read_symlink(entry.path(), ec2);
    if (!ec2 && link == target) n++;
  }
  return n;
}

bool Contains(const Bytes& hay, const Bytes& needle) {
  if (needle.empty()) return true;
  // Adding on the left avoids hay.size() - needle.size(), which would wrap round for a needle
  // longer than the hay.
  for (size_t i = 0; i + needle.size() <= hay.size(); i++)
    if (std::equal(needle.begin(), needle.end(), hay.begin() + long(i))) return true;
  return false;
}

std::string ReadFile(const std::string& sPath) {
  std::ifstream in(sPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- the fixture --------------------------------------------------------------------------

int RunProgram(const std::vector<std::string>& xArgs, const std::string& sDir) {
  // The pointers borrow the strings of xArgs. The array is complete before the fork because the
  // child of a threaded process may only make async-signal-safe calls until execv.
  std::vector<char*> argv;
  for (const std::string& s : xArgs) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  const pid_t nPid = fork();
  if (nPid == 0) {
    // _exit skips the parent's exit handlers and buffered output in the child. The caller gets the
    // raw wait status, so exit code 127 arrives as 127 * 256 = 32512; -1 means that fork failed.
    if (chdir(sDir.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int nStatus = -1;
  if (nPid > 0) waitpid(nPid, &nStatus, 0);
  return nStatus;
}

void DriverTest::SetUp() {
  f = DriverLib::Get(sLibPath_);
  ASSERT_NE(f, nullptr) << "cannot load " << sLibPath_ << ": " << dlerror();

  char sCwd[4096];
  ASSERT_NE(getcwd(sCwd, sizeof sCwd), nullptr);
  sOldDir_ = sCwd;
  const char* sTmp = std::getenv("TMPDIR");
  std::string sTemplate = std::string(sTmp && *sTmp ? sTmp : "/tmp") + "/driver-e2e-XXXXXX";
  // mkdtemp replaces the X's in place, so sWorkDir can be set only after it.
  ASSERT_NE(mkdtemp(sTemplate.data()), nullptr);
  sWorkDir = sTemplate;
  ASSERT_EQ(chdir(sWorkDir.c_str()), 0);

  ports_ = std::make_unique<dgitest::PortDir>();
  ui_ = std::make_unique<dgitest::HostUiScope>(
      f->SetHostUi,
      dgitest::HostUiHandlers{[this](const std::string& sText, const std::string& sCaption, uint32_t nType) {
                                boxes.Add(Box{sText, sCaption, nType});
                                return DGI_ID_OK;
                              },
                              [this](DgiHostDialog* pDlg) {
                                if (dialog) dialog(pDlg);
                                else pDlg->PressEnter(pDlg);
                              }});

  params = ServerParams{};
  params.hComPort = -1;
  params.nBaudRateIndex = 3;
}

void DriverTest::TearDown() {
  // The server stops first, while the simulators, ports and host UI it may still use exist. f is
  // null when SetUp could not load the driver, as TearDown runs even then.
  if (f != nullptr) f->StopServer(&params);
  for (auto& sim : sims_) sim->Stop();
  sims_.clear();
  silent_.clear();
  ui_.reset();
  ports_.reset();
  if (!sOldDir_.empty() && chdir(sOldDir_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << sOldDir_;
  // A failed test keeps its folder, with the simulator logs in it, for inspection.
  if (!sWorkDir.empty() && !HasFailure()) {
    std::error_code ec;
    std::filesystem::remove_all(sWorkDir, ec);
  }
}

simtest::SimProcess& DriverTest::StartSim(int nPort, const std::vector<std::string>& args) {
  const std::string sLog = sWorkDir + "/sim" + std::to_string(nPort) + ".log";
  std::vector<std::string> all = args;
  for (const char* s : {"--quiet", "--exit-on-eof"}) all.push_back(s);
  all.insert(all.end(), {"--link", ports_->LinkPath(nPort), "--log", sLog});
  auto sim = std::make_unique<simtest::SimProcess>();
  EXPECT_TRUE(sim->Start(sSimPath_, all)) << sSimPath_ << " did not start";
  // The link exists once the PTY line was printed; wait for the LINK line too.
  sim->ReadLine();
  logs_.emplace_back(nPort, sLog);
  sims_.push_back(std::move(sim));
  return *sims_.back();
}

// Rebuilds the bytes from the log text: a line "<time> RX 21 24" adds 0x21 and 0x24, and lines
// with another second word are skipped.
Bytes DriverTest::SimRx(int nPort) {
  Bytes out;
  for (const auto& [n, sLog] : logs_) {
    if (n != nPort) continue;
    std::istringstream in(ReadFile(sLog));
    std::string sLine;
    while (std::getline(in, sLine)) {
      std::istringstream words(sLine);
      std::string sTime, sDir, sByte;
      words >> sTime >> sDir;
      if (sDir != "RX") continue;
      while (words >> sByte) out.push_back(static_cast<uint8_t>(std::strtoul(sByte.c_str(), nullptr, 16)));
    }
  }
  return out;
}

SilentPort& DriverTest::AddSilentPort(int nPort) {
  silent_.push_back(std::make_unique<SilentPort>());
  SilentPort& port = *silent_.back();
  EXPECT_TRUE(port.Ok());
  EXPECT_TRUE(ports_->Link(nPort, port.SlavePath()));
  return port;
}

void DriverTest::PollMessages() {
  DgiMessage m{};
  m.nTick = nTick;
  while (f->GetNextUnExpectedMessage(&params, &m)) {
    messages.push_back(m);
    // Cleared before each poll, so a field the driver leaves unwritten does not carry over from
    // the previous message.
    m = DgiMessage{};
    m.nTick = nTick;
  }
}

// The time is checked before each look, so a time-out of 0 returns nothing without asking the
// driver.
std::optional<DgiResponse> DriverTest::WaitResponse(int nTimeoutMs) {
  const long long nEnd = NowMs() + nTimeoutMs;
  while (NowMs() < nEnd) {
    DgiResponse r{};
    r.nRcvCode = -1;  // shows whether word 9 was written
    if (f->GetNextExpectedResponse(&params, &r)) return r;
    PollMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

// Messages stay in the list, so one collected earlier with this code succeeds at once; clear
// messages first to wait for a new one. The time is checked after the look, so even a time-out of
// 0 looks once.
bool DriverTest::WaitMessage(int32_t nRcvCode, int nTimeoutMs) {
  const long long nEnd = NowMs() + nTimeoutMs;
  for (;;) {
    PollMessages();
    for (const DgiMessage& m : messages)
      if (m.nRcvCode == nRcvCode) return true;
    if (NowMs() >= nEnd) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<Box> DriverTest::OnlyBox(const std::function<void()>& fn) {
  // Boxes are counted from here, so fn must not clear the log. A box the interface thread adds
  // while fn runs counts too; one added after the second look does not.
  const size_t nBefore = boxes.All().size();
  fn();
  const std::vector<Box> all = boxes.All();
  if (all.size() != nBefore + 1) {
    std::string sShown;
    for (size_t i = nBefore; i < all.size(); i++) sShown += "\n  " + all[i].sCaption + ": " + all[i].sText;
    ADD_FAILURE() << "expected one box, got " << (all.size() - nBefore) << sShown;
    return std::nullopt;
  }
  return all.back();
}

}  // namespace e2e
