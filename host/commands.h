// dgi's commands: the table (name, arguments, help, the exports each needs),
// the parser of a command line, and the runs, which queue requests through
// the host core and wait for their responses on the console.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "console.h"
#include "host_core.h"

namespace dgi {

// What dgi knows of a locomotive it drove: the functions it set (the
// function requests carry a whole group, so the others must be kept), the
// speed steps last used.
struct LocoState {
  bool bFunctionsKnown = false;
  uint32_t nFunctions = 0;  // F0 in bit 0
  int nSteps = 128;
};

struct Session {
  Session(HostCore& c, Console& k, const Profile& p)
      : xCore(c), xConsole(k), xProfile(p), bEmulation(c.Params().bEmulate != 0) {}
  HostCore& xCore;
  Console& xConsole;
  const Profile& xProfile;
  const bool bEmulation;       // the driver runs its emulation
  std::string sWhere;          // "FILE:LINE" while a script's line runs
  int nTimeoutMs = 15000;      // a response
  int nProgTimeoutMs = 30000;  // a programming-track operation
  std::map<int32_t, LocoState> xLocos;
  bool bAnyFailed = false;
  bool bQuit = false;
  bool bInterrupted = false;
};

enum class Outcome { Ok, Failed, Quit, Interrupted };

// Runs one line: commands separated by ';', '#' starts a comment.
// Parsing errors count as failed commands.
Outcome RunLine(Session& s, const std::string& sLine);

// The help text: every command, or one ("help speed"); marks the commands
// that the loaded driver does not offer.
std::string HelpText(const Driver* pDriver, const std::string& sTopic);

// Splits a line into words (blanks separate; no quoting is needed).
std::vector<std::string> Words(const std::string& s);

}  // namespace dgi
