// A host that never calls DDGL_StopServer: it exits, or unloads the
// library, while the interface thread waits on the port. The host must not
// be aborted, and the port must be free again afterwards. Each case runs in
// a child process, so that its end can be watched.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "ferlane_host.h"

namespace e2e {
namespace {

// Runs fn in a child process that ends with fn's result (as _exit, so the
// test's own fixture is not torn down there); the child's wait status.
int InChild(const std::function<int()>& fn) {
  const pid_t nPid = fork();
  if (nPid == 0) _exit(fn());
  int nStatus = -1;
  waitpid(nPid, &nStatus, 0);
  return nStatus;
}

class UnloadTest : public FerlaneTest {
 protected:
  // Started on the LI-USB at COM3, with a CV read queued: the thread waits
  // for the programming answer when the host goes.
  int StartAndLeaveAReadPending() {
    if (Start() != 1) return 10;
    request.nAddress = 1;
    if (f->DirectCVRead(&params, &request) != 1) return 11;
    usleep(100 * 1000);
    return 0;
  }
};

TEST_F(UnloadTest, HostExitingWithoutAStopEndsNormally) {
  StartSim(3, {"--interface", "li-usb", "--prog-time", "5000"});
  const int nStatus = InChild([&] {
    if (int n = StartAndLeaveAReadPending()) return n;
    std::exit(0);  // static destructors run, the interface thread is still there
  });
  ASSERT_TRUE(WIFEXITED(nStatus)) << "killed by signal " << (WIFSIGNALED(nStatus) ? WTERMSIG(nStatus) : 0);
  EXPECT_EQ(WEXITSTATUS(nStatus), 0);
}

TEST_F(UnloadTest, UnloadingWithoutAStopFreesThePortForTheNextLoad) {
  StartSim(3, {"--interface", "li-usb", "--prog-time", "5000"});
  const int nStatus = InChild([&]() -> int {
    if (int n = StartAndLeaveAReadPending()) return n;
    // Both references of this process: the fixture's and this one.
    void* pLib = dlopen(FERLANE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (pLib == nullptr) return 20;
    dlclose(pLib);
    dlclose(pLib);
    if (dlopen(FERLANE_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr) return 21;  // still loaded
    // A fresh copy finds the interface on the same port again.
    void* pAgain = dlopen(FERLANE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (pAgain == nullptr) return 22;
    auto start = reinterpret_cast<DriverLib::ParamsFn>(dlsym(pAgain, "DDGL_StartServer"));
    auto stop = reinterpret_cast<DriverLib::ParamsFn>(dlsym(pAgain, "DDGL_StopServer"));
    if (start == nullptr || stop == nullptr) return 23;
    ServerParams again{};
    again.hComPort = -1;
    again.nBaudRateIndex = 3;
    if (start(&again) != 1) return 24;
    if (again.nComPort != 3) return 25;
    if (stop(&again) != 1 || again.hComPort != 0) return 26;
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(nStatus)) << "killed by signal " << (WIFSIGNALED(nStatus) ? WTERMSIG(nStatus) : 0);
  EXPECT_EQ(WEXITSTATUS(nStatus), 0);
}

// The emulation answers at once: commands collected, answered and left,
// and a programming-track read waiting when the library goes. Built with
// AddressSanitizer, the host's exit status is the leak check's.
TEST_F(UnloadTest, UnloadingWithoutAStopGivesBackWhatTheDriverHeld) {
  const int nStatus = RunProgram({UNLOAD_HOST_PATH, FERLANE_PATH, "ferlane"}, sWorkDir);
  ASSERT_TRUE(WIFEXITED(nStatus)) << "killed by signal " << (WIFSIGNALED(nStatus) ? WTERMSIG(nStatus) : 0);
  EXPECT_EQ(WEXITSTATUS(nStatus), 0);
}

}  // namespace
}  // namespace e2e
