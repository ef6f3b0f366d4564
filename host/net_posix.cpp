// The TCP bridge on POSIX. In order: the pseudo-terminal, connecting (with
// a time-out and the settings that notice a dead peer), copying both ways,
// the bridge's thread with its reconnection, and the class of net.h.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "net.h"

namespace os {

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kRetryMs = 1000;
// A write the other side does not take within this long is dropped.
constexpr int kWriteTimeoutMs = 2000;

void CloseFd(int* pFd) {
  if (*pFd >= 0) close(*pFd);
  *pFd = -1;
}

std::string Errno(const char* sWhat) { return std::string(sWhat) + ": " + std::strerror(errno); }

// ---- the pseudo-terminal ----------------------------------------------------------

// The master, and one descriptor of the slave held by dgi itself: the
// driver may open and close its side as often as it likes (its port walk,
// a reopen) without the master seeing a hang-up in between.
bool OpenPty(int* pMaster, int* pHold, std::string* pSlave, std::string* pError) {
  *pMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (*pMaster < 0 || grantpt(*pMaster) != 0 || unlockpt(*pMaster) != 0) {
    *pError = Errno("cannot open a pseudo-terminal");
    CloseFd(pMaster);
    return false;
  }
  const char* sName = ptsname(*pMaster);
  *pSlave = sName != nullptr ? sName : "";
  *pHold = pSlave->empty() ? -1 : open(pSlave->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (*pHold < 0) {
    *pError = Errno("cannot open the pseudo-terminal's other end");
    CloseFd(pMaster);
    return false;
  }
  termios t{};
  if (tcgetattr(*pHold, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(*pHold, TCSANOW, &t);
  }
  fcntl(*pMaster, F_SETFL, fcntl(*pMaster, F_GETFL) | O_NONBLOCK);
  return true;
}

// ---- connecting ---------------------------------------------------------------------

// Small commands and answers: no waiting to fill a segment. A station that
// vanishes without closing (Wi-Fi gone, power cut) is noticed within some
// fifteen seconds rather than the system's two hours.
void TuneSocket(int fd) {
  int nOn = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof nOn);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &nOn, sizeof nOn);
#if defined(TCP_KEEPIDLE)
  int nIdle = 5, nInterval = 2, nCount = 3;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &nIdle, sizeof nIdle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &nInterval, sizeof nInterval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &nCount, sizeof nCount);
#endif
#if defined(TCP_USER_TIMEOUT)
  unsigned nUserTimeoutMs = 10000;
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &nUserTimeoutMs, sizeof nUserTimeoutMs);
#endif
}

// One connection to sHost:sPort within nTimeoutMs, or -1 and why; a byte on
// nStopFd ends the wait.
int Connect(const std::string& sHost, const std::string& sPort, int nTimeoutMs, int nStopFd, std::string* pError) {
  addrinfo xHints{};
  xHints.ai_family = AF_UNSPEC;
  xHints.ai_socktype = SOCK_STREAM;
  addrinfo* pList = nullptr;
  const int nGai = getaddrinfo(sHost.c_str(), sPort.c_str(), &xHints, &pList);
  if (nGai != 0) {
    *pError = std::string("cannot find ") + sHost + ": " + gai_strerror(nGai);
    return -1;
  }
  int fd = -1;
  const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
  for (addrinfo* a = pList; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      *pError = Errno("socket");
      continue;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      *pError = std::strerror(errno);
      CloseFd(&fd);
      continue;
    }
    const int nLeft = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - std::chrono::steady_clock::now()).count());
    pollfd xFds[2] = {{fd, POLLOUT, 0}, {nStopFd, POLLIN, 0}};
    const int n = poll(xFds, nStopFd >= 0 ? 2 : 1, nLeft > 0 ? nLeft : 0);
    int nErr = 0;
    socklen_t nLen = sizeof nErr;
    if (n > 0 && (xFds[0].revents & (POLLOUT | POLLERR | POLLHUP)) &&
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &nErr, &nLen) == 0 && nErr == 0)
      break;
    *pError = n == 0 ? "no answer within " + std::to_string(nTimeoutMs / 1000) + " s"
                     : std::string(std::strerror(nErr != 0 ? nErr : ECONNREFUSED));
    if (n > 0 && nStopFd >= 0 && (xFds[1].revents & POLLIN)) *pError = "stopped";
    CloseFd(&fd);
  }
  freeaddrinfo(pList);
  if (fd >= 0) TuneSocket(fd);
  return fd;
}

// ---- copying ----------------------------------------------------------------------------

// Writes all of it to a non-blocking descriptor, waiting for room at most
// kWriteTimeoutMs; false when the descriptor failed (or stayed full). A
// socket is written without SIGPIPE.
bool WriteAll(int fd, bool bSocket, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = bSocket ? send(fd, p, n, MSG_NOSIGNAL) : write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd x{fd, POLLOUT, 0};
    if (poll(&x, 1, kWriteTimeoutMs) <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
  }
  return true;
}

}  // namespace

