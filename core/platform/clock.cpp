// Monotonic milliseconds, sleep, and the wall clock with its test hook.
#include <chrono>
#include <mutex>
#include <thread>

#include "platform.h"
#include "system_time.h"

namespace plat {

namespace {
std::mutex gHookMutex;
std::function<SystemTime()> gHook;
}  // namespace

int64_t MonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

SystemTime GetSystemTime() {
  std::function<SystemTime()> hook;
  {
    std::lock_guard<std::mutex> guard(gHookMutex);
    hook = gHook;
  }
  // Called outside the mutex: a hook may itself read the real clock.
  return hook ? hook() : detail::RealSystemTime();
}

void SetSystemTimeHook(std::function<SystemTime()> hook) {
  std::lock_guard<std::mutex> guard(gHookMutex);
  gHook = std::move(hook);
}

}  // namespace plat
