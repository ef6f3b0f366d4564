// Tramvel's S88 decode: "<y digits>" with one hexadecimal digit per group
// of four detectors, taken against the module count in force (0 to 16,
// and counts the tables cannot hold), the changed groups marked, then
// taken off by the message side.
//
// Input: the module count byte (signed; beyond 16 and below 0 too), the
// previous state's seed byte, then the answer text.
//
// Promises: the decode gives 0 or 1 and never reads past the text; each
// group holds a nibble; marks only for groups in force; a well-formed
// answer with one digit per group is taken exactly, marks and all; the
// changes come off lowest first, each once.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dccpp_port.h"
#include "dccpp_specific.h"
#include "fuzz_check.h"
#include "tramvel_state.h"

namespace {

using namespace dccpp;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The digits of "<y DIGITS>" with exactly one blank and nothing else;
// empty when the text is not that strict form.
std::string StrictDigits(const char* s) {
  const size_t n = std::strlen(s);
  if (n < 5 || std::strncmp(s, "<y ", 3) != 0 || s[n - 1] != '>') return {};
  std::string d(s + 3, s + n - 1);
  for (char c : d)
    if (HexValue(c) < 0) return {};
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize < 2) return 0;
  dgifuzz::ResetTramvel();
  const int32_t nModules = static_cast<int8_t>(pData[0]);
  nNbDetectors = 8 * nModules;
  const int32_t nGroups = nModules < 0 ? 0 : nModules > kMaxS88Modules ? kNbS88Groups : 2 * nModules;
  uint8_t cBefore[kNbS88Groups];
  for (int i = 0; i < kNbS88Groups; i++) {
    cBefore[i] = static_cast<uint8_t>((pData[1] + 7 * i) & 0x0F);
    xS88State[i] = cBefore[i];
  }

  char sText[kAnswerBufferSize] = {};
  const size_t nLen = nSize - 2 < kMaxAnswerChars ? nSize - 2 : kMaxAnswerChars;
  std::memcpy(sText, pData + 2, nLen);
  const std::string sStrict = StrictDigits(sText);

  const int32_t nResult = DCPS_ExtractS88State(sText);
  FUZZ_CHECK(nResult == 0 || nResult == 1, "the S88 decode gave another result");
  const uint32_t nChanges = nS88NibbleChanges.load();
  for (int i = 0; i < kNbS88Groups; i++) {
    FUZZ_CHECK(xS88State[i].load() <= 0x0F, "an S88 group holds more than a nibble");
    if (i >= nGroups) {
      FUZZ_CHECK(xS88State[i].load() == cBefore[i], "the decode changed a group beyond the modules in force");
      FUZZ_CHECK((nChanges & (1u << i)) == 0, "a change marked beyond the modules in force");
    }
    const bool bMarked = (nChanges & (1u << i)) != 0;
    FUZZ_CHECK(bMarked == (xS88State[i].load() != cBefore[i]), "a group's change mark and its state disagree");
  }
  if (nGroups > 0 && sStrict.size() == size_t(nGroups)) {
    FUZZ_CHECK(nResult == 1, "a well-formed S88 answer was refused");
    for (int i = 0; i < nGroups; i++)
      FUZZ_CHECK(xS88State[i].load() == HexValue(sStrict[size_t(i)]), "a well-formed S88 answer was taken wrongly");
  }

  int32_t nTaken[kNbS88Groups];
  const int32_t nMax = 1 + pData[1] % kNbS88Groups;
  int32_t nLast = -1;
  for (int32_t n; (n = DCPS_TakeS88Changes(nTaken, nMax)) > 0;) {
    FUZZ_CHECK(n <= nMax, "more S88 changes taken than asked for");
    for (int32_t k = 0; k < n; k++) {
      FUZZ_CHECK(nTaken[k] > nLast && nTaken[k] < kNbS88Groups, "S88 changes not taken lowest first, each once");
      FUZZ_CHECK((nChanges & (1u << nTaken[k])) != 0, "an S88 change taken that was never marked");
      nLast = nTaken[k];
    }
  }
  FUZZ_CHECK(nS88NibbleChanges.load() == 0, "S88 changes left behind");
  return 0;
}
