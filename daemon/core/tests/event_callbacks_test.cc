// The selection and resource callbacks as tables of injected events on a small model: members a
// selection adds and removes, the refused failed-offline report, fixed resources and their
// nodes, aggregate links, the constituent's state a tree it makes valid is defined with, and
// which error events are reported at which active version.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/event_callbacks.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/tests/policy_fixture.h"
#include "daemon/core/versions.h"
#include "platform/rmc/c_values.h"
#include "platform/rmc/wire_value.h"

namespace {

using zq::testing::handleOf;
using zq::testing::ModelWorld;
using zq::testing::PolicyFixture;
namespace wire = zq::wire;

constexpr uint16_t kTest = zq::testing::kTestClass;
constexpr uint16_t kAppClass = zq::testing::kAppClass;

struct ActiveVersion {
  explicit ActiveVersion(uint32_t v) : old(daemonContext().gActiveDROMA_VN) { daemonContext().gActiveDROMA_VN = v; }
  ~ActiveVersion() { daemonContext().gActiveDROMA_VN = old; }
  uint32_t old;
};

// Delivers one event to a callback as the session would.
void deliver(RMACEventCallbackV1& cb, uint32_t flags, const zq_resource_handle_t& h, std::vector<wire::Attr> attrs,
             uint32_t errnum = 0) {
  wire::Event ev;
  ev.flags = flags;
  ev.errnum = errnum;
  ev.errmsg = errnum != 0 ? "failed" : "";
  ev.handle = wire::toWire(h);
  ev.attrs = std::move(attrs);
  RMACEventResponseV1 response;
  response.setEvent(ev);
  cb.handleCallback(&response);
}

wire::Attr u32(const char* name, uint32_t v) { return {name, -1, wire::encUint32(v)}; }
wire::Attr ids(std::vector<uint64_t> v) { return {"NodeIDs", -1, wire::encUint64Array(v)}; }
wire::Attr aggregateOf(const zq_resource_handle_t& h) { return {"AggregateResource", -1, wire::encHandle(wire::toWire(h))}; }

struct Scene {
  Scene() {
    n1 = p.node(1);
    n2 = p.node(2);
    zq_resource_handle_t eh = handleOf(zq::testing::kEquClass, 1);
    equ = new Equivalency(&world.droma, &eh, "sel", "NRV.Test", "Name like 'a%'", ANY, 1, nullptr, nullptr);
  }
  // The registrar's bundle: one answer outstanding per callback's first event.
  BundlePtr bundle() {
    auto b = std::make_shared<ConditionBundle>();
    b->count(BUNDLE_OUTSTANDING) = 1;
    return b;
  }
  Resource* memberOf(const zq_resource_handle_t& h) { return static_cast<Resource*>(equ->findMbrByRH(&h)); }

  ModelWorld world;
  PolicyFixture p{world.droma};
  Node* n1 = nullptr;
  Node* n2 = nullptr;
  Equivalency* equ = nullptr;
};

TEST(SelectionCallbacks, MembersComeAndGoWithTheirEvents) {
  Scene s;
  auto b = s.bundle();
  SlctOpStateCbk cb(s.equ, &s.world.droma, b);
  zq_resource_handle_t h = handleOf(kTest, 10);
  // A plain event for a resource the equivalency does not hold changes nothing.
  deliver(cb, 0, h, {u32("OpState", RMC_OPSTATE_ONLINE)});
  EXPECT_EQ(s.memberOf(h), nullptr);
  EXPECT_EQ(b->count(BUNDLE_OUTSTANDING), 0);  // the first event was accounted
  deliver(cb, MC_EVENT_IMMED_EVAL, h,
          {{"Name", -1, wire::encText("a1")}, u32("ResourceType", RMC_TYPE_FLOATING), u32("OpState", RMC_OPSTATE_ONLINE),
           u32("MonitorCommandTimeout", 40)});
  Resource* member = s.memberOf(h);
  ASSERT_NE(member, nullptr);
  EXPECT_STREQ(member->getName(true), "a1");
  EXPECT_EQ(member->getState(true), RMC_OPSTATE_ONLINE);
  EXPECT_EQ(member->timeoutsForTest().registration, 45u);
  ObjList* in = member->getPtr(EQUIVS, false, false);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->front(), s.equ);
  delete in;
  deliver(cb, MC_EVENT_UNASSIGN, h, {});
  EXPECT_EQ(s.memberOf(h), nullptr);
  EXPECT_EQ(b->count(BUNDLE_OUTSTANDING), 0);  // only the first event counts
}

