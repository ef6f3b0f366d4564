// dgi web's connections: how many it serves at once (in all, and from one
// client), how long a request may take to arrive, and the HTTP server that
// keeps to it. Every connection holds a server thread while it is open, so
// a client that sends its request slowly, or opens many connections and
// sends nothing, must not take every thread: a request must arrive whole
// within a deadline, and when the limits are reached the connection that
// has waited longest for its request gives way to the new one (a client
// that sends its request at once is served; one that only holds
// connections loses them). Connections being served (a call waiting for
// the station, a page's event stream) are never cut; beyond the limits a
// new connection is refused with 503.
//
// Order: the limits; the gate that counts the connections; the server.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <list>
#include <mutex>
#include <string>

namespace dgi {

struct ConnectionLimits {
  int nMaxConnections = 64;             // the event streams of 32 pages and the calls beside them
  int nMaxPerClient = 40;               // one machine: its pages, or whoever it is
  int nRequestMs = 10000;               // from the wait for a request to its last byte
  int nKeepAliveMs = 5000;              // an idle connection between two requests
  int nWriteMs = 5000;                  // a client that takes no more bytes
  size_t nMaxRequestBytes = 64 * 1024;  // head and body of one request
};

// The connections open, under one lock. A connection is admitted, then
// alternately waits for a request (it may give way then) and is served.
class ConnectionGate {
 public:
  struct Conn {
    int fd = -1;
    std::string sClient;   // the address it counts against
    bool bWaiting = true;  // waiting for (or reading) its request
    int64_t nWaitingSinceMs = 0;
    bool bCut = false;         // it gave way: shut down, counted no more
    bool bCloseAfter = false;  // its answer is the last on it
  };

  explicit ConnectionGate(const ConnectionLimits& xLimits) : xLimits_(xLimits) {}

  // A new connection, after the oldest waiting one of the same client (or
  // of all, at the total limit) gave way; null when it is refused (every
  // connection of the limit is being served, or the gate is closed).
  Conn* Admit(int fd, const std::string& sClient);
  void Waiting(Conn* p);
  void Serving(Conn* p);
  // Before the descriptor is closed: from here on the gate never touches it.
  void Leave(Conn* p);
  // dgi stops: no new connection, and every open one is shut down.
  void Close();

  int OpenCount();

 private:
  Conn* OldestWaiting(const std::string* pClient);
  void Cut(Conn* p);

  const ConnectionLimits xLimits_;
  std::mutex xMutex_;
  std::list<Conn> xConns_;
  bool bClosed_ = false;
};

// Asks that the connection of the request being handled on this thread be
// closed after its answer (a refused request: the client does not keep a
// connection it may not use).
void CloseConnectionAfterAnswer();

// cpp-httplib's server, with its own handling of each connection: the gate,
// the request deadline, a bounded request size. Routing, parsing and the
// handlers are cpp-httplib's.
class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(const ConnectionLimits& xLimits = {});
  // The threads it needs: every connection of the limit, and a few that
  // turn away the ones beyond it.
  int Threads() const;
  // The accept queue for a burst of connections (cpp-httplib takes 5).
  void DeepenBacklog();
  // After a bind: the address listened on, as digits ("0.0.0.0", "::1"),
  // and whether it is a loopback one (127.0.0.0/8, ::1, or IPv4-mapped
  // 127); false when there is no socket.
  bool BoundAddress(std::string* pAddress, bool* pbLoopback) const;
  // Ends every connection (after stop(), so that no new one comes).
  void CloseConnections() { xGate_.Close(); }
  int OpenConnections() { return xGate_.OpenCount(); }

 private:
  bool process_and_close_socket(socket_t sock) override;

  const ConnectionLimits xLimits_;
  ConnectionGate xGate_;
};

}  // namespace dgi
