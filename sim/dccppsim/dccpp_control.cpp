// Control commands of the DCC++ station: what the world outside the serial
// line does to it (S88 inputs, a turnout thrown by hand, the decoder on the
// programming track, a booster, a short circuit), fault settings for its
// answers, and queries of its state for the tests.
#include <cstdio>

#include "dccpp_station.h"

namespace dccsim {

namespace {

// ScanInts supplies the value and stops at the first odd character, so the loop below has to
// refuse "12x", which it reads as 12. Numbers too large are held at INT_MAX. v is written only on
// success.
bool ToInt(const std::string& s, int& v) {
  int out[1];
  if (s.empty() || ScanInts(s, out, 1) != 1) return false;
  // The whole word must be the number.
  size_t p = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (p == s.size()) return false;
  for (; p < s.size(); ++p) {
    if (s[p] < '0' || s[p] > '9') return false;
  }
  v = out[0];
  return true;
}

bool ToOnOff(const std::string& s, bool& v) {
  if (s == "on" || s == "1") {
    v = true;
    return true;
  }
  if (s == "off" || s == "0") {
    v = false;
    return true;
  }
  return false;
}

// Returns -1 for anything but a hex digit; callers test for that before they combine digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The words from `first` on, joined by one blank, with \r \n \t \s (blank)
// \\ and \xHH decoded. False on a bad escape.
bool Unescape(const std::vector<std::string>& w, size_t first, std::string& out) {
  // The words are joined before decoding, so a backslash at the end of a word meets the joining
  // blank and is refused. On false, out may hold the part decoded so far.
  std::string in;
  for (size_t i = first; i < w.size(); ++i) in += (i > first ? " " : "") + w[i];
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    // Steps on to the letter after the backslash; a backslash that ends the text has none.
    if (++i == in.size()) return false;
    switch (in[i]) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 's': out += ' '; break;
      case '\\': out += '\\'; break;
      case 'x': {
        // i stands on the x and both digits must exist. In "\x41" i is 1 and the size 4, so 3 is
        // still inside and the result is 4 * 16 + 1 = 65, an 'A'; "\x4" fails.
        if (i + 2 >= in.size()) return false;
        const int hi = HexValue(in[i + 1]);
        const int lo = HexValue(in[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        // Passes the two digits; the loop's own step then leaves the second one.
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

// "on", "off" or a count of answers: -1 all, 0 none, N the next N.
bool ToCount(const std::string& s, int& n) {
  bool on = false;
  // ToOnOff also takes "1" and "0", which are counts here: "1" must mean the next answer, not all
  // of them.
  if (ToOnOff(s, on) && (s == "on" || s == "off")) {
    n = on ? -1 : 0;
    return true;
  }
  return ToInt(s, n) && n >= 0;
}

struct Usage {
  const char* sCommand;
  const char* sText;
};
// The first column must match the word handed to Bad. "reset" has no row and writes its own usage
// text.
constexpr Usage kUsage[] = {
    {"s88", "usage: s88 INPUT 0|1"},
    {"s88-hex", "usage: s88-hex DIGITS"},
    {"s88-ext", "usage: s88-ext on|off"},
    {"throw", "usage: throw ID 0|1"},
    {"cv", "usage: cv CV VALUE"},
    {"decoder", "usage: decoder on|off"},
    {"power", "usage: power on|off"},
    {"overload", "usage: overload [main|prog]"},
    {"sensor", "usage: sensor ID 0|1"},
    {"send", "usage: send TEXT"},
    {"garbage", "usage: garbage TEXT [N] | garbage off"},
    {"cut", "usage: cut on|off|N"},
    {"cv-read-delay", "usage: cv-read-delay MS"},
    {"cv-write-delay", "usage: cv-write-delay MS"},
    {"boot-delay", "usage: boot-delay MS"},
    {"get", "usage: get power|busy|decoder|s88|cv CV|reg N|loco CAB|func CAB|turnout ID|turnouts|sensor ID"},
};

// Returns -1 so that a branch can refuse in one statement. Without a matching row the reply stays
// as it was.
int Bad(const std::string& cmd, std::string& reply) {
  for (const auto& u : kUsage) {
    if (cmd == u.sCommand) reply = u.sText;
  }
  return -1;
}

}  // namespace

const char* Station::ControlUsage() {
  return "Station control commands:\n"
         "  s88 INPUT 0|1     set S88 input INPUT (1-based); reported when reports are on\n"
         "  s88-hex DIGITS    set the S88 inputs, one hex digit a group, group 0 first\n"
         "  s88-report        send the S88 state now, unasked\n"
         "  s88-ext on|off    answer Y commands (the S88 extension) or ignore them\n"
         "  throw ID 0|1      turnout ID moved by hand, reported <HID 0|1>\n"
         "  cv CV VALUE       set a CV of the decoder on the programming track\n"
         "  decoder on|off    put the decoder on / take it off the programming track\n"
         "  power on|off      track power switched from outside, reported <p1>/<p0>\n"
         "  overload [main|prog]  short circuit: that track off, reported <p2>/<p3>\n"
         "  sensor ID 0|1     sensor ID changed, reported <QID>/<qID> (DCC-EX: <Q ID>/<q ID>,\n"
         "                    the sensor defined when it was not)\n"
         "  send TEXT         send TEXT as it is (\\r \\n \\t \\s \\\\ \\xHH)\n"
         "  garbage TEXT [N]  TEXT before the '<' of the next N answers (all); garbage off\n"
         "  cut on|off|N      the next N answers (all) lack their '>'\n"
         "  cv-read-delay MS, cv-write-delay MS, boot-delay MS\n"
         "  reset [next]      the board resets (now, or on the next command, before it\n"
         "                    answers): state lost, banner after the boot delay\n"
         "  get power|busy|decoder|s88|cv CV|reg N|loco CAB|func CAB|turnout ID|turnouts|sensor ID\n"
         "                    reply with the station's state\n";
}

// Returns 1 when done, -1 when refused with the reason in reply, and 0 when the line is empty or
// its first word is no station command.
int Station::Control(const std::vector<std::string>& w, std::string& reply, Ms now) {
  if (w.empty()) return 0;
  // Answers already due go out, and held bytes are parsed, before the command changes anything: an
  // answer due at 100 is not touched by a "cut on" given at 120.
  Advance(now);
  if (w[0] == "get") return ControlGet(w, reply);
  return ControlSet(w, reply, now);
}

// Every branch checks its words before it changes state, so a refused command leaves the station
// as it was. Word counts are tested first, since the later tests index into w.
int Station::ControlSet(const std::vector<std::string>& w, std::string& reply, Ms now) {
  const std::string& c = w[0];
  int a = 0, b = 0;
  bool on = false;
  // A prefix test, so it refuses s88-hex, s88-report and s88-ext too.
  if (DccEx() && c.rfind("s88", 0) == 0) {
    reply = "DCC-EX has no S88: its inputs are sensors (sensor ID 0|1)";
    return -1;
  }
  if (c == "s88") {
    if (w.size() != 3 || !ToInt(w[1], a) || !ToInt(w[2], b) || a < 1 || a > kMaxS88Inputs || (b != 0 && b != 1))
      return Bad(c, reply);
    // INPUT counts from 1, the array from 0. An input beyond the chain is stored but not reported:
    // with 2 modules that is 17 and up, and it shows once <Y> sets a longer chain.
    const bool changed = xS88[static_cast<size_t>(a - 1)] != (b == 1);
    xS88[static_cast<size_t>(a - 1)] = b == 1;
    // The station scans only the modules it was told of.
    if (changed && a <= 8 * nS88Modules) ReportS88Change();
    return 1;
  }
  if (c == "s88-hex") {
    if (w.size() != 2 || w[1].size() > kMaxS88Inputs / 4) return Bad(c, reply);
    // Filled aside so that a bad digit leaves the inputs alone. Groups not given are cleared:
    // "s88-hex 1" switches off every input but the first.
    std::array<bool, kMaxS88Inputs> next{};
    for (size_t g = 0; g < w[1].size(); ++g) {
      const int d = HexValue(w[1][g]);
      if (d < 0) return Bad(c, reply);
      // The lowest bit is the group's first input: A is 1010 in binary, so in group 0 it sets
      // inputs 2 and 4.
      for (size_t k = 0; k < 4; ++k) next[4 * g + k] = (d >> k) & 1;
    }
    // The digits cover just the modules in the chain, so a change beyond them causes no report,
    // and several changes within them cause a single one.
    const std::string before = S88Digits();
    xS88 = next;
    if (S88Digits() != before) ReportS88Change();
    return 1;
  }
  if (c == "s88-report") {
    // Goes straight to Emit, so it is sent even with reports or the extension off.
    Emit(S88Token());
    return 1;
  }
  if (c == "s88-ext") {
    if (w.size() != 2 || !ToOnOff(w[1], on)) return Bad(c, reply);
    // Also silences the reports of changes. Reset does not restore it.
    xCfg.bS88 = on;
    return 1;
  }
  if (c == "throw") {
    if (w.size() != 3 || !ToInt(w[1], a) || !ToInt(w[2], b) || (b != 0 && b != 1)) return Bad(c, reply);
    Turnout* t = FindTurnout(a);
    if (!t) {
      reply = "no turnout " + w[1];
      return -1;
    }
    t->nStatus = b;
    // Sent even when the turnout already stood that way. Lead adds the blank of DCC-EX: "<H5 1>"
    // becomes "<H 5 1>".
    Emit(Lead('H') + std::to_string(a) + " " + std::to_string(b) + ">");
    return 1;
  }
  if (c == "cv") {
    if (w.size() != 3 || !ToInt(w[1], a) || !ToInt(w[2], b) || a < 1 || a > kNbCvs || b < 0 || b > 255)
      return Bad(c, reply);
    // Set directly, with no need for track power or a decoder; a later <R> still needs what
    // CvAnswerable asks for.
    xCv[static_cast<size_t>(a - 1)] = b;
    return 1;
  }
  if (c == "decoder") {
    if (w.size() != 2 || !ToOnOff(w[1], on)) return Bad(c, reply);
    // While it is off, CV reads and writes are answered with -1; the CV values stay for when it is
    // put back.
    bDecoder = on;
    return 1;
  }
  if (c == "power") {
    if (w.size() != 2 || !ToOnOff(w[1], on)) return Bad(c, reply);
    if (DccEx()) {
      PowerChange(on);  // its frames, when the power changes
      return 1;
    }
    // The stock station sends its frame even when nothing changes, where PowerChange would stay
    // quiet.
    bMainOn = bProgOn = on;
    Emit(on ? "<p1>" : "<p0>");
    return 1;
  }
  if (c == "overload") {
    const std::string track = w.size() > 1 ? w[1] : "main";
    if (w.size() > 2 || (track != "main" && track != "prog")) return Bad(c, reply);
    if (track == "main") {
      // The other track keeps its power.
      bMainOn = false;
      Emit("<p2>");
    } else {
      bProgOn = false;
      Emit("<p3>");
    }
    return 1;
  }
  if (c == "sensor") {
    if (w.size() != 3 || !ToInt(w[1], a) || !ToInt(w[2], b) || (b != 0 && b != 1)) return Bad(c, reply);
    bool known = false;
    for (auto& s : xSensors) {
      if (s.nId != a) continue;
      s.bActive = b == 1;
      known = true;
    }
    // DCC-EX reports only the sensors defined on it: this one is, from now.
    if (DccEx() && !known && xSensors.size() < kMaxDefinitions) xSensors.push_back(Sensor{a, 0, 0, b == 1});
    // The stock station reports an unknown ID without storing it, so "get sensor" still gives 0
    // for it.
    Emit(Lead(b ? 'Q' : 'q') + std::to_string(a) + ">");
    return 1;
  }
  if (c == "send") {
    std::string text;
    if (w.size() < 2 || !Unescape(w, 1, text)) return Bad(c, reply);
    // Bypasses Emit: garbage, cuts, the line end of DCC-EX and the silence of diagnostic mode do
    // not apply, and the text leaves exactly as decoded.
    sOut += text;
    return 1;
  }
  if (c == "garbage") {
    // To use the word "off" itself as garbage, give a count: "garbage off 3" does not match here.
    if (w.size() == 2 && w[1] == "off") {
      SetGarbage("", 0);
      return 1;
    }
    // Emit counts down only positive values, so -1 lasts until it is changed.
    int count = -1;
    std::string text;
    std::vector<std::string> words(w.begin(), w.end());
    if (words.size() == 3) {
      if (!ToInt(words[2], count) || count < 0) return Bad(c, reply);
      words.pop_back();
    }
    // With the count removed, the text must be a single word; blanks in it are written \s.
    if (words.size() != 2 || !Unescape(words, 1, text) || text.empty()) return Bad(c, reply);
    SetGarbage(text, count);
    return 1;
  }
  if (c == "cut") {
    if (w.size() != 2 || !ToCount(w[1], a)) return Bad(c, reply);
    // Only answers that end in '>' use up the count.
    SetCut(a);
    return 1;
  }
  // Read when an operation or a reset starts, so an answer already queued keeps its old time.
  if (c == "cv-read-delay" || c == "cv-write-delay" || c == "boot-delay") {
    if (w.size() != 2 || !ToInt(w[1], a) || a < 0) return Bad(c, reply);
    (c == "cv-read-delay" ? xCfg.nCvReadDelay : c == "cv-write-delay" ? xCfg.nCvWriteDelay : xCfg.nBootDelay) = a;
    return 1;
  }
  if (c == "reset") {
    if (w.size() == 2 && w[1] == "next") {
      // Parse clears this at the next command that is not empty and resets instead of running it.
      bResetOnCommand = true;
      return 1;
    }
    if (w.size() != 1) {
      reply = "usage: reset [next]";
      return -1;
    }
    Reset(now);
    return 1;
  }
  return 0;
}

// Reads state without altering it. An unknown item, or one with a missing or malformed argument,
// passes every branch and ends in the usage text.
int Station::ControlGet(const std::vector<std::string>& w, std::string& reply) {
  auto num = [](int n) { return std::to_string(n); };
  const std::string what = w.size() > 1 ? w[1] : "";
  int a = 0;
  // True only for exactly three words with a whole number last; the items that take an argument
  // depend on it.
  const bool arg = w.size() == 3 && ToInt(w[2], a);
  if (what == "power" && w.size() == 2) {
    reply = "power main " + num(bMainOn) + " prog " + num(bProgOn);
  } else if (what == "busy" && w.size() == 2) {
    // Busy means answers waiting for their time or bytes held back. Start-up text still queued
    // after a reset counts too.
    reply = "busy " + num(!xTimed.empty() || !sHeld.empty());
  } else if (what == "decoder" && w.size() == 2) {
    reply = "decoder " + num(bDecoder);
  } else if (what == "s88" && w.size() == 2) {
    reply = "s88 modules " + num(nS88Modules) + " report " + num(bS88Report) + " digits " + S88Digits();
  } else if (what == "cv" && arg && a >= 1 && a <= kNbCvs) {
    // Reads the stored value directly, so it works with the decoder off the track.
    reply = "cv " + num(a) + " " + num(Cv(a));
  } else if (what == "reg" && arg && a >= 1 && a <= kNbRegisters) {
    const Register& r = Reg(a);
    reply = "reg " + num(a) + " cab " + num(r.nCab) + " speed " + num(r.nSpeed) + " dir " + num(r.nDirection);
  } else if (what == "loco" && arg) {
    // When several registers hold the same cab, the lowest one is reported.
    for (int i = 1; i <= kNbRegisters; ++i) {
      const Register& r = Reg(i);
      if (r.nCab != a) continue;
      reply = "loco " + num(a) + " reg " + num(i) + " speed " + num(r.nSpeed) + " dir " + num(r.nDirection);
      return 1;
    }
    reply = "no register drives " + w[2];
    return -1;
  } else if (what == "func" && arg) {
    char hex[16];
    // Bit n stands for function Fn: F0 and F2 on give 0x5. A cab without stored functions gives
    // 0x0.
    std::snprintf(hex, sizeof hex, "0x%X", Functions(a));
    reply = "func " + num(a) + " " + hex;
  } else if (what == "turnout" && arg) {
    for (const auto& t : xTurnouts) {
      if (t.nId != a) continue;
      reply = "turnout " + num(a) + " " + num(t.nAddress) + " " + num(t.nSubAddress) + " " + num(t.nStatus);
      return 1;
    }
    reply = "no turnout " + w[2];
    return -1;
  } else if (what == "sensor" && arg) {
    // An undefined sensor also reads 0, the same as an inactive one.
    reply = "sensor " + num(a) + " " + num(SensorActive(a));
  } else if (what == "turnouts" && w.size() == 2) {
    reply = "turnouts";
    for (const auto& t : xTurnouts) reply += " " + num(t.nId);
  } else {
    return Bad("get", reply);
  }
  return 1;
}

}  // namespace dccsim
