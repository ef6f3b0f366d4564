// A driver DLL in the test host: loaded with LoadLibraryA, every DDGL_
// export of the list (dgi_exports.h) taken with GetProcAddress into a
// pointer of the public header's own type (decltype of the declaration in
// dgi_host.h, __stdcall on 32-bit Windows). Names a DLL lacks stay null.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <vector>

#include "dgi_exports.h"
#include "dgi_host.h"

namespace wirehost {

struct Driver {
  HMODULE hModule = nullptr;
  // Every export of the list (dgi_exports.h); Ferlane has 31, Tramvel 30.
#define WIRE_HOST_FIELD(name, result, params, drivers) decltype(&DDGL_##name) name = nullptr;
  DGI_EXPORT_LIST(WIRE_HOST_FIELD)
#undef WIRE_HOST_FIELD

  using ParamsFn = decltype(&DDGL_StartServer);

  // False when the DLL does not load; the names it lacks go to missing.
  bool Load(const std::string& sPath, std::vector<std::string>* pMissing, int* pnFound);
  // FreeLibrary's result; every pointer is cleared.
  bool Free();
  bool Loaded() const { return hModule != nullptr; }

  // A request export by its name without the prefix ("SetSpeed"), or null.
  DgiRequestFn Request(const std::string& sName) const;
  // A display export by its name without "DDGL_Display" ("Server", "Statistics"), or null.
  ParamsFn Display(const std::string& sName) const;
};

}  // namespace wirehost
