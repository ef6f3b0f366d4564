// The harness's result table: one row per driver and figure, with the
// ratio to its baseline (the minimal client, or the line-rate limit), the
// target the lead set and whether it is met; printed as Markdown.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

enum class Verdict { None, Meets, Misses };

struct Row {
  std::string sDriver;
  std::string sScenario;
  std::string sFigure;
  std::string sRatio;   // to the baseline or the line-rate limit; "-" when none
  std::string sTarget;  // "-" when none
  Verdict eVerdict = Verdict::None;
};

// printf into a std::string.
std::string Format(const char* sFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

void PrintMarkdown(const std::vector<Row>& rows, FILE* pOut);

}  // namespace bench
