// The resource model on one small policy: an equivalency of two nodes, a top group with a nested
// group, a fixed resource and a floating aggregate with two constituents, and a DependsOn from the
// fixed resource to the aggregate (inside the tree) and to a resource outside any group.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "daemon/bridge/zolmq.h"
#include "daemon/core/class_info.h"
#include "daemon/core/config_updates.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/membership.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/tests/policy_fixture.h"
#include "daemon/core/worker.h"
#include "daemon/peer/droma_provider.h"
#include "testing/fake_trace.h"
#include "testing/test_env.h"

namespace {

using zq::testing::ModelWorld;

zq_resource_handle_t handle(uint16_t cls, uint64_t seq, uint16_t node = 1, bool fixed = false) {
  return cu_make_resource_handle_1(cls, node, 0x100 + node, seq, fixed);
}

class Policy : public ::testing::Test {
 protected:
  Policy() {
    daemonContext().pTrace = &trace;
    for (ClassInfo* c : {&testClass, &appClass}) {
      model.droma.mapInsert(c->getClassId(), c);
      model.droma.mapInsert(std::string(c->getClsName()), c);
    }
    appClass.setAttrName(4);  // AggregateResource: the class has aggregates
    n1 = new Node(&model.droma, "n1", 1, 0x101, nullptr, nullptr, RMC_OPSTATE_ONLINE);
    n2 = new Node(&model.droma, "n2", 2, 0x102, nullptr, nullptr, RMC_OPSTATE_ONLINE);
    zq_resource_handle_t eh = handle(20, 1);
    nodes = new Equivalency(&model.droma, &eh, "nodes", "NRV.PeerNode", nullptr, ANY, 1, nullptr, nullptr);
    nodes->addMbr(n1);
    nodes->addMbr(n2);
    top = group("top", 2);
    nested = group("nested", 3);
    nest(nested, top);
    fixedRsrc = resource("top", 4, &testClass, top);
    aggregate = resource("nested", 5, &appClass, nullptr, false);
    aggregate->setType(RMC_TYPE_FLOATING);
    join(aggregate, nested);
    c1 = constituent(6, n1);
    c2 = constituent(7, n2);
    outside = resource(nullptr, 8, &testClass, nullptr);
    model.droma.createRelObj(nullptr, fixedRsrc->getRsrcHndl(), nullptr, DEPENDSON, NOCONDITION, "dep", nullptr,
                             new ObjList{aggregate, outside}, fixedRsrc, dep, false);
  }
  ~Policy() override { daemonContext().pTrace = nullptr; }

  RG* group(const char* name, uint64_t seq) {
    zq_resource_handle_t h = handle(17, seq);
    zq_resource_handle_t an = *nodes->getRsrcHndl();
    return new RG(&model.droma, &h, &an, name, 0, 0, RMC_OPSTATE_OFFLINE, nullptr, nodes, nullptr, nullptr);
  }
  // A group placed into a parent as its member (what the definition of a managed resource for a
  // group does).
  static void nest(RG* child, RG* parent) { zq::testing::PolicyFixture::nest(child, parent); }
  static void join(Resource* r, RG* g) {
    r->setRG(g);
    r->setRoot(g->getRoot());
    g->chgResinList(CHG_ADD, MBRS, r, false, false);
  }
  Resource* resource(const char* rg, uint64_t seq, ClassInfo* info, RG* g, bool fixed = true) {
    zq_resource_handle_t h = handle(info->getClassId(), seq, 1, fixed);
    zq_resource_handle_t mgd = handle(18, seq);
    auto* r = new Resource(&model.droma, rg, g ? &mgd : nullptr, &h, 0, info, RESOURCE, nullptr, false, ORDEREDPOLICY, nullptr,
                           nullptr);
    if (g != nullptr) join(r, g);
    return r;
  }
  Resource* constituent(uint64_t seq, Node* node) {
    Resource* c = resource(nullptr, seq, &appClass, nullptr);
    c->setNode(node);
    node->addResource(c);
    Aggregate::modifyConstituents(aggregate, c, Aggregate::ADD);
    c->setAggregate(aggregate);
    return c;
  }
  Root* root() { return top->getRoot(); }
  bool valid() { return root()->isValid(); }
  // Trees collected for an object, as tree pointers (their references given back).
  static std::vector<Root*> treesOf(ResBase* o) {
    ObjList trees;
    o->getTrees(trees, nullptr);
    std::vector<Root*> out;
    for (void* t : trees) out.push_back(static_cast<Root*>(t));
    for (Root* r : out) r->decRef(false);
    return out;
  }
  size_t underflows() {
    size_t n = 0;
    for (const auto& e : trace.entries()) {
      if (e.id != 241) continue;
      ++n;
      ADD_FAILURE() << e.text;
    }
    return n;
  }

