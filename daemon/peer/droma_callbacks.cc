// The singleton's six protocol callbacks at their least, until the membership, join and message
// protocols come (they replace this file): a phase is read and approved; a final notification
// and an error only end the protocol. A message runs through as many phases as its segments
// need and is voted and applied by the receiver rules of peer_receive.cc; on the master a member
// that joined gets the table replication. Also the least worker items of the singleton: the
// restart of queued protocols, the table replication and the migration's steps.
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/worker.h"
#include "daemon/peer/droma_protocol.h"
#include "daemon/peer/droma_provider.h"
#include "daemon/peer/message.h"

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

void endOnly(Proposal*& p, const char* cb) {
  droma_trace(TR_INFO, 2, 4142, "%s() protocol %s ended", cb, p != nullptr ? protocol_name(p->getProtocol()) : "none");
  delete p;
  p = nullptr;
}

}  // namespace

void DROMA::JoinCallback(Proposal*& p) {
  const bool final = its_pDROMAgrp != nullptr && its_pDROMAgrp->getVote() == HA_GS_VOTE_APPROVE;
  const unsigned joiner = its_pDROMAgrp != nullptr ? its_pDROMAgrp->getSenderID() : 0;
  approvePhase(*this, p, "DROMA::JoinCallback");
  if (final && isMaster() && joiner != its_myNodeNum && gpTimerWorkerThread != nullptr) {
    gpTimerWorkerThread->scheduleWork(new ResWork(this, REPLICATE_TABLE), false);
  }
}
void DROMA::LeaveCallback(Proposal*& p) { approvePhase(*this, p, "DROMA::LeaveCallback"); }

void DROMA::MsgCallback(Proposal*& p) {
  droma_trace(TR_INFO, 2, 4140, "%s() Enter", "DROMA::MsgCallback");
  runProtocolCallback(p, "DROMA::MsgCallback", [&] {
    getPhaseInfo(p, "DROMA::MsgCallback");
    Message* m = p->getMsg();
    if (gPhaseState.sVote != HA_GS_NULL_VOTE && gPhaseState.sVote != HA_GS_VOTE_CONTINUE) {
      applyPeerMessage(m, gPhaseState.sVote == HA_GS_VOTE_APPROVE);
      delete p;
      p = nullptr;
      return;
    }
    // Continue while this daemon has segments to send or the message is not whole yet.
    const bool ownLeft = p->isMsg() && m->isMore() != 0;
    const bool incomplete = m != nullptr && !m->getType() && m->isMore() != 0;
    ha_gs_vote_value_t vote = HA_GS_VOTE_CONTINUE;
    if (!ownLeft && !incomplete) vote = votePeerMessage(m) ? HA_GS_VOTE_APPROVE : HA_GS_VOTE_REJECT;
    p->setVote(vote);
    proposeProtocol(p);
  });
  droma_trace(TR_INFO, 2, 4141, "%s() Exit", "DROMA::MsgCallback");
}
void DROMA::StateCallback(Proposal*& p) { approvePhase(*this, p, "DROMA::StateCallback"); }
void DROMA::ErrorCallback(Proposal*& p, bool) { endOnly(p, "DROMA::ErrorCallback"); }
void DROMA::ExpelCallback(Proposal*& p) { endOnly(p, "DROMA::ExpelCallback"); }

void DROMA::doWork(ResWork* work) {
  switch (work != nullptr ? work->reason : -1) {
    case START_QUEUED_PROTOCOL: startQueuedProtocol(); break;
    case REPLICATE_TABLE: sendAllRequests(); break;
    case POST_MIGRATION: postMigrationComplete(); break;
    case SEND_IVN: sendIVN(); break;
    default: break;
  }
}
