// bench_e2e: the end-to-end load harness. Drives each built driver through
// its DDGL_ exports against the harness's own instant station and against
// its simulator paced at a baud rate, beside a minimal client doing the
// same exchanges, and prints one Markdown table of the figures.
//
//   bench_e2e [--driver ferlane|tramvel] [--only load,latency,idle,paced,simulator]
//             [--commands N] [--idle-seconds S] [--out FILE]
//
// It measures and reports; it never fails on a figure (exit 1 only when a
// scenario could not run at all).
#include <signal.h>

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
               "usage: bench_e2e [--driver ferlane|tramvel] [--only load,latency,idle,paced,simulator]\n"
               "                 [--commands N] [--idle-seconds S] [--out FILE]\n");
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
    else if (a == "--idle-seconds" && v) bOk = ParsePositive(v, &opt.nIdleSeconds);
    else if (a == "--out" && v) sOut = v;
    else bOk = false;
    if (!bOk) {
      Usage();
      return 2;
    }
    i++;
  }

  std::vector<bench::Row> rows;
  bool bAny = false;
  for (const bench::DriverProfile& drv : bench::Drivers()) {
    if (!sDriver.empty() && strcasecmp(sDriver.c_str(), drv.sName) != 0) continue;
    bAny = true;
    bench::RunDriver(drv, opt, &rows);
  }
  if (!bAny) {
    Usage();
    return 2;
  }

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
