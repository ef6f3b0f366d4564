// A station played by the harness itself on a pseudo-terminal: it answers
// each command the moment its last byte arrives (an LI-USB with a station
// behind it, or a DCC++ base station), so that what is measured is the
// driver, or the minimal client, and not a simulator process. It can go
// silent (reads, answers nothing), and it time-stamps the first byte that
// arrives after it was armed.
//
// It answers only what the load and the drivers' start-ups send: the
// version and status queries, speed and loco commands, power, the S88
// set-up, CV reads; XpressNet commands it does not know are acknowledged,
// DCC++ ones get no answer (as the firmware). Paced, it plays a line at a
// baud rate more exactly than the simulators' millisecond timers do.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "test_support.h"

namespace bench {

enum class StationKind { XpressNetUsb, Dccpp };

class InstantStation {
 public:
  explicit InstantStation(StationKind eKind);
  ~InstantStation();
  InstantStation(const InstantStation&) = delete;
  InstantStation& operator=(const InstantStation&) = delete;

  bool Ok() const { return bOk_; }
  const std::string& SlavePath() const { return pty_.SlavePath(); }

  void SetSilent(bool bSilent) { bSilent_.store(bSilent); }
  // Answers leave no faster than nBaud (10 bits a byte), each byte at its
  // own time to the microsecond; 0: all at once.
  void SetPaceBaud(unsigned nBaud) { nPaceBaud_.store(nBaud); }
  // The next byte that arrives is time-stamped; WaitFirstByte gives that
  // time (NowNs) once it came, false after nTimeoutMs.
  void ArmFirstByte();
  bool WaitFirstByte(int64_t* pNs, int nTimeoutMs);

  uint64_t BytesReceived() const { return nRx_.load(); }
  uint64_t Answered() const { return nAnswered_.load(); }
  // The bytes of the last complete command, as received (for the check
  // that the driver and the minimal client send the same).
  std::string LastCommand();

 private:
  void Run();
  void OnByte(uint8_t c);
  void OnXpnFrame();
  void OnDccppCommand();
  void Send(const void* p, size_t n);
  void SendPaced(const uint8_t* b, size_t n, unsigned nBaud);
  void WriteAll(const uint8_t* b, size_t n);
  void SendXpn(const uint8_t* pFrame, size_t n, bool bBroadcast);
  void KeepCommand(const uint8_t* p, size_t n);

  StationKind eKind_;
  dgitest::PtyPair pty_;
  int nWake_[2] = {-1, -1};
  bool bOk_ = false;
  std::thread thread_;
  std::atomic<bool> bSilent_{false};
  std::atomic<unsigned> nPaceBaud_{0};
  int64_t nLastByteNs_ = 0;  // when the last paced byte left
  std::atomic<bool> bArmed_{false};
  std::atomic<int64_t> nFirstByteNs_{0};
  std::atomic<uint64_t> nRx_{0};
  std::atomic<uint64_t> nAnswered_{0};

  // The parser: the command gathered so far.
  uint8_t cCmd_[64] = {};
  size_t nCmd_ = 0;
  size_t nWanted_ = 0;  // XpressNet: frame length once the header is in
  bool bInCommand_ = false;
  int nS88Modules_ = 4;

  std::mutex xLastMutex_;
  uint8_t cLast_[64] = {};
  size_t nLast_ = 0;
};

}  // namespace bench
