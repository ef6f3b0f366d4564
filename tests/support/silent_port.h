// A port nobody answers on, and the line settings of a tty, for the tests
// that watch what a driver leaves behind on a port with no station.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace dgitest {

// Raw 8N1 at the rate given, with or without RTS/CTS flow control: a state
// the drivers' own settings never leave behind.
bool SetLine(int fd, unsigned nBaud, bool bCrtscts);
// Rate (in baud) and CRTSCTS of the tty behind fd; false when unreadable.
bool GetLine(int fd, unsigned* pnBaud, bool* pbCrtscts);

// A pseudo-terminal whose master only listens: everything the driver
// writes is collected at once (a purge of the slave would drop unread
// bytes), and the held slave shows the line settings the port is left with.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  bool Ok() const { return pty_.Ok(); }
  const std::string& SlavePath() const { return pty_.SlavePath(); }
  int HeldSlaveFd() const { return pty_.HeldSlaveFd(); }
  std::vector<uint8_t> Received();
  bool SetLine(unsigned nBaud, bool bCrtscts) { return dgitest::SetLine(HeldSlaveFd(), nBaud, bCrtscts); }
  bool GetLine(unsigned* pnBaud, bool* pbCrtscts) { return dgitest::GetLine(HeldSlaveFd(), pnBaud, pbCrtscts); }

 private:
  PtyPair pty_;
  std::mutex mutex_;
  std::vector<uint8_t> received_;
  std::atomic<bool> bStop_{false};
  std::thread reader_;
};

}  // namespace dgitest
