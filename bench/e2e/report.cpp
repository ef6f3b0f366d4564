// Markdown output of the result table.
#include "report.h"

#include <cstdarg>

namespace bench {

std::string Format(const char* sFormat, ...) {
  va_list args;
  va_start(args, sFormat);
  va_list again;
  // The measuring call uses up args, so the writing call needs a copy taken beforehand.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, sFormat, args);
  va_end(args);
  std::string s(n > 0 ? size_t(n) : 0, '\0');
  // The size passed counts the terminator, which lands on the string's own: "%d" with 42 gives n 2
  // and size 3. An empty or failed format skips this and returns an empty string.
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, sFormat, again);
  va_end(again);
  return s;
}

namespace {

const char* VerdictText(Verdict e) {
  switch (e) {
    case Verdict::Meets: return "yes";
    case Verdict::Misses: return "**no**";
    default: return "-";
  }
}

}  // namespace

// Cells are written unescaped, so a '|' or newline in a text would break the table.
void PrintMarkdown(const std::vector<Row>& rows, FILE* pOut) {
  std::fprintf(pOut, "| driver | scenario | figure | ratio to baseline / line-rate limit | target | met |\n");
  std::fprintf(pOut, "| --- | --- | --- | --- | --- | --- |\n");
  for (const Row& r : rows)
    std::fprintf(pOut, "| %s | %s | %s | %s | %s | %s |\n", r.sDriver.c_str(), r.sScenario.c_str(), r.sFigure.c_str(),
                 r.sRatio.c_str(), r.sTarget.c_str(), VerdictText(r.eVerdict));
}

}  // namespace bench
