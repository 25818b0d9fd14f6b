// The singleton's view of the daemon group after each change of members: the members' nodes, the
// master (always the group leader), the configuration quorum, the settle-down timer of a new
// master and the start of the configuration; the callbacks of the state, leave, expel and error
// protocols; the start of the engine on the master; leaving the group.
#include "daemon/peer/peer_protocol.h"

#include <functional>
#include <list>
#include <vector>

#include "daemon/core/droma.h"
#include "daemon/core/droma_migration.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/versions.h"
#include "daemon/core/worker.h"
#include "daemon/peer/droma_protocol.h"
#include "daemon/peer/droma_provider.h"
#include "daemon/peer/upd_ctl.h"
#include "event/publisher/droma_publisher.h"

namespace {

// Leave codes this daemon proposes.
constexpr unsigned kNoRmcSession = 1;
// How long a new master waits for the other daemons before it starts the configuration.
constexpr int kSettleDownSeconds = 20;

// Runs use with the registered node of a member, under the provider's lock: a node replaced or
// removed meanwhile is unregistered first, so it cannot go while used. A member without node gets
// a pseudo node registered for it when make is set (a joining member whose node RMC has not
// reported yet); a leaving one never does, since its node may have been removed from the cluster
// already and must not come back. False when the member has no registration or no node.
bool withMemberNode(DROMA* droma, Provider& provider, unsigned id, bool make, const std::function<void(Node*)>& use) {
  bool used = false;
  auto useNode = [&](void* obj) {
    if (obj == nullptr) return;
    use(static_cast<Node*>(obj));
    used = true;
  };
  if (!provider.useRegistered(id, useNode)) return false;
  if (used || !make) return used;
  provider.Register(new Node(droma, id), id);
  return provider.useRegistered(id, useNode) && used;
}

void schedule(DROMA* droma, int reason) {
  if (Worker* worker = droma->context().gpTimerWorkerThread) worker->scheduleWork(new ResWork(droma, reason), false);
}

}  // namespace

