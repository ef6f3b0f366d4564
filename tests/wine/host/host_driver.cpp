// Loading a driver and finding its exports by name.
#include "host_driver.h"

#include <string_view>
#include <type_traits>

namespace wirehost {

namespace {

// GetProcAddress into a pointer of the header's type.
template <class Fn>
void Take(HMODULE h, const char* sName, Fn& fn, std::vector<std::string>* pMissing, int* pnFound) {
  fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(h, sName)));
  if (fn == nullptr) pMissing->push_back(sName);
  else ++*pnFound;
}

// fn where it has the type Fn (a request, a display), else null.
template <class Fn, class Have>
Fn IfType(Have fn) {
  if constexpr (std::is_same_v<Fn, Have>) return fn;
  else return nullptr;
}

// "DisplayServer" is the display "Server".
bool IsDisplay(std::string_view sExport, const std::string& sName) {
  constexpr std::string_view kPrefix = "Display";
  return sExport.starts_with(kPrefix) && sExport.substr(kPrefix.size()) == sName;
}

}  // namespace

bool Driver::Load(const std::string& sPath, std::vector<std::string>* pMissing, int* pnFound) {
  *pnFound = 0;
  hModule = ::LoadLibraryA(sPath.c_str());
  if (hModule == nullptr) return false;
#define WIRE_HOST_TAKE(name, result, params, drivers) Take(hModule, "DDGL_" #name, name, pMissing, pnFound);
  DGI_EXPORT_LIST(WIRE_HOST_TAKE)
#undef WIRE_HOST_TAKE
  return true;
}

bool Driver::Free() {
  // The handle is copied first because the reset clears hModule together with the export pointers.
  // With nothing loaded the result is false and FreeLibrary is not called.
  const HMODULE h = hModule;
  *this = Driver{};
  return h != nullptr && ::FreeLibrary(h) != 0;
}

DgiRequestFn Driver::Request(const std::string& sName) const {
#define WIRE_HOST_REQUEST(name, result, params, drivers) \
  if (sName == #name) return IfType<DgiRequestFn>(name);
  DGI_EXPORT_LIST(WIRE_HOST_REQUEST)
#undef WIRE_HOST_REQUEST
  return nullptr;
}

Driver::ParamsFn Driver::Display(const std::string& sName) const {
#define WIRE_HOST_DISPLAY(name, result, params, drivers) \
  if (IsDisplay(#name, sName)) return IfType<ParamsFn>(name);
  DGI_EXPORT_LIST(WIRE_HOST_DISPLAY)
#undef WIRE_HOST_DISPLAY
  return nullptr;
}

}  // namespace wirehost
