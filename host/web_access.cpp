// Who may use dgi web: the Host names, the key and its cookie.
#include "web_access.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "os.h"

namespace dgi {

namespace {

constexpr size_t kKeyBytes = 16;  // 128 bits, 32 hexadecimal digits
constexpr char kCookiePrefix[] = "dgi_key_";

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The name of a Host header, lower case, IPv6 kept in its brackets; ""
// when the header is malformed (no name, a port that is no number, an
// IPv6 address without brackets).
std::string NameOfHostHeader(const std::string& sHeader) {
  std::string sName, sPort;
  bool bHasPort = false;
  if (!sHeader.empty() && sHeader[0] == '[') {
    const size_t n = sHeader.find(']');
    if (n == std::string::npos) return {};
    sName = sHeader.substr(0, n + 1);
    const std::string sRest = sHeader.substr(n + 1);
    if (!sRest.empty()) {
      if (sRest[0] != ':') return {};
      bHasPort = true;
      sPort = sRest.substr(1);
    }
  } else {
    const size_t n = sHeader.find(':');
    sName = sHeader.substr(0, n);
    if (n != std::string::npos) {
      bHasPort = true;
      sPort = sHeader.substr(n + 1);
    }
  }
  if (sName.empty() || (bHasPort && !AllDigits(sPort))) return {};
  return Lower(sName);
}

// "::1" -> "[::1]"; other names as they are, lower case.
std::string AsHostName(const std::string& sHost) {
  const std::string s = Lower(sHost);
  return s.find(':') != std::string::npos && s.front() != '[' ? "[" + s + "]" : s;
}

std::string Hex(const unsigned char* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 0x0F];
  }
  return s;
}

// The value of cookie sName in a Cookie header ("a=1; dgi_key_8080=..."),
// "" when it is not there.
std::string CookieValue(const std::string& sHeader, const std::string& sName) {
  size_t nPos = 0;
  while (nPos < sHeader.size()) {
    size_t nEnd = sHeader.find(';', nPos);
    if (nEnd == std::string::npos) nEnd = sHeader.size();
    std::string sPair = sHeader.substr(nPos, nEnd - nPos);
    const size_t nFirst = sPair.find_first_not_of(' ');
    if (nFirst != std::string::npos) sPair.erase(0, nFirst);
    if (sPair.size() > sName.size() && sPair.compare(0, sName.size(), sName) == 0 && sPair[sName.size()] == '=')
      return sPair.substr(sName.size() + 1);
    nPos = nEnd + 1;
  }
  return {};
}

}  // namespace

bool IsLoopbackHost(const std::string& sHost) {
  const std::string s = Lower(sHost);
  if (s == "localhost" || s == "::1" || s == "[::1]") return true;
  in_addr a{};
  return IsAddressLiteral(s) && inet_pton(AF_INET, s.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

bool IsAddressLiteral(const std::string& sName) {
  char sBack[INET6_ADDRSTRLEN] = {};
  if (sName.size() > 2 && sName.front() == '[' && sName.back() == ']') {
    const std::string sInner = sName.substr(1, sName.size() - 2);
    in6_addr a{};
    return inet_pton(AF_INET6, sInner.c_str(), &a) == 1 && inet_ntop(AF_INET6, &a, sBack, sizeof sBack) != nullptr &&
           sInner == sBack;
  }
  // inet_pton takes four decimal parts only; written back it must be the
  // same text (no leading zeros).
  in_addr a{};
  return inet_pton(AF_INET, sName.c_str(), &a) == 1 && inet_ntop(AF_INET, &a, sBack, sizeof sBack) != nullptr &&
         sName == sBack;
}

bool WebAccess::Make(const std::string& sListenHost, const std::string& sBoundAddress, bool bLoopback,
                     const std::vector<std::string>& xAllowHosts, int nPort) {
  bAnyAddress_ = sBoundAddress == "0.0.0.0" || sBoundAddress == "::";
  xNames_ = {"127.0.0.1", "localhost", "[::1]"};
  if (!bAnyAddress_) xNames_.push_back(AsHostName(sBoundAddress));
  if (sListenHost != sBoundAddress) xNames_.push_back(AsHostName(sListenHost));
  for (const std::string& s : xAllowHosts) xNames_.push_back(AsHostName(s));
  sCookieName_ = kCookiePrefix + std::to_string(nPort);
  sKey_.clear();
  if (bLoopback) return true;
  unsigned char xBytes[kKeyBytes];
  if (!os::RandomBytes(xBytes, sizeof xBytes)) return false;
  sKey_ = Hex(xBytes, sizeof xBytes);
  return true;
}

bool WebAccess::HostAllowed(const std::string& sHostHeader) const {
  const std::string sName = NameOfHostHeader(sHostHeader);
  if (sName.empty()) return false;
  if (std::find(xNames_.begin(), xNames_.end(), sName) != xNames_.end()) return true;
  return bAnyAddress_ && IsAddressLiteral(sName);
}

std::string WebAccess::HostNames() const {
  std::vector<std::string> xShown;
  for (const std::string& s : xNames_)
    if (!s.empty() && std::find(xShown.begin(), xShown.end(), s) == xShown.end()) xShown.push_back(s);
  std::string sText;
  for (size_t i = 0; i < xShown.size(); i++)
    sText += (i == 0 ? "" : i + 1 == xShown.size() ? " or " : ", ") + xShown[i];
  if (bAnyAddress_) sText += ", or an address of this machine";
  return sText;
}

bool WebAccess::KeyPresented(const std::string& sCookieHeader, const std::string& sAuthorization,
                             const std::string& sQueryToken) const {
  if (sKey_.empty()) return true;
  constexpr char kBearer[] = "Bearer ";
  const std::string sBearer =
      sAuthorization.rfind(kBearer, 0) == 0 ? sAuthorization.substr(sizeof kBearer - 1) : std::string();
  // Every candidate is compared, so the time taken does not tell which one
  // was right either.
  bool bFound = false;
  for (const std::string* p : {&sQueryToken, &sBearer}) bFound = SameSecret(*p, sKey_) || bFound;
  return SameSecret(CookieValue(sCookieHeader, sCookieName_), sKey_) || bFound;
}

std::string WebAccess::KeyCookie() const { return sCookieName_ + "=" + sKey_ + "; Path=/; HttpOnly; SameSite=Strict"; }

bool SameSecret(const std::string& a, const std::string& b) {
  // The key's length is no secret (always 32 digits): only the contents are
  // compared in constant time.
  if (a.size() != b.size()) return false;
  unsigned char nDiff = 0;
  for (size_t i = 0; i < a.size(); i++) nDiff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return nDiff == 0;
}

}  // namespace dgi
