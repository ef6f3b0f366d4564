// The body of an interface thread as both drivers run it: until a stop,
// one turn at a time, either the lost port's turn (while the device is
// gone), a turn of the driver's own before the next command is taken (one
// that returns true took the turn), the idle turn (no command waiting:
// listen for what the station sends unasked) or one command taken from
// the send list, run and finished.
#pragma once

#include "if_thread.h"
#include "port_loss.h"

namespace core {

// A driver without a turn of its own.
struct NoOwnTurn {
  bool operator()() const { return false; }
};

template <class Lists, class LostTurn, class IdleTurn, class RunCommand, class OwnTurn = NoOwnTurn>
void RunThreadTurns(const InterfaceThread& xThread, const PortLoss& xLoss, LostTurn&& lostTurn, IdleTurn&& idleTurn,
                    RunCommand&& runCommand, OwnTurn&& ownTurn = OwnTurn{}) {
  while (!xThread.StopRequested()) {
    if (xLoss.Lost()) {
      lostTurn();
      continue;
    }
    if (ownTurn()) continue;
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
