// Threads on Win32: CreateThread, and the system's error texts.
#include <new>

#include "platform.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace plat {

namespace {

// Handed to the new thread, which frees it: the Thread record may be gone
// by the time a thread that was let go runs.
struct StartBlock {
  void (*pBody)(void*);
  void* pArg;
};

DWORD WINAPI Run(LPVOID p) {
  const StartBlock blk = *static_cast<StartBlock*>(p);
  delete static_cast<StartBlock*>(p);
  blk.pBody(blk.pArg);
  return 0;
}

}  // namespace

struct Thread::Impl {
  HANDLE h = nullptr;
  DWORD dwId = 0;

  void CloseHandle() {
    if (h != nullptr) ::CloseHandle(h);
    h = nullptr;
    dwId = 0;
  }
};

Thread::Thread() : pImpl_(new Impl) {}

Thread::~Thread() {
  pImpl_->CloseHandle();
  delete pImpl_;
}

bool Thread::Start(void (*pBody)(void*), void* pArg) {
  if (pImpl_->h != nullptr) return false;
  auto* pBlock = new (std::nothrow) StartBlock{pBody, pArg};
  if (pBlock == nullptr) return false;
  pImpl_->h = ::CreateThread(nullptr, 0, &Run, pBlock, 0, &pImpl_->dwId);
  if (pImpl_->h == nullptr) {
    delete pBlock;
    pImpl_->dwId = 0;
  }
  return pImpl_->h != nullptr;
}

bool Thread::Started() const { return pImpl_->h != nullptr; }

void Thread::Join() {
  if (pImpl_->h == nullptr || IsCurrent()) return;
  ::WaitForSingleObject(pImpl_->h, INFINITE);
  pImpl_->CloseHandle();
}

// The body has returned; what is left of the thread runs in the system's
// code, and its end waits for the loader lock an unload holds: do not wait.
void Thread::Release() { pImpl_->CloseHandle(); }

void Thread::Abandon() { pImpl_->CloseHandle(); }

bool Thread::HasEnded() const { return pImpl_->h != nullptr && ::WaitForSingleObject(pImpl_->h, 0) == WAIT_OBJECT_0; }

bool Thread::IsCurrent() const { return pImpl_->h != nullptr && ::GetCurrentThreadId() == pImpl_->dwId; }

uint32_t Thread::Id() const { return pImpl_->dwId; }

std::string ErrorText(int nError) {
  char sBuf[256] = {};
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(nError), 0,
                             sBuf, sizeof sBuf, nullptr);
  // The system's texts end with a line end: the dump line has its own.
  while (n > 0 && (sBuf[n - 1] == '\r' || sBuf[n - 1] == '\n' || sBuf[n - 1] == ' ')) sBuf[--n] = 0;
  return n > 0 ? std::string(sBuf) : "unknown error";
}

}  // namespace plat
