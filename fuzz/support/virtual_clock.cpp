// The fuzz targets' clock: plat::MonotonicMs, SleepMs and GetSystemTime
// over one virtual millisecond count, in place of core/platform/clock.cpp.
// Linking this file keeps clock.cpp's object out of the platform archive
// (it defines the same four functions), so every wait of the drivers costs
// no real time: the fake station moves the count on when a read waits, a
// sleep moves it at once. An input replays to the same timings.
#include "virtual_clock.h"

#include <atomic>
#include <mutex>

#include "platform.h"

namespace dgifuzz {

namespace {

// Ten in the morning: an hour change is far away for any one input.
constexpr int64_t kStartMs = 10LL * 3600 * 1000;

std::atomic<int64_t> gNow{kStartMs};

std::mutex gHookMutex;
std::function<plat::SystemTime()> gHook;

}  // namespace

int64_t VirtualNow() { return gNow.load(std::memory_order_acquire); }

void AdvanceTo(int64_t nMs) {
  int64_t nNow = gNow.load(std::memory_order_acquire);
  while (nNow < nMs && !gNow.compare_exchange_weak(nNow, nMs, std::memory_order_acq_rel)) {
  }
}

void Advance(int64_t nMs) {
  if (nMs > 0) gNow.fetch_add(nMs, std::memory_order_acq_rel);
}

void ResetClock() { gNow.store(kStartMs, std::memory_order_release); }

}  // namespace dgifuzz

namespace plat {

int64_t MonotonicMs() { return dgifuzz::VirtualNow(); }

void SleepMs(uint32_t ms) { dgifuzz::Advance(ms); }

SystemTime GetSystemTime() {
  std::function<SystemTime()> hook;
  {
    std::lock_guard<std::mutex> guard(dgifuzz::gHookMutex);
    hook = dgifuzz::gHook;
  }
  if (hook) return hook();
  const int64_t t = dgifuzz::VirtualNow();
  SystemTime s;
  s.wHour = int((t / 3600000) % 24);
  s.wMinute = int((t / 60000) % 60);
  s.wSecond = int((t / 1000) % 60);
  s.wMilliseconds = int(t % 1000);
  return s;
}

void SetSystemTimeHook(std::function<SystemTime()> hook) {
  std::lock_guard<std::mutex> guard(dgifuzz::gHookMutex);
  dgifuzz::gHook = std::move(hook);
}

}  // namespace plat
