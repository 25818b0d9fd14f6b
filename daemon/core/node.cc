/*
 * Keeps the model object of one cluster node in step with the cluster and with its singleton's
 * lists and counts. A constructor enters the node in LISTNODE; a full node first takes over from
 * pseudo nodes of its number, and the destructor withdraws the registrations unless such a
 * takeover passed them on. Joins and leaves change the state and the singleton's count of nodes
 * up, then queue engine work, which a node without its_Touched skips. Exclusion flags, the join
 * bracket and the suspend timer are separate small protocols, each with its own lock rule.
 */
#include "daemon/core/node.h"

#include <errno.h>

#include <cstdlib>
#include <cstring>

#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_migration.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/membership.h"
#include "daemon/core/oper_error.h"
#include "daemon/core/resource.h"
#include "daemon/core/worker.h"

// For constructors only: nodeRsrc is overwritten without releasing a list. It has to run before
// replacePseudoNodes, which may set joinedDROMA, a mark this would wipe out.
void Node::initFlags() {
  its_Excluded = its_ExclusionComplete = its_ForcedExclude = its_ReportedExcluded = false;
  its_SynchError = joinedDROMA = its_Joined = its_JoinInProgress = its_Suspended = false;
  its_ReportedNodeDeletion = false;
  nodeRsrc = nullptr;
}

Node::Node(DROMA* droma, const char* name, unsigned int number, unsigned long long id,
           const zq_resource_handle_t* handle, DROMASubscriber* sub, rmc_opstate_t state)
    : ResBase(droma), pGSSub(sub), nodeNum(number), nodeID(id) {
  // Online and offline read as up and down; any other state as unknown.
  NodeState = ReportedState = state == RMC_OPSTATE_ONLINE ? NODE_UP : state == RMC_OPSTATE_OFFLINE ? NODE_DOWN : NODE_UNKNOWN;
  setKind(NODE);
  droma_trace(TR_INFO, 2, 601, "Node::Node() number %u id 0x%llx", number, id);
  setRsrcHndl(handle);
  if (name != nullptr) {
    rsrcName = strdup(name);
    if (rsrcName == nullptr) throwOperError("Node::Node", __LINE__, __FILE__, "new", errno);
    its_Named = true;
  }
  its_IVN = 0;
  // The daemon's own node registers itself as self before the pseudo nodes go, so the destructor
  // of a replaced pseudo node no longer finds itself there and leaves the entry alone.
  if (its_pDROMA != nullptr && nodeNum == its_pDROMA->getMyNodeNum()) {
    if (rsrcName != nullptr) its_pDROMA->setMyNodeName(rsrcName);
    its_pDROMA->setSelf(this);
    its_IVN = context().gpDROMAMigration ? context().gpDROMAMigration->getDROMAInstallVersionNum() : 0;
    droma_trace(TR_INFO, 2, 602, "Node::Node():1 its_IVN = 0x%x", its_IVN);
  }
  initFlags();
  its_PseudoNode = false;
  replacePseudoNodes();
  setNodeDeletion(false);
  // Listed last, since other threads can find the node from here on.
  if (its_pDROMA != nullptr) its_pDROMA->enqueue(LISTNODE, this);
  droma_trace(TR_INFO, 2, 603, "Node::Node() number %u name %s id 0x%llx", nodeNum, nameText(), nodeID);
}

// Has neither name nor handle, and its id is 0. Being in LISTNODE with its_PseudoNode set is what
// lets a later full node find it by number.
Node::Node(DROMA* droma, unsigned int number) : ResBase(droma), nodeNum(number) {
  NodeState = ReportedState = NODE_UNKNOWN;
  setKind(NODE);
  initFlags();
  its_PseudoNode = true;
  if (its_pDROMA != nullptr && nodeNum == its_pDROMA->getMyNodeNum()) {
    its_pDROMA->setSelf(this);
    its_IVN = context().gpDROMAMigration ? context().gpDROMAMigration->getDROMAInstallVersionNum() : 0;
  }
  nodeID = 0;
  if (its_pDROMA != nullptr) its_pDROMA->enqueue(LISTNODE, this);
  droma_trace(TR_INFO, 2, 604, "Node::Node() pseudo node %u %p", nodeNum, static_cast<void*>(this));
}

