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
// baud rate both ways, more exactly than the simulators' millisecond
// timers do: a command has arrived once its last byte would have, and
// the answer's bytes follow it one byte time each.
#pragma once

#include <atomic>
#include <condition_variable>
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
  // The line at nBaud (10 bits a byte) both ways, each byte at its own
  // time to the microsecond; 0: no line, all at once.
  void SetPaceBaud(unsigned nBaud) { nPaceBaud_.store(nBaud); }
  // The next byte that arrives is time-stamped; WaitFirstByte gives that
  // time (NowNs) once it came, false after nTimeoutMs. The waiting thread
  // sleeps meanwhile: it must not take the CPU from the one measured.
  void ArmFirstByte();
  bool WaitFirstByte(int64_t* pNs, int nTimeoutMs);
  // Sends n bytes that are no frame and no command (a babbling station).
  void Babble(size_t n);

  uint64_t BytesReceived() const { return nRx_.load(); }
  uint64_t Answered() const { return nAnswered_.load(); }
  // The bytes of the last complete command, as received (for the check
  // that the driver and the minimal client send the same).
  std::string LastCommand();

 private:
  void Run();
  void OnBytes(const uint8_t* b, size_t n, int64_t nNow);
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
  int64_t nRxEndNs_ = 0;     // paced: when the last byte received would have arrived
  std::atomic<bool> bArmed_{false};
  std::mutex xFirstMutex_;
  std::condition_variable xFirstCv_;
  int64_t nFirstByteNs_ = 0;  // under xFirstMutex_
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
