// A driver DLL in the test host: loaded with LoadLibraryA, every DDGL_
// export taken with GetProcAddress into a pointer of the public header's
// own type (decltype of the declaration in dgi_host.h, __stdcall on 32-bit
// Windows). Names a DLL lacks stay null.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <vector>

#include "dgi_host.h"

namespace wirehost {

// Every export either driver may have; Ferlane has 31, Tramvel 30.
#define WIRE_HOST_EXPORTS(X)                                                                                         \
  X(Register)                                                                                                        \
  X(StartServer) X(StopServer) X(DisplayServer) X(DisplayError) X(DisplayServerStatus) X(EnableErrorDisplay)         \
      X(DisplayStatistics) X(DisplayRcvBuffer) X(DisplayCmdFifo) X(GetNextExpectedResponse)                          \
          X(GetNextUnExpectedMessage) X(ResumeOperations) X(PowerOff) X(EmergencyStop) X(StopLoco) X(DirectCVRead)   \
              X(ServiceModeResultRequest) X(DirectCVWrite) X(CommandStationVersionRequest)                           \
                  X(CommandStationStatusRequest) X(AccessoryInfoRequest) X(DetectorInfoRequest) X(SetAccessoryState) \
                      X(SetSpeed) X(SetF0F4) X(SetF5F8) X(SetF9F12) X(LocoInfoRequest) X(SetF0F12)                   \
                          X(OperationModeProgramming) X(EnterServiceMode) X(ExitServiceMode)

struct Driver {
  HMODULE hModule = nullptr;
#define WIRE_HOST_FIELD(name) decltype(&DDGL_##name) name = nullptr;
  WIRE_HOST_EXPORTS(WIRE_HOST_FIELD)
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
