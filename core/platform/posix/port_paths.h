// Where COM n lives on POSIX: $DGI_PORT_DIR/COMn when the variable is set
// (and not empty), else the default table below. Read at every open, so a
// host may change the variable between two starts.
#pragma once

#include <string>

namespace plat::posix {

// The device path of COM nPort (1..50); empty for a number out of range.
std::string PortPath(int nPort);

}  // namespace plat::posix
