// Clock, /proc and getrusage readers.
#include "probes.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace bench {

// The steady clock is never set back, so the difference of two readings is elapsed time; one
// reading alone says nothing about the time of day.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t NowMs() { return NowNs() / 1000000; }

void SleepUs(int nUs) { std::this_thread::sleep_for(std::chrono::microseconds(nUs)); }

// The product is an int, so nMs must not exceed 2147483 (about 35 minutes).
void SleepMs(int nMs) { SleepUs(nMs * 1000); }

std::vector<pid_t> ThreadIds() {
  std::vector<pid_t> ids;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return ids;
  while (dirent* e = readdir(d)) {
    // Skips "." and "..", which readdir returns along with the thread ids.
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    ids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
  }
  closedir(d);
  // NewThreads searches its first list by bisection, so the order is part of the result.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// before must be ascending; after may be in any order, which the result keeps.
std::vector<pid_t> NewThreads(const std::vector<pid_t>& before, const std::vector<pid_t>& after) {
  std::vector<pid_t> fresh;
  for (pid_t t : after)
    if (!std::binary_search(before.begin(), before.end(), t)) fresh.push_back(t);
  return fresh;
}

namespace {

// "name:\t123" lines of /proc/.../status.
int64_t StatusField(const char* sText, const char* sName) {
  // Callers put a newline before the name to tie it to a line start: without it,
  // "voluntary_ctxt_switches:" could also match inside "nonvoluntary_ctxt_switches:". atoll skips
  // the tab and stops at a unit such as " kB"; an absent field gives 0.
  const char* p = std::strstr(sText, sName);
  return p == nullptr ? 0 : std::atoll(p + std::strlen(sName));
}

bool ReadSmallFile(const char* sPath, char* pBuf, size_t nSize) {
  FILE* f = std::fopen(sPath, "r");
  if (f == nullptr) return false;
  // One byte is kept back for the terminator; longer text is cut there.
  const size_t n = std::fread(pBuf, 1, nSize - 1, f);
  std::fclose(f);
  pBuf[n] = 0;
  return n > 0;
}

}  // namespace

Memory ReadMemory() {
  char sBuf[4096];
  Memory m;
  if (!ReadSmallFile("/proc/self/status", sBuf, sizeof sBuf)) return m;
  m.nRssKiB = StatusField(sBuf, "\nVmRSS:");
  m.nAnonKiB = StatusField(sBuf, "\nRssAnon:");
  return m;
}

ThreadStat ReadThreadStat(pid_t tid) {
  ThreadStat s;
  char sPath[64], sBuf[4096];
  // schedstat: nanoseconds on a CPU, first field (finer than the stat ticks).
  std::snprintf(sPath, sizeof sPath, "/proc/self/task/%d/schedstat", int(tid));
  if (!ReadSmallFile(sPath, sBuf, sizeof sBuf)) return s;
  s.nCpuNs = std::atoll(sBuf);
  std::snprintf(sPath, sizeof sPath, "/proc/self/task/%d/status", int(tid));
  // Failing here returns nCpuNs already filled but bFound false, so check bFound before using the
  // figures.
  if (!ReadSmallFile(sPath, sBuf, sizeof sBuf)) return s;
  s.nVoluntary = StatusField(sBuf, "\nvoluntary_ctxt_switches:");
  s.nInvoluntary = StatusField(sBuf, "\nnonvoluntary_ctxt_switches:");
  s.bFound = true;
  return s;
}

ThreadStat SumThreadStats(const std::vector<pid_t>& tids) {
  ThreadStat sum;
  // An empty list counts as not found here, while SumThreadIo reports it as found with zeros, as a
  // subject without threads of its own needs.
  sum.bFound = !tids.empty();
  for (pid_t t : tids) {
    const ThreadStat s = ReadThreadStat(t);
    // One thread that has ended makes the whole sum not found, though the others' figures are
    // still added.
    sum.bFound = sum.bFound && s.bFound;
    sum.nCpuNs += s.nCpuNs;
    sum.nVoluntary += s.nVoluntary;
    sum.nInvoluntary += s.nInvoluntary;
  }
  return sum;
}

ThreadIo ReadThreadIo(pid_t tid) {
  ThreadIo io;
  char sPath[64], sBuf[1024];
  std::snprintf(sPath, sizeof sPath, "/proc/self/task/%d/io", int(tid));
  if (!ReadSmallFile(sPath, sBuf, sizeof sBuf)) return io;
  // The fields start their lines; the first has no newline before it.
  const std::string sText = std::string("\n") + sBuf;
  io.nReads = StatusField(sText.c_str(), "\nsyscr:");
  io.nWrites = StatusField(sText.c_str(), "\nsyscw:");
  io.bFound = true;
  return io;
}

ThreadIo SumThreadIo(const std::vector<pid_t>& tids) {
  ThreadIo sum;
  sum.bFound = true;
  for (pid_t t : tids) {
    const ThreadIo io = ReadThreadIo(t);
    sum.bFound = sum.bFound && io.bFound;
    sum.nReads += io.nReads;
    sum.nWrites += io.nWrites;
  }
  return sum;
}

pid_t CurrentThreadId() { return gettid(); }

ProcessStat ReadProcessStat() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  ProcessStat s;
  // User and system time are added: 1.5 s and 0.25 s give 1750000000 ns.
  s.nCpuNs = (int64_t(r.ru_utime.tv_sec) + r.ru_stime.tv_sec) * 1000000000 +
             (int64_t(r.ru_utime.tv_usec) + r.ru_stime.tv_usec) * 1000;
  s.nVoluntary = r.ru_nvcsw;
  return s;
}

// The sample is taken by value, so sorting leaves the caller's order alone.
double Percentile(std::vector<double> xSample, double p) {
  if (xSample.empty()) return 0;
  std::sort(xSample.begin(), xSample.end());
  // With 10 values, p 50 gives rank 5, index 4; p 99 gives 9.9, rounded up to rank 10, index 9. A
  // rank below 1 (p 0) takes the smallest.
  const double nRank = std::ceil(p / 100.0 * double(xSample.size()));
  const size_t i = nRank < 1 ? 0 : std::min(xSample.size() - 1, size_t(nRank) - 1);
  return xSample[i];
}

double Max(const std::vector<double>& xSample) {
  return xSample.empty() ? 0 : *std::max_element(xSample.begin(), xSample.end());
}

}  // namespace bench
