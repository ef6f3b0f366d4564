// COM n to a device path: the port directory, else the default table (USB
// interfaces first, so a scan finds them before the on-board UARTs).
#include "port_paths.h"

#include <cstdlib>

namespace plat::posix {

namespace {

struct PathRange {
  int nFirst;
  int nLast;
  const char* sPrefix;  // device n is sPrefix + (n - nFirst)
};

constexpr PathRange kDefaultPaths[] = {
    {1, 10, "/dev/ttyACM"},
    {11, 20, "/dev/ttyUSB"},
    {21, 50, "/dev/ttyS"},
};

}  // namespace

std::string PortPath(int nPort) {
  if (nPort < 1 || nPort > 50) return {};
  const char* sDir = std::getenv("DGI_PORT_DIR");
  if (sDir != nullptr && *sDir != '\0') return std::string(sDir) + "/COM" + std::to_string(nPort);
  for (const PathRange& r : kDefaultPaths)
    if (nPort >= r.nFirst && nPort <= r.nLast) return r.sPrefix + std::to_string(nPort - r.nFirst);
  return {};
}

}  // namespace plat::posix
