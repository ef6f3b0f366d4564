// Threads on POSIX: std::thread, and the system's error texts.
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>

#include "platform.h"

namespace plat {

// Whether xThread is joinable is the only state kept: Start makes it so, and Join or Abandon ends
// it.
struct Thread::Impl {
  std::thread xThread;
};

Thread::Thread() : pImpl_(new Impl) {}

Thread::~Thread() {
  // Destroying a joinable std::thread ends the program, so a running body is let go and may
  // outlive this object.
  if (pImpl_->xThread.joinable()) pImpl_->xThread.detach();
  delete pImpl_;
}

bool Thread::Start(void (*pBody)(void*), void* pArg) {
  // A body that has returned still counts as started until Join or Abandon.
  if (pImpl_->xThread.joinable()) return false;
  try {
    pImpl_->xThread = std::thread(pBody, pArg);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool Thread::Started() const { return pImpl_->xThread.joinable(); }

void Thread::Join() {
  // Called from its own body this returns at once, since a thread cannot wait for itself; the
  // thread stays joinable.
  if (pImpl_->xThread.joinable() && pImpl_->xThread.get_id() != std::this_thread::get_id()) pImpl_->xThread.join();
}

void Thread::Release() { Join(); }

void Thread::Abandon() {
  if (pImpl_->xThread.joinable()) pImpl_->xThread.detach();
}

bool Thread::HasEnded() const { return false; }

bool Thread::IsCurrent() const {
  return pImpl_->xThread.joinable() && pImpl_->xThread.get_id() == std::this_thread::get_id();
}

uint32_t Thread::Id() const {
  if (!pImpl_->xThread.joinable()) return 0;
  return static_cast<uint32_t>(std::hash<std::thread::id>{}(pImpl_->xThread.get_id()));
}

std::string ErrorText(int nError) {
  char sBuf[256] = {};
  // The GNU strerror_r may return a static text instead of filling sBuf.
  auto text = [&](auto r) -> const char* {
    // The type of r picks the branch at compile time: char* from GNU, int status from POSIX.
    if constexpr (std::is_same_v<decltype(r), char*>) return r;
    else return r == 0 ? sBuf : "unknown error";
  };
  return text(strerror_r(nError, sBuf, sizeof sBuf));
}

}  // namespace plat
