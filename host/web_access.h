// Who may use dgi web: the names a request's Host header may give (so that
// no page of another site reaches the panel through a name of its own),
// and the key every request must carry when the panel listens beyond this
// machine (made at each start, shown once in the address dgi prints, kept
// by the page in a cookie).
//
// Order: the Host names; the key.
#pragma once

#include <string>
#include <vector>

namespace dgi {

// Loopback names written exactly: "localhost", "::1", or an IPv4 address in
// 127.0.0.0/8 in its plain dotted form. Never a prefix: "127.evil.example"
// is a name anyone can point anywhere.
bool IsLoopbackHost(const std::string& sHost);

// An IP address written as a browser writes one in a Host header: dotted
// IPv4 ("192.168.1.5", not "0x7f000001" or "127.1"), or IPv6 in brackets
// in its short form ("[fd00::5]").
bool IsAddressLiteral(const std::string& sName);

class WebAccess {
 public:
  // sListenHost: the host of --listen as given; sBoundAddress: the
  // address the socket is bound to, as digits; bLoopback: that address is
  // a loopback one; xAllowHosts: the names of --allow-host. Beyond the
  // loopback a new key is made (false from Make when the system gives no
  // random bytes).
  bool Make(const std::string& sListenHost, const std::string& sBoundAddress, bool bLoopback,
            const std::vector<std::string>& xAllowHosts, int nPort);

  // ---- the Host names ----

  // The name of a Host header ("localhost:8080", "[::1]:8080"): the names
  // of the loopback, the address and name listened on, the names allowed;
  // on every address (0.0.0.0, ::) also any address literal, since the
  // machine's addresses are what it serves and no name can stand in for
  // one.
  bool HostAllowed(const std::string& sHostHeader) const;
  // What a refusal tells the client.
  std::string HostNames() const;

  // ---- the key ----

  bool NeedsKey() const { return !sKey_.empty(); }
  const std::string& Key() const { return sKey_; }
  // Whether one of them is the key: the cookie header, the Authorization
  // header ("Bearer KEY"), the token of the query. Compared in constant
  // time.
  bool KeyPresented(const std::string& sCookieHeader, const std::string& sAuthorization,
                    const std::string& sQueryToken) const;
  // The cookie that keeps the key in the page (one per port: two dgi on
  // one machine do not overwrite each other's), for a Set-Cookie header.
  std::string KeyCookie() const;

 private:
  std::vector<std::string> xNames_;  // lower case, IPv6 in brackets
  bool bAnyAddress_ = false;
  std::string sKey_;
  std::string sCookieName_;
};

// Two texts equal, in a time that does not tell where they differ.
bool SameSecret(const std::string& a, const std::string& b);

}  // namespace dgi