bool PeerProtocol::processMembership(bool wasJoined) {
  DROMA& d = *its_pDROMA;
  Provider* prov = d.its_pDROMAgrp;
  if (prov == nullptr) return false;
  const Protocol_t protocol = prov->getProtocol();
  const bool join = protocol == JOIN_PROTOCOL;
  if (join && !wasJoined) {
    // This daemon's own join: every member it found is a provider.
    for (unsigned id : prov->getCurrMemberIds()) withMemberNode(&d, *prov, id, true, [](Node* n) { n->setProvider(true); });
  }
  std::list<MEMBER_INFO> changing;
  prov->getChgMembers(changing);
  for (const MEMBER_INFO& m : changing) {
    if (m.id == d.its_myNodeNum) d.its_Joined = join;
    const bool found = withMemberNode(&d, *prov, m.id, join, [&](Node* n) {
      n->setProvider(join);
      if (join) {
        n->setSynchError(false);
      } else {
        n->setLeaveCode(m.leave, m.reason);
      }
    });
    if (!found) {
      droma_trace(TR_INFO, 1, 4150, "DROMA::processMembership() member %u has no node: skipped", m.id);
      continue;
    }
    if (join) {
      if (m.id != d.its_myNodeNum && d.its_Master) {
        schedule(&d, REPLICATE_TABLE);
        droma_trace(TR_INFO, 1, 4151, "\nDROMA::processMembership - >>>>>  MEMBER Joined, id=%d  <<<<<\n",
                    static_cast<int>(m.id));
        log_sysmsg2(3, __FILE__, __LINE__, "1", 2, 1, static_cast<int32_t>(m.id), -1);
      }
    } else {
      droma_trace(TR_INFO, 1, 4152,
                  "\nDROMA::processMembership - >>>>>  MEMBER LEAVING id=%d, LEAVE=%d, REASON=%d  <<<<<\n",
                  static_cast<int>(m.id), static_cast<int>(m.leave), static_cast<int>(m.reason));
      log_sysmsg2(4, __FILE__, __LINE__, "1", 2, 1, static_cast<int32_t>(m.id), -1);
      if (m.id == d.its_myNodeNum && (m.leave & HA_GS_PROVIDER_EXPELLED) != 0) {
        // Expelled (frozen, or too slow to answer): nothing it proposes is taken any more, and
        // the first refusal would end it on whichever thread proposes next. It ends here, where
        // the reason is known; its node starts it again.
        droma_trace(TR_ERRORS, 1, 4149,
                    "DROMA::processMembership() this daemon was expelled from its group: it ends and its node "
                    "starts it again");
        die(&d, 4, __LINE__, __FILE__);
      }
    }
  }
  // The master is the group leader.
  const int members = prov->getMemberCt();
  const bool wasMaster = d.its_Master;
  const unsigned leader = prov->getGrpLdr();
  if (leader == d.its_myNodeNum) d.its_Master = true;
  const bool newMaster = d.its_Master && !wasMaster;
  if (join) {
    if (newMaster) droma_trace(TR_INFO, 1, 4153, "\nDROMA::processMembership - WE ARE the >>>>> MASTER <<<<< DROMA daemon!!!\n");
  } else if (newMaster) {
    log_sysmsg2(5, __FILE__, __LINE__, "1", 2, -1);
  } else if (!d.its_Master && leader != d.its_MasterNodeNum) {
    log_sysmsg2(6, __FILE__, __LINE__, "1", 2, 1, static_cast<int32_t>(leader), -1);
  }
  // A replacement is led by the master: one that lost it can never end, so it ends here.
  if (d.its_MasterNodeNum != 0 && leader != d.its_MasterNodeNum) schedule(&d, MASTER_CHANGED);
  d.its_MasterNodeNum = leader;
  if (Node* n = d.nodeNum2nodeObj(leader)) {
    d.setMasterID(n->getNodeID());
    if (n->getRsrcName() != nullptr) d.setMasterName(n->getRsrcName());
  }
  if (!d.its_Master && d.its_Redirect) d.mustRedirect(false);
  if (d.its_Master && !d.its_InSession && d.getProviderCt() > 1) {
    // Without an RMC session this daemon cannot be the master: another member takes over.
    d.its_Master = false;
    droma_trace(TR_INFO, 1, 4154, "DROMA::processMembership() master without RMC session: leaving the group");
    auto* leave = new Proposal();
    leave->setProtocol(LEAVE_PROTOCOL);
    leave->setPhases(ONE_PHASE);
    leave->setLeaveCode(kNoRmcSession);
    proposeProtocol(leave);
  }
  d.itsDROMALock.lock();
  d.its_InConfigQuorum = members >= d.its_QuorumCt;
  postStatus(&d);
  if (d.its_Master) settleDown(members, join, newMaster);
  d.itsDROMALock.unlock();
  return false;
}

// The master's start of the configuration: at once when it is in configuration or alone in a
// one-node cluster, else when every node's daemon is a member or the settle-down time is over.
// itsDROMALock held.
void PeerProtocol::settleDown(int members, bool join, bool newMaster) {
  DROMA& d = *its_pDROMA;
  auto startConfig = [&] {
    gPhaseState.sInCluster = true;
    schedule(&d, START_CONFIG);
  };
  const bool held = holdSettleDownLocked();
  if (members < d.its_StartupQuorumCt) {
    if (!join && held) cancelSettleDownLocked("below the start-up quorum");
    else if (held) releaseSettleDownLocked();
  } else if (newMaster) {
    if (held) releaseSettleDownLocked();
    if (!d.its_InConfig && d.itsTotalNodeCnt != 1) {
      startSettleDownLocked("new master", members);
    } else {
      startConfig();
    }
  } else if (!d.its_InConfig) {
    if (!d.its_InSDT) {
      // Only a join starts the wait for the other nodes: after a leave the host membership may
      // have cancelled it already, and no node is coming.
      if (join) startSettleDownLocked("join", members);
    } else if (held) {
      if (members == d.itsTotalNodeCnt && d.getSubscriberCt() == d.itsTotalNodeCnt) {
        cancelSettleDownLocked("every daemon joined");
        startConfig();
      } else {
        releaseSettleDownLocked();
      }
    }
  } else {
    if (held) releaseSettleDownLocked();
    if (!d.its_InCluster) schedule(&d, START_CONFIG);
  }
}

// ---- the settle-down timer ----