void Node::replacePseudoNodes() {
  if (its_pDROMA == nullptr) return;
  // Matches are collected first and removed afterwards, so the list does not change while it is
  // searched.
  std::vector<Node*> replaced;
  for (ResBase* o : its_pDROMA->snapshot(LISTNODE)) {
    auto* n = static_cast<Node*>(o);
    if (n->nodeNum == nodeNum && n->its_PseudoNode) replaced.push_back(n);
  }
  for (Node* pseudo : replaced) {
    its_pDROMA->removeThis(LISTNODE, pseudo);
    // Under the provider's lock: a membership change may be using the pseudo node.
    if (Membership* group = its_pDROMA->membership()) group->unregisterMember(nodeNum);
    if (nodeNum == its_pDROMA->getMasterNodeNum()) {
      its_pDROMA->setMasterID(nodeID);
      if (rsrcName != nullptr) {
        its_pDROMA->setMasterName(rsrcName);
        postStatus(its_pDROMA);
      }
    }
    // The number's registrations now belong to this node: the pseudo node leaves them alone,
    // and its membership of the daemon group is this node's.
    pseudo->its_Replaced = true;
    // Moves the provider mark without touching the count. With 3 providers, the pseudo node's
    // destructor then calls setProvider(false), finds the mark already clear and leaves the count
    // at 3.
    if (pseudo->joinedDROMA.exchange(false)) joinedDROMA = true;
    droma_trace(TR_INFO, 2, 605, "Node::Node() pseudo node %p of number %u replaced by %p", static_cast<void*>(pseudo),
                nodeNum, static_cast<void*>(this));
    // Comes after its_Replaced is set, because the destructor reads that flag.
    pseudo->deleteSelf();
  }
}

Node::~Node() {
  droma_trace(TR_INFO, 2, 606, "Node::~Node() %p number %u", static_cast<void*>(this), nodeNum);
  // The list is copied under the object lock and walked after its release, so setNode runs without
  // this lock. Each resource loses its pointer to the node before the node is gone.
  lock();
  ObjList resources = nodeRsrc ? *nodeRsrc : ObjList();
  unlock();
  for (void* r : resources) static_cast<Resource*>(r)->setNode(nullptr);
  setPtr(RESOURCES, nullptr, false, false);
  setProvider(false);  // a node removed from the cluster counts no longer among the providers
  if (its_pDROMA != nullptr) {
    if (!its_Replaced) {
      if (Membership* group = its_pDROMA->membership()) group->unregisterMember(nodeNum);
    }
    its_pDROMA->removeThis(LISTNODE, this);
    // Clears self only if it is still this node; a full node may have taken the entry over.
    if (its_pDROMA->context().gpSelf == this) its_pDROMA->setSelf(nullptr);
  }
  if (!its_Replaced) {
    if (HostMembership* hosts = context().hostMembership) hosts->unregisterNode(nodeNum);
  }
}

char* Node::getClassName() { return strdup("NRV.PeerNode"); }

node_state_t Node::getState() {
  droma_trace(TR_INFO, 4, 607, "Node::getState() %u: %d", nodeNum, static_cast<int>(NodeState));
  return NodeState;
}

void Node::setNodeDeletion(bool reported) {
  its_ReportedNodeDeletion = reported;
  droma_trace(TR_INFO, 3, 608, "Node::setNodeDeletion to %x. this=%p\n", reported ? 1u : 0u, static_cast<void*>(this));
}

// Adds one on each call without looking at the old state, unlike setProvider, so calls must
// alternate with nodeLeave. its_Joined is set last: during the singleton's nodeJoin,
// isSubscriber() does not yet count this join.
void Node::nodeJoin() {
  droma_trace(TR_INFO, 2, 609, "Node Join, do yor stuff\n");
  if (its_pDROMA != nullptr) its_pDROMA->addSubscriberCt(1);
  NodeState = NODE_UP;
  if (its_Touched) queueEngineWork(REPORT_STATE, NODE_UP);
  if (its_pDROMA != nullptr) its_pDROMA->nodeJoin();
  its_Joined = true;
}

void Node::nodeLeave() {
  droma_trace(TR_INFO, 2, 610, "Node leave, do yor stuff\n");
  if (its_pDROMA != nullptr) its_pDROMA->addSubscriberCt(-1);
  NodeState = NODE_DOWN;
  if (its_Touched) {
    // The suspension mark is dropped before the work is queued, and SUSPEND_NODE goes into the
    // queue ahead of the NODE_DOWN report.
    its_Suspended = false;
    queueEngineWork(SUSPEND_NODE, 1);
    queueEngineWork(REPORT_STATE, NODE_DOWN);
  }
  if (its_pDROMA != nullptr) its_pDROMA->nodeLeave();
  its_Joined = false;
  if (its_DeleteMe) deleteMe(false);  // may destroy the node: nothing may follow
}

// Waits while another thread holds the lock from preventJoin, so a join cannot be marked as begun
// in the middle of a bracketed update.
void Node::setJoining(bool joining) {
  lock();
  its_JoinInProgress = joining;
  unlock();
  droma_trace(TR_INFO, 2, 611, "Node::setJoining() %p %d", static_cast<void*>(this), joining ? 1 : 0);
}

