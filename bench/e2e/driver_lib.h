// A driver as the harness's host reaches it: the built library loaded with
// dlopen, its exports, a silent host UI (boxes counted
// and answered OK, the start dialog confirmed as Enter does), and the
// host's side of a run: start, polls with a 100 ms tick, stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "dgi_exports.h"
#include "dgi_host.h"
#include "dgi_hostui.h"

namespace bench {

// Every export of the list (dgi_exports.h); the ones the library lacks
// stay null.
struct DriverLib {
  using ParamsFn = int32_t(DGI_CALL*)(ServerParams*);
  using PollFn = int32_t(DGI_CALL*)(ServerParams*, DgiResponse*);
  using RequestFn = int32_t(DGI_CALL*)(ServerParams*, DgiRequest*);
#define BENCH_DRIVER_FIELD(name, result, params, drivers) result(DGI_CALL* name) params = nullptr;
  DGI_EXPORT_LIST(BENCH_DRIVER_FIELD)
#undef BENCH_DRIVER_FIELD
  void(DGI_CALL* SetHostUi)(const DgiHostUi*) = nullptr;

  // Loaded once per path and kept; null with the reason in *pError (the
  // first export both drivers have that it lacks).
  static const DriverLib* Load(const char* sPath, std::string* pError);
};

// The boxes all drivers have shown so far.
int BoxCount();

class Host {
 public:
  // sHostFolder: ServerParams.pHostFolder (Tramvel's parameter file).
  Host(const DriverLib& lib, std::string sHostFolder);
  ~Host();  // stops a running server
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // DDGL_StartServer with the automatic choices; true when it ran.
  bool Start();
  // DDGL_StopServer; its duration in *pMs when given.
  bool Stop(double* pMs = nullptr);
  bool Running() const { return bRunning_; }
  int32_t ComPort() const { return params_.nComPort; }

  // The host's tick: one every 100 ms since the start, handed over with
  // every message poll.
  int32_t Tick() const;
  // Takes every waiting message (counted, not kept).
  void PollMessages();
  // One look for a finished command.
  bool Collect(DgiResponse* pResponse);
  // The request through the export; true when it was queued.
  bool Send(DriverLib::RequestFn fn, DgiRequest request);
  int64_t Messages() const { return nMessages_; }

 private:
  const DriverLib& lib_;
  std::string sHostFolder_;
  ServerParams params_{};
  bool bRunning_ = false;
  int64_t nStartMs_ = 0;
  int64_t nMessages_ = 0;
};

}  // namespace bench