  zq::testing::FakeTrace trace{"_KPZ"};
  ModelWorld model;
  ClassInfo testClass{48, 0x8204, "NRV.Test"};
  ClassInfo appClass{32, 0x8004, "NRV.Application"};
  Node* n1;
  Node* n2;
  Equivalency* nodes;
  RG* top;
  RG* nested;
  Resource* fixedRsrc;
  Resource* aggregate;
  Resource* c1;
  Resource* c2;
  Resource* outside;
  ManagedRelationship* dep = nullptr;
};

TEST_F(Policy, TheTreeIsValidOnceEveryPartIs) {
  EXPECT_TRUE(valid());
  EXPECT_EQ(nested->getRoot(), root());
  EXPECT_EQ(aggregate->getRoot(), root());
  EXPECT_EQ(dep->getSupporterCnt(), 2u);
  EXPECT_EQ(dep->getInvalidCnt(), 0);
  EXPECT_STREQ(nested->getTopGroup(), "top");
  EXPECT_EQ(model.droma.getCount(LISTROOT), 2);  // the top group's and the equivalency's: the nested one went
  EXPECT_EQ(underflows(), 0u);
}

TEST_F(Policy, ValidityFollowsNodesConstituentsSupportersAndErrors) {
  struct Step {
    const char* what;
    std::function<void()> undo;
  };
  auto check = [&](const char* what, std::function<void()> breakIt, std::function<void()> mend) {
    breakIt();
    EXPECT_FALSE(valid()) << what;
    mend();
    EXPECT_TRUE(valid()) << what;
  };
  check("no allowed nodes", [&] { nodes->removeMbr(n1), nodes->removeMbr(n2); },
        [&] { nodes->addMbr(n1), nodes->addMbr(n2); });
  check("an aggregate without constituents",
        [&] { aggregate->chgResinList(CHG_REMOVE, MBRS, c1, false, true), aggregate->chgResinList(CHG_REMOVE, MBRS, c2, false, true); },
        [&] { aggregate->chgResinList(CHG_ADD, MBRS, c1, false, false), aggregate->chgResinList(CHG_ADD, MBRS, c2, false, false); });
  check("a resource in error", [&] { fixedRsrc->setInErrorUnit(true); }, [&] { fixedRsrc->setInErrorUnit(false); });
  check("a relationship in error", [&] { dep->setInErrorUnit(true); }, [&] { dep->setInErrorUnit(false); });
  // One usable supporter keeps the relationship valid; none makes its source's group invalid.
  dep->updTgts(new ObjList{aggregate});
  EXPECT_TRUE(valid());
  aggregate->chgResinList(CHG_REMOVE, MBRS, c1, false, true);
  aggregate->chgResinList(CHG_REMOVE, MBRS, c2, false, true);
  EXPECT_EQ(dep->getInvalidCnt(), 1);
  aggregate->chgResinList(CHG_ADD, MBRS, c1, false, false);
  EXPECT_EQ(dep->getInvalidCnt(), 0);
  EXPECT_TRUE(valid());
  EXPECT_EQ(underflows(), 0u);
}

// Every count, and the tree's validity, depends only on which changes are applied, not on the
// order that led there; undoing everything gives the start back.
TEST_F(Policy, CountsAreAFunctionOfTheAppliedChanges) {
  struct Change {
    std::function<void()> apply, undo;
  };
  std::vector<Change> changes = {
      {[&] { nodes->removeMbr(n1); }, [&] { nodes->addMbr(n1); }},
      {[&] { nodes->removeMbr(n2); }, [&] { nodes->addMbr(n2); }},
      {[&] { aggregate->chgResinList(CHG_REMOVE, MBRS, c1, false, true); },
       [&] { aggregate->chgResinList(CHG_ADD, MBRS, c1, false, false); }},
      {[&] { aggregate->chgResinList(CHG_REMOVE, MBRS, c2, false, true); },
       [&] { aggregate->chgResinList(CHG_ADD, MBRS, c2, false, false); }},
      {[&] { top->chgResinList(CHG_REMOVE, MBRS, fixedRsrc, false, true); },
       [&] { top->chgResinList(CHG_ADD, MBRS, fixedRsrc, false, false); }},
      {[&] { fixedRsrc->setInErrorUnit(true); }, [&] { fixedRsrc->setInErrorUnit(false); }},
      {[&] { aggregate->setInErrorUnit(true); }, [&] { aggregate->setInErrorUnit(false); }},
      {[&] { dep->setInErrorUnit(true); }, [&] { dep->setInErrorUnit(false); }},
  };
  auto snapshot = [&] {
    return std::vector<int64_t>{root()->getInvalidCt(), valid(), top->getInvalidCt(), top->getMemberCnt(),
                                nested->getInvalidCt(), nested->getMemberCnt(), nodes->getInvalidCt(),
                                nodes->getMemberCnt(), aggregate->getInvalidCnt(), aggregate->getMemberCnt(),
                                dep->getInvalidCnt(), dep->getMemberCnt()};
  };
  const auto start = snapshot();
  std::map<unsigned, std::vector<int64_t>> seen{{0u, start}};
  unsigned applied = 0;
  std::mt19937 random(34);
  for (int step = 0; step < 400; ++step) {
    unsigned k = random() % changes.size();
    if (applied & (1u << k)) {
      changes[k].undo();
    } else {
      changes[k].apply();
    }
    applied ^= 1u << k;
    auto [it, fresh] = seen.emplace(applied, snapshot());
    if (!fresh) {
      ASSERT_EQ(snapshot(), it->second) << "step " << step << " changes 0x" << std::hex << applied;
    }
  }
  for (unsigned k = 0; k < changes.size(); ++k) {
    if (applied & (1u << k)) changes[k].undo();
  }
  EXPECT_EQ(snapshot(), start);
  EXPECT_TRUE(valid());
  EXPECT_EQ(underflows(), 0u);
}

TEST_F(Policy, EveryObjectCollectsItsTreesOnce) {
  RG* other = group("other", 9);
  struct Case {
    const char* what;
    ResBase* object;
    size_t trees;
  } cases[] = {{"node", n1, 2},         {"equivalency", nodes, 2}, {"nested group", nested, 1},
               {"constituent", c1, 1},  {"relationship", dep, 1},  {"outside target", outside, 1},
               {"aggregate", aggregate, 1}};
  for (const Case& c : cases) {
    uint32_t before = root()->getRefCt();
    std::vector<Root*> trees = treesOf(c.object);
    EXPECT_EQ(trees.size(), c.trees) << c.what;
    EXPECT_EQ(std::count(trees.begin(), trees.end(), root()), 1) << c.what;
    if (c.trees == 2) {
      EXPECT_EQ(std::count(trees.begin(), trees.end(), other->getRoot()), 1) << c.what;
    }
    EXPECT_EQ(root()->getRefCt(), before) << c.what;
  }
  // An aggregate object of another stored kind collects nothing.
  zq_resource_handle_t h = handle(32, 50);
  Aggregate plain(&model.droma, nullptr, nullptr, &h, 0, &appClass, AGGREGATE, nullptr, true, ORDEREDPOLICY, nullptr, nullptr);
  EXPECT_TRUE(treesOf(&plain).empty());
}

TEST_F(Policy, LockingAndInformingTheEngine) {
  model.droma.setLogicDeckLoaded();
  auto collect = [&] {
    ObjList trees;
    fixedRsrc->getTrees(trees, nullptr);
    return trees;
  };
  uint32_t refs = root()->getRefCt();
  // The queue does not accept work: nothing goes to the engine, and the marks come off again.
  ObjList trees = collect();
  EXPECT_EQ(model.queue.LockTrees(trees), 1);
  EXPECT_TRUE(root()->isLock());
  EXPECT_TRUE(root()->isDisabled());
  model.queue.informZOLM(trees, true);
  EXPECT_TRUE(trees.empty());
  EXPECT_FALSE(root()->isLock());
  EXPECT_FALSE(root()->isDisabled());
  EXPECT_EQ(root()->getRefCt(), refs);
  EXPECT_TRUE(model.queue.invokedForTest().empty());
  // Accepting work: a valid tree unknown to the engine needs no lock and is defined.
  model.queue.enableForTest();
  model.queue.scriptResultForTest(DEFINE_TREE, RC_OK);
  model.queue.scriptResultForTest(UNLOCK_TREE, RC_OK);
  trees = collect();
  EXPECT_EQ(model.queue.LockTrees(trees), 1);
  EXPECT_FALSE(root()->isLock());
  model.queue.informZOLM(trees, false);
  EXPECT_TRUE(root()->isDefined());
  EXPECT_EQ(model.queue.invokedForTest(), std::vector<zolm_calls_t>{DEFINE_TREE});
  // A defined tree is locked; by the engine's answer.
  struct Case {
    ZOLM_RC rc;
    int result;
    bool locked;
  } cases[] = {{RC_OK, 1, true}, {RC_NOGO, 0, false}, {RC_SNO, 0, false}, {RC_OH_NO, 0, false}};
  for (const Case& c : cases) {
    model.queue.scriptResultForTest(LOCK_TREES, c.rc);
    trees = collect();
    EXPECT_EQ(model.queue.LockTrees(trees), c.result) << c.rc;
    EXPECT_EQ(root()->isLock(), c.locked) << c.rc;
    size_t queued = model.queue.queuedForTest();
    model.queue.informZOLM(trees, true);
    EXPECT_FALSE(root()->isLock()) << c.rc;
    EXPECT_EQ(model.queue.queuedForTest(), queued + 1) << c.rc;  // the change goes to the engine queue
    EXPECT_EQ(root()->getRefCt(), refs + model.queue.queuedForTest()) << c.rc;
  }
  std::vector<zolm_calls_t> calls = model.queue.invokedForTest();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), UNLOCK_TREE), 1);  // only the granted lock
  model.queue.clearScriptForTest();
}

