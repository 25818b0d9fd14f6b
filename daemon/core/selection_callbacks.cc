// The selection callbacks (events on every resource a container's select string matches: the
// members of a dynamic equivalency, the constituents of an aggregate) and makeResource.
#include <cstring>
#include <vector>

#include "daemon/core/class_info.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/event_callbacks.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"
#include "daemon/core/versions.h"

namespace {

const char* text(const char* s) { return s ? s : ""; }

bool isNodeEquivalency(ResBase* container) {
  if (container->getKind(true) != EQUIVALENCY) return false;
  const char* cls = static_cast<Equivalency*>(container)->getMbrClass();
  return cls != nullptr && std::strcmp(cls, "NRV.PeerNode") == 0;
}

// The node of the last id of the event (none when that id names no node).
Node* eventNode(DROMA& droma, const ResourceEvent& v) {
  Node* found = nullptr;
  for (uint32_t i = 0; v.nodeIds != nullptr && i < v.nodeIds->count; ++i) {
    found = nullptr;
    for (ResBase* o : droma.snapshot(LISTNODE)) {
      if (static_cast<Node*>(o)->getNodeID() == v.nodeIds->elems[i].val_uint64) found = static_cast<Node*>(o);
    }
  }
  return found;
}

// The first node of id whose deletion has not been reported.
Node* liveNodeOf(DROMA& droma, uint64_t id) {
  for (ResBase* o : droma.snapshot(LISTNODE)) {
    auto* n = static_cast<Node*>(o);
    if (n->getNodeID() == id && !n->getNodeDeletion()) return n;
  }
  return nullptr;
}

}  // namespace

// makeResource without telling the engine: the trees to tell are collected in trees (one
// reference each), for informUnlockedTrees once the caller released the member lock.
void makeResourceDeferred(DROMA& droma, const zq_resource_handle_t* rsrcHndl, ClassInfo* pInfo, const char* rsrcName,
                          ResBase* container, int type, const zq_array_t* nodeIdAry, ResBase*& pRsrc,
                          cu_error_t*& pError, ObjList& trees);
// Marks the unlocked trees changed and tells the engine of them (the engine queue of context, the
// daemon's whose objects they are); releases every reference.
void informUnlockedTrees(DaemonContext& context, ObjList& trees);

// ---- the common steps ----

bool SlctCallback::handle(const mc_event_2_t& ev) {
  if (pItsContainer != nullptr && pItsContainer->isDeleted()) {
    droma_trace(TR_INFO, 2, 1715, "SlctCallback: event for %s ignored, the container is being deleted",
                text(pItsContainer->getName(true)));
    return true;
  }
  if (ev.mc_error.mc_errnum != 0) {
    if (reportsErrors()) {
      setError(pkgError(22, 22, "SlctCallback::handleCallback", __LINE__, __FILE__, nullptr,
                        text(ev.mc_error.mc_error_msg)));
    } else {
      droma_trace(TR_INFO, 1, 1711, "selection event error 0x%x not reported below 1.2.0.0: %s",
                  static_cast<unsigned>(ev.mc_error.mc_errnum), text(ev.mc_error.mc_error_msg));
    }
    return true;
  }
  ResourceEvent v = readResourceEvent(ev);
  Node* node = eventNode(*pItsDROMA, v);
  uint16_t classId = cu_get_resource_class_id_1(&ev.mc_rsrc_hndl);
  ClassInfo* info = pItsDROMA->getClsInfo(classId);
  if (info == nullptr) {
    setError(pkgError(6, 6, "SlctCallback::handleCallback", __LINE__, __FILE__, nullptr, static_cast<int>(classId)));
    return true;
  }
  pItsContainer->lockMbr();
  ResBase* member = pItsContainer->findMbrByRH(&ev.mc_rsrc_hndl);
  if (member == nullptr) member = pItsContainer->findInvalidMbrByRH(&ev.mc_rsrc_hndl);
  ObjList trees;
  const bool handled = onFlags(ev, v, node, info, member, trees);  // the member lock is released there
  if (handled && member != nullptr && member->getKind() == RESOURCE) {
    update(static_cast<Resource*>(member), v);
    placeOnNamedNode(static_cast<Resource*>(member), node, trees);
    nameIfUnnamed(static_cast<Resource*>(member), v.name, trees);
  }
  // The engine is told of a new member's trees once its first values are in (a tree it makes
  // valid is defined with them: a constituent of unknown state cannot be placed), and without
  // the member lock (its translation of a tree takes it).
  informUnlockedTrees(pItsDROMA->context(), trees);
  return handled;
}