TEST(SelectionCallbacks, AResourceReportedFailedOfflineForARemovedNodeIsRefused) {
  Scene s;
  auto b = s.bundle();
  SlctOpStateCbk cb(s.equ, &s.world.droma, b);
  zq_resource_handle_t h = handleOf(kTest, 11, true);
  struct Case {
    const char* what;
    std::vector<uint64_t> nodes;
    bool deleted;  // the event's node has its deletion reported
    bool made;
  } cases[] = {{"no node", {}, false, false},
               {"a removed node", {0x102}, true, false},
               {"a live node", {0x102}, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.n2->setNodeDeletion(c.deleted);
    deliver(cb, MC_EVENT_ASSIGN_RESOURCE, h, {u32("OpState", RMC_OPSTATE_FAILED_OFFLINE), ids(c.nodes)});
    EXPECT_EQ(s.memberOf(h) != nullptr, c.made);
    // The refused report is not accounted as the first event.
    EXPECT_EQ(b->count(BUNDLE_OUTSTANDING), c.made ? 0 : 1);
  }
}

TEST(SelectionCallbacks, AggregateLinksFollowTheConfigChangedEvents) {
  Scene s;
  // Aggregates are managed resources: one that loses its constituent stays.
  RG* g = s.p.group("G", 90);
  Resource* a1 = s.p.resource("agg1", 20, g);
  Resource* a2 = s.p.resource("agg2", 21, g);
  zq_resource_handle_t h = handleOf(kTest, 22, true);
  SlctConfigChgCbk cb(s.equ, &s.world.droma, s.bundle());
  deliver(cb, MC_EVENT_IMMED_EVAL, h, {{"Name", -1, wire::encText("a-constituent")}, ids({0x101})});
  Resource* member = s.memberOf(h);
  ASSERT_NE(member, nullptr);
  struct Step {
    const char* what;
    std::vector<wire::Attr> attrs;
    Resource* aggregate;
  } steps[] = {{"linked", {aggregateOf(*a1->getRsrcHndl())}, a1},
               {"the same", {aggregateOf(*a1->getRsrcHndl())}, a1},
               {"replaced", {aggregateOf(*a2->getRsrcHndl())}, a2},
               {"an unknown one", {aggregateOf(handleOf(kTest, 99))}, a2},
               {"none", {}, nullptr}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    deliver(cb, 0, h, step.attrs);
    EXPECT_EQ(member->getAggregate(), step.aggregate);
    ObjList* c1 = a1->getPtr(MBRS, false, false);
    EXPECT_EQ(c1 != nullptr, step.aggregate == a1);
    delete c1;
  }
}

// A floating resource taken on while the engine runs: its first constituent makes its tree valid,
// and the tree is defined with that constituent's state from the same event (a new master that
// defined it unknown could not place the group, and stopped the constituent once it read online).
TEST(SelectionCallbacks, ATreeAFirstConstituentMakesValidIsDefinedWithItsState) {
  Scene s;
  for (Node* n : {s.n1, s.n2}) s.p.allNodes()->addMbr(n);
  RG* g = s.p.group("G", 90);
  Resource* f = s.p.resource("f", 30, g, &s.p.app);  // an aggregate: no constituent yet
  Root* tree = g->getRoot();
  ASSERT_FALSE(tree->isValid());
  s.world.droma.setLogicDeckLoaded();
  s.world.queue.adoptBridgeForTest(new DROMA_ZOLM(&s.world.droma));
  std::vector<rmc_opstate_t> defined;  // the constituents' states the definition saw
  s.world.queue.overrideOperationForTest(DEFINE_TREE, [&] {
    ObjList* constituents = f->getPtr(MBRS, false, false);
    for (void* c : constituents ? *constituents : ObjList()) defined.push_back(static_cast<Resource*>(c)->getState(true));
    delete constituents;
    return RC_OK;
  });
  SlctOpStateCbk cb(f, &s.world.droma, s.bundle());
  deliver(cb, MC_EVENT_IMMED_EVAL, handleOf(kAppClass, 31, true, 2),
          {{"Name", -1, wire::encText("f")}, u32("ResourceType", RMC_TYPE_FIXED), u32("OpState", RMC_OPSTATE_ONLINE),
           ids({0x102})});
  EXPECT_TRUE(tree->isDefined());
  EXPECT_EQ(defined, std::vector<rmc_opstate_t>{RMC_OPSTATE_ONLINE});
  s.world.queue.overrideOperationForTest(DEFINE_TREE, nullptr);
}

// A constituent listed by an event without its values has no name: the engine cannot declare it
// and leaves it out; the first later event with its name names it and tells its tree again.
TEST(SelectionCallbacks, AConstituentListedWithoutItsNameTakesItFromALaterEvent) {
  Scene s;
  for (Node* n : {s.n1, s.n2}) s.p.allNodes()->addMbr(n);
  RG* g = s.p.group("G", 90);
  Resource* f = s.p.resource("f", 30, g, &s.p.app);
  Root* tree = g->getRoot();
  s.world.droma.setLogicDeckLoaded();
  s.world.queue.adoptBridgeForTest(new DROMA_ZOLM(&s.world.droma));
  s.world.queue.overrideOperationForTest(DEFINE_TREE, [] { return RC_OK; });
  SlctOpStateCbk cb(f, &s.world.droma, s.bundle());
  const zq_resource_handle_t h = handleOf(kAppClass, 31, true, 2);
  deliver(cb, MC_EVENT_IMMED_EVAL, h, {u32("ResourceType", RMC_TYPE_FIXED), u32("OpState", RMC_OPSTATE_OFFLINE), ids({0x102})});
  auto* member = static_cast<Resource*>(f->findMbrByRH(&h));
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->getName(true), nullptr);
  ASSERT_TRUE(tree->isDefined());
  s.world.queue.drainForTest();
  auto treeChanges = [&] {
    int n = 0;
    for (const auto& q : s.world.queue.drainForTest()) n += q.target == tree && q.reason == CHANGE_TREE ? 1 : 0;
    return n;
  };
  deliver(cb, 0, h, {{"Name", -1, wire::encText("f")}, u32("OpState", RMC_OPSTATE_ONLINE)});
  EXPECT_STREQ(member->getName(true), "f");
  EXPECT_EQ(treeChanges(), 1);
  // Named, it keeps its name: a new one comes only by a renaming.
  deliver(cb, 0, h, {{"Name", -1, wire::encText("other")}});
  EXPECT_STREQ(member->getName(true), "f");
  EXPECT_EQ(treeChanges(), 0);
  s.world.queue.overrideOperationForTest(DEFINE_TREE, nullptr);
}

