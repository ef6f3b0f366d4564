// The command station behind the interface: power and emergency stop,
// locomotives, accessory decoders, feedback modules, the programming track.
// It answers station commands; frames leave through the Emit hook, marked as
// an answer to the PC or as a broadcast to every device. Every change of what
// it holds (a loco, a CV of the programming track, a turnout, an input) is
// told through the Held hook.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "xpn_frame.h"

namespace xpn {

enum class To { Pc, All };  // answer to the PC, or broadcast

struct StationConfig {
  uint8_t cVersion = 0x36;      // software version VV (3.6)
  uint8_t cId = 0x00;           // station identification byte
  bool bXBusVersion = false;    // answer 62 21 VV instead of 63 21 VV ID
  bool bSwappedStatus = false;  // bit 0 = emergency stop, bit 1 = power off
  bool bBroadcastOnly = false;  // resume/off/stop: broadcast without 01 04
  bool bUsb = false;            // LI-USB: 01 04 before the service-mode broadcast
  bool bZ21E7 = false;          // stop loco and 128 steps answered E7 00 ... E7
  bool bSlotLoss = false;       // no time slot (01 05) while programming
  uint8_t cDefaultMode = 2;     // speed-step mode of a new loco: 0 14, 1 27, 2 28, 3 128
  unsigned nProgMs = 100;       // time one programming-track operation takes
};

enum class ProgTrack { Decoder, NoDecoder, Short };

struct Loco {
  uint8_t cMode = 2;                   // 0 = 14, 1 = 27, 2 = 28, 3 = 128 steps
  uint8_t cSpeed = 0;                  // speed byte as on the wire (direction in bit 7)
  uint16_t nFunc = 0;                  // F0 in bit 0, Fn in bit n (n <= 12)
  bool bOther = false;                 // operated by another device
  std::map<unsigned, uint8_t> xPomCv;  // written on the main track
};

class CommandStation {
 public:
  using Emit = std::function<void(const Bytes& body, To to)>;
  using Timer = std::function<void(unsigned ms, std::function<void()>)>;
  // An item ("loco:3", "cv:29", "turnout:5", "input:513") and what it holds
  // from now on.
  using Held = std::function<void(const std::string& sItem, const std::string& sValue)>;

  CommandStation(const StationConfig& c, Emit emit, Timer timer, Held held);

  // A station command (instruction other than 0xF); answers through Emit.
  void Handle(const Frame& f);
  // True while a programming-track operation runs and the station has taken
  // the interface's time slot away (see bSlotLoss).
  bool SlotWithdrawn() const { return cfg.bSlotLoss && bProgBusy; }

  // Things happening on the layout (control channel). Numbers are 1-based.
  bool SetInputs(const std::vector<unsigned>& inputs, bool occupied);  // 513-1024
  bool ThrowTurnout(unsigned n, unsigned output);                      // 1-1024, 0/1
  void TakeOver(uint16_t addr, int speedByte);                         // -1 = keep
  bool SetCv(unsigned cv, uint8_t v);
  int GetCv(unsigned cv) const;  // -1 outside 1-1024
  void SetProgTrack(ProgTrack t) { eProg = t; }
  void SetProgMs(unsigned ms) { cfg.nProgMs = ms; }
  bool FinishProg();     // ends a running programming operation now
  void PowerOff();       // station cuts power: 61 00 broadcast
  void Resume();         // station restores: 61 01 broadcast
  void EmergencyStop();  // 81 00 broadcast
  void EnterService();   // service mode from another throttle: 61 02 broadcast

  // Queries for the control channel.
  std::string StateText() const;
  std::string LocoText(uint16_t addr) const;
  int Turnout(unsigned n) const;  // 0 never operated, 1 output 1, 2 output 2
  int Input(unsigned n) const;    // 0/1, -1 out of range
  int PomCv(uint16_t addr, unsigned cv) const;
  uint8_t StatusByte() const;

 private:
  void Send(Bytes body, To to) { fEmit(body, to); }
  void Ack() { Send({0x01, 0x04}, To::Pc); }
  void NotSupported() { Send({0x61, 0x82}, To::Pc); }
  void OnResume(bool answer);
  void OnPowerOff(bool answer);
  void OnEmergencyStop(bool answer);
  void OnServiceResult();
  void StartProg(bool write, unsigned cv, uint8_t value, uint8_t idBase, bool extended);
  void OnLocoInfo(uint16_t addr);
  void OnFunctionStatus(uint16_t addr);
  void OnSpeed(uint8_t id, uint16_t addr, uint8_t speed);
  void OnFunction(uint8_t id, uint16_t addr, uint8_t group);
  void OnStopLoco(uint16_t addr);
  void OnAccessoryInfo(uint8_t a, uint8_t n);
  void OnAccessoryOper(uint8_t a, uint8_t d);
  void OnPom(uint16_t addr, const Bytes& d);
  uint8_t NibbleByte(uint8_t a, unsigned nibble) const;
  Loco& LocoAt(uint16_t addr);
  void HoldLoco(uint16_t addr, const Loco& l);
  void HoldCv(unsigned cv) { fHeld("cv:" + std::to_string(cv), std::to_string(xCv[cv])); }
  void HoldTurnout(unsigned n) { fHeld("turnout:" + std::to_string(n), std::to_string(xTurnout[n])); }
  void HoldInput(unsigned n) { fHeld("input:" + std::to_string(n), xInput[n] ? "1" : "0"); }

  StationConfig cfg;
  Emit fEmit;
  Timer fTimer;
  Held fHeld;
  bool bPowerOff = false, bEStop = false, bService = false;
  bool bProgBusy = false;
  bool bProgDone = false;  // a result is there to ask for
  int nProgResult = 0;     // 0 ok, 0x12 short, 0x13 not found
  unsigned nProgCv = 0;
  uint8_t cProgValue = 0;
  uint8_t cProgIdBase = 0x14;  // id byte of the result (0x14 + CV high bits)
  bool bProgExtended = false;
  bool bProgWrite = false;
  unsigned nProgGen = 0;  // tells a stale completion timer to do nothing
  ProgTrack eProg = ProgTrack::Decoder;
  uint8_t xCv[1025];  // programming-track decoder, CV 1-1024
  std::map<uint16_t, Loco> xLocos;
  uint8_t xTurnout[1025] = {};  // 0 never, 1 output 1, 2 output 2
  bool xInput[1025] = {};
};

}  // namespace xpn
