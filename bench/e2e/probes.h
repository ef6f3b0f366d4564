// What the harness reads off the process and the clock: monotonic time
// (the steady clock), resident memory, the threads of the process with
// their CPU time and context switches, and percentiles of a sample.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace bench {

int64_t NowNs();
int64_t NowMs();
void SleepMs(int nMs);
void SleepUs(int nUs);

// Resident memory of the process, KiB: all of it, and what is anonymous
// (heap and stacks: where a leak shows; code pages come and go with use).
struct Memory {
  int64_t nRssKiB = -1;
  int64_t nAnonKiB = -1;
};
Memory ReadMemory();

// The thread ids of the process, ascending.
std::vector<pid_t> ThreadIds();
// Ids in after that are not in before.
std::vector<pid_t> NewThreads(const std::vector<pid_t>& before, const std::vector<pid_t>& after);

struct ThreadStat {
  int64_t nCpuNs = 0;      // time on a CPU
  int64_t nVoluntary = 0;  // switches while waiting: wake-ups
  int64_t nInvoluntary = 0;
  bool bFound = false;
};
ThreadStat ReadThreadStat(pid_t tid);
ThreadStat SumThreadStats(const std::vector<pid_t>& tids);

// The read and write system calls a thread has made
// (/proc/self/task/N/io: every read, readv, write, writev and the like,
// whatever they went to).
struct ThreadIo {
  int64_t nReads = 0;
  int64_t nWrites = 0;
  bool bFound = false;
};
ThreadIo ReadThreadIo(pid_t tid);
ThreadIo SumThreadIo(const std::vector<pid_t>& tids);
pid_t CurrentThreadId();

// The process's user + system time and voluntary switches (getrusage).
struct ProcessStat {
  int64_t nCpuNs = 0;
  int64_t nVoluntary = 0;
};
ProcessStat ReadProcessStat();

// The p-th percentile (0..100) by nearest rank; 0 for an empty sample.
double Percentile(std::vector<double> xSample, double p);
double Max(const std::vector<double>& xSample);

}  // namespace bench
