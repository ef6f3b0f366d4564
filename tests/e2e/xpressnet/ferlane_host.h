// Ferlane's end-to-end host: the drivers' test host with libferlane.so and
// xpnsim, and what only Ferlane's tests need.
#pragma once

#include "driver_host.h"

namespace e2e {

// A start with a serial interface other than LI-USB rewrites two send rows
// for the rest of the library's life; tests that need the rows as tabled
// run only in a process where that has not happened.
void NoteSerialStart();
bool SerialStartSeen();

// The text of DDGL_DisplayServer for a detected interface.
inline std::string ServerText(const std::string& sCom, const std::string& sBaud, const std::string& sAddress,
                              const std::string& sHw, const std::string& sSw, const std::string& sStation,
                              const std::string& sCsVersion, const std::string& sProtocol, const std::string& sZ21) {
  return "COM port:\t\t\t" + sCom + "\nBaud rate:    \t\t\t" + sBaud + "\nInterface address:\t\t\t" + sAddress +
         "\nInterface Hw version:    \t\t" + sHw + "\nInterface Sw version:    \t\t" + sSw +
         "\nCommand Station:\t\t\t" + sStation + "\nCommand Station Sw version:\t\t" + sCsVersion +
         "\nProtocol:\t\t\t\t" + sProtocol + "\nZ21:\t\t\t\t" + sZ21 + "\n";
}

class FerlaneTest : public DriverTest {
 protected:
  FerlaneTest() : DriverTest(FERLANE_PATH, XPNSIM_PATH) {}
  std::string DumpFilePath() const { return InWorkDir("XpressNet.txt"); }
};

}  // namespace e2e
