// The least join, membership and engine start of the singleton, until the group protocol comes
// (it replaces this file): Join proposes the join of the daemon group; the final notification of
// every join and leave (JoinCallback, LeaveCallback) takes over the provider's member list
// (joined, master = group leader, configuration quorum), and the master runs nodeJoin after each
// change. startEngine starts the engine thread on the master once the configuration is complete.
#include <chrono>
#include <cstdlib>

#include "daemon/bridge/zolmq.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/node.h"
#include "daemon/core/worker.h"
#include "daemon/peer/droma_protocol.h"
#include "daemon/peer/droma_provider.h"
#include "daemon/peer/upd_ctl.h"
#include "event/publisher/droma_publisher.h"
#include "platform/cu/env.h"

namespace {

// The threads of the engine and the publisher, made once for the daemon's life.
DromaPublisherThread* gpPublisherThread = nullptr;
ZOLMQThread* gpEngineThread = nullptr;

}  // namespace

void DROMA::Join() {
  lock();
  if (its_Joined) {
    unlock();
    droma_trace(TR_INFO, 1, 420, "DROMA::Join() already joined");
    return;
  }
  its_InCluster = false;
  droma_trace(TR_INFO, 1, 421, "DROMA::Join() configuration version %llu", static_cast<unsigned long long>(its_OurCVN));
  unlock();
  postStatus();
  unsigned long long cvn = 0;
  if (gpUpdCtl == nullptr || !gpUpdCtl->getCVN(cvn, false)) return;
  lock();
  its_JoinProposals.push_back(cvn);
  unlock();
  auto* p = new Proposal();
  p->setProtocol(JOIN_PROTOCOL);
  p->setState(reinterpret_cast<char*>(bldState(cvn)), static_cast<int>(sizeof(State)), true);
  droma_trace(TR_INFO, 1, 422, "DROMA::Join() JOIN_PROTOCOL proposed with configuration version %llu", cvn);
  proposeProtocol(p);
}

// The membership as the provider holds it after a join or leave.
void DROMA::membershipChangedSeam() {
  Provider* prov = its_pDROMAgrp;
  if (prov == nullptr) return;
  std::list<CBRegister*> current;
  prov->getCurrMembers(current);
  for (ResBase* o : snapshot(LISTNODE)) {
    auto* n = static_cast<Node*>(o);
    bool member = false;
    for (CBRegister* r : current) member = member || r->id == n->getNodeNum();
    n->setProvider(member);
  }
  const unsigned leader = prov->getGrpLdr();
  const int members = prov->getMemberCt();
  its_Joined = prov->isMember(its_myNodeNum);
  its_Master = its_Joined && leader == its_myNodeNum;
  its_MasterNodeNum = leader;
  if (Node* n = nodeNum2nodeObj(leader)) {
    setMasterID(n->getNodeID());
    if (n->getName(true) != nullptr) setMasterName(n->getName(true));
  }
  itsDROMALock.lock();
  its_InConfigQuorum = members >= its_QuorumCt;
  itsDROMALock.unlock();
  postStatus();
  droma_trace(TR_INFO, 1, 425, "DROMA membership: %d members, leader %u, joined %d, master %d", members, leader,
              its_Joined ? 1 : 0, its_Master ? 1 : 0);
  if (its_Master) nodeJoin();
}

void DROMA::startEngine(bool init) {
  if (!its_Master || !its_InConfig) {
    droma_trace(TR_INFO, 1, 426, "DROMA::startEngine() not the master in configuration: nothing started");
    return;
  }
  if (init) {
    if (gpZOLMQ != nullptr && gpZOLMQ->enabled()) return;
    if (gpEngineThread == nullptr) {
      gpPublisherThread = new DromaPublisherThread();
      gpPublisherThread->start(nullptr);
      gpEngineThread = new ZOLMQThread();
      gpEngineThread->start(nullptr);
    }
  }
  while (!gZOLMQ) zq::env::sleepFor(std::chrono::seconds(1));
  droma_trace(TR_INFO, 1, 427, "DROMA::startEngine() START_ZOLM (%d)", init ? 1 : 0);
  gpZOLMQ->enqueue(new ResWork(this, START_ZOLM, init ? 1 : 0), false);
  if (its_Automation == 0) gpZOLMQ->enqueue(new ResWork(this, STOP_ZOLM, 0), false);
}
