// The one list of the DDGL_ exports against everything else that names
// them: the prototypes of dgi_host.h, the two export lists (.def) the DLLs
// are checked with, and the ELF version script of the shared objects.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "dgi_exports.h"

extern "C" int dgi_export_list_c_names(int nDriver, const char** pNames, int nRoom);

namespace {

// Each row's signature is the header's prototype of the export.
#define SAME_AS_HEADER(name, result, params, drivers)                             \
  static_assert(std::is_same_v<decltype(&DDGL_##name), result(DGI_CALL*) params>, \
                "DDGL_" #name " in dgi_exports.h differs from its prototype in dgi_host.h");
DGI_EXPORT_LIST(SAME_AS_HEADER)
#undef SAME_AS_HEADER

struct Row {
  std::string sName;
  int nDrivers;
};

#define LIST_ROW(name, result, params, drivers) {"DDGL_" #name, drivers},
const std::vector<Row> kList = {DGI_EXPORT_LIST(LIST_ROW)};
#undef LIST_ROW

std::vector<std::string> ListOf(int nDriver) {
  std::vector<std::string> x;
  for (const Row& r : kList)
    if (r.nDrivers & nDriver) x.push_back(r.sName);
  return x;
}

std::string Slurp(const std::string& sPath) {
  std::ifstream in(sPath);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The DDGL_ names of a .def file's EXPORTS section, in file order.
std::vector<std::string> DefNames(const std::string& sPath) {
  std::istringstream in(Slurp(sPath));
  std::vector<std::string> x;
  bool bExports = false;
  for (std::string sLine; std::getline(in, sLine);) {
    std::istringstream words(sLine);
    std::string sWord;
    if (!(words >> sWord) || sWord[0] == ';') continue;
    if (sWord == "EXPORTS") bExports = true;
    else if (bExports) x.push_back(sWord);
  }
  return x;
}

struct DriverCase {
  const char* sName;
  int nDriver;
  const char* sDef;
  size_t nExports;
};

void PrintTo(const DriverCase& c, std::ostream* pOut) { *pOut << c.sName; }

class ExportListTest : public ::testing::TestWithParam<DriverCase> {};

TEST_P(ExportListTest, IsTheDriversExportListInItsOrder) {
  const DriverCase& c = GetParam();
  const std::vector<std::string> xList = ListOf(c.nDriver);
  EXPECT_EQ(xList.size(), c.nExports);
  const std::vector<std::string> xDef = DefNames(std::string(DGI_RESOURCES_DIR "/") + c.sDef);
  ASSERT_FALSE(xDef.empty()) << "no EXPORTS in " << c.sDef;
  EXPECT_EQ(xList, xDef) << c.sDef << " and dgi_exports.h name different exports";
}

TEST_P(ExportListTest, ExpandsTheSameInC) {
  const DriverCase& c = GetParam();
  const char* xNames[64] = {};
  const int n = dgi_export_list_c_names(c.nDriver, xNames, 64);
  ASSERT_LE(n, 64);
  EXPECT_EQ(std::vector<std::string>(xNames, xNames + n), ListOf(c.nDriver));
}

INSTANTIATE_TEST_SUITE_P(Drivers, ExportListTest,
                         ::testing::Values(DriverCase{"Ferlane", DGI_IN_FERLANE, "ferlane.def", 31},
                                           DriverCase{"Tramvel", DGI_IN_TRAMVEL, "tramvel.def", 30}),
                         [](const auto& i) { return std::string(i.param.sName); });

TEST(ExportList, NamesEveryExportTheHeaderDeclaresOnce) {
  const std::string sHeader = Slurp(DGI_HOST_HEADER);
  ASSERT_FALSE(sHeader.empty());
  std::multiset<std::string> xDeclared;
  const std::regex xDecl(R"(DGI_EXPORT\s+int32_t\s+DGI_CALL\s+(DDGL_\w+)\s*\()");
  for (auto it = std::sregex_iterator(sHeader.begin(), sHeader.end(), xDecl); it != std::sregex_iterator(); ++it)
    xDeclared.insert((*it)[1].str());
  std::multiset<std::string> xListed;
  for (const Row& r : kList) xListed.insert(r.sName);
  EXPECT_EQ(xDeclared, xListed);
}

// The shared objects keep DDGL_ and DGI_ names only (the host UI extension
// is the DGI_ one); every listed name is among the kept ones.
TEST(ExportList, IsWhatTheVersionScriptKeeps) {
  const std::string sMap = Slurp(DGI_RESOURCES_DIR "/drivers.map");
  const size_t nGlobal = sMap.find("global:");
  const size_t nLocal = sMap.find("local:");
  ASSERT_NE(nGlobal, std::string::npos);
  ASSERT_NE(nLocal, std::string::npos);
  std::istringstream in(sMap.substr(nGlobal + 7, nLocal - nGlobal - 7));
  std::set<std::string> xPatterns;
  for (std::string s; std::getline(in, s, ';');) {
    std::istringstream words(s);
    std::string sWord;
    if (words >> sWord) xPatterns.insert(sWord);
  }
  EXPECT_EQ(xPatterns, (std::set<std::string>{"DDGL_*", "DGI_*"}));
  for (const Row& r : kList) EXPECT_EQ(r.sName.rfind("DDGL_", 0), 0u) << r.sName;
}

}  // namespace
