// Ferlane's diagnostic texts shared by the display exports and the
// stop-time summary of the dump file.
#pragma once

#include <string>

namespace xpn {

// lTotalExecTicks / lNbCmdSent; 0 while no command was scheduled, so the
// texts never show "nan".
double DCCU_MeanExecTicks();

// The long statistics text (DDGL_DisplayStatistics and the stop summary)
// and the short one (DDGL_DisplayServerStatus). The caller holds xLock
// while the counters may still change.
std::string DCCU_StatisticsText();
std::string DCCU_StatusText();

}  // namespace xpn