struct TcpBridge::Impl {
  std::string sHost, sPort, sWhere;
  NoteFn fnNote;
  int nMaster = -1, nHold = -1, nSocket = -1;
  int xStop[2] = {-1, -1};
  std::string sSlave;
  std::thread xThread;

  ~Impl() {
    CloseFd(&nSocket);
    CloseFd(&nHold);
    CloseFd(&nMaster);
    CloseFd(&xStop[0]);
    CloseFd(&xStop[1]);
  }

  void Note(const std::string& s) {
    if (fnNote) fnNote(sWhere + ": " + s);
  }

  // Bytes from the driver while there is no connection: nobody hears them.
  void DiscardDriverBytes() {
    char xBuf[512];
    while (read(nMaster, xBuf, sizeof xBuf) > 0) {
    }
  }

  // Copies until the connection ends (why, in *pWhy) or a stop (false).
  bool Bridge(std::string* pWhy) {
    char xBuf[4096];
    for (;;) {
      pollfd xFds[3] = {{nMaster, POLLIN, 0}, {nSocket, POLLIN, 0}, {xStop[0], POLLIN, 0}};
      if (poll(xFds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        *pWhy = Errno("poll");
        return true;
      }
      if (xFds[2].revents & POLLIN) return false;
      if (xFds[0].revents & POLLIN) {
        const ssize_t n = read(nMaster, xBuf, sizeof xBuf);
        if (n > 0 && !WriteAll(nSocket, true, xBuf, static_cast<size_t>(n))) {
          *pWhy = std::strerror(errno);
          return true;
        }
      }
      if (xFds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = recv(nSocket, xBuf, sizeof xBuf, 0);
        if (n == 0) {
          *pWhy = "closed by the other side";
          return true;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          *pWhy = std::strerror(errno);
          return true;
        }
        // A driver that does not read loses what does not fit, as a
        // serial line would overrun.
        if (n > 0) WriteAll(nMaster, false, xBuf, static_cast<size_t>(n));
      }
    }
  }

  // Waits nMs for a stop, meanwhile throwing away what the driver writes;
  // true when stopped.
  bool Pause(int nMs) {
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    for (;;) {
      const int nLeft = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - std::chrono::steady_clock::now()).count());
      if (nLeft <= 0) return false;
      pollfd xFds[2] = {{nMaster, POLLIN, 0}, {xStop[0], POLLIN, 0}};
      if (poll(xFds, 2, nLeft) > 0) {
        if (xFds[1].revents & POLLIN) return true;
        DiscardDriverBytes();
      }
    }
  }

  void Run() {
    for (;;) {
      std::string sWhy;
      if (!Bridge(&sWhy)) return;
      CloseFd(&nSocket);
      Note("connection lost (" + sWhy + "); connecting again every second");
      std::string sLast;
      while (nSocket < 0) {
        if (Pause(kRetryMs)) return;
        std::string sErr;
        nSocket = Connect(sHost, sPort, kConnectTimeoutMs, xStop[0], &sErr);
        if (sErr == "stopped") return;
        // Each new reason once, not once a second.
        if (nSocket < 0 && sErr != sLast) Note("cannot connect yet (" + sErr + "); trying again");
        sLast = sErr;
      }
      DiscardDriverBytes();  // what was written to nobody stays unheard
      Note("connected again");
    }
  }
};

TcpBridge::TcpBridge() = default;
TcpBridge::~TcpBridge() { Stop(); }

std::string TcpBridge::Start(const std::string& sHost, const std::string& sPort, NoteFn fnNote) {
  Stop();
  p_ = std::make_unique<Impl>();
  p_->sHost = sHost;
  p_->sPort = sPort;
  p_->sWhere = "tcp://" + (sHost.find(':') != std::string::npos ? "[" + sHost + "]" : sHost) + ":" + sPort;
  p_->fnNote = std::move(fnNote);
  std::string sErr;
  if (pipe2(p_->xStop, O_CLOEXEC | O_NONBLOCK) != 0) return Errno("pipe");
  p_->nSocket = Connect(sHost, sPort, kConnectTimeoutMs, -1, &sErr);
  if (p_->nSocket < 0) {
    p_.reset();
    return "cannot connect to " + sHost + " port " + sPort + ": " + sErr;
  }
  if (!OpenPty(&p_->nMaster, &p_->nHold, &p_->sSlave, &sErr)) {
    p_.reset();
    return sErr;
  }
  p_->xThread = std::thread([p = p_.get()] { p->Run(); });
  return {};
}

const std::string& TcpBridge::PortPath() const {
  static const std::string sNone;
  return p_ ? p_->sSlave : sNone;
}

void TcpBridge::Stop() {
  if (!p_) return;
  if (p_->xThread.joinable()) {
    const char c = 's';
    [[maybe_unused]] ssize_t n = write(p_->xStop[1], &c, 1);
    p_->xThread.join();
  }
  p_.reset();
}

}  // namespace os