TEST_F(Policy, DefinitionChangesMarkTheTreeChangedOnlyWhenTheyChangeIt) {
  auto changed = [&] {
    bool was = root()->isChanged();
    root()->clearChanged();
    return was;
  };
  changed();
  top->changeRGObj(nullptr, "renamed", 0, 0, RMC_OPSTATE_OFFLINE, nullptr, nullptr, nullptr);
  EXPECT_FALSE(changed());  // a new name alone
  EXPECT_STREQ(top->getTopGroup(), "renamed");
  EXPECT_STREQ(fixedRsrc->getRGName(), "renamed");
  EXPECT_STREQ(nested->getTopGroup(), "renamed");
  top->changeRGObj(nullptr, nullptr, 0, 50, RMC_OPSTATE_OFFLINE, nullptr, nullptr, nullptr);
  EXPECT_TRUE(changed());
  EXPECT_EQ(top->getPriority(), 50u);
  // A group in error is cleared of it by any change, and its unit goes.
  top->setInError(true);
  top->incInvalidCnt(1, false);
  EXPECT_FALSE(valid());
  top->changeRGObj(nullptr, nullptr, 0, 50, RMC_OPSTATE_OFFLINE, nullptr, nullptr, nullptr);
  EXPECT_FALSE(top->getInError());
  EXPECT_TRUE(valid());
  // A relationship that takes another source moves to the source's group and marks its tree.
  Resource* other = resource("nested", 40, &testClass, nested);
  changed();
  dep->changeRelObj(nullptr, nullptr, DEPENDSON, NOCONDITION, nullptr, nullptr, other);
  EXPECT_EQ(dep->getSource(), other);
  EXPECT_EQ(dep->getRG(), nested);
  EXPECT_TRUE(cu_rsrcs_are_same_1(dep->getSourceRH(), other->getRsrcHndl()));
  EXPECT_TRUE(changed());
  EXPECT_FALSE(fixedRsrc->hasPtr(SRC_OF, false));
  dep->changeRelObj(nullptr, nullptr, DEPENDSON, NOCONDITION, "renamed dep", nullptr, nullptr);
  EXPECT_FALSE(changed());  // a new name alone
  dep->modifyRelType(STARTAFTER, true);
  EXPECT_EQ(dep->getRelType().Rel, static_cast<uint32_t>(STARTAFTER));
  EXPECT_EQ(dep->getRelType().Cond, static_cast<uint32_t>(NOCONDITION));
  // A select string alone is a change only when the equivalency then has members.
  auto* empty = new Equivalency(&model.droma, nullptr, "empty", "NRV.Test", nullptr, ANY, 1, nullptr, nullptr);
  EXPECT_FALSE(empty->changeEqObj(nullptr, nullptr, nullptr, "Name==\"x\"", ANY, 1, nullptr, nullptr));
  EXPECT_TRUE(empty->isSelect());
  EXPECT_TRUE(empty->changeEqObj(nullptr, nullptr, nullptr, nullptr, ANY, 2, nullptr, nullptr));
  EXPECT_EQ(underflows(), 0u);
}

