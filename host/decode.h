// What a response or message says: the names of completion and receive
// codes, and the entries of each receive code decoded into a sentence and
// a few JSON fields (speed and direction, functions on, accessory position,
// detector inputs occupied, CV value, station status).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver.h"
#include "host_core.h"
#include "json.h"

namespace dgi {

const char* CompletionName(int32_t nCompletion);             // "OK", "READ_ERR", ...
const char* CompletionMeaning(int32_t nCompletion);          // a short explanation
bool CompletionOk(int32_t nCompletion);                      // OK or OK_RD
std::string RcvName(const Profile& xProfile, int32_t nRcv);  // "RCV_ACK", ... or "RCV_<n>"

// What a receive code name ("RCV_PROG_SHORT_CIRCUIT") means, "" if unknown.
std::string RcvText(const std::string& sName);

// 0 straight, 1 thrown, -1 not known, -2 invalid: "straight", ...
const char* PositionName(int nPosition);

// The records' entry count, kept within the record.
int EntryCount(const DgiResponse& r);

struct Decoded {
  std::string sText;      // e.g. "speed 20 forward, 128 steps, functions F0 F5"
  JsonObject xFields;     // the same as JSON fields
  bool bFailure = false;  // a decoded answer that reports a failure
};

// A response: decoded from its receive code when it was decoded (OK_RD).
// An answer of another kind than the request asked for (Ferlane reads
// turnouts and feedback inputs by number) says so, and so does an answer
// that the emulation (bEmulation) gives as a fixed frame.
Decoded DecodeResponse(const Profile& xProfile, const Event& e, bool bEmulation = false);
// An unsolicited message.
Decoded DecodeMessage(const Profile& xProfile, const DgiMessage& m);

// The speed-step modes: the steps, the mode a speed request carries
// (0-3), the highest speed, and the mode in a loco answer's identification
// nibble.
struct SpeedSteps {
  int nSteps;
  int32_t nRequestMode;
  int nTop;
  int nAnswerMode;
};
constexpr SpeedSteps kSpeedSteps[] = {
    {14, 0, 14, 0},
    {27, 1, 27, 1},
    {28, 2, 28, 2},
    {128, 3, 126, 4},
};
// By steps (14, 27, 28, 128), by request mode, or null.
const SpeedSteps* FindSpeedSteps(int nSteps);
const SpeedSteps* SpeedStepsOfRequestMode(int32_t nMode);
// The steps of a loco answer's mode (its low three bits), 0 when none.
int StepsOfAnswerMode(int nMode);

// Function bits (F0 in bit 0) as "F0 F5", "none" when 0.
std::string FunctionList(uint32_t nBits);
std::vector<int> FunctionNumbers(uint32_t nBits);

}  // namespace dgi
