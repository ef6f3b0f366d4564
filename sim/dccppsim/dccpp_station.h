// DCC++ base station model: the firmware's serial command parser, the
// station state, and the answers it writes, as pure logic over a clock that
// the caller supplies (milliseconds). Nothing here touches a file or a port.
// Two firmwares: the stock base station 1.2.1, and its successor DCC-EX
// 5.6.0 (answers with a blank after the letter and a line end after each
// frame, several frames for power, frames nobody asked for, sensors
// instead of S88, a start-up text of some fifty lines).
//
// Contents, in order: configuration, the station's records, the Station.
//
// Bytes from the driver go in through Receive(); everything the station
// writes is collected and taken out with TakeOutput(). Answers that the
// firmware writes later (the boot banner, programming-track answers) are
// timed events: NextDue() says when the next one falls due and Advance()
// releases what is due. Receive() and the control operations run Advance()
// first, so the caller only has to call Advance() when NextDue() passes.
//
// The board reads nothing while it boots (the boot loader has the line) and
// nothing after <D> until the next reset; those bytes are lost. While a
// programming operation runs the firmware's loop is blocked: the bytes are
// kept as the serial receive buffer keeps them and read once the answer is
// written.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dccsim {

using Ms = int64_t;

constexpr int kNbRegisters = 12;    // main-track throttle registers 1..12
constexpr int kNbCvs = 1024;        // CV 1..1024
constexpr int kMaxS88Modules = 32;  // 8 inputs each
constexpr int kMaxS88Inputs = 8 * kMaxS88Modules;
constexpr size_t kMaxCommandLength = 30;  // the firmware's command buffer
constexpr size_t kMaxDefinitions = 256;   // turnouts, sensors, outputs each
constexpr size_t kRxBufferSize = 63;      // the UART ring of 64 bytes keeps one slot free

constexpr std::string_view kBanner =
    "<iDCC++ BASE STATION FOR ARDUINO MEGA / ARDUINO MOTOR SHIELD: V-1.2.1+ / "
    "Mar 21 2016 20:36:22><N0: SERIAL>";
constexpr std::string_view kDccExBanner = "<iDCC-EX V-5.6.0 / MEGA / STANDARD_MOTOR_SHIELD G-master-202605011818Z>";
// DCC-EX reads at most this much of one command (longer ones overflow).
constexpr size_t kDccExCommandLength = 64;

enum class Firmware { Stock, DccEx };

// The random faults the model asks about; the caller rolls the dice.
// Refuse: a command that can fail is not done and answered as a failure
// (<X>, or -1 for the programming track). Garbage: junk before an answer.
// Cut: an answer loses its ">".
enum class Chance { Refuse, Garbage, Cut };
using ChanceFn = std::function<bool(Chance)>;
using TextFn = std::function<std::string()>;

struct Config {
  Ms nBootDelay = 50;       // port opened (DTR) -> banner; input is lost meanwhile (a real board: ~1000)
  Ms nCvReadDelay = 1200;   // <R ...> -> its answer
  Ms nCvWriteDelay = 300;   // <W ...>, <B ...> -> their answer
  bool bS88 = true;         // the S88 extension (letter Y)
  int nS88Modules = 4;      // module count until the driver sends its own
  bool bDecoder = true;     // a decoder sits on the programming track
  bool bPowerOn = false;    // track power at boot
  bool bKeepState = false;  // a reset keeps the volatile state (no real reset)
  Firmware eFirmware = Firmware::Stock;
  bool bWifiProbe = false;  // DCC-EX: its start-up probes for a Wi-Fi chip (1.2 s more)
};

struct Turnout {
  int nId = 0;
  int nAddress = 0;
  int nSubAddress = 0;
  int nStatus = 0;
  bool bDccForm = false;  // DCC-EX: defined as <T id DCC addr sub>
};

struct Sensor {
  int nId = 0;
  int nPin = 0;
  int nPullUp = 0;
  bool bActive = false;
};

struct Output {
  int nId = 0;
  int nPin = 0;
  int nFlag = 0;
  int nStatus = 0;
};

struct Register {
  int nCab = 0;
  int nSpeed = 0;      // 0 after an emergency stop
  int nDirection = 0;  // as sent; only 1 is forward
};

