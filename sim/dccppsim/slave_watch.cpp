// Open and close events of the pty slave, read from inotify.
#include "slave_watch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dccsim {

SlaveWatch::~SlaveWatch() { Close(); }

void SlaveWatch::Close() {
  if (nNotify >= 0) close(nNotify);
  if (nSlave >= 0) close(nSlave);
  nNotify = nSlave = -1;
  nOpeners = 0;
}

bool SlaveWatch::Open(const std::string& slave, std::string& err) {
  Close();
  // Opened before the watch exists, so it does not count as an opener.
  nSlave = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  nNotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (nNotify < 0 || inotify_add_watch(nNotify, slave.c_str(), IN_OPEN | IN_CLOSE) < 0) {
    err = "inotify on " + slave + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::vector<SlaveWatch::Change> SlaveWatch::Poll() {
  std::vector<Change> changes;
  if (nNotify < 0) return changes;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t r = read(nNotify, buf, sizeof buf);
    if (r <= 0) break;
    for (ssize_t i = 0; i < r;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
      if ((e->mask & IN_OPEN) && nOpeners++ == 0) changes.push_back(Change::Opened);
      if ((e->mask & IN_CLOSE) && nOpeners > 0 && --nOpeners == 0) {
        // A driver's TIOCEXCL outlives its close, as the tty itself stays
        // open (we hold it): lift it, or its next open would be refused.
        if (nSlave >= 0) ioctl(nSlave, TIOCNXCL);
        changes.push_back(Change::Closed);
      }
      i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return changes;
}

}  // namespace dccsim