TEST(Trees, WhatATreeMustTellTheEngine) {
  ModelWorld model;
  struct Case {
    bool defined, valid, changed, flagged;
    TreeReport_t report;
  } cases[] = {{true, true, true, false, REPORT_CHANGED_TREE}, {true, true, false, true, NO_REPORT},
               {true, false, false, false, REPORT_DELETE_TREE}, {true, false, true, true, REPORT_DELETE_TREE},
               {false, true, true, false, REPORT_DEFINE_TREE}, {false, true, false, true, NO_REPORT},
               {false, false, true, false, NO_REPORT}};
  for (const Case& c : cases) {
    Root root(nullptr);
    root.setDefinedForTest(c.defined);
    root.setValid(c.valid, false);
    if (c.changed) root.setChanged();
    root.setDeleteMe(c.flagged);
    EXPECT_EQ(root.toReport(), c.report) << c.defined << c.valid << c.changed << c.flagged;
    root.setDeleteMe(false);
  }
  // A disabled tree loses the mark, and its lock.
  Root root(nullptr);
  EXPECT_TRUE(root.shouldLock());  // the queue does not accept work
  EXPECT_EQ(root.getRefCt(), 1u);
  root.toReport();
  EXPECT_FALSE(root.isDisabled());
  EXPECT_FALSE(root.isLock());
  EXPECT_EQ(root.getRefCt(), 0u);
}

