// The computer interface in front of the station: its type (prefix, which
// interface commands it answers, its line rate), the line-rate check, frame
// cutting with its own errors (01 0x), and the injected misbehaviour of the
// control channel and of the random faults (bad check bytes, busy answers,
// floods of broadcasts, late answers). Station commands go on to the CommandStation.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim_common.h"
#include "xpn_frame.h"
#include "xpn_station.h"

namespace xpn {

enum class IfType { LiUsb, Li101F, Li100F, Li100, GenLi };

struct IfTypeRow {
  const char* sName;
  IfType eType;
  unsigned nBaud;    // default line rate
  bool bUsb;         // FF FE / FF FD prefix
  bool bVersion;     // answers F0
  bool bAddress;     // answers F2 01
  bool bBaudRate;    // answers F2 02
  uint8_t cHw, cSw;  // version answer 02 HW SW
};

const IfTypeRow* FindIfType(const std::string& name);

struct InterfaceConfig {
  const IfTypeRow* pType = nullptr;
  unsigned nBaud = 0;              // 0: the type's default
  bool bBaudCheck = true;          // ignore/drop traffic while the line is at another rate
  int nHw = -1, nSw = -1;          // override the version answer
  uint8_t cAddress = 30;           // the interface's XpressNet address
  bool bBdAckNew = false;          // F2 02 answered at the new rate
  unsigned nBdSwitchMs = 0;        // the new rate applies this long after the answer
  unsigned nFrameTimeoutMs = 200;  // an unfinished frame is dropped with 01 01
};

class XpnSim : public simc::Station {
 public:
  XpnSim(simc::Sim& sim, const InterfaceConfig& ic, const StationConfig& sc);

  void OnBytes(const uint8_t* p, size_t n) override;
  int OnCommand(const std::vector<std::string>& w, std::string& reply) override;
  void OnStart() override;
  void OnDevice(bool present) override;
  void OnPurge(bool bInput, bool bOutput) override;
  uint32_t OwnFaults() const override;

 private:
  void OnFrame(const Frame& f);
  void OnInterfaceCommand(const Frame& f);
  void Emit(const Bytes& body, To to);
  void SendFrame(const Bytes& body, uint8_t prefix, unsigned nLeaveLateMs);
  unsigned LateMs(const Bytes& body);
  bool RateOk(const char* what, size_t n);
  bool RandomBusy();
  void RandomFlood();
  void OnBreak();

  simc::Sim& xSim;
  InterfaceConfig xCfg;
  const IfTypeRow& xType;
  std::unique_ptr<CommandStation> pStation;
  FrameReader xReader;
  unsigned nRate;              // the rate the interface works at now
  double dLastPurgeMs = -1e9;  // the driver's last purge of its output queue
  int nFrameTimer = 0;
  // Control-channel injections, each for the next commands from the PC.
  unsigned nIgnore = 0;
  unsigned nBusy = 0;
  unsigned nIfError = 0;
  uint8_t cIfError = 0;
  bool bSlotOff = false;
  bool bCorruptCheck = false;
  unsigned nLate = 0, nLateMs = 0;  // the next nLate answers leave nLateMs late
  std::deque<Bytes> xOverride;
};

}  // namespace xpn
