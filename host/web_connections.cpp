// dgi web's connections (POSIX sockets, as cpp-httplib on Linux): the
// client a connection counts against, the gate, the stream a request is
// read through (deadline and size), and the server's handling of one
// connection.
#include "web_connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace dgi {

namespace {

constexpr int kSpareThreads = 8;
constexpr int kBacklog = 128;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// ---- the client ----------------------------------------------------------------------

// What a connection counts against: the client's IPv4 address, or the
// /64 network of an IPv6 one (one machine may take any address of it).
std::string ClientOf(int fd) {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return "?";
  char s[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a)->sin_addr, s, sizeof s);
    return s;
  }
  if (a.ss_family != AF_INET6) return "?";
  const in6_addr& x = reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&x)) {
    inet_ntop(AF_INET, &x.s6_addr[12], s, sizeof s);
    return s;
  }
  in6_addr xNet{};
  std::memcpy(xNet.s6_addr, x.s6_addr, 8);
  inet_ntop(AF_INET6, &xNet, s, sizeof s);
  return std::string(s) + "/64";
}

void CloseSocket(int fd) {
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

// Beyond the limits, said without waiting (a client that reads nothing
// does not hold the thread).
void RefuseBusy(int fd) {
  static constexpr char kBody[] =
      "{\"ok\": false, \"error\": \"dgi web serves as many connections as it can: try again in a moment\"}";
  char sText[512];
  const int n = std::snprintf(sText, sizeof sText,
                              "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
                              "Content-Length: %zu\r\nConnection: close\r\nRetry-After: 2\r\n\r\n%s",
                              sizeof kBody - 1, kBody);
  if (n > 0) [[maybe_unused]]
    ssize_t k = send(fd, sText, size_t(n), MSG_DONTWAIT | MSG_NOSIGNAL);
}

int PollOne(int fd, short nEvents, int nMs) {
  pollfd x{fd, nEvents, 0};
  for (;;) {
    const int n = poll(&x, 1, std::max(nMs, 0));
    if (n >= 0 || errno != EINTR) return n;
  }
}

std::string AddressText(const sockaddr_storage& a, int* pnPort) {
  char s[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    const auto& x = reinterpret_cast<const sockaddr_in&>(a);
    inet_ntop(AF_INET, &x.sin_addr, s, sizeof s);
    *pnPort = ntohs(x.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
    inet_ntop(AF_INET6, &x.sin6_addr, s, sizeof s);
    *pnPort = ntohs(x.sin6_port);
  }
  return s;
}

// ---- the stream of one connection ------------------------------------------------------

// Reads are buffered (cpp-httplib reads a request head byte by byte); each
// waits no longer than the request's deadline, and a request larger than
// the limit ends the connection.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int fd, const ConnectionLimits& xLimits) : fd_(fd), xLimits_(xLimits) {}

  void BeginRequest() {
    nDeadlineMs_ = NowMs() + xLimits_.nRequestMs;
    nRequestBytes_ = 0;
  }
  // The first bytes of the next request are there within the keep-alive
  // time (or the end of the connection, which the reading then finds).
  bool AwaitRequest() { return nPos_ < nLen_ || PollOne(fd_, POLLIN, std::min(xLimits_.nKeepAliveMs, Left())) > 0; }

  bool is_readable() const override { return nPos_ < nLen_ || PollOne(fd_, POLLIN, Left()) > 0; }
  bool is_writable() const override { return PollOne(fd_, POLLOUT, xLimits_.nWriteMs) > 0; }

  ssize_t read(char* ptr, size_t size) override {
    if (nPos_ == nLen_) {
      const size_t nRoom = xLimits_.nMaxRequestBytes - std::min(nRequestBytes_, xLimits_.nMaxRequestBytes);
      if (nRoom == 0 || Left() <= 0 || PollOne(fd_, POLLIN, Left()) <= 0) return -1;
      const ssize_t n = recv(fd_, xBuf_, std::min(sizeof xBuf_, nRoom), 0);
      if (n <= 0) return n;
      nPos_ = 0;
      nLen_ = size_t(n);
      nRequestBytes_ += size_t(n);
    }
    const size_t n = std::min(size, nLen_ - nPos_);
    std::memcpy(ptr, xBuf_ + nPos_, n);
    nPos_ += n;
    return ssize_t(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (PollOne(fd_, POLLOUT, xLimits_.nWriteMs) <= 0) return -1;
    return send(fd_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    port = 0;
    ip = getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0 ? AddressText(a, &port) : std::string();
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    port = 0;
    ip = getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0 ? AddressText(a, &port) : std::string();
  }
  socket_t socket() const override { return fd_; }

 private:
  int Left() const { return static_cast<int>(std::max<int64_t>(0, nDeadlineMs_ - NowMs())); }

  const int fd_;
  const ConnectionLimits& xLimits_;
  int64_t nDeadlineMs_ = 0;
  size_t nRequestBytes_ = 0;
  char xBuf_[4096];
  size_t nPos_ = 0, nLen_ = 0;
};

thread_local ConnectionGate::Conn* tConn = nullptr;

}  // namespace

// ---- the gate ----------------------------------------------------------------------------

ConnectionGate::Conn* ConnectionGate::OldestWaiting(const std::string* pClient) {
  Conn* pOldest = nullptr;
  for (Conn& c : xConns_) {
    if (c.bCut || !c.bWaiting || (pClient != nullptr && c.sClient != *pClient)) continue;
    if (pOldest == nullptr || c.nWaitingSinceMs < pOldest->nWaitingSinceMs) pOldest = &c;
  }
  return pOldest;
}

// Its thread finds the connection ended at its next read, and closes it.
void ConnectionGate::Cut(Conn* p) {
  shutdown(p->fd, SHUT_RDWR);
  p->bCut = true;
}

ConnectionGate::Conn* ConnectionGate::Admit(int fd, const std::string& sClient) {
  std::lock_guard<std::mutex> guard(xMutex_);
  if (bClosed_) return nullptr;
  int nAll = 0, nClient = 0;
  for (const Conn& c : xConns_) {
    if (c.bCut) continue;
    nAll++;
    if (c.sClient == sClient) nClient++;
  }
  if (nClient >= xLimits_.nMaxPerClient) {
    Conn* p = OldestWaiting(&sClient);
    if (p == nullptr) return nullptr;
    Cut(p);
    nAll--;
  }
  if (nAll >= xLimits_.nMaxConnections) {
    Conn* p = OldestWaiting(nullptr);
    if (p == nullptr) return nullptr;
    Cut(p);
  }
  xConns_.push_back(Conn{fd, sClient, true, NowMs(), false, false});
  return &xConns_.back();
}

void ConnectionGate::Waiting(Conn* p) {
  std::lock_guard<std::mutex> guard(xMutex_);
  p->bWaiting = true;
  p->nWaitingSinceMs = NowMs();
}

void ConnectionGate::Serving(Conn* p) {
  std::lock_guard<std::mutex> guard(xMutex_);
  p->bWaiting = false;
}

void ConnectionGate::Leave(Conn* p) {
  std::lock_guard<std::mutex> guard(xMutex_);
  xConns_.remove_if([p](const Conn& c) { return &c == p; });
}

void ConnectionGate::Close() {
  std::lock_guard<std::mutex> guard(xMutex_);
  bClosed_ = true;
  for (Conn& c : xConns_)
    if (!c.bCut) Cut(&c);
}

int ConnectionGate::OpenCount() {
  std::lock_guard<std::mutex> guard(xMutex_);
  return static_cast<int>(std::count_if(xConns_.begin(), xConns_.end(), [](const Conn& c) { return !c.bCut; }));
}

void CloseConnectionAfterAnswer() {
  if (tConn != nullptr) tConn->bCloseAfter = true;
}

// ---- the server --------------------------------------------------------------------------

GuardedServer::GuardedServer(const ConnectionLimits& xLimits) : xLimits_(xLimits), xGate_(xLimits_) {
  new_task_queue = [this] { return new httplib::ThreadPool(static_cast<size_t>(Threads())); };
}

int GuardedServer::Threads() const { return xLimits_.nMaxConnections + kSpareThreads; }

void GuardedServer::DeepenBacklog() {
  const socket_t s = svr_sock_;
  if (s != INVALID_SOCKET) ::listen(s, kBacklog);  // Linux takes a second listen as the new depth
}

bool GuardedServer::BoundAddress(std::string* pAddress, bool* pbLoopback) const {
  const socket_t s = svr_sock_;
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  if (s == INVALID_SOCKET || getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) return false;
  int nPort = 0;
  *pAddress = AddressText(a, &nPort);
  if (a.ss_family == AF_INET) {
    *pbLoopback = (ntohl(reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr) >> 24) == 127;
  } else {
    const in6_addr& x = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
    *pbLoopback = IN6_IS_ADDR_LOOPBACK(&x) || (IN6_IS_ADDR_V4MAPPED(&x) && x.s6_addr[12] == 127);
  }
  return true;
}

// cpp-httplib's own loop (keep-alive, requests) over the gate's admission
// and the stream's deadline.
bool GuardedServer::process_and_close_socket(socket_t sock) {
  ConnectionGate::Conn* p = xGate_.Admit(sock, ClientOf(sock));
  if (p == nullptr) {
    RefuseBusy(sock);
    CloseSocket(sock);
    return false;
  }
  DeadlineStream xStream(sock, xLimits_);
  tConn = p;
  bool bOk = false;
  for (size_t n = keep_alive_max_count_; n > 0 && svr_sock_ != INVALID_SOCKET; n--) {
    xGate_.Waiting(p);
    xStream.BeginRequest();
    if (!xStream.AwaitRequest()) break;
    bool bClosedByClient = false;
    bOk = process_request(xStream, n == 1, bClosedByClient, [this, p](httplib::Request&) { xGate_.Serving(p); });
    if (!bOk || bClosedByClient || p->bCloseAfter) break;
  }
  tConn = nullptr;
  xGate_.Leave(p);
  CloseSocket(sock);
  return bOk;
}

}  // namespace dgi
