// What only Ferlane's end-to-end tests keep.
#include "ferlane_host.h"

#include <atomic>

namespace e2e {

namespace {
std::atomic<bool> bSerialStartSeen{false};
}  // namespace

void NoteSerialStart() { bSerialStartSeen = true; }
bool SerialStartSeen() { return bSerialStartSeen; }

}  // namespace e2e
