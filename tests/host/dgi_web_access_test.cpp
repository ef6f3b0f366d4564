// dgi web from outside, over raw loopback connections: the names the panel
// answers to (a page of another site must not reach it through a name of
// its own), the key it asks for beyond the loopback, and clients that hold
// connections open without sending their request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dgi_fixture.h"

namespace dgitest {
namespace {

// ---- raw HTTP --------------------------------------------------------------------------

// A TCP connection to 127.0.0.1:nPort, from sFrom (a loopback address of
// the 127.0.0.0/8 network) when given; -1 when it cannot be made.
int Connect(int nPort, const char* sFrom = nullptr) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (sFrom != nullptr) {
    inet_pton(AF_INET, sFrom, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
  }
  a.sin_port = htons(static_cast<uint16_t>(nPort));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Answer {
  int nStatus = 0;  // 0: no answer
  std::string sHead, sBody;
  bool Has(const std::string& s) const { return sHead.find(s) != std::string::npos; }
};

// One request as given (Connection: close is added), and its answer.
Answer Ask(int nPort, const std::string& sPath, const std::vector<std::string>& xHeaders, int nTimeoutMs = kSoonMs) {
  Answer x;
  const int fd = Connect(nPort);
  if (fd < 0) return x;
  std::string s = "GET " + sPath + " HTTP/1.1\r\n";
  for (const std::string& h : xHeaders) s += h + "\r\n";
  s += "Connection: close\r\n\r\n";
  if (send(fd, s.data(), s.size(), MSG_NOSIGNAL) != ssize_t(s.size())) {
    close(fd);
    return x;
  }
  std::string sIn;
  const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
  for (;;) {
    const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (nLeft.count() <= 0 || poll(&p, 1, static_cast<int>(nLeft.count())) <= 0) break;
    char sBuf[4096];
    const ssize_t n = recv(fd, sBuf, sizeof sBuf, 0);
    if (n <= 0) break;
    sIn.append(sBuf, size_t(n));
  }
  close(fd);
  const size_t nEnd = sIn.find("\r\n\r\n");
  if (sIn.rfind("HTTP/1.1 ", 0) != 0 || nEnd == std::string::npos) return x;
  x.nStatus = std::atoi(sIn.c_str() + 9);
  x.sHead = sIn.substr(0, nEnd);
  x.sBody = sIn.substr(nEnd + 4);
  return x;
}

// ---- the fixture -----------------------------------------------------------------------

// dgi web with Ferlane's emulation (nothing else needs to run).
class WebAccessTest : public DgiFixture {
 protected:
  void StartWeb(const std::vector<std::string>& xMore) {
    std::vector<std::string> x = {"web", "--driver", "ferlane", "--emulate"};
    x.insert(x.end(), xMore.begin(), xMore.end());
    ASSERT_TRUE(dgi_.Start(DGI_PATH, Setup(x)));
    const std::string kSaid = "web panel on http://";
    const size_t n = dgi_.WaitForOutput(" (Ctrl-C", 0, kSoonMs);
    ASSERT_NE(n, std::string::npos) << dgi_.OutputSoFar();
    const std::string& s = dgi_.OutputSoFar();
    const size_t nUrl = s.find(kSaid);
    ASSERT_NE(nUrl, std::string::npos) << s;
    sUrl_ = s.substr(nUrl + kSaid.size() - 7, s.find(' ', nUrl + kSaid.size()) - (nUrl + kSaid.size() - 7));
    nPort_ = std::atoi(sUrl_.c_str() + sUrl_.rfind(':') + 1);
    const size_t nKey = sUrl_.find("?token=");
    if (nKey != std::string::npos) sKey_ = sUrl_.substr(nKey + 7);
  }
  void TearDown() override {
    dgi_.Signal(SIGINT);
    EXPECT_EQ(dgi_.Wait(kRunMs).nExit, 130);
    DgiFixture::TearDown();
  }

  int Status(const std::string& sPath, const std::vector<std::string>& xHeaders) {
    return Ask(nPort_, sPath, xHeaders).nStatus;
  }
  std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(nPort_); }

  DgiProcess dgi_;
  std::string sUrl_, sKey_;
  int nPort_ = 0;
};

struct HostCase {
  const char* sHost;  // nullptr: no Host header
  int nStatus;
};

// On the loopback: exactly its names, never a prefix, nor numbers written
// another way than a browser writes them.
TEST_F(WebAccessTest, OnTheLoopbackOnlyItsOwnNamesPass) {
  StartWeb({"--listen", "127.0.0.1:0"});
  EXPECT_TRUE(sKey_.empty()) << "no key on the loopback: " << sUrl_;
  const HostCase kCases[] = {
      {"127.0.0.1", 200},
      {"127.0.0.1:8080", 200},
      {"localhost:1", 200},
      {"LocalHost", 200},
      {"[::1]:8080", 200},
      {"127.evil.example", 403},
      {"localhost.evil", 403},
      {"0x7f000001", 403},
      {"2130706433", 403},
      {"127.1", 403},
      {"127.000.000.001", 403},
      {"127.0.0.2", 403},
      {"192.168.1.5", 403},
      {"evil.example", 403},
      {"localhost:abc", 403},
      {"[::1", 403},
      {"::1", 403},
      {"", 403},
      {nullptr, 403},
  };
  for (const HostCase& c : kCases) {
    std::vector<std::string> xHeaders;
    if (c.sHost != nullptr) xHeaders.push_back(std::string("Host: ") + c.sHost);
    EXPECT_EQ(Status("/api/state", xHeaders), c.nStatus) << (c.sHost ? c.sHost : "(no Host)");
  }
  // A request that says where it comes from must come from the panel.
  const std::string sOrigin = "http://127.0.0.1:" + std::to_string(nPort_);
  EXPECT_EQ(Status("/api/state", {Host(), "Origin: " + sOrigin}), 200);
  EXPECT_EQ(Status("/api/state", {Host(), "Origin: http://127.evil.example"}), 403);
  EXPECT_EQ(Status("/api/state", {Host(), "Origin: null"}), 403);
  EXPECT_EQ(Status("/api/events", {Host(), "Sec-Fetch-Site: cross-site"}), 403);
  EXPECT_EQ(Status("/api/state", {Host(), "Sec-Fetch-Site: same-site"}), 403);
  EXPECT_EQ(Status("/api/state", {Host(), "Sec-Fetch-Site: same-origin"}), 200);
  // A link from another site may open the page itself.
  EXPECT_EQ(Status("/", {Host(), "Sec-Fetch-Site: cross-site"}), 200);
}

// On every address: the key, in the printed address, then as the page's
// cookie (or as a bearer token for scripts); the Host check stays on, with
// any address literal (no name can be made to point at one) and the names
// given with --allow-host.
TEST_F(WebAccessTest, BeyondTheLoopbackTheKeyIsAsked) {
  StartWeb({"--listen", "0.0.0.0:0", "--allow-host", "layout.local"});
  ASSERT_EQ(sKey_.size(), 32u) << sUrl_;
  const std::string sCookieName = "dgi_key_" + std::to_string(nPort_);
  const std::string sWrong(32, '0');

  const Answer xPage = Ask(nPort_, "/", {Host()});
  EXPECT_EQ(xPage.nStatus, 401);
  EXPECT_NE(xPage.sBody.find("This panel asks for its key"), std::string::npos) << xPage.sBody;
  EXPECT_TRUE(xPage.Has("Content-Type: text/html")) << xPage.sHead;
  const Answer xApi = Ask(nPort_, "/api/state", {Host()});
  EXPECT_EQ(xApi.nStatus, 401);
  EXPECT_NE(xApi.sBody.find("asks for its key"), std::string::npos) << xApi.sBody;
  EXPECT_EQ(Status("/api/state?token=" + sWrong, {Host()}), 401);
  EXPECT_EQ(Status("/api/state?token=" + sKey_.substr(0, 31), {Host()}), 401);
  EXPECT_EQ(Status("/api/state", {Host(), "Cookie: " + sCookieName + "=" + sWrong}), 401);
  EXPECT_EQ(Status("/api/state", {Host(), "Authorization: Bearer " + sWrong}), 401);
  // Another dgi's cookie on this machine is not this one's.
  EXPECT_EQ(Status("/api/state", {Host(), "Cookie: dgi_key_1=" + sKey_}), 401);

  const Answer xRight = Ask(nPort_, "/?token=" + sKey_, {Host()});
  EXPECT_EQ(xRight.nStatus, 200);
  EXPECT_TRUE(xRight.Has("Set-Cookie: " + sCookieName + "=" + sKey_ + "; Path=/; HttpOnly; SameSite=Strict"))
      << xRight.sHead;
  EXPECT_EQ(Status("/api/state", {Host(), "Cookie: theme=dark; " + sCookieName + "=" + sKey_}), 200);
  EXPECT_EQ(Status("/panel.js", {Host(), "Cookie: " + sCookieName + "=" + sKey_}), 200);
  EXPECT_EQ(Status("/api/state", {Host(), "Authorization: Bearer " + sKey_}), 200);

  const std::string sKey = "Authorization: Bearer " + sKey_;
  const HostCase kCases[] = {
      {"127.0.0.1", 200},        {"192.168.1.5:8080", 200},  {"[fd00::5]:8080", 200}, {"layout.local:8080", 200},
      {"127.evil.example", 403}, {"localhost.evil", 403},    {"0x7f000001", 403},     {"192.168.001.005", 403},
      {"[fd00:0::5]", 403},      {"layout.local.evil", 403}, {"evil.example", 403},
  };
  for (const HostCase& c : kCases)
    EXPECT_EQ(Status("/api/state", {std::string("Host: ") + c.sHost, sKey}), c.nStatus) << c.sHost;
}

// 200 connections that each sent a byte and then dribble one a second: the
// panel still answers. Once from the address of the panel's own client,
// once from 200 addresses. Its own budget; nothing is timed but that.
TEST_F(WebAccessTest, ThePanelAnswersWhileTwoHundredSlowConnectionsAreOpen) {
  StartWeb({"--listen", "127.0.0.1:0"});
  constexpr int kSlow = 200;
  constexpr int kBudgetMs = 60000;
  for (const bool bSpread : {false, true}) {
    std::vector<int> xSlow;
    for (int i = 0; i < kSlow; i++) {
      const std::string sFrom = bSpread ? "127.0.1." + std::to_string(i + 1) : "127.0.0.1";
      const int fd = Connect(nPort_, sFrom.c_str());
      ASSERT_GE(fd, 0) << "connection " << i;
      ASSERT_EQ(send(fd, "G", 1, MSG_NOSIGNAL), 1);
      xSlow.push_back(fd);
    }
    std::atomic<bool> bDone{false};
    std::thread xDribble([&] {
      for (int n = 0; !bDone.load(); n++) {
        if (n % 10 == 0)
          for (int fd : xSlow) send(fd, "E", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    const Answer x = Ask(nPort_, "/api/state", {Host()}, kBudgetMs);
    bDone = true;
    xDribble.join();
    for (int fd : xSlow) close(fd);
    EXPECT_EQ(x.nStatus, 200) << (bSpread ? "from 200 addresses" : "from one address");
  }
}

}  // namespace
}  // namespace dgitest
