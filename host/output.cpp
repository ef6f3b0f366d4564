// Output lines: the shared helpers, then text and JSON side by side for
// each kind of line.
#include "output.h"

#include <cstdlib>

namespace dgi {

namespace {

// Turns events, failures and port reports into output lines, either as readable text or as one
// JSON object each, depending on eFormat_. ShowEvent() picks the formatter by the kind of event;
// responses and messages are first decoded with the driver profile from Prof(), and the finished
// line goes out through Emit(), whose second argument sends it to stderr. Captions, box texts and
// driver names arrive in Windows-1252 and are converted to UTF-8 on the way. In JSON, a value that
// does not apply is mostly written as null, so that its key stays present.
constexpr const char* kButtonRows[] = {"ok", "okcancel", "abortretryignore", "yesnocancel", "yesno", "retrycancel"};
// The position is the answer code of a box, so the order must stay as it is: ButtonName(6) gives
// "yes".
constexpr const char* kButtonNames[] = {"none", "ok", "cancel", "abort", "retry", "ignore", "yes", "no"};

// "caption: text", the text's further lines indented under it.
std::string BoxText(const std::string& sCaption, const std::string& sText) {
  // Line ends at the end of the text are dropped, as they would leave an empty indented line.
  // Caption "Error" with "a\r\nb\r\n" becomes "Error: a", a line break and "  b".
  std::string s = Utf8FromCp1252(sText);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  std::string sOut = sCaption.empty() ? "box: " : Utf8FromCp1252(sCaption) + ": ";
  for (char c : s) {
    if (c == '\r') continue;
    sOut += c;
    if (c == '\n') sOut += "  ";
  }
  return sOut;
}

// A request can complete properly while the decoded answer reports a failure, so both have to be
// good.
bool ResponseOk(const Event& e, const Decoded& d) { return CompletionOk(e.xRecord.nCompletion) && !d.bFailure; }

void PutWhere(JsonObject& j, const std::string& sWhere) {
  const size_t nColon = sWhere.rfind(':');
  if (sWhere.empty() || nColon == std::string::npos) {
    j.Null("script").Null("line");
    return;
  }
  j.Str("script", sWhere.substr(0, nColon)).Int("line", std::atoi(sWhere.c_str() + nColon + 1));
}

}  // namespace

const char* BoxButtons(uint32_t nType) {
  // The mask keeps the part of the type that names the button set and drops the icon bits. Value 4
  // gives "yesno"; a value beyond the table counts as "ok".
  const uint32_t n = nType & DGI_MB_TYPEMASK;
  return n < std::size(kButtonRows) ? kButtonRows[n] : "ok";
}

const char* BoxIcon(uint32_t nType) {
  switch (nType & DGI_MB_ICONMASK) {
    case DGI_MB_ICONERROR: return "error";
    case DGI_MB_ICONQUESTION: return "question";
    case DGI_MB_ICONWARNING: return "warning";
    case DGI_MB_ICONINFORMATION: return "information";
  }
  return "none";
}

const char* ButtonName(int32_t n) { return n >= 0 && n < int32_t(std::size(kButtonNames)) ? kButtonNames[n] : "none"; }

// Falls back on a profile from ProfileFor() while none is set, so the formatters need no null
// test.
const Profile& Output::Prof() const { return pProfile_ != nullptr ? *pProfile_ : ProfileFor(""); }

std::string Output::EntriesJson(const DgiResponse& r) const {
  std::vector<std::string> x;
  for (int i = 0; i < EntryCount(r); ++i) {
    const DgiEntry& e = r.xEntry[i];
    x.push_back(JsonObject()
                    .Int("address", e.nAddress)
                    .Int("value", e.sValue)
                    .Int("value2", e.sValue2)
                    .Int("value3", e.sValue3)
                    .Int("value4", e.sValue4)
                    .Text());
  }
  return JsonArray(x);
}

// ---- start and stop ------------------------------------------------------------

std::string DisplayValue(const std::string& sText, const char* sLabel) {
  // Returns the rest of the line after the label, without blanks at either end: "Version_____: 1.2
  // " gives "1.2". A missing label and a blank value both give an empty string, so callers cannot
  // tell them apart.
  const size_t nAt = sText.find(sLabel);
  if (nAt == std::string::npos) return {};
  const size_t nFrom = nAt + std::char_traits<char>::length(sLabel);
  // Without a line end the search returns npos; npos minus nFrom is still more than what is left,
  // and substr() takes the text to its end.
  std::string v = sText.substr(nFrom, sText.find_first_of("\r\n", nFrom) - nFrom);
  const size_t nFirst = v.find_first_not_of(" \t");
  if (nFirst == std::string::npos) return {};
  return v.substr(nFirst, v.find_last_not_of(" \t") - nFirst + 1);
}

std::string StationOf(const std::string& sServerText) {
  // The version decides: without it there is no station text, even if a kind is given. A missing
  // kind alone is replaced by "DCC++".
  const std::string sVersion = DisplayValue(sServerText, "Version_____:");
  if (sVersion.empty()) return {};
  const std::string sKind = DisplayValue(sServerText, "Station_____:");
  return (sKind.empty() ? std::string("DCC++") : sKind) + " " + Utf8FromCp1252(sVersion);
}

void Output::Started(const Driver& xDrv, const ServerParams& xParams, const std::string& sDump, int32_t nTick,
                     const std::string& sStation) {
  const bool bEmulated = xParams.bEmulate != 0;
  if (eFormat_ == Format::Json) {
    JsonObject j;
    j.Str("event", "start").Int("tick", nTick);
    // A driver whose profile has no key is identified by its path, so the field is not left empty.
    j.Str("driver", xDrv.pProfile->sKey[0] ? xDrv.pProfile->sKey : xDrv.sPath);
    j.Str("name", Utf8FromCp1252(xDrv.sName)).Str("version", Utf8FromCp1252(xDrv.sVersion));
    j.Str("path", xDrv.sPath);
    // Emulation uses no port, so com is null there even if the parameters carry a port number.
    if (bEmulated || xParams.nComPort <= 0) j.Null("com");
    else j.Int("com", xParams.nComPort);
    j.Bool("emulation", bEmulated);
    if (sStation.empty()) j.Null("station");
    else j.Str("station", sStation);
    if (sDump.empty()) j.Null("dump");
    else j.Str("dump", sDump);
    Emit(j.Text());
    return;
  }
  std::string s = "started: " + Utf8FromCp1252(xDrv.sName) + " " + Utf8FromCp1252(xDrv.sVersion);
  if (bEmulated) s += " in emulation mode (no station, no port)";
  else if (xParams.nComPort > 0) s += " on COM" + std::to_string(xParams.nComPort);
  if (!sStation.empty()) s += " (station " + sStation + ")";
  if (!sDump.empty()) s += "; dump file " + sDump;
  Emit(s);
}

void Output::Stopped(int nSignal, const std::string& sDump, int32_t nTick) {
  if (eFormat_ == Format::Json) {
    JsonObject j;
    j.Str("event", "stop").Int("tick", nTick);
    if (nSignal) j.Int("signal", nSignal);
    else j.Null("signal");
    if (sDump.empty()) j.Null("dump");
    else j.Str("dump", sDump);
    Emit(j.Text());
    return;
  }
  std::string s = nSignal ? "stopped (interrupted)" : "stopped";
  if (!sDump.empty()) s += "; dump file " + sDump;
  Emit(s);
}

// ---- responses, messages, boxes -------------------------------------------------------

std::string Output::ResponseLine(const Event& e, const Failure* pFailure) const {
  const DgiResponse& r = e.xRecord;
  const Decoded d = DecodeResponse(Prof(), e, bEmulation_);
  // A failure passed in by the caller, as ShowResponse() does, overrides the verdict of the
  // response itself. Without one, the completion and the decoded data decide, and
  // ResponseFailure() supplies the reason.
  const bool bOk = pFailure == nullptr && ResponseOk(e, d);
  const bool bRead = r.nCompletion == DGI_COMP_OK_RD;
  const Failure xFailure = bOk ? Failure{} : pFailure != nullptr ? *pFailure : ResponseFailure(Prof(), e);
  if (eFormat_ == Format::Json) {
    JsonObject j;
    j.Str("event", "response").Int("tick", e.nTick).Str("cmd", e.sLabel).Str("request", ExportName(e.eReq));
    j.Int("tag", e.nTag).Int("kind", static_cast<int32_t>(e.eReq)).Int("address", e.xArgs.nAddress);
    j.Str("completion", CompletionName(r.nCompletion)).Int("completion_code", r.nCompletion).Bool("ok", bOk);
    if (bOk) j.Null("reason");
    else j.Str("reason", ReasonWord(xFailure.eReason));
    // The receive code and the entries are shown for DGI_COMP_OK_RD alone. For other completions
    // the same keys appear as null and an empty list, so a reader of the JSON can rely on them.
    if (bRead) j.Str("rcv", RcvName(Prof(), r.nRcvCode)).Int("rcv_code", r.nRcvCode).Raw("entries", EntriesJson(r));
    else j.Null("rcv").Null("rcv_code").Raw("entries", "[]");
    if (!bOk) j.Str("text", xFailure.sText);
    else j.Str("text", d.sText.empty() ? CompletionMeaning(r.nCompletion) : d.sText);
    j.Merge(d.xFields);
    return j.Text();
  }
  std::string s = e.sLabel + ": ";
  if (!bOk) s += "failed: ";
  s += CompletionName(r.nCompletion);
  if (bRead) s.append(" ").append(RcvName(Prof(), r.nRcvCode));
  if (!bOk) s += ": " + xFailure.sText;
  else if (!d.sText.empty()) s += ": " + d.sText;
  return s;
}

std::string Output::PortLine(const Event& e) const {
  const std::string sCom = "COM" + std::to_string(e.nCom);
  if (eFormat_ == Format::Json)
    return JsonObject()
        .Str("event", e.bPortPresent ? "port_back" : "port_lost")
        .Int("tick", e.nTick)
        .Int("com", e.nCom)
        .Str("path", e.sPortPath)
        .Text();
  if (!e.bPortPresent)
    return "port lost: " + sCom + " (" + e.sPortPath +
           ") is gone; the driver opens it again every second, and commands fail until it is back";
  return "port back: " + sCom + " (" + e.sPortPath + ") is there again; the driver carries on once it has opened it";
}

std::string Output::MessageLine(const Event& e) const {
  const DgiMessage& m = e.xRecord;
  const Decoded d = DecodeMessage(Prof(), m);
  if (eFormat_ == Format::Json) {
    JsonObject j;
    j.Str("event", "message").Int("tick", e.nTick);
    j.Str("completion", CompletionName(m.nCompletion)).Int("completion_code", m.nCompletion);
    j.Str("rcv", RcvName(Prof(), m.nRcvCode)).Int("rcv_code", m.nRcvCode).Raw("entries", EntriesJson(m));
    j.Str("text", d.sText).Merge(d.xFields);
    return j.Text();
  }
  std::string s = "message: " + RcvName(Prof(), m.nRcvCode);
  // The completion is mentioned in the text just when it differs from the usual one; the JSON line
  // above carries it in any case.
  if (m.nCompletion != DGI_COMP_OK) s += std::string(" (") + CompletionName(m.nCompletion) + ")";
  if (!d.sText.empty()) s += ": " + d.sText;
  return s;
}

std::string Output::BoxLine(const Event& e) const {
  const BoxInfo& b = e.xBox;
  if (eFormat_ == Format::Json) {
    JsonObject j;
    j.Str("event", "box")
        .Int("tick", e.nTick)
        .Str("caption", Utf8FromCp1252(b.sCaption))
        .Str("text", Utf8FromCp1252(b.sText))
        .Str("buttons", BoxButtons(b.nType))
        .Str("icon", BoxIcon(b.nType))
        .Str("answer", ButtonName(b.nAnswer));
    // A box of the start's port probe: the port it was shown for.
    if (b.nProbeCom != 0) j.Bool("probe", true).Int("com", b.nProbeCom);
    return j.Text();
  }
  // Names the port in front, because the start may probe several ports and the box's own text need
  // not say which one it is about. A box without a caption shows its text alone, without the "box:
  // " that BoxText() would add.
  if (b.nProbeCom != 0)
    return "COM" + std::to_string(b.nProbeCom) +
           ": the driver's probe: " + (b.sCaption.empty() ? Utf8FromCp1252(b.sText) : BoxText(b.sCaption, b.sText));
  std::string s = BoxText(b.sCaption, b.sText);
  // With a lone OK button the answer says nothing, so the text leaves it out; the JSON line
  // contains it regardless.
  if ((b.nType & DGI_MB_TYPEMASK) != DGI_MB_OK) s += std::string("  [answered ") + ButtonName(b.nAnswer) + "]";
  return s;
}

void Output::ShowEvent(const Event& e) {
  switch (e.eKind) {
    case Event::Response: Emit(ResponseLine(e)); return;
    case Event::Message: Emit(MessageLine(e)); return;
    case Event::Box:
      // A probe's box is a progress line of the start, beside the others.
      if (e.xBox.nProbeCom != 0 && eFormat_ == Format::Text) Emit("dgi: " + BoxLine(e), true);
      else Emit(BoxLine(e));
      return;
    case Event::Port: Emit(PortLine(e)); return;
    case Event::Unmatched: {
      const DgiResponse& r = e.xRecord;
      if (eFormat_ == Format::Json) {
        // No request is known for this response, so the raw tag values are shown as the clue to
        // its origin. The text line names just the first two, as kind and tag.
        std::vector<int> xTag(r.xCmdTag, r.xCmdTag + 7);
        JsonObject j;
        j.Str("event", "unmatched").Int("tick", e.nTick).Ints("tag", xTag);
        j.Str("completion", CompletionName(r.nCompletion)).Int("completion_code", r.nCompletion);
        if (r.nCompletion == DGI_COMP_OK_RD)
          j.Str("rcv", RcvName(Prof(), r.nRcvCode)).Int("rcv_code", r.nRcvCode).Raw("entries", EntriesJson(r));
        else j.Null("rcv").Null("rcv_code").Raw("entries", "[]");
        Emit(j.Text());
        return;
      }
      std::string s = "response to no pending request (kind " + std::to_string(r.xCmdTag[0]) + ", tag " +
                      std::to_string(r.xCmdTag[1]) + "): " + CompletionName(r.nCompletion);
      if (r.nCompletion == DGI_COMP_OK_RD) s.append(" ").append(RcvName(Prof(), r.nRcvCode));
      Emit(s);
      return;
    }
  }
}

// ---- command outcomes, notes, ports ----------------------------------------------------------

void Output::Done(const std::string& sCmd, bool bOk) {
  // Text output stays silent here; the event gives a reader of the JSON a definite end for the
  // command.
  if (eFormat_ == Format::Json) Emit(JsonObject().Str("event", "done").Str("cmd", sCmd).Bool("ok", bOk).Text());
}

void Output::ShowResponse(const Event& e, const Failure& xFailure) { Emit(ResponseLine(e, &xFailure)); }

void Output::Error(const std::string& sCmd, const Failure& f, const std::string& sWhere, bool bStderr) {
  if (eFormat_ == Format::Json) {
    JsonObject j;
    j.Str("event", "error");
    if (sCmd.empty()) j.Null("cmd");
    else j.Str("cmd", sCmd);
    j.Str("reason", ReasonWord(f.eReason)).Str("message", f.sText);
    PutWhere(j, sWhere);
    Emit(j.Text());
  }
  // In JSON format the error has already gone out as an event, and bStderr adds the readable line
  // on stderr. In text format a false bStderr means that nothing is printed.
  if (!bStderr) return;
  std::string s = "dgi: ";
  if (!sWhere.empty()) s += sWhere + ": ";
  if (!sCmd.empty()) s += sCmd + ": ";
  Emit(s + f.sText, true);
}

void Output::Info(const std::string& sText) { Info(sText, JsonObject()); }

void Output::Info(const std::string& sText, const JsonObject& xFields) {
  if (eFormat_ == Format::Json) Emit(JsonObject().Str("event", "info").Str("text", sText).Merge(xFields).Text());
  else Emit(sText);
}

// In text format a note goes to stderr with the "dgi: " prefix, apart from the results. In JSON it
// becomes an ordinary info event, as Info() writes it.
void Output::Note(const std::string& sText) {
  if (eFormat_ == Format::Json) Info(sText);
  else Emit("dgi: " + sText, true);
}

void Output::StartFailed(const std::string& sMessage, const std::vector<PortReport>& xPorts) {
  if (eFormat_ == Format::Json) {
    std::vector<std::string> xList;
    for (const PortReport& p : xPorts) {
      JsonObject j;
      j.Int("com", p.nCom).Str("path", p.sPath);
      if (p.sDevice.empty()) j.Null("device");
      else j.Str("device", p.sDevice);
      xList.push_back(j.Str("state", p.sState).Str("detail", p.sDetail).Text());
    }
    Emit(JsonObject()
             .Str("event", "error")
             .Null("cmd")
             .Str("reason", ReasonWord(Reason::StartFailed))
             .Str("message", sMessage)
             .Raw("ports", JsonArray(xList))
             .Text());
  }
  // The text goes to stderr in both formats: whoever watches a --json run
  // reads there why no station was found.
  struct StateWords {
    const char* sState;
    const char* sWords;
  };
  static constexpr StateWords kWords[] = {
      {"no_permission", "no permission"},
      {"busy", "busy"},
      {"not_serial", "not a serial device"},
      {"missing", "missing"},
      {"no_device", "no device"},
      {"no_answer", "no answer"},
      {"not_a_station", "answered, but no station"},
      {"found", "found"},
      {"error", "cannot be opened"},
  };
  std::string s = "dgi: " + sMessage + (xPorts.empty() ? "" : ":");
  for (const PortReport& p : xPorts) {
    // These words stay in place for a state that the table does not contain.
    const char* sWords = "cannot be opened";
    for (const StateWords& w : kWords)
      if (p.sState == w.sState) sWords = w.sWords;
    s += "\n  COM" + std::to_string(p.nCom) + " (" + p.sPath + (p.sDevice.empty() ? "" : " -> " + p.sDevice) +
         "): " + sWords + ": " + p.sDetail;
  }
  Emit(s, true);
}

// JSON gets the whole text in one info event, while text format emits line by line. "a\n\nb\n"
// gives "a", an empty line and "b": blank lines are kept, and the final line break adds none. An
// empty text emits nothing.
void Output::Text(const std::string& sText) {
  if (eFormat_ == Format::Json) {
    Info(sText);
    return;
  }
  size_t nStart = 0;
  while (nStart <= sText.size()) {
    const size_t nEnd = sText.find('\n', nStart);
    if (nEnd == std::string::npos) {
      if (nStart < sText.size()) Emit(sText.substr(nStart));
      break;
    }
    Emit(sText.substr(nStart, nEnd - nStart));
    nStart = nEnd + 1;
  }
}

void Output::Port(const os::PortInfo& p) {
  // Indexed by the number of the PortState, as is kTexts below, so both tables have to follow the
  // order of that enum and grow with it; a state beyond their five entries would read past the
  // end.
  static constexpr const char* kStates[] = {"ok", "no_permission", "busy", "error", "not_serial"};
  const char* sState = kStates[static_cast<int>(p.eState)];
  if (eFormat_ == Format::Json) {
    JsonObject j;
    j.Str("event", "port").Int("com", p.nCom).Str("path", p.sPath);
    if (p.sDevice.empty()) j.Null("device");
    else j.Str("device", p.sDevice);
    std::vector<std::string> xIds;
    for (const std::string& s : p.xById) xIds.push_back(JsonQuote(s));
    j.Raw("by_id", JsonArray(xIds)).Str("state", sState).Str("detail", p.sDetail);
    Emit(j.Text());
    return;
  }
  std::string s = "COM" + std::to_string(p.nCom) + "  " + p.sPath;
  if (!p.sDevice.empty()) s += " -> " + p.sDevice;
  for (const std::string& sId : p.xById) s += "  (" + sId + ")";
  static constexpr const char* kTexts[] = {"can be opened", "no permission", "busy", "cannot be opened",
                                           "not a serial device"};
  s += std::string(": ") + kTexts[static_cast<int>(p.eState)];
  if (!p.sDetail.empty()) s += ": " + p.sDetail;
  Emit(s);
}

}  // namespace dgi
