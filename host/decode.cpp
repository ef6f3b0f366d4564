// Decoding: code names first, then one decoder per receive code that
// carries entries, then the two entry points (responses, messages).
#include "decode.h"

#include <cstdio>

namespace dgi {

namespace {

// One row of kCompletions. The row has no code of its own: its place in the table is the code.
struct CompletionRow {
  const char* sName;
  const char* sMeaning;
};

// Indexed directly by the completion number, so the order of the rows is part of the meaning: a
// row put in the middle would rename every code after it. CompletionName and CompletionMeaning
// take their bound from the table's size, so a row added at the end needs no other change here.
constexpr CompletionRow kCompletions[] = {
    {"NONE", "the driver gave no completion"},
    {"OK", "done"},
    {"OK_RD", "done, answer decoded"},
    {"READ_ERR", "no valid answer from the station (read error or time-out)"},
    {"PROT_ERR", "communication error reported by the interface or the station"},
    {"PROG_ERR", "programming error reported by the station"},
    {"MUDH_ERR", "multi-unit or double-header error"},
    {"OPER_ERR", "operation refused by the station"},
    {"WRITE_FAILED", "the command could not be written to the port"},
};

// Receive codes 0 to 34 mean the same in both drivers.
constexpr const char* kCommonRcv[35] = {
    "RCV_PC_IF_ERROR",
    "RCV_IF_CS_ERROR",
    "RCV_UNKNOWN_COMM_ERROR",
    "RCV_ACK",
    "RCV_NO_CS_TIME_SLOT",
    "RCV_IF_BUFFER_OVERFLOW",
    "COMMAND_NOT_UNDERSTOOD",
    "RCV_NORMAL_OPER_RESUMED",
    "RCV_TRACK_POWER_OFF",
    "RCV_EMERGENCY_STOP",
    "RCV_SERVICE_MODE_ENTRY",
    "RCV_FEEDBACK_BROADCAST",
    "RCV_PROG_SHORT_CIRCUIT",
    "RCV_PROG_DATA_BYTE_NOT_FOUND",
    "RCV_PROG_CMDSTATION_BUSY",
    "RCV_PROG_CMDSTATION_READY",
    "RCV_SRVC_MODE_RESP_REG_PAGED",
    "RCV_SRVC_MODE_RESP_DIRECT_CV",
    "RCV_CMDSTATION_SOFT_V_ANSWER_XBUS",
    "RCV_CMDSTATION_SOFT_V_ANSWER_XPNET",
    "RCV_CMDSTATION_STATUS",
    "RCV_TRANSFER_ERRORS",
    "RCV_CMD_STATION_BUSY",
    "RCV_UNSUPPORTED_COMMAND",
    "RCV_ACCESSORY_INFO",
    "RCV_DETECTOR_INFO",
    "RCV_NORMAL_LOCO_INFO",
    "RCV_MULTI_UNIT_LOCO_INFO",
    "RCV_MULTI_UNIT_AD_LOCO_INFO",
    "RCV_DOUBLE_HEADER_LOCO_INFO",
    "RCV_LOCO_OPER_BY_ANOTHER_DEVICE",
    "RCV_FUNCTION_STATUS",
    "RCV_LOCO_AD_RETRIEVAL",
    "RCV_DOUBLE_HEADER_ERROR",
    "RCV_MU_DH_ERROR",
};

// Receive codes that say something without entries.
struct PlainRcv {
  // Must stay within 0 to 34: RcvText uses it as an index into kCommonRcv without a check.
  int32_t nCode;
  const char* sText;
  // Goes into Decoded::bFailure when the code is a command's answer. DecodeMessage clears it again
  // for unsolicited messages.
  bool bFailure;
};

// Searched by code, so the order of the rows is free. A code with no row here gets an empty text
// and no failure flag from DecodePlain.
constexpr PlainRcv kPlainRcv[] = {
    {RCV_PC_IF_ERROR, "error between the computer and the interface", true},
    {RCV_IF_CS_ERROR, "error between the interface and the station", true},
    {RCV_UNKNOWN_COMM_ERROR, "unknown communication error", true},
    {RCV_ACK, "acknowledged", false},
    {RCV_NO_CS_TIME_SLOT, "the station gives the interface no time slot", true},
    {RCV_IF_BUFFER_OVERFLOW, "the interface's buffer overflowed", true},
    {COMMAND_NOT_UNDERSTOOD, "command not understood", true},
    {RCV_NORMAL_OPER_RESUMED, "track power on (normal operation resumed)", false},
    {RCV_TRACK_POWER_OFF, "track power off", false},
    {RCV_EMERGENCY_STOP, "emergency stop: all locomotives stopped", false},
    {RCV_SERVICE_MODE_ENTRY, "service mode (programming track) entered", false},
    {RCV_PROG_SHORT_CIRCUIT, "short circuit on the programming track", true},
    {RCV_PROG_DATA_BYTE_NOT_FOUND, "no decoder answered on the programming track", true},
    {RCV_PROG_CMDSTATION_BUSY, "the station is busy programming", true},
    {RCV_PROG_CMDSTATION_READY, "the station is ready", false},
    {RCV_CMDSTATION_SOFT_V_ANSWER_XBUS, "the station answered its version (XBus); 'display server' shows it", false},
    {RCV_CMDSTATION_SOFT_V_ANSWER_XPNET, "the station answered its version (XpressNet); 'display server' shows it",
     false},
    {RCV_TRANSFER_ERRORS, "transfer errors", true},
    {RCV_CMD_STATION_BUSY, "the station is busy", true},
    {RCV_UNSUPPORTED_COMMAND, "the station does not support this command", true},
    {RCV_DOUBLE_HEADER_ERROR, "double-header error", true},
    {RCV_MU_DH_ERROR, "multi-unit or double-header error", true},
};

// Indexed by position + 2, so -2 is the first name and 1 the last; PositionName does the shift and
// the range check.
const char* const kPositionNames[] = {"invalid", "not operated", "straight", "thrown"};

// The mask keeps the index within the four entries of the profile's table, whatever the driver put
// in the record. The same state can mean opposite things: state 1 gives 0 (straight) with
// Ferlane's table and 1 (thrown) with Tramvel's.
int Position(const Profile& p, int nState) { return p.xPosition[nState & 3]; }

// A nibble of four inputs: first (1-based) and the occupied ones.
struct Nibble {
  int nFirst;
  std::vector<int> xOccupied;
};

// The entry's address counts from 0, the inputs shown to the user from 1. Bit i of sValue stands
// for input nFirst + i: address 512 with value 5 (bits 0 and 2) gives nFirst 513 and the occupied
// inputs 513 and 515, in rising order.
Nibble NibbleOf(const DgiEntry& e) {
  Nibble n{e.nAddress + 1, {}};
  for (int i = 0; i < 4; ++i)
    if (e.sValue & (1 << i)) n.xOccupied.push_back(n.nFirst + i);
  return n;
}

// For the nibble at 513 with 513 and 515 occupied: "inputs 513-516: 513 515 occupied".
std::string NibbleText(const Nibble& n) {
  std::string s = "inputs " + std::to_string(n.nFirst) + "-" + std::to_string(n.nFirst + 3) + ": ";
  if (n.xOccupied.empty()) return s + "all free";
  for (size_t i = 0; i < n.xOccupied.size(); ++i) s.append(i ? " " : "").append(std::to_string(n.xOccupied[i]));
  return s + " occupied";
}

std::string NibbleJson(const Nibble& n) {
  return JsonObject().Int("first", n.nFirst).Int("last", n.nFirst + 3).Ints("occupied", n.xOccupied).Text();
}

// ---- one decoder per receive code with entries ----

void DecodeDetectors(const DgiResponse& r, Decoded* pOut) {
  // Text and JSON are built in the same pass from the same nibbles, so they cannot disagree.
  std::vector<std::string> xJson;
  for (int i = 0; i < EntryCount(r); ++i) {
    const Nibble n = NibbleOf(r.xEntry[i]);
    pOut->sText += (i ? "; " : "") + NibbleText(n);
    xJson.push_back(NibbleJson(n));
  }
  // A record without entries still gets its "detectors" field, so a reader of the JSON finds the
  // same shape in both cases.
  if (xJson.empty()) pOut->sText = "no detector changed";
  pOut->xFields.Raw("detectors", JsonArray(xJson));
}

// Each entry describes two neighbouring turnouts, sValue the first and sValue2 the second. With
// nAddress 10 they are turnouts 11 and 12.
void DecodeAccessoryBroadcast(const Profile& p, const DgiResponse& r, Decoded* pOut) {
  std::vector<std::string> xJson;
  for (int i = 0; i < EntryCount(r); ++i) {
    const DgiEntry& e = r.xEntry[i];
    const int xStates[2] = {e.sValue, e.sValue2};
    for (int k = 0; k < 2; ++k) {
      const int nTurnout = e.nAddress + 1 + k;
      const char* sPos = PositionName(Position(p, xStates[k]));
      // The separator depends on the text so far and not on i, because one entry adds two
      // turnouts. The inner parentheses make a std::string first; without them two plain character
      // pointers would be added, which does not compile.
      pOut->sText += (pOut->sText.empty() ? "" : ", ") + ("turnout " + std::to_string(nTurnout)) + " " + sPos;
      xJson.push_back(JsonObject().Int("turnout", nTurnout).Str("position", sPos).Text());
    }
  }
  pOut->xFields.Raw("turnouts", JsonArray(xJson));
}

// Reads the first entry unchecked, so the caller must have seen EntryCount above 0. The
// locomotive's number comes from the request, passed in as nAddress, and not from the entry.
void DecodeLocoInfo(const DgiResponse& r, int32_t nAddress, Decoded* pOut) {
  const DgiEntry& e = r.xEntry[0];
  // The identification nibble lies in bits 8 to 11 of sValue4: its low three bits are the
  // speed-step mode, bit 3 tells that another throttle has the locomotive. For example 0x0C00
  // gives 12, thus mode 4 (128 steps) and taken.
  const int nMode = (e.sValue4 >> 8) & 0x0F;
  const int nSteps = StepsOfAnswerMode(nMode);
  const bool bTaken = (nMode & 0x08) != 0;
  // A function counts as on only when its bit is set in both words. The casts to 16 bits keep the
  // sign of a negative value out of the upper half of nFunctions.
  const uint32_t nFunctions = static_cast<uint16_t>(e.sValue2) & static_cast<uint16_t>(e.sValue3);
  // The sign of sValue carries the direction: -20 is speed 20 in reverse. Zero has no sign, so a
  // stopped locomotive gets a null direction below.
  const int nSpeed = e.sValue < 0 ? -e.sValue : e.sValue;
  std::string s = "loco " + std::to_string(nAddress) + ": ";
  s += nSpeed == 0 ? "stopped" : "speed " + std::to_string(nSpeed) + (e.sValue < 0 ? " reverse" : " forward");
  if (nSteps) s += ", " + std::to_string(nSteps) + " steps";
  s += ", functions " + FunctionList(nFunctions);
  if (bTaken) s += ", driven by another throttle";
  pOut->sText = s;
  pOut->xFields.Int("loco", nAddress).Int("speed", nSpeed);
  if (nSpeed == 0) pOut->xFields.Null("direction");
  else pOut->xFields.Str("direction", e.sValue < 0 ? "reverse" : "forward");
  // Zero steps means that the answer's mode matches no row of kSpeedSteps. The sentence then
  // leaves the steps out, while the JSON keeps the key with null.
  if (nSteps) pOut->xFields.Int("steps", nSteps);
  else pOut->xFields.Null("steps");
  pOut->xFields.Ints("functions", FunctionNumbers(nFunctions)).Bool("other_throttle", bTaken);
}

void DecodeStatus(const Profile& p, const DgiResponse& r, Decoded* pOut) {
  const int nStatus = r.xEntry[0].sValue;
  // The sentence opens with power on only if the power-off bit is clear; when it is set, the
  // table's own text says so in the loop. Ferlane's status 0x02 thus reads "track power on,
  // emergency stop", and 0x01 just "track power off".
  std::string s = (nStatus & p.nPowerOffMask) ? "" : "track power on";
  JsonObject xStatus;
  for (int i = 0; i < p.nNbStatusBits; ++i) {
    const StatusBit& b = p.pStatusBits[i];
    const bool bSet = (nStatus & b.nMask) != 0;
    xStatus.Bool(b.sKey, bSet);
    if (bSet) s += (s.empty() ? "" : ", ") + std::string(b.sText);
  }
  if (s.empty()) s = "status " + std::to_string(nStatus);
  pOut->sText = s;
  pOut->xFields.Int("status", nStatus);
  // A profile without a status table gives only the raw number, with no "status_bits" field.
  if (!xStatus.Empty()) pOut->xFields.Raw("status_bits", xStatus.Text());
}

void DecodeCv(const DgiResponse& r, Decoded* pOut) {
  const DgiEntry& e = r.xEntry[0];
  const int nCv = e.nAddress == 0 ? 256 : e.nAddress;  // XpressNet sends CV 256 as 0
  pOut->xFields.Int("cv", nCv);
  // A CV holds one byte, so a number outside 0 to 255 cannot be its content. The JSON then keeps
  // "cv" and sets "cv_value" to null, and bFailure marks the command as failed although its answer
  // was decoded.
  if (e.sValue < 0 || e.sValue > 255) {
    // DCC++ answers -1 when the decoder did not acknowledge.
    pOut->sText = "CV " + std::to_string(nCv) + ": the station reports the operation failed";
    pOut->xFields.Null("cv_value");
    pOut->bFailure = true;
    return;
  }
  pOut->sText = "CV " + std::to_string(nCv) + " = " + std::to_string(e.sValue);
  pOut->xFields.Int("cv_value", e.sValue);
}

// The entry supplies only the state; the turnout's number is the one the request asked for.
void DecodeAccessoryInfo(const Profile& p, const DgiResponse& r, int32_t nTurnout, Decoded* pOut) {
  const char* sPos = PositionName(Position(p, r.xEntry[0].sValue));
  pOut->sText = "turnout " + std::to_string(nTurnout) + " " + sPos;
  pOut->xFields.Int("turnout", nTurnout).Str("position", sPos);
}

// The answer covers four inputs while the request named one. The asked input is looked up by its
// 1-based number among the occupied ones, and the whole nibble is passed on too, in the text and
// under "detectors".
void DecodeDetectorInfo(const DgiResponse& r, int32_t nInput, Decoded* pOut) {
  const Nibble n = NibbleOf(r.xEntry[0]);
  bool bOccupied = false;
  for (int i : n.xOccupied) bOccupied = bOccupied || i == nInput;
  pOut->sText = "input " + std::to_string(nInput) + (bOccupied ? " occupied" : " free") + " (" + NibbleText(n) + ")";
  pOut->xFields.Int("input", nInput).Bool("occupied", bOccupied).Raw("detectors", JsonArray({NibbleJson(n)}));
}

// Leaves pOut untouched when the code has no row, so the caller sees an empty sentence and may
// fall back on the code's name.
void DecodePlain(int32_t nRcv, Decoded* pOut) {
  for (const PlainRcv& p : kPlainRcv) {
    if (p.nCode != nRcv) continue;
    pOut->sText = p.sText;
    pOut->bFailure = p.bFailure;
    return;
  }
}

}  // namespace

// ---- names ------------------------------------------------------------------------

const char* CompletionName(int32_t n) {
  // The cast makes the comparison signed. A negative number or one past the table must not reach
  // the index.
  return n >= 0 && n < int32_t(std::size(kCompletions)) ? kCompletions[n].sName : "UNKNOWN";
}

const char* CompletionMeaning(int32_t n) {
  return n >= 0 && n < int32_t(std::size(kCompletions)) ? kCompletions[n].sMeaning : "an unknown completion code";
}

// Both codes are a success, but only OK_RD comes with a record that DecodeResponse decodes.
bool CompletionOk(int32_t n) { return n == DGI_COMP_OK || n == DGI_COMP_OK_RD; }

// The shared table comes first, then the profile's own codes, whose numbers differ between
// drivers: 47 is RCV_NB_RCV_COMMANDS with Ferlane and RCV_P2_REPORT with Tramvel. A number in
// neither keeps its value in the name, such as "RCV_38" with Ferlane.
std::string RcvName(const Profile& p, int32_t nRcv) {
  if (nRcv >= 0 && nRcv < int32_t(std::size(kCommonRcv))) return kCommonRcv[nRcv];
  for (int i = 0; i < p.nNbExtraCodes; ++i)
    if (p.pExtraCodes[i].nCode == nRcv) return p.pExtraCodes[i].sName;
  return "RCV_" + std::to_string(nRcv);
}

// Works back from the name: each row's code gives its name in kCommonRcv, which is compared with
// sName. Driver-specific names therefore give an empty text, as do the common codes whose meaning
// lies in their entries.
std::string RcvText(const std::string& sName) {
  for (const PlainRcv& p : kPlainRcv)
    if (sName == kCommonRcv[p.nCode]) return p.sText;
  return {};
}

const char* PositionName(int nPosition) {
  return nPosition >= -2 && nPosition <= 1 ? kPositionNames[nPosition + 2] : "invalid";
}

// The loops over xEntry rely on this bound: a negative count becomes 0, and one above
// DGI_MAX_ENTRIES is cut to it, so a wrong count in a record cannot lead past the array.
int EntryCount(const DgiResponse& r) {
  return r.nNbEntries < 0 ? 0 : r.nNbEntries > DGI_MAX_ENTRIES ? DGI_MAX_ENTRIES : r.nNbEntries;
}

// The pointer goes into a constant table, so the caller neither frees it nor has to watch its
// lifetime.
const SpeedSteps* FindSpeedSteps(int nSteps) {
  for (const SpeedSteps& x : kSpeedSteps)
    if (x.nSteps == nSteps) return &x;
  return nullptr;
}

const SpeedSteps* SpeedStepsOfRequestMode(int32_t nMode) {
  for (const SpeedSteps& x : kSpeedSteps)
    if (x.nRequestMode == nMode) return &x;
  return nullptr;
}

// Masks off bit 3, the flag for another throttle, before the comparison: 12 becomes 4 and gives
// 128. Mode 3 has no row and gives 0.
int StepsOfAnswerMode(int nMode) {
  for (const SpeedSteps& x : kSpeedSteps)
    if (x.nAnswerMode == (nMode & 0x07)) return x.nSteps;
  return 0;
}

// Looks at bits 0 to 12 only, for F0 to F12, and ignores higher ones. 0x21 gives 0 and 5.
std::vector<int> FunctionNumbers(uint32_t nBits) {
  std::vector<int> x;
  for (int f = 0; f <= 12; ++f)
    if (nBits & (1u << f)) x.push_back(f);
  return x;
}

std::string FunctionList(uint32_t nBits) {
  std::string s;
  for (int f : FunctionNumbers(nBits)) s += (s.empty() ? "F" : " F") + std::to_string(f);
  return s.empty() ? "none" : s;
}

// ---- entry points ---------------------------------------------------------------------

namespace {

// Picks the decoder by receive code. The decoders with entries read xEntry[0] straight away, so
// each is guarded by bEntry; without an entry the result stays empty and does not go on to
// DecodePlain.
Decoded DecodeAnswer(const Profile& p, const Event& e) {
  Decoded d;
  const DgiResponse& r = e.xRecord;
  const bool bEntry = EntryCount(r) > 0;
  switch (r.nRcvCode) {
    case RCV_SRVC_MODE_RESP_DIRECT_CV:
      if (bEntry) DecodeCv(r, &d);
      break;
    case RCV_CMDSTATION_STATUS:
      if (bEntry) DecodeStatus(p, r, &d);
      break;
    case RCV_ACCESSORY_INFO:
      if (bEntry) DecodeAccessoryInfo(p, r, e.xArgs.nAddress, &d);
      break;
    case RCV_DETECTOR_INFO:
      if (bEntry) DecodeDetectorInfo(r, e.xArgs.nAddress, &d);
      break;
    case RCV_NORMAL_LOCO_INFO:
      if (bEntry) DecodeLocoInfo(r, e.xArgs.nAddress, &d);
      break;
    default: DecodePlain(r.nRcvCode, &d);
  }
  return d;
}

}  // namespace

Decoded DecodeResponse(const Profile& p, const Event& e, bool bEmulation) {
  Decoded d;
  const DgiResponse& r = e.xRecord;
  // Any other completion has no decoded record to read. The result is then empty with bFailure
  // false, so a caller must judge the completion code itself as well.
  if (r.nCompletion != DGI_COMP_OK_RD) return d;
  d = DecodeAnswer(p, e);
  const WebLimits& l = p.xWebLimits;
  // Where turnouts and inputs share one range of numbers, the number decides the kind of answer.
  // With Ferlane, a detector request for 100 comes back as turnout 100, and the added note gives
  // the ranges: turnouts 1 to 256, inputs 513 to 1024. The next test handles the reverse case.
  if (p.bSharedInfoNumbers && e.eReq == Req::DetectorInfo && r.nRcvCode == RCV_ACCESSORY_INFO)
    d.sText += " (" + std::string(p.sTitle) + " reads numbers " + std::to_string(l.nTurnoutMin) + " to " +
               std::to_string(l.nTurnoutReadMax) + " as turnouts; its feedback inputs are " +
               std::to_string(l.nInputMin) + " to " + std::to_string(l.nInputMax) + ")";
  if (p.bSharedInfoNumbers && e.eReq == Req::AccessoryInfo && r.nRcvCode == RCV_DETECTOR_INFO)
    d.sText +=
        " (" + std::string(p.sTitle) + " reads numbers from " + std::to_string(l.nInputMin) + " as feedback inputs)";
  // Comes last, so the remark follows whatever sentence the decoder and the notes above have
  // built.
  if (bEmulation && EmulationFixed(p, r.nRcvCode)) d.sText += " (the emulation's fixed answer, not the layout's)";
  return d;
}

Decoded DecodeMessage(const Profile& p, const DgiMessage& m) {
  Decoded d;
  switch (m.nRcvCode) {
    case RCV_FEEDBACK_BROADCAST:  // Tramvel: the S88 groups that changed
    case RCV_DETECTOR_BROADCAST: DecodeDetectors(m, &d); break;
    case RCV_ACCESSORY_BROADCAST: DecodeAccessoryBroadcast(p, m, &d); break;
    // A message has no request behind it, so the locomotive's number must come from the entry
    // here, unlike in DecodeLocoInfo.
    case RCV_LOCO_OPER_BY_ANOTHER_DEVICE:
      if (EntryCount(m) > 0) {
        d.sText = "loco " + std::to_string(m.xEntry[0].nAddress) + " taken over by another throttle";
        d.xFields.Int("loco", m.xEntry[0].nAddress);
      }
      break;
    default: DecodePlain(m.nRcvCode, &d);
  }
  // A message only reports; a failure there is no command's failure.
  d.bFailure = false;
  return d;
}

}  // namespace dgi
