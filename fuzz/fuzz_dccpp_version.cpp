// Tramvel's station version: the answer to "<s>" taken apart between its
// first ":" and the next "/", alone on any text, and the whole station
// check of the start-up on a port the input plays (line settings, the
// break sequence, the query asked twice at most, the line read until quiet).
//
// Input: a byte (bit 0: the station check, else the parse alone), then the
// answer text, or the station's chunks.
//
// Promises: a parsed version is terminated within its 32 characters and is
// the text after the first ":", cut at the "/" or at 31 characters, or, in
// a DCC-EX banner ("<iDCC-EX", blanks, "V-..."), that word cut at a blank,
// "/" or ">" or at 31 characters; a failed parse leaves the field as it was. The check writes only "<s>\r"
// queries, at most two; it keeps a terminated version when it finds a
// station, and gives a port that holds none its settings back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dccpp_startup.h"
#include "dccpp_util.h"
#include "fake_station.h"
#include "fuzz_check.h"
#include "host_ui.h"
#include "tramvel_state.h"

namespace {

using namespace dccpp;

// The version word of a DCC-EX banner (after line ends and blanks), or
// false when the text is no such banner.
bool DccExWord(const std::string& s, std::string* pWord) {
  const size_t nStart = s.find_first_not_of(" \t\r\n");
  const std::string kBanner = "<iDCC-EX ";
  if (nStart == std::string::npos || s.compare(nStart, kBanner.size(), kBanner) != 0) return false;
  const size_t nWord = s.find_first_not_of(' ', nStart + kBanner.size());
  if (nWord == std::string::npos || s.compare(nWord, 2, "V-") != 0) return false;
  const size_t nEnd = s.find_first_of(" />", nWord);
  *pWord = s.substr(nWord, std::min<size_t>((nEnd == std::string::npos ? s.size() : nEnd) - nWord, 31));
  return true;
}

void ParseAlone(const uint8_t* pData, size_t nSize) {
  const std::string sText(reinterpret_cast<const char*>(pData), strnlen(reinterpret_cast<const char*>(pData), nSize));
  char sDest[32];
  std::memset(sDest, 'Q', sizeof sDest);
  const int32_t bOk = DCPI_ParseAsciiVersionInfo(nullptr, sText.c_str(), sDest);
  std::string sWord;
  if (DccExWord(sText, &sWord)) {
    FUZZ_CHECK(bOk == 1, "a DCC-EX banner gave no version");
    FUZZ_CHECK(sWord == sDest, "the version is not the banner's V- word");
    return;
  }
  const size_t nColon = sText.find(':');
  const size_t nSlash = nColon == std::string::npos ? std::string::npos : sText.find('/', nColon + 1);
  FUZZ_CHECK((bOk == 1) == (nSlash != std::string::npos), "the version parse disagrees with the text's : and /");
  if (!bOk) {
    for (char c : sDest) FUZZ_CHECK(c == 'Q', "a failed version parse wrote the field");
    return;
  }
  FUZZ_CHECK(std::memchr(sDest, 0, sizeof sDest) != nullptr, "a version left without its terminator");
  const std::string sWanted = sText.substr(nColon + 1, std::min<size_t>(nSlash - nColon - 1, sizeof sDest - 1));
  FUZZ_CHECK(sWanted == sDest, "the version is not the text between : and /");
}

void StationCheck(const uint8_t* pData, size_t nSize) {
  dgifuzz::QuietHostUi ui(&DGI_SetHostUi);
  dgifuzz::FakeStation station(dgifuzz::ParseScript(pData, nSize));
  const plat::PortHandle h = plat::OpenPort(1);
  FUZZ_CHECK(h != plat::kInvalidPort, "the fake port does not open");
  plat::LineSettings xBefore, xAfter;
  plat::CommTimeouts tBefore, tAfter;
  FUZZ_CHECK(plat::GetCommState(h, &xBefore) && plat::GetCommTimeouts(h, &tBefore), "the fake port has no settings");
  const int32_t bFound = DCPI_CheckServer(nullptr, h);
  if (bFound) {
    FUZZ_CHECK(std::memchr(xDccCtxt.sVersion, 0, sizeof xDccCtxt.sVersion) != nullptr,
               "a station version left without its terminator");
  } else {
    FUZZ_CHECK(plat::GetCommState(h, &xAfter) && plat::GetCommTimeouts(h, &tAfter), "the port lost its settings");
    FUZZ_CHECK(xAfter.BaudRate == xBefore.BaudRate && xAfter.fOutxCtsFlow == xBefore.fOutxCtsFlow,
               "a port without a station keeps the driver's line settings");
    FUZZ_CHECK(std::memcmp(&tAfter, &tBefore, sizeof tAfter) == 0, "a port without a station keeps the time-outs");
  }
  const auto xWrites = station.Writes();
  FUZZ_CHECK(!xWrites.empty() && xWrites.size() <= 2, "the station check asked other than once or twice");
  for (const dgifuzz::Bytes& w : xWrites)
    FUZZ_CHECK(std::string(w.begin(), w.end()) == "<s>\r", "the station check wrote another text than its query");
  plat::ClosePort(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize < 1) return 0;
  dgifuzz::ResetTramvel();
  if (pData[0] & 0x01) StationCheck(pData + 1, nSize - 1);
  else ParseAlone(pData + 1, nSize - 1);
  return 0;
}
