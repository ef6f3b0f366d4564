// xpnsim: an XpressNet command station with its computer interface on a
// pseudo-terminal. Options, usage, and the start of the loop.
#include <cstdio>
#include <cstring>
#include <string>

#include "sim_common.h"
#include "xpn_interface.h"

namespace {

// The defaults named here are plain text. The values in force sit in InterfaceConfig,
// StationConfig and main's preset interface type, so a change there has to be repeated here.
const char kUsage[] =
    "usage: xpnsim [options]\n"
    "Plays an XpressNet interface and command station on a pseudo-terminal.\n"
    "The first line on stdout is \"PTY <slave path>\".\n"
    "\n"
    "Interface:\n"
    "  --interface T        li-usb | li-101f (default) | li-100f | li-100 | genli\n"
    "  --baud N             the interface's line rate (default: li-usb 57600,\n"
    "                       li-101f and li-100f 19200, li-100 and genli 9600)\n"
    "  --no-baud-check      take and send bytes whatever rate the driver set\n"
    "  --if-version HW,SW   version answer bytes (hex), e.g. 10,10\n"
    "  --if-address N       the interface's XpressNet address (default 30)\n"
    "  --bd-ack old|new     rate of the F2 02 answer (default old: answer, then switch)\n"
    "  --bd-switch-delay MS keep the old rate MS after answering F2 02\n"
    "  --frame-timeout MS   drop an unfinished frame after MS with 01 01 (default 200)\n"
    "  A break brings a serial interface (all but li-usb) back to its start-up rate,\n"
    "  as after the driver switched an LI-101F to another one. A pseudo-terminal\n"
    "  carries no break: two purges of the driver's output queue (tcflush) 100 ms\n"
    "  to 1.5 s apart, as its line reset makes them around the break, are taken as\n"
    "  one; a single purge is not.\n"
    "Station:\n"
    "  --cs-version HEX     software version byte (default 36)\n"
    "  --cs-id HEX          identification byte (default 00)\n"
    "  --xbus               version answer 62 21 VV (no id byte)\n"
    "  --broadcast-only     resume, power off, stop: broadcast without 01 04\n"
    "  --status-bits standard|swapped\n"
    "                       bit 0 power off, bit 1 emergency stop (standard), or swapped\n"
    "  --slot-loss          no time slot (01 05) while a programming operation runs\n"
    "  --steps 14|27|28|128 speed steps of a loco not yet driven (default 28)\n"
    "  --prog-time MS       time of one programming-track operation (default 100)\n"
    "  --z21-e7             stop-loco and 128-step speed answered E7 00 .. E7\n"
    "\n";

// Help prints this after the shared options text and before the shared commands. It goes through a
// %s argument, so a percent sign in it would be printed as it stands.
const char kCommands[] =
    "xpnsim control commands:\n"
    "  occupy|free INPUT... feedback inputs 513-1024 change, one 4n broadcast\n"
    "  throw TURNOUT OUT    another throttle sets turnout 1-1024 to output 0|1\n"
    "  takeover ADDR [SPD]  another throttle takes loco ADDR (E3 40 AH AL)\n"
    "  cv CV [VALUE]        set or (reply) read a CV of the programming-track decoder\n"
    "  prog decoder|nodecoder|short   what the programming track holds\n"
    "  prog-time MS         time of one programming operation\n"
    "  prog-finish          end the running programming operation now\n"
    "  power off|on         the station cuts or restores power (61 00 / 61 01)\n"
    "  estop                the station stops all locos (81 00)\n"
    "  service              another throttle enters service mode (61 02)\n"
    "  busy [N]             the next N station commands answered 61 81\n"
    "  ignore [N]           the next N commands get no answer at all\n"
    "  iferror K [N]        the next N commands answered 01 0K (K 1,2,3,5,6)\n"
    "  slot off|on          time slot withdrawn (commands answered 01 05) or back\n"
    "  answer HEX...        the next command answered with this frame, not executed\n"
    "  frame HEX...         send a frame to the PC (check byte and prefix added)\n"
    "  broadcast HEX...     send a broadcast (LI-USB prefix FF FD)\n"
    "  corrupt-check        invert the check byte of the next frame sent\n"
    "  late MS [N]          the next N frames to the PC (1) leave MS later\n"
    "  state | loco ADDR | turnout N | input N | pom ADDR CV   (reply OK ...)\n"
    "xpnsim random faults (--faults, faults):\n"
    "  check=RATE           a frame sent gets a wrong check byte\n"
    "  busy=RATE            a station command answered 61 81, 01 05 or 01 06, not done\n"
    "  flood=RATE           after a command, up to flood-n feedback/turnout broadcasts\n"
    "  late=RATE            a frame to the PC leaves late-ms later (1000, drawn from half\n"
    "                       of it to all of it), past a driver's wait for a short answer\n";

bool Hex(const char* s, unsigned long& v, unsigned long max) {
  // The prefix makes the number parser read bare digits as hexadecimal: "36" becomes 0x36 = 54,
  // not thirty-six. An argument that already has a prefix is left alone.
  std::string t = s;
  if (t.rfind("0x", 0) != 0 && t.rfind("0X", 0) != 0) t = "0x" + t;
  return simc::ParseUnsigned(t, v) && v <= max;
}

bool Value(int argc, char** argv, int& i, std::string& v) {
  // A missing value leaves i where it was. On success i rests on the value, and the loop in main
  // then steps past it to the next option.
  if (i + 1 >= argc) return false;
  v = argv[++i];
  return true;
}

// Returns 1 consumed, 0 not ours, -1 error.
int XpnOption(xpn::InterfaceConfig& ic, xpn::StationConfig& sc, int argc, char** argv, int& i, std::string& err) {
  // The option name is copied before Value moves i on, so an error message names the option and
  // not its value.
  const std::string a = argv[i];
  std::string v;
  unsigned long n = 0;
  // Turns a check into this function's return code and fills err on failure, so that a failed
  // option carries a message for main to print.
  auto need = [&](bool ok) {
    if (!ok) err = "bad or missing value for " + a;
    return ok ? 1 : -1;
  };
  if (a == "--interface") {
    if (!Value(argc, argv, i, v)) return need(false);
    // An unknown name leaves pType null, but the error return makes main exit before a station is
    // built from it.
    ic.pType = xpn::FindIfType(v);
    return need(ic.pType != nullptr);
  }
  if (a == "--baud") {
    // The order of the tests matters: n holds the number only once parsing has succeeded. A
    // well-formed number is still refused if BaudToSpeed has no line speed for it.
    if (!Value(argc, argv, i, v) || !simc::ParseUnsigned(v, n) || !simc::BaudToSpeed(static_cast<unsigned>(n)))
      return need(false);
    ic.nBaud = static_cast<unsigned>(n);
    return 1;
  }
  // The comma expression sets the flag and returns 1 in a single statement; the other plain
  // switches below work the same way.
  if (a == "--no-baud-check") return ic.bBaudCheck = false, 1;
  if (a == "--if-version") {
    if (!Value(argc, argv, i, v)) return need(false);
    // Both halves are needed and each is hexadecimal, so "10,10" stores 16 and 16. Nothing is
    // stored unless both parse.
    const auto comma = v.find(',');
    unsigned long hw = 0, sw = 0;
    if (comma == std::string::npos || !Hex(v.substr(0, comma).c_str(), hw, 255) ||
        !Hex(v.substr(comma + 1).c_str(), sw, 255))
      return need(false);
    ic.nHw = static_cast<int>(hw);
    ic.nSw = static_cast<int>(sw);
    return 1;
  }
  if (a == "--if-address") {
    // Addresses outside 1 to 31 are refused here, before the value is narrowed to a byte.
    if (!Value(argc, argv, i, v) || !simc::ParseUnsigned(v, n) || n < 1 || n > 31) return need(false);
    ic.cAddress = static_cast<uint8_t>(n);
    return 1;
  }
  if (a == "--bd-ack") {
    if (!Value(argc, argv, i, v) || (v != "old" && v != "new")) return need(false);
    ic.bBdAckNew = v == "new";
    return 1;
  }
  if (a == "--bd-switch-delay" || a == "--frame-timeout" || a == "--prog-time") {
    if (!Value(argc, argv, i, v) || !simc::ParseUnsigned(v, n)) return need(false);
    // A frame timeout of 0 is raised to 1 ms, while the switch delay and the programming time
    // accept 0 as given.
    if (a == "--bd-switch-delay") ic.nBdSwitchMs = static_cast<unsigned>(n);
    else if (a == "--frame-timeout") ic.nFrameTimeoutMs = static_cast<unsigned>(n ? n : 1);
    else sc.nProgMs = static_cast<unsigned>(n);
    return 1;
  }
  if (a == "--cs-version" || a == "--cs-id") {
    // The limit of 255 keeps the value within the byte it is stored in. The conditional expression
    // below chooses which of the two fields is written.
    if (!Value(argc, argv, i, v) || !Hex(v.c_str(), n, 255)) return need(false);
    (a == "--cs-version" ? sc.cVersion : sc.cId) = static_cast<uint8_t>(n);
    return 1;
  }
  if (a == "--xbus") return sc.bXBusVersion = true, 1;
  if (a == "--broadcast-only") return sc.bBroadcastOnly = true, 1;
  if (a == "--slot-loss") return sc.bSlotLoss = true, 1;
  if (a == "--z21-e7") return sc.bZ21E7 = true, 1;
  if (a == "--status-bits") {
    if (!Value(argc, argv, i, v) || (v != "standard" && v != "swapped")) return need(false);
    sc.bSwappedStatus = v == "swapped";
    return 1;
  }
  if (a == "--steps") {
    if (!Value(argc, argv, i, v)) return need(false);
    // The text itself is compared, so "028" is refused. The numbers stored are the mode indexes
    // used by the station's step tables, not step counts.
    if (v == "14") sc.cDefaultMode = 0;
    else if (v == "27") sc.cDefaultMode = 1;
    else if (v == "28") sc.cDefaultMode = 2;
    else if (v == "128") sc.cDefaultMode = 3;
    else return need(false);
    return 1;
  }
  // Nothing has been consumed and i has not moved, so main can offer the same argument to the
  // common option parser.
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  simc::CommonOptions co;
  xpn::InterfaceConfig ic;
  xpn::StationConfig sc;
  // Set before the options are read, so that an --interface option replaces it. Where an option is
  // repeated, the last one counts.
  ic.pType = xpn::FindIfType("li-101f");
  for (int i = 1; i < argc; ++i) {
    std::string err;
    // Help takes effect when the loop reaches it, so a bad option further left ends the program
    // with an error first.
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::printf("%s%s\n%s\n%s", kUsage, simc::CommonUsage(), kCommands, simc::CommonCommandsUsage());
      return 0;
    }
    // The simulator's own options are tried first, and the shared parser sees just those that
    // return 0.
    const int r = XpnOption(ic, sc, argc, argv, i, err);
    if (r > 0) continue;
    if (r == 0) {
      switch (simc::ParseCommonOption(co, argc, argv, i, err)) {
        // This continue belongs to the for loop and goes on to the next argument. The breaks below
        // leave only the switch and fall through to the error message, as a negative r does.
        case simc::OptResult::Consumed: continue;
        case simc::OptResult::NotMine: err = std::string("unknown option ") + argv[i]; break;
        case simc::OptResult::Error: break;
      }
    }
    std::fprintf(stderr, "xpnsim: %s (try --help)\n", err.c_str());
    return 2;
  }
  simc::Sim sim;
  // The station keeps a reference to sim, so sim must be declared first; it is then also destroyed
  // last.
  xpn::XpnSim station(sim, ic, sc);
  // The fault setup needs the station's own fault set, so it has to follow the construction.
  // Running it before Open means a bad specification ends the program before the simulator is
  // opened.
  if (std::string err; !sim.SetUpFaults(co, station.OwnFaults(), err)) {
    std::fprintf(stderr, "xpnsim: --faults: %s (try --help)\n", err.c_str());
    return 2;
  }
  // Exit status 1 means that opening failed, which a calling script can tell from the 2 used for
  // bad options.
  if (!sim.Open(co)) return 1;
  return sim.Run(station);
}
