// Tramvel's diagnostic texts and boxes: the server, status and statistics
// texts, the read-error box of the interface thread.
#pragma once

#include <string>

#include "platform.h"

namespace dccpp {

// The statistics text, written at stop and shown by DDGL_DisplayStatistics.
std::string DCPI_StatisticsText();
std::string DCPI_StatusText();
std::string DCPI_ServerText();
// The mean execution time of the texts; 0 before any command was queued.
double DCPI_MeanExecTicks();

// "READ ERROR %s: %s (%d)" with the text and the error, in an error box
// without caption, while error display is on.
void DCPI_DisplayReadError(plat::Window hWnd, int32_t nReadError, const char* sText);

}  // namespace dccpp