TEST_F(Policy, DefinedTreesStayUntilTheEngineDeletedThem) {
  RG* other = group("other", 9);
  Root* tree = other->getRoot();
  tree->setDefinedForTest(true);
  other->objUnDef(false);  // the tree's top group goes; the engine still holds the tree
  EXPECT_FALSE(tree->deleteSelf());
  EXPECT_EQ(tree->getBase(), nullptr);
  EXPECT_FALSE(tree->isValid());
  ResWork deleted(tree, DELETE_TREE);
  tree->doZOLMWork(&deleted, false);
  EXPECT_TRUE(tree->isGone());  // handed to the end of the engine sequence
  model.queue.deleteDeferred();  // destroyed there (the leak checker sees it otherwise)
}

TEST_F(Policy, AFlaggedGroupGoesWithTheObjectStandingForIt) {
  zq_resource_handle_t lh = handle(17, 10);
  RG* lone = new RG(&model.droma, &lh, nullptr, "lone", 0, 0, RMC_OPSTATE_OFFLINE, nullptr, nullptr, nullptr, nullptr);
  Resource* rep = lone->getRGToRsrc(false);
  Root* tree = lone->getRoot();
  lone->setDeleteMe(true);
  EXPECT_TRUE(lone->deleteMe(false));  // the representing object's result: it went, then the group
  bool groupListed = false;
  for (ResBase* g : model.droma.snapshot(LISTRG)) groupListed = groupListed || g == lone;
  EXPECT_FALSE(groupListed);
  EXPECT_EQ(tree->getBase(), nullptr);
  (void)rep;
  // Undefining the nested group of the policy leaves the top group valid with its other member.
  nested->objUnDef(false);
  EXPECT_EQ(top->getMemberCnt(), 1u);
  EXPECT_TRUE(valid());
  EXPECT_EQ(underflows(), 0u);
}

TEST_F(Policy, AnEquivalencyLeavesEveryListWhenItGoes) {
  auto* e = new Equivalency(&model.droma, nullptr, "spare", "NRV.PeerNode", nullptr, ANY, 1, nullptr, nullptr);
  Root* eRoot = e->getRoot();
  auto listed = [&](Lists list, ResBase* o) {
    bool found = false;
    for (ResBase* x : model.droma.snapshot(list)) {
      found = found || x == o;
      (void)x->getName(true);  // each entry is still a live object
    }
    return found;
  };
  EXPECT_TRUE(listed(LISTRG, e));
  EXPECT_TRUE(listed(LISTROOT, eRoot));
  e->addMbr(n1);
  e->removeMbr(n1);
  EXPECT_TRUE(e->deleteSelf());
  EXPECT_FALSE(listed(LISTRG, e));
  EXPECT_FALSE(listed(LISTROOT, eRoot));
  EXPECT_FALSE(listed(LISTEQU, e));
  // It never used an allowed node: no node or equivalency keeps a pointer to it.
  ObjList* users = n1->getPtr(RG_ALLOWEDNODES, false, false);
  EXPECT_EQ(std::count(users->begin(), users->end(), static_cast<void*>(e)), 0);
  delete users;
}