// The result tells who holds the lock. False means no join is running and this thread keeps the
// lock until allowJoin; true means a join is in progress and the lock is already released.
bool Node::preventJoin() {
  lock();
  if (!its_JoinInProgress) {
    its_PreventHolder = pthread_self();
    its_Preventing = true;
    return false;
  }
  unlock();
  return true;
}

// Has no effect on a thread that does not hold the bracket, for instance after preventJoin
// returned true. The mark is cleared before the unlock, since the next holder may set it right
// afterwards.
void Node::allowJoin() {
  if (!its_Preventing || !pthread_equal(its_PreventHolder, pthread_self())) return;
  its_Preventing = false;
  unlock();
}

void Node::setProvider(bool provider) {
  // The exchange makes the count follow real changes only. From a count of 2, two calls with true
  // give 3 and then 3 again, even when they come from two threads.
  const bool old = joinedDROMA.exchange(provider);
  int count = 0;
  if (its_pDROMA != nullptr) count = old != provider ? its_pDROMA->addProviderCt(provider ? 1 : -1) : its_pDROMA->getProviderCt();
  droma_trace(TR_INFO, 2, 612, "Node::setProvider() %p old %d new %d count %d", static_cast<void*>(this), old ? 1 : 0,
              provider ? 1 : 0, count);
}

void Node::addResource(ResBase* resource) { chgResinList(CHG_ADD, RESOURCES, resource, false, false); }

ObjList* Node::getRsrc() { return getPtr(RESOURCES, false, false); }

// Changes one flag and leaves the other. After setExcluded(true, true), a setExcluded(false,
// false) still leaves checkExcluded(false) true.
void Node::setExcluded(bool value, bool forced) {
  std::lock_guard<std::mutex> g(itsLock);
  (forced ? its_ForcedExclude : its_Excluded) = value;
}

bool Node::checkExcluded(bool forcedOnly) {
  bool answer;
  {
    std::lock_guard<std::mutex> g(itsLock);
    answer = forcedOnly ? its_ForcedExclude : (its_Excluded || its_ForcedExclude);
  }
  droma_trace(TR_INFO, 3, 613, "Node::checkExcluded(%d) %u: %d", forcedOnly ? 1 : 0, nodeNum, answer ? 1 : 0);
  return answer;
}

// ---- cross-reference lists: RESOURCES is the node's own ----

ObjList* Node::getPtr(ObjChg_t type, bool locked, bool actual) {
  if (type != RESOURCES) return ResBase::getPtr(type, locked, actual);
  return loadList(nodeRsrc, locked, actual);
}

void Node::setPtr(ObjChg_t type, ObjList* list, bool locked, bool actual) {
  if (type != RESOURCES) return ResBase::setPtr(type, list, locked, actual);
  storeList(nodeRsrc, list, locked, actual);
}

// For RESOURCES an empty list counts as none. For other types the base class hands out a copy,
// which is deleted here once it has answered the question.
bool Node::hasPtr(ObjChg_t type, bool locked) {
  if (type == RESOURCES) return nodeRsrc != nullptr && !nodeRsrc->empty();
  ObjList* copy = ResBase::getPtr(type, locked, false);
  bool has = copy != nullptr;
  delete copy;
  return has;
}

// The end of a node's suspension hands the node back to the engine.
void Node::doTime(ResTime* timer) {
  droma_trace(TR_INFO, 2, 1226, "Node::doTimer() NODE: %p, Reason %d", static_cast<void*>(this), timer->getReason());
  if (timer->getReason() == NODE_SUSPEND_TO) queueEngineWork(SUSPEND_NODE);
  lock();
  // Cleared before the timer is deleted, so its_pNST never points at a freed timer, and only if it
  // is this one, so that a newer timer stays recorded.
  if (its_pNST == timer) its_pNST = nullptr;
  unlock();
  delete timer;
  droma_trace(TR_INFO, 2, 1227, "Node::doTime() exits.");
  decRef(false);  // the timer's reference (last, it may destroy the node)
}

// Only mode 1 changes anything. It leaves its_ForcedExclude as it is, so a forced exclusion still
// shows in checkExcluded; the excluded argument is merely traced.
void Node::nodeIsEmpty(bool excluded, unsigned long mode) {
  droma_trace(TR_INFO, 2, 1228, "Node::nodeIsEmpty() %s excluded %d mode %lu", nameText(),
              excluded ? 1 : 0, mode);
  lock();
  if (mode == 1) {
    std::lock_guard<std::mutex> g(itsLock);
    its_Excluded = false;
  }
  unlock();
}
