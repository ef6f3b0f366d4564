// bench_e2e: the end-to-end load harness. Drives each built driver through
// its DDGL_ exports against the harness's own instant station and against
// its simulator paced at a baud rate, beside two baselines doing the same
// exchanges (a minimal client and a bare hand-off thread), round by round,
// and prints one Markdown table of the figures.
//
//   bench_e2e [--driver ferlane|tramvel]
//             [--only load,tight,latency,wire,paced,idle,debug-file,simulator]
//             [--commands N] [--samples N] [--repeats N] [--idle-seconds S] [--debug-mib A,B,..]
//             [--out FILE]
//
// It measures and reports; it never fails on a figure (exit 1 only when a
// scenario could not run at all).
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "report.h"
#include "scenarios.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: bench_e2e [--driver ferlane|tramvel]\n"
               "                 [--only load,tight,latency,wire,paced,idle,debug-file,simulator]\n"
               "                 [--commands N] [--samples N] [--repeats N] [--idle-seconds S]\n"
               "                 [--debug-mib A,B,..] [--out FILE]\n");
}

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string sPart;
  while (std::getline(in, sPart, ','))
    if (!sPart.empty()) out.push_back(sPart);
  return out;
}

bool ParsePositive(const char* s, int* pn) {
  char* pEnd = nullptr;
  const long n = std::strtol(s, &pEnd, 10);
  if (pEnd == s || *pEnd != 0 || n <= 0 || n > 100000000) return false;
  *pn = int(n);
  return true;
}

bool ParseList(const char* s, std::vector<int>* pValues) {
  pValues->clear();
  for (const std::string& sPart : Split(s)) {
    int n = 0;
    if (!ParsePositive(sPart.c_str(), &n)) return false;
    pValues->push_back(n);
  }
  return !pValues->empty();
}

}  // namespace

int main(int argc, char** argv) {
  // A simulator that went away must not end the harness.
  signal(SIGPIPE, SIG_IGN);
  bench::Options opt;
  std::string sDriver, sOut;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    bool bOk = v != nullptr;
    if (a == "--driver" && v) sDriver = v;
    else if (a == "--only" && v) opt.xOnly = Split(v);
    else if (a == "--commands" && v) bOk = ParsePositive(v, &opt.nCommands) && opt.nCommands > opt.nWarmup;
    else if (a == "--debug-mib" && v) bOk = ParseList(v, &opt.xDebugFileMiB);
    else if (a == "--samples" && v) bOk = ParsePositive(v, &opt.nSamples);
    else if (a == "--repeats" && v) bOk = ParsePositive(v, &opt.nRepeats);
    else if (a == "--idle-seconds" && v) bOk = ParsePositive(v, &opt.nIdleSeconds);
    else if (a == "--out" && v) sOut = v;
    else bOk = false;
    if (!bOk) {
      Usage();
      return 2;
    }
    i++;
  }

  // A round has at most as many samples as a repeat.
  opt.nRoundSamples = std::min(opt.nRoundSamples, opt.nSamples);
  std::vector<bench::Row> rows;
  std::vector<bench::DriverResult> results;
  for (const bench::DriverProfile& drv : bench::Drivers()) {
    if (!sDriver.empty() && strcasecmp(sDriver.c_str(), drv.sName) != 0) continue;
    results.push_back(bench::RunDriver(drv, opt, &rows));
  }
  if (results.empty()) {
    Usage();
    return 2;
  }
  bench::AddCrossDriverRows(results, &rows);

  bench::PrintMarkdown(rows, stdout);
  if (!sOut.empty()) {
    FILE* f = std::fopen(sOut.c_str(), "w");
    if (f == nullptr) {
      std::perror(sOut.c_str());
      return 1;
    }
    bench::PrintMarkdown(rows, f);
    std::fclose(f);
  }
  for (const bench::Row& r : rows)
    if (r.sFigure.rfind("not measured", 0) == 0) return 1;
  return 0;
}
