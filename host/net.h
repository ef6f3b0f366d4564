// A station on the network as a serial port: dgi bridges a pseudo-terminal
// to a TCP connection (a DCC++ station on Wi-Fi or Ethernet, an XpressNet
// LAN interface), so the driver sees nothing but a serial port. When the
// connection drops, dgi says so and connects again every second; what the
// driver writes meanwhile goes nowhere, as on a line with nothing at its
// other end. net_posix.cpp does it; net_win32.cpp says why it cannot.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace os {

class TcpBridge {
 public:
  // Told on the bridge's thread: the connection lost, and back.
  using NoteFn = std::function<void(const std::string& sText)>;

  TcpBridge();
  ~TcpBridge();
  TcpBridge(const TcpBridge&) = delete;
  TcpBridge& operator=(const TcpBridge&) = delete;

  // Connects to sHost:sPort (the first connection must be made, within a
  // few seconds) and opens the pseudo-terminal; "" or why not.
  std::string Start(const std::string& sHost, const std::string& sPort, NoteFn fnNote);
  // The name the driver opens: the pseudo-terminal's other end.
  const std::string& PortPath() const;
  // Ends the bridge and closes the connection. Safe to call twice.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

}  // namespace os
