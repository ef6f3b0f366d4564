// dgi web's HTTP side, on Debian's cpp-httplib: where to listen, the page
// and its two files (built into dgi), the JSON API and the change stream
// (server-sent events) of a WebPanel, and the checks every request passes
// first (the names the panel answers to, its key beyond the loopback, JSON
// bodies only, no requests from other sites). How many connections it
// serves at once, and for how long, is web_connections'.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "web_panel.h"

namespace dgi {

struct WebListen {
  std::string sHost = "127.0.0.1";
  int nPort = 8080;                      // 0: any free port
  std::vector<std::string> xAllowHosts;  // --allow-host: more names the panel answers to
};

// "HOST:PORT", "[V6]:PORT" or "PORT" (on 127.0.0.1); false and why.
bool ParseListen(const std::string& sText, WebListen* pOut, std::string* pError);

class WebServer {
 public:
  WebServer();
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Takes the port now, so that a busy port stops dgi before the driver
  // starts; false and why.
  bool Bind(const WebListen& xListen, std::string* pError);
  // The address pages open (with the key, when one is needed: shown once,
  // to the user who started dgi); the address and port listened on.
  std::string Url() const;
  // Listening beyond the loopback: every request needs the key.
  bool NeedsKey() const;
  // Listening on every address (0.0.0.0, ::): the other addresses of this
  // machine's interfaces it serves, the ones a phone or another machine
  // opens (with the key); empty otherwise.
  std::vector<std::string> OtherUrls() const;
  std::string Where() const;

  // Serves the panel on a thread of its own until Stop.
  void Serve(WebPanel& xPanel);
  // The server thread ended by itself (the socket failed).
  bool Failed() const;
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

}  // namespace dgi