TEST_F(Policy, AFullNodeTakesThePlaceOfThePseudoNodeOfItsNumber) {
  Attr attr;
  DROMAProvider provider(&model.droma, &attr);
  model.droma.setProviderForTest(&provider);
  model.droma.setMasterForTest(7);
  model.droma.setMyNodeNumForTest(7);
  auto* pseudo = new Node(&model.droma, 7);
  provider.Register(pseudo, 7);
  std::string longName(200, 'x');
  longName += "end";
  zq_resource_handle_t h = handle(1, 1, 7);
  auto* full = new Node(&model.droma, longName.c_str(), 7, 0x107, &h, nullptr, RMC_OPSTATE_ONLINE);
  EXPECT_EQ(model.droma.nodeNum2nodeObj(7), full);
  std::vector<ResBase*> listed = model.droma.snapshot(LISTNODE);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), pseudo), 0);  // and released (checked by the leak checker)
  EXPECT_EQ(provider.findReg(7, false), nullptr);
  EXPECT_EQ(model.droma.getMasterID(), 0x107u);
  EXPECT_EQ(std::string(model.droma.getMasterName()), longName);  // whole, however long
  EXPECT_EQ(std::string(model.droma.getMyNodeName()), longName);
  EXPECT_EQ(daemonContext().gpSelf, full);
  zq::testing::sweepModel(model.droma);
  model.droma.setProviderForTest(nullptr);
}

TEST_F(Policy, DefaultStartOrderRelationshipsFollowTheStartSequences) {
  ClassInfo classA(70, 4, "Class.A"), classB(71, 4, "Class.B");
  for (ClassInfo* c : {&classA, &classB}) {
    model.droma.mapInsert(c->getClassId(), c);
    model.droma.mapInsert(std::string(c->getClsName()), c);
  }
  zq_array_t* seq = zq_alloc_array(1);
  seq->elems[0].ptr_char = zq_alloc_string("Class.A");
  classB.setStartSeq(&model.droma, ZQ_CHAR_PTR_ARRAY, zq_value_t{.ptr_array = seq});
  zq_free_value(ZQ_CHAR_PTR_ARRAY, zq_value_t{.ptr_array = seq});
  RG* g = group("ordered", 20);
  Resource* a1 = resource("ordered", 21, &classA, g);
  Resource* b1 = resource("ordered", 22, &classB, g);
  auto relationshipsFrom = [](Resource* source) {
    std::vector<ObjList> targets;
    ObjList* rels = source->getRelationships();
    for (void* r : rels ? *rels : ObjList()) {
      auto* rel = static_cast<ManagedRelationship*>(r);
      EXPECT_EQ(rel->getRelType().Rel, static_cast<uint32_t>(DEPENDSON));
      EXPECT_TRUE(rel->isDROMAObj());
      ObjList* t = rel->getPtr(MBRS, false, false);
      targets.push_back(*t);
      delete t;
    }
    delete rels;
    return targets;
  };
  zq_resource_handle_t h = handle(70, 23), m = handle(18, 23);
  auto* a2 = new Resource(&model.droma, "ordered", &m, &h, 0, &classA, RESOURCE, nullptr, false, ORDEREDPOLICY, nullptr, nullptr);
  a2->setRG(g);
  a2->mkDftStartAfter();  // B starts after A: b1 depends on the new A
  EXPECT_EQ(relationshipsFrom(b1), (std::vector<ObjList>{{a2}}));
  EXPECT_TRUE(relationshipsFrom(a2).empty());
  join(a2, g);
  zq_resource_handle_t hb = handle(71, 24), mb = handle(18, 24);
  auto* b2 = new Resource(&model.droma, "ordered", &mb, &hb, 0, &classB, RESOURCE, nullptr, false, ORDEREDPOLICY, nullptr, nullptr);
  b2->setRG(g);
  b2->mkDftStartAfter();  // the new B depends on every A
  EXPECT_EQ(relationshipsFrom(b2), (std::vector<ObjList>{{a1, a2}}));
  EXPECT_EQ(relationshipsFrom(b1).size(), 1u);
}

