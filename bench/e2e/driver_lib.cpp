// Library loading, the silent host UI and the host's run.
#include "driver_lib.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

#include "probes.h"

namespace bench {

namespace {

std::atomic<int> gBoxes{0};

// The OK goes back at once, so a box never holds up a driver waiting for a user. One counter
// serves every library loaded here, since Load hands each of them the same kSilentUi.
int32_t CountBox(void*, void*, const char*, const char*, uint32_t) {
  gBoxes.fetch_add(1);
  return DGI_ID_OK;
}

constexpr DgiHostUi kSilentUi{sizeof(DgiHostUi), nullptr, &CountBox, nullptr, nullptr};

// False when a needed export is missing (pError given): the first such
// name goes to *pError.
template <class Fn>
bool Resolve(void* pLib, const char* sName, Fn& fn, std::string* pError) {
  fn = reinterpret_cast<Fn>(dlsym(pLib, sName));
  if (fn != nullptr || pError == nullptr) return true;
  if (pError->empty()) *pError = std::string("no export ") + sName;
  return false;
}

}  // namespace

int BoxCount() { return gBoxes.load(); }

const DriverLib* DriverLib::Load(const char* sPath, std::string* pError) {
  // The lock is held through the whole load, so two threads asking for one path cannot load it
  // twice. Entries are never erased, which keeps the returned pointers valid.
  static std::mutex xMutex;
  static std::map<std::string, std::unique_ptr<DriverLib>> xLoaded;
  std::lock_guard<std::mutex> guard(xMutex);
  // Resolve writes a name only into an empty string, so text left from an earlier call would hide
  // the missing export.
  pError->clear();
  if (auto it = xLoaded.find(sPath); it != xLoaded.end()) return it->second.get();
  // RTLD_LOCAL keeps the drivers' equally named DDGL_ exports apart; each is looked up through its
  // own handle. RTLD_NOW brings an unresolved symbol to light here, not during a measurement.
  void* pLib = dlopen(sPath, RTLD_NOW | RTLD_LOCAL);
  if (pLib == nullptr) {
    *pError = dlerror();
    return nullptr;
  }
  auto x = std::make_unique<DriverLib>();
  bool bOk = true;
  // What only one of the drivers has may be missing.
#define BENCH_DRIVER_RESOLVE(name, result, params, drivers) \
  bOk &= Resolve(pLib, "DDGL_" #name, x->name, (drivers) == DGI_IN_BOTH ? pError : nullptr);
  DGI_EXPORT_LIST(BENCH_DRIVER_RESOLVE)
#undef BENCH_DRIVER_RESOLVE
  bOk &= Resolve(pLib, "DGI_SetHostUi", x->SetHostUi, pError);
  if (!bOk) return nullptr;
  // Set before the library enters the map, so no caller gets a driver that still lacks the silent
  // UI.
  x->SetHostUi(&kSilentUi);
  return (xLoaded[sPath] = std::move(x)).get();
}

Host::Host(const DriverLib& lib, std::string sHostFolder) : lib_(lib), sHostFolder_(std::move(sHostFolder)) {}

Host::~Host() {
  if (bRunning_) Stop();
}

bool Host::Start() {
  params_ = ServerParams{};
  params_.hComPort = -1;
  params_.nBaudRateIndex = 3;
  // Points into sHostFolder_, which must stay unchanged while the server runs, as params_ goes
  // along with every later call.
  params_.pHostFolder = sHostFolder_.c_str();
  bRunning_ = lib_.StartServer(&params_) == 1;
  // The host's tick counts from the end of the start.
  nStartMs_ = NowMs();
  return bRunning_;
}

bool Host::Stop(double* pMs) {
  const int64_t t0 = NowNs();
  const bool bOk = lib_.StopServer(&params_) == 1;
  if (pMs != nullptr) *pMs = double(NowNs() - t0) / 1e6;
  // Cleared even when the stop failed, so the destructor does not try a second time.
  bRunning_ = false;
  return bOk;
}

// Whole ticks only: 250 ms after the start gives 2.
int32_t Host::Tick() const { return static_cast<int32_t>((NowMs() - nStartMs_) / 100); }

void Host::PollMessages() {
  for (;;) {
    DgiMessage m{};
    m.nTick = Tick();
    if (lib_.GetNextUnExpectedMessage(&params_, &m) != 1) return;
    nMessages_++;
  }
}

bool Host::Collect(DgiResponse* pResponse) {
  pResponse->nTick = Tick();
  return lib_.GetNextExpectedResponse(&params_, pResponse) == 1;
}

bool Host::Send(DriverLib::RequestFn fn, DgiRequest request) { return fn(&params_, &request) == 1; }

}  // namespace bench