TEST(ResourceCallbacks, AFixedResourceNeedsExactlyOneNode) {
  struct Case {
    const char* what;
    std::vector<uint64_t> nodes;
    int error;
    bool placed;
  } cases[] = {{"no node id", {}, 107, false},
               {"two node ids", {0x101, 0x102}, 109, false},
               {"a node id no node has", {0x1ff}, 107, false},
               {"one node", {0x102}, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    Resource* r = s.p.resource("fixed", 30, nullptr, nullptr, true);
    RsrcOpStateCbk cb(r, s.bundle());
    deliver(cb, MC_EVENT_IMMED_EVAL, *r->getRsrcHndl(),
            {u32("OpState", RMC_OPSTATE_OFFLINE), u32("ResourceType", RMC_TYPE_FIXED), ids(c.nodes)});
    EXPECT_EQ(cb.getError() != nullptr ? cb.getError()->error_id : 0, c.error);
    EXPECT_EQ(r->getNode() == s.n2, c.placed);
    // The error goes to the resource too.
    EXPECT_EQ(r->getError() != nullptr, c.error != 0);
    EXPECT_TRUE(r->getAwait());
  }
}

TEST(ResourceCallbacks, ErrorEventsAreReportedByKindAndActiveVersion) {
  struct Case {
    const char* what;
    std::function<DromaEventCallback*(Resource*, BundlePtr)> make;
    uint32_t version;
    uint32_t errnum;
    bool reported;
    bool valid;  // the resource afterwards
  } cases[] = {
      {"OpState", [](Resource* r, BundlePtr b) { return new RsrcOpStateCbk(r, b); }, 0x01010100, 0x4000a, true, false},
      {"MoveState below 1.2.0.0", [](Resource* r, BundlePtr b) { return new RsrcMoveStateCbk(r, b); }, 0x01010100,
       0x4000a, false, false},
      {"MoveState", [](Resource* r, BundlePtr b) { return new RsrcMoveStateCbk(r, b); }, DROMA_1_2_0_0, 0x4000a, true,
       false},
      {"OpQuorumState below 1.2.0.0", [](Resource* r, BundlePtr b) { return new RsrcOpQuorumStateCbk(r, b); },
       0x01010100, 0x4000a, false, true},
      {"OpQuorumState", [](Resource* r, BundlePtr b) { return new RsrcOpQuorumStateCbk(r, b); }, DROMA_1_2_0_0, 0x4000a,
       true, false},
      {"HealthState not supported", [](Resource* r, BundlePtr b) { return new RsrcHealthStateCbk(r, b); },
       DROMA_1_2_0_0, 0x40015, false, true},
      {"ConfigChanged below 1.2.0.0", [](Resource* r, BundlePtr b) { return new RsrcConfigChgCbk(r, b); }, 0x01010100,
       0x4000a, true, false},
      {"ConfigChanged not supported", [](Resource* r, BundlePtr b) { return new RsrcConfigChgCbk(r, b); },
       0x01010100, 0x40015, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ActiveVersion version(c.version);
    Scene s;
    Resource* r = s.p.resource("r", 40, nullptr);
    r->setName("r");
    std::unique_ptr<DromaEventCallback> cb(c.make(r, s.bundle()));
    deliver(*cb, MC_EVENT_IMMED_EVAL, *r->getRsrcHndl(), {}, c.errnum);
    EXPECT_EQ(cb->getError() != nullptr, c.reported);
    if (cb->getError() != nullptr) {
      EXPECT_EQ(cb->getError()->error_id, 22);
    }
    EXPECT_EQ(ResBase::isValid(r), c.valid);
  }
  // Selection callbacks: MoveState errors only from 1.2.0.0 on, OpState errors always.
  for (uint32_t v : {0x01010100u, DROMA_1_2_0_0}) {
    ActiveVersion version(v);
    Scene s;
    SlctMoveStateCbk move(s.equ, &s.world.droma, s.bundle());
    SlctOpStateCbk op(s.equ, &s.world.droma, s.bundle());
    deliver(move, MC_EVENT_IMMED_EVAL, handleOf(kTest, 41), {}, 0x4000a);
    deliver(op, MC_EVENT_IMMED_EVAL, handleOf(kTest, 41), {}, 0x4000a);
    EXPECT_EQ(move.getError() != nullptr, v == DROMA_1_2_0_0);
    EXPECT_NE(op.getError(), nullptr);
  }
}

// A fixed resource whose node is down: RMC answers its registrations "node offline" and keeps
// them. The resource counts as registered and offline, with no error; its first values, once the
// node serves it again, place it on its node.
TEST(ResourceCallbacks, AResourceOfADownNodeIsOfflineUntilItsNodeServesIt) {
  constexpr uint32_t kNodeOffline = 0x40011;
  ActiveVersion version(DROMA_1_2_0_0);
  Scene s;
  Resource* r = s.p.resource("fixed", 60, nullptr, nullptr, true);
  auto b = s.bundle();
  b->count(BUNDLE_OUTSTANDING) = 3;
  RsrcOpStateCbk op(r, b);
  RsrcMoveStateCbk move(r, b);
  RsrcConfigChgCbk config(r, b);
  for (RMACEventCallbackV1* cb : std::initializer_list<RMACEventCallbackV1*>{&move, &op, &config}) {
    deliver(*cb, MC_EVENT_IMMED_EVAL, *r->getRsrcHndl(), {}, kNodeOffline);
  }
  EXPECT_EQ(b->count(BUNDLE_OUTSTANDING), 0);
  for (DromaEventCallback* cb : std::initializer_list<DromaEventCallback*>{&op, &move, &config}) {
    EXPECT_EQ(cb->getError(), nullptr);
  }
  EXPECT_TRUE(ResBase::isValid(r));
  EXPECT_EQ(r->getError(), nullptr);
  EXPECT_EQ(r->getState(true), RMC_OPSTATE_OFFLINE);
  EXPECT_TRUE(r->getAwait());
  EXPECT_EQ(r->getNode(), nullptr);
  deliver(op, MC_EVENT_IMMED_EVAL, *r->getRsrcHndl(),
          {u32("OpState", RMC_OPSTATE_OFFLINE), u32("ResourceType", RMC_TYPE_FIXED), ids({0x102})});
  EXPECT_EQ(op.getError(), nullptr);
  EXPECT_EQ(r->getNode(), s.n2);
}

// A fixed resource's state that comes while its node is down in this daemon's view: the answer
// to a registration or a new match may be what RMC kept from before the node went, and the
// engine is told Unknown; a change event comes from a manager serving the resource (the node
// is back in RMC's view before it joins here), and its value is told as it is.
TEST(ResourceCallbacks, OnlyAChangeEventGivesAFixedResourceOfADownNodeItsState) {
  struct Case {
    const char* what;
    uint32_t flags;
    rmc_opstate_t told;
  } cases[] = {{"a change event", 0, RMC_OPSTATE_OFFLINE},
               {"an immediate evaluation", MC_EVENT_IMMED_EVAL, RMC_OPSTATE_UNKNOWN},
               {"a new match", MC_EVENT_ASSIGN_RESOURCE, RMC_OPSTATE_UNKNOWN}};
  for (bool bySelection : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (bySelection ? " of a selection" : " of its own registration"));
      Scene s;
      s.n2->setStateForTest(NODE_UP);
      Resource* own = s.p.resource("a1", 70, nullptr, nullptr, true);
      const zq_resource_handle_t h = bySelection ? handleOf(kTest, 71) : *own->getRsrcHndl();
      auto values = [](rmc_opstate_t state) {
        return std::vector<wire::Attr>{{"Name", -1, wire::encText("a1")}, u32("ResourceType", RMC_TYPE_FIXED),
                                       ids({0x102}), u32("OpState", state)};
      };
      std::unique_ptr<RMACEventCallbackV1> cb;
      if (bySelection) {
        cb = std::make_unique<SlctOpStateCbk>(s.equ, &s.world.droma, s.bundle());
      } else {
        cb = std::make_unique<RsrcOpStateCbk>(own, s.bundle());
      }
      deliver(*cb, MC_EVENT_IMMED_EVAL, h, values(RMC_OPSTATE_ONLINE));
      Resource* r = bySelection ? s.memberOf(h) : own;
      ASSERT_NE(r, nullptr);
      ASSERT_EQ(r->getNode(), s.n2);
      ASSERT_EQ(r->getState(false), RMC_OPSTATE_ONLINE);
      s.n2->setStateForTest(NODE_DOWN);
      deliver(*cb, c.flags, h, values(RMC_OPSTATE_OFFLINE));
      EXPECT_EQ(r->getState(true), RMC_OPSTATE_OFFLINE);
      EXPECT_EQ(r->getState(false), c.told);
    }
  }
}

