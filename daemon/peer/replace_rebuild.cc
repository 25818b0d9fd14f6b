// The model of a replaced policy on a lead that stays up: the old objects dropped, the new ones
// built from the registry as at start and handed to the engine.
#include <unordered_set>
#include <vector>

#include "daemon/core/control_points.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"
#include "daemon/core/tavelun_rmcp.h"
#include "daemon/peer/replace_config.h"

namespace {

using Doomed = std::unordered_set<const void*>;

// Takes every object of the list off it (the default equivalency and the objects keep() refuses
// stay).
template <typename Keep>
std::vector<ResBase*> takeAll(DROMA& d, Lists list, Keep keep) {
  std::vector<ResBase*> taken, kept;
  for (ResBase* o = d.getFirst(list, true); o != nullptr; o = d.getNext(list, true)) {
    (keep(o) ? kept : taken).push_back(o);
  }
  for (ResBase* o : kept) d.enqueue(list, o);
  return taken;
}

// The objects that stay no longer name one that goes.
void forgetDoomed(DROMA& d, const Doomed& doomed) {
  static constexpr ObjChg_t kKinds[] = {TGTS_OF, SRC_OF, EQUIVS, RG_ALLOWEDNODES, RG_EXCLUDEDNODES, MBRS};
  for (Lists list : {LISTNODE, LISTRSRC, LISTTEMPRSRC, LISTEQU}) {
    for (ResBase* o : d.snapshot(list)) {
      if (doomed.count(o) != 0) continue;
      o->lock();
      for (ObjChg_t kind : kKinds) {
        ObjList* held = o->getPtr(kind, true, true);
        if (held == nullptr) continue;
        held->remove_if([&](void* p) { return doomed.count(p) != 0; });
        if (held->empty()) o->setPtr(kind, nullptr, true, false);
      }
      o->unlock();
    }
  }
  for (ResBase* o : d.snapshot(LISTRSRC)) {
    if (doomed.count(o) != 0) d.removeThis(LISTRSRC, o);
  }
}

// The class control point of the list's class the framework serves, when it is one of cls.
qopl_rmf2v::RMRccp* classPoint(DROMA* droma, ControlPoints& points, ControlClass cls, Lists list) {
  if (droma == nullptr || droma->context().pRmcp == nullptr) return nullptr;
  return points.ofClass(cls, droma->context().pRmcp->findRccpById(droma->getDROMAclass(list)));
}

}  // namespace

// Every object that goes is first unlinked from the others while all still live; then they are
// destroyed, dependents first (relationships, resources with the objects that stand for groups,
// groups, equivalencies), so that no destructor follows a link to a freed object.
void ReplaceConfig::removeAllObjects() {
  droma_trace(TR_INFO, 1, 1385, "ReplaceConfig:removeAllObjects() entered");
  DROMA& d = *its_pDROMA;
  Equivalency* keep = d.getDefaultEqu();
  auto stays = [&](ResBase* o) { return o == keep; };
  std::vector<ResBase*> relationships = takeAll(d, LISTMGDREL, [](ResBase*) { return false; });
  std::vector<ResBase*> resources = takeAll(d, LISTMGDRSRC, [](ResBase*) { return false; });
  std::vector<ResBase*> groups = takeAll(d, LISTRG, stays);  // equivalencies among them
  takeAll(d, LISTEQU, stays);
  Doomed doomed(relationships.begin(), relationships.end());
  doomed.insert(resources.begin(), resources.end());
  doomed.insert(groups.begin(), groups.end());
  for (ResBase* g : groups) {
    Resource* rep = static_cast<RG*>(g)->getRGToRsrc(false);
    if (rep != nullptr && doomed.insert(rep).second) resources.push_back(rep);
  }
  forgetDoomed(d, doomed);
  for (ResBase* o : relationships) {
    o->cleanupResBase();
    static_cast<ManagedRelationship*>(o)->cleanupManagedRel();
  }
  for (ResBase* o : resources) {
    auto* r = static_cast<Resource*>(o);
    ObjList* constituents = r->getPtr(MBRS, false, false);
    for (void* c : constituents ? *constituents : ObjList()) {
      if (doomed.count(c) == 0) static_cast<ResBase*>(c)->setAggregate(nullptr);
    }
    delete constituents;
    r->setPtr(MBRS, nullptr, false, false);
    r->setAwait(false);
    r->cleanupResBase();
    r->cleanupResource();
  }
  for (ResBase* o : groups) {
    o->cleanupResBase();
    static_cast<RG*>(o)->cleanupRg();
    if (o->getKind() == EQUIVALENCY) static_cast<Equivalency*>(o)->cleanupEq();
  }
  for (ResBase* o : relationships) delete o;
  for (ResBase* o : resources) {
    auto* r = static_cast<Resource*>(o);
    if (RG* group = r->RsrcToRG()) group->setRGToRsrc(nullptr);
    r->setRsrcToRG(nullptr);
    delete r;
  }
  for (ResBase* o : groups) delete o;
  // The trees of the groups that went: a rebuild must not hand them to the engine.
  for (ResBase* root : d.snapshot(LISTROOT)) {
    if (static_cast<Root*>(root)->getBase() == nullptr) delete root;
  }
  droma_trace(TR_INFO, 1, 1386, "ReplaceConfig:removeAllObjects() leaving");
}

void ReplaceConfig::createNewRsrc() {
  droma_trace(TR_INFO, 1, 1387, "ReplaceConfig:createNewRsrc() started");
  if (ControlPoints* points = its_Context.controlPoints) {
    qopl_rmf2v::RMRccp* control = classPoint(its_pDROMA, *points, ControlClass::DROMA_CONTROL, LISTDROMACNTRL);
    // Equivalencies first: groups and resources name them, relationships name both.
    static constexpr struct {
      ControlClass cls;
      Lists list;
    } kBuilds[] = {{ControlClass::EQUIVALENCY, LISTEQU},
                   {ControlClass::RESOURCE_GROUP, LISTRG},
                   {ControlClass::MANAGED_RESOURCE, LISTMGDRSRC},
                   {ControlClass::MANAGED_RELATIONSHIP, LISTMGDREL}};
    for (const auto& build : kBuilds) {
      qopl_rmf2v::RMRccp* rccp = classPoint(its_pDROMA, *points, build.cls, build.list);
      if (rccp != nullptr) points->buildAll(build.cls, rccp);
    }
    if (control != nullptr) points->readControlSettingsOf(control);
  }
  for (ResBase* root : its_pDROMA->snapshot(LISTROOT)) {
    droma_trace(TR_INFO, 1, 1388, "ReplaceConfig:createNewRsrc.. sending rsrc tree to engine  pRoot- %p",
                static_cast<void*>(root));
    if (EngineQueue* queue = its_Context.engineQueue) queue->invokeZOLM(DEFINE_TREE, true, root);
  }
  its_pDROMA->setNewCfgInit(0);
  droma_trace(TR_INFO, 1, 1389, "ReplaceConfig:createNewRsrc() leaving");
}
