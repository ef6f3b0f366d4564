// Tramvel's parameter file, HOST/ZEL_DGI/DCCpp_PARAMS.txt: its first line
// read for the S88 module count, whatever the file holds, and the count
// written back.
//
// Input: the file's bytes.
//
// Promises: a count is taken only when the first line opens with a whole
// number of 0 to 16 (white space before it allowed), and it sets 8
// detectors a module; otherwise the count in force stays. The count the
// driver writes reads back the same.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dccpp_dialog.h"
#include "dccpp_specific.h"
#include "dccpp_startup.h"
#include "fuzz_check.h"
#include "tramvel_state.h"

namespace {

using namespace dccpp;

// A folder of this process's own, made once.
const std::string& HostFolder() {
  static const std::string sFolder = [] {
    const std::filesystem::path p =
        std::filesystem::temp_directory_path() / ("dgi_fuzz_params_" + std::to_string(getpid()));
    std::filesystem::create_directories(p / kParamFolder);
    return p.string();
  }();
  return sFolder;
}

// The number the first line opens with, as the driver reads the line (at
// most 126 characters of it); false without one.
bool LeadingNumber(const std::string& sFile, long* pn) {
  std::string sLine = sFile.substr(0, 126);
  const size_t nEnd = sLine.find('\n');
  if (nEnd != std::string::npos) sLine.resize(nEnd);
  const size_t nNul = sLine.find('\0');
  if (nNul != std::string::npos) sLine.resize(nNul);
  char* pEnd = nullptr;
  errno = 0;
  *pn = std::strtol(sLine.c_str(), &pEnd, 10);
  return pEnd != sLine.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  dgifuzz::ResetTramvel();
  ServerParams params{};
  params.pHostFolder = HostFolder().c_str();
  const std::string sPath = DCPI_ParameterFilePath(&params);
  FUZZ_CHECK(!sPath.empty(), "no parameter file path for a plain folder");
  {
    FILE* f = std::fopen(sPath.c_str(), "wb");
    FUZZ_CHECK(f != nullptr, "the parameter file cannot be made");
    if (nSize > 0) std::fwrite(pData, 1, nSize, f);
    std::fclose(f);
  }
  constexpr int32_t kBefore = 8 * 5;
  nNbDetectors = kBefore;
  const int32_t bRead = DPCI_ReadParameterFile(&params);
  long nWanted = 0;
  const bool bNumber = LeadingNumber(std::string(reinterpret_cast<const char*>(pData), nSize), &nWanted);
  const bool bValid = bNumber && nWanted >= 0 && nWanted <= kMaxS88Modules;
  FUZZ_CHECK((bRead == 1) == bValid, "the module count read disagrees with the file's first line");
  FUZZ_CHECK(nNbDetectors.load() == (bValid ? 8 * int32_t(nWanted) : kBefore), "the detector count is not the file's");

  FUZZ_CHECK(DCPI_SaveParameterFile(&params) == 1, "the module count cannot be written");
  const int32_t nSaved = nNbDetectors.load();
  nNbDetectors = 8;
  FUZZ_CHECK(DPCI_ReadParameterFile(&params) == 1 && nNbDetectors.load() == nSaved,
             "the count written does not read back");
  return 0;
}