// A floating resource whose registration reached a node just taken down: it is not known yet
// (not valid, no error) until its first values come from a node that serves it.
TEST(ResourceCallbacks, AFloatingResourceAnsweredNodeOfflineWaitsForItsValues) {
  constexpr uint32_t kNodeOffline = 0x40011;
  ActiveVersion version(DROMA_1_2_0_0);
  Scene s;
  Resource* r = s.p.resource("floating", 61, nullptr);
  auto b = s.bundle();
  b->count(BUNDLE_OUTSTANDING) = 1;
  RsrcOpStateCbk op(r, b);
  deliver(op, MC_EVENT_IMMED_EVAL, *r->getRsrcHndl(), {}, kNodeOffline);
  EXPECT_EQ(op.getError(), nullptr);
  EXPECT_EQ(r->getError(), nullptr);
  EXPECT_FALSE(ResBase::isValid(r));
  EXPECT_TRUE(r->getAwait());
  deliver(op, MC_EVENT_IMMED_EVAL, *r->getRsrcHndl(),
          {u32("OpState", RMC_OPSTATE_OFFLINE), u32("ResourceType", RMC_TYPE_FLOATING)});
  EXPECT_EQ(op.getError(), nullptr);
  EXPECT_TRUE(ResBase::isValid(r));
  EXPECT_EQ(r->getType(), RMC_TYPE_FLOATING);
}

