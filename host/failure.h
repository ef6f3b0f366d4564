// Why a command failed and what to try, in one sentence shared by the
// terminal, the JSON lines (with a stable reason word for scripts) and the
// web panel: numbers out of range for the loaded driver, requests it does
// not offer or refuses, what the emulation cannot answer, no response,
// and each error completion and failing answer of the station.
//
// Order: the reasons, the record, the sentences before a request is sent,
// the refusals, the answers.
#pragma once

#include <cstdint>
#include <string>

#include "driver.h"
#include "host_core.h"

namespace dgi {

// The README lists every word and what it means; scripts rely on them.
enum class Reason {
  UnknownCommand,  // no such command
  Usage,           // the command's words do not fit it
  OutOfRange,      // a number the loaded driver does not take
  NotOffered,      // the driver or the station does not offer it
  Emulation,       // the emulation cannot answer it
  Refused,         // the driver queued nothing and gives no reason
  ListFull,        // the driver's send list is full
  NotRunning,      // the driver is not running
  Timeout,         // no response from the driver in time
  NoAnswer,        // the station gave no valid answer, or the port failed
  StationError,    // the station or the interface reported an error
  CvFailed,        // the station could not read or write the CV
  ProgShort,       // short circuit on the programming track
  ProgBusy,        // the station stayed busy programming
  CvMismatch,      // the decoder holds another value than written
  NoCompletion,    // the driver ended the request without a completion
  Script,          // a script that cannot be read
  StartFailed,     // the driver did not start
  BadRequest,      // dgi web: a malformed call
  NotFound,        // dgi web: no such call or thing
  Busy,            // dgi web: the programming track is busy
  Stopping,        // dgi web: dgi is stopping
};
const char* ReasonWord(Reason e);  // "out_of_range", ...
// The reason of an HTTP status that dgi web's server answers by itself.
const char* ReasonOfHttpStatus(int nStatus);

struct Failure {
  Reason eReason = Reason::StationError;
  std::string sText;  // what happened, then what to try
};

// ---- before a request is sent --------------------------------------------------

// "locomotive address 10000 is out of range: Ferlane takes 0 to 9999", and
// sNote after it when given.
Failure OutOfRange(const std::string& sWhat, const std::string& sNumber, int32_t nMin, int32_t nMax,
                   const Profile& xProfile, const std::string& sNote = "");
inline Failure OutOfRange(const std::string& sWhat, int64_t n, int32_t nMin, int32_t nMax, const Profile& xProfile,
                          const std::string& sNote = "") {
  return OutOfRange(sWhat, std::to_string(n), nMin, nMax, xProfile, sNote);
}
Failure NotOffered(const Driver& xDriver, Req eReq);
Failure EmulationRefusal(Req eReq);

// ---- refusals and time-outs ------------------------------------------------------

Failure RefusalFailure(HostCore::Refusal eCause);
// bProg: a programming-track wait (--prog-timeout bounds it).
Failure TimeoutFailure(int nWaitMs, bool bProg = false);

// ---- answers -----------------------------------------------------------------------

// A response that did not succeed: its completion, or the failure its
// answer reports. The programming-track requests name their CV.
Failure ResponseFailure(const Profile& xProfile, const Event& e);
// A CV the station could not read or write; bWrite for a write.
Failure CvFailure(const Profile& xProfile, int32_t nCv, bool bWrite);
Failure ProgShortFailure(int32_t nCv);
// The station's programming error that the error display names (its last
// error answer: "RCV_PROG_DATA_BYTE_NOT_FOUND", ...), for CV nCv.
Failure ProgErrorFailure(const Profile& xProfile, const std::string& sLastError, int32_t nCv, bool bWrite);
// A failed CV operation told apart by the error display where the profile
// says how (the station's refusal, or no answer at all); f otherwise.
Failure RefineCvFailure(const Profile& xProfile, const Failure& f, const std::string& sLastError, int32_t nCv,
                        bool bWrite);
// The failure of CV nCv's read or write response e: ResponseFailure,
// refined by the driver's error display where the profile says how
// (reading it clears the driver's last read error, as "display error" does).
Failure CvResponseFailure(HostCore& xCore, const Profile& xProfile, const Event& e, int32_t nCv, bool bWrite);
Failure ProgBusyFailure(int nWaitMs);
Failure CvMismatchFailure(int32_t nCv, int nHeld, int nWritten);

}  // namespace dgi
