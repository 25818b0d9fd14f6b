// The registry halves of definition changes on small policies: a group's undefinition cascade
// with its Target rewrites, the registry write rule (no Repl, refusals, RMC, failures), the
// shared empty array, the MemberOf rewrite in an update of its own; and the model's allowed-node
// problems and count moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/core/registry_write.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/tests/policy_fixture.h"
#include "daemon/core/tests/registry_recorder.h"

namespace {

using zq::testing::ModelWorld;
using zq::testing::PolicyFixture;
using zq::testing::RegistryRecorder;

std::string seqOf(const zq_resource_handle_t* h) { return std::to_string(cu_get_resource_sequence_1(*h)); }

struct Writer {
  Writer() {
    DROMA::AdmissionStateForTest a;
    a.master = a.joined = a.inCluster = a.inConfig = a.inSession = true;
    world.droma.setAdmissionForTest(a);
    p.allNodes();
    p.node(1);
    p.node(2);
  }
  ModelWorld world;
  PolicyFixture p{world.droma};
  RegistryRecorder reg{world.droma};
};

// G holds A, B and the nested group N with C; H holds X and Y. R1: A -> B (inside G),
// R2: X -> {A, Y} (its targets partly inside), R3: B -> X (its source inside).
struct Cascade : Writer {
  Cascade() {
    g = p.group("G", 1);
    n = p.group("N", 2);
    h = p.group("H", 3);
    a = p.resource("A", 10, g);
    b = p.resource("B", 11, g);
    PolicyFixture::nest(n, g);
    c = p.resource("C", 12, n);
    x = p.resource("X", 13, h);
    y = p.resource("Y", 14, h);
    r1 = p.rel(a, STARTAFTER, NOCONDITION, {b}, "r1");
    r2 = p.rel(x, STARTAFTER, NOCONDITION, {a, y}, "r2");
    r3 = p.rel(b, STARTAFTER, NOCONDITION, {x}, "r3");
    uint64_t seq = 20;
    for (ManagedRelationship* r : {r1, r2, r3}) {
      zq_resource_handle_t hd = zq::testing::handleOf(zq::testing::kMgdRelClass, seq++);
      r->setRsrcHndl(&hd);
    }
    reg.define(REG_RESOURCEGROUP, {g->getRsrcHndl(), n->getRsrcHndl(), h->getRsrcHndl()});
    reg.define(REG_MANAGEDRESOURCE, {a->getMgdResHndl(), b->getMgdResHndl(), c->getMgdResHndl(), x->getMgdResHndl(),
                                     y->getMgdResHndl(), n->getRGToRsrc(false)->getMgdResHndl()});
    reg.define(REG_MANAGEDRELATIONSHIP, {r1->getRsrcHndl(), r2->getRsrcHndl(), r3->getRsrcHndl()});
  }
  RG *g, *n, *h;
  Resource *a, *b, *c, *x, *y;
  ManagedRelationship *r1, *r2, *r3;
};

TEST(DefinitionRegistry, UndefiningTheTopGroupDeletesWhatGoesAndKeepsTheTargetsOutside) {
  Cascade w;
  uint64_t before = w.reg.committedVersion();
  UpdObj update(COMMAND_UPD, nullptr, nullptr);
  ASSERT_EQ(daemonContext().gpUpdCtl->bgnUpdate(&update), UPD_OWNED_RC);
  EXPECT_EQ(w.g->delfromReg(true, false, DEL_NONE, nullptr, nullptr), nullptr);
  daemonContext().gpUpdCtl->endUpdate(&update);
  daemonContext().gpUpdCtl->CMDComplete(&update);
  EXPECT_EQ(w.reg.committedVersion(), before + 1);
  std::string nRep = seqOf(w.n->getRGToRsrc(false)->getMgdResHndl());
  EXPECT_EQ(w.reg.lines(), (std::vector<std::string>{
                               "del 2 1", "del 3 10", "del 4 20", "del 3 11", "del 4 22", "del 2 2", "del 3 12",
                               "del 3 " + nRep, "chg 4 21 3={1.14}"}));
  // The model half: the group and what it held go; r2 keeps its target outside.
  w.g->objUnDef(false);
  EXPECT_EQ(w.world.droma.findRsrcByName(LISTRG, "G", nullptr), nullptr);
  EXPECT_EQ(w.world.droma.findRsrcByName(LISTRG, "N", nullptr), nullptr);
  EXPECT_EQ(w.world.droma.getCount(LISTMGDREL), 1);
  ObjList* targets = w.r2->getPtr(MBRS, false, false);
  ASSERT_NE(targets, nullptr);
  EXPECT_EQ(*targets, (ObjList{w.y}));
  delete targets;
}

TEST(DefinitionRegistry, TheWriteRuleAsATable) {
  struct Case {
    const char* what;
    bool master, repl, rmc;
    bool error;
    bool written;
  } cases[] = {
      {"a command on the master", true, true, false, false, true},
      {"Repl clear", true, false, false, false, false},
      {"a command not allowed", false, true, false, true, false},
      {"a reported change not allowed", false, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Writer w;
    RG* g = w.p.group("G", 1);
    Resource* a = w.p.resource("A", 10, g);
    w.reg.define(REG_RESOURCEGROUP, {g->getRsrcHndl()});
    w.reg.define(REG_MANAGEDRESOURCE, {a->getMgdResHndl()});
    DROMA::AdmissionStateForTest s;
    s.master = s.inCluster = s.inConfig = s.inSession = c.master;
    w.world.droma.setAdmissionForTest(s);
    cu_error_t* e = g->delfromReg(c.repl, c.rmc, DEL_NONE, nullptr, nullptr);
    EXPECT_EQ(e != nullptr, c.error);
    if (e != nullptr) {
      EXPECT_NE(e->message.find("2621-013"), std::string::npos) << e->message;
      cu_rel_error_1(e);
    }
    EXPECT_EQ(!w.reg.commitCollected().empty(), c.written);
  }
}

TEST(DefinitionRegistry, AFailingMiddleWriteLeavesRegistryAndModelUnchanged) {
  Cascade w;
  UpdObj update(COMMAND_UPD, nullptr, nullptr);
  ASSERT_EQ(daemonContext().gpUpdCtl->bgnUpdate(&update), UPD_OWNED_RC);
  registryFailAfterForTest(2);
  cu_error_t* e = w.g->delfromReg(true, false, DEL_NONE, nullptr, nullptr);
  registryFailAfterForTest(-1);
  ASSERT_NE(e, nullptr);
  cu_rel_error_1(e);
  EXPECT_TRUE(w.world.droma.getUpdInvalid());
  daemonContext().gpUpdCtl->cancelUpd(&update);  // what the command does with the error
  EXPECT_TRUE(w.reg.commitCollected().empty());
  EXPECT_EQ(w.reg.collected(), 0u);
  EXPECT_NE(w.world.droma.findRsrcByName(LISTRG, "G", nullptr), nullptr);
  EXPECT_EQ(w.world.droma.getCount(LISTMGDREL), 3);
}

TEST(DefinitionRegistry, EmptyTargetAndMembershipListsGoAsTheEmptyArray) {
  Writer w;
  Resource* a = w.p.resource("A", 10, nullptr);
  Resource* b = w.p.resource("B", 11, nullptr);
  ManagedRelationship* r = w.p.rel(a, STARTAFTER, NOCONDITION, {b}, "r");
  zq_resource_handle_t rh = zq::testing::handleOf(zq::testing::kMgdRelClass, 30);
  r->setRsrcHndl(&rh);
  zq_resource_handle_t eh = zq::testing::handleOf(zq::testing::kEquClass, 31);
  auto* e = new Equivalency(&w.world.droma, &eh, "E", "NRV.Test", nullptr, ANY, 1, nullptr, nullptr);
  e->addMbr(a);
  w.reg.define(REG_MANAGEDRELATIONSHIP, {&rh});
  w.reg.define(REG_EQUIVALENCY, {&eh});
  r->updTgt(b, true, false);
  e->updMbr(CHG_DELETE, a, true, false);
  EXPECT_EQ(w.reg.commitCollected(), (std::vector<std::string>{"chg 4 30 3={}", "chg 5 31 4={}"}));
  EXPECT_FALSE(r->hasPtr(MBRS, false));
  EXPECT_EQ(e->getMemberCnt(), 0u);
  EXPECT_EQ(cu_ptr_empty_array, Equivalency::bldArray(nullptr));
}

TEST(DefinitionRegistry, MemberOfIsRewrittenInAnUpdateOfItsOwnThatAlwaysCloses) {
  Writer w;
  RG* g = w.p.group("G", 1);
  Resource* a = w.p.resource("A", 10, g);
  w.reg.define(REG_MANAGEDRESOURCE, {a->getMgdResHndl()});
  a->chgRGName("web");
  EXPECT_EQ(w.reg.lines(), (std::vector<std::string>{"chg 3 10 4=web"}));
  EXPECT_STREQ(a->getRGName(), "web");
  registryFailAfterForTest(0);
  a->chgRGName("db");
  registryFailAfterForTest(-1);
  EXPECT_EQ(w.reg.lines().size(), 1u);
  // The failed write's update was closed: the controller holds no update (the failed write
  // marked updates invalid, so the next command is refused rather than kept waiting).
  const UpdCtl::StateForTest s = daemonContext().gpUpdCtl->stateForTest();
  EXPECT_FALSE(s.inBgn || s.inEnd || s.inCmd || s.hold);
  EXPECT_EQ(s.waiting, 0u);
}

TEST(DefinitionModel, AllowedNodeProblemsAsTheTextsShowThem) {
  Writer w;
  Node* n3 = w.p.node(3);
  RG* outer = w.p.group("outer", 1, 0, COLLOCATED);
  RG* inner = w.p.group("inner", 2);
  PolicyFixture::nest(inner, outer);
  zq_resource_handle_t eh = zq::testing::handleOf(zq::testing::kEquClass, 40);
  auto* empty = new Equivalency(&w.world.droma, &eh, "none", "NRV.PeerNode", nullptr, ANY, 1, nullptr, nullptr);
  inner->setAllowedNode(empty, false);
  EXPECT_EQ(inner->configValidityText(), " Allowed node list is empty.");
  EXPECT_EQ(outer->configValidityText(), " An enclosed resource group is invalid.");
  // Nodes the collocated outer group does not share.
  outer->setAllowedNode(w.world.droma.nodeNum2nodeObj(1), false);
  inner->setAllowedNode(n3, false);
  EXPECT_EQ(inner->configValidityText(), " No common nodes in collocated nested resource groups.");
  inner->setAllowedNode(w.world.droma.nodeNum2nodeObj(1), false);
  EXPECT_EQ(inner->configValidityText(), "");
}

TEST(DefinitionModel, CountsMoveWithGroupsAndMembers) {
  Writer w;
  RG* top = w.p.group("top", 1);
  RG* other = w.p.group("other", 2);
  RG* inner = w.p.group("inner", 3);
  w.p.resource("keep", 9, top, nullptr, true);
  w.p.resource("busy", 8, other, nullptr, true);
  Resource* broken = w.p.resource("broken", 10, inner, nullptr, true);
  broken->setInErrorUnit(true);  // one invalid unit inside the inner group
  PolicyFixture::nest(inner, top);
  Root* topRoot = top->getRoot();
  Root* otherRoot = other->getRoot();
  const int otherInvalid = otherRoot->getInvalidCt();
  EXPECT_EQ(topRoot->getInvalidCt(), 1);
  EXPECT_EQ(otherInvalid, 0);
  // The managed resource that stands for the inner group goes: the group heads a tree of its
  // own, which takes its unit along.
  Resource* rep = inner->getRGToRsrc(false);
  rep->objUnDef(false, DEL_NONE);
  ASSERT_NE(inner->getRoot(), topRoot);
  // The group keeps the object as its daemon-internal member object, in its new tree.
  EXPECT_EQ(inner->getRGToRsrc(false), rep);
  EXPECT_EQ(inner->getRGToRsrc(true), nullptr);
  EXPECT_EQ(rep->getRoot(), inner->getRoot());
  EXPECT_EQ(w.world.droma.findRsrcByRH(LISTMGDRSRC, rep->getRsrcHndl()), nullptr);
  EXPECT_EQ(topRoot->getInvalidCt(), 0);
  EXPECT_EQ(inner->getRoot()->getInvalidCt(), 1);
  EXPECT_EQ(top->getMemberCnt(), 1u);
  // A member with an invalid unit moves to a group of another tree: the unit goes with it, and
  // the group it left counts its own "no members" unit.
  broken->switchRG(other);
  EXPECT_EQ(otherRoot->getInvalidCt(), 1);
  EXPECT_EQ(broken->getRoot(), otherRoot);
  EXPECT_EQ(other->getMemberCnt(), 2u);
  EXPECT_EQ(inner->getMemberCnt(), 0u);
  EXPECT_EQ(inner->getRoot()->getInvalidCt(), 1);
  broken->setInErrorUnit(false);
  EXPECT_EQ(otherRoot->getInvalidCt(), 0);
}

}  // namespace
