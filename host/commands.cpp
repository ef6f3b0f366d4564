// Commands: argument parsing helpers, the request round trip, one run
// function per command, the command table, help, and the line runner.
#include "commands.h"

#include <charconv>
#include <chrono>
#include <cstring>
#include <iterator>

#include "decode.h"
#include "failure.h"
#include "json.h"

namespace dgi {

namespace {

// ---- parsing -----------------------------------------------------------------------

// A whole number as written, whatever its size (within 64 bits).
bool ParseNumber(const std::string& s, int64_t* pOut) {
  int64_t n = 0;
  const char* pEnd = s.data() + s.size();
  const auto r = std::from_chars(s.data(), pEnd, n);
  // Both tests are needed: from_chars stops at the first character that does not fit, so "12x"
  // parses as 12 and only the end pointer shows the rest. An empty word, a leading '+' and a value
  // beyond 64 bits fail too, and *pOut is then left as it was.
  if (r.ec != std::errc() || r.ptr != pEnd) return false;
  *pOut = n;
  return true;
}

bool ParseInt(const std::string& s, long nMin, long nMax, int32_t* pOut) {
  long n = 0;
  const char* pEnd = s.data() + s.size();
  const auto r = std::from_chars(s.data(), pEnd, n);
  // The range is tested while the value is still a long, so the later cast to 32 bits cannot
  // change it as long as the caller's limits fit an int32_t.
  if (r.ec != std::errc() || r.ptr != pEnd || n < nMin || n > nMax) return false;
  *pOut = static_cast<int32_t>(n);
  return true;
}

// "500", "500ms", "2s", "1.5s", "1m" to milliseconds.
bool ParseDuration(const std::string& s, int* pMs) {
  // Splits the word into a leading run of digits and dots and a unit. A sign is no part of that
  // run, so no negative duration comes out; RunWatch relies on this when it uses -1 for "no
  // duration given". "1.5s" gives 1.5 and "s", hence 1500.
  size_t nDigits = 0;
  while (nDigits < s.size() && (std::isdigit(static_cast<unsigned char>(s[nDigits])) || s[nDigits] == '.')) ++nDigits;
  if (nDigits == 0) return false;
  double f = 0;
  const auto r = std::from_chars(s.data(), s.data() + nDigits, f);
  // A second dot ends the number early: "1.2.3" parses as 1.2 with the pointer short of nDigits,
  // and is refused instead of being cut.
  if (r.ec != std::errc() || r.ptr != s.data() + nDigits) return false;
  const std::string sUnit = s.substr(nDigits);
  double fScale = 0;
  if (sUnit.empty() || sUnit == "ms") fScale = 1;
  else if (sUnit == "s") fScale = 1000;
  else if (sUnit == "m" || sUnit == "min") fScale = 60000;
  else return false;
  const double fMs = f * fScale;
  // At most 24 hours, 86400000 ms, which keeps the cast to int in range. Fractions of a
  // millisecond are dropped by that cast, so "0.5" becomes 0.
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
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Cmd;
using RunFn = Outcome (*)(Session&, const Cmd&);

// The numbers a command takes, as its help tells them for a driver.
enum class Ranges { None, Loco, Function, Accessory, Detector, Cv, Pom };

// One row of the command table. nNbNeeds must equal the number of requests filled into xNeeds, and
// 0 marks a command that needs no export. The first need is the one named when the driver offers
// none of them.
struct Command {
  const char* sName;
  const char* sAliases;  // blank-separated, may be ""
  const char* sArgs;
  const char* sHelp;
  Req xNeeds[3];  // exports the command uses (any one suffices)
  int nNbNeeds;
  RunFn fnRun;
  Ranges eRanges;
};

// One command as typed, built by RunOne. The arguments are lower-cased for matching, while sLabel
// keeps the case, since it is echoed in results and RunEcho prints from it.
struct Cmd {
  const Command* pDef;
  std::vector<std::string> xArgs;  // the words after the name, lower case
  std::string sLabel;              // the command as written, blanks tidied
};

// ---- results -----------------------------------------------------------------------

// A failed command, told once: a JSON error line, and a line on stderr
// unless the response line on the same screen said it (bSaidInLine).
Outcome Fail(Session& s, const Cmd& c, const Failure& f, bool bSaidInLine = false) {
  // The last argument asks for the stderr line. It is false only when the response line already
  // told the failure and the same screen shows both; with the output going elsewhere the user
  // would otherwise see nothing. Failed is returned so that a caller can report and leave in one
  // statement.
  s.xConsole.Out().Error(c.sLabel, f, s.sWhere, !(bSaidInLine && s.xConsole.SameScreen()));
  return Outcome::Failed;
}

Outcome Usage(Session& s, const Cmd& c) {
  return Fail(s, c, {Reason::Usage, std::string("usage: ") + c.pDef->sName + " " + c.pDef->sArgs});
}

bool Succeeded(const Session& s, const Event& e) {
  // Two tests, because a request can complete normally while the decoded record still reports a
  // failure.
  return CompletionOk(e.xRecord.nCompletion) && !DecodeResponse(s.xProfile, e).bFailure;
}

Event ResponseEvent(const DgiResponse& r, Req eReq, const RequestArgs& a, const std::string& sLabel) {
  // Joins the record with the request that caused it. Later steps depend on this: RememberLoco
  // takes the locomotive's address from xArgs, not from the record. The tag comes from word 1 of
  // the record's command tag.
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

// ---- numbers ---------------------------------------------------------------------------

const WebLimits& Limits(const Session& s) { return s.xProfile.xWebLimits; }

// A number word: *pOut when it is one within [nMin, nMax]; else the
// command fails, as a usage error (not a number) or as out of range.
bool Number(Session& s, const Cmd& c, const std::string& sWord, const char* sWhat, int32_t nMin, int32_t nMax,
            int32_t* pOut, const std::string& sNote = "") {
  // Kept in 64 bits until the range is checked: 4294967297 would become 1 if it were narrowed
  // first, and address the wrong item. On false the failure has already been told, so callers just
  // return Failed and add no message of their own.
  int64_t n = 0;
  if (!ParseNumber(sWord, &n)) {
    Usage(s, c);
    return false;
  }
  if (n < nMin || n > nMax) {
    Fail(s, c, OutOfRange(sWhat, n, nMin, nMax, s.xProfile, sNote));
    return false;
  }
  *pOut = static_cast<int32_t>(n);
  return true;
}

bool LocoNumber(Session& s, const Cmd& c, const std::string& sWord, int32_t* pOut) {
  return Number(s, c, sWord, "locomotive address", Limits(s).nLocoMin, Limits(s).nLocoMax, pOut);
}

// A turnout or an input to read: Ferlane reads both through one request,
// by number; elsewhere only what the request names.
bool ReadableNumber(const Session& s, Req eReq, int64_t n) {
  // Works on the 64-bit value so that InfoNumber can test before it narrows. With shared numbers
  // either range is accepted whichever command asked, so a detector command may read a turnout and
  // the other way round.
  const WebLimits& l = Limits(s);
  const bool bTurnout = n >= l.nTurnoutMin && n <= l.nTurnoutReadMax;
  const bool bInput = n >= l.nInputMin && n <= l.nInputMax;
  if (s.xProfile.bSharedInfoNumbers) return bTurnout || bInput;
  return eReq == Req::AccessoryInfo ? bTurnout : bInput;
}

bool InfoNumber(Session& s, const Cmd& c, const std::string& sWord, Req eReq, int32_t* pOut) {
  int64_t n = 0;
  if (!ParseNumber(sWord, &n)) {
    Usage(s, c);
    return false;
  }
  if (ReadableNumber(s, eReq, n)) {
    *pOut = static_cast<int32_t>(n);
    return true;
  }
  const WebLimits& l = Limits(s);
  // The hint for an out-of-range number names the other command's range, since with shared numbers
  // those are readable too. It stays empty for a driver that keeps the two apart.
  const std::string sOther =
      s.xProfile.bSharedInfoNumbers
          ? (eReq == Req::AccessoryInfo ? "numbers " + std::to_string(l.nInputMin) + " to " +
                                              std::to_string(l.nInputMax) + " read feedback inputs"
                                        : "numbers " + std::to_string(l.nTurnoutMin) + " to " +
                                              std::to_string(l.nTurnoutReadMax) + " read a turnout's position")
          : "";
  if (eReq == Req::AccessoryInfo)
    Fail(s, c,
         OutOfRange("turnout", n, l.nTurnoutMin, l.nTurnoutReadMax, s.xProfile,
                    "the turnouts whose position it reads back" + (sOther.empty() ? "" : "; " + sOther)));
  else Fail(s, c, OutOfRange("detector input", n, l.nInputMin, l.nInputMax, s.xProfile, sOther));
  return false;
}

// Starts as Failed with no responses, which is what the early exits of Request return. An empty
// xResponses therefore tells a caller that there is nothing to judge and that any failure has
// already been reported.
struct Round {
  Outcome eOutcome = Outcome::Failed;
  std::vector<Event> xResponses;
};

// One request through the core: queued, its responses awaited (printed
// as they come when bEcho), and judged. Without bEcho, or for a failed
// response without bTellFailures, the caller prints the response and
// tells the failure itself.
Round Request(Session& s, const Cmd& c, Req eReq, const RequestArgs& a, const std::string& sLabel, bool bEcho = true,
              int nExpected = 1, int nTimeoutMs = -1, const std::string& sProgress = "", bool bTellFailures = true) {
  Round r;
  // Refused at once: waiting would only end in "no answer".
  if (s.bEmulation && EmulationCannot(s.xProfile, eReq)) {
    Fail(s, c, EmulationRefusal(eReq));
    return r;
  }
  // Two different refusals follow. Not offered means the driver lacks the export; not queued means
  // it has the export but did not take the call, and eRefusal says why. Neither leaves a tag to
  // wait for.
  const HostCore::Submitted q = s.xCore.Submit(eReq, a, sLabel, bEcho, nExpected, bTellFailures);
  if (!q.bOffered) {
    Fail(s, c, NotOffered(s.xCore.GetDriver(), eReq));
    return r;
  }
  if (!q.bQueued) {
    Fail(s, c, RefusalFailure(q.eRefusal));
    return r;
  }
  // -1 stands for the session's ordinary time-out; 0 or more is the caller's own limit.
  // TimeoutFailure below is told which of the two ran out, as the wording differs.
  const int nWait = nTimeoutMs >= 0 ? nTimeoutMs : s.nTimeoutMs;
  const Console::WaitEnd eEnd =
      s.xConsole.WaitFor([&] { return s.xCore.Done(q.nTag); }, nWait, sProgress.empty() ? sLabel : sProgress);
  if (eEnd == Console::WaitEnd::Interrupted) {
    // This wait is over, so the tag is given up here and in the time-out branch below; Take is
    // reached only after Done.
    s.xCore.Forget(q.nTag);
    r.eOutcome = Outcome::Interrupted;
    return r;
  }
  if (eEnd != Console::WaitEnd::Done) {
    s.xCore.Forget(q.nTag);
    // An own time-out is the programming track's.
    Fail(s, c, TimeoutFailure(nWait, nTimeoutMs >= 0));
    return r;
  }
  // The responses are all collected even after a bad one, but bOk lets only the first failure be
  // told. If the second and third of three responses fail, Fail is called once and the round is
  // Failed.
  bool bOk = true;
  for (const DgiResponse& x : s.xCore.Take(q.nTag)) {
    r.xResponses.push_back(ResponseEvent(x, eReq, a, sLabel));
    const bool bThis = Succeeded(s, r.xResponses.back());
    // Its line is on stdout already; the first failure is the command's.
    if (!bThis && bOk && bEcho && bTellFailures) Fail(s, c, ResponseFailure(s.xProfile, r.xResponses.back()), true);
    bOk = bOk && bThis;
  }
  r.eOutcome = bOk ? Outcome::Ok : Outcome::Failed;
  return r;
}

Outcome Simple(Session& s, const Cmd& c, Req eReq, const RequestArgs& a = {}) {
  // For commands that need nothing from the responses: default time-out, one response, echoed as
  // it comes, failures told by Request.
  return Request(s, c, eReq, a, c.sLabel).eOutcome;
}

// ---- locomotives -------------------------------------------------------------------------

void RememberLoco(Session& s, const Event& e) {
  // Only a completed read that carries normal locomotive data may change what is remembered; other
  // responses leave the entry as it was.
  if (e.xRecord.nCompletion != DGI_COMP_OK_RD || e.xRecord.nRcvCode != RCV_NORMAL_LOCO_INFO) return;
  // The emulation's answer is one fixed record, not this loco's functions.
  if (s.bEmulation && EmulationFixed(s.xProfile, RCV_NORMAL_LOCO_INFO)) return;
  const DgiEntry& x = e.xRecord.xEntry[0];
  LocoState& l = s.xLocos[e.xArgs.nAddress];
  // Bit n stands for function n, and a function counts as on only if its bit is set in both words.
  // 0x0013 and 0x0011 give 0x0011, functions 0 and 4. The mask 0x1FFF keeps the 13 bits of
  // functions 0 to 12.
  l.nFunctions = static_cast<uint16_t>(x.sValue2) & static_cast<uint16_t>(x.sValue3) & 0x1FFF;
  l.bFunctionsKnown = true;
}

Outcome RunSpeed(Session& s, const Cmd& c) {
  const auto& a = c.xArgs;
  int32_t nAddr = 0;
  int64_t nSpeed = 0;
  // The speed must be a number before anything else is looked at; its range can be checked only
  // further down, once the number of speed steps is settled.
  if (a.size() < 2 || a.size() > 4 || !ParseNumber(a[1], &nSpeed)) return Usage(s, c);
  if (!LocoNumber(s, c, a[0], &nAddr)) return Outcome::Failed;
  LocoState& l = s.xLocos[nAddr];
  int nSteps = l.nSteps;
  // The sign sets the first guess and the words that follow may override it. The optional words
  // come in any order, and when one kind is given twice the last one counts.
  int nDir = nSpeed < 0 ? 0 : 1;
  for (size_t i = 2; i < a.size(); ++i) {
    int32_t n = 0;
    if (OneOf(a[i], {"forward", "fwd", "f"})) nDir = 1;
    else if (OneOf(a[i], {"reverse", "rev", "r"})) nDir = 0;
    else if (ParseInt(a[i], 14, 128, &n) && FindSpeedSteps(n) != nullptr) nSteps = n;
    else return Usage(s, c);
  }
  // "-20 reverse" is accepted as saying the same thing twice, while "-20 forward" contradicts
  // itself and is refused.
  if (nSpeed < 0 && nDir == 1) return Fail(s, c, {Reason::Usage, "a negative speed already means reverse"});
  if (Limits(s).bOnly128Steps && nSteps != 128)
    return Fail(s, c,
                {Reason::NotOffered, std::string(s.xProfile.sTitle) + " drives every locomotive with 128 speed steps"});
  const SpeedSteps* pRow = FindSpeedSteps(nSteps);
  const int64_t nMagnitude = nSpeed < 0 ? -nSpeed : nSpeed;
  // The top speed depends on the step mode, so the remembered or newly given mode has to be known
  // first. The test is made in 64 bits, ahead of the cast to nValue2.
  if (nMagnitude > pRow->nTop)
    return Fail(s, c,
                {Reason::OutOfRange, "speed " + std::to_string(nSpeed) + " is above " + std::to_string(pRow->nTop) +
                                         ", the top speed with " + std::to_string(nSteps) + " speed steps (-" +
                                         std::to_string(pRow->nTop) + " to " + std::to_string(pRow->nTop) +
                                         "; a negative speed is reverse)"});
  RequestArgs r;
  r.nAddress = nAddr;
  r.nValue = pRow->nRequestMode;
  // Negative for reverse (Ferlane reads the sign), the direction word too
  // (Tramvel reads the magnitude and the direction).
  r.nValue2 = static_cast<int32_t>(nDir ? nMagnitude : -nMagnitude);
  r.nDirection = nDir;
  const Outcome o = Simple(s, c, Req::SetSpeed, r);
  // The step mode becomes the locomotive's default only once the station has accepted it, so a
  // refused command does not change how the next one is read.
  if (o == Outcome::Ok) l.nSteps = nSteps;
  return o;
}

Outcome RunStop(Session& s, const Cmd& c) {
  RequestArgs r;
  if (c.xArgs.size() != 1) return Usage(s, c);
  if (!LocoNumber(s, c, c.xArgs[0], &r.nAddress)) return Outcome::Failed;
  return Simple(s, c, Req::StopLoco, r);
}

Outcome RunLoco(Session& s, const Cmd& c) {
  RequestArgs r;
  if (c.xArgs.size() != 1) return Usage(s, c);
  if (!LocoNumber(s, c, c.xArgs[0], &r.nAddress)) return Outcome::Failed;
  Round x = Request(s, c, Req::LocoInfo, r, c.sLabel);
  // Runs over whatever arrived, even after a failure; RememberLoco does its own filtering, and the
  // list is empty after a time-out.
  for (const Event& e : x.xResponses) RememberLoco(s, e);
  return x.eOutcome;
}

// Before changing one function: what the others of its group are, read
// from the station when the driver can tell (Ferlane), else as dgi set them.
Outcome LearnFunctions(Session& s, const Cmd& c, int32_t nAddr) {
  // RememberLoco writes through the address in the request, which is this same entry, so l shows
  // the result of the read below without another lookup.
  LocoState& l = s.xLocos[nAddr];
  if (l.bFunctionsKnown || !s.xCore.GetDriver().Offers(Req::LocoInfo)) return Outcome::Ok;
  RequestArgs r;
  r.nAddress = nAddr;
  Round x = Request(s, c, Req::LocoInfo, r, c.sLabel + ": reading loco " + std::to_string(nAddr) + " first");
  for (const Event& e : x.xResponses) RememberLoco(s, e);
  // Only an interruption stops the caller. A read that fails has been reported by Request, and the
  // function change still goes ahead with the bits at hand.
  if (x.eOutcome == Outcome::Interrupted) return x.eOutcome;
  if (!l.bFunctionsKnown)
    s.xConsole.Out().Info("loco " + std::to_string(nAddr) +
                          ": its functions are not known; the others of the group are sent as off");
  return Outcome::Ok;
}

Outcome RunFunction(Session& s, const Cmd& c) {
  const auto& a = c.xArgs;
  int32_t nAddr = 0, nFn = 0;
  if (a.size() != 3 || !OneOf(a[2], {"on", "off"})) return Usage(s, c);
  const bool bAll = a[1] == "all";
  if (!LocoNumber(s, c, a[0], &nAddr)) return Outcome::Failed;
  // "all" leaves nFn at 0, which is harmless because both the mask and the group loop test bAll
  // first.
  if (!bAll && !Number(s, c, a[1], "function", 0, 12, &nFn)) return Outcome::Failed;
  const bool bOn = a[2] == "on";
  LocoState& l = s.xLocos[nAddr];
  // Functions are sent as a group, so changing one means resending its neighbours. With "all" each
  // bit is overwritten anyway, and the extra read is skipped.
  if (!bAll) {
    const Outcome o = LearnFunctions(s, c, nAddr);
    if (o != Outcome::Ok) return o;
  }
  const uint32_t nMask = bAll ? 0x1FFFu : (1u << nFn);
  // With functions 0 and 3 on (0x0009), switching 4 on adds 0x0010 and gives 0x0019; switching 3
  // off then clears 0x0008 and leaves 0x0011.
  const uint32_t nBits = bOn ? (l.nFunctions | nMask) : (l.nFunctions & ~nMask);
  RequestArgs r;
  r.nAddress = nAddr;
  r.nValue = static_cast<int32_t>(nBits);
  Outcome o = Outcome::Ok;
  // One call covers the whole range where the driver has it, and three responses are awaited.
  // Waiting for only one would end the round before the other groups had answered.
  if (bAll && s.xCore.GetDriver().Offers(Req::SetF0F12)) {
    o = Request(s, c, Req::SetF0F12, r, c.sLabel, true, 3).eOutcome;  // one response per group
  } else {
    const Req xGroups[3] = {Req::SetF0F4, Req::SetF5F8, Req::SetF9F12};
    const Req eOne = nFn <= 4 ? Req::SetF0F4 : nFn <= 8 ? Req::SetF5F8 : Req::SetF9F12;
    // Each request gets the full 13-bit word. For a single function only its own group is sent,
    // for example F5 to F8 for function 6; for "all" the groups go in turn and the first failure
    // skips the rest.
    for (Req g : xGroups) {
      if ((!bAll && g != eOne) || o != Outcome::Ok) continue;
      o = Simple(s, c, g, r);
    }
  }
  if (o == Outcome::Ok) {
    // Stored only after success, as the base for the next change. bFunctionsKnown is not set here,
    // so a driver that can report functions is still asked before the next single change until one
    // read has succeeded.
    l.nFunctions = nBits;
    s.xConsole.Out().Info("loco " + std::to_string(nAddr) + ": functions on: " + FunctionList(nBits));
  }
  return o;
}

// Operation-mode CVs: what the DCC packet can name.
constexpr int32_t kPomCvMax = 1024;

Outcome RunPom(Session& s, const Cmd& c) {
  RequestArgs r;
  const auto& a = c.xArgs;
  if (a.size() != 3) return Usage(s, c);
  // The checks run left to right and stop at the first bad one, so just one failure is told for a
  // line with several wrong numbers.
  if (!LocoNumber(s, c, a[0], &r.nAddress) || !Number(s, c, a[1], "CV", 1, kPomCvMax, &r.nCV) ||
      !Number(s, c, a[2], "CV value", 0, 255, &r.nValue))
    return Outcome::Failed;
  return Simple(s, c, Req::OperationModeProgramming, r);
}

// ---- accessories and detectors -------------------------------------------------------------

constexpr int kPulseMs = 200;

Outcome RunAccessory(Session& s, const Cmd& c) {
  const auto& a = c.xArgs;
  RequestArgs r;
  if (a.empty() || a.size() > 3) return Usage(s, c);
  // A number alone reads, and its limits are those of readable numbers. Setting a turnout uses
  // nTurnoutMax instead, which may reach further than what can be read back.
  if (a.size() == 1) {
    if (!InfoNumber(s, c, a[0], Req::AccessoryInfo, &r.nAddress)) return Outcome::Failed;
    return Simple(s, c, Req::AccessoryInfo, r);
  }
  if (OneOf(a[1], {"straight", "0"})) r.nValue = 0;
  else if (OneOf(a[1], {"thrown", "1"})) r.nValue = 1;
  else return Usage(s, c);
  // The profile decides whether a pulse is the default, and an explicit third word replaces that
  // choice. nValue is the position and nValue2 the output: "acc 5 thrown off" sends 1 and 0 and no
  // second request.
  bool bPulse = s.xProfile.bPulseAccessories;
  r.nValue2 = 1;
  if (a.size() == 3) {
    if (!OneOf(a[2], {"on", "off", "pulse"})) return Usage(s, c);
    bPulse = a[2] == "pulse";
    r.nValue2 = a[2] == "off" ? 0 : 1;
  }
  if (!Number(s, c, a[0], "turnout", Limits(s).nTurnoutMin, Limits(s).nTurnoutMax, &r.nAddress)) return Outcome::Failed;
  Outcome o = Simple(s, c, Req::SetAccessory, r);
  if (o == Outcome::Ok && bPulse) {
    // The output goes off again, as a push button does: coils that have no
    // end switch must not stay powered.
    if (s.xConsole.WaitFor(nullptr, kPulseMs, "") == Console::WaitEnd::Interrupted) return Outcome::Interrupted;
    // The same arguments are used again with only the output changed, so the second request
    // switches off the very output that the first one switched on.
    r.nValue2 = 0;
    o = Request(s, c, Req::SetAccessory, r, c.sLabel + " (output off)").eOutcome;
  }
  // Such a turnout can be set but its position cannot be read back; the note is given only after
  // success and only where the profile has one.
  if (o == Outcome::Ok && r.nAddress > Limits(s).nTurnoutReadMax && s.xProfile.sHighTurnoutNote[0] != '\0')
    s.xConsole.Out().Info("turnout " + std::to_string(r.nAddress) + ": " + s.xProfile.sHighTurnoutNote);
  return o;
}

Outcome RunDetector(Session& s, const Cmd& c) {
  RequestArgs r;
  if (c.xArgs.size() != 1) return Usage(s, c);
  if (!InfoNumber(s, c, c.xArgs[0], Req::DetectorInfo, &r.nAddress)) return Outcome::Failed;
  return Simple(s, c, Req::DetectorInfo, r);
}

// ---- the programming track ----------------------------------------------------------------

// The response line with the failure the command found, and the failure.
Outcome ProgFailed(Session& s, const Cmd& c, const Event& e, const Failure& f) {
  // The response line has to come first: the failure is then passed on as already said, which
  // avoids printing it twice on one screen.
  s.xConsole.Out().ShowResponse(e, f);
  return Fail(s, c, f, true);
}

// After a read or write: the result request, repeated while the station
// is still busy (Ferlane) until the programming time-out.
Outcome ProgResult(Session& s, const Cmd& c, int32_t nCv, int nWritten) {
  // The time budget covers the whole sequence of polls, not each request, so the start is taken
  // once outside the loop.
  const auto tStart = std::chrono::steady_clock::now();
  const std::string sProgress = c.sLabel + ": waiting for the programming track";
  // A read passes -1. Zero is a valid CV value to write, so the sign is what tells the two apart.
  const bool bWrite = nWritten >= 0;
  RequestArgs r;
  r.nAddress = nCv;
  for (;;) {
    const auto nSpent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart);
    const int nLeft = s.nProgTimeoutMs - static_cast<int>(nSpent.count());
    // Each request gets at least a second, even when the budget is nearly gone. With 200 ms left
    // it may wait 1000; if the station is still busy after that, one more pause and poll follow,
    // and the next busy answer ends the command. Echo is off because intermediate busy answers
    // should not be printed.
    Round x = Request(s, c, Req::CVResult, r, c.sLabel, false, 1, std::max(nLeft, 1000), sProgress);
    // Without a response the failure was already told by Request, or the user interrupted, so the
    // outcome is passed on as it is.
    if (x.eOutcome == Outcome::Interrupted || x.xResponses.empty()) return x.eOutcome;
    const Event& e = x.xResponses.back();
    if (e.xRecord.nCompletion == DGI_COMP_PROG_ERR && s.xProfile.bPollCvResult) {
      // The completion is the same for "busy", "no decoder" and "short";
      // Ferlane's error display names the station's last error answer.
      const std::string sLast = s.xCore.Capture(Display::Error);
      // An empty display counts as busy too: with no named error there is no ground for giving up
      // before the time is over.
      const bool bBusy = sLast.empty() || sLast.find("BUSY") != std::string::npos;
      if (bBusy && nLeft > 0) {
        // A pause between polls, during which the console keeps running and an interruption is
        // noticed.
        if (s.xConsole.WaitFor(nullptr, 300, sProgress) == Console::WaitEnd::Interrupted) return Outcome::Interrupted;
        continue;
      }
      return ProgFailed(s, c, e,
                        bBusy ? ProgBusyFailure(s.nProgTimeoutMs) : ProgErrorFailure(s.xProfile, sLast, nCv, bWrite));
    }
    if (x.eOutcome != Outcome::Ok) return ProgFailed(s, c, e, CvResponseFailure(s.xCore, s.xProfile, e, nCv, bWrite));
    // A good completion alone does not prove a CV was read; the record must also be a direct CV
    // answer, or the value taken below would mean something else.
    const bool bCv = e.xRecord.nCompletion == DGI_COMP_OK_RD && e.xRecord.nRcvCode == RCV_SRVC_MODE_RESP_DIRECT_CV;
    if (!bCv) return ProgFailed(s, c, e, {Reason::StationError, "the station gave no CV value"});
    s.xConsole.Out().ShowEvent(e);
    const int nValue = e.xRecord.xEntry[0].sValue;
    // A write counts as done only if the reported value matches. After "cv write 29 6", a reported
    // 4 fails, and the event just shown lets the user see what came back.
    if (bWrite && nValue != nWritten) return Fail(s, c, CvMismatchFailure(nCv, nValue, nWritten));
    return Outcome::Ok;
  }
}

Outcome RunCv(Session& s, const Cmd& c) {
  const auto& a = c.xArgs;
  // The word count belongs to the form: "cv read 29" has two arguments and "cv write 29 6" three,
  // so a read with a value or a write without one gets the usage line.
  const bool bRead = a.size() == 2 && a[0] == "read";
  const bool bWrite = a.size() == 3 && a[0] == "write";
  if (!bRead && !bWrite) return Usage(s, c);
  RequestArgs r;
  if (!Number(s, c, a[1], "CV", Limits(s).nCvMin, Limits(s).nCvMax, &r.nAddress,
              "the CVs it reads and writes on the programming track") ||
      (bWrite && !Number(s, c, a[2], "CV value", 0, 255, &r.nValue)))
    return Outcome::Failed;
  const Req eReq = bWrite ? Req::DirectCVWrite : Req::DirectCVRead;
  // A failure is told with what the error display adds.
  Round x = Request(s, c, eReq, r, c.sLabel, true, 1, s.nProgTimeoutMs, c.sLabel, false);
  // No response means refused, timed out or interrupted. The first two have been reported by
  // Request, and there is no record to explain further.
  if (x.xResponses.empty()) return x.eOutcome;
  const Event& e = x.xResponses.back();
  if (x.eOutcome != Outcome::Ok)
    return ProgFailed(s, c, e, CvResponseFailure(s.xCore, s.xProfile, e, r.nAddress, bWrite));
  // Only Ferlane's result request reports a write; Tramvel's tells the
  // last read, so its write is done with its own answer.
  if (bWrite && !s.xProfile.bPollCvResult) return Outcome::Ok;
  return ProgResult(s, c, r.nAddress, bWrite ? r.nValue : -1);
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
  // A profile without a version label means the request itself is used. With a label, the version
  // is picked out of the server display instead.
  if (s.xProfile.sVersionLabel[0] == '\0') return Simple(s, c, Req::Version);
  // The driver gives its version request no completion (the statistics
  // would count it as an error): the version its start found is told.
  const std::string sServer = s.xCore.Capture(Display::Server);
  const std::string sVersion = DisplayValue(sServer, s.xProfile.sVersionLabel);
  // Two empty cases with different meanings: no display text at all, so there is nothing to
  // search, and a text in which the label has no value, so the station gave no version.
  if (sServer.empty())
    return Fail(
        s, c,
        {Reason::NotOffered, std::string(s.xProfile.sTitle) +
                                 " answers no version request; 'display server' shows the version its start found"});
  if (sVersion.empty())
    return Fail(s, c, {Reason::NotOffered, "not offered by this station (it told no version at the start)"});
  s.xConsole.Out().Info("version: " + Utf8FromCp1252(sVersion) + " (as the station told it when the driver started)",
                        JsonObject().Str("cmd", c.sLabel).Str("version", Utf8FromCp1252(sVersion)));
  return Outcome::Ok;
}

// ---- diagnostics ------------------------------------------------------------------------------

Outcome RunDisplay(Session& s, const Cmd& c) {
  if (c.xArgs.size() != 1) return Usage(s, c);
  for (const DisplayExport& d : kDisplayExports) {
    // Known words are matched before asking the driver, so a display it lacks gets "not offered"
    // and only an unknown word falls through to the usage line.
    if (c.xArgs[0] != d.sWord) continue;
    if (!s.xCore.Show(d.eDisplay))
      return Fail(s, c,
                  {Reason::NotOffered,
                   "not offered by " + Utf8FromCp1252(s.xCore.GetDriver().sName) + " (it has no " + d.sExport + ")"});
    s.xConsole.Drain();
    return Outcome::Ok;
  }
  return Usage(s, c);
}

Outcome RunErrors(Session& s, const Cmd& c) {
  // "on" is the only word taken, since the switch lasts until the driver is unloaded.
  if (c.xArgs.size() != 1 || c.xArgs[0] != "on") return Usage(s, c);
  if (!s.xCore.EnableErrorDisplay())
    return Fail(s, c, {Reason::NotOffered, "not offered by " + Utf8FromCp1252(s.xCore.GetDriver().sName)});
  s.xConsole.Out().Info("the driver now shows its interface errors as boxes (until it is unloaded)");
  return Outcome::Ok;
}

// ---- the session ----------------------------------------------------------------------------------

Outcome RunWait(Session& s, const Cmd& c) {
  int nMs = 0;
  if (c.xArgs.size() != 1 || !ParseDuration(c.xArgs[0], &nMs)) return Usage(s, c);
  // No condition is passed, so only the time running out or an interruption ends this wait.
  return s.xConsole.WaitFor(nullptr, nMs, "") == Console::WaitEnd::Interrupted ? Outcome::Interrupted : Outcome::Ok;
}

Outcome RunWatch(Session& s, const Cmd& c) {
  // Stays -1 when no duration is given, which makes the wait open-ended and lets input end it
  // through the last argument of WaitFor. "watch 0" is a real duration of zero and returns at
  // once.
  int nMs = -1;
  if (c.xArgs.size() > 1 || (c.xArgs.size() == 1 && !ParseDuration(c.xArgs[0], &nMs))) return Usage(s, c);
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
  // The label was rebuilt with single blanks, so "echo Hello   World" prints "Hello World". A '#'
  // or ';' cannot be printed, because RunLine splits on them earlier.
  s.xConsole.Out().Info(nAt == std::string::npos ? std::string() : c.sLabel.substr(nAt + 1));
  return Outcome::Ok;
}

Outcome RunQuit(Session& s, const Cmd& c) { return c.xArgs.empty() ? Outcome::Quit : Usage(s, c); }

// ---- the table ---------------------------------------------------------------------------------------

#define NONE {}, 0
// Lookup takes the first match and help lists the rows as they stand, so names and aliases must be
// unique and the order is what users see. NONE fills two fields, the needs and their count. A new
// command needs its run function above and a Ranges value for its help.
constexpr Command kCommands[] = {
    {"power",
     "",
     "on|off",
     "track power on (resume operations) or off",
     {Req::Resume, Req::PowerOff},
     2,
     RunPower,
     Ranges::None},
    {"estop",
     "",
     "",
     "emergency stop: every locomotive stops at once",
     {Req::EmergencyStop},
     1,
     RunEstop,
     Ranges::None},
    {"speed",
     "drive",
     "ADDR SPEED [forward|reverse] [14|27|28|128]",
     "drive locomotive ADDR at SPEED; a negative SPEED is reverse; speed steps default to 128 "
     "(then the last used)",
     {Req::SetSpeed},
     1,
     RunSpeed,
     Ranges::Loco},
    {"stop", "", "ADDR", "stop locomotive ADDR at once", {Req::StopLoco}, 1, RunStop, Ranges::Loco},
    {"f",
     "fn function",
     "ADDR N|all on|off",
     "function N (0-12) of locomotive ADDR on or off; its other functions stay as they are",
     {Req::SetF0F4},
     1,
     RunFunction,
     Ranges::Function},
    {"loco",
     "",
     "ADDR",
     "what the station knows of locomotive ADDR: speed, direction, steps, functions",
     {Req::LocoInfo},
     1,
     RunLoco,
     Ranges::Loco},
    {"acc",
     "turnout accinfo",
     "N [straight|thrown [pulse|on|off]]",
     "set turnout N (Ferlane: its output on, then off after 0.2 s; 'on' or 'off' alone); "
     "without a position: read its position",
     {Req::SetAccessory, Req::AccessoryInfo},
     2,
     RunAccessory,
     Ranges::Accessory},
    {"detector",
     "det",
     "N",
     "detector input N and the three beside it: free or occupied",
     {Req::DetectorInfo},
     1,
     RunDetector,
     Ranges::Detector},
    {"cv",
     "",
     "read CV | write CV VALUE",
     "read or write a CV on the programming track (can take a while)",
     {Req::DirectCVRead, Req::DirectCVWrite},
     2,
     RunCv,
     Ranges::Cv},
    {"pom",
     "",
     "ADDR CV VALUE",
     "write a CV of locomotive ADDR on the main track (operation mode)",
     {Req::OperationModeProgramming},
     1,
     RunPom,
     Ranges::Pom},
    {"service",
     "",
     "enter|exit",
     "enter or leave service mode",
     {Req::EnterServiceMode, Req::ExitServiceMode},
     2,
     RunService,
     Ranges::None},
    {"status",
     "",
     "",
     "the station's status: power, emergency stop, service mode",
     {Req::Status},
     1,
     RunStatus,
     Ranges::None},
    {"version", "", "", "the station's version", {Req::Version}, 1, RunVersion, Ranges::None},
    {"display", "show", "server|status|stats|error|rcv|cmdfifo",
     "the driver's diagnostics as text: the station found, statistics, the last error, the traffic", NONE, RunDisplay,
     Ranges::None},
    {"errors", "", "on", "let the driver report interface errors as they happen (stays on)", NONE, RunErrors,
     Ranges::None},
    {"wait", "", "DURATION", "wait (500, 500ms, 2s), printing whatever arrives", NONE, RunWait, Ranges::None},
    {"watch", "", "[DURATION]",
     "print messages as they arrive, for DURATION or until Enter (on a terminal) or the next input line", NONE,
     RunWatch, Ranges::None},
    {"echo", "", "TEXT", "print TEXT (a script says what it does)", NONE, RunEcho, Ranges::None},
    {"help", "?", "[COMMAND]", "this list, or one command", NONE, RunHelp, Ranges::None},
    {"quit", "exit q", "", "stop the driver and leave", NONE, RunQuit, Ranges::None},
};
#undef NONE

// Expects a lower-case word, as the names and aliases are compared exactly. Null means unknown;
// otherwise the pointer is to the constant table and stays valid for the whole run.
const Command* FindCommand(const std::string& sWord) {
  for (const Command& c : kCommands) {
    if (sWord == c.sName) return &c;
    for (const std::string& sAlias : Words(c.sAliases))
      if (sWord == sAlias) return &c;
  }
  return nullptr;
}

bool Offered(const Driver* pDrv, const Command& c) {
  // Without a driver everything counts as offered, so help can list all commands. One export out
  // of several is enough: "cv" stays available when only reading is possible, and Request refuses
  // the missing half.
  if (pDrv == nullptr || c.nNbNeeds == 0) return true;
  for (int i = 0; i < c.nNbNeeds; ++i)
    if (pDrv->Offers(c.xNeeds[i])) return true;
  return false;
}

std::string Span(int32_t nMin, int32_t nMax) { return std::to_string(nMin) + "-" + std::to_string(nMax); }

// The numbers a command takes with one driver ("" for none).
std::string RangeText(const Profile& p, Ranges e) {
  const WebLimits& l = p.xWebLimits;
  switch (e) {
    case Ranges::None: return {};
    case Ranges::Loco: return "addresses " + Span(l.nLocoMin, l.nLocoMax);
    case Ranges::Function: return "addresses " + Span(l.nLocoMin, l.nLocoMax) + ", functions 0-12";
    case Ranges::Accessory: {
      std::string s = "turnouts " + Span(l.nTurnoutMin, l.nTurnoutMax);
      // Mentioned only when reading stops short of setting. Limits of 1 to 1024 with reading up to
      // 256 give "turnouts 1-1024, positions read back for 1-256".
      if (l.nTurnoutReadMax < l.nTurnoutMax) s += ", positions read back for " + Span(l.nTurnoutMin, l.nTurnoutReadMax);
      if (p.bSharedInfoNumbers) s += "; reading " + Span(l.nInputMin, l.nInputMax) + " reads feedback inputs";
      return s;
    }
    case Ranges::Detector: {
      std::string s = "inputs " + Span(l.nInputMin, l.nInputMax);
      if (p.bSharedInfoNumbers) s += "; " + Span(l.nTurnoutMin, l.nTurnoutReadMax) + " read a turnout's position";
      return s;
    }
    case Ranges::Cv: return "CVs " + Span(l.nCvMin, l.nCvMax) + ", values 0-255";
    case Ranges::Pom:
      return "addresses " + Span(l.nLocoMin, l.nLocoMax) + ", CVs " + Span(1, kPomCvMax) + ", values 0-255";
  }
  return {};
}

std::string HelpLine(const Driver* pDrv, const Command& c) {
  constexpr size_t kColumn = 46;
  const std::string sIndent(kColumn, ' ');
  std::string s = std::string("  ") + c.sName + (c.sArgs[0] ? " " : "") + c.sArgs;
  // "  stop ADDR" is 11 characters and gets 35 blanks to reach the column. The head of "speed" is
  // longer than 46, so its help starts on the next line, indented to the same column.
  s = s.size() < kColumn ? s + std::string(kColumn - s.size(), ' ') : s + "\n" + sIndent;
  s += c.sHelp;
  if (!Offered(pDrv, c)) {
    s += " [not offered by this driver]";
    return s;
  }
  // The numbers: the loaded driver's, or those of each driver dgi knows.
  if (pDrv != nullptr && pDrv->pProfile != nullptr) {
    const std::string sRanges = RangeText(*pDrv->pProfile, c.eRanges);
    if (!sRanges.empty()) s += "\n" + sIndent + "(" + sRanges + ")";
    return s;
  }
  // Reached without a driver, or with one that has no profile. Each known driver's numbers are
  // then listed under its title, as the limits can differ.
  for (const char* sKey : {"ferlane", "tramvel"}) {
    const Profile* p = ProfileByKey(sKey);
    const std::string sRanges = p != nullptr ? RangeText(*p, c.eRanges) : "";
    if (!sRanges.empty()) s += "\n" + sIndent + "(" + p->sTitle + ": " + sRanges + ")";
  }
  return s;
}

Outcome RunOne(Session& s, const std::string& sText) {
  std::vector<std::string> xWords = Words(sText);
  if (xWords.empty()) return Outcome::Ok;
  std::string sLabel;
  // The label must be built before the words are lower-cased, because it keeps what the user
  // typed. Joining with one blank also makes it the same text that RunLine later passes to Done.
  for (const std::string& w : xWords) sLabel += (sLabel.empty() ? "" : " ") + w;
  for (std::string& w : xWords) w = Lower(w);
  const Command* pDef = FindCommand(xWords[0]);
  if (pDef == nullptr) {
    s.xConsole.Out().Error(
        sLabel, {Reason::UnknownCommand, "unknown command '" + xWords[0] + "' (help lists the commands)"}, s.sWhere);
    return Outcome::Failed;
  }
  Cmd c{pDef, {xWords.begin() + 1, xWords.end()}, sLabel};
  s.xConsole.NewCommand();
  // Said before its numbers are checked: no number makes it work.
  if (!Offered(&s.xCore.GetDriver(), *pDef)) return Fail(s, c, NotOffered(s.xCore.GetDriver(), pDef->xNeeds[0]));
  return pDef->fnRun(s, c);
}

}  // namespace

std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> x;
  std::string w;
  for (char ch : s) {
    // The carriage return is a blank too, so a script with Windows line ends does not leave one
    // stuck to its last word. Runs of blanks give no empty words, and there is no quoting.
    if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
      if (!w.empty()) x.push_back(w);
      w.clear();
    } else {
      w += ch;
    }
  }
  // A word that reaches the end of the text has no blank after it to store it.
  if (!w.empty()) x.push_back(w);
  return x;
}