TEST_F(Policy, DefiningATreeWaitsForTheLogicDeckWithoutHoldingTheTreeLock) {
  zq::testing::ScopedManualClock clock;
  model.queue.enableForTest();
  auto waits = [&] {
    size_t n = 0;
    for (const auto& e : trace.entries()) n += e.id == 1280;
    return n;
  };
  // Without a deck the tree is defined all the same after eleven waits of two seconds.
  RG* third = group("third", 11);
  resource("third", 12, &testClass, third);
  Root* thirdRoot = third->getRoot();
  ASSERT_TRUE(thirdRoot->isValid());
  ObjList trees;
  third->getTrees(trees, nullptr);
  std::atomic<bool> done{false};
  std::thread waiting([&] {
    model.queue.informZOLM(trees, false);
    done = true;
  });
  while (!done) {
    if (clock.clock().awaitWaiters(1, std::chrono::milliseconds(20))) clock.advance(std::chrono::seconds(2));
  }
  waiting.join();
  EXPECT_TRUE(thirdRoot->isDefined());
  EXPECT_EQ(waits(), 11u);
  // A deck still to come: trees are collected meanwhile (the informer does not hold treeLock while
  // it waits), and the tree is defined once the deck is loaded.
  RG* other = group("other", 9);
  trees.clear();
  top->getTrees(trees, nullptr);
  zq::testing::ClockedThreads threads(clock);
  auto informer = threads.start([&] { model.queue.informZOLM(trees, false); });
  ASSERT_TRUE(clock.clock().awaitWaiters(1));
  EXPECT_EQ(treesOf(other).size(), 1u);
  model.droma.setLogicDeckLoaded();
  informer.wait();
  EXPECT_TRUE(root()->isDefined());
}

// Each object is kept by the singleton it was made for, not by the one the process installed:
// listed there with the parts it makes for itself, and taken out of those lists when it goes.
TEST(ModelOwnership, AnObjectIsListedByTheSingletonItWasMadeFor) {
  ModelWorld model;  // the installed singleton
  DROMA other{DROMA::NoServicesForTest{}};
  zq_resource_handle_t gh = handle(17, 1), eh = handle(20, 2), rh = handle(48, 3, 1, true), mh = handle(18, 3),
                       lh = handle(19, 4);
  auto* node = new Node(&other, "n1", 1, 0x101, nullptr, nullptr, RMC_OPSTATE_ONLINE);
  auto* group = new RG(&other, &gh, nullptr, "g", 0, 0, RMC_OPSTATE_OFFLINE, nullptr, nullptr, nullptr, nullptr);
  new Equivalency(&other, &eh, "e", "NRV.PeerNode", nullptr, ANY, 1, nullptr, nullptr);
  new Resource(&other, "g", &mh, &rh, 0, nullptr, RESOURCE, nullptr, false, ORDEREDPOLICY, nullptr, nullptr);
  auto* rel = new ManagedRelationship(&other, &lh, &rh, nullptr, DEPENDSON, NOCONDITION, "rel", nullptr);
  const struct {
    Lists list;
    int count;  // in other
  } lists[] = {{LISTNODE, 1}, {LISTRG, 2}, {LISTROOT, 2}, {LISTEQU, 1}, {LISTMGDRSRC, 1}, {LISTMGDREL, 1}};
  for (const auto& l : lists) {
    EXPECT_EQ(other.getCount(l.list), l.count) << l.list;
    EXPECT_EQ(model.droma.getCount(l.list), 0) << l.list;
  }
  EXPECT_EQ(group->getRoot()->getDROMA(), &other);
  EXPECT_EQ(group->getRGToRsrc(false)->getDROMA(), &other);
  delete rel;
  delete node;
  EXPECT_EQ(other.getCount(LISTMGDREL), 0);
  EXPECT_EQ(other.getCount(LISTNODE), 0);
  zq::testing::sweepModel(other);
}

// What a daemon's context holds of the services the model objects use: its timer worker, its
// host membership, its configuration updates and its engine queue (taking work); it counts what
// reaches the membership and the updates, keeps the work queued and has a timer of its own armed
// in a resource.
struct DaemonServices : HostMembership, ConfigUpdates {
  int registerNode(void*, unsigned) override { return 0; }
  void unregisterNode(unsigned) override { ++unregistered; }
  qopl_gscl_V3::GSController* getController() override { return nullptr; }
  upd_rc_t bgnUpdate(UpdObj*) override {
    ++begun;
    return UPD_INVALID_RC;
  }
  upd_rc_t endUpdate(UpdObj*) override { return UPD_INVALID_RC; }
  upd_rc_t cancelUpd(UpdObj*) override { return UPD_INVALID_RC; }
  upd_rc_t CMDComplete(UpdObj*) override { return UPD_INVALID_RC; }
  void startUpdates() override {}
  bool getCVN(unsigned long long&, bool) override { return false; }
  void leaveForRegistry() override {}

