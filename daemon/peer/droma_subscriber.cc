/*
 * Keeps one registration per host node and turns host-membership notifications into Node events.
 * subscribeCb picks the list and a label, updateNodeMbrs applies them, and nodeRegister links a
 * Node made elsewhere with the state already recorded for its number. Events and Nodes may come in
 * either order, so whichever is first leaves a record for the other. nodeGrpMutex guards the list;
 * locateNode relies on its caller to hold it.
 */
#include "daemon/peer/droma_subscriber.h"

#include <cstring>
#include <mutex>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/peer/droma_provider.h"
#include "platform/gs/gs_names.h"

using Lock = std::unique_lock<Qel_Mutex>;

namespace {

// Accepts a null flag, which Group::registerNode passes on; null matches no label.
bool is(const char* flag, const char* what) { return flag != nullptr && std::strcmp(flag, what) == 0; }

}  // namespace

DROMASubscriber::DROMASubscriber(const char* srcprov)
    : GSSubscriber(srcprov, HA_GS_SUBSCRIPTION_DELTA_JOIN | HA_GS_SUBSCRIPTION_DELTA_LEAVE) {}

DROMASubscriber::~DROMASubscriber() {
  // Frees the records only; the Node objects they point to are left alone.
  for (CBNodeRegister* r : listNodeRegister) delete r;
}

ha_gs_rc_t DROMASubscriber::subscribeGroup() {
  ha_gs_rc_t rc = GSSubscriber::subscribeGroup();
  if (rc != HA_GS_OK) {
    droma_trace(TR_ERRORS, 1, 4201, "DROMASubscriber::subscribeGroup() subscribeGroup returns rc=%s",
                qopl_gscl::gscl_rc_name(rc));
  }
  return rc;
}

void DROMASubscriber::delayedErrorCb(const ha_gs_delayed_error_notification_t* notify) {
  droma_trace(TR_INFO, 1, 4202, "DROMASubscriber::delayedErrorCb() request %s, rc %s",
              qopl_gscl::gscl_request_type_name(notify->gs_request_type),
              qopl_gscl::gscl_rc_name(notify->gs_delayed_return_code));
  // HA_GS_UNKNOWN_GROUP appears in the information trace above but is not reported as an error.
  if (notify->gs_delayed_return_code != HA_GS_OK && notify->gs_delayed_return_code != HA_GS_UNKNOWN_GROUP) {
    droma_trace(TR_ERRORS, 1, 4203, "DROMASubscriber::delayedErrorCb() Delayed error on subscription, error=%s",
                qopl_gscl::gscl_rc_name(notify->gs_delayed_return_code));
  }
}

void DROMASubscriber::subscribeCb(const ha_gs_subscription_notification_t* notify) {
  const unsigned type = notify->gs_subscription_type;
  const char* group = notify->gs_group_name != nullptr ? notify->gs_group_name : "";
  // The two ending conditions are tested before the membership flags, so no list is applied from a
  // notification that reports the group dissolved or group services dead.
  if (type & HA_GS_SUBSCRIPTION_DISSOLVED) {
    droma_trace(TR_ERRORS, 1, 4204, "DROMASubscriber::subscribeCb() %s is dissoved (HA_GS_SUBSCRIPTION_DISSOLVED)",
                group);
    exitDaemonNoRestart(255);
  }
  if (type & HA_GS_SUBSCRIPTION_GS_HAS_DIED) {
    droma_trace(TR_ERRORS, 1, 4205, "DROMASubscriber::subscribeCb() %s: group services died (HA_GS_SUBSCRIPTION_GS_HAS_DIED)",
                group);
    exitDaemonNoRestart(255);
  }
  // The initial notification carries everyone in gs_full_membership; the deltas carry only the
  // changed nodes in gs_changing_membership.
  if (type & HA_GS_SUBSCRIPTION_MEMBERSHIP) {
    updateNodeMbrs("initial", notify->gs_full_membership);
  } else if (type & HA_GS_SUBSCRIPTION_DELTA_JOIN) {
    updateNodeMbrs("joining", notify->gs_changing_membership);
  } else if (type & HA_GS_SUBSCRIPTION_DELTA_LEAVE) {
    updateNodeMbrs("leaving", notify->gs_changing_membership);
  } else {
    droma_trace(TR_INFO, 1, 4206, "DROMASubscriber::subscribeCb() Other flags");
  }
}

