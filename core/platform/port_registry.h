// The open ports of a backend, by the handle the drivers hold. A port is
// shared with any read still running on it, so closing takes it out of the
// registry and the device closes with the last reference.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform.h"

namespace plat {

template <class Port>
class PortRegistry {
 public:
  void Add(PortHandle h, std::shared_ptr<Port> port) {
    std::lock_guard<std::mutex> guard(xMutex_);
    xPorts_[h] = std::move(port);
  }

  // Null when the handle names no open port.
  std::shared_ptr<Port> Find(PortHandle h) {
    std::lock_guard<std::mutex> guard(xMutex_);
    auto it = xPorts_.find(h);
    return it == xPorts_.end() ? nullptr : it->second;
  }

  // Takes the port out of the registry; null when there is none.
  std::shared_ptr<Port> Take(PortHandle h) {
    std::lock_guard<std::mutex> guard(xMutex_);
    auto it = xPorts_.find(h);
    if (it == xPorts_.end()) return nullptr;
    std::shared_ptr<Port> port = std::move(it->second);
    xPorts_.erase(it);
    return port;
  }

 private:
  std::mutex xMutex_;
  std::map<PortHandle, std::shared_ptr<Port>> xPorts_;
};

}  // namespace plat
