// The join of the daemon group with the comparison of configuration versions: the side with the
// older configuration receives the newer one (and keeps its own in a saved file) before the join
// is approved; the joining daemon settles the active version first. A rejected join is retried by
// a worker timer 20 seconds later, five times at most; the sixth rejection ends the process.
#include <cstdint>
#include <cstring>
#include <string>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/versions.h"
#include "daemon/core/worker.h"
#include "daemon/peer/droma_protocol.h"
#include "daemon/peer/droma_provider.h"
#include "daemon/peer/group.h"
#include "daemon/peer/message.h"
#include "daemon/peer/peer_protocol.h"
#include "daemon/peer/registry_failure.h"
#include "daemon/peer/upd_ctl.h"
#include "platform/cu/env.h"

namespace {

constexpr int kJoinRetryLimit = 5;

bool voting(ha_gs_vote_value_t vote) { return vote == HA_GS_NULL_VOTE || vote == HA_GS_VOTE_CONTINUE; }

}  // namespace

struct JoinProtocol {
  // A master's settle-down timer waits 20 seconds more for the running join, and is held so that
  // it does not fire before the join ends.
  static void holdSettleDown(PeerProtocol& protocol, DROMA& d) {
    d.itsDROMALock.lock();
    if (d.its_Master && protocol.holdSettleDownLocked(true)) protocol.its_SettleDownHeld = true;
    d.itsDROMALock.unlock();
  }
  static void releaseSettleDown(PeerProtocol& protocol, DROMA& d) {
    if (!protocol.its_SettleDownHeld) return;
    protocol.its_SettleDownHeld = false;
    d.itsDROMALock.lock();
    protocol.releaseSettleDownLocked();
    d.itsDROMALock.unlock();
  }

  // A later phase: the configuration message and its apply on the receiving side.
  static void laterPhase(PeerProtocol& protocol, DROMA& d, Proposal*& p) {
    PhaseState& ph = protocol.gPhaseState;
    if (ph.spBuf == nullptr && !ph.sRCVDcfgMsg) protocol.testCVN(p);
    if (ph.spBuf != nullptr && !ph.sRCVDcfgMsg) {
      receivesProposedVersion(ph, d);
      takesTheMastersConfiguration(ph, d);
    }
    if (ph.spBuf != nullptr) protocol.processMsg(p);
    if (ph.sRCVDcfgMsg && ph.sSendComplete && !ph.sRCVDError) {
      if (!ph.sSendConfig && !ph.sRcvConfig) {
        p->setVote(HA_GS_VOTE_APPROVE);
      } else if (ph.sRcvConfig) {
        receiveConfig(ph, d, p);
      } else {
        p->setVote(HA_GS_VOTE_APPROVE);
      }
    }
    if (ph.sRCVDError && ph.spBuf == nullptr) p->setVote(ph.sFailedSynch ? HA_GS_VOTE_REJECT : HA_GS_VOTE_APPROVE);
  }

  // A joiner's configuration comes with the version it proposes, in a phase where no comparison
  // runs: a member of a group not yet configured whose version is older receives it, as the
  // comparison would have decided in a phase without a message.
  static void receivesProposedVersion(PhaseState& ph, DROMA& d) {
    const bool configured = (ph.sCState.len != 0 && ph.sCState.InConfig) || (ph.sPState.len != 0 && ph.sPState.InConfig);
    if (configured || ph.sPCVN == 0 || ph.sPCVN <= d.its_OurCVN) return;
    ph.sRcvConfig = true;
    ph.sSendConfig = false;
  }

  // A joiner that sends nothing of its own takes the whole configuration the group's master sends
  // in its join, whatever the versions say: the master sends it because it saw a version other
  // than its own in the group value (one a member expelled with a newer configuration left
  // there). A joiner that kept its own would refuse every change of the master that does not go
  // past its version.
  static void takesTheMastersConfiguration(PhaseState& ph, DROMA& d) {
    Provider* prov = d.its_pDROMAgrp;
    if (d.its_Joined || ph.sSendConfig || prov == nullptr || ph.spBufLen < static_cast<int>(sizeof(MsgHdr_t))) return;
    MsgHdr_t h{};
    std::memcpy(&h, ph.spBuf, sizeof h);
    if (h.MsgID != SENDCONFIG_MSGID || h.senderID != prov->getGrpLdr()) return;
    droma_trace(TR_INFO, 1, 4193, "DROMA::JoinCallback() the master's configuration is taken (ours %llu)",
                static_cast<unsigned long long>(d.its_OurCVN));
    ph.sRcvConfig = true;
  }