std::string HelpText(const Driver* pDrv, const std::string& sTopic) {
  if (!sTopic.empty()) {
    // The topic may be an alias, and the line shown is then that of its command, with the aliases
    // listed below.
    const Command* pDef = FindCommand(Lower(sTopic));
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
  // The comment is cut before the line is split, so a ';' after '#' starts no command. Without a
  // '#' the search gives npos and the whole line is kept.
  std::string sText = sLine.substr(0, sLine.find('#'));
  size_t nStart = 0;
  Outcome eLine = Outcome::Ok;
  for (;;) {
    const size_t nEnd = sText.find(';', nStart);
    const std::string sOne = sText.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
    const Outcome o = RunOne(s, sOne);
    // Blank pieces, as in "power on;;status", count as no command and report no end. Quit and an
    // interruption report none either, since they leave the line below.
    if (!Words(sOne).empty() && o != Outcome::Quit && o != Outcome::Interrupted) {
      // A failure does not stop the line. In "speed x 10; power on" the first fails on its
      // address, the second still runs, and the line returns Failed because a later success does
      // not reset eLine.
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
    // The rest of the line is dropped. An earlier failure is then missing from the returned value,
    // but it stays recorded in bAnyFailed.
    if (o == Outcome::Quit || o == Outcome::Interrupted) return o;
    if (nEnd == std::string::npos) return eLine;
    nStart = nEnd + 1;
  }
}

}  // namespace dgi
