// The host process, its replies, and the fixture.
#include "wine_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace winetest {

namespace {

double NowMs() { return simtest::NowMs(); }

// An unset variable reads as an empty one, so callers need just one test for both, as Start does
// when it falls back to "wine".
std::string Env(const char* sName) {
  const char* s = std::getenv(sName);
  return s != nullptr ? s : "";
}

bool StartsWith(const std::string& s, const std::string& sPrefix) { return s.rfind(sPrefix, 0) == 0; }

// The leading "box" word has no '=' and is skipped. Each field is cut at its first '=', so a value
// may hold more of them, and it is unescaped only after the split, so a tab inside a box text
// cannot cut the field short.
Box ParseBox(const std::string& sLine) {
  Box box;
  std::istringstream in(sLine);
  std::string sField;
  while (std::getline(in, sField, '\t')) {
    const size_t nEq = sField.find('=');
    if (nEq == std::string::npos) continue;
    const std::string sKey = sField.substr(0, nEq);
    const std::string sValue = Unescape(sField.substr(nEq + 1));
    if (sKey == "caption") box.sCaption = sValue;
    if (sKey == "text") box.sText = sValue;
    if (sKey == "icon") box.sIcon = sValue;
    if (sKey == "buttons") box.sButtons = sValue;
    if (sKey == "owner") box.sOwner = sValue;
    if (sKey == "thread") box.sThread = sValue;
  }
  return box;
}

// A part that is no number counts as 0 and an empty text gives an empty list: "4:1:0" with ':'
// gives 4, 1, 0, and "1,,2" with ',' gives 1, 0, 2.
std::vector<int32_t> Numbers(const std::string& s, char cSep) {
  std::vector<int32_t> out;
  std::istringstream in(s);
  std::string sPart;
  while (std::getline(in, sPart, cSep)) out.push_back(static_cast<int32_t>(std::strtol(sPart.c_str(), nullptr, 10)));
  return out;
}

}  // namespace

// ---- replies ----------------------------------------------------------------------------------

void PrintTo(const Box& b, std::ostream* pOut) {
  *pOut << "{caption " << ::testing::PrintToString(b.sCaption) << ", text " << ::testing::PrintToString(b.sText) << ", "
        << b.sIcon << ", " << b.sButtons << ", owner " << b.sOwner << ", thread " << b.sThread << "}";
}

// Conversion stops at the first character that is no digit, so "1 nComPort=3" gives 1. A closing
// line that starts with no number, such as "host gone", gives 0.
int Reply::Result() const { return std::atoi(sClosing.c_str()); }

// Words without '=' (the leading result, for one) are left out. A key that comes twice keeps its
// last value.
std::map<std::string, std::string> Reply::Fields() const {
  std::map<std::string, std::string> out;
  std::istringstream in(sClosing);
  std::string w;
  while (in >> w) {
    const size_t nEq = w.find('=');
    if (nEq != std::string::npos) out[w.substr(0, nEq)] = w.substr(nEq + 1);
  }
  return out;
}

// The "(none)" marker tells a key that is absent from one with an empty value.
std::string Reply::Field(const std::string& sKey) const {
  const auto f = Fields();
  const auto it = f.find(sKey);
  return it == f.end() ? std::string("(none)") : it->second;
}

std::vector<std::string> Reply::Details(const std::string& sPrefix) const {
  std::vector<std::string> out;
  for (const std::string& s : details)
    if (StartsWith(s, sPrefix)) out.push_back(s.substr(sPrefix.size()));
  return out;
}

// Unknown keys are ignored and absent ones keep the defaults of Record. bGot is set whatever the
// words hold, so callers must first make sure that there was a record.
Record ParseRecord(const std::string& sWords) {
  Record r;
  std::istringstream in(sWords);
  std::string w;
  while (in >> w) {
    const size_t nEq = w.find('=');
    if (nEq == std::string::npos) continue;
    const std::string sKey = w.substr(0, nEq);
    const std::string sValue = w.substr(nEq + 1);
    if (sKey == "tag") r.tag = Numbers(sValue, ',');
    if (sKey == "comp") r.nCompletion = std::atoi(sValue.c_str());
    if (sKey == "rcv") r.nRcvCode = std::atoi(sValue.c_str());
    if (sKey == "n") r.nNbEntries = std::atoi(sValue.c_str());
    if (sKey == "e") {
      const std::vector<int32_t> v = Numbers(sValue, ':');
      // "e=4:1:0:0:0" becomes address 4 with value 1. An entry without exactly five numbers is
      // dropped, so entries may be shorter than nNbEntries.
      if (v.size() == 5) r.entries.push_back(Entry{v[0], v[1], v[2], v[3], v[4]});
    }
  }
  r.bGot = true;
  return r;
}