  // The whole configuration came in: applied here, the previous one kept; a failure tells the
  // group (this daemon's UPDERROR_MSGID) and the protocol goes on to its rejection.
  static void receiveConfig(PhaseState& ph, DROMA& d, Proposal*& p) {
    Message* m = p->getMsg();
    const bool arrived = m != nullptr && !m->getType() && m->getHdr() != nullptr &&
                         m->getHdr()->getMsgID() == SENDCONFIG_MSGID;
    if (!arrived) {
      // Applied in an earlier phase already.
      p->setVote(ph.sFailedSynch ? HA_GS_VOTE_CONTINUE : HA_GS_VOTE_APPROVE);
      return;
    }
    delete ph.sConfig;
    ph.sConfig = m;
    p->setMsg(nullptr, false);
    const ha_gs_vote_value_t vote = d.context().gpUpdCtl->applyUpd(ph.sConfig, ph.sVote, ph.spError, true, false);
    if (vote == HA_GS_VOTE_REJECT) {
      ph.sFailedSynch = true;
      p->setMsg(newOutgoingMessage(d.context(), UPDERROR_MSGID, d.its_myNodeNum), true);
      p->setVote(HA_GS_VOTE_CONTINUE);
      droma_trace(TR_ERRORS, 1, 4170, "DROMA::JoinCallback() the configuration of the group could not be applied");
    } else {
      ph.sFailedSynch = false;
      p->setVote(HA_GS_VOTE_APPROVE);
    }
  }

  static void approved(PeerProtocol& protocol, DROMA& d) {
    PhaseState& ph = protocol.gPhaseState;
    const bool wasJoined = d.its_Joined;
    Provider* prov = d.its_pDROMAgrp;
    const unsigned leader = prov != nullptr ? prov->getGrpLdr() : 0;
    if (!wasJoined) {
      protocol.gJoinRetryCnt = 0;
      d.its_Joined = true;
      droma_trace(TR_INFO, 1, 4171,
                  "DROMA::JoinCallback \n We have >>>> SUCCESSFULLY <<<< JOINED the DROMA group. node %u, group leader "
                  "%u, CVN %llu, InConfig %d",
                  d.its_myNodeNum, leader, static_cast<unsigned long long>(ph.sCCVN), d.its_InConfig ? 1 : 0);
      log_sysmsg2(7, __FILE__, __LINE__, "1", 2, 1, static_cast<int32_t>(d.its_myNodeNum), 1,
                  static_cast<int32_t>(leader), -1);
    }
    // A configuration taken in the join is the registry's version now, whatever the group value says.
    unsigned long long taken = 0;
    const bool received = ph.sRcvConfig && d.context().gpUpdCtl != nullptr && d.context().gpUpdCtl->getCVN(taken, false);
    d.itsDROMALock.lock();
    d.its_OurCVN = received ? taken : ph.sCCVN;
    d.itsDROMALock.unlock();
    postStatus(&d);
    if (ph.sCState.len != 0 && ph.sCState.InConfig && !d.isMaster()) {
      d.initRccp();
      d.createCmdThread();
    }
    protocol.processMembership(wasJoined);
  }

