/*
 * Builds test objects with their constructors and then links them by hand: a handle comes from one
 * shared counter, the object is created, and name, node, group and root are set on it. Resources
 * enter a group through join, while nest and relate act on the resource that represents a group.
 * Nodes and groups must exist before whatever refers to them.
 */
#include "daemon/bridge/tests/tree_model.h"

#include "daemon/core/droma.h"

namespace bridge_test {

TreeModel::TreeModel(DROMA& droma) : droma(droma) {
  // Each class is entered under both its number and its name, and both entries point at this
  // model's own members.
  for (ClassInfo* c : {&testClass, &appClass, &ipClass}) {
    droma.mapInsert(c->getClassId(), c);
    droma.mapInsert(std::string(c->getClsName()), c);
  }
  appClass.setAttrName(4);  // the classes of floating resources have aggregates
  ipClass.setAttrName(4);
}

// The counter rises before use, so the first handle gets 1 and no two share a number, whatever
// their class. All carry 0x101, the value node() passes for its first node, so a resource's real
// place comes from setNode, not from its handle.
zq_resource_handle_t TreeModel::nextHandle(uint16_t cls, bool fixedHandle) {
  return cu_make_resource_handle_1(cls, 1, 0x101, ++seq_, fixedHandle);
}

Node* TreeModel::node(const char* name) {
  ++nodes_;
  zq_resource_handle_t h = nextHandle(1, true);
  return new Node(&droma, name, nodes_, 0x100 + nodes_, &h, nullptr, RMC_OPSTATE_ONLINE);
}

Equivalency* TreeModel::equivalency(const char* name, const std::vector<ResBase*>& members) {
  zq_resource_handle_t h = nextHandle(20);
  auto* e = new Equivalency(&droma, &h, name, "NRV.PeerNode", nullptr, ANY, 1, nullptr, nullptr);
  for (ResBase* m : members) e->addMbr(m);
  return e;
}

RG* TreeModel::group(const char* name, ResBase* allowed, uint32_t nominal, uint32_t location, uint32_t priority) {
  zq_resource_handle_t h = nextHandle(17);
  zq_resource_handle_t an = allowed != nullptr ? *allowed->getRsrcHndl() : zq_resource_handle_t{};
  return new RG(&droma, &h, allowed != nullptr ? &an : nullptr, name, location, priority,
                static_cast<rmc_opstate_t>(nominal), nullptr, allowed, nullptr, nullptr);
}

// Without a group, the group name and managed handle are passed as null; the node is dereferenced
// and must be given.
ModelResource* TreeModel::fixed(const char* name, RG* in, Node* on, ClassInfo& cls) {
  zq_resource_handle_t h = nextHandle(cls.getClassId(), true);
  zq_resource_handle_t mgd = nextHandle(18);
  auto* r = new ModelResource(&droma, in ? in->getName(true) : nullptr, in ? &mgd : nullptr, &h, 1, &cls, RESOURCE, nullptr, false,
                         ORDEREDPOLICY, nullptr, nullptr);
  r->setName(name);
  r->setNode(on);
  on->addResource(r);
  join(r, in);
  return r;
}

void TreeModel::join(Resource* r, RG* in) {
  r->setValid(true, false);
  // Constituents of a floating resource stop here: they become valid but join no group themselves.
  if (in == nullptr) return;
  r->setRG(in);
  r->setRoot(in->getRoot());
  in->chgResinList(CHG_ADD, MBRS, r, false, false);
}

Resource* TreeModel::floating(const char* name, RG* in, const std::vector<Node*>& nodes, ClassInfo& cls,
                              bool nodeIds) {
  zq_resource_handle_t h = nextHandle(cls.getClassId());
  zq_resource_handle_t mgd = nextHandle(18);
  auto* r = new Resource(&droma, in ? in->getName(true) : nullptr, in ? &mgd : nullptr, &h, 1, &cls, RESOURCE, nullptr, false,
                         ORDEREDPOLICY, nullptr, nullptr);
  r->setName(name);
  r->setType(RMC_TYPE_FLOATING);
  zq_array_t* ids = zq_alloc_array(static_cast<uint32_t>(nodes.size()));
  for (size_t i = 0; i < nodes.size(); ++i) ids->elems[i].val_uint64 = nodes[i]->getNodeID();
  if (nodeIds) r->setNodeList(ids);
  zq_free_value(ZQ_UINT64_ARRAY, zq_value_t{.ptr_array = ids});
  // Two nodes give three resources of one name: the aggregate and a constituent on each node,
  // linked in both directions. Only the aggregate joins the group.
  for (Node* n : nodes) {
    Resource* c = fixed(name, nullptr, n, cls);
    Aggregate::modifyConstituents(r, c, Aggregate::ADD);
    c->setAggregate(r);
  }
  join(r, in);
  return r;
}

void TreeModel::nest(RG* child, RG* parent) {
  // The parent's member list takes the child's representing resource, not the group object, so
  // both get the parent as their group.
  Resource* rep = child->getRGToRsrc(false);
  zq_resource_handle_t mgd = nextHandle(18);
  rep->chgMgdRes(&mgd, 0, ORDEREDPOLICY, nullptr, nullptr, nullptr);
  rep->setRG(parent);
  child->setRG(parent);
  child->setParent(parent);
  child->switchTree(parent->getRoot(), false);
  parent->chgResinList(CHG_ADD, MBRS, rep, false, false);
}

ManagedRelationship* TreeModel::relate(ResBase* source, uint32_t kind, uint32_t condition,
                                      const std::vector<ResBase*>& targets) {
  // Any source that is not a group must be a Resource, as the cast checks nothing.
  Resource* from = source->getKind() == RESGROUP ? static_cast<RG*>(source)->getRGToRsrc(false)
                                                 : static_cast<Resource*>(source);
  ManagedRelationship* rel = nullptr;
  zq_resource_handle_t h = nextHandle(19);
  droma.createRelObj(&h, from->getRsrcHndl(), nullptr, kind, condition, "rel", nullptr,
                      new ObjList(targets.begin(), targets.end()), from, rel, false);
  return rel;
}

}  // namespace bridge_test
