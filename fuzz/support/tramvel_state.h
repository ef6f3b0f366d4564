// Tramvel's state that outlives a start (its memory of the layout: locos
// and registers, accessories, S88 groups, the last CV read), put back as
// loaded before each input, so an input replays alone as it ran among
// others. nModules: the S88 module count in force (32 detectors at load).
#pragma once

#include <cstring>

#include "dccpp_specific.h"
#include "dccpp_thread.h"
#include "dccpp_util.h"
#include "virtual_clock.h"

namespace dgifuzz {

inline void ResetTramvel(int32_t nModules = 4) {
  ResetClock();
  dccpp::Lists::ResetForStart();
  dccpp::xFifo.Clear();
  // The records are the library's for its lifetime; here they go with each input.
  for (dccpp::LocoParameters* p = dccpp::pLocoList; p != nullptr;) {
    dccpp::LocoParameters* pNext = p->pNext;
    delete p;
    p = pNext;
  }
  dccpp::pLocoList = nullptr;
  for (auto*& p : dccpp::xLocoRegister) p = nullptr;
  std::memset(dccpp::xAccessoryState, 0, sizeof dccpp::xAccessoryState);
  dccpp::nNbDetectors = 8 * nModules;
  for (auto& s : dccpp::xS88State) s = 0;
  dccpp::nS88NibbleChanges = 0;
  dccpp::cCurrentCVValue = 0;
  dccpp::nCurrentCVError = 0;
  dccpp::bDisplayErrors = 0;
  dccpp::lCurrentCommandCtxtIndex = 0;
  dccpp::xDccCtxt.lTick = 0;
  dccpp::xDccCtxt.nLastRcvCode = 0;
  dccpp::xDccCtxt.nLastReadError = 0;
  dccpp::xDccCtxt.bTrackPowerOff = 0;
  dccpp::xDccCtxt.bEmergencyStopInForce = 0;
  std::memset(dccpp::xDccCtxt.sVersion, 0, sizeof dccpp::xDccCtxt.sVersion);
  dccpp::xDccCtxt.nStationKind = dccpp::STATION_DCCPP;
  dccpp::xDccCtxt.nPowerState = dccpp::POWER_UNKNOWN;
  dccpp::DCPT_ForgetRestarts();
}

}  // namespace dgifuzz
