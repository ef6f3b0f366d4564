// The operating system for dgi on POSIX (Linux first). In order: the
// signal thread and the wake-up pipe, the COM port names and the probe of a
// port (as the drivers open it), then the functions of os.h: libraries,
// files and environment, terminals, interrupts and wake-ups, randomness,
// serial ports and what dgi finds out about one, the private port folder,
// the network interfaces' addresses, windows and the dialog watcher
// (neither exists here).
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/serial.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "os.h"

namespace os {

namespace {

// Gives dgi the system calls it needs on POSIX, with two flows behind them. An interrupt goes from
// a dedicated thread into gSignal and then as a byte into the wake-up pipe, which Wait() polls;
// Notify() writes to the same pipe. A port goes from a COM number through its path and resolved
// device to a probe that opens, tests and closes it, and comes back as a state plus a sentence for
// the user. InstallInterruptHandler() has to run before other threads start, since they inherit
// its signal mask.
std::atomic<int> gSignal{0};
int gWakePipe[2] = {-1, -1};

// What a signal does, run by the signal thread as plain code.
void OnSignal(int nSig) {
  // A second Ctrl-C while the first is being handled leaves at once.
  if (gSignal.exchange(nSig) != 0) _exit(128 + nSig);
  // gSignal is set before this byte is written, so whoever it wakes finds the number through
  // InterruptSignal(). The write's result can be dropped: if the pipe is full, the bytes already
  // in it wake the reader.
  if (gWakePipe[1] >= 0) {
    const char c = 's';
    [[maybe_unused]] ssize_t n = write(gWakePipe[1], &c, 1);
  }
}

void WatchSignals(sigset_t xSignals) {
  for (;;) {
    int nSig = 0;
    if (sigwait(&xSignals, &nSig) == 0) OnSignal(nSig);
  }
}

// The function-local static runs the lambda once, even when several threads arrive together, so
// callers may call this freely before they touch the pipe. A failed pipe() is not tried again.
void EnsureWakePipe() {
  static const bool bDone = [] {
    if (pipe(gWakePipe) != 0) return false;
    for (int fd : gWakePipe) {
      // Wait() drains the pipe by reading until read() fails, which would hang on an empty pipe in
      // blocking mode; a writer must not stall on a full one either.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return true;
  }();
  (void)bDone;
}

struct PathRange {
  int nFirst, nLast;
  const char* sPrefix;  // COM nFirst is sPrefix + "0"
};

// The drivers' default names when DGI_PORT_DIR is not set.
constexpr PathRange kDefaultPorts[] = {
    {1, 10, "/dev/ttyACM"},
    {11, 20, "/dev/ttyUSB"},
    {21, 50, "/dev/ttyS"},
};

// With a port folder, COM 3 is the entry COM3 in it. Without one the table decides: COM 13 lies in
// 11 to 20, so it becomes /dev/ttyUSB2. A number outside the table gives an empty string, which
// PortPresent() tests for.
std::string ComPath(int nCom, const std::string& sPortDir) {
  if (!sPortDir.empty()) return sPortDir + "/COM" + std::to_string(nCom);
  for (const PathRange& r : kDefaultPorts)
    if (nCom >= r.nFirst && nCom <= r.nLast) return r.sPrefix + std::to_string(nCom - r.nFirst);
  return {};
}

// Follows links to the final absolute path. An empty result means that the path does not resolve;
// ListPorts() and FactsOf() use that to recognise a link whose target is gone.
std::string RealPath(const std::string& sPath) {
  char sBuf[PATH_MAX];
  return realpath(sPath.c_str(), sBuf) != nullptr ? std::string(sBuf) : std::string();
}

std::vector<std::string> ByIdNames(const std::string& sDevice) {
  std::vector<std::string> xNames;
  const char* sDir = "/dev/serial/by-id";
  DIR* pDir = opendir(sDir);
  if (pDir == nullptr) return xNames;
  while (dirent* pEnt = readdir(pDir)) {
    if (pEnt->d_name[0] == '.') continue;
    const std::string sLink = std::string(sDir) + "/" + pEnt->d_name;
    if (RealPath(sLink) == sDevice) xNames.push_back(sLink);
  }
  closedir(pDir);
  return xNames;
}

// Why the user may not open the device, and what to do about it.
std::string PermissionHint(const std::string& sDevice) {
  struct stat st {};
  if (stat(sDevice.c_str(), &st) != 0) return {};
  const group* pGr = getgrgid(st.st_gid);
  const std::string sGroup = pGr != nullptr ? pGr->gr_name : std::to_string(st.st_gid);
  // Joining the group helps if the group may both read and write, because the port is opened for
  // both.
  if ((st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP))
    return "; it belongs to group '" + sGroup + "': add yourself to it (sudo usermod -aG " + sGroup +
           " $USER) and log in again";
  return "; only its owner may open it (no group access): a udev rule can give it to the 'dialout' group";
}

// What a name is when it is no device: "" for a character or block device.
std::string NotSerialKind(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return "a plain file";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a named pipe (FIFO)";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  // A block device gets a text as well, so the empty result is left to character devices and to
  // types not tested here.
  if (S_ISBLK(st.st_mode)) return "a block device (a disk, not a serial port)";
  return {};
}

// The programs that have the device open (their /proc entries this user
// may read), this one left out.
std::vector<std::string> HoldersOf(const std::string& sDevice) {
  std::vector<std::string> xHolders;
  struct stat dev {};
  if (sDevice.empty() || stat(sDevice.c_str(), &dev) != 0) return xHolders;
  DIR* pProc = opendir("/proc");
  if (pProc == nullptr) return xHolders;
  const std::string sSelf = std::to_string(getpid());
  while (dirent* pPid = readdir(pProc)) {
    const std::string sPid = pPid->d_name;
    if (sPid.empty() || sPid.find_first_not_of("0123456789") != std::string::npos || sPid == sSelf) continue;
    const std::string sFds = "/proc/" + sPid + "/fd";
    DIR* pFds = opendir(sFds.c_str());
    // The descriptors of other users' processes usually cannot be listed without privileges, so an
    // empty result does not prove that nobody holds the port.
    if (pFds == nullptr) continue;
    bool bHolds = false;
    while (dirent* pFd = readdir(pFds)) {
      if (pFd->d_name[0] == '.') continue;
      struct stat st {};
      // Comparing device numbers instead of paths also finds a program that opened the port under
      // another name, such as a by-id link. stat() follows the fd entry to the open file itself.
      if (stat((sFds + "/" + pFd->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == dev.st_rdev) {
        bHolds = true;
        break;
      }
    }
    closedir(pFds);
    if (!bHolds) continue;
    std::string sName;
    if (FILE* f = std::fopen(("/proc/" + sPid + "/comm").c_str(), "r")) {
      char sBuf[64] = {};
      if (std::fgets(sBuf, sizeof sBuf, f) != nullptr) sName = sBuf;
      std::fclose(f);
    }
    while (!sName.empty() && (sName.back() == '\n' || sName.back() == ' ')) sName.pop_back();
    xHolders.push_back((sName.empty() ? std::string("a program") : sName) + " (pid " + sPid + ")");
  }
  closedir(pProc);
  return xHolders;
}

std::string HoldersText(const std::string& sDevice) {
  const std::vector<std::string> x = HoldersOf(sDevice);
  if (x.empty()) return {};
  std::string s = " (open in ";
  for (size_t i = 0; i < x.size(); ++i) s += (i ? ", " : "") + x[i];
  return s + ")";
}

// An on-board UART node without hardware behind it.
bool IsAbsentUart([[maybe_unused]] int fd) {
#if defined(__linux__)
  serial_struct ss{};
  // The kernel can offer UART nodes that open without a chip behind them; their type then reads
  // PORT_UNKNOWN. A device that does not support this request is not taken for absent.
  if (ioctl(fd, TIOCGSERIAL, &ss) == 0) return ss.type == PORT_UNKNOWN;
#endif
  return false;
}

// Fills eState/sDetail by opening the port as the driver would (and
// closing it at once); false when the port is not really there.
bool ProbePort(PortInfo* pInfo, bool bDefaultName) {
  // O_NONBLOCK keeps open() from waiting for a carrier signal, and O_NOCTTY keeps the port from
  // becoming the controlling terminal.
  const int fd = open(pInfo->sPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int nErr = errno;
    // Under the default names these errors mean a node without a device, and the port is left out
    // of the list. In a port folder the same errors are reported as PortState::Error, so an entry
    // there does not vanish silently.
    if (bDefaultName && (nErr == EIO || nErr == ENXIO || nErr == ENODEV)) return false;
    pInfo->sDetail = std::strerror(nErr);
    if (nErr == EACCES || nErr == EPERM) {
      pInfo->eState = PortState::NoPermission;
      pInfo->sDetail += PermissionHint(pInfo->sDevice.empty() ? pInfo->sPath : pInfo->sDevice);
    } else if (nErr == EBUSY) {
      pInfo->eState = PortState::Busy;
      pInfo->sDetail += " (another program has it open exclusively)";
      pInfo->sDetail += HoldersText(pInfo->sDevice.empty() ? pInfo->sPath : pInfo->sDevice);
    } else if (nErr == EISDIR) {
      pInfo->eState = PortState::NotSerial;
      pInfo->sDetail = "a folder";
    } else {
      pInfo->eState = PortState::Error;
    }
    return true;
  }
  if (bDefaultName && IsAbsentUart(fd)) {
    close(fd);
    return false;
  }
  struct stat st {};
  termios tio{};
  // The tests go from the type of file to the terminal settings and then to the lock, so that
  // something that is no serial port is called that and not busy.
  if (fstat(fd, &st) == 0 && !NotSerialKind(st).empty()) {
    pInfo->eState = PortState::NotSerial;
    pInfo->sDetail = NotSerialKind(st);
  } else if (tcgetattr(fd, &tio) != 0) {
    pInfo->eState = PortState::NotSerial;
    pInfo->sDetail = "a device without serial line settings";
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // flock() is advisory and does not make open() fail, so a program that merely holds such a
    // lock is noticed here and not by EBUSY above.
    pInfo->eState = PortState::Busy;
    pInfo->sDetail = "in use by another program" + HoldersText(pInfo->sDevice.empty() ? pInfo->sPath : pInfo->sDevice);
  } else {
    flock(fd, LOCK_UN);
    pInfo->eState = PortState::Ok;
  }
  close(fd);
  return true;
}

}  // namespace

// ---- libraries ---------------------------------------------------------------

void* OpenLibrary(const std::string& sPath, std::string* pError) {
  // RTLD_NOW makes an unresolved function fail here, where an error text can be given, and not at
  // a later call. RTLD_LOCAL keeps the library's symbols out of the lookup for libraries loaded
  // afterwards.
  void* h = dlopen(sPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr && pError != nullptr) {
    const char* s = dlerror();
    *pError = s != nullptr ? s : "cannot load";
  }
  return h;
}

void* FindSymbol(void* hLib, const char* sName) { return dlsym(hLib, sName); }

void CloseLibrary(void* hLib) {
  if (hLib != nullptr) dlclose(hLib);
}

std::string LibraryFileName(const std::string& sBase) { return "lib" + sBase + ".so"; }

// ---- files, folders, environment -------------------------------------------------

std::string ExecutableDir() {
  char sBuf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", sBuf, sizeof sBuf - 1);
  if (n <= 0) return {};
  std::string s(sBuf, static_cast<size_t>(n));
  const size_t nSlash = s.rfind('/');
  return nSlash == std::string::npos ? std::string() : s.substr(0, nSlash);
}

bool IsFile(const std::string& sPath) {
  struct stat st {};
  return stat(sPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDir(const std::string& sPath) {
  struct stat st {};
  return stat(sPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes missing parents first by calling itself with the last part cut off: for a/b/c with a
// present, it stops at a, then makes a/b and a/b/c. An empty path fails. The nSlash > 0 test ends
// the recursion below the root.
bool MakeDirs(const std::string& sPath) {
  if (sPath.empty() || IsDir(sPath)) return !sPath.empty();
  const size_t nSlash = sPath.find_last_of('/');
  if (nSlash != std::string::npos && nSlash > 0 && !MakeDirs(sPath.substr(0, nSlash))) return false;
  return mkdir(sPath.c_str(), 0777) == 0 || errno == EEXIST;
}

bool ChangeDir(const std::string& sPath) { return chdir(sPath.c_str()) == 0; }

std::string CurrentDir() {
  char sBuf[PATH_MAX];
  return getcwd(sBuf, sizeof sBuf) != nullptr ? std::string(sBuf) : std::string(".");
}

std::string AbsolutePath(const std::string& sPath) {
  if (!sPath.empty() && sPath[0] == '/') return sPath;
  return JoinPath(CurrentDir(), sPath);
}

std::string JoinPath(const std::string& sDir, const std::string& sName) {
  if (sDir.empty() || sDir == ".") return sName;
  return sDir.back() == '/' ? sDir + sName : sDir + "/" + sName;
}

std::string DefaultHostFolder() {
  const std::string sXdg = GetEnv("XDG_CONFIG_HOME");
  if (!sXdg.empty()) return JoinPath(sXdg, "dgi");
  const std::string sHome = GetEnv("HOME");
  return sHome.empty() ? std::string(".") : JoinPath(sHome, ".config/dgi");
}

std::string GetEnv(const char* sName) {
  const char* s = std::getenv(sName);
  return s != nullptr ? std::string(s) : std::string();
}

void SetEnv(const char* sName, const std::string& sValue) { setenv(sName, sValue.c_str(), 1); }

// ---- terminals ---------------------------------------------------------------------

bool StdinIsTerminal() { return isatty(0) != 0; }
bool StdoutIsTerminal() { return isatty(1) != 0; }
bool StderrIsTerminal() { return isatty(2) != 0; }

// ---- interrupts and wake-ups --------------------------------------------------------

// The signals are blocked before the first thread starts, so every thread
// (the drivers' too) inherits the mask, and one thread takes them with
// sigwait(): no system call anywhere is interrupted, and no signal can
// arrive at a moment a handler would miss it.
void InstallInterruptHandler() {
  EnsureWakePipe();
  sigset_t xSignals;
  sigemptyset(&xSignals);
  sigaddset(&xSignals, SIGINT);
  sigaddset(&xSignals, SIGTERM);
  sigaddset(&xSignals, SIGHUP);
  // This has to come before the thread below is created: sigwait() needs the signals blocked, and
  // a new thread takes over the mask of its creator.
  pthread_sigmask(SIG_BLOCK, &xSignals, nullptr);
  std::thread(WatchSignals, xSignals).detach();
  signal(SIGPIPE, SIG_IGN);  // a closed pipe on stdout is an error, not a death
}

int InterruptSignal() { return gSignal.load(); }

void Notify() {
  EnsureWakePipe();
  const char c = 'n';
  [[maybe_unused]] ssize_t n = write(gWakePipe[1], &c, 1);
}

// Returns on a wake-up byte, on input at stdin if that is watched, or after nMs; a negative nMs
// sets no limit. The result tells about stdin alone, so after a wake-up the caller has to ask
// InterruptSignal() itself.
WaitResult Wait(int nMs, bool bWatchStdin) {
  EnsureWakePipe();
  WaitResult r;
  // An earlier call may already have drained the signal's byte, so the flag is tested too; without
  // this the wait could run its full time after an interrupt.
  if (gSignal.load() != 0) return r;
  pollfd xFds[2] = {{gWakePipe[0], POLLIN, 0}, {0, POLLIN, 0}};
  const int n = poll(xFds, bWatchStdin ? 2 : 1, nMs);
  if (n > 0) {
    char sBuf[64];
    // Empties the pipe, so several notifications count as one wake-up and leftovers do not end the
    // next wait at once. If stdin alone was ready, the first read fails and the loop ends.
    while (read(gWakePipe[0], sBuf, sizeof sBuf) > 0) {
    }
    // A hang-up or an error counts as ready, so that the caller reads and meets the end of input.
    r.bStdinReady = bWatchStdin && (xFds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
  return r;
}

// ---- randomness ---------------------------------------------------------------------------

bool RandomBytes(void* pOut, size_t n) {
  auto* p = static_cast<unsigned char*>(pOut);
  size_t nDone = 0;
  while (nDone < n) {
    // May deliver less than asked, so the loop goes on from nDone: 12 of 20 bytes leave 8 for the
    // next round.
    const ssize_t k = getrandom(p + nDone, n - nDone, 0);
    if (k > 0) {
      nDone += size_t(k);
    } else if (k < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // ENOSYS on an old kernel: the device below
    }
  }
  if (nDone == n) return true;
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (nDone < n) {
    const ssize_t k = read(fd, p + nDone, n - nDone);
    if (k > 0) nDone += size_t(k);
    else if (!(k < 0 && errno == EINTR)) break;
  }
  close(fd);
  return nDone == n;
}

// ---- serial ports -----------------------------------------------------------------------

std::vector<PortInfo> ListPorts() {
  std::vector<PortInfo> xPorts;
  const std::string sPortDir = GetEnv("DGI_PORT_DIR");
  for (int n = 1; n <= 50; ++n) {
    PortInfo info;
    info.nCom = n;
    info.sPath = ComPath(n, sPortDir);
    struct stat st {};
    // lstat() looks at the name itself, so a link with a missing target still counts as an entry
    // and is reported below.
    if (lstat(info.sPath.c_str(), &st) != 0) continue;
    info.sDevice = RealPath(info.sPath);
    if (info.sDevice.empty()) {
      char sTarget[PATH_MAX] = {};
      const ssize_t nLen = readlink(info.sPath.c_str(), sTarget, sizeof sTarget - 1);
      info.eState = PortState::Error;
      info.sDetail = nLen > 0
                         ? "points to " + std::string(sTarget, static_cast<size_t>(nLen)) + ", which does not exist"
                         : "cannot be resolved";
      xPorts.push_back(info);
      continue;
    }
    // An empty sDevice means that the path is no link and is the device itself, which is why its
    // users fall back on sPath.
    if (info.sDevice == info.sPath) info.sDevice.clear();
    if (!ProbePort(&info, sPortDir.empty())) continue;
    info.xById = ByIdNames(info.sDevice.empty() ? info.sPath : info.sDevice);
    xPorts.push_back(info);
  }
  return xPorts;
}

std::string ComPortPath(int nCom) { return ComPath(nCom, GetEnv("DGI_PORT_DIR")); }

OpenFailure ClassifyOpenError(int nError) {
  switch (nError) {
    case ENOENT: return OpenFailure::Missing;
    case EACCES:
    case EPERM: return OpenFailure::NoPermission;
    case EBUSY: return OpenFailure::Busy;
    case ENXIO:
    case ENODEV:
    case EIO: return OpenFailure::NoDevice;
    case EISDIR:
    case ENOTDIR:
    case ENOTTY: return OpenFailure::NotSerial;
  }
  return OpenFailure::Other;
}

std::string ErrorText(int nError) { return std::strerror(nError); }

// Learns what it can without opening the port, so it also works after a failed open. A name that
// does not exist leaves the result blank, and a dangling link yields just its target.
PortFacts FactsOf(const std::string& sPath) {
  PortFacts f;
  struct stat lst {};
  if (lstat(sPath.c_str(), &lst) != 0) return f;
  f.sDevice = RealPath(sPath);
  if (f.sDevice.empty()) {
    char sTarget[PATH_MAX] = {};
    const ssize_t n = readlink(sPath.c_str(), sTarget, sizeof sTarget - 1);
    if (n > 0) f.sDanglingTarget.assign(sTarget, static_cast<size_t>(n));
    return f;
  }
  struct stat st {};
  if (stat(f.sDevice.c_str(), &st) == 0) f.sNotSerial = NotSerialKind(st);
  f.sPermissionHint = PermissionHint(f.sDevice);
  if (f.sNotSerial.empty()) f.xHolders = HoldersOf(f.sDevice);
  return f;
}

bool IsTerminalDevice(const std::string& sPath) {
  const int fd = open(sPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;  // cannot tell: the open's own error says more
  termios tio{};
  const bool bTerminal = tcgetattr(fd, &tio) == 0;
  close(fd);
  return bTerminal;
}

// ---- a private port folder ------------------------------------------------------------

std::string MakePrivateDir(const std::string& sPrefix, std::string* pError) {
  std::string sBase = GetEnv("TMPDIR");
  if (sBase.empty()) sBase = "/tmp";
  std::string sTemplate = JoinPath(sBase, sPrefix + ".XXXXXX");
  // mkdtemp() replaces the six X in place, so it needs a writable, terminated buffer. The folder
  // it makes is accessible to its owner alone.
  std::vector<char> xName(sTemplate.begin(), sTemplate.end());
  xName.push_back('\0');
  if (mkdtemp(xName.data()) == nullptr) {
    *pError = "cannot make a folder in " + sBase + ": " + std::strerror(errno);
    return {};
  }
  return xName.data();
}

bool MakeSymlink(const std::string& sTarget, const std::string& sLink, std::string* pError) {
  if (symlink(sTarget.c_str(), sLink.c_str()) == 0) return true;
  *pError = "cannot make " + sLink + ": " + std::strerror(errno);
  return false;
}

// rmdir() removes just an empty folder, so an entry missing from xEntries keeps the folder in
// place. The test for an empty path matters because JoinPath() would then return the bare names,
// and files in the current folder would be deleted.
void RemovePrivateDir(const std::string& sDir, const std::vector<std::string>& xEntries) {
  if (sDir.empty()) return;
  for (const std::string& s : xEntries) unlink(JoinPath(sDir, s).c_str());
  rmdir(sDir.c_str());
}

// stat() follows links, so a link whose device was unplugged counts as absent here, while
// ListPorts() still lists it with an error.
bool PortPresent(int nCom) {
  const std::string sPath = ComPortPath(nCom);
  struct stat st {};
  return !sPath.empty() && stat(sPath.c_str(), &st) == 0;
}

// ---- network -----------------------------------------------------------------------------

std::vector<std::string> InterfaceAddresses(bool bIpv6) {
  std::vector<std::string> xOut;
  ifaddrs* pList = nullptr;
  if (getifaddrs(&pList) != 0) return xOut;
  for (const ifaddrs* p = pList; p != nullptr; p = p->ifa_next) {
    if (p->ifa_addr == nullptr || (p->ifa_flags & IFF_UP) == 0) continue;
    char sText[INET6_ADDRSTRLEN] = {};
    if (!bIpv6 && p->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr, sText, sizeof sText);
    } else if (bIpv6 && p->ifa_addr->sa_family == AF_INET6) {
      const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(p->ifa_addr)->sin6_addr;
      // A link-local address is of no use without its interface, which the plain text would not
      // name.
      if (IN6_IS_ADDR_LINKLOCAL(&a)) continue;
      inet_ntop(AF_INET6, &a, sText, sizeof sText);
    } else {
      continue;
    }
    const std::string s = sText;
    bool bSeen = false;
    for (const std::string& x : xOut) bSeen = bSeen || x == s;
    if (!s.empty() && !bSeen) xOut.push_back(s);
  }
  freeifaddrs(pList);
  return xOut;
}

// ---- windows and the dialog watcher -------------------------------------------------------

void* OwnerWindow() { return nullptr; }

bool StartDialogWatcher(const std::string&, const std::vector<DialogStep>&) { return false; }
std::string StopDialogWatcher() { return {}; }

}  // namespace os
