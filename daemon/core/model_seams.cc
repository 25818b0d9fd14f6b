// Least bodies of the model operations the RMC event callbacks and the rebuild call, until the
// changes reported through RMC and the definition changes come (they replace this file): membership, aggregate and name changes applied to the model only, without an
// update object; the registry rewrites of members, targets and allowed nodes are not made.
#include "daemon/bridge/zolmq.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/worker.h"

namespace {

const char* nameOf(ResBase* o) { return o && o->getName(true) ? o->getName(true) : ""; }

// A name change reaches only an object the engine knows: the name, then MODIFY_ATTRIBUTES.
void rename(ResBase* object, const char* name) {
  if (name == nullptr || !object->isTouched()) {
    droma_trace(TR_INFO, 2, 1651, "RMCUpd() name of %s: ignored, the engine does not know it", nameOf(object));
    return;
  }
  object->modifyName(name);
  object->setModified(1);
  if (gpZOLMQ != nullptr) gpZOLMQ->enqueue(new ResWork(object, MODIFY_ATTRIBUTES), false);
}

}  // namespace

void Resource::RMCUpd(chgd_t chg, Equivalency* equ) {
  droma_trace(TR_INFO, 1, 1652, "Resource::RMCUpd() %s %s of %s", getChgName(chg), nameOf(this),
              equ != nullptr ? nameOf(equ) : "(itself)");
  if (equ != nullptr) {
    chg == CHG_ADD ? equ->addMbr(this) : equ->removeMbr(this);  // the removal may delete this object
    return;
  }
  if (chg != CHG_ADD) setValid(false, false);
}

void Resource::RMCUpd(chgd_t chg, Resource* aggregate) {
  droma_trace(TR_INFO, 1, 1653, "Resource::RMCUpd() %s %s aggregate %s", getChgName(chg), nameOf(this),
              aggregate != nullptr ? nameOf(aggregate) : "None");
  if (Resource* current = getAggregate(); current != nullptr && current != aggregate) {
    current->chgResinList(CHG_REMOVE, MBRS, this, false, true);
    setAggregate(nullptr);
  }
  if (chg == CHG_DELETE || aggregate == nullptr) {
    if (Resource* current = getAggregate()) current->chgResinList(CHG_REMOVE, MBRS, this, false, true);
    setAggregate(nullptr);
    return;
  }
  Aggregate::modifyConstituents(aggregate, this, Aggregate::ADD);
  setAggregate(aggregate);
}

void Resource::RMCUpd(chgd_t, const char* name) { rename(this, name); }

void Node::RMCUpd(chgd_t, const char* name) { rename(this, name); }

cu_error_t* Equivalency::setAttrMbrs(ObjList* mbrs, bool, bool) {
  droma_trace(TR_INFO, 1, 1655, "Equivalency::setAttrMbrs() %s: %zu members not written", nameOf(this),
              mbrs ? mbrs->size() : 0);
  return nullptr;
}

cu_error_t* ManagedRelationship::setAttrTgts(ObjList* tgts, bool, bool) {
  droma_trace(TR_INFO, 1, 1656, "ManagedRelationship::setAttrTgts() %s: %zu targets not written", nameOf(this),
              tgts ? tgts->size() : 0);
  return nullptr;
}

cu_error_t* RG::altNodeAttr(bool, bool) {
  droma_trace(TR_INFO, 1, 1657, "RG::altNodeAttr() %s: AllowedNode not written", nameOf(this));
  return nullptr;
}
