// The singleton's six protocol callbacks at their least, until the membership, join and message
// protocols come (they replace this file): a phase is read and approved; a final notification
// and an error only end the protocol. A message runs through as many phases as its segments
// need and is voted and applied by the receiver rules of peer_receive.cc; on the master a member
// that joined gets the table replication.
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/worker.h"
#include "daemon/peer/droma_protocol.h"
#include "daemon/peer/droma_provider.h"
#include "daemon/peer/message.h"
#include "daemon/peer/upd_ctl.h"

namespace {

// Approves a phase; the vote of a final notification (HA_GS_NULL_VOTE for a phase).
ha_gs_vote_value_t approvePhase(DROMA& droma, Proposal*& p, const char* cb) {
  droma_trace(TR_INFO, 2, 4140, "%s() Enter", cb);
  ha_gs_vote_value_t final = HA_GS_NULL_VOTE;
  droma.runProtocolCallback(p, cb, [&] {
    droma.getPhaseInfo(p, cb);
    if (gPhaseState.sVote == HA_GS_NULL_VOTE || gPhaseState.sVote == HA_GS_VOTE_CONTINUE) {
      p->setVote(HA_GS_VOTE_APPROVE);
      droma.proposeProtocol(p);
    } else {
      final = gPhaseState.sVote;
      delete p;
      p = nullptr;
    }
  });
  droma_trace(TR_INFO, 2, 4141, "%s() Exit", cb);
  return final;
}

void endOnly(Proposal*& p, const char* cb) {
  droma_trace(TR_INFO, 2, 4142, "%s() protocol %s ended", cb, p != nullptr ? protocol_name(p->getProtocol()) : "none");
  delete p;
  p = nullptr;
}

}  // namespace

// The membership after a join or leave is taken over by the least membership (seam); the master
// replicates its requests and states to a daemon that joined.
void DROMA::JoinCallback(Proposal*& p) {
  const unsigned joiner = its_pDROMAgrp != nullptr ? its_pDROMAgrp->getSenderID() : 0;
  if (approvePhase(*this, p, "DROMA::JoinCallback") != HA_GS_VOTE_APPROVE) return;
  membershipChangedSeam();
  if (isMaster() && joiner != its_myNodeNum && gpTimerWorkerThread != nullptr) {
    gpTimerWorkerThread->scheduleWork(new ResWork(this, REPLICATE_TABLE), false);
  }
}
void DROMA::LeaveCallback(Proposal*& p) {
  if (approvePhase(*this, p, "DROMA::LeaveCallback") != HA_GS_NULL_VOTE) membershipChangedSeam();
}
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

// The group state value this daemon proposed when its configuration became complete acts as an
// approved state protocol on every member: the configuration is complete there, and the master
// starts the engine once. (Seam: the group protocol replaces this body.)
void DROMA::StateCallback(Proposal*& p) {
  if (approvePhase(*this, p, "DROMA::StateCallback") != HA_GS_VOTE_APPROVE) return;
  const State& proposed = gPhaseState.sPState.len != 0 ? gPhaseState.sPState : gPhaseState.sCState;
  if (proposed.len == 0 || !proposed.InConfig) return;
  if (!its_Master) {
    initRccp();
    createCmdThread();
  }
  itsDROMALock.lock();
  its_InConfig = true;
  itsDROMALock.unlock();
  postStatus();
  if (its_Master && !gInConfig.exchange(true)) {
    its_Started = false;
    its_ZOLMAutomation = false;
    startEngine(true);
  }
  if (its_Master && gpUpdCtl != nullptr) gpUpdCtl->startUpdates();
}
void DROMA::ErrorCallback(Proposal*& p, bool) { endOnly(p, "DROMA::ErrorCallback"); }
void DROMA::ExpelCallback(Proposal*& p) { endOnly(p, "DROMA::ExpelCallback"); }
