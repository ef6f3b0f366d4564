// A host that goes without a stop: it loads a driver, starts it (Ferlane in
// emulation, Tramvel on the station DGI_PORT_DIR names), queues commands
// (some collected, some answered and left, a programming-track read still
// waiting), unloads the library without DDGL_StopServer and exits. Built
// with AddressSanitizer, its leak check at exit makes the exit status say
// whether the driver gave back what it held.
//
//   unload_host LIBRARY ferlane|tramvel
// Exit 0 when all went as planned (and, under ASan, nothing leaked); 2 to
// 9 name the step that failed.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dgi_host.h"

namespace {

using ParamsFn = int32_t(DGI_CALL*)(ServerParams*);
using RequestFn = int32_t(DGI_CALL*)(ServerParams*, DgiRequest*);
using ResponseFn = int32_t(DGI_CALL*)(ServerParams*, DgiResponse*);
using MessageFn = int32_t(DGI_CALL*)(ServerParams*, DgiMessage*);

template <class Fn>
Fn Find(void* h, const char* sName) {
  return reinterpret_cast<Fn>(dlsym(h, sName));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: unload_host LIBRARY ferlane|tramvel\n");
    return 2;
  }
  const bool bFerlane = std::strcmp(argv[2], "ferlane") == 0;
  void* h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    std::fprintf(stderr, "unload_host: %s\n", dlerror());
    return 3;
  }
  auto start = Find<ParamsFn>(h, "DDGL_StartServer");
  auto speed = Find<RequestFn>(h, "DDGL_SetSpeed");
  auto turnout = Find<RequestFn>(h, "DDGL_SetAccessoryState");
  auto cvRead = Find<RequestFn>(h, "DDGL_DirectCVRead");
  auto response = Find<ResponseFn>(h, "DDGL_GetNextExpectedResponse");
  auto message = Find<MessageFn>(h, "DDGL_GetNextUnExpectedMessage");
  if (!start || !speed || !turnout || !cvRead || !response || !message) return 4;

  static char sFolder[] = ".";
  ServerParams params{};
  params.hComPort = -1;
  params.nBaudRateIndex = 3;
  params.bEmulate = bFerlane ? 1 : 0;
  params.pHostFolder = sFolder;
  if (start(&params) != 1) return 5;

  // Twenty locos (each a loco record in Tramvel) and as many turnouts.
  DgiRequest r{};
  for (int32_t n = 1; n <= 20; n++) {
    r.nAddress = n;
    r.nValue = 3;
    r.nValue2 = n;
    r.nDirection = 1;
    if (speed(&params, &r) != 1) return 6;
    r.nValue = n % 2;
    r.nValue2 = 1;
    if (turnout(&params, &r) != 1) return 6;
  }
  // Some of the answers collected (their contexts back in the pool), with
  // the messages; the rest stay on the lists.
  DgiResponse resp{};
  DgiMessage msg{};
  int nCollected = 0;
  for (int i = 0; i < 500 && nCollected < 10; i++) {
    msg.nTick = i;
    while (message(&params, &msg) == 1) {
    }
    if (response(&params, &resp) == 1) nCollected++;
    else usleep(10 * 1000);
  }
  if (nCollected < 10) return 7;
  r.nAddress = 1;
  if (cvRead(&params, &r) != 1) return 8;
  usleep(100 * 1000);

  if (dlclose(h) != 0) return 9;
  return 0;
}
