// Failures: the reason words, the sentences before a request is sent, the
// refusals and time-outs, then the answers (completions first, then the
// programming track).
#include "failure.h"

#include <iterator>

#include "decode.h"

namespace dgi {

namespace {

// The reason is kept beside its word only so that ReasonsInOrder can compare it with the row's
// index; ReasonWord reads the word alone.
struct ReasonRow {
  Reason eReason;
  const char* sWord;
};

// A new Reason needs its row at the position of its enum value, since ReasonWord uses that value
// as the subscript. The words are what scripts compare, so changing one breaks them.
constexpr ReasonRow kReasons[] = {
    {Reason::UnknownCommand, "unknown_command"},
    {Reason::Usage, "usage"},
    {Reason::OutOfRange, "out_of_range"},
    {Reason::NotOffered, "not_offered"},
    {Reason::Emulation, "emulation"},
    {Reason::Refused, "refused"},
    {Reason::ListFull, "list_full"},
    {Reason::NotRunning, "not_running"},
    {Reason::Timeout, "timeout"},
    {Reason::NoAnswer, "no_answer"},
    {Reason::StationError, "station_error"},
    {Reason::CvFailed, "cv_failed"},
    {Reason::ProgShort, "prog_short"},
    {Reason::ProgBusy, "prog_busy"},
    {Reason::CvMismatch, "cv_mismatch"},
    {Reason::NoCompletion, "no_completion"},
    {Reason::Script, "script"},
    {Reason::StartFailed, "start_failed"},
    {Reason::BadRequest, "bad_request"},
    {Reason::NotFound, "not_found"},
    {Reason::Busy, "busy"},
    {Reason::Stopping, "stopping"},
};

// Runs at compile time: OutOfRange has the value 2, so it must stand in row 2, and a swapped or
// skipped row stops the build. The loop covers the rows present, so a reason appended to the enum
// without a row still compiles and reads "failed".
constexpr bool ReasonsInOrder() {
  for (size_t i = 0; i < std::size(kReasons); ++i)
    if (static_cast<size_t>(kReasons[i].eReason) != i) return false;
  return true;
}
static_assert(ReasonsInOrder(), "kReasons is indexed by Reason");

// What each error completion means, and what to try.
struct CompletionFailure {
  int32_t nCompletion;
  Reason eReason;
  const char* sText;
};

// ResponseFailure searches these rows by completion, so their order is free. DGI_COMP_OK_RD has no
// row because there the receive code tells what failed.
constexpr CompletionFailure kCompletionFailures[] = {
    {DGI_COMP_NONE, Reason::NoCompletion, "the driver ended the request without a completion"},
    {DGI_COMP_READ_ERR, Reason::NoAnswer,
     "the station gave no valid answer (a read error, or no answer in time); check that it is switched on and "
     "connected ('display rcv' shows what came in)"},
    {DGI_COMP_PROT_ERR, Reason::StationError,
     "the interface or the station reported a communication error; try again, and check the cable between the "
     "interface and the station if it comes back"},
    {DGI_COMP_PROG_ERR, Reason::StationError, "the station reported a programming error"},
    {DGI_COMP_MUDH_ERR, Reason::StationError,
     "the station reported a multi-unit or double-header error: the locomotive is part of a consist"},
    {DGI_COMP_OPER_ERR, Reason::StationError,
     "the station refused the operation (it kept answering busy); try again in a moment"},
    {DGI_COMP_WRITE_FAILED, Reason::NoAnswer,
     "the command could not be written to the port; check the cable (was the interface unplugged?)"},
};

// OperationModeProgramming stays out, so its answers never become a CV or short-circuit failure in
// ResponseFailure.
bool IsProgRequest(Req e) { return e == Req::DirectCVRead || e == Req::DirectCVWrite || e == Req::CVResult; }

std::string Cv(int32_t nCv) { return "CV " + std::to_string(nCv); }

}  // namespace

const char* ReasonWord(Reason e) {
  // A negative value turns into a huge size_t, so the one comparison below guards both ends of the
  // table.
  const size_t n = static_cast<size_t>(e);
  return n < std::size(kReasons) ? kReasons[n].sWord : "failed";
}

// Several of these words, such as "no_key" and "too_large", have no Reason. Those that do, such as
// "stopping", are written out again here and must stay equal to their kReasons rows.
const char* ReasonOfHttpStatus(int nStatus) {
  switch (nStatus) {
    case 400: return "bad_request";
    case 401: return "no_key";
    case 403: return "forbidden";
    case 404: return "not_found";
    case 411: return "length_required";
    case 413: return "too_large";
    case 415: return "not_json";
    case 503: return "stopping";
  }
  // 503 has already returned above, so 500 gives "server_error", while an unlisted 405 gives
  // "bad_request".
  return nStatus >= 500 ? "server_error" : "bad_request";
}

// ---- before a request is sent --------------------------------------------------

Failure OutOfRange(const std::string& sWhat, const std::string& sNumber, int32_t nMin, int32_t nMax, const Profile& p,
                   const std::string& sNote) {
  std::string s = sWhat + " " + sNumber + " is out of range: " + p.sTitle + " takes " + std::to_string(nMin) + " to " +
                  std::to_string(nMax);
  if (!sNote.empty()) s += " (" + sNote + ")";
  return {Reason::OutOfRange, s};
}

Failure NotOffered(const Driver& d, Req eReq) {
  // The registered name is the driver's own bytes in code page 1252, so it is converted before it
  // joins a UTF-8 sentence.
  const std::string sName = d.sName.empty() ? "the loaded driver" : Utf8FromCp1252(d.sName);
  return {Reason::NotOffered, "not offered by " + sName + " (it has no " + ExportName(eReq) + ")"};
}

// Only chooses the sentence; whether the emulation can answer eReq is for the caller to find out
// first, for example with EmulationCannot.
Failure EmulationRefusal(Req eReq) {
  if (IsProgRequest(eReq))
    return {Reason::Emulation,
            "the emulation has no programming track: it gives no CV values; start dgi with a station to read or "
            "write CVs"};
  if (eReq == Req::Version) return {Reason::Emulation, "the emulation has no station, and no version to tell"};
  return {Reason::Emulation, "the emulation does not answer this request"};
}

// ---- refusals and time-outs ------------------------------------------------------

Failure RefusalFailure(HostCore::Refusal e) {
  switch (e) {
    case HostCore::Refusal::ListFull:
      return {Reason::ListFull,
              "the driver's send list is full: the station has not answered the commands before it yet; wait "
              "a moment and try again"};
    case HostCore::Refusal::NotRunning:
      return {Reason::NotRunning, "the driver is not running (it was stopped, or its start failed)"};
    // Unknown ends here, and so does NotOffered: its proper sentence needs the driver and the
    // request, which only the function NotOffered receives.
    default:
      return {Reason::Refused,
              "the driver refused it and queued nothing; it gives no reason ('display stats' and the dump file "
              "may tell more)"};
  }
}

// The division drops the remainder: 2500 ms reads "2 s", and a wait below 1000 ms reads "0 s".
Failure TimeoutFailure(int nWaitMs, bool bProg) {
  return {Reason::Timeout, "no response from the driver within " + std::to_string(nWaitMs / 1000) +
                               " s; the station may be busy or gone (" + (bProg ? "--prog-timeout" : "--timeout") +
                               " waits longer)"};
}

// ---- answers -----------------------------------------------------------------------

Failure ResponseFailure(const Profile& p, const Event& e) {
  const DgiResponse& r = e.xRecord;
  const bool bProg = IsProgRequest(e.eReq);
  const int32_t nCv = e.xArgs.nAddress;
  // This completion means an answer did arrive, so the failure lies in its receive code; other
  // completions are looked up in the table further down.
  if (r.nCompletion == DGI_COMP_OK_RD) {
    if (bProg && r.nRcvCode == RCV_PROG_DATA_BYTE_NOT_FOUND) return CvFailure(p, nCv, e.eReq == Req::DirectCVWrite);
    if (bProg && r.nRcvCode == RCV_PROG_SHORT_CIRCUIT) return ProgShortFailure(nCv);
    if (bProg && r.nRcvCode == RCV_SRVC_MODE_RESP_DIRECT_CV) return CvFailure(p, nCv, e.eReq == Req::DirectCVWrite);
    const Decoded d = DecodeResponse(p, e);
    // The receive code's name stands in when the decoder has no text, so the sentence does not end
    // at the colon.
    return {Reason::StationError, "the station answered: " + (d.sText.empty() ? RcvName(p, r.nRcvCode) : d.sText)};
  }
  for (const CompletionFailure& c : kCompletionFailures)
    if (c.nCompletion == r.nCompletion) return {c.eReason, c.sText};
  return {Reason::StationError, std::string("the driver reported completion ") + CompletionName(r.nCompletion)};
}

// Cause and hint are joined in as C strings, so a profile must not leave either of them null.
Failure CvFailure(const Profile& p, int32_t nCv, bool bWrite) {
  return {Reason::CvFailed, std::string("the station could not ") + (bWrite ? "write " : "read ") + Cv(nCv) + ": " +
                                p.sCvFailedCause + "; " + p.sCvFailedHint};
}

Failure ProgShortFailure(int32_t nCv) {
  return {Reason::ProgShort, "short circuit on the programming track at " + Cv(nCv) +
                                 "; check the locomotive's wiring and how it stands on the track"};
}

// The names are searched for anywhere in sLast, so other text around them does no harm. An error
// that RcvText has no words for is quoted as the driver wrote it, converted to UTF-8.
Failure ProgErrorFailure(const Profile& p, const std::string& sLast, int32_t nCv, bool bWrite) {
  if (sLast.find("RCV_PROG_DATA_BYTE_NOT_FOUND") != std::string::npos) return CvFailure(p, nCv, bWrite);
  if (sLast.find("RCV_PROG_SHORT_CIRCUIT") != std::string::npos) return ProgShortFailure(nCv);
  const std::string sWhy = RcvText(sLast);
  return {Reason::StationError, "the station reported a programming error at " + Cv(nCv) + ": " +
                                    (sWhy.empty() ? Utf8FromCp1252(sLast) : sWhy)};
}

Failure RefineCvFailure(const Profile& p, const Failure& f, const std::string& sLast, int32_t nCv, bool bWrite) {
  // The empty check must come before the search below: find with an empty string succeeds at
  // position 0, and every failure would pass for a refusal.
  if (p.sCvRefusedError[0] == '\0' || sLast.empty()) return f;
  if (sLast.find(p.sCvRefusedError) != std::string::npos) return CvFailure(p, nCv, bWrite);
  // Another read error (no answer, a garbled one); a receive code name
  // means no read error is on record, and nothing more is known.
  if (sLast.rfind("E_", 0) != 0) return f;
  // Reached only when sLast begins with "E_". Testing the start matters, as a name like
  // RCV_SRVC_MODE_RESP_DIRECT_CV holds "E_" in its middle.
  return {Reason::NoAnswer, std::string("the station did not answer the CV ") + (bWrite ? "write" : "read") + " of " +
                                Cv(nCv) + " (" + Utf8FromCp1252(sLast) +
                                "); check that it is switched on and connected"};
}

Failure CvResponseFailure(HostCore& xCore, const Profile& p, const Event& e, int32_t nCv, bool bWrite) {
  const Failure f = ResponseFailure(p, e);
  const bool bUnclear = f.eReason == Reason::CvFailed || f.eReason == Reason::NoAnswer;
  // Leaves before the capture when the display could add nothing, which also keeps the driver's
  // last read error for a later look.
  if (!bUnclear || p.sCvRefusedError[0] == '\0') return f;
  // Capture gives an empty string when the driver lacks the display or the host UI;
  // RefineCvFailure then returns f unchanged.
  return RefineCvFailure(p, f, xCore.Capture(Display::Error), nCv, bWrite);
}

Failure ProgBusyFailure(int nWaitMs) {
  return {Reason::ProgBusy, "the station was still busy programming after " + std::to_string(nWaitMs / 1000) +
                                " s (--prog-timeout waits longer)"};
}

// Does not compare the two values; the caller calls it once the value read back differs from the
// one written.
Failure CvMismatchFailure(int32_t nCv, int nHeld, int nWritten) {
  return {Reason::CvMismatch, "the decoder holds " + std::to_string(nHeld) + " in " + Cv(nCv) + " after writing " +
                                  std::to_string(nWritten) + "; the decoder may not take that value"};
}

}  // namespace dgi
