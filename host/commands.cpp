// Commands: argument parsing helpers, the request round trip, one run
// function per command, the command table, help, and the line runner.
#include "commands.h"

#include <charconv>
#include <chrono>
#include <cstring>
#include <iterator>

#include "decode.h"

namespace dgi {

namespace {

// ---- parsing -----------------------------------------------------------------------

bool ParseInt(const std::string& s, long nMin, long nMax, int32_t* pOut) {
  // The whole word must be a number: "12a" stops from_chars short of pEnd and is refused, as are
  // an empty word, a leading plus and a value too large for long. *pOut is written only on
  // success, so callers keep their preset value otherwise.
  long n = 0;
  const char* pEnd = s.data() + s.size();
  const auto r = std::from_chars(s.data(), pEnd, n);
  if (r.ec != std::errc() || r.ptr != pEnd || n < nMin || n > nMax) return false;
  *pOut = static_cast<int32_t>(n);
  return true;
}

// "500", "500ms", "2s", "1.5s", "1m" to milliseconds.
bool ParseDuration(const std::string& s, int* pMs) {
  // The word is split where digits and dots end: "1.5s" gives 1.5 and the unit "s", so 1500 ms. A
  // sign leaves no leading digits and is refused.
  size_t nDigits = 0;
  while (nDigits < s.size() && (std::isdigit(static_cast<unsigned char>(s[nDigits])) || s[nDigits] == '.')) ++nDigits;
  if (nDigits == 0) return false;
  double f = 0;
  const auto r = std::from_chars(s.data(), s.data() + nDigits, f);
  // Catches a number that from_chars reads only in part, such as "1.2.3", which stops at the
  // second dot.
  if (r.ec != std::errc() || r.ptr != s.data() + nDigits) return false;
  const std::string sUnit = s.substr(nDigits);
  double fScale = 0;
  if (sUnit.empty() || sUnit == "ms")
    fScale = 1;
  else if (sUnit == "s")
    fScale = 1000;
  else if (sUnit == "m" || sUnit == "min")
    fScale = 60000;
  else
    return false;
  const double fMs = f * fScale;
  // A day at most, 86400000 ms, which also keeps the cast to int in range.
  if (fMs > 24.0 * 3600 * 1000) return false;
  *pMs = static_cast<int>(fMs);
  return true;
}

bool OneOf(const std::string& s, std::initializer_list<const char*> x) {
  for (const char* p : x)
    if (s == p) return true;
  return false;
}

std::string Lower(std::string s) {
  // The step through unsigned char is needed because tolower is undefined for negative values,
  // which bytes above 127 have where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Declared ahead because the types form a ring: Command holds a RunFn, RunFn takes a Cmd, and Cmd
// points to its Command.
struct Cmd;
using RunFn = Outcome (*)(Session&, const Cmd&);

struct Command {
  const char* sName;
  const char* sAliases;  // blank-separated, may be ""
  const char* sArgs;
  const char* sHelp;
  Req xNeeds[3];  // exports the command uses (any one suffices)
  // How many entries of xNeeds are filled. The rest are zero-initialised and look like a real Req,
  // so a reader must stop at this count.
  int nNbNeeds;
  RunFn fnRun;
};

struct Cmd {
  // Points into kCommands, which lasts as long as the program.
  const Command* pDef;
  std::vector<std::string> xArgs;  // the words after the name, lower case
  std::string sLabel;              // the command as written, blanks tidied
};

// ---- results -----------------------------------------------------------------------

Outcome Usage(Session& s, const Cmd& c) {
  s.xConsole.Out().Error(c.sLabel, std::string("usage: ") + c.pDef->sName + " " + c.pDef->sArgs);
  return Outcome::Failed;
}

// Prints the reason and returns Failed, so a run function can report and leave in one statement.
Outcome Fail(Session& s, const Cmd& c, const std::string& sWhy) {
  s.xConsole.Out().Error(c.sLabel, sWhy);
  return Outcome::Failed;
}

// The driver's name is held in code page 1252 and is converted here for messages; a driver without
// a name gets a neutral phrase.
std::string DriverName(const Session& s) {
  const std::string& sName = s.xCore.GetDriver().sName;
  return sName.empty() ? "the loaded driver" : Utf8FromCp1252(sName);
}

// Two conditions: the request must have completed well, and the decoded answer must not itself
// report a failure. A good completion code alone is not enough.
bool Succeeded(const Session& s, const Event& e) {
  return CompletionOk(e.xRecord.nCompletion) && !DecodeResponse(s.xProfile, e).bFailure;
}

std::string FailureText(const Session& s, const Event& e) {
  // The decoded text is preferred because it is about this response; the general meaning of the
  // completion code stands in when decoding gives no text.
  const Decoded d = DecodeResponse(s.xProfile, e);
  std::string sText = std::string("failed: ") + CompletionName(e.xRecord.nCompletion);
  return sText + " (" + (d.sText.empty() ? CompletionMeaning(e.xRecord.nCompletion) : d.sText) + ")";
}

// Joins the raw response with the request it answers. The arguments and label come from the
// caller, the tag from word 1 of the response's own tag.
Event ResponseEvent(const DgiResponse& r, Req eReq, const RequestArgs& a, const std::string& sLabel) {
  Event e;
  e.eKind = Event::Response;
  e.nTick = r.nTick;
  e.xRecord = r;
  e.nTag = static_cast<uint32_t>(r.xCmdTag[1]);
  e.eReq = eReq;
  e.xArgs = a;
  e.sLabel = sLabel;
  return e;
}

// The default is Failed with no responses, so a round that ends early reads as a failure.
// ProgResult relies on the empty list to tell "no answer at all" from "an answer that reports a
// failure".
struct Round {
  Outcome eOutcome = Outcome::Failed;
  std::vector<Event> xResponses;
};

// One request through the core: queued, its responses awaited (printed
// as they come when bEcho), and judged.
Round Request(Session& s, const Cmd& c, Req eReq, const RequestArgs& a, const std::string& sLabel, bool bEcho = true,
              int nExpected = 1, int nTimeoutMs = -1, const std::string& sProgress = "") {
  Round r;
  // From here until Take or Forget the request is known to the core by q.nTag. Each way out after
  // queuing goes through one of the two.
  const HostCore::Submitted q = s.xCore.Submit(eReq, a, sLabel, bEcho, nExpected);
  if (!q.bOffered) {
    Fail(s, c, "not offered by " + DriverName(s) + " (it has no " + ExportName(eReq) + ")");
    return r;
  }
  if (!q.bQueued) {
    Fail(s, c, "refused by the driver: nothing was queued (a number it does not serve, or its send list is full)");
    return r;
  }
  // A negative time-out means the session's own; zero is a real value and is kept.
  const int nWait = nTimeoutMs >= 0 ? nTimeoutMs : s.nTimeoutMs;
  const Console::WaitEnd eEnd =
      s.xConsole.WaitFor([&] { return s.xCore.Done(q.nTag); }, nWait, sProgress.empty() ? sLabel : sProgress);
  // An interruption is reported through the outcome alone, with no error line, so RunLine can tell
  // it from a failed command.
  if (eEnd == Console::WaitEnd::Interrupted) {
    s.xCore.Forget(q.nTag);
    r.eOutcome = Outcome::Interrupted;
    return r;
  }
  if (eEnd != Console::WaitEnd::Done) {
    s.xCore.Forget(q.nTag);
    Fail(s, c, "no response from the driver within " + std::to_string(nWait / 1000) + " s");
    return r;
  }
  bool bOk = true;
  // All responses are judged even after a bad one, so each failure gets its own diagnostic. One
  // bad response out of three makes the whole round Failed.
  for (const DgiResponse& x : s.xCore.Take(q.nTag)) {
    r.xResponses.push_back(ResponseEvent(x, eReq, a, sLabel));
    const bool bThis = Succeeded(s, r.xResponses.back());
    // Its line is on stdout already; a script's reader learns it on stderr.
    if (!bThis && bEcho) s.xConsole.Diagnostic(sLabel + ": " + FailureText(s, r.xResponses.back()));
    bOk = bOk && bThis;
  }
  r.eOutcome = bOk ? Outcome::Ok : Outcome::Failed;
  return r;
}

Outcome Simple(Session& s, const Cmd& c, Req eReq, const RequestArgs& a = {}) {
  return Request(s, c, eReq, a, c.sLabel).eOutcome;
}

// ---- locomotives -------------------------------------------------------------------------

bool ParseLoco(const std::string& sWord, int32_t* pAddr) { return ParseInt(sWord, 0, 9999, pAddr); }

// Stores what a loco-info response says about the functions; other responses leave the state
// alone. It is filed under the address of the request, not one read from the response.
void RememberLoco(Session& s, const Event& e) {
  if (e.xRecord.nCompletion != DGI_COMP_OK_RD || e.xRecord.nRcvCode != RCV_NORMAL_LOCO_INFO) return;
  const DgiEntry& x = e.xRecord.xEntry[0];
  LocoState& l = s.xLocos[e.xArgs.nAddress];
  // A function counts as on only when its bit is set in both words. 0x1FFF keeps 13 bits, bit n
  // for Fn: with 0x0005 in one word and 0x1FFF in the other, F0 and F2 are on.
  l.nFunctions = static_cast<uint16_t>(x.sValue2) & static_cast<uint16_t>(x.sValue3) & 0x1FFF;
  l.bFunctionsKnown = true;
}

Outcome RunSpeed(Session& s, const Cmd& c) {
  const auto& a = c.xArgs;
  int32_t nAddr = 0, nSpeed = 0;
  if (a.size() < 2 || a.size() > 4 || !ParseLoco(a[0], &nAddr) || !ParseInt(a[1], -126, 126, &nSpeed))
    return Usage(s, c);
  LocoState& l = s.xLocos[nAddr];
  // Without a step count on the line, the one last used with this loco applies.
  int nSteps = l.nSteps;
  int nDir = nSpeed < 0 ? 0 : 1;
  // Direction and step count may come in either order. A word given twice is accepted and the
  // later one wins.
  for (size_t i = 2; i < a.size(); ++i) {
    int32_t n = 0;
    if (OneOf(a[i], {"forward", "fwd", "f"}))
      nDir = 1;
    else if (OneOf(a[i], {"reverse", "rev", "r"}))
      nDir = 0;
    else if (ParseInt(a[i], 14, 128, &n) && FindSpeedSteps(n) != nullptr)
      nSteps = n;
    else
      return Usage(s, c);
  }
  // The direction starts as reverse for a negative speed, so it can be 1 here only because the
  // line also said forward: "speed 3 -20 forward" contradicts itself. "speed 3 -20 reverse"
  // passes.
  if (nSpeed < 0 && nDir == 1) return Fail(s, c, "a negative speed already means reverse");
  // The row is used without a null check, so the step count kept in LocoState must be one that
  // FindSpeedSteps knows. Counts from the line were checked in the loop above.
  const SpeedSteps* pRow = FindSpeedSteps(nSteps);
  const int nMagnitude = nSpeed < 0 ? -nSpeed : nSpeed;
  // The limit depends on the step count, so it can be checked only after all words are read; the
  // parse above allows up to 126 for any count.
  if (nMagnitude > pRow->nTop)
    return Fail(s, c, "speed " + std::to_string(nMagnitude) + " is above " + std::to_string(pRow->nTop) +
                          ", the top speed with " + std::to_string(nSteps) + " speed steps");
  RequestArgs r;
  r.nAddress = nAddr;
  r.nValue = pRow->nRequestMode;
  // Negative for reverse (Ferlane reads the sign), the direction word too
  // (Tramvel reads the magnitude and the direction).
  r.nValue2 = nDir ? nMagnitude : -nMagnitude;
  r.nDirection = nDir;
  const Outcome o = Simple(s, c, Req::SetSpeed, r);
  // Remembered only once the driver has accepted it, so a failed command does not change the steps
  // of the next one.
  if (o == Outcome::Ok) l.nSteps = nSteps;
  return o;
}

Outcome RunStop(Session& s, const Cmd& c) {
  RequestArgs r;
  if (c.xArgs.size() != 1 || !ParseLoco(c.xArgs[0], &r.nAddress)) return Usage(s, c);
  return Simple(s, c, Req::StopLoco, r);
}

Outcome RunLoco(Session& s, const Cmd& c) {
  RequestArgs r;
  if (c.xArgs.size() != 1 || !ParseLoco(c.xArgs[0], &r.nAddress)) return Usage(s, c);
  Round x = Request(s, c, Req::LocoInfo, r, c.sLabel);
  // The answer is also kept for RunFunction, which then needs no read of its own before changing a
  // function.
  for (const Event& e : x.xResponses) RememberLoco(s, e);
  return x.eOutcome;
}

// Before changing one function: what the others of its group are, read
// from the station when the driver can tell (Ferlane), else as dgi set them.
Outcome LearnFunctions(Session& s, const Cmd& c, int32_t nAddr) {
  LocoState& l = s.xLocos[nAddr];
  // Nothing to read when the functions are known already or the driver has no such request; the
  // caller then works from the stored bits.
  if (l.bFunctionsKnown || !s.xCore.GetDriver().Offers(Req::LocoInfo)) return Outcome::Ok;
  RequestArgs r;
  r.nAddress = nAddr;
  Round x = Request(s, c, Req::LocoInfo, r, c.sLabel + ": reading loco " + std::to_string(nAddr) + " first");
  for (const Event& e : x.xResponses) RememberLoco(s, e);
  // Only an interruption stops the caller. A failed read still ends in Ok, after a notice, so the
  // function command is sent anyway.
  if (x.eOutcome == Outcome::Interrupted) return x.eOutcome;
  if (!l.bFunctionsKnown)
    s.xConsole.Out().Info("loco " + std::to_string(nAddr) + ": its functions are not known; the others of the group are sent as off");
  return Outcome::Ok;
}

Outcome RunFunction(Session& s, const Cmd& c) {
  const auto& a = c.xArgs;
  int32_t nAddr = 0, nFn = 0;
  // "all" leaves nFn at 0; the group choice made from nFn below is then not used.
  const bool bAll = a.size() == 3 && a[1] == "all";
  if (a.size() != 3 || !ParseLoco(a[0], &nAddr) || (!bAll && !ParseInt(a[1], 0, 12, &nFn)) ||
      !OneOf(a[2], {"on", "off"}))
    return Usage(s, c);
  const bool bOn = a[2] == "on";
  LocoState& l = s.xLocos[nAddr];
  // "all" sets or clears every one of the 13 bits, so what they were before does not matter and
  // the read is spared.
  if (!bAll) {
    const Outcome o = LearnFunctions(s, c, nAddr);
    if (o != Outcome::Ok) return o;
  }
  // One bit is changed in the full set, since a group is sent as a whole. With F0 and F2 on
  // (0x0005), "f 3 6 on" has mask 0x0040 and gives 0x0045.
  const uint32_t nMask = bAll ? 0x1FFFu : (1u << nFn);
  const uint32_t nBits = bOn ? (l.nFunctions | nMask) : (l.nFunctions & ~nMask);
  RequestArgs r;
  r.nAddress = nAddr;
  r.nValue = static_cast<int32_t>(nBits);
  Outcome o = Outcome::Ok;
  // A driver with the combined export gets one request and is expected to answer three times.
  // Without it, "all" becomes three group requests in turn.
  if (bAll && s.xCore.GetDriver().Offers(Req::SetF0F12)) {
    o = Request(s, c, Req::SetF0F12, r, c.sLabel, true, 3).eOutcome;  // one response per group
  } else {
    const Req xGroups[3] = {Req::SetF0F4, Req::SetF5F8, Req::SetF9F12};
    // F0 to F4, F5 to F8 and F9 to F12 are separate groups; F6 therefore goes out with SetF5F8
    // alone.
    const Req eOne = nFn <= 4 ? Req::SetF0F4 : nFn <= 8 ? Req::SetF5F8 : Req::SetF9F12;
    for (Req g : xGroups) {
      // Skips the groups a single function does not touch, and the remaining groups once one has
      // failed or was interrupted.
      if ((!bAll && g != eOne) || o != Outcome::Ok) continue;
      o = Simple(s, c, g, r);
    }
  }
  // The stored bits change only after success, because the next function command builds its group
  // from them.
  if (o == Outcome::Ok) {
    l.nFunctions = nBits;
    s.xConsole.Out().Info("loco " + std::to_string(nAddr) + ": functions on: " + FunctionList(nBits));
  }
  return o;
}

Outcome RunPom(Session& s, const Cmd& c) {
  RequestArgs r;
  const auto& a = c.xArgs;
  // The loco address takes nAddress here, so the CV goes into nCV. The programming-track requests
  // have no loco and carry the CV in nAddress instead.
  if (a.size() != 3 || !ParseLoco(a[0], &r.nAddress) || !ParseInt(a[1], 1, 1024, &r.nCV) ||
      !ParseInt(a[2], 0, 255, &r.nValue))
    return Usage(s, c);
  return Simple(s, c, Req::OperationModeProgramming, r);
}

// ---- accessories and detectors -------------------------------------------------------------

constexpr int kPulseMs = 200;

Outcome RunAccessory(Session& s, const Cmd& c) {
  const auto& a = c.xArgs;
  RequestArgs r;
  if (a.empty() || a.size() > 3 || !ParseInt(a[0], 1, 65535, &r.nAddress)) return Usage(s, c);
  // The number alone asks for the position; nothing is switched.
  if (a.size() == 1) return Simple(s, c, Req::AccessoryInfo, r);
  if (OneOf(a[1], {"straight", "0"}))
    r.nValue = 0;
  else if (OneOf(a[1], {"thrown", "1"}))
    r.nValue = 1;
  else
    return Usage(s, c);
  // Without a third word the driver's profile decides whether the output is pulsed. "on" and "off"
  // both turn the pulse off, "pulse" forces it.
  bool bPulse = s.xProfile.bPulseAccessories;
  r.nValue2 = 1;
  if (a.size() == 3) {
    if (!OneOf(a[2], {"on", "off", "pulse"})) return Usage(s, c);
    bPulse = a[2] == "pulse";
    r.nValue2 = a[2] == "off" ? 0 : 1;
  }
  const Outcome o = Simple(s, c, Req::SetAccessory, r);
  // A pulse needs its second half only when the first request was accepted. A plain "on" or "off"
  // is complete here.
  if (o != Outcome::Ok || !bPulse) return o;
  // The output goes off again, as a push button does: coils that have no
  // end switch must not stay powered.
  if (s.xConsole.WaitFor(nullptr, kPulseMs, "") == Console::WaitEnd::Interrupted) return Outcome::Interrupted;
  // Same accessory and same position, with the output word now 0. The command's result is that of
  // this second request.
  r.nValue2 = 0;
  return Request(s, c, Req::SetAccessory, r, c.sLabel + " (output off)").eOutcome;
}

Outcome RunDetector(Session& s, const Cmd& c) {
  RequestArgs r;
  if (c.xArgs.size() != 1 || !ParseInt(c.xArgs[0], 1, 65535, &r.nAddress)) return Usage(s, c);
  return Simple(s, c, Req::DetectorInfo, r);
}

// ---- the programming track ----------------------------------------------------------------

// After a read or write: the result request, repeated while the station
// is still busy (Ferlane) until the programming time-out.
Outcome ProgResult(Session& s, const Cmd& c, int32_t nCv, int nWritten) {
  // A steady clock, so a change of the system time can't stretch or cut the programming time-out.
  // All polls share this one start.
  const auto tStart = std::chrono::steady_clock::now();
  const std::string sProgress = c.sLabel + ": waiting for the programming track";
  RequestArgs r;
  r.nAddress = nCv;
  for (;;) {
    const auto nSpent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart);
    // Goes negative once the time is used up; the request below still gets at least 1000 ms, so a
    // last poll has a fair chance of an answer.
    const int nLeft = s.nProgTimeoutMs - static_cast<int>(nSpent.count());
    Round x = Request(s, c, Req::CVResult, r, c.sLabel, false, 1, std::max(nLeft, 1000), sProgress);
    // With no responses, Request has already reported why, so nothing is added. A response that
    // reports a failure goes on to be examined.
    if (x.eOutcome == Outcome::Interrupted || x.xResponses.empty()) return x.eOutcome;
    const Event& e = x.xResponses.back();
    if (e.xRecord.nCompletion == DGI_COMP_PROG_ERR && s.xProfile.bPollCvResult) {
      // The completion is the same for "busy", "no decoder" and "short";
      // Ferlane's error display names the station's last error answer.
      const std::string sLast = s.xCore.Capture(Display::Error);
      // No error text is taken as busy too, so the poll goes on until the time is up rather than
      // failing without a reason.
      const bool bBusy = sLast.empty() || sLast.find("BUSY") != std::string::npos;
      // nLeft was measured before this request, so the loop may run past the time-out by one
      // request and one pause.
      if (bBusy && nLeft > 0) {
        // The pause spaces out the polls while the console goes on handling what arrives.
        if (s.xConsole.WaitFor(nullptr, 300, sProgress) == Console::WaitEnd::Interrupted) return Outcome::Interrupted;
        continue;
      }
      // The polls run without echo, so the busy answers in between stay off the output and only
      // the one that ends the loop is shown.
      s.xConsole.Out().ShowEvent(e);
      if (bBusy) return Fail(s, c, "the station was still busy after " + std::to_string(s.nProgTimeoutMs / 1000) + " s");
      const std::string sWhy = RcvText(sLast);
      return Fail(s, c, sWhy.empty() ? sLast : sWhy + " (" + sLast + ")");
    }
    s.xConsole.Out().ShowEvent(e);
    if (x.eOutcome != Outcome::Ok) return Fail(s, c, FailureText(s, e));
    // A request can complete well and still bring another kind of answer. The entry holds a CV
    // value only for this completion and receive code, so both are checked before it is read.
    const bool bCv = e.xRecord.nCompletion == DGI_COMP_OK_RD && e.xRecord.nRcvCode == RCV_SRVC_MODE_RESP_DIRECT_CV;
    if (!bCv) return Fail(s, c, "the station gave no CV value");
    const int nValue = e.xRecord.xEntry[0].sValue;
    // nWritten is -1 after a read, when there is nothing to compare. After a write the value read
    // back must match: writing 5 and getting 4 is a failure.
    if (nWritten >= 0 && nValue != nWritten)
      return Fail(s, c, "the decoder holds " + std::to_string(nValue) + " after writing " + std::to_string(nWritten));
    return Outcome::Ok;
  }
}

Outcome RunCv(Session& s, const Cmd& c) {
  const auto& a = c.xArgs;
  RequestArgs r;
  // Reading takes two rounds: the first starts it, and ProgResult fetches the value. If the first
  // fails, no result is asked for, as it could belong to an earlier read.
  if (a.size() == 2 && a[0] == "read" && ParseInt(a[1], 1, 1024, &r.nAddress)) {
    Round x = Request(s, c, Req::DirectCVRead, r, c.sLabel, true, 1, s.nProgTimeoutMs, c.sLabel);
    if (x.eOutcome != Outcome::Ok) return x.eOutcome;
    return ProgResult(s, c, r.nAddress, -1);
  }
  if (a.size() == 3 && a[0] == "write" && ParseInt(a[1], 1, 1024, &r.nAddress) && ParseInt(a[2], 0, 255, &r.nValue)) {
    Round x = Request(s, c, Req::DirectCVWrite, r, c.sLabel, true, 1, s.nProgTimeoutMs, c.sLabel);
    if (x.eOutcome != Outcome::Ok) return x.eOutcome;
    // Only Ferlane's result request reports a write; Tramvel's tells the
    // last read, so its write is done with its own answer.
    if (!s.xProfile.bPollCvResult) return Outcome::Ok;
    return ProgResult(s, c, r.nAddress, r.nValue);
  }
  return Usage(s, c);
}

Outcome RunService(Session& s, const Cmd& c) {
  if (c.xArgs.size() != 1 || !OneOf(c.xArgs[0], {"enter", "exit"})) return Usage(s, c);
  return Simple(s, c, c.xArgs[0] == "enter" ? Req::EnterServiceMode : Req::ExitServiceMode);
}

// ---- the station ---------------------------------------------------------------------------

Outcome RunPower(Session& s, const Cmd& c) {
  if (c.xArgs.size() != 1 || !OneOf(c.xArgs[0], {"on", "off"})) return Usage(s, c);
  return Simple(s, c, c.xArgs[0] == "on" ? Req::Resume : Req::PowerOff);
}

Outcome RunEstop(Session& s, const Cmd& c) { return c.xArgs.empty() ? Simple(s, c, Req::EmergencyStop) : Usage(s, c); }
Outcome RunStatus(Session& s, const Cmd& c) { return c.xArgs.empty() ? Simple(s, c, Req::Status) : Usage(s, c); }

Outcome RunVersion(Session& s, const Cmd& c) {
  if (!c.xArgs.empty()) return Usage(s, c);
  Round x = Request(s, c, Req::Version, {}, c.sLabel);
  for (const Event& e : x.xResponses)
    if (e.xRecord.nCompletion == DGI_COMP_NONE)
      s.xConsole.Out().Info(DriverName(s) + " answers no version request; 'display server' shows the station's version");
  return x.eOutcome;
}

// ---- diagnostics ------------------------------------------------------------------------------

Outcome RunDisplay(Session& s, const Cmd& c) {
  if (c.xArgs.size() != 1) return Usage(s, c);
  for (const DisplayExport& d : kDisplayExports) {
    // The word is looked up in the table of displays; one that is not there falls out of the loop
    // to the usage text.
    if (c.xArgs[0] != d.sWord) continue;
    if (!s.xCore.Show(d.eDisplay)) return Fail(s, c, "not offered by " + DriverName(s) + " (it has no " + d.sExport + ")");
    s.xConsole.Drain();
    return Outcome::Ok;
  }
  return Usage(s, c);
}

Outcome RunErrors(Session& s, const Cmd& c) {
  // There is no "off": the only word accepted is "on".
  if (c.xArgs.size() != 1 || c.xArgs[0] != "on") return Usage(s, c);
  if (!s.xCore.EnableErrorDisplay()) return Fail(s, c, "not offered by " + DriverName(s));
  s.xConsole.Out().Info("the driver now shows its interface errors as boxes (until it is unloaded)");
  return Outcome::Ok;
}

// ---- the session ----------------------------------------------------------------------------------

Outcome RunWait(Session& s, const Cmd& c) {
  int nMs = 0;
  if (c.xArgs.size() != 1 || !ParseDuration(c.xArgs[0], &nMs)) return Usage(s, c);
  // With no condition to wait for, running out of time is the normal end, so anything but an
  // interruption is Ok.
  return s.xConsole.WaitFor(nullptr, nMs, "") == Console::WaitEnd::Interrupted ? Outcome::Interrupted : Outcome::Ok;
}

Outcome RunWatch(Session& s, const Cmd& c) {
  // -1 stands for no time limit. It also lets console input end the wait, through the last
  // argument of WaitFor.
  int nMs = -1;
  if (c.xArgs.size() > 1 || (c.xArgs.size() == 1 && !ParseDuration(c.xArgs[0], &nMs))) return Usage(s, c);
  // The hint is for a person reading along, so it is left out of the other output formats.
  if (nMs < 0 && s.xConsole.Out().GetFormat() == Format::Text)
    s.xConsole.Out().Info("watching for messages (Enter or the next command ends it, Ctrl-C stops dgi)");
  const Console::WaitEnd e = s.xConsole.WaitFor(nullptr, nMs, "", nMs < 0);
  return e == Console::WaitEnd::Interrupted ? Outcome::Interrupted : Outcome::Ok;
}

Outcome RunHelp(Session& s, const Cmd& c) {
  if (c.xArgs.size() > 1) return Usage(s, c);
  s.xConsole.Out().Text(HelpText(&s.xCore.GetDriver(), c.xArgs.empty() ? "" : c.xArgs[0]));
  return Outcome::Ok;
}

Outcome RunEcho(Session& s, const Cmd& c) {
  // The words as written, not lower-cased.
  const size_t nAt = c.sLabel.find(' ');
  // Takes what follows the first blank of the label. Runs of blanks are already reduced to one
  // there, and "echo" alone prints an empty line. A '#' or ';' can't be part of the text, since
  // RunLine cuts there first.
  s.xConsole.Out().Info(nAt == std::string::npos ? std::string() : c.sLabel.substr(nAt + 1));
  return Outcome::Ok;
}

Outcome RunQuit(Session& s, const Cmd& c) { return c.xArgs.empty() ? Outcome::Quit : Usage(s, c); }

// ---- the table ---------------------------------------------------------------------------------------

#define NONE {}, 0
// The row order is the order of the help list. The number after the braces must equal the exports
// listed in them, as Offered looks at no more than that; NONE fills both fields for commands that
// need no export.
constexpr Command kCommands[] = {
    {"power", "", "on|off", "track power on (resume operations) or off", {Req::Resume, Req::PowerOff}, 2, RunPower},
    {"estop", "", "", "emergency stop: every locomotive stops at once", {Req::EmergencyStop}, 1, RunEstop},
    {"speed", "drive", "ADDR SPEED [forward|reverse] [14|27|28|128]",
     "drive locomotive ADDR (0-9999) at SPEED; a negative SPEED is reverse; speed steps default to 128 "
     "(then the last used)",
     {Req::SetSpeed}, 1, RunSpeed},
    {"stop", "", "ADDR", "stop locomotive ADDR at once", {Req::StopLoco}, 1, RunStop},
    {"f", "fn function", "ADDR N|all on|off",
     "function N (0-12) of locomotive ADDR on or off; its other functions stay as they are",
     {Req::SetF0F4}, 1, RunFunction},
    {"loco", "", "ADDR", "what the station knows of locomotive ADDR: speed, direction, steps, functions",
     {Req::LocoInfo}, 1, RunLoco},
    {"acc", "turnout accinfo", "N [straight|thrown [pulse|on|off]]",
     "set accessory N (Ferlane: its output on, then off after 0.2 s; 'on' or 'off' alone); "
     "without a position: read its position",
     {Req::SetAccessory, Req::AccessoryInfo}, 2, RunAccessory},
    {"detector", "det", "N", "detector input N and the three beside it: free or occupied", {Req::DetectorInfo}, 1,
     RunDetector},
    {"cv", "", "read CV | write CV VALUE",
     "read or write a CV on the programming track (can take a while)", {Req::DirectCVRead, Req::DirectCVWrite}, 2,
     RunCv},
    {"pom", "", "ADDR CV VALUE", "write a CV of locomotive ADDR on the main track (operation mode)",
     {Req::OperationModeProgramming}, 1, RunPom},
    {"service", "", "enter|exit", "enter or leave service mode", {Req::EnterServiceMode, Req::ExitServiceMode}, 2,
     RunService},
    {"status", "", "", "the station's status: power, emergency stop, service mode", {Req::Status}, 1, RunStatus},
    {"version", "", "", "ask the station for its version", {Req::Version}, 1, RunVersion},
    {"display", "show", "server|status|stats|error|rcv|cmdfifo",
     "the driver's diagnostics as text: the station found, statistics, the last error, the traffic", NONE,
     RunDisplay},
    {"errors", "", "on", "let the driver report interface errors as they happen (stays on)", NONE, RunErrors},
    {"wait", "", "DURATION", "wait (500, 500ms, 2s), printing whatever arrives", NONE, RunWait},
    {"watch", "", "[DURATION]",
     "print messages as they arrive, for DURATION or until Enter (on a terminal) or the next input line", NONE,
     RunWatch},
    {"echo", "", "TEXT", "print TEXT (a script says what it does)", NONE, RunEcho},
    {"help", "?", "[COMMAND]", "this list, or one command", NONE, RunHelp},
    {"quit", "exit q", "", "stop the driver and leave", NONE, RunQuit},
};
#undef NONE

// Names and aliases must match in full and in lower case; callers lower the word first. The first
// row that matches wins, so a new alias must not repeat a name or alias already in use.
const Command* FindCommand(const std::string& sWord) {
  for (const Command& c : kCommands) {
    if (sWord == c.sName) return &c;
    for (const std::string& sAlias : Words(c.sAliases))
      if (sWord == sAlias) return &c;
  }
  return nullptr;
}

bool Offered(const Driver* pDrv, const Command& c) {
  // With no driver loaded nothing is marked as missing. The result only feeds the help text: a
  // command is run regardless, and Request reports a missing export.
  if (pDrv == nullptr || c.nNbNeeds == 0) return true;
  for (int i = 0; i < c.nNbNeeds; ++i)
    if (pDrv->Offers(c.xNeeds[i])) return true;
  return false;
}

std::string HelpLine(const Driver* pDrv, const Command& c) {
  std::string s = std::string("  ") + c.sName + (c.sArgs[0] ? " " : "") + c.sArgs;
  // Help texts start in column 46. "  stop ADDR" has 11 characters and gets 35 blanks; the 51 of
  // "speed" are too long, so its text moves to the next line.
  s = s.size() < 46 ? s + std::string(46 - s.size(), ' ') : s + "\n" + std::string(46, ' ');
  s += c.sHelp;
  if (!Offered(pDrv, c)) s += " [not offered by this driver]";
  return s;
}

Outcome RunOne(Session& s, const std::string& sText) {
  std::vector<std::string> xWords = Words(sText);
  // An empty piece is no error, so blank lines, comment lines and a doubled ';' pass quietly.
  if (xWords.empty()) return Outcome::Ok;
  std::string sLabel;
  // The label is built before the words are lowered: messages show the command as typed, and
  // RunEcho takes its text from it.
  for (const std::string& w : xWords) sLabel += (sLabel.empty() ? "" : " ") + w;
  for (std::string& w : xWords) w = Lower(w);
  const Command* pDef = FindCommand(xWords[0]);
  if (pDef == nullptr) {
    s.xConsole.Out().Error(sLabel, "unknown command '" + xWords[0] + "' (help lists the commands)");
    return Outcome::Failed;
  }
  Cmd c{pDef, {xWords.begin() + 1, xWords.end()}, sLabel};
  s.xConsole.NewCommand();
  return pDef->fnRun(s, c);
}

}  // namespace

// Carriage return counts as a blank, so a line from a file with CR LF endings leaves no stray
// character on its last word. No empty words are returned.
std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> x;
  std::string w;
  for (char ch : s) {
    if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
      if (!w.empty()) x.push_back(w);
      w.clear();
    } else {
      w += ch;
    }
  }
  if (!w.empty()) x.push_back(w);
  return x;
}