void PeerProtocol::startSettleDownLocked(const char* why, int members) {
  DROMA& d = *its_pDROMA;
  Worker* worker = context().gpTimerWorkerThread;
  if (d.its_InSDT || worker == nullptr) return;
  d.its_InSDT = true;
  d.its_pSDT = new ResTime(kSettleDownSeconds, &d);
  d.its_pSDT->reason = SETTLE_DOWN_TO;
  worker->startTimer(d.its_pSDT, false);
  droma_trace(TR_INFO, 1, 4164, "DROMA::settleDown() settle-down started (%s): %d members of %d nodes", why, members,
              static_cast<int>(d.itsTotalNodeCnt));
}

bool PeerProtocol::holdSettleDownLocked(bool again) {
  DROMA& d = *its_pDROMA;
  Worker* worker = context().gpTimerWorkerThread;
  if (!d.its_InSDT || d.its_pSDT == nullptr || worker == nullptr || !worker->testTimer(d.its_pSDT, true)) return false;
  if (again) d.its_pSDT->setTime(kSettleDownSeconds);
  return true;
}

void PeerProtocol::releaseSettleDownLocked() {
  DROMA& d = *its_pDROMA;
  Worker* worker = d.context().gpTimerWorkerThread;
  if (d.its_pSDT != nullptr && worker != nullptr) worker->unLockTimer(d.its_pSDT);
}

void PeerProtocol::cancelSettleDownLocked(const char* why) {
  DROMA& d = *its_pDROMA;
  ResTime* timer = d.its_pSDT;
  d.its_pSDT = nullptr;
  d.its_InSDT = false;
  if (timer == nullptr) return;
  if (Worker* worker = context().gpTimerWorkerThread) worker->cancelTimer(timer, false);
  delete timer;
  droma_trace(TR_INFO, 1, 4165, "DROMA::settleDown() settle-down cancelled: %s", why);
}

bool PeerProtocol::settleDownFired(ResTime* timer) {
  DROMA& d = *its_pDROMA;
  d.itsDROMALock.lock();
  const bool mine = timer != nullptr && d.its_pSDT == timer;
  if (mine) {
    d.its_pSDT = nullptr;
    d.its_InSDT = false;
  }
  d.itsDROMALock.unlock();
  return mine;
}

void PeerProtocol::nodeJoinSettleDown(int members, int up, int total) {
  DROMA& d = *its_pDROMA;
  d.itsDROMALock.lock();
  if (!d.its_InSDT) {
    if (d.its_QuorumCt <= members) startSettleDownLocked("node up", members);
  } else if (holdSettleDownLocked()) {
    if (up == total && members == total) {
      cancelSettleDownLocked("every node up and joined");
      schedule(&d, START_CONFIG);
    } else {
      holdSettleDownLocked(true);
      releaseSettleDownLocked();
      droma_trace(TR_INFO, 2, 2009, "DROMA::nodeJoin() settle-down again: %d members, %d up of %d", members, up, total);
    }
  }
  d.itsDROMALock.unlock();
}

void PeerProtocol::nodeLeaveSettleDown() {
  DROMA& d = *its_pDROMA;
  d.itsDROMALock.lock();
  if (holdSettleDownLocked()) cancelSettleDownLocked("a node left");
  d.itsDROMALock.unlock();
}

// ---- the state, leave, expel and error protocols ----

void PeerProtocol::StateCallback(Proposal*& p) {
  DROMA& d = *its_pDROMA;
  runProtocolCallback(p, "DROMA::StateCallback", [&] {
    getPhaseInfo(p, "State");
    delete p;
    p = nullptr;
    const PhaseState& ph = gPhaseState;
    if (ph.sPState.len == 0 || !ph.sPState.InConfig) return;
    if (!d.isMaster()) {
      if (ph.sCState.len != 0) {
        const uint32_t avn = ph.sCState.activeDROMA_VN;
        if (!migration().isCompatible(avn)) {
          const std::string text = versionText(avn);
          droma_trace(TR_ERRORS, 1, 4155, "DROMA::StateCallback() Our install version (%s) is incompatible to this AVN (%s).",
                      DROMA_INSTALL_VN_STR, text.c_str());
          exitIncompatible(17, "IVN (%s), AVN (%s)", DROMA_INSTALL_VN_STR, text.c_str());
        }
        setActiveVersion(d.context(), avn);
        d.context().gMixVersions = avn != DROMA_INSTALL_VN;
      }
      d.initRccp();
      d.createCmdThread();
    }
    d.itsDROMALock.lock();
    d.its_InConfig = true;
    d.itsDROMALock.unlock();
    postStatus(&d);
    if (!d.isMaster()) return;
    if (!d.context().gInConfig) {
      d.context().gInConfig = true;
      d.its_Started = false;
      d.its_ZOLMAutomation = false;
      startEngine(true);
    }
    if (d.context().gpUpdCtl != nullptr) d.context().gpUpdCtl->startUpdates();
  });
}

