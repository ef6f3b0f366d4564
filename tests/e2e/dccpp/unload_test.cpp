// A host that unloads Tramvel without a stop, while the station still owes
// a programming-track answer: the host (a process of its own) must end
// normally, and built with AddressSanitizer its exit status is the leak
// check's: the command contexts, the lists' and the pool's, and the loco
// records go back to the heap.
#include <sys/wait.h>

#include "tramvel_host.h"

namespace e2e {
namespace {

class TramvelUnloadTest : public TramvelTest {};

TEST_F(TramvelUnloadTest, UnloadingWithoutAStopGivesBackWhatTheDriverHeld) {
  StartSim(3, {"--cv-read-delay", "5000"});
  const int nStatus = RunProgram({UNLOAD_HOST_PATH, TRAMVEL_PATH, "tramvel"}, sWorkDir);
  ASSERT_TRUE(WIFEXITED(nStatus)) << "killed by signal " << (WIFSIGNALED(nStatus) ? WTERMSIG(nStatus) : 0);
  EXPECT_EQ(WEXITSTATUS(nStatus), 0);
}

}  // namespace
}  // namespace e2e
