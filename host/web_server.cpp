// dgi web's HTTP server: the listen address, the checks before routing,
// the page files, the API routes, the event stream, and the server thread.
#include "web_server.h"

#include <httplib.h>

#include <charconv>
#include <thread>

#include "failure.h"
#include "os.h"
#include "web_access.h"
#include "web_assets.h"
#include "web_connections.h"

namespace dgi {

namespace {

constexpr size_t kMaxBody = 16 * 1024;
// The longest a stream stays silent, and also the longest one NextEvent call holds its thread when
// nothing changes.
constexpr int kKeepAliveEveryMs = 15000;

constexpr const char* kPageSecurity =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

struct Asset {
  const char* sPath;
  const char* sType;
  // The address of the text pointer, not the text itself: the address is a constant even where the
  // pointer's value is not known here, which lets the table be constexpr.
  const char* const* pText;
};

constexpr Asset kAssets[] = {
    {"/", "text/html; charset=utf-8", &kWebIndexHtml},
    {"/panel.css", "text/css; charset=utf-8", &kWebPanelCss},
    {"/panel.js", "text/javascript; charset=utf-8", &kWebPanelJs},
};

// The page a browser shows for a request without the key.
constexpr const char* kNoKeyPage =
    "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><title>dgi web</title>"
    "<p>This panel asks for its key. Open the address dgi printed when it started: the one that ends in "
    "<code>?token=</code> and a long code. (dgi makes a new key at each start.)</p></html>";
constexpr const char* kNoKeyText =
    "this panel asks for its key: open the address dgi printed when it started (the one that ends in ?token=...)";

void SendJson(httplib::Response& res, int nStatus, const Json& x) {
  res.status = nStatus;
  // Text that is not valid UTF-8 gets replacement characters; with the default handler dump would
  // throw and the answer would be lost.
  res.set_content(x.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void SendError(httplib::Response& res, int nStatus, const std::string& sText) {
  SendJson(res, nStatus, {{"ok", false}, {"reason", ReasonOfHttpStatus(nStatus)}, {"error", sText}});
}

// A request refused before routing: its connection ends with the answer.
httplib::Server::HandlerResponse Refuse(httplib::Response& res, int nStatus, const std::string& sText) {
  SendError(res, nStatus, sText);
  res.set_header("Connection", "close");
  CloseConnectionAfterAnswer();
  return httplib::Server::HandlerResponse::Handled;
}

// Before any route, and before a body is read. The panel answers only to
// the names it serves (a page of another site cannot reach it through a
// name of its own); beyond the loopback only with its key; the API not to
// pages of other sites (which browsers say in Sec-Fetch-Site, for requests
// that carry no Origin too: an image of another page cannot hold an event
// stream); bodies have a length and are JSON, which a form of another site
// cannot send without asking first; and a request that says where it comes
// from must come from this panel.
httplib::Server::HandlerResponse Screen(const WebAccess& xAccess, const httplib::Request& req, httplib::Response& res) {
  const std::string sHost = req.get_header_value("Host");
  if (!xAccess.HostAllowed(sHost)) return Refuse(res, 403, "this panel answers only to " + xAccess.HostNames());
  if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + sHost)
    return Refuse(res, 403, "requests from other sites are not served");
  const std::string sFetchSite = req.get_header_value("Sec-Fetch-Site");
  if (req.path.rfind("/api/", 0) == 0 && (sFetchSite == "cross-site" || sFetchSite == "same-site"))
    return Refuse(res, 403, "requests from other sites are not served");
  if (xAccess.NeedsKey()) {
    const std::string sQueryKey = req.get_param_value("token");
    if (!xAccess.KeyPresented(req.get_header_value("Cookie"), req.get_header_value("Authorization"), sQueryKey)) {
      res.set_header("WWW-Authenticate", "Bearer realm=\"dgi web\"");
      if (req.path == "/" && req.method == "GET") {
        res.status = 401;
        res.set_header("Content-Security-Policy", kPageSecurity);
        res.set_content(kNoKeyPage, "text/html; charset=utf-8");
        res.set_header("Connection", "close");
        CloseConnectionAfterAnswer();
        return httplib::Server::HandlerResponse::Handled;
      }
      return Refuse(res, 401, kNoKeyText);
    }
    // The address with the key was opened: the page keeps the key.
    if (!sQueryKey.empty()) res.set_header("Set-Cookie", xAccess.KeyCookie());
  }
  // This cpp-httplib does not bound a chunked body: none is taken.
  if (req.has_header("Transfer-Encoding")) return Refuse(res, 411, "send the body with a Content-Length");
  if (req.method == "POST" && req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
    return Refuse(res, 415, "the body must be JSON (Content-Type: application/json)");
  return httplib::Server::HandlerResponse::Unhandled;
}

// The blank line ends the event. sJson must hold no line break, or the text after it would no
// longer belong to the data field.
std::string EventFrame(const std::string& sJson) { return "data: " + sJson + "\n\n"; }

}  // namespace

bool ParseListen(const std::string& sText, WebListen* pOut, std::string* pError) {
  std::string sHost = "127.0.0.1", sPort = sText;
  if (!sText.empty() && sText[0] == '[') {
    const size_t n = sText.find("]:");
    if (n == std::string::npos) {
      *pError = "--listen takes HOST:PORT, [IPV6]:PORT or PORT";
      return false;
    }
    sHost = sText.substr(1, n - 1);
    sPort = sText.substr(n + 2);
  } else if (const size_t n = sText.rfind(':'); n != std::string::npos) {
    sHost = sText.substr(0, n);
    sPort = sText.substr(n + 1);
  }
  int nPort = -1;
  const auto r = std::from_chars(sPort.data(), sPort.data() + sPort.size(), nPort);
  if (sHost.empty() || r.ec != std::errc() || r.ptr != sPort.data() + sPort.size() || nPort < 0 || nPort > 65535) {
    *pError = "--listen takes HOST:PORT, [IPV6]:PORT or PORT (0 to 65535; 0 picks a free port)";
    return false;
  }
  pOut->sHost = sHost;
  pOut->nPort = nPort;
  return true;
}

struct WebServer::Impl {
  GuardedServer xServer;
  WebListen xListen;
  WebAccess xAccess;
  int nBoundPort = 0;
  // What the addresses dgi prints end in: the key, when one is needed.
  std::string KeyQuery() const { return xAccess.NeedsKey() ? "?token=" + xAccess.Key() : ""; }
  std::thread xThread;
  std::atomic<bool> bEnded{false};
  std::atomic<bool> bStopAsked{false};
};

WebServer::WebServer() : p_(std::make_unique<Impl>()) {}

WebServer::~WebServer() { Stop(); }

bool WebServer::Bind(const WebListen& xListen, std::string* pError) {
  p_->xListen = xListen;
  int nPort = xListen.nPort;
  if (nPort == 0) nPort = p_->xServer.bind_to_any_port(xListen.sHost);
  else if (!p_->xServer.bind_to_port(xListen.sHost, nPort)) nPort = -1;
  if (nPort <= 0) {
    *pError = "cannot listen on " + xListen.sHost + ":" + std::to_string(xListen.nPort) +
              " (the port is taken, or the address is not this machine's)";
    return false;
  }
  p_->nBoundPort = nPort;
  p_->xServer.DeepenBacklog();
  // What is reachable from where is the address bound, not the name given.
  std::string sBound;
  bool bLoopback = true;
  if (!p_->xServer.BoundAddress(&sBound, &bLoopback)) {
    *pError = "cannot listen on " + xListen.sHost + ":" + std::to_string(nPort) + " (no socket)";
    return false;
  }
  if (!p_->xAccess.Make(xListen.sHost, sBound, bLoopback, xListen.xAllowHosts, nPort)) {
    *pError = "cannot make the web panel's key: the system gives no random bytes";
    return false;
  }
  return true;
}

bool WebServer::NeedsKey() const { return p_->xAccess.NeedsKey(); }

std::string WebServer::Url() const {
  std::string sHost = p_->xListen.sHost;
  if (sHost == "0.0.0.0") sHost = "127.0.0.1";
  if (sHost == "::") sHost = "::1";
  if (sHost.find(':') != std::string::npos) sHost = "[" + sHost + "]";
  return "http://" + sHost + ":" + std::to_string(p_->nBoundPort) + "/" + p_->KeyQuery();
}

std::vector<std::string> WebServer::OtherUrls() const {
  const std::string& sHost = p_->xListen.sHost;
  const bool bAny4 = sHost == "0.0.0.0";
  const bool bAny6 = sHost == "::";  // also IPv4 where the system maps it (Linux does by default)
  std::vector<std::string> xUrls;
  if (!bAny4 && !bAny6) return xUrls;
  const std::string sPort = ":" + std::to_string(p_->nBoundPort) + "/" + p_->KeyQuery();
  for (const std::string& a : os::InterfaceAddresses(false))
    if (!IsLoopbackHost(a)) xUrls.push_back("http://" + a + sPort);
  if (bAny6)
    for (const std::string& a : os::InterfaceAddresses(true))
      if (a != "::1") xUrls.push_back("http://[" + a + "]" + sPort);
  return xUrls;
}

// The address as it was asked for, wildcards included, with the port really bound.
std::string WebServer::Where() const {
  const std::string& sHost = p_->xListen.sHost;
  return (sHost.find(':') != std::string::npos ? "[" + sHost + "]" : sHost) + ":" + std::to_string(p_->nBoundPort);
}

void WebServer::Serve(WebPanel& xPanel) {
  httplib::Server& s = p_->xServer;
  const WebAccess& xAccess = p_->xAccess;
  s.set_payload_max_length(kMaxBody);
  // The page's address may hold the key: no page it leads to is told it.
  s.set_default_headers(
      {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}, {"Referrer-Policy", "no-referrer"}});
  s.set_pre_routing_handler(
      [&xAccess](const httplib::Request& req, httplib::Response& res) { return Screen(xAccess, req, res); });
  s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
    // Only where nothing said more already.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (res.status == 404) SendError(res, 404, "no such page: " + req.method + " " + req.path);
    else SendError(res, res.status, "bad request (HTTP status " + std::to_string(res.status) + ")");
    return httplib::Server::HandlerResponse::Handled;
  }));
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    SendError(res, 500, "internal error in dgi");
  });

  for (const Asset& a : kAssets) {
    s.Get(a.sPath, [a](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Security-Policy", kPageSecurity);
      res.set_content(*a.pText, a.sType);
    });
  }
  s.Get("/api/state", [&xPanel](const httplib::Request&, httplib::Response& res) {
    const ApiResult r = xPanel.State();
    SendJson(res, r.nStatus, r.xBody);
  });
  s.Post(R"(/api/([a-z/]+))", [&xPanel](const httplib::Request& req, httplib::Response& res) {
    const ApiResult r = xPanel.Post(req.matches[1].str(), req.body);
    SendJson(res, r.nStatus, r.xBody);
  });
  s.Get("/api/events", [&xPanel](const httplib::Request&, httplib::Response& res) {
    std::string sFirst;
    std::shared_ptr<WebPanel::Subscriber> pSub = xPanel.Subscribe(&sFirst);
    if (!pSub) {
      SendError(res, 503, "too many pages are connected, or dgi is stopping");
      return;
    }
    std::string sPending = "retry: 1000\n" + EventFrame(sFirst);
    res.set_chunked_content_provider(
        "text/event-stream",
        [&xPanel, pSub, sPending](size_t, httplib::DataSink& sink) mutable {
          if (!sPending.empty()) {
            const std::string s = std::move(sPending);
            sPending.clear();
            return sink.write(s.data(), s.size());
          }
          std::string sEvent;
          if (!xPanel.NextEvent(*pSub, &sEvent, kKeepAliveEveryMs)) {
            sink.done();
            return true;
          }
          const std::string s = sEvent.empty() ? std::string(": still here\n\n") : EventFrame(sEvent);
          return sink.write(s.data(), s.size());
        },
        [&xPanel, pSub](bool) { xPanel.Unsubscribe(pSub); });
  });

  p_->xThread = std::thread([this] {
    p_->xServer.listen_after_bind();
    p_->bEnded.store(true);
  });
}

// True when listening ended although nobody called Stop.
bool WebServer::Failed() const { return p_->bEnded.load() && !p_->bStopAsked.load(); }

void WebServer::Stop() {
  p_->bStopAsked.store(true);
  if (!p_->xThread.joinable()) return;
  // A stop asked before the thread began listening would go unseen.
  while (!p_->bEnded.load()) {
    p_->xServer.stop();
    // The server's threads end with their connections.
    p_->xServer.CloseConnections();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  p_->xThread.join();
}

}  // namespace dgi