bool SlctCallback::onFlags(const mc_event_2_t& ev, const ResourceEvent& v, Node*, ClassInfo* info,
                           ResBase*& member, ObjList& trees) {
  uint32_t flags = ev.mc_event_flags;
  if (flags & (MC_EVENT_UNASSIGN | MC_EVENT_UNASSIGN_UNDEF)) {
    pItsContainer->unlockMbr();
    if (member != nullptr) removeMember(member);
    member = nullptr;  // the removal may have deleted it
    return true;
  }
  if (flags != 0) {
    makeMemberAndUnlock(ev, v, info, member, trees);
  } else {
    pItsContainer->unlockMbr();
  }
  return true;
}

void SlctCallback::makeMemberAndUnlock(const mc_event_2_t& ev, const ResourceEvent& v, ClassInfo* info,
                                       ResBase*& member, ObjList& trees) {
  if (member == nullptr) {
    cu_error_t* error = nullptr;
    makeResourceDeferred(*pItsDROMA, &ev.mc_rsrc_hndl, info, v.name, pItsContainer,
                         v.hasType ? static_cast<int>(v.type) : -1, v.nodeIds, member, error, trees);
    if (error != nullptr) setError(error);
  }
  pItsContainer->unlockMbr();
}

// A fixed constituent first listed while its node was not known (its node's resource manager only
// starting, or the node gone at that moment) is placed by the first later event that names a
// known node: without it the member would stay on no node and never be an option of its aggregate.
void SlctCallback::placeOnNamedNode(Resource* member, Node* node, ObjList& trees) {
  if (node == nullptr || node->getNodeDeletion() || member->getType() != RMC_TYPE_FIXED) return;
  pItsContainer->lockMbr();
  const bool place = member->getNode() == nullptr;
  if (place) {
    node->addResource(member);
    member->setNode(node);
    member->getTrees(trees, nullptr);
  }
  pItsContainer->unlockMbr();
  if (place) {
    droma_trace(TR_INFO, 1, 1716, "SlctCallback: fixed %s placed on node %s once an event named it",
                text(member->getName(true)), text(node->getName(true)));
  }
}

// A member first listed by an event without its name (its values had not come) takes the name
// of the first later event that carries it: only a renaming changes a name it has. Unnamed, the
// engine cannot hold it and its trees leave it out; told again, they declare it.
void SlctCallback::nameIfUnnamed(Resource* member, const char* name, ObjList& trees) {
  if (name == nullptr || *name == '\0') return;
  pItsContainer->lockMbr();
  const bool naming = member->getName(true) == nullptr;
  if (naming) {
    member->setName(name);
    member->getTrees(trees, nullptr);
  }
  pItsContainer->unlockMbr();
  if (naming) droma_trace(TR_INFO, 1, 1717, "SlctCallback: a member without a name named %s by a later event", name);
}

void SlctCallback::removeMember(ResBase* member) {
  if (pItsContainer->getKind(true) == EQUIVALENCY) {
    auto* equ = static_cast<Equivalency*>(pItsContainer);
    if (isNodeEquivalency(pItsContainer)) {
      static_cast<Node*>(member)->RMCUpd(CHG_DELETE, equ);
    } else {
      static_cast<Resource*>(member)->RMCUpd(CHG_DELETE, equ);
    }
  } else if (pItsContainer->getKind() == RESOURCE) {
    static_cast<Resource*>(member)->RMCUpd(CHG_DELETE, static_cast<Resource*>(pItsContainer));
  }
}

void SlctCallback::afterEvent(bool first, bool) {
  if (first && pItsDROMA != nullptr) pItsDROMA->decVerifyCnt();
}

// ---- the five classes ----

