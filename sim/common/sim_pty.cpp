// Pseudo-terminal master with a slave fd held by the simulator.
#include "sim_common.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace simc {

Pty::~Pty() { Close(); }

bool Pty::Open(std::string& err) {
  nMaster = posix_openpt(O_RDWR | O_NOCTTY);
  if (nMaster < 0 || grantpt(nMaster) != 0 || unlockpt(nMaster) != 0) {
    err = std::string("posix_openpt: ") + std::strerror(errno);
    Close();
    return false;
  }
  const char* name = ptsname(nMaster);
  if (!name) {
    err = std::string("ptsname: ") + std::strerror(errno);
    Close();
    return false;
  }
  sSlave = name;
  // Held for our whole life: without it the master reads EIO and polls
  // POLLHUP whenever the driver has the port closed, and the kernel may reset
  // the line settings between two opens.
  nSlaveHold = open(sSlave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (nSlaveHold < 0) {
    err = "open " + sSlave + ": " + std::strerror(errno);
    Close();
    return false;
  }
  termios t{};
  if (tcgetattr(nSlaveHold, &t) == 0) {
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(nSlaveHold, TCSANOW, &t);
  }
  // Packet mode: the master learns of the other side's purges.
  int nPacket = 1;
  if (ioctl(nMaster, TIOCPKT, &nPacket) != 0) {
    err = std::string("TIOCPKT: ") + std::strerror(errno);
    Close();
    return false;
  }
  const int fl = fcntl(nMaster, F_GETFL);
  fcntl(nMaster, F_SETFL, fl | O_NONBLOCK);
  fcntl(nMaster, F_SETFD, FD_CLOEXEC);
  fcntl(nSlaveHold, F_SETFD, FD_CLOEXEC);
  return true;
}

void Pty::Close() {
  if (nSlaveHold >= 0) close(nSlaveHold);
  if (nMaster >= 0) close(nMaster);
  nSlaveHold = nMaster = -1;
}

unsigned Pty::LineBaud() const {
  termios t{};
  if (nSlaveHold < 0 || tcgetattr(nSlaveHold, &t) != 0) return 0;
  return SpeedToBaud(cfgetospeed(&t));
}

void Pty::FlushToSlave() const {
  if (nSlaveHold >= 0) tcflush(nSlaveHold, TCIFLUSH);
}

}  // namespace simc