  static void rejected(PeerProtocol& protocol, DROMA& d) {
    if (protocol.gPhaseState.sFailedSynch) {
      if (d.its_Joined) protocol.disconnect();
      droma_trace(TR_ERRORS, 1, 4172, "\nDROMA::JoinCallback() - CONFIG SYNCH FAILURE ABORTING JOIN\n");
      die(&d, 4, __LINE__, __FILE__);
    }
    if (d.its_Joined) return;
    if (protocol.gJoinRetryCnt >= kJoinRetryLimit) {
      droma_trace(TR_ERRORS, 1, 4173, "DROMA::JoinCallback() - GS_JOIN_RETRY_COUNT (%d) exceeded.", kJoinRetryLimit);
      log_sysmsg2(12, __FILE__, __LINE__, "1", 1, 1, static_cast<int32_t>(kJoinRetryLimit), -1);
      zq::env::exit(1);
    }
    droma_trace(TR_INFO, 1, 4174,
                "DROMA::JoinCallback() - GS JOIN protocol fail; sending GS_JOIN_RETRY order to worker thread; retry %d "
                "of %d.",
                protocol.gJoinRetryCnt + 1, kJoinRetryLimit);
    if (Worker* worker = d.context().gpTimerWorkerThread) worker->scheduleWork(new ResWork(&d, GS_JOIN_RETRY), false);
    ++protocol.gJoinRetryCnt;
  }
};

void PeerProtocol::Join() {
  DROMA& d = *its_pDROMA;
  d.itsDROMALock.lock();
  if (d.its_Joined) {
    d.itsDROMALock.unlock();
    droma_trace(TR_INFO, 1, 420, "DROMA::Join() already joined");
    return;
  }
  gPhaseState.sInCluster = false;
  d.itsDROMALock.unlock();
  // A member that cannot store the group's changes would refuse every one of them.
  if (!registryWritable(d.context())) {
    if (Worker* worker = d.context().gpTimerWorkerThread) worker->scheduleWork(new ResWork(&d, GS_JOIN_RETRY), false);
    return;
  }
  d.itsDROMALock.lock();
  droma_trace(TR_INFO, 1, 421, "DROMA::Join() configuration version %llu", static_cast<unsigned long long>(d.its_OurCVN));
  d.itsDROMALock.unlock();
  postStatus(&d);
  unsigned long long cvn = 0;
  if (context().gpUpdCtl == nullptr || !context().gpUpdCtl->getCVN(cvn, false)) {
    droma_trace(TR_ERRORS, 1, 425, "DROMA::Join() the configuration version is not known: no join");
    return;
  }
  d.itsDROMALock.lock();
  d.its_OurCVN = cvn;
  d.its_JoinProposals.push_back(cvn);
  d.itsDROMALock.unlock();
  droma_trace(TR_INFO, 1, 422, "DROMA::Join() JOIN_PROTOCOL proposed with configuration version %llu", cvn);
  auto* p = new Proposal();
  p->setProtocol(JOIN_PROTOCOL);
  proposeProtocol(p);
}

void PeerProtocol::JoinCallback(Proposal*& p) {
  DROMA& d = *its_pDROMA;
  runProtocolCallback(p, "DROMA::JoinCallback", [&] {
    getPhaseInfo(p, "Join");
    PhaseState& ph = gPhaseState;
    if (ph.sVote == HA_GS_NULL_VOTE) {
      ph.sHighCVN = d.its_OurCVN;
      if (d.context().gpSelf != nullptr) d.context().gpSelf->setJoining(true);
      JoinProtocol::holdSettleDown(*this, d);
      if (!d.its_Joined) verifyDROMAVersion(p);
      testCVN(p);
    } else if (ph.sVote == HA_GS_VOTE_CONTINUE) {
      JoinProtocol::laterPhase(*this, d, p);
    } else {
      if (d.context().gpSelf != nullptr) d.context().gpSelf->setJoining(false);
      if (ph.sRcvConfig && d.context().gpUpdCtl != nullptr) d.context().gpUpdCtl->applyUpd(ph.sConfig, ph.sVote, ph.spError, true, false);
      delete p;
      p = nullptr;
      JoinProtocol::releaseSettleDown(*this, d);
      if (ph.sVote == HA_GS_VOTE_APPROVE) {
        JoinProtocol::approved(*this, d);
      } else {
        JoinProtocol::rejected(*this, d);
      }
    }
    if (p != nullptr && voting(ph.sVote)) proposeProtocol(p);
  });
}