bool SlctOpStateCbk::onFlags(const mc_event_2_t& ev, const ResourceEvent& v, Node* node, ClassInfo* info,
                             ResBase*& member, ObjList& trees) {
  uint32_t flags = ev.mc_event_flags;
  bool assigned = flags != 0 && (flags & (MC_EVENT_UNASSIGN | MC_EVENT_UNASSIGN_UNDEF)) == 0;
  if (assigned && v.hasOpState && v.opState == RMC_OPSTATE_FAILED_OFFLINE &&
      (node == nullptr || node->getNodeDeletion())) {
    droma_trace(TR_INFO, 1, 1712,
                "SlctOpStateCbk::handleCallback- Illegal Resource, Node removed but resource came back with ASSIGN or "
                "IMMED_EVAL event flag");
    pItsContainer->unlockMbr();
    return false;
  }
  return SlctCallback::onFlags(ev, v, node, info, member, trees);
}

void SlctOpStateCbk::update(Resource* member, const ResourceEvent& v) {
  member->initTimeoutValues(v.startTO, v.periodTO, v.monitorTO, v.stopTO, v.stopTO);
  if (!v.hasOpState) return;
  member->setState(static_cast<rmc_opstate_t>(v.opState), v.changeEvent);
  member->setOpStateIsInitial(false, false);
}

bool SlctGatedCallback::reportsErrors() { return DROMA::codeEnabled(pItsDROMA->context(), DROMA_1_2_0_0); }

void SlctMoveStateCbk::update(Resource* member, const ResourceEvent& v) {
  if (!v.hasMoveState) return;
  zq_array_t* from = v.moveFrom != nullptr && v.moveFrom->count > 0 ? const_cast<zq_array_t*>(v.moveFrom) : nullptr;
  member->setMoveFromNodes(from);
  member->setMoveState(v.moveState, true);
}

void SlctOpQuorumStateCbk::update(Resource* member, const ResourceEvent& v) {
  if (v.hasOpQuorumState) member->setOpQuorumState(v.opQuorumState, true);
}

void SlctHealthStateCbk::update(Resource* member, const ResourceEvent& v) {
  if (v.hasHealthState) member->setHealthState(v.healthState, true);
}

bool SlctConfigChgCbk::onFlags(const mc_event_2_t& ev, const ResourceEvent& v, Node*, ClassInfo* info,
                               ResBase*& member, ObjList& trees) {
  if (v.configChanged) droma_trace(TR_INFO, 2, 1713, "SlctConfigChgCbk: ConfigChanged");
  if (ev.mc_event_flags != 0) {
    // Removal is the OpState registration's: any other flags make a member not yet known.
    makeMemberAndUnlock(ev, v, info, member, trees);
    return true;
  }
  pItsContainer->unlockMbr();
  if (member == nullptr) return true;
  if (member->getKind() == RESOURCE) {
    auto* r = static_cast<Resource*>(member);
    Resource* current = r->getAggregate();
    auto* named = isAggregateHandle(v.aggregate)
                      ? static_cast<Resource*>(pItsDROMA->findRsrcByRH(LISTMGDRSRC, v.aggregate))
                      : nullptr;
    if (current == nullptr && named != nullptr) {
      r->RMCUpd(CHG_ADD, named);
    } else if (current != nullptr && v.aggregate == nullptr) {
      r->RMCUpd(CHG_DELETE, current);
    } else if (current != nullptr && named != nullptr && named != current) {
      r->RMCUpd(CHG_REPLACE, named);
    }
  }
  const char* current = member->getName(true);
  if (v.name != nullptr && current != nullptr && std::strcmp(v.name, current) != 0) {
    bool nodeMember = pItsContainer->getKind(true) == EQUIVALENCY ? isNodeEquivalency(pItsContainer)
                                                                 : member->getKind() == NODE;
    if (nodeMember) {
      static_cast<Node*>(member)->RMCUpd(CHG_REPLACE, v.name);
    } else {
      static_cast<Resource*>(member)->RMCUpd(CHG_REPLACE, v.name);
    }
  }
  return true;
}

void SlctConfigChgCbk::update(Resource* member, const ResourceEvent& v) {
  member->initTimeoutValues(v.startTO, v.periodTO, v.monitorTO, v.stopTO, v.stopTO);
}

// ---- makeResource ----

