// dgi and the ports a driver meets: --port with a device, with COMn and
// with a station on the network (a TCP listener of the test's own in front
// of xpnsim, dropped once); what a start that found no station says of
// each port; and an LI-101F found by one dgi run after another.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "dgi_fixture.h"

namespace dgitest {
namespace {

using nlohmann::json;

class PortDgi : public DgiFixture {
 protected:
  std::string DeviceOf(int nCom) const {
    char sBuf[PATH_MAX] = {};
    return realpath(PortLink(nCom).c_str(), sBuf) != nullptr ? std::string(sBuf) : std::string();
  }
};

// ---- --port ---------------------------------------------------------------------

struct GivenCase {
  const char* sName;
  // The value of --port; {DEVICE} is the pty behind COM3, {LINK} its link.
  const char* sPort;
  const char* sStartedOn;
};

void PrintTo(const GivenCase& c, std::ostream* pOut) { *pOut << c.sName; }

class PortGiven : public PortDgi, public ::testing::WithParamInterface<GivenCase> {};

// The driver meets the port given, as COM n, and no other: the station on
// COM2 hears nothing.
TEST_P(PortGiven, TheDriverMeetsOnlyThatPort) {
  const GivenCase& c = GetParam();
  simtest::SimProcess& xOther = StartXpnsim(2, {"--interface", "li-usb"});
  StartXpnsim(3, {"--interface", "li-usb"});
  std::string sPort = c.sPort;
  if (sPort == "{DEVICE}") sPort = DeviceOf(3);
  if (sPort == "{LINK}") sPort = PortLink(3);
  const DgiResult r = Run({"--driver", "ferlane", "--port", sPort, "status"});
  EXPECT_EQ(r.nExit, 0) << r.sOut << r.sErr;
  EXPECT_TRUE(
      InOrder(r.OutLines(), {std::string("started: Xpressnet (Lenz/Roco) V7.04 (2020/05/04) on ") + c.sStartedOn,
                             "status: OK_RD RCV_CMDSTATION_STATUS"}))
      << r.sOut;
  EXPECT_EQ(xOther.Ask("rx"), "OK 0");
  EXPECT_EQ(r.sErr, "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, PortGiven,
                         ::testing::Values(GivenCase{"device", "{DEVICE}", "COM1"}, GivenCase{"link", "{LINK}", "COM1"},
                                           GivenCase{"com_number", "COM3", "COM3"}),
                         [](const ::testing::TestParamInfo<GivenCase>& i) { return std::string(i.param.sName); });

// Tramvel given the DCC++ station's port walks past nothing else: no probe
// of the XpressNet interface on COM3, no box.
TEST_F(PortDgi, TramvelGivenItsPortProbesNoOther) {
  simtest::SimProcess& xXpn = StartXpnsim(3, {"--interface", "li-usb"});
  StartDccppsim(4, {});
  const DgiResult r = Run({"--driver", "tramvel", "--host-folder", Dir() + "/host", "--port", "COM4", "status"});
  EXPECT_EQ(r.nExit, 0) << r.sOut << r.sErr;
  EXPECT_TRUE(InOrder(r.OutLines(), {"on COM4", "status: OK_RD"})) << r.sOut;
  EXPECT_EQ(r.sErr, "");
  EXPECT_EQ(xXpn.Ask("rx"), "OK 0");
}

// ---- a station on the network -------------------------------------------------------

// The test's own station on the network: a TCP listener on the loopback
// address whose connections are joined to a simulator's pty. Drop() closes
// the connection of the moment; the listener takes the next one.
class TcpFront {
 public:
  bool Start(const std::string& sPty, unsigned nBaud) {
    nPty_ = open(sPty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (nPty_ < 0 || tcgetattr(nPty_, &t) != 0) return false;
    cfmakeraw(&t);
    cfsetispeed(&t, nBaud == 57600 ? B57600 : B115200);
    cfsetospeed(&t, nBaud == 57600 ? B57600 : B115200);
    tcsetattr(nPty_, TCSANOW, &t);
    nListen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof a;
    if (nListen_ < 0 || bind(nListen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(nListen_, 4) != 0 ||
        getsockname(nListen_, reinterpret_cast<sockaddr*>(&a), &nLen) != 0)
      return false;
    nPort_ = ntohs(a.sin_port);
    xThread_ = std::thread([this] { Run(); });
    return true;
  }
  ~TcpFront() {
    bStop_ = true;
    if (xThread_.joinable()) xThread_.join();
    for (int fd : {nPty_, nListen_})
      if (fd >= 0) close(fd);
  }
  int Port() const { return nPort_; }
  void Drop() { bDrop_ = true; }
  int Accepted() const { return nAccepted_.load(); }

 private:
  void Run() {
    char xBuf[1024];
    int nConn = -1;
    while (!bStop_) {
      if (nConn >= 0 && bDrop_.exchange(false)) {
        close(nConn);
        nConn = -1;
      }
      pollfd xFds[2] = {{nConn >= 0 ? nConn : nListen_, POLLIN, 0}, {nPty_, POLLIN, 0}};
      if (poll(xFds, 2, 50) <= 0) continue;
      if (nConn < 0 && (xFds[0].revents & POLLIN)) {
        nConn = accept4(nListen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (nConn >= 0) ++nAccepted_;
        continue;
      }
      if (nConn >= 0 && (xFds[0].revents & (POLLIN | POLLHUP))) {
        const ssize_t n = read(nConn, xBuf, sizeof xBuf);
        if (n <= 0) {
          close(nConn);
          nConn = -1;
        } else {
          [[maybe_unused]] ssize_t w = write(nPty_, xBuf, static_cast<size_t>(n));
        }
      }
      if (xFds[1].revents & POLLIN) {
        const ssize_t n = read(nPty_, xBuf, sizeof xBuf);
        if (n > 0 && nConn >= 0) [[maybe_unused]]
          ssize_t w = write(nConn, xBuf, static_cast<size_t>(n));
      }
    }
    if (nConn >= 0) close(nConn);
  }

  int nPty_ = -1, nListen_ = -1, nPort_ = 0;
  std::atomic<bool> bStop_{false}, bDrop_{false};
  std::atomic<int> nAccepted_{0};
  std::thread xThread_;
};

// dgi bridges the connection as COM1, says when it drops, connects again,
// and the driver goes on as on a serial line.
TEST_F(PortDgi, NetworkStationThroughTheBridgeDroppedAndBack) {
  simtest::SimProcess& sim = StartXpnsim(3, {"--interface", "li-usb"});
  TcpFront xFront;
  ASSERT_TRUE(xFront.Start(DeviceOf(3), 57600));
  DgiProcess dgi;
  DgiProcess::Setup x = Setup(
      {"--driver", "ferlane", "--json", "--port", "tcp://127.0.0.1:" + std::to_string(xFront.Port()), "--script", "-"});
  x.sStdin = "status\n";
  x.bKeepStdin = true;
  ASSERT_TRUE(dgi.Start(DGI_PATH, x));
  size_t n = dgi.WaitForOutput("\"cmd\":\"status\"", 0, kRunMs);
  ASSERT_NE(n, std::string::npos) << dgi.OutputSoFar();
  xFront.Drop();
  n = dgi.WaitForOutput("connection lost (closed by the other side); connecting again", n, kSoonMs);
  ASSERT_NE(n, std::string::npos) << dgi.OutputSoFar();
  n = dgi.WaitForOutput("connected again", n, kSoonMs);
  ASSERT_NE(n, std::string::npos) << dgi.OutputSoFar();
  EXPECT_EQ(sim.Ask("occupy 515"), "OK");
  dgi.WriteStdin("detector 515\nquit\n");
  const DgiResult r = dgi.Wait(kRunMs);
  EXPECT_EQ(r.nExit, 0) << r.sOut << r.sErr;
  EXPECT_EQ(xFront.Accepted(), 2);
  std::map<std::string, json> xByCmd;
  json xStart;
  for (const std::string& s : r.OutLines()) {
    const json j = json::parse(s, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << s;
    if (j["event"] == "response") xByCmd[j["cmd"]] = j;
    if (j["event"] == "start") xStart = j;
  }
  EXPECT_EQ(xStart["com"], 1);
  EXPECT_EQ(xByCmd["status"]["ok"], true) << r.sOut;
  EXPECT_EQ(xByCmd["detector 515"]["occupied"], true) << r.sOut;
}

TEST_F(PortDgi, NetworkStationThatDoesNotAnswerStopsTheStart) {
  // A port of the loopback address that nobody listens on.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t nLen = sizeof a;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &nLen), 0);
  const std::string sPort = "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  const DgiResult r = Run({"--driver", "ferlane", "--port", sPort, "status"});
  close(fd);
  EXPECT_EQ(r.nExit, 2) << r.sOut << r.sErr;
  EXPECT_TRUE(Has(r.sErr, "dgi: --port " + sPort + ": cannot connect to 127.0.0.1 port ")) << r.sErr;
  EXPECT_TRUE(Has(r.sErr, "Connection refused")) << r.sErr;
}

// ---- a start that found no station -----------------------------------------------------

// One port of each kind in the port folder; the start's report names what
// each did, in text on stderr and as the JSON error's ports.
TEST_F(PortDgi, EachPortOfAFailedStartSaysWhatHappened) {
  std::ofstream(Dir() + "/plain") << "not a port\n";
  ASSERT_EQ(symlink((Dir() + "/plain").c_str(), PortLink(2).c_str()), 0);
  ASSERT_EQ(symlink("/nonexistent/ttyUSB9", PortLink(3).c_str()), 0);
  StartXpnsim(4, {"--interface", "li-usb"});
  StartXpnsim(5, {"--interface", "li-usb", "--silent"});
  // An interface that answers every command with an error.
  EXPECT_EQ(StartXpnsim(6, {"--interface", "li-usb"}).Ask("iferror 1 20"), "OK");
  ASSERT_EQ(symlink("/dev/null", PortLink(7).c_str()), 0);
  // Another program holds COM4.
  const int fd = open(PortLink(4).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const DgiResult r = Run({"--driver", "ferlane", "--json", "status"});
  close(fd);
  EXPECT_EQ(r.nExit, 2) << r.sOut << r.sErr;
  json xError;
  for (const std::string& s : r.OutLines()) {
    const json j = json::parse(s, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << s;
    if (j["event"] == "error") xError = j;
  }
  ASSERT_TRUE(xError.contains("ports")) << r.sOut;
  EXPECT_TRUE(Has(xError["message"], "no station found on COM1 to COM50 (the links in " + Ports() + ")"))
      << xError.dump();
  std::map<int, json> xPorts;
  for (const json& p : xError["ports"]) xPorts[p["com"].get<int>()] = p;
  struct Expected {
    int nCom;
    const char* sState;
    const char* sText;  // in the port's line on stderr
  };
  for (const Expected& e : {Expected{2, "not_serial", "not a serial device: a plain file"},
                            Expected{3, "missing", "missing: it points to /nonexistent/ttyUSB9, which does not exist"},
                            Expected{4, "busy", "busy: another program has it open ("},
                            Expected{5, "no_answer", "no answer: nothing came back to the driver's "},
                            Expected{6, "not_a_station", ", but not as an XpressNet interface answers"},
                            Expected{7, "not_serial", "not a serial device: a device without serial line settings"}}) {
    EXPECT_EQ(xPorts[e.nCom]["state"], e.sState) << e.nCom << ": " << xPorts[e.nCom].dump();
    const std::string sLine = LineWith(r.ErrLines(), "  COM" + std::to_string(e.nCom) + " (");
    EXPECT_TRUE(Has(sLine, e.sText)) << e.nCom << ": " << r.sErr;
  }
  EXPECT_TRUE(Has(LineWith(r.ErrLines(), "  COM4 ("), "(pid ")) << r.sErr;
  EXPECT_EQ(xPorts.size(), 6u) << xError.dump();
  EXPECT_EQ(LineWith(r.OutLines(), "\"event\":\"start\""), "");
}

TEST_F(PortDgi, AMissingPortGivenIsSaidToBeMissing) {
  const DgiResult r = Run({"--driver", "ferlane", "--port", "/dev/ttyUSB-none", "status"});
  EXPECT_EQ(r.nExit, 2) << r.sOut << r.sErr;
  EXPECT_TRUE(Has(r.sErr,
                  "dgi: no station found on COM1 (--port /dev/ttyUSB-none):\n  COM1 (/dev/ttyUSB-none): "
                  "missing: no such device (is the interface plugged in?"))
      << r.sErr;
}

// A user without the right to open the device is told so, and the fix.
TEST_F(PortDgi, APortWithoutPermissionSaysWhatToDo) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to run dgi as another user";
  const group* pDialout = getgrnam("dialout");
  if (pDialout == nullptr) GTEST_SKIP() << "no dialout group on this machine";
  StartXpnsim(3, {"--interface", "li-usb"});
  const std::string sDevice = DeviceOf(3);
  ASSERT_EQ(chmod(Dir().c_str(), 0755), 0);
  ASSERT_EQ(chown(sDevice.c_str(), 0, pDialout->gr_gid), 0);
  ASSERT_EQ(chmod(sDevice.c_str(), 0660), 0);
  DgiProcess::Setup x = Setup({"--driver", "ferlane", "--port", "COM3", "status"});
  x.nRunAsUid = 65534;  // nobody
  const DgiResult r = RunDgi(DGI_PATH, x, kRunMs);
  if (r.nExit == 127) GTEST_SKIP() << "the user nobody cannot run " << DGI_PATH;
  EXPECT_EQ(r.nExit, 2) << r.sOut << r.sErr;
  const std::string sLine = LineWith(r.ErrLines(), "  COM3 (");
  EXPECT_TRUE(Has(sLine,
                  "no permission: Permission denied; it belongs to group 'dialout': add yourself to it "
                  "(sudo usermod -aG dialout $USER)"))
      << r.sErr;
  EXPECT_TRUE(Has(sLine, "the udev rule of the README")) << sLine;
}

// Tramvel's probe of a port without a DCC++ station: its boxes come as
// progress lines of that port, their texts as the driver gave them, in
// JSON too.
TEST_F(PortDgi, TramvelsProbeBoxesAreProgressOfThePort) {
  StartXpnsim(3, {"--interface", "li-usb"});
  const DgiResult r =
      Run({"--driver", "tramvel", "--host-folder", Dir() + "/host", "--json", "--port", "COM3", "status"});
  EXPECT_EQ(r.nExit, 2) << r.sOut << r.sErr;
  int nProbeBoxes = 0;
  for (const std::string& s : r.OutLines()) {
    const json j = json::parse(s, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << s;
    if (j["event"] != "box") continue;
    EXPECT_EQ(j["probe"], true) << s;
    EXPECT_EQ(j["com"], 3) << s;
    EXPECT_EQ(j["text"], "CANNOT READ command response #1") << s;
    ++nProbeBoxes;
  }
  EXPECT_EQ(nProbeBoxes, 2) << r.sOut;
  EXPECT_TRUE(InOrder(r.ErrLines(), {"dgi: no station found on COM3 (--port COM3):",
                                     "no answer: nothing came back to the driver's 8 bytes; it waited for a DCC++ "
                                     "station to answer <s>"}))
      << r.sErr;
  EXPECT_TRUE(Has(LineWith(r.ErrLines(), "  COM3 ("), "; the driver said: CANNOT READ command response #1 (twice)"))
      << r.sErr;
}

// ---- an LI-101F, one start after another ---------------------------------------------

// Each start switches the LI-101F to 57600 baud; the line reset of the next
// one brings it back to 19200, where the driver finds it again.
TEST_F(PortDgi, AnLi101fIsFoundByTenRunsInARow) {
  simtest::SimProcess& sim = StartXpnsim(3, {});
  for (int i = 1; i <= 10; ++i) {
    const DgiResult r = Run({"--driver", "ferlane", "status"});
    ASSERT_EQ(r.nExit, 0) << "run " << i << ":\n" << r.sOut << r.sErr;
    ASSERT_TRUE(Has(r.sOut, "on COM3")) << "run " << i << ":\n" << r.sOut;
  }
  EXPECT_TRUE(Has(sim.Ask("state"), "rate=57600")) << sim.Ask("state");
}

}  // namespace
}  // namespace dgitest