void DROMASubscriber::updateNodeMbrs(const char* strflag, const ha_gs_membership_t* pMember) {
  // A missing list or provider array counts as 0 entries, so the loop does not run.
  const unsigned count = pMember != nullptr && pMember->gs_providers != nullptr ? pMember->gs_count : 0;
  const bool up = is(strflag, "initial") || is(strflag, "joining");
  for (unsigned k = 0; k < count; ++k) {
    const unsigned int id = static_cast<unsigned int>(static_cast<int>(pMember->gs_providers[k].gs_node_number));
    droma_trace(TR_INFO, 1, 4207, "DROMASubscriber::updateNodeMbrs() %s node %u%s", strflag, id,
                is(strflag, "initial") && k == 0 ? " (group leader)" : "");
    Lock g(nodeGrpMutex);
    CBNodeRegister* r = locateNode(id, false);
    if (r == nullptr) {
      // nodeRegister takes nodeGrpMutex itself, so it must be released first. The first event for
      // an unknown node only leaves a record: "joining" for node 5 stores JOIN_STATE with no
      // object, and a Node registered later for 5 gets JOIN_STATE back.
      g.unlock();
      nodeRegister(nullptr, id, strflag);
      continue;
    }
    if (!up && !is(strflag, "leaving")) continue;
    r->state = up ? JOIN_STATE : LEAVE_STATE;
    r->reported = 1;
    Node* node = static_cast<Node*>(r->pObj);
    bool created = false;
    // A further join for a recorded node that still has no object makes the Node here. It is
    // stored under the lock, so a concurrent lookup finds either no object or this one.
    if (up && node == nullptr) {
      node = new Node(its_pDROMA, id);
      r->pObj = node;
      created = true;
    }
    // The record is up to date at this point; the Node and provider calls below run without the
    // lock, and r is not used again.
    g.unlock();
    if (node == nullptr) continue;
    if (!up) {
      // The leave event is delivered before the reference taken by a join is given back, so the
      // Node still holds it during nodeLeave.
      node->nodeLeave();
      node->decRef(false);
      continue;
    }
    if (created) {
      // Read once from the atomic, so the null test and the use see the same object even if serve
      // runs meanwhile.
      DROMA* droma = its_pDROMA;
      if (droma != nullptr && droma->getProvider() != nullptr) droma->getProvider()->Register(node, id);
      node->setProvider(true);
    }
    node->upRef(false, false);
    node->nodeJoin();
  }
}

nodeState_t DROMASubscriber::nodeRegister(void* pNode, unsigned int nodeid, const char* strflag) {
  Lock g(nodeGrpMutex);
  CBNodeRegister* r = locateNode(nodeid, false);
  // Attaching keeps the recorded state and returns it, which tells the caller which event its new
  // Node has missed.
  if (r != nullptr && pNode != nullptr) {
    r->pObj = pNode;
    r->reported = 1;
    droma_trace(TR_INFO, 2, 4208, "DROMASubscriber::nodeRegister() node %u attached, state %d", nodeid, r->state);
    return r->state;
  }
  nodeState_t state = NO_STATE;
  // The label matters only without a Node. A Node registered before any event starts in NO_STATE,
  // and a later join or leave updates that record.
  if (pNode == nullptr) {
    if (is(strflag, "initial") || is(strflag, "joining")) state = JOIN_STATE;
    if (is(strflag, "leaving")) state = LEAVE_STATE;
  }
  listNodeRegister.push_back(new CBNodeRegister{pNode, nodeid, state, 0});
  droma_trace(TR_INFO, 2, 4209, "DROMASubscriber::nodeRegister() node %u recorded, state %d", nodeid, state);
  return state;
}

void DROMASubscriber::nodeUnRegister(unsigned int nodeid) {
  Lock g(nodeGrpMutex);
  CBNodeRegister* r = locateNode(nodeid, true);
  if (r == nullptr) {
    droma_trace(TR_INFO, 2, 4210, "DROMASubscriber::nodeUnRegister() node %u has no registration", nodeid);
    return;
  }
  delete r;
}

CBNodeRegister* DROMASubscriber::locateNode(unsigned int id, bool erase) {
  for (auto it = listNodeRegister.begin(); it != listNodeRegister.end(); ++it) {
    if ((*it)->nodeid != id) continue;
    CBNodeRegister* r = *it;
    // The pointer was copied out first, because erase invalidates the iterator; returning at once
    // means it is never advanced.
    if (erase) listNodeRegister.erase(it);
    return r;
  }
  return nullptr;
}

void* DROMASubscriber::nodeOf(unsigned int nodeid) {
  Lock g(nodeGrpMutex);
  CBNodeRegister* r = locateNode(nodeid, false);
  return r != nullptr ? r->pObj : nullptr;
}

bool DROMASubscriber::recordOf(unsigned int nodeid, CBNodeRegister* out) {
  Lock g(nodeGrpMutex);
  CBNodeRegister* r = locateNode(nodeid, false);
  // Without a record, *out stays untouched.
  if (r != nullptr) *out = *r;
  return r != nullptr;
}

size_t DROMASubscriber::countForTest() {
  Lock g(nodeGrpMutex);
  return listNodeRegister.size();
}