// A fixed resource whose first values do not name its node (its node's resource manager was only
// starting): not known yet, without error, until an event names its node, whatever its flags.
TEST(ResourceCallbacks, AFixedResourceWhoseFirstEventLacksItsNodeWaitsForIt) {
  struct Case {
    const char* what;
    std::vector<wire::Attr> first;
  } cases[] = {{"no values", {}},
               {"values without NodeIDs", {u32("OpState", RMC_OPSTATE_UNKNOWN), u32("ResourceType", RMC_TYPE_FIXED)}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    Resource* r = s.p.resource("fixed", 62, nullptr, nullptr, true);
    auto b = s.bundle();
    RsrcOpStateCbk op(r, b);
    deliver(op, MC_EVENT_IMMED_EVAL, *r->getRsrcHndl(), c.first);
    EXPECT_EQ(b->count(BUNDLE_OUTSTANDING), 0);
    EXPECT_EQ(op.getError(), nullptr);
    EXPECT_EQ(r->getError(), nullptr);
    EXPECT_FALSE(ResBase::isValid(r));
    EXPECT_TRUE(r->isUnserved());
    EXPECT_EQ(r->getNode(), nullptr);
    // A later change without its node leaves it waiting; the one that names it places it.
    deliver(op, 0, *r->getRsrcHndl(), {u32("OpState", RMC_OPSTATE_PENDING_ONLINE)});
    EXPECT_FALSE(ResBase::isValid(r));
    EXPECT_EQ(r->getNode(), nullptr);
    deliver(op, 0, *r->getRsrcHndl(), {u32("OpState", RMC_OPSTATE_OFFLINE), ids({0x102})});
    EXPECT_EQ(op.getError(), nullptr);
    EXPECT_TRUE(ResBase::isValid(r));
    EXPECT_FALSE(r->isUnserved());
    EXPECT_EQ(r->getNode(), s.n2);
    EXPECT_EQ(r->getState(true), RMC_OPSTATE_OFFLINE);
    // Placed, a later event without its node keeps it there.
    deliver(op, 0, *r->getRsrcHndl(), {u32("OpState", RMC_OPSTATE_ONLINE)});
    EXPECT_EQ(r->getNode(), s.n2);
    EXPECT_TRUE(ResBase::isValid(r));
  }
}

TEST(ResourceCallbacks, AFirstEventAfterDoNotSignalLeavesTheCountAlone) {
  Scene s;
  Resource* r = s.p.resource("r", 50, nullptr);
  auto b = s.bundle();
  RsrcOpStateCbk cb(r, b);
  b->lock();
  cb.doNotSignal();
  b->unlock();
  deliver(cb, MC_EVENT_IMMED_EVAL, *r->getRsrcHndl(), {u32("OpState", RMC_OPSTATE_ONLINE)});
  EXPECT_EQ(b->count(BUNDLE_OUTSTANDING), 1);
  EXPECT_EQ(r->getState(true), RMC_OPSTATE_ONLINE);
  EXPECT_TRUE(r->getAwait());
  // A detached callback touches its resource no more.
  cb.detach();
  deliver(cb, 0, *r->getRsrcHndl(), {u32("OpState", RMC_OPSTATE_OFFLINE)});
  EXPECT_EQ(r->getState(true), RMC_OPSTATE_ONLINE);
}

TEST(EventCallbacks, StatesOutsideTheirTypesRangeCountAsAbsent) {
  ActiveVersion version(DROMA_1_2_0_0);
  Scene s;
  Resource* r = s.p.resource("r", 70, nullptr);
  RsrcOpStateCbk op(r, s.bundle());
  deliver(op, MC_EVENT_IMMED_EVAL, *r->getRsrcHndl(), {u32("OpState", RMC_OPSTATE_ONLINE)});
  deliver(op, 0, *r->getRsrcHndl(), {u32("OpState", 4096)});
  EXPECT_EQ(r->getState(true), RMC_OPSTATE_ONLINE);
  r->setType(RMC_TYPE_FLOATING);
  RsrcMoveStateCbk move(r, s.bundle());
  deliver(move, MC_EVENT_IMMED_EVAL, *r->getRsrcHndl(),
          {{"MoveState", -1, wire::encStruct({wire::encUint32(ZQ_MOVESTATE_READY), wire::encUint64Array({})})}});
  deliver(move, 0, *r->getRsrcHndl(), {{"MoveState", -1, wire::encStruct({wire::encUint32(70000), wire::encUint64Array({})})}});
  EXPECT_EQ(r->getMoveState(), ZQ_MOVESTATE_READY);
}

TEST(EventCallbacks, EventsForAnObjectBeingDeletedOnlyEndTheWait) {
  Scene s;
  Resource* r = s.p.resource("going", 60, nullptr);
  r->setDeleteMe(true);
  auto b = s.bundle();
  RsrcOpStateCbk cb(r, b);
  deliver(cb, MC_EVENT_IMMED_EVAL, *r->getRsrcHndl(), {u32("OpState", RMC_OPSTATE_ONLINE), {"Name", -1, wire::encText("x")}});
  EXPECT_EQ(b->count(BUNDLE_OUTSTANDING), 0);
  EXPECT_NE(r->getState(true), RMC_OPSTATE_ONLINE);
  EXPECT_STREQ(r->getName(true), "going");
  r->setDeleteMe(false);
  // A selection whose container is being deleted adds no member.
  s.equ->setDeleteMe(true);
  auto sb = s.bundle();
  SlctOpStateCbk sel(s.equ, &s.world.droma, sb);
  zq_resource_handle_t h = handleOf(kTest, 61);
  deliver(sel, MC_EVENT_IMMED_EVAL, h, {u32("OpState", RMC_OPSTATE_OFFLINE)});
  EXPECT_EQ(sb->count(BUNDLE_OUTSTANDING), 0);
  EXPECT_EQ(s.memberOf(h), nullptr);
  s.equ->setDeleteMe(false);
}

}  // namespace
