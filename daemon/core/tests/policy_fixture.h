// Test support: small policies built directly in the model (on a ModelWorld or SessionWorld):
// nodes, groups on an allowed-node equivalency, managed resources, nested groups and
// relationships, with the class records they need.
//
// Threads: the test's thread only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "daemon/core/class_info.h"
#include "daemon/core/droma.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"
#include "daemon/core/tests/daemon_world.h"
#include "platform/cu/cu_error.h"

namespace zq::testing {

// The class ids of the fixture's classes (those of worldOfNodes).
constexpr uint16_t kGroupClass = 17, kMgdRsrcClass = 18, kMgdRelClass = 19, kEquClass = 20;
constexpr uint16_t kAppClass = 32, kTestClass = 48;

inline zq_resource_handle_t handleOf(uint16_t cls, uint64_t seq, bool fixed = false, uint16_t node = 1) {
  return cu_make_resource_handle_1(cls, node, 0x100 + node, seq, fixed);
}

class PolicyFixture {
 public:
  explicit PolicyFixture(DROMA& droma) : droma_(droma) {
    for (ClassInfo* c : {&peerNode, &groupCls, &mgdRsrcCls, &mgdRelCls, &equCls}) {
      c->setMyClass(c != &peerNode);
      keep(c);
    }
    for (ClassInfo* c : {&app, &test}) keep(c);
    app.setAttrName(4);  // AggregateResource: the class has aggregates
    droma.setDROMAclass(LISTNODE, 1);
    droma.setDROMAclass(LISTRG, kGroupClass);
    droma.setDROMAclass(LISTMGDRSRC, kMgdRsrcClass);
    droma.setDROMAclass(LISTMGDREL, kMgdRelClass);
    droma.setDROMAclass(LISTEQU, kEquClass);
    droma.setHasClsInfo(true);
  }
  // The model goes before the class records it points to.
  ~PolicyFixture() { sweepModel(droma_); }
  PolicyFixture(const PolicyFixture&) = delete;
  PolicyFixture& operator=(const PolicyFixture&) = delete;

  Node* node(unsigned number) {
    zq_resource_handle_t h = cu_make_resource_handle_1(1, static_cast<uint16_t>(number), 0x100 + number, 1, true);
    auto* n = new Node(&droma_, ("node" + std::to_string(number)).c_str(), number, 0x100 + number, &h, nullptr,
                       RMC_OPSTATE_ONLINE);
    if (Equivalency* all = droma_.getDefaultEqu()) all->addMbr(n);
    return n;
  }
  // The default equivalency of all nodes, as the start-up makes it.
  Equivalency* allNodes() {
    if (droma_.getDefaultEqu() == nullptr) {
      auto* e = new Equivalency(&droma_, nullptr, "defaultNodeList", "NRV.PeerNode", nullptr, ANY, 1, nullptr, nullptr);
      e->setDROMAObj(true);
      droma_.setDefaultEqu(e);
    }
    return droma_.getDefaultEqu();
  }
  RG* group(const char* name, uint64_t seq, uint32_t priority = 0, uint32_t location = NO_LOCATION) {
    zq_resource_handle_t h = handleOf(kGroupClass, seq);
    return new RG(&droma_, &h, nullptr, name, location, priority, RMC_OPSTATE_OFFLINE, nullptr, allNodes(), nullptr, nullptr);
  }
  // A managed resource of class info in group g (none: outside any group).
  Resource* resource(const char* name, uint64_t seq, RG* g, ClassInfo* info = nullptr, bool fixed = false) {
    if (info == nullptr) info = &test;
    zq_resource_handle_t h = handleOf(info->getClassId(), seq, fixed);
    zq_resource_handle_t mgd = handleOf(kMgdRsrcClass, seq);
    auto* r = new Resource(&droma_, g ? g->getName(true) : nullptr, g ? &mgd : nullptr, &h, 0, info, RESOURCE, nullptr, false,
                           ORDEREDPOLICY, nullptr, nullptr);
    r->setName(name);
    r->setType(fixed ? RMC_TYPE_FIXED : RMC_TYPE_FLOATING);
    if (g != nullptr) {
      r->setRG(g);
      r->setRoot(g->getRoot());
      g->chgResinList(CHG_ADD, MBRS, r, false, false);
    }
    return r;
  }
  // Places child into parent as its member (what the definition of a managed resource for a
  // group does).
  static void nest(RG* child, RG* parent) {
    Resource* rep = child->getRGToRsrc(false);
    zq_resource_handle_t mgd = handleOf(kMgdRsrcClass, 5000 + reinterpret_cast<uintptr_t>(child) % 100000);
    rep->chgMgdRes(&mgd, 0, ORDEREDPOLICY, nullptr, nullptr, nullptr);
    rep->setRG(parent);
    child->setRG(parent);
    child->setParent(parent);
    child->switchTree(parent->getRoot(), false);
    parent->chgResinList(CHG_ADD, MBRS, rep, false, false);
  }
  // A relationship from src (a group stands as its member object) to the targets.
  ManagedRelationship* rel(ResBase* src, uint32_t type, uint32_t cond, std::initializer_list<ResBase*> to,
                           const char* name = nullptr) {
    auto* source = static_cast<Resource*>(asMember(src));
    auto* targets = new ObjList();
    for (ResBase* t : to) targets->push_back(asMember(t));
    ManagedRelationship* r = nullptr;
    cu_rel_error_1(droma_.createRelObj(nullptr, source->getRsrcHndl(), nullptr, type, cond, name, nullptr, targets,
                                       source, r, false));
    return r;
  }
  // A group or equivalency stands as its member object; anything else as itself.
  static ResBase* asMember(ResBase* o) {
    if (o->getKind() == RESGROUP || o->getKind() == EQUIVALENCY) return static_cast<RG*>(o)->getRGToRsrc(false);
    return o;
  }

  ClassInfo peerNode{1, 0x2000, "NRV.PeerNode"};
  ClassInfo groupCls{kGroupClass, 0x4000, "NRV.ResourceGroup"};
  ClassInfo mgdRsrcCls{kMgdRsrcClass, 0x4000, "NRV.ManagedResource"};
  ClassInfo mgdRelCls{kMgdRelClass, 0x4000, "NRV.ManagedRelationship"};
  ClassInfo equCls{kEquClass, 0x4000, "NRV.Equivalency"};
  ClassInfo app{kAppClass, 0x8004, "NRV.Application"};
  ClassInfo test{kTestClass, 0x8204, "NRV.Test"};

 private:
  void keep(ClassInfo* c) {
    droma_.mapInsert(c->getClassId(), c);
    droma_.mapInsert(std::string(c->getClsName()), c);
  }
  DROMA& droma_;
};

}  // namespace zq::testing
