// Common command-line options, number and hex parsing, baud constants.
#include "sim_common.h"

#include <termios.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace simc {

namespace {

// Pairs a line rate with its termios code. SpeedToBaud and BaudToSpeed scan the same rows in
// opposite directions, so for a listed rate each undoes the other.
struct BaudRow {
  unsigned nBaud;
  speed_t nSpeed;
};

// B0 has no row, so it falls to the "not found" result in both directions. A rate added here
// becomes known to both conversions at once.
constexpr BaudRow kBauds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// Decides how ParseCommonOption treats the value: a Flag refuses one, Text is taken as it stands,
// and a Number must pass ParseUnsigned.
enum class Kind { Flag, Text, Number };

struct OptRow {
  const char* sName;
  Kind eKind;
};

// Each name needs its branch in Store as well; with a row alone the option would be consumed
// without effect. "--help" has no row, so it comes back as NotMine.
constexpr OptRow kOptions[] = {
    {"--link", Kind::Text},         {"--log", Kind::Text},     {"--control", Kind::Text},     {"--script", Kind::Text},
    {"--pace", Kind::Number},       {"--quiet", Kind::Flag},   {"--exit-on-eof", Kind::Flag}, {"--drop", Kind::Number},
    {"--corrupt", Kind::Number},    {"--delay", Kind::Number}, {"--silent", Kind::Flag},      {"--faults", Kind::Text},
    {"--fault-seed", Kind::Number},
};

// Runs only after ParseCommonOption has checked the value; n is 0 for flags and texts. A repeated
// option overwrites the earlier value, except that scripts pile up in order and fault lists are
// joined: "drop=0.1" then "cut=0.2" gives "drop=0.1,cut=0.2".
void Store(CommonOptions& o, const std::string& name, const std::string& text, unsigned long n) {
  if (name == "--link") o.sLink = text;
  else if (name == "--log") o.sLog = text;
  else if (name == "--control") o.sControl = text;
  else if (name == "--script") o.xScripts.push_back(text);
  else if (name == "--pace") o.nPaceBaud = static_cast<unsigned>(n);
  else if (name == "--quiet") o.bQuiet = true;
  else if (name == "--exit-on-eof") o.bExitOnEof = true;
  else if (name == "--drop") o.nDropByte = static_cast<unsigned>(n);
  else if (name == "--corrupt") o.nCorruptByte = static_cast<unsigned>(n);
  else if (name == "--delay") o.nDelayMs = static_cast<unsigned>(n);
  else if (name == "--silent") o.bSilent = true;
  else if (name == "--faults") o.sFaults = o.sFaults.empty() ? text : o.sFaults + "," + text;
  else if (name == "--fault-seed") o.nFaultSeed = n;
}

}  // namespace

// Takes decimal, or hex after 0x. A bare "0x" is too short to count as hex, is read as decimal and
// fails at the x. v may be overwritten even when the result is false.
bool ParseUnsigned(const std::string& s, unsigned long& v) {
  // strtoul accepts a minus sign and wraps the value, so "-1" would become a huge number.
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  char* end = nullptr;
  // strtoul sets errno on overflow but does not clear it on success; a stale value would fail a
  // good number.
  errno = 0;
  // The base is chosen here instead of passing 0, which would read "010" as octal 8; here it is
  // 10.
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  v = std::strtoul(s.c_str(), &end, hex ? 16 : 10);
  return errno == 0 && end && *end == '\0';
}

// Gathers the digits of all words first, then decodes them in pairs: the words "0x1B,5" and "0A0B"
// give 1B 05 0A 0B. Bytes are appended to out, and some may already be there when a later digit
// fails, so use out only on true.
bool ParseHexBytes(const std::vector<std::string>& words, size_t first, Bytes& out) {
  std::string digits;
  for (size_t i = first; i < words.size(); ++i) {
    std::string w = words[i];
    for (size_t p = 0; p < w.size(); ++p) {
      if (w[p] == ',') w[p] = ' ';
    }
    size_t p = 0;
    while (p < w.size()) {
      while (p < w.size() && w[p] == ' ') ++p;
      // With trailing blanks p is at the end here, q equals it, and the empty token adds nothing.
      size_t q = p;
      while (q < w.size() && w[q] != ' ') ++q;
      std::string tok = w.substr(p, q - p);
      if (tok.size() > 2 && tok[0] == '0' && (tok[1] == 'x' || tok[1] == 'X')) tok = tok.substr(2);
      // A lone digit is one byte; otherwise pairs of digits.
      if (tok.size() == 1) tok = "0" + tok;
      // Checked for each token, so a pair never straddles two of them: "123 4" is refused instead
      // of being read as 12 34.
      if (tok.size() % 2) return false;
      digits += tok;
      p = q;
    }
  }
  if (digits.empty()) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    // strtoul would turn a bad pair into 0 without complaint. The cast matters because isxdigit is
    // undefined for negative char values.
    if (!std::isxdigit(static_cast<unsigned char>(digits[i])) ||
        !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
      return false;
    out.push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  }
  return true;
}

