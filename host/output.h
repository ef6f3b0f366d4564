// dgi's output: one line per event, readable text or one JSON object per
// line (--json). The lines go to a sink (the console), which knows about
// the prompt and the progress indicator.
//
// JSON lines, each with "event" first (the README lists every field):
//   start, stop, response, message, box, unmatched, error, info, done, port,
//   port_lost, port_back.
#pragma once

#include <functional>
#include <string>

#include "decode.h"
#include "driver.h"
#include "failure.h"
#include "host_core.h"
#include "os.h"
#include "ports.h"

namespace dgi {

enum class Format { Text, Json };

// The text after sLabel in a display ("Version_____:"), up to the end of
// its line, blanks and tabs trimmed; "" when the label is not there.
std::string DisplayValue(const std::string& sText, const char* sLabel);
// The station a driver's server display names ("DCC-EX V-5.6.0", "DCC++
// V-1.2.1+"): its version line, and its station line when it has one; ""
// for a display without them.
std::string StationOf(const std::string& sServerText);

class Output {
 public:
  // bStderr: the line is a diagnostic (text mode writes it to stderr).
  using Sink = std::function<void(const std::string& sLine, bool bStderr)>;

  Output(Format eFormat, Sink fnSink) : eFormat_(eFormat), fnSink_(std::move(fnSink)) {}
  void SetProfile(const Profile* pProfile) { pProfile_ = pProfile; }
  // The driver runs its emulation: its fixed answers say so.
  void SetEmulation(bool bEmulation) { bEmulation_ = bEmulation; }
  Format GetFormat() const { return eFormat_; }

  // sStation: the station the driver says it found (StationOf), or "".
  void Started(const Driver& xDriver, const ServerParams& xParams, const std::string& sDumpPath, int32_t nTick,
               const std::string& sStation = {});
  void Stopped(int nSignal, const std::string& sDumpPath, int32_t nTick);
  void ShowEvent(const Event& e);
  // A response with the failure its command found (after asking the
  // driver's error display, say) instead of the one it tells by itself.
  void ShowResponse(const Event& e, const Failure& xFailure);
  // A command's overall outcome (JSON only; the text lines said it already).
  void Done(const std::string& sCmd, bool bOk);
  // Something the user must fix, or a command that could not be done:
  // JSON an "error" line; text a line on stderr unless !bStderr (the
  // response line on the same screen said it already). sWhere is
  // "FILE:LINE" for a line of a script, else "".
  void Error(const std::string& sCmd, const Failure& xFailure, const std::string& sWhere = "", bool bStderr = true);
  void Info(const std::string& sText);
  // An info line whose JSON carries more fields (the version told).
  void Info(const std::string& sText, const JsonObject& xFields);
  // Something dgi itself has to say while it runs (a network connection
  // lost and back): stderr in text, an info line in JSON.
  void Note(const std::string& sText);
  // A start that found no station: the message, then what each port did
  // (one indented line each, on stderr; JSON also an error whose "ports"
  // holds them).
  void StartFailed(const std::string& sMessage, const std::vector<PortReport>& xPorts);
  void Port(const os::PortInfo& xPort);
  // Raw text lines (help) in text mode; info lines in JSON.
  void Text(const std::string& sText);

  // The response line alone (for tests of the format and for the console).
  std::string ResponseLine(const Event& e, const Failure* pFailure = nullptr) const;
  std::string MessageLine(const Event& e) const;
  std::string BoxLine(const Event& e) const;
  std::string PortLine(const Event& e) const;

 private:
  const Profile& Prof() const;
  void Emit(const std::string& sLine, bool bStderr = false) const { fnSink_(sLine, bStderr); }
  std::string EntriesJson(const DgiResponse& r) const;

  Format eFormat_;
  Sink fnSink_;
  const Profile* pProfile_ = nullptr;
  bool bEmulation_ = false;
};

// The names of the box buttons and icons (JSON), and of an answer.
const char* BoxButtons(uint32_t nType);
const char* BoxIcon(uint32_t nType);
const char* ButtonName(int32_t nButton);

}  // namespace dgi