  // Arms timer kind of r on this worker, as the engine bridge does when it sends a command.
  void arm(Resource* r, RESOURCE_TO kind) {
    armedIn = r;
    armedAs = kind;
    armed = new ResTime(60, r);
    armed->reason = kind;
    r->timerForTest(kind) = armed;
    worker.startTimer(armed, false);
  }
  // The timer armed here was cancelled by the resource (on this worker).
  int cancelled() const { return armedIn != nullptr && armedIn->timerForTest(armedAs) == nullptr ? 1 : 0; }
  // The queued blocks of reason, taken off the queue.
  int queued(int reason) {
    int n = 0;
    for (const auto& q : queue.drainForTest()) n += q.reason == reason ? 1 : 0;
    return n;
  }
  // The work nobody ran and a timer nobody cancelled go with the test.
  void disarm() {
    queue.drainForTest();
    if (armed == nullptr || cancelled() == 1 || !worker.testTimer(armed, false)) return;
    worker.cancelTimer(armed, false);
    delete armed;
  }
  void installIn(DaemonContext& context) {
    context.gpTimerWorkerThread = &worker;
    context.hostMembership = this;
    context.configUpdates = this;
    context.engineQueue = &queue;
    queue.enableForTest();
  }

  Worker worker;
  ZOLMQ queue;
  int unregistered = 0;
  int begun = 0;
  Resource* armedIn = nullptr;
  RESOURCE_TO armedAs = ONLINE_TO;
  ResTime* armed = nullptr;
};

// Several daemons in one process: the objects made for a singleton with a context of its own
// reach that context's services, never the process's.
TEST(ModelOwnership, AnObjectReachesTheServicesOfItsSingletonsContext) {
  ModelWorld model;  // the installed singleton, of the process's context
  DaemonContext& processContext = daemonContext();
  DaemonServices process, own;
  struct Restore {
    ~Restore() {
      c.configUpdates = updates;
      c.hostMembership = hosts;
      c.gpTimerWorkerThread = worker;
      c.engineQueue = queue;
    }
    DaemonContext& c;
    ConfigUpdates* updates;
    HostMembership* hosts;
    Worker* worker;
    EngineQueue* queue;
  } restore{processContext, processContext.configUpdates, processContext.hostMembership,
            processContext.gpTimerWorkerThread, processContext.engineQueue};
  process.installIn(processContext);
  DaemonContext context;
  context.controlPoints = processContext.controlPoints;  // the classes' one, as the start fills it
  own.installIn(context);
  DROMA other{DROMA::NoServicesForTest{}};
  other.setContextForTest(&context);
  zq_resource_handle_t rh = handle(48, 3, 1, true), mh = handle(18, 3), th = handle(48, 4, 1, true),
                       tmh = handle(18, 4);

  const struct {
    const char* service;
    std::function<void()> use;
    std::function<int(DaemonServices&)> reached;
  } cases[] = {
      {"the host membership: a node that goes unregisters",
       [&] { delete new Node(&other, "n1", 1, 0x101, nullptr, nullptr, RMC_OPSTATE_ONLINE); },
       [](DaemonServices& s) { return s.unregistered; }},
      {"the configuration updates: the subscribers' initial bit is reset in an update",
       [&] { (new Node(&other, "n2", 2, 0x102, nullptr, nullptr, RMC_OPSTATE_ONLINE))->resetSubscriberInitBit(); },
       [](DaemonServices& s) { return s.begun; }},
      {"the timer worker: a resource online cancels its start's timers",
       [&] {
         auto* r = new Resource(&other, "g", &mh, &rh, 0, nullptr, RESOURCE, nullptr, false, ORDEREDPOLICY, nullptr,
                                nullptr);
         own.arm(r, ONLINE_TO);
         process.arm(r, PENDING_TO);
         r->setState(RMC_OPSTATE_ONLINE);
       },
       [](DaemonServices& s) { return s.cancelled(); }},
      {"the engine queue: a resource's offline time-out is reported to the engine",
       [&] {
         auto* r = new Resource(&other, "t", &tmh, &th, 0, nullptr, RESOURCE, nullptr, false, ORDEREDPOLICY, nullptr,
                                nullptr);
         auto* timer = new ResTime(60, r);
         timer->reason = OFFLINE_TO;
         r->timerForTest(OFFLINE_TO) = timer;
         r->upRef(false, false);  // the timer's reference, as the worker takes it when it arms one
         r->doTime(timer);
       },
       [](DaemonServices& s) { return s.queued(REPORT_ACTION); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    c.use();
    EXPECT_EQ(c.reached(own), 1);
    EXPECT_EQ(c.reached(process), 0);
  }
  own.disarm();
  process.disarm();
  zq::testing::sweepModel(other);
}

}  // namespace
