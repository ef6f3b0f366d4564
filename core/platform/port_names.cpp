// COM port names, the same on every system (logs keep the Windows names).
#include "platform.h"

namespace plat {

std::string PortName(int nPort) {
  // Ports above 9 need the device namespace prefix on Windows.
  return (nPort >= 10 ? "\\\\.\\COM" : "COM") + std::to_string(nPort);
}

}  // namespace plat
