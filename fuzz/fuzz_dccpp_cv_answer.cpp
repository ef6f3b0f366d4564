// Tramvel's CV answers: the direct-read answer "<r CALLBACK|SUB|CV VALUE>"
// taken apart for its value, and the write answer checked for the
// station's -1, on any text of up to one answer buffer.
//
// Input: the count byte handed to the parser (its terminator goes there;
// 255: the text's own length), then the answer text.
//
// Promises: each parse gives 0 or E_D_CV; a value accepted is 0 to 255 and
// is one of the numbers written in the text; nothing is written past the
// answer buffer or read past its terminator (the sanitizers see to that).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dccpp_port.h"
#include "dccpp_thread.h"
#include "dccpp_util.h"
#include "fuzz_check.h"
#include "tramvel_state.h"

namespace {

using namespace dccpp;

// True when n is one of the numbers written in the text (runs of digits,
// leading zeros and all).
bool TextHasNumber(const char* sText, long n) {
  for (const char* p = sText; *p != 0;) {
    if (*p < '0' || *p > '9') {
      p++;
      continue;
    }
    long nValue = 0;
    for (; *p >= '0' && *p <= '9'; p++) nValue = nValue > 1000000 ? nValue : nValue * 10 + (*p - '0');
    if (nValue == n) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize < 1) return 0;
  dgifuzz::ResetTramvel();
  char sText[kAnswerBufferSize] = {};
  const size_t nLen = nSize - 1 < kMaxAnswerChars ? nSize - 1 : kMaxAnswerChars;
  std::memcpy(sText, pData + 1, nLen);
  const int32_t nTextLen = static_cast<int32_t>(std::strlen(sText));
  const int32_t nCount = pData[0] == 255 ? nTextLen : (pData[0] * 2 < nTextLen ? pData[0] * 2 : nTextLen);

  char sWrite[kAnswerBufferSize];
  std::memcpy(sWrite, sText, sizeof sWrite);
  const int32_t nWrite = DCPT_CheckCVWriteAnswer(sWrite);
  FUZZ_CHECK(nWrite == 0 || nWrite == E_D_CV, "the CV write check gave another result");
  FUZZ_CHECK(std::memcmp(sWrite, sText, sizeof sWrite) == 0, "the CV write check changed the answer");

  cCurrentCVValue = 0;
  const int32_t nRead = DCPT_GetResponse(RCV_SRVC_MODE_RESP_DIRECT_CV, sText, nCount);
  FUZZ_CHECK(nRead == 0 || nRead == E_D_CV, "the CV answer parse gave another result");
  FUZZ_CHECK(std::strlen(sText) <= size_t(nTextLen), "the CV answer parse lengthened the text");
  if (nRead == 0) {
    FUZZ_CHECK(TextHasNumber(sText, cCurrentCVValue.load()), "a CV value accepted that the answer does not hold");
    // A whole read answer that carries a value carries four numbers: so
    // does a write answer, which then fails only for the station's -1.
    if (nCount == nTextLen) FUZZ_CHECK(nWrite == 0, "an answer accepted as a read was refused as a write");
  }
  return 0;
}