class Station {
 public:
  explicit Station(const Config& cfg);

  // ---- the serial line
  // The other side opened the port: DTR resets the board, which boots and
  // sends its banner after the boot delay. Input before that is lost.
  void Reset(Ms now);
  // Bytes written by the driver; returns how many of them were lost (the
  // board booting or in diagnostic mode, or its receive buffer full).
  size_t Receive(std::string_view bytes, Ms now);
  // Moves the timed answers that are due by `now` into the output, and runs
  // the bytes kept during a programming operation that has ended.
  void Advance(Ms now);
  // Time of the next timed answer or of the end of the programming
  // operation that holds input, if any.
  std::optional<Ms> NextDue() const;
  // The bytes written since the last call.
  std::string TakeOutput();
  // Drops the written bytes and timed answers (the port was closed). The
  // board does not notice: a programming operation goes on, and the input
  // it holds still runs when it ends.
  void DropOutput();

  // ---- control from outside (see dccpp_control.cpp). Returns 1 and a reply
  // for a command of the station, 0 for a word it does not know, -1 and an
  // error text for a bad command.
  int Control(const std::vector<std::string>& words, std::string& reply, Ms now);
  static const char* ControlUsage();

  // ---- fault settings: count of the next answers affected, -1 all, 0 none
  void SetGarbage(std::string text, int count);
  void SetCut(int count);
  // Random faults: asked once per command that can fail (Refuse) and per
  // answer (Garbage with its text, Cut). Empty functions: none.
  void SetChance(ChanceFn chance, TextFn garbage);
  // Commands parsed so far (one chance of the caller's own per command).
  uint64_t CommandsRun() const { return nCommandsRun; }

  // ---- state, for control queries and tests
  bool MainPower() const { return bMainOn; }
  bool ProgPower() const { return bProgOn; }
  bool Deaf() const { return bDiagnostic; }
  const Register& Reg(int n) const { return xReg[static_cast<size_t>(n)]; }
  const std::vector<Turnout>& Turnouts() const { return xTurnouts; }
  bool DccEx() const { return xCfg.eFirmware == Firmware::DccEx; }
  // A sensor's state; false for one not defined.
  bool SensorActive(int id) const;
  int Cv(int n) const { return xCv[static_cast<size_t>(n - 1)]; }
  int S88Modules() const { return nS88Modules; }
  bool S88Input(int n) const { return xS88[static_cast<size_t>(n - 1)]; }
  std::string S88Digits() const;
  uint32_t Functions(int cab) const;

 private:
  struct Timed {
    Ms nDue;
    std::string sText;
  };
  struct FunctionState {
    int nCab;
    uint32_t nMask;  // bit n = Fn
  };
  struct Eeprom {
    std::vector<Turnout> xTurnouts;
    std::vector<Sensor> xSensors;
    std::vector<Output> xOutputs;
  };
  using Handler = void (Station::*)(std::string_view args, Ms now);
  // A loco DCC-EX has met: its speed and functions, for its broadcasts.
  struct Loco {
    int nCab;
    int nSpeed;  // -1 emergency stop
    int nDirection;
  };
  // The packet queues of DCC-EX, each announced on its first use after a
  // reset ("New DCC queue slot"): by locos, accessories, turnouts, main-
  // track programming.
  enum class Queue { Loco, Accessory, Turnout, Pom };
  // How a command that cannot be done answers: nothing (it cannot fail),
  // <X>, or the programming track's -1.
  enum class Failure { None, X, Minus1 };
  struct CommandRow {
    char cLetter;
    Handler pHandler;
    Failure eFailure;
  };
  static const CommandRow kCommands[];

  // serial parser and writer
  size_t Feed(std::string_view bytes, Ms now);
  void ParseByte(char c, Ms now);
  void ParseByteDccEx(char c, Ms now);
  void Parse(std::string_view com, Ms now);
  void EmitDue(Ms now);
  void Emit(std::string_view token);
  void EmitAt(Ms due, std::string token);

