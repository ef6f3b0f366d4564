// The TCP bridge on Windows: there is no pseudo-terminal for a driver to
// open as a COM port, so dgi says so (a virtual COM port driver that
// connects to the station does the job there).
#include "net.h"

namespace os {

struct TcpBridge::Impl {};

TcpBridge::TcpBridge() = default;
TcpBridge::~TcpBridge() = default;

std::string TcpBridge::Start(const std::string&, const std::string&, NoteFn) {
  return "tcp:// needs a pseudo-terminal, which Windows does not have: use a virtual COM port program that "
         "connects to the station, and let the driver find it";
}

const std::string& TcpBridge::PortPath() const {
  static const std::string sNone;
  return sNone;
}

void TcpBridge::Stop() {}

}  // namespace os
