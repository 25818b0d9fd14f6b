// Dynamic relationship verification: when the nodes a resource can run on shrink, the
// configuration problems of its groups and relationships are found again and marked.
#include <algorithm>

#include "daemon/core/droma_trace.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"

namespace {

bool holds(const ObjList& list, void* entry) { return std::find(list.begin(), list.end(), entry) != list.end(); }

// A problem is added once and removed wholly.
void mark(ResBase* o, ResKind kind, uint32_t id, bool on) {
  if (o->hasConfigProblem(id) != on) o->setConfigValidity(kind, id, on);
}

RG* parentOf(RG* g) { return g->getParent() != g ? g->getParent() : nullptr; }

// The nodes of the resource that lie in the allowed nodes of its group and of every group above,
// up to the first group without allowed nodes.
ObjList usableNodes(ResBase* resource, const ObjList& nodes) {
  ObjList usable = nodes;
  for (RG* g = resource->getRG(); g != nullptr; g = parentOf(g)) {
    ObjList* allowed = g->getPtr(ALLOWEDNODES, false, false);
    if (allowed == nullptr) break;
    usable.remove_if([&](void* n) { return !holds(*allowed, n); });
    delete allowed;
  }
  return usable;
}

// The nodes of sourceNodes that the targets with a node list hold, one per target in order,
// consecutive repeats removed; then 174 and 175 by the relationship's type.
void checkPartners(ManagedRelationship* rel, const ObjList& sourceNodes, const ObjList& usable) {
  ObjList common;
  for (void* t : takeCopy(rel->getPtr(MBRS, false, false))) {
    ObjList targetNodes = takeCopy(static_cast<ResBase*>(t)->getPtr(NODELIST, false, false));
    if (targetNodes.empty()) continue;
    for (void* n : sourceNodes) {
      if (holds(targetNodes, n)) common.push_back(n);
    }
  }
  common.unique();
  uint32_t type = rel->getRelType().Rel;
  if ((type == COLLOCATE || type == DEPENDSON) && common.empty()) mark(rel, RELATIONSHIP, 174, true);
  common.remove_if([&](void* n) { return !holds(usable, n); });
  if (type == ANTICOLLOCATE && common.size() == 1) mark(rel, RELATIONSHIP, 175, true);
}

}  // namespace

void ResBase::dynVerifyRel() {
  ObjList nodes = takeCopy(getPtr(NODELIST, false, false));
  if (nodes.empty()) return;
  upRef(false, false);  // a relationship undefined below may release this resource's last link
  ObjList usable = usableNodes(this, nodes);
  droma_trace(TR_INFO, 2, 890, "ResBase::dynVerifyRel() %s: %zu nodes, %zu usable", nameText(),
              nodes.size(), usable.size());
  if (RG* own = getRG()) {
    if (usable.empty()) {
      mark(own, RESGROUP, 173, true);
      for (RG* g = own; g != nullptr; g = parentOf(g)) mark(g, RESGROUP, 176, true);
    } else {
      mark(own, RESGROUP, 173, false);
    }
  }
  for (void* r : takeCopy(getPtr(SRC_OF, false, false))) checkPartners(static_cast<ManagedRelationship*>(r), nodes, usable);
  for (void* r : takeCopy(getPtr(TGTS_OF, false, false))) {
    auto* rel = static_cast<ManagedRelationship*>(r);
    Resource* source = rel->getSource();
    if (source == nullptr) {
      // Undefined first, so that no list keeps it when it goes.
      droma_trace(TR_INFO, 1, 891, "ResBase::dynVerifyRel() relationship %p without source undefined", r);
      rel->objUnDef(false);
      continue;
    }
    ObjList sourceNodes = takeCopy(source->getPtr(NODELIST, false, false));
    if (!sourceNodes.empty() && rel->hasPtr(MBRS, false)) checkPartners(rel, sourceNodes, usable);
  }
  decRef(false);
}
