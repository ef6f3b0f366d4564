/* The export list expands in plain C: the names of one driver's exports. */
#include <stddef.h>

#include "dgi_exports.h"

#define NAME_ROW(name, result, params, drivers) {"DDGL_" #name, drivers},

static const struct {
  const char* sName;
  int nDrivers;
} kRows[] = {DGI_EXPORT_LIST(NAME_ROW)};

#undef NAME_ROW

int dgi_export_list_c_names(int nDriver, const char** pNames, int nRoom) {
  int n = 0;
  for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
    if ((kRows[i].nDrivers & nDriver) == 0) continue;
    if (n < nRoom) pNames[n] = kRows[i].sName;
    ++n;
  }
  return n;
}