// sPath must be absolute: "/tmp/x" becomes "Z:\tmp\x".
std::string WinPath(const std::string& sPath) {
  std::string s = "Z:" + sPath;
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// A file that cannot be opened gives an empty list, just like an empty file. A last line without a
// line end still counts.
std::vector<std::string> FileLines(const std::string& sPath) {
  std::ifstream in(sPath, std::ios::binary);
  std::vector<std::string> lines;
  std::string sLine;
  while (std::getline(in, sLine)) {
    if (!sLine.empty() && sLine.back() == '\r') sLine.pop_back();
    lines.push_back(sLine);
  }
  return lines;
}

// A final line end adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b". Unlike FileLines, this leaves a CR in place.
std::vector<std::string> TextLines(const std::string& s) {
  std::vector<std::string> lines;
  std::istringstream in(s);
  std::string sLine;
  while (std::getline(in, sLine)) lines.push_back(sLine);
  return lines;
}

bool Contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

std::optional<std::string> MissingScene() {
  if (Env("WINEPREFIX").empty() || Env("DISPLAY").empty())
    return "no Wine scene (WINEPREFIX and DISPLAY): run these tests through tests/wine/run_wine.sh";
  struct stat st {};
  if (stat(WINE_HOST_EXE, &st) != 0) return std::string("the Windows test host is not built: ") + WINE_HOST_EXE;
  return std::nullopt;
}

// ---- the host process ----------------------------------------------------------------------------

WineHost::~WineHost() { Kill(); }

bool WineHost::Start(const std::string& sWorkDir) {
  int in[2], out[2];
  // Close-on-exec keeps these descriptors out of every program started later; the dup2 copies on 0
  // and 1 do not inherit the flag. A stray copy of the write end would keep the host from seeing
  // the end of its input when WaitExit closes nIn_.
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  const std::string sWine = Env("WINE").empty() ? "wine" : Env("WINE");
  const std::string sErr = sWorkDir + "/wine.err";
  nPid_ = fork();
  if (nPid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // Appending keeps the output of an earlier host in the same folder, so TearDown searches all
    // of it for faults.
    const int nErr = open(sErr.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (nErr >= 0) dup2(nErr, 2);
    // _exit leaves the forked copy without running the test program's exit handlers or flushing
    // its buffered output a second time.
    if (chdir(sWorkDir.c_str()) != 0) _exit(126);
    execlp(sWine.c_str(), sWine.c_str(), WINE_HOST_EXE, static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must drop the child's ends: while it held out[1] itself, a dead host would never
  // show as end of file on nOut_.
  close(in[0]);
  close(out[1]);
  nIn_ = in[1];
  nOut_ = out[0];
  // A failed fork is checked only after both ends are stored, so that Kill, called by the
  // destructor, closes them.
  if (nPid_ < 0) return false;
  std::string sLine;
  return ReadLine(&sLine, kWaitMs) && sLine == "ok ready";
}

// One read may bring several lines or part of one; sBuf_ keeps the rest for the next call. A line
// already buffered is returned even when no time is left.
bool WineHost::ReadLine(std::string* pLine, int nTimeoutMs) {
  const double nDeadline = NowMs() + nTimeoutMs;
  for (;;) {
    const size_t nEnd = sBuf_.find('\n');
    if (nEnd != std::string::npos) {
      *pLine = sBuf_.substr(0, nEnd);
      sBuf_.erase(0, nEnd + 1);
      if (!pLine->empty() && pLine->back() == '\r') pLine->pop_back();
      return true;
    }
    const double nLeft = nDeadline - NowMs();
    if (nOut_ < 0 || nLeft <= 0) return false;
    pollfd p{nOut_, POLLIN, 0};
    // Adding 1 rounds up: with 0.4 ms left, the cast alone would give 0 and the loop would spin
    // until the deadline.
    const int r = poll(&p, 1, static_cast<int>(nLeft) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[4096];
    const ssize_t n = read(nOut_, buf, sizeof buf);
    if (n <= 0) return false;
    sBuf_.append(buf, static_cast<size_t>(n));
  }
}

// Lines are collected until one that is "ok" or starts with "ok " or "err". On failure bOk stays
// false, sClosing says why, and the details and boxes met so far are still returned.
Reply WineHost::Call(const std::string& sLine, int nTimeoutMs) {
  Reply reply;
  if (nIn_ < 0) {
    reply.sClosing = "host not running";
    return reply;
  }
  const std::string s = sLine + "\n";
  if (write(nIn_, s.data(), s.size()) != static_cast<ssize_t>(s.size())) {
    reply.sClosing = "host gone";
    return reply;
  }
  std::string sGot;
  // The time-out starts anew with each line, so a reply of many lines may take longer than
  // nTimeoutMs in all.
  while (ReadLine(&sGot, nTimeoutMs)) {
    if (sGot == "ok" || StartsWith(sGot, "ok ")) {
      reply.bOk = true;
      reply.sClosing = sGot.size() > 3 ? sGot.substr(3) : "";
      return reply;
    }
    if (StartsWith(sGot, "err")) {
      reply.sClosing = sGot;
      return reply;
    }
    if (StartsWith(sGot, "box\t")) reply.boxes.push_back(ParseBox(sGot));
    else reply.details.push_back(sGot);
  }
  reply.sClosing = "no reply within " + std::to_string(nTimeoutMs) + " ms to: " + sLine;
  return reply;
}

int WineHost::WaitExit(int nTimeoutMs) {
  if (nPid_ <= 0) return -1;
  // Closing the host's input comes before the wait, so a host still reading commands meets the end
  // of its input.
  if (nIn_ >= 0) close(nIn_);
  nIn_ = -1;
  const double nDeadline = NowMs() + nTimeoutMs;
  int nStatus = 0;
  pid_t r = 0;
  while ((r = waitpid(nPid_, &nStatus, WNOHANG)) == 0 && NowMs() < nDeadline) usleep(5000);
  if (r == 0) {
    Kill();
    return -1;
  }
  // The process has been reaped and its number may be reused, so a later Kill must not signal it.
  nPid_ = -1;
  if (nOut_ >= 0) close(nOut_);
  nOut_ = -1;
  return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

// May be called repeatedly, since the members are reset to -1. The waitpid after the signal keeps
// the child from staying behind as a zombie.
void WineHost::Kill() {
  if (nPid_ > 0) {
    kill(nPid_, SIGKILL);
    waitpid(nPid_, nullptr, 0);
    nPid_ = -1;
  }
  if (nIn_ >= 0) close(nIn_);
  if (nOut_ >= 0) close(nOut_);
  nIn_ = nOut_ = -1;
}

// ---- the fixture ------------------------------------------------------------------------------------

void WineTest::SetUp() {
  if (const auto sWhy = MissingScene()) GTEST_SKIP() << *sWhy;
  const std::string sTmp = Env("TMPDIR").empty() ? "/tmp" : Env("TMPDIR");
  std::string sTemplate = sTmp + "/dgi-wine-XXXXXX";
  // mkdtemp writes the final name over the X's in place, hence the writable buffer.
  ASSERT_NE(mkdtemp(sTemplate.data()), nullptr);
  sWorkDir = sTemplate;
  RemoveComLinks();
}

void WineTest::TearDown() {
  // The host goes first, while its simulators still run, and wine.err is read only once it has
  // ended. The folder is dealt with last, so that a fault found here also counts as a failure and
  // keeps it.
  if (host && host->Running()) {
    host->Call("exit", 5000);
    if (host->WaitExit(10000) != 0) ADD_FAILURE() << "the test host did not exit cleanly";
  }
  host.reset();
  // A fault in any thread of the host, even one the replies did not show.
  if (!sWorkDir.empty()) {
    std::ifstream err(sWorkDir + "/wine.err");
    const std::string sErr((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    for (const char* sFault :
         {"Unhandled exception", "Unhandled page fault", "terminate called", "abnormal program termination"})
      EXPECT_EQ(sErr.find(sFault), std::string::npos) << "Wine reported a fault:\n" << sErr;
  }
  for (auto& sim : sims_) sim->Stop();
  sims_.clear();
  silent_.clear();
  RemoveComLinks();
  if (!sWorkDir.empty() && !HasFailure()) {
    std::error_code ec;
    std::filesystem::remove_all(sWorkDir, ec);
  } else if (!sWorkDir.empty()) {
    std::cout << "work folder kept: " << sWorkDir << " (wine.err, simulator logs, dump files)\n";
  }
}

std::string WineTest::ComLink(int nPort) const { return Env("WINEPREFIX") + "/dosdevices/com" + std::to_string(nPort); }

// Wine links com51 and up to the machine's own serial ports (the prefix
// reserves COM1-COM50); 1-50 belong to the tests.
void WineTest::RemoveComLinks() {
  for (int n = 1; n <= 50; n++) {
    struct stat st {};
    const std::string sLink = ComLink(n);
    // lstat looks at the link itself, so a link whose pseudo-terminal is gone is found and removed
    // too. Anything that is not a symbolic link stays.
    if (lstat(sLink.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(sLink.c_str());
  }
}

// A host from an earlier call is killed when the new one takes its place. *pnExports is written
// only after a successful load.
bool WineTest::StartHost(const std::string& sDll, int* pnExports) {
  host = std::make_unique<WineHost>();
  if (!host->Start(sWorkDir)) {
    ADD_FAILURE() << "the test host did not start under Wine (see " << sWorkDir << "/wine.err)";
    return false;
  }
  const Reply r = host->Call("load " + Escape(WinPath(sDll)));
  if (!r.bOk) {
    ADD_FAILURE() << "cannot load " << sDll << ": " << r.sClosing;
    return false;
  }
  if (pnExports != nullptr) *pnExports = std::atoi(r.Field("exports").c_str());
  return true;
}

// Both checks are made before returning, so one run reports a wrong export count and a missing
// dialog together.
bool WineTest::LoadDriver(const std::string& sDll, int nExports, int nDialog) {
  int nFound = 0;
  if (!StartHost(sDll, &nFound)) return false;
  EXPECT_EQ(nFound, nExports) << sDll;
  const bool bDialog = Ok("hasdialog " + std::to_string(nDialog)).Result() == 1;
  EXPECT_TRUE(bDialog) << sDll << " has no dialog resource " << nDialog;
  return nFound == nExports && bDialog;
}

// Every box goes into boxLog, even from a failed call; OtherThreadBoxes relies on this.
Reply WineTest::Ok(const std::string& sLine, int nTimeoutMs) {
  Reply r = host->Call(sLine, nTimeoutMs);
  EXPECT_TRUE(r.bOk) << sLine << ": " << r.sClosing;
  boxLog.insert(boxLog.end(), r.boxes.begin(), r.boxes.end());
  return r;
}

Record WineTest::NextResponse(int nTimeoutMs) {
  // The call waits kWaitMs longer than the host does, so that the host can still report that
  // nothing came.
  const Reply r = Ok("resp " + std::to_string(nTimeoutMs), nTimeoutMs + kWaitMs);
  if (r.Result() != 1) return Record{};
  // Drops the one-digit result "1" in front of the record's words.
  return ParseRecord(r.sClosing.substr(1));
}

// A refused request returns at once without asking for a response. Request and response are paired
// by order alone; the tag is not compared.
Record WineTest::Run(const std::string& sRequest) {
  const Reply q = Ok("req " + sRequest);
  EXPECT_EQ(q.Result(), 1) << "refused: " << sRequest;
  if (q.Result() != 1) return Record{};
  Record r = NextResponse();
  EXPECT_TRUE(r.bGot) << "no response to " << sRequest;
  return r;
}

// Returns everything collected and not yet taken, whatever its code; nCode only tells the host
// what to wait for.
std::vector<Record> WineTest::Messages(int32_t nCode, int nTimeoutMs) {
  const Reply r = Ok("msgs " + std::to_string(nTimeoutMs) + " " + std::to_string(nCode), nTimeoutMs + kWaitMs);
  for (const std::string& s : r.Details("msg ")) messages.push_back(ParseRecord(s));
  return messages;
}

std::optional<Record> WineTest::TakeMessage(int32_t nCode) {
  // The stored messages are searched before the host is asked, as an earlier call may already have
  // fetched the one wanted.
  for (int nRound = 0; nRound < 2; nRound++) {
    const auto it =
        std::find_if(messages.begin(), messages.end(), [&](const Record& m) { return m.nRcvCode == nCode; });
    if (it != messages.end()) {
      const Record r = *it;
      messages.erase(it);
      // Keeps MessagesSeen from falling when a message is taken out.
      nTaken_++;
      return r;
    }
    Messages(nCode);
  }
  ADD_FAILURE() << "no message with code " << nCode;
  return std::nullopt;
}

std::optional<Box> WineTest::Display(const std::string& sName) {
  const Reply r = Ok("display " + sName);
  EXPECT_EQ(r.Result(), 1);
  std::vector<Box> shown;
  // A box from another thread may arrive during the call; it does not count here but is already in
  // boxLog.
  for (const Box& b : r.boxes)
    if (b.sThread == "main") shown.push_back(b);
  if (shown.size() != 1) {
    ADD_FAILURE() << "DDGL_Display" << sName << " showed " << shown.size() << " boxes";
    return std::nullopt;
  }
  return shown[0];
}

std::vector<Box> WineTest::OtherThreadBoxes(size_t n) {
  std::vector<Box> other;
  const double nDeadline = NowMs() + kWaitMs;
  for (;;) {
    // The list is rebuilt from the whole log, so boxes from earlier in the test count as well. At
    // the deadline fewer than n may be returned, and the caller must check the size.
    other.clear();
    for (const Box& b : boxLog)
      if (b.sThread != "main") other.push_back(b);
    if (other.size() >= n || NowMs() > nDeadline) return other;
    Ok("boxes 200 1");
  }
}

simtest::SimProcess& WineTest::StartSim(const std::string& sProgram, int nPort, const std::vector<std::string>& args) {
  const std::string sLog = sWorkDir + "/sim" + std::to_string(nPort) + ".log";
  std::vector<std::string> all = args;
  all.insert(all.end(), {"--quiet", "--exit-on-eof", "--link", ComLink(nPort), "--log", sLog});
  auto sim = std::make_unique<simtest::SimProcess>();
  EXPECT_TRUE(sim->Start(sProgram, all)) << sProgram << " did not start";
  // Waiting for this line holds the test back until the simulator has announced its link, before a
  // driver looks for the port.
  EXPECT_EQ(sim->ReadLine().rfind("LINK ", 0), 0u) << "no link for COM" << nPort;
  logs_[nPort] = sLog;
  sims_.push_back(std::move(sim));
  // The reference stays valid when more simulators are added, since the vector moves only the
  // pointers; it ends with TearDown.
  return *sims_.back();
}

SilentPort& WineTest::AddSilentPort(int nPort) {
  silent_.push_back(std::make_unique<SilentPort>());
  SilentPort& port = *silent_.back();
  EXPECT_TRUE(port.Ok());
  // symlink fails if the name exists, so a port number can be used only once per test; SetUp
  // clears links left from before.
  EXPECT_EQ(symlink(port.SlavePath().c_str(), ComLink(nPort).c_str()), 0) << ComLink(nPort);
  return port;
}

// A port without a simulator gives an empty text.
std::string WineTest::SimLog(int nPort) {
  std::ifstream in(logs_[nPort]);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each log line holds a time, a direction and bytes in hexadecimal: a line with "RX 3C 73" after
// its time adds 0x3C and 0x73. Lines with another direction are skipped.
Bytes WineTest::SimRx(int nPort) {
  Bytes out;
  std::istringstream in(SimLog(nPort));
  std::string sLine;
  while (std::getline(in, sLine)) {
    std::istringstream words(sLine);
    std::string sTime, sDir, sByte;
    words >> sTime >> sDir;
    if (sDir != "RX") continue;
    while (words >> sByte) out.push_back(static_cast<uint8_t>(std::strtoul(sByte.c_str(), nullptr, 16)));
  }
  return out;
}

}  // namespace winetest
