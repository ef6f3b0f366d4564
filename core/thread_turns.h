// The body of an interface thread as both drivers run it: until a stop,
// one turn at a time, either the lost port's turn (while the device is
// gone), the idle turn (no command waiting: listen for what the station
// sends unasked) or one command taken from the send list, run and
// finished.
#pragma once

#include "if_thread.h"
#include "port_loss.h"

namespace core {

template <class Lists, class LostTurn, class IdleTurn, class RunCommand>
void RunThreadTurns(const InterfaceThread& xThread, const PortLoss& xLoss, LostTurn&& lostTurn, IdleTurn&& idleTurn,
                    RunCommand&& runCommand) {
  while (!xThread.StopRequested()) {
    if (xLoss.Lost()) {
      lostTurn();
      continue;
    }
    auto* p = Lists::TakeNextCommand();
    if (p == nullptr) {
      idleTurn();
      continue;
    }
    runCommand(p);
    Lists::FinishCommand(p);
  }
}

}  // namespace core
