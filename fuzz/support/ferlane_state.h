// Ferlane's state that outlives a start (the library's own memory), put
// back as loaded before each input, so an input replays alone as it ran
// among others.
#pragma once

#include "dcc_detector.h"
#include "dcc_mode.h"
#include "dcc_thread.h"
#include "dcc_util.h"
#include "virtual_clock.h"
#include "xpn_commands.h"

namespace dgifuzz {

inline void ResetFerlane() {
  ResetClock();
  xpn::Lists::ResetForStart();
  xpn::xFifo.Clear();
  {
    plat::LockGuard guard(xpn::xDetectorLock);
    for (xpn::DetectorState& d : xpn::xDetectorStateArray) d = xpn::DetectorState{};
  }
  xpn::XPNI_ResetSndCommands();
  xpn::bEmulate = 0;
  xpn::xDccCtxt.pPort = &core::xSerialPort;
  xpn::bHandle_Z21_E7 = 0;
  xpn::nFeedbackGenState = 0;
  xpn::nPrevFeedbackGenState = 0;
  xpn::nSubResponseIndex = 0;
  xpn::bDisplayErrors = 0;
  xpn::xDccCtxt.lTick = 0;
  xpn::xDccCtxt.nLastRcvCode = 0;
  xpn::xDccCtxt.nLastReadError = 0;
  xpn::xDccCtxt.bTrackPowerOff = 0;
  xpn::xDccCtxt.nInterfaceType = 0;
  xpn::xDccCtxt.nXpnAddress = 0;
  xpn::xDccCtxt.nProtocol = 0;
}

}  // namespace dgifuzz