// Two upper-case digits a byte with single blanks between: the bytes 27 and 5 give "1B 05". With n
// 0 the result is empty and p is not read.
std::string HexString(const uint8_t* p, size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

// Returns 0 for a code without a row; Pty::LineBaud also returns 0 when it cannot read the line.
unsigned SpeedToBaud(unsigned speed) {
  for (const auto& r : kBauds) {
    if (r.nSpeed == speed) return r.nBaud;
  }
  return 0;
}

// Returns B0 for a rate without a row. To termios B0 means hang up, so test for it before setting
// a line.
unsigned BaudToSpeed(unsigned baud) {
  for (const auto& r : kBauds) {
    if (r.nBaud == baud) return r.nSpeed;
  }
  return B0;
}

// Handles the option at argv[i]. When the value is the next word, i ends on that word, so the
// caller's loop still steps once; "--pace=9600" leaves i alone. Options are stored only after
// every check, so Error and NotMine leave o unchanged.
OptResult ParseCommonOption(CommonOptions& o, int argc, char** argv, int& i, std::string& err) {
  std::string arg = argv[i];
  std::string value;
  bool inlineValue = false;
  // Splits at the first '=' only, so "--faults=drop=0.1" keeps "drop=0.1" as its value.
  if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
    value = arg.substr(eq + 1);
    arg = arg.substr(0, eq);
    inlineValue = true;
  }
  for (const auto& row : kOptions) {
    if (arg != row.sName) continue;
    if (row.eKind == Kind::Flag) {
      if (inlineValue) {
        err = arg + " takes no value";
        return OptResult::Error;
      }
      Store(o, arg, "", 0);
      return OptResult::Consumed;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) {
        err = arg + " needs a value";
        return OptResult::Error;
      }
      value = argv[++i];
    }
    unsigned long n = 0;
    if (row.eKind == Kind::Number && !ParseUnsigned(value, n)) {
      err = arg + ": not a number: " + value;
      return OptResult::Error;
    }
    // 50 is the lowest rate in kBauds, but the rate need not be listed there: 250 passes, and so
    // does 0.
    if (arg == "--pace" && n != 0 && n < 50) {
      err = "--pace: baud rate too low";
      return OptResult::Error;
    }
    // The kinds a simulator lacks are told once the station is known.
    if (FaultDice dice; arg == "--faults" && !dice.Apply(value, ~0u, err)) {
      // The list was applied to a throwaway dice just to check it; what Store keeps is the text.
      err = "--faults: " + err;
      return OptResult::Error;
    }
    Store(o, arg, value, n);
    return OptResult::Consumed;
  }
  // Neither i nor o has changed, so the caller can try the same word as an option of its own.
  return OptResult::NotMine;
}

// Kept by hand: a new option needs a line here besides its row in kOptions and its branch in
// Store.
const char* CommonUsage() {
  return "Common options:\n"
         "  --link DIR/COMn   make a symlink to the pty slave (removed on exit)\n"
         "  --log FILE        log every byte both ways, with time stamps\n"
         "  --control FIFO    read control lines from FIFO (created if missing)\n"
         "  --script FILE     run the control lines of FILE (repeatable)\n"
         "  --pace BAUD       send bytes no faster than BAUD (8N1, 10 bits a byte)\n"
         "  --quiet           no trace on stderr\n"
         "  --exit-on-eof     exit when stdin reaches end of file\n"
         "  --drop N          drop the N-th byte sent\n"
         "  --corrupt N       invert the N-th byte sent\n"
         "  --delay MS        delay every byte sent by MS milliseconds\n"
         "  --silent          send nothing until \"silent off\"\n"
         "  --faults LIST     random faults, KIND=RATE,... (see below; repeatable)\n"
         "  --fault-seed N    seed of the random faults (default 1)\n"
         "  --help            this text\n";
}

const char* CommonCommandsUsage() {
  return "Common control commands (one a line; '#' starts a comment):\n"
         "  sleep MS          pause this control source for MS milliseconds\n"
         "  wait-rx           pause this source until the driver sends a byte\n"
         "  raw HEX...        send bytes exactly as given\n"
         "  drop [N]          drop the N-th next byte sent (default 1)\n"
         "  corrupt [N]       invert the N-th next byte sent (default 1)\n"
         "  delay MS          delay every byte sent by MS (0 = off)\n"
         "  silent on|off|MS  send nothing (for MS milliseconds)\n"
         "  discard           throw away output not yet sent\n"
         "  baud              reply with the driver's line rate\n"
         "  rx                reply with the number of bytes received so far\n"
         "  echo TEXT         reply with TEXT (to synchronise)\n"
         "  faults [LIST]     set random faults (KIND=RATE,...), or reply with them\n"
         "  faults off|stats  all rates to 0 | reply with the faults injected so far\n"
         "  vanish MS         the device goes away for MS and comes back on a new pty\n"
         "  pty               reply with the slave's path, or \"gone\"\n"
         "  clock             reply with the time in ms (the clock of held)\n"
         "  held ITEM FROM TO reply with the values ITEM held from FROM to TO ms\n"
         "  quit              exit\n"
         "\n"
         "Random fault kinds (RATE: the chance per event, 0 to 1):\n"
         "  drop, corrupt     a byte sent is lost / changed (per byte)\n"
         "  delay             a write leaves delay-ms later (1000; drawn from half to all)\n"
         "  silence           a write starts silence-ms of silence (2000)\n"
         "  vanish            a write makes the device vanish for vanish-ms (2000)\n"
         "  check, busy, flood (flood-n 20), garbage, cut, late, restart: per simulator, see its help\n"
         "  seed=N            reseed\n";
}

}  // namespace simc