void makeResourceDeferred(DROMA& droma, const zq_resource_handle_t* rsrcHndl, ClassInfo* pInfo, const char* rsrcName,
                          ResBase* container, int type, const zq_array_t* nodeIdAry, ResBase*& pRsrc,
                          cu_error_t*& pError, ObjList& trees) {
  const ResKind kind = container->getKind(true);
  const bool nodes = kind == EQUIVALENCY && isNodeEquivalency(container);
  bool created = false;
  Node* node = nullptr;
  if (nodes) {
    pRsrc = droma.findRsrcByRH(LISTNODE, rsrcHndl);
    if (pRsrc == nullptr) {
      pError = pkgError(107, 58, "makeResource", __LINE__, __FILE__, nullptr);
      return;
    }
    ObjList* groups = container->getPtr(RG_ALLOWEDNODES, false, false);
    for (void* g : groups ? *groups : ObjList()) static_cast<RG*>(g)->addAllowedNode(static_cast<Node*>(pRsrc));
    delete groups;
  } else {
    pRsrc = droma.findRsrcByRH(LISTMGDRSRC, rsrcHndl);
    if (pRsrc == nullptr) {
      if (nodeIdAry != nullptr && nodeIdAry->count != 0) node = liveNodeOf(droma, nodeIdAry->elems[0].val_uint64);
      auto* r = new Resource(&droma, nullptr, nullptr, rsrcHndl, 0, pInfo, RESOURCE, nullptr, false, ORDEREDPOLICY,
                             nullptr, nullptr);
      if (rsrcName != nullptr) r->setName(rsrcName);
      if (node != nullptr && r->getType() == RMC_TYPE_FIXED) r->setNode(node);
      pRsrc = r;
      created = true;
    }
  }
  container->getTrees(trees, nullptr);
  bool belongs = kind != EQUIVALENCY && container->getKind() == RESOURCE;
  if (kind == EQUIVALENCY) belongs = droma.verifyDynamicSelectRes(pRsrc, container);
  if (belongs) {
    container->addMember(pRsrc);
    if (kind == EQUIVALENCY) {
      pRsrc->addContainer(EQUIVALENCY, container);
    } else {
      pRsrc->setAggregate(static_cast<Resource*>(container));
    }
    if (!nodes) {
      auto* r = static_cast<Resource*>(pRsrc);
      if (created && nodeIdAry != nullptr) r->setNodeList(const_cast<zq_array_t*>(nodeIdAry));
      if (created && type >= 0) r->setType(type);
      if (pInfo != nullptr && pInfo->stateQueried(2) && !pInfo->getOpQuorumState()) r->setOpQuorumState(65534, true);
      int32_t t = r->getType();
      if (t == RMC_TYPE_FIXED) {
        // A fixed resource known before is tested against the node it runs on.
        Node* on = created ? node : r->getNode();
        if (on == nullptr && kind == RESOURCE) {
          // A constituent listed before its node is known (the event names none, as one of a
          // kind registered after the state's, or its node's managers only starting): on no node
          // until an event of the selection names it (SlctCallback::placeOnNamedNode). As an
          // error it would give up the whole selection, and its aggregate would never get its
          // constituents.
          droma_trace(TR_INFO, 1, 1718, "makeResource: fixed constituent %s of %s on no node until an event names it",
                      text(pRsrc->getName(true)), text(container->getName(true)));
        } else if (on == nullptr) {
          pError = pkgError(107, 58, "makeResource", __LINE__, __FILE__, nullptr);
        } else if (created) {
          on->addNewResource(r);
          r->setNode(on);
        }
      } else if (t != RMC_TYPE_FLOATING && t != RMC_TYPE_CONCURRENT) {
        pError = pkgError(106, 57, "makeResource", __LINE__, __FILE__, nullptr, type);
      }
    }
  }
}

void informUnlockedTrees(DaemonContext& context, ObjList& trees) {
  ObjList unlocked;
  for (void* t : trees) {
    auto* root = static_cast<Root*>(t);
    if (root->isLock()) {
      root->decRef(false);
    } else {
      unlocked.push_back(root);
    }
  }
  trees.clear();
  informTrees(context, unlocked);
}

void makeResource(DROMA& droma, const zq_resource_handle_t* rsrcHndl, ClassInfo* pInfo, const char* rsrcName,
                  ResBase* container, int type, const zq_array_t* nodeIdAry, ResBase*& pRsrc, cu_error_t*& pError) {
  ObjList trees;
  makeResourceDeferred(droma, rsrcHndl, pInfo, rsrcName, container, type, nodeIdAry, pRsrc, pError, trees);
  informUnlockedTrees(droma.context(), trees);
}
