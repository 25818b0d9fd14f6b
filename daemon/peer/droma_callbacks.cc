// The singleton's six protocol callbacks at their least, until the membership, join and message
// protocols come (they replace this file): a phase is read and approved; a final notification
// and an error only end the protocol. Also the least worker item of the singleton: the restart
// of queued protocols.
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/worker.h"
#include "daemon/peer/droma_protocol.h"
#include "daemon/peer/droma_provider.h"

namespace {

void approvePhase(DROMA& droma, Proposal*& p, const char* cb) {
  droma_trace(TR_INFO, 2, 4140, "%s() Enter", cb);
  droma.runProtocolCallback(p, cb, [&] {
    droma.getPhaseInfo(p, cb);
    if (gPhaseState.sVote == HA_GS_NULL_VOTE || gPhaseState.sVote == HA_GS_VOTE_CONTINUE) {
      p->setVote(HA_GS_VOTE_APPROVE);
      droma.proposeProtocol(p);
    } else {
      delete p;
      p = nullptr;
    }
  });
  droma_trace(TR_INFO, 2, 4141, "%s() Exit", cb);
}

}  // namespace

void DROMA::MsgCallback(Proposal*& p) { approvePhase(*this, p, "DROMA::MsgCallback"); }

