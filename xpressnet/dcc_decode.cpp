// Temporary: decoding into generic records arrives with the codec work.
#include "dcc_util.h"

namespace xpn {

int32_t DCCU_DecodeResponse(CommandCtxt& ctxt, DgiResponse&) { return ctxt.nRcvCode; }

void DCCU_DecodeMessage(CommandCtxt& ctxt, DgiMessage& message) { message.nRcvCode = ctxt.nRcvCode; }

}  // namespace xpn
