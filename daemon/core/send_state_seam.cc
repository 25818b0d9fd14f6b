// Seam of the peer group: the least DROMA::sendState until the group state protocol lands (it
// replaces this file). It keeps a new configuration version and traces the proposal it would make.
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"

void DROMA::sendState(unsigned long long cvn) {
  if (cvn != 0) its_OurCVN = cvn;
  droma_trace(TR_INFO, 2, 3102, "DROMA::sendState() proposing the group state, cvn %llu", cvn);
}