  // command handlers, one per letter
  void Status(std::string_view args, Ms now);
  void Throttle(std::string_view args, Ms now);
  void Function(std::string_view args, Ms now);
  void TurnoutCmd(std::string_view args, Ms now);
  void SensorCmd(std::string_view args, Ms now);
  void SensorStatus(std::string_view args, Ms now);
  void OutputCmd(std::string_view args, Ms now);
  void PowerOn(std::string_view args, Ms now);
  void PowerOff(std::string_view args, Ms now);
  void ReadCv(std::string_view args, Ms now);
  void WriteCvByte(std::string_view args, Ms now);
  void WriteCvBit(std::string_view args, Ms now);
  void Current(std::string_view args, Ms now);
  void Store(std::string_view args, Ms now);
  void ClearStore(std::string_view args, Ms now);
  void S88(std::string_view args, Ms now);
  void Diagnostic(std::string_view args, Ms now);
  void Blank(std::string_view args, Ms now);
  void Ignore(std::string_view args, Ms now);
  void JCommand(std::string_view args, Ms now);
  void PomWrite(std::string_view args, Ms now);
  void AccessoryPacket(std::string_view args, Ms now);
  void SlotCount(std::string_view args, Ms now);

  // DCC-EX's own pieces
  void StartUpText(Ms boot);
  std::vector<std::string> PowerFrames() const;
  void PowerChange(bool on);
  void FreeRamLine();
  void QueueSlot(Queue q, int loco, Ms now);
  Loco& MeetLoco(int cab);
  std::string LocoBroadcast(int cab) const;
  // "<T" or "<T ": DCC-EX puts a blank after the letter.
  std::string Lead(char letter) const;

  // shared pieces
  void ShowTurnouts(bool verbose);
  void ShowOutputs(bool verbose);
  std::string S88Token() const;
  void ReportS88Change();
  bool CvAnswerable(int cv) const;
  void Program(Ms now, Ms delay, std::string answer);
  Turnout* FindTurnout(int id);
  void DefineTurnout(const Turnout& t);
  void SetTurnoutState(Turnout& t, int state);
  void SetFunctions(int cab, uint32_t mask, uint32_t value);

  // control commands (dccpp_control.cpp)
  int ControlSet(const std::vector<std::string>& w, std::string& reply, Ms now);
  int ControlGet(const std::vector<std::string>& w, std::string& reply);

  Config xCfg;

  // parser
  std::string sCommand;
  Ms nBootUntil = 0;         // booting: input is lost until then
  Ms nBusyUntil = 0;         // programming: input is kept until then
  std::string sHeld;         // kept meanwhile, at most kRxBufferSize bytes
  bool bDiagnostic = false;  // after <D>: deaf and dumb until a reset

  // output
  std::string sOut;
  std::deque<Timed> xTimed;  // in due order
  std::string sGarbage;
  int nGarbageLeft = 0;
  int nCutLeft = 0;
  ChanceFn fChance;
  TextFn fGarbage;
  bool bRefuseCv = false;  // the programming command being run fails
  uint64_t nCommandsRun = 0;

  // volatile state (lost by a reset)
  bool bMainOn = false;
  bool bProgOn = false;
  std::array<Register, kNbRegisters + 1> xReg{};  // [0] unused
  std::vector<FunctionState> xFunctions;
  std::vector<Turnout> xTurnouts;
  std::vector<Sensor> xSensors;
  std::vector<Output> xOutputs;
  int nS88Modules = 0;
  bool bS88Report = false;
  std::vector<Loco> xLocos;      // DCC-EX
  std::vector<Queue> xSlots;     // DCC-EX: queues announced since the reset
  int nFreeRam = 0;              // DCC-EX: what its memory line shows
  bool bResetOnCommand = false;  // "reset next": the next command resets the board
  bool bInFrame = false;         // DCC-EX parser: a "<" came, its ">" not yet
  bool bOverflow = false;        // ... and the command is too long

  // kept across a reset: EEPROM, the decoder and the S88 bus
  Eeprom xEeprom;
  bool bDecoder = true;
  std::array<int, kNbCvs> xCv{};
  std::array<bool, kMaxS88Inputs> xS88{};
};

// sscanf("%d %d ...") as the firmware uses it: the number of integers read
// from the start of `text`, or -1 when it holds nothing but blanks.
int ScanInts(std::string_view text, int* out, int max);

}  // namespace dccsim
