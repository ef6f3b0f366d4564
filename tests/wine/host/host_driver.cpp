// Loading a driver and finding its exports by name.
#include "host_driver.h"

namespace wirehost {

namespace {

// Pairs an export name, without its DDGL_ prefix, with a pointer to the Driver member that holds
// its address. The member pointer is applied to a given Driver only at lookup, so the table stays
// constant while the addresses change with each load.
struct RequestRow {
  const char* sName;
  DgiRequestFn Driver::*pFn;
};

// WIRE_HOST_EXPORTS alone fills the pointer; a name must also be listed here before Request can
// find it.
constexpr RequestRow kRequests[] = {
    {"ResumeOperations", &Driver::ResumeOperations},
    {"PowerOff", &Driver::PowerOff},
    {"EmergencyStop", &Driver::EmergencyStop},
    {"StopLoco", &Driver::StopLoco},
    {"DirectCVRead", &Driver::DirectCVRead},
    {"ServiceModeResultRequest", &Driver::ServiceModeResultRequest},
    {"DirectCVWrite", &Driver::DirectCVWrite},
    {"CommandStationVersionRequest", &Driver::CommandStationVersionRequest},
    {"CommandStationStatusRequest", &Driver::CommandStationStatusRequest},
    {"AccessoryInfoRequest", &Driver::AccessoryInfoRequest},
    {"DetectorInfoRequest", &Driver::DetectorInfoRequest},
    {"SetAccessoryState", &Driver::SetAccessoryState},
    {"SetSpeed", &Driver::SetSpeed},
    {"SetF0F4", &Driver::SetF0F4},
    {"SetF5F8", &Driver::SetF5F8},
    {"SetF9F12", &Driver::SetF9F12},
    {"LocoInfoRequest", &Driver::LocoInfoRequest},
    {"SetF0F12", &Driver::SetF0F12},
    {"OperationModeProgramming", &Driver::OperationModeProgramming},
    {"EnterServiceMode", &Driver::EnterServiceMode},
    {"ExitServiceMode", &Driver::ExitServiceMode},
};

struct DisplayRow {
  const char* sName;
  Driver::ParamsFn Driver::*pFn;
};

constexpr DisplayRow kDisplays[] = {
    {"Server", &Driver::DisplayServer},
    {"Error", &Driver::DisplayError},
    {"ServerStatus", &Driver::DisplayServerStatus},
    {"Statistics", &Driver::DisplayStatistics},
    {"RcvBuffer", &Driver::DisplayRcvBuffer},
    {"CmdFifo", &Driver::DisplayCmdFifo},
};

// GetProcAddress into a pointer of the header's type.
template <class Fn>
void Take(HMODULE h, const char* sName, Fn& fn, std::vector<std::string>* pMissing, int* pnFound) {
  // The step through void* turns the generic FARPROC into the export's own type. An absent name
  // overwrites fn with null.
  fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(h, sName)));
  if (fn == nullptr)
    pMissing->push_back(sName);
  else
    ++*pnFound;
}

}  // namespace

bool Driver::Load(const std::string& sPath, std::vector<std::string>* pMissing, int* pnFound) {
  *pnFound = 0;
  hModule = ::LoadLibraryA(sPath.c_str());
  if (hModule == nullptr) return false;
// SetSpeed, for example, expands to a Take call that looks up "DDGL_SetSpeed" and stores it in the
// member SetSpeed.
#define WIRE_HOST_TAKE(name) Take(hModule, "DDGL_" #name, name, pMissing, pnFound);
  WIRE_HOST_EXPORTS(WIRE_HOST_TAKE)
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
  for (const RequestRow& r : kRequests)
    if (sName == r.sName) return this->*r.pFn;
  // A listed export that the DLL lacks gives null as well, so callers cannot tell it from an
  // unlisted name.
  return nullptr;
}

Driver::ParamsFn Driver::Display(const std::string& sName) const {
  for (const DisplayRow& r : kDisplays)
    if (sName == r.sName) return this->*r.pFn;
  return nullptr;
}

}  // namespace wirehost
