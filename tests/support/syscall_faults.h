// Faults in the port's system-call table (posix/port_syscalls.h), for the
// tests of everything that stands on the POSIX port: fail the N-th call of
// one named entry, once or from then on, with a chosen errno; count the
// calls of every entry; or sweep a failure over every call a round trip
// makes. Each object restores the whole table when it goes.
// The counters are atomic: the interface thread calls while the test looks.
#pragma once

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "posix/port_syscalls.h"

namespace dgitest {

// The entries of the table, by the name of the call.
inline const std::vector<std::string>& SyscallNames() {
  static const std::vector<std::string> kNames = {"open",      "close",     "read",    "write", "poll", "ioctl",
                                                  "tcgetattr", "tcsetattr", "tcflush", "flock", "pipe"};
  return kNames;
}

namespace detail {

struct CallState {
  std::atomic<int> nCalls{0};
  std::atomic<int> nFailed{0};
  std::atomic<int> nNth{0};  // 0: count only
  std::atomic<bool> bForGood{false};
  std::atomic<int> nErrno{0};

  // True when this call (numbered from 1) is to fail.
  bool Fails() {
    const int n = ++nCalls;
    const int nNthNow = nNth.load();
    if (nNthNow <= 0 || n < nNthNow || (n > nNthNow && !bForGood.load())) return false;
    nFailed++;
    return true;
  }
};

// Replaces one entry by a wrapper that counts and, when asked, fails.
template <class R, class... Args>
void Wrap(std::function<R(Args...)>& fn, std::shared_ptr<CallState> pState) {
  std::function<R(Args...)> real = fn;
  fn = [real, pState](Args... args) -> R {
    if (pState->Fails()) {
      errno = pState->nErrno.load();
      return R(-1);
    }
    return real(args...);
  };
}

inline void WrapByName(plat::posix::PortSyscalls& t, const std::string& sName, std::shared_ptr<CallState> p) {
  if (sName == "open") Wrap(t.open, p);
  else if (sName == "close") Wrap(t.close, p);
  else if (sName == "read") Wrap(t.read, p);
  else if (sName == "write") Wrap(t.write, p);
  else if (sName == "poll") Wrap(t.poll, p);
  else if (sName == "ioctl") Wrap(t.ioctl, p);
  else if (sName == "tcgetattr") Wrap(t.tcgetattr, p);
  else if (sName == "tcsetattr") Wrap(t.tcsetattr, p);
  else if (sName == "tcflush") Wrap(t.tcflush, p);
  else if (sName == "flock") Wrap(t.flock, p);
  else if (sName == "pipe") Wrap(t.pipe, p);
}

}  // namespace detail

// Wraps every entry of the table while it lives. It only counts until a
// failure is asked for; the fault can be set and lifted while other threads
// call (the wrappers stay in place, only their state changes). Create it
// before any thread uses the port: the table itself is not replaced later.
class SyscallFaults {
 public:
  SyscallFaults() {
    for (const std::string& s : SyscallNames()) {
      auto p = std::make_shared<detail::CallState>();
      detail::WrapByName(plat::posix::Syscalls(), s, p);
      states_[s] = p;
    }
  }
  ~SyscallFaults() { plat::posix::Syscalls() = saved_; }
  SyscallFaults(const SyscallFaults&) = delete;
  SyscallFaults& operator=(const SyscallFaults&) = delete;

  // Fails the nNth call of sName counted from now (and with bForGood every
  // later one too), with errno nErrno. False for a name the table lacks.
  bool Fail(const std::string& sName, int nNth, int nErrno, bool bForGood = false) {
    auto it = states_.find(sName);
    if (it == states_.end()) return false;
    detail::CallState& st = *it->second;
    st.nNth = 0;
    st.nCalls = 0;
    st.nFailed = 0;
    st.nErrno = nErrno;
    st.bForGood = bForGood;
    st.nNth = nNth;
    return true;
  }
  // No call fails any more.
  void Heal() {
    for (auto& [s, p] : states_) p->nNth = 0;
  }
  void ResetCounts() {
    for (auto& [s, p] : states_) p->nCalls = 0;
  }
  int Calls(const std::string& sName) const { return Get(sName, &detail::CallState::nCalls); }
  int Failed(const std::string& sName) const { return Get(sName, &detail::CallState::nFailed); }

  // The calls of each named entry since the last ResetCounts().
  std::vector<std::pair<std::string, int>> CallCounts(std::initializer_list<const char*> names) const {
    std::vector<std::pair<std::string, int>> v;
    for (const char* s : names) v.emplace_back(s, Calls(s));
    return v;
  }

  // nanopb's io_errors sweep, over the port: each of the calls counted
  // (the n-th of its entry, counted from when the fault is set) fails in
  // turn, once and then from that call on, with errno nErrno. each(name,
  // n, bForGood) runs what the calls belong to with the fault set; the
  // table is healed after each run. Returns the runs made.
  template <class Each>
  int SweepEveryCall(const std::vector<std::pair<std::string, int>>& counts, int nErrno, Each&& each) {
    int nRuns = 0;
    for (const auto& [sName, nCalls] : counts) {
      for (int n = 1; n <= nCalls; n++) {
        for (bool bForGood : {false, true}) {
          Fail(sName, n, nErrno, bForGood);
          each(sName, n, bForGood);
          Heal();
          nRuns++;
        }
      }
    }
    return nRuns;
  }

 private:
  int Get(const std::string& sName, std::atomic<int> detail::CallState::*pField) const {
    auto it = states_.find(sName);
    return it == states_.end() ? 0 : ((*it->second).*pField).load();
  }

  plat::posix::PortSyscalls saved_ = plat::posix::Syscalls();
  std::map<std::string, std::shared_ptr<detail::CallState>> states_;
};

// The descriptors the process holds: a fault test ends with as many as it
// started with.
inline int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n++;
  return n;
}

}  // namespace dgitest
