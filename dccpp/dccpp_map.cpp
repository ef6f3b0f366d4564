// Mapping of collected answers and event messages into the host's generic
// records. For now answers and events reach the host with their receive code
// and no entries; the full mapping (CV value, station status, accessory and
// detector state, feedback groups) replaces this file with the request
// functions.
#include "dccpp_util.h"

namespace dccpp {

int32_t DCPU_MapResponseToGeneric(DgiResponse* pResponse, CommandCtxt*, int32_t nRcvCode) {
  pResponse->nNbEntries = 0;
  return nRcvCode;
}

int32_t DCPU_MapMessageToGeneric(DgiMessage* pMessage, CommandCtxt*) {
  pMessage->nNbEntries = 0;
  return 1;
}

}  // namespace dccpp