void PeerProtocol::LeaveCallback(Proposal*& p) {
  DROMA& d = *its_pDROMA;
  runProtocolCallback(p, "DROMA::LeaveCallback", [&] {
    getPhaseInfo(p, "Leave");
    const ha_gs_vote_value_t vote = gPhaseState.sVote;
    if (vote == HA_GS_NULL_VOTE) {
      // Every member approves every leave.
      p->clearAll();
      p->setProtocol(VOTE_PROTOCOL);
      p->setVote(HA_GS_VOTE_APPROVE);
      proposeProtocol(p);
      return;
    }
    if (vote == HA_GS_VOTE_CONTINUE) {
      droma_trace(TR_ERRORS, 1, 4156, "DROMA::LeaveCallback() a leave protocol went on to a further phase");
      die(its_pDROMA, 4, __LINE__, __FILE__);
    }
    delete p;
    p = nullptr;
    processMembership(d.its_Joined);
  });
}

void PeerProtocol::ExpelCallback(Proposal*& p) {
  droma_trace(TR_INFO, 2, 4157, "DROMA::ExpelCallback() Enter");
  delete p;
  p = nullptr;
  droma_trace(TR_INFO, 2, 4158, "DROMA::ExpelCallback() Exit");
}

void PeerProtocol::ErrorCallback(Proposal*& p, bool) {
  droma_trace(TR_INFO, 2, 4159, "DROMA::ErrorCallback() Enter, protocol %s",
              p != nullptr ? protocol_name(p->getProtocol()) : "none");
  delete p;
  p = nullptr;
  droma_trace(TR_INFO, 2, 4160, "DROMA::ErrorCallback() Exit");
}

// ---- the engine and leaving the group ----

void PeerProtocol::startEngine(bool init) {
  DROMA& d = *its_pDROMA;
  if (!d.its_Master || !d.its_InConfig) {
    droma_trace(TR_INFO, 1, 4161, "DROMA::startEngine() not the master in configuration: the engine does not start");
    return;
  }
  if (init) {
    EngineQueue* queue = context().engineQueue;
    if (queue != nullptr && queue->enabled()) return;
    (new DromaPublisherThread(context().gpPubM))->start(nullptr);  // it runs for the daemon's life
    if (queue != nullptr) queue->startThread();
  }
  auto* start = new ResWork(&d, START_ZOLM);
  start->parm = init ? 1 : 0;
  context().awaitEngineQueue();
  droma_trace(TR_INFO, 1, 4162, "DROMA::startEngine() the engine starts");
  context().engineQueue->enqueue(start, false);
  if (d.its_Automation == 0) d.queueEngineWork(STOP_ZOLM);
}

bool PeerProtocol::stopEngine(bool delayed) {
  DROMA& d = *its_pDROMA;
  if (!d.its_Master || context().engineQueue == nullptr || !context().engineQueue->enabled()) {
    droma_trace(TR_INFO, 1, 4191, "DROMA::stopEngine() the engine does not run on this node");
    return false;
  }
  droma_trace(TR_INFO, 1, 4192, "DROMA::stopEngine() delayed %d", delayed ? 1 : 0);
  d.queueEngineWork(STOP_ZOLM, delayed ? 1 : 0);
  return true;
}

void PeerProtocol::disconnect() {
  DROMA& d = *its_pDROMA;
  d.itsDROMALock.lock();
  d.its_Master = false;
  d.its_Joined = false;
  d.its_Disconnect = true;
  d.itsDROMALock.unlock();
  droma_trace(TR_INFO, 1, 4163, "DROMA::disconnect() leaving the daemon group");
  if (d.its_pDROMAgrp != nullptr) d.its_pDROMAgrp->goodbyeGroup();
  postStatus(&d);
}
