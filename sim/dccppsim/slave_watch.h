// Notices the other side opening and closing the pty slave. The simulator
// holds a slave descriptor of its own, so the master never sees a hang-up;
// the opens and closes of the device file are watched instead (inotify).
#pragma once

#include <string>
#include <vector>

namespace dccsim {

class SlaveWatch {
 public:
  enum class Change { Opened, Closed };

  SlaveWatch() = default;
  ~SlaveWatch();
  SlaveWatch(const SlaveWatch&) = delete;
  SlaveWatch& operator=(const SlaveWatch&) = delete;

  // Watches slave (a watch in place is closed first).
  bool Open(const std::string& slave, std::string& err);
  void Close();
  // What happened since the last call, in order (never blocks): Opened when
  // the port went from no opener to one, Closed when the last opener left.
  std::vector<Change> Poll();
  bool IsOpen() const { return nOpeners > 0; }

 private:
  int nNotify = -1;
  int nSlave = -1;  // our own descriptor, to lift an exclusive open
  int nOpeners = 0;
};

}  // namespace dccsim