std::string HelpText(const Driver* pDrv, const std::string& sTopic) {
  if (!sTopic.empty()) {
    const Command* pDef = FindCommand(Lower(sTopic));
    // An unknown topic is answered with text like any other, so the help command still ends in Ok.
    if (pDef == nullptr) return "no command '" + sTopic + "'; help lists the commands";
    std::string s = HelpLine(pDrv, *pDef);
    if (pDef->sAliases[0]) s += std::string("\n  also: ") + pDef->sAliases;
    return s;
  }
  std::string s = "commands (several on one line with ';', '#' starts a comment):";
  for (const Command& c : kCommands) s.append("\n").append(HelpLine(pDrv, c));
  return s;
}

Outcome RunLine(Session& s, const std::string& sLine) {
  // Everything from the first '#' is cut before the line is split, so a ';' inside a comment
  // starts no command. Without a '#', find gives npos and the whole line is kept.
  std::string sText = sLine.substr(0, sLine.find('#'));
  size_t nStart = 0;
  Outcome eLine = Outcome::Ok;
  for (;;) {
    const size_t nEnd = sText.find(';', nStart);
    // In "power on; stop 3" the ';' is at 8: the first piece is characters 0 to 7, the second
    // starts at 9, and its leading blank is dropped by Words.
    const std::string sOne = sText.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
    const Outcome o = RunOne(s, sOne);
    // Empty pieces get no Done line, nor do commands that quit or were interrupted.
    if (!Words(sOne).empty() && o != Outcome::Quit && o != Outcome::Interrupted) {
      // A failure does not stop the line: the commands after it still run, but the line as a whole
      // stays Failed. bAnyFailed carries the same news beyond this line.
      if (o == Outcome::Failed) {
        s.bAnyFailed = true;
        eLine = Outcome::Failed;
      }
      std::vector<std::string> xW = Words(sOne);
      std::string sLabel;
      for (const std::string& w : xW) sLabel += (sLabel.empty() ? "" : " ") + w;
      s.xConsole.Out().Done(sLabel, o == Outcome::Ok);
    }
    if (o == Outcome::Quit) s.bQuit = true;
    if (o == Outcome::Interrupted) s.bInterrupted = true;
    // Leaving or an interruption drops the rest of the line and takes the place of an earlier
    // failure as the result; that failure is still recorded in bAnyFailed.
    if (o == Outcome::Quit || o == Outcome::Interrupted) return o;
    if (nEnd == std::string::npos) return eLine;
    nStart = nEnd + 1;
  }
}

}  // namespace dgi
