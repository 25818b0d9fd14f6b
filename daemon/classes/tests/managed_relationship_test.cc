// Managed relationships defined and changed through their control points, on the master, with the
// real registry, the update controller committing locally and a small policy in the model.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "daemon/classes/tests/policy_world.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/resource.h"
#include "daemon/core/root.h"

namespace {

using classes_test::arrayValue;
using classes_test::handleValue;
using classes_test::messageOf;
using classes_test::Handles;
using classes_test::number;
using classes_test::PolicyWorld;
using classes_test::Strings;
using classes_test::text;
using zq::testing::handleOf;
using zq::testing::kGroupClass;
using zq::testing::kMgdRsrcClass;


// Managed resources A, B, C, D in group g (no location), X and Y in the collocated group gC, an
// equivalency of nodes and a fixed resource outside any group.
struct World : PolicyWorld {
  // Numbers follow the map's size. Since C++17 the right side of the assignment runs first, so
  // r.size() does not yet count the new name: A to D get 10 to 13, X and Y get 14 and 15. The
  // fixed resource and the equivalency are kept out of r, so h() and relate() cannot reach them by
  // name.
  World() {
    g = p.group("g", 1);
    gC = p.group("gC", 2, 0, COLLOCATED);
    for (const char* n : {"A", "B", "C", "D"}) r[n] = p.resource(n, 10 + r.size(), g);
    for (const char* n : {"X", "Y"}) r[n] = p.resource(n, 10 + r.size(), gC);
    loose = p.resource("loose", 40, nullptr, nullptr, true);
    zq_resource_handle_t eh = handleOf(zq::testing::kEquClass, 30);
    nodes = new Equivalency(&droma, &eh, "nodes", "NRV.PeerNode", nullptr, ANY, 1, nullptr, nullptr);
  }
  // An unknown name throws from at(); operator[] would insert a null pointer that fails later and
  // further from the mistake.
  const zq_resource_handle_t* h(const char* name) { return r.at(name)->getRsrcHndl(); }
  // Puts a relationship straight into the model through createRelObj, without a define on the
  // class. The tests use it for what must exist beforehand, including states such as a closed
  // circle. The error object is released unread, so a failed setup shows up only in the answer of
  // the define that follows.
  ManagedRelationship* relate(const char* from, uint32_t kind, uint32_t cond, std::vector<const char*> to,
                           const char* name = nullptr) {
    Resource* source = r.at(from);
    auto* targets = new ObjList();
    for (const char* t : to) targets->push_back(r.at(t));
    ManagedRelationship* made = nullptr;
    cu_rel_error_1(droma.createRelObj(nullptr, source->getRsrcHndl(), nullptr, kind, cond, name, nullptr, targets,
                                      source, made, false));
    return made;
  }
  // A define of from -> to; the message number of the refusal, "" when accepted.
  std::string define(const zq_resource_handle_t* from, uint32_t kind, uint32_t cond, std::vector<const char*> to,
                     const char* name = nullptr) {
    // The array and one handle copy per target are allocated here and must outlive the define, so
    // the array is freed only once the answer has been taken.
    zq_array_t* targets = zq_alloc_array(static_cast<uint32_t>(to.size()));
    for (size_t i = 0; i < to.size(); ++i) targets->elems[i].ptr_rsrc_handle = zq_alloc_handle(*h(to[i]));
    std::string answer = defineTo(from, kind, cond, targets, name);
    zq_free_value(ZQ_RSRC_HANDLE_PTR_ARRAY, {.ptr_array = targets});
    return answer;
  }
  // Takes a finished target array, so that a case can name handles that no entry of r has. The
  // attribute numbers are those the change tests use too: 2 source, 3 targets, 4 kind, 5
  // condition, 6 name. The full result stays in last, for the handle and the error text.
  std::string defineTo(const zq_resource_handle_t* from, uint32_t kind, uint32_t cond, zq_array_t* targets,
                       const char* name = nullptr) {
    std::vector<rm_attribute_value> values = {handleValue(2, from), arrayValue(3, targets), number(4, kind),
                                              number(5, cond)};
    // Without a name, attribute 6 is left out of the define altogether, which is not the same as
    // sending an empty one.
    if (name != nullptr) values.push_back(text(6, name));
    // The qualifier is needed because World's own define hides the one of the base.
    last = PolicyWorld::define(rel, values);
    return messageOf(last.error);
  }
  // Goes from handle to control point to model object. Null when no control point has the handle
  // or it is of another type, since dynamic_cast passes null through.
  ManagedRelationship* model(const zq_resource_handle_t& handle) {
    auto* rcp = dynamic_cast<ManagedRelationshipRcp*>(rel.findRcpByHandle(&handle));
    return rcp != nullptr ? rcp->getpRel() : nullptr;
  }
  std::map<std::string, Resource*> r;
  RG *g, *gC;
  Resource* loose;
  Equivalency* nodes;
  // Result of the latest defineTo, overwritten by the next one. Its type is the one inherited from
  // PolicyWorld, not the struct Defined declared further down at namespace level.
  Defined last;
};

// Each row prepares a model, tries one define and compares the message number, "" meaning
// accepted. Duplicates are judged by kind, condition and the set of targets: A to {B, C} and A to
// {C, B} are the same. Circles are judged per kind and condition: with A STARTAFTER B in place, B
// STARTAFTER A is refused with 160, but accepted when it carries IFONLINE. DependsOn and
// StopsAfter between the same two resources exclude each other whatever their conditions.
TEST(RelationshipDefine, TheRelationshipCheckAsATable) {
  struct Case {
    const char* what;
    std::function<void(World&)> existing;
    std::function<std::string(World&)> define;
    std::string answer;
  };
  auto none = [](World&) {};
  std::vector<Case> cases = {
      {"a duplicate", [](World& w) { w.relate("A", DEPENDSON, 0, {"B"}); },
       [](World& w) { return w.define(w.h("A"), DEPENDSON, 0, {"B"}); }, "2621-157"},
      {"the opposite kind", [](World& w) { w.relate("A", DEPENDSON, 0, {"B"}); },
       [](World& w) { return w.define(w.h("A"), DEPENDSONANY, 0, {"B"}); }, "2621-156"},
      {"another condition", [](World& w) { w.relate("A", DEPENDSON, 0, {"B"}); },
       [](World& w) { return w.define(w.h("A"), DEPENDSON, IFONLINE, {"B"}); }, ""},
      {"targets in another order", [](World& w) { w.relate("A", COLLOCATE, 0, {"B", "C"}); },
       [](World& w) { return w.define(w.h("A"), COLLOCATE, 0, {"C", "B"}); }, "2621-157"},
      {"a StartsAfter circle", [](World& w) { w.relate("A", STARTAFTER, 0, {"B"}); },
       [](World& w) { return w.define(w.h("B"), STARTAFTER, 0, {"A"}); }, "2621-160"},
      {"a circle of two conditions", [](World& w) { w.relate("A", STARTAFTER, 0, {"B"}); },
       [](World& w) { return w.define(w.h("B"), STARTAFTER, IFONLINE, {"A"}); }, ""},
      {"DependsOn after StopsAfter", [](World& w) { w.relate("A", STOPSAFTER, IFONLINE, {"B"}); },
       [](World& w) { return w.define(w.h("A"), DEPENDSON, 0, {"B"}); }, "2621-160"},
      {"StopsAfter after DependsOn", [](World& w) { w.relate("A", DEPENDSON, 0, {"B"}); },
       [](World& w) { return w.define(w.h("A"), STOPSAFTER, IFOFFLINE, {"B"}); }, "2621-160"},
      {"StopsAfter both ways", [](World& w) { w.relate("B", STOPSAFTER, 0, {"A"}); },
       [](World& w) { return w.define(w.h("A"), STOPSAFTER, 0, {"B"}); }, "2621-160"},
      {"anti-collocation in a collocated group", none,
       [](World& w) { return w.define(w.h("X"), ANTICOLLOCATE, 0, {"Y"}); }, "2621-159"},
      {"anti-collocation elsewhere", none, [](World& w) { return w.define(w.h("A"), ANTICOLLOCATE, 0, {"B"}); }, ""},
      {"kind 0", none, [](World& w) { return w.define(w.h("A"), NONE, 0, {"B"}); }, "2621-154"},
      {"StopsAfter below 1.2", [](World&) { daemonContext().gActiveDROMA_VN = 0x01010000; },
       [](World& w) { return w.define(w.h("A"), STOPSAFTER, 0, {"B"}); }, "2621-161"},
      {"a name taken", [](World& w) { w.relate("C", AFFINITY, 0, {"D"}, "taken"); },
       [](World& w) { return w.define(w.h("A"), AFFINITY, 0, {"B"}, "taken"); }, "2621-152"},
      {"the source as target", none, [](World& w) { return w.define(w.h("A"), AFFINITY, 0, {"A"}); }, "2621-155"},
      {"a target twice", none, [](World& w) { return w.define(w.h("A"), AFFINITY, 0, {"B", "B"}); }, "2621-153"},
      {"an unknown group as target", none,
       [](World& w) {
         // World makes groups 1 and 2 only, so 99 has a valid class but matches no group.
         zq_resource_handle_t unknown = handleOf(kGroupClass, 99);
         Handles t{&unknown};
         return w.defineTo(w.h("A"), AFFINITY, 0, t.array);
       },
       "2621-151"},
      {"a managed resource's own handle as target", none,
       [](World& w) {
         // Refused for its class: the answer is 158, as for an equivalency as source, and not the
         // 151 of a group that cannot be found.
         zq_resource_handle_t mgd = handleOf(kMgdRsrcClass, 5);
         Handles t{&mgd};
         return w.defineTo(w.h("A"), AFFINITY, 0, t.array);
       },
       "2621-158"},
      {"a source not under automation", none,
       [](World& w) { return w.define(w.loose->getRsrcHndl(), AFFINITY, 0, {"B"}); }, "2621-150"},
      {"kind 13", none, [](World& w) { return w.define(w.h("A"), 13, 0, {"B"}); }, "2621-302"},
      {"condition 6", none, [](World& w) { return w.define(w.h("A"), AFFINITY, 6, {"B"}); }, "2621-302"},
      {"an equivalency as source", none,
       [](World& w) { return w.define(w.nodes->getRsrcHndl(), AFFINITY, 0, {"B"}); }, "2621-158"},
      {"over a circle that does not pass the source",
       [](World& w) {
         // B and C already form a circle, which relate() can build. A define from A leads into it
         // but never back to A, so it must be accepted, and a search that stopped only on meeting
         // A would never end.
         w.relate("B", STARTAFTER, 0, {"C"});
         w.relate("C", STARTAFTER, 0, {"B"});
       },
       [](World& w) { return w.define(w.h("A"), STARTAFTER, 0, {"B"}); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new World per case keeps one case's relationships from the next. It must be built before
    // existing() runs, so that a release set there is still in force for the define.
    World w;
    c.existing(w);
    EXPECT_EQ(c.define(w), c.answer) << w.last.error;
    // Holds for refused and accepted defines alike: an update that was begun may not stay open.
    EXPECT_EQ(w.services.begun, w.services.closed);
  }
}

}  // namespace

namespace {

// A relationship defined through the class, with its control point and model object.
struct Defined {
  // A gtest ASSERT cannot be used in a constructor, because it returns a value. A refused define
  // is therefore only recorded as a failure, and model may be null afterwards.
  Defined(World& w, const char* from, uint32_t kind, uint32_t cond, std::vector<const char*> to,
          const char* name = nullptr) {
    EXPECT_EQ(w.define(w.h(from), kind, cond, to, name), "");
    handle = w.last.handle;
    model = w.model(handle);
    // Takes the work queued by the define, so that a later work() shows just what the change under
    // test added.
    w.work();
  }
  zq_resource_handle_t handle{};
  ManagedRelationship* model = nullptr;
};

// Exactly one of the two failures is switched on per pass. A refused lock must answer 014, while
// for a thrown one any non-empty answer will do. Both must leave the tree unlocked, no control
// point behind and A without a relationship as source.
TEST(RelationshipDefine, ExceptionsAndRefusedLocksReleaseTheUpdateAndTheTrees) {
  for (bool thrown : {true, false}) {
    SCOPED_TRACE(thrown ? "the lock throws" : "the lock is refused");
    World w;
    w.services.throwOnLock = thrown;
    w.services.refuseLocks = !thrown;
    std::string answer = w.define(w.h("A"), AFFINITY, 0, {"B"});
    if (!thrown) { EXPECT_EQ(answer, "2621-014"); }
    EXPECT_NE(answer, "");
    EXPECT_EQ(w.services.begun, w.services.closed);
    EXPECT_FALSE(w.g->getRoot()->isLock());
    EXPECT_TRUE(w.rel.rcpHandles().empty());
    EXPECT_EQ(w.r.at("A")->getPtr(SRC_OF, false, false), nullptr);
  }
}

TEST(RelationshipDefine, WritesTheRowAndBuildsTheRelationship) {
  World w;
  Defined d(w, "A", STARTAFTER, IFONLINE, {"C", "B"}, "order");
  ASSERT_NE(d.model, nullptr);
  EXPECT_EQ(d.model->getSupporterCnt(), 2u);
  EXPECT_EQ(d.model->getRelType().Rel, static_cast<uint32_t>(STARTAFTER));
  // The row stores the numbers behind the constants, 6 for STARTAFTER and 1 for IFONLINE, and text
  // columns are rendered in quotes.
  EXPECT_EQ(w.row(w.rel, d.handle, {"Variety", "Relationship", "Conditional", "Name"}),
            (Strings{"1", "6", "1", "'order'"}));
  // One lock request covers the source and both targets together.
  EXPECT_EQ(w.services.locks, 1);
  // Without targets the relationship is dangling; its source's trees are locked all the same.
  std::vector<rm_attribute_value> dangling = {handleValue(2, w.h("D")), number(4, AFFINITY)};
  // Calls the base's define directly, because World's own always sends a target array and a
  // condition.
  PolicyWorld::Defined none = w.PolicyWorld::define(w.rel, dangling);
  ASSERT_EQ(none.error, "");
  ASSERT_NE(w.model(none.handle), nullptr);
  EXPECT_TRUE(w.model(none.handle)->isDangling());
  EXPECT_EQ(w.services.locks, 2);
}

// A change is looser than a define here: defining with a name in use is refused with 152, while
// renaming to one is accepted.
TEST(RelationshipChange, ANameAloneLocksNothingAndMayRepeatAnother) {
  World w;
  Defined first(w, "A", AFFINITY, 0, {"B"}, "first");
  Defined second(w, "C", AFFINITY, 0, {"D"}, "second");
  // The two defines above have taken locks themselves, so the count is compared with this value
  // and not with zero.
  int locks = w.services.locks;
  EXPECT_EQ(w.set(w.rel, second.handle, {text(6, "first")}), Strings{"end"});
  EXPECT_EQ(w.services.locks, locks);
  EXPECT_STREQ(second.model->getName(true), "first");
  EXPECT_EQ(w.work(), (std::vector<std::pair<ResBase*, int>>{{second.model, MODIFY_ATTRIBUTES}}));
  EXPECT_EQ(w.row(w.rel, second.handle, {"Name"}), Strings{"'first'"});
}

// Each case starts from COLLOCATE with IFONLINE. Changing only the kind to DEPENDSON drops the
// condition to NOCONDITION, a condition sent in the same change is kept, and AFFINITY leaves
// IFONLINE as it was.
TEST(RelationshipChange, AKindThatTakesNoConditionResetsIt) {
  struct Case {
    const char* what;
    std::vector<rm_attribute_value> values;
    uint32_t kind, condition;
  } cases[] = {
      {"to DependsOn", {number(4, DEPENDSON)}, DEPENDSON, NOCONDITION},
      {"to DependsOn with a condition", {number(4, DEPENDSON), number(5, IFOFFLINE)}, DEPENDSON, IFOFFLINE},
      {"to Affinity", {number(4, AFFINITY)}, AFFINITY, IFONLINE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    Defined d(w, "A", COLLOCATE, IFONLINE, {"B"});
    EXPECT_EQ(w.set(w.rel, d.handle, c.values), Strings{"end"});
    EXPECT_EQ(d.model->getRelType().Rel, c.kind);
    EXPECT_EQ(d.model->getRelType().Cond, c.condition);
    // The registry row must show the reset as well, even where the change sent no attribute 5.
    EXPECT_EQ(w.row(w.rel, d.handle, {"Relationship", "Conditional"}),
              (Strings{std::to_string(c.kind), std::to_string(c.condition)}));
  }
}

// The answers give the error and, after the @, the attribute it is charged to. Sending the present
// target again is refused as a duplicate although the only AFFINITY from B to A is the
// relationship being changed. The kind STARTAFTER would close a circle with A STARTAFTER B.
TEST(RelationshipChange, RefusesWhatTheRelationshipCheckRefuses) {
  World w;
  w.relate("A", STARTAFTER, 0, {"B"});
  Defined d(w, "B", AFFINITY, 0, {"A"});
  Handles same{w.h("A")};
  const char* k157 = "2621-157 Managed relationship duplicates a previously defined relationship.\n";
  const char* k160 = "2621-160 Managed relationship introduces circular relationship from a resource back to itself.\n";
  struct Case {
    const char* what;
    std::vector<rm_attribute_value> values;
    Strings answer;
  } cases[] = {
      {"its own targets again", {arrayValue(3, same.array)}, {"error 157 @3", "end", k157}},
      {"a kind that closes a circle", {number(4, STARTAFTER)}, {"error 160 @4", "end", k160}},
      {"a kind without engine name", {number(4, 13)},
       {"error 65551 @4", "end", "2621-302 attribute \"Relationship\" has an invalid or out of range value."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(w.set(w.rel, d.handle, c.values), c.answer);
    // An unchanged kind after each refusal is also what lets the cases share one World.
    EXPECT_EQ(d.model->getRelType().Rel, static_cast<uint32_t>(AFFINITY));
  }
  // Another condition closes no circle of one kind and condition.
  EXPECT_EQ(w.set(w.rel, d.handle, {number(4, STARTAFTER), number(5, IFONLINE)}), Strings{"end"});
}

TEST(RelationshipChange, NoTargetsLeftRemovesTheRelationship) {
  World w;
  Defined d(w, "A", AFFINITY, 0, {"B"});
  Handles empty{};
  // A removal whose trees cannot be locked leaves the relationship, without targets, and says so.
  Defined kept(w, "C", AFFINITY, 0, {"D"});
  // Emptying the targets takes two steps, the change and then the removal. Locks are refused only
  // after the first completion, so that the change goes through and the removal is what fails.
  int calls = 0;
  w.services.onComplete = [&] {
    if (++calls == 1) w.services.refuseLocks = true;  // once the change committed
  };
  EXPECT_EQ(w.set(w.rel, kept.handle, {arrayValue(3, empty.array)}),
            (Strings{"error 14 @3", "end",
                     "2621-014 Command not allowed - one or more related resource groups are online.\n"}));
  // The error does not undo the change: the control point is still there, but its supporters are
  // gone.
  EXPECT_NE(w.model(kept.handle), nullptr);
  EXPECT_EQ(kept.model->getSupporterCnt(), 0u);
  w.services.onComplete = nullptr;
  // Locks must be granted again, or the two removals below would be refused as well.
  w.services.refuseLocks = false;
  EXPECT_EQ(w.services.begun, w.services.closed);
  // The removal proper: row, model object and control point go.
  EXPECT_EQ(w.set(w.rel, d.handle, {arrayValue(3, empty.array)}), Strings{"end"});
  EXPECT_EQ(w.rel.findRcpByHandle(&d.handle), nullptr);
  EXPECT_EQ(w.droma.findRsrcByRH(LISTMGDREL, &d.handle), nullptr);
  // The target's side has to be cleared too, or B would still refer to a relationship that is
  // gone.
  EXPECT_EQ(w.r.at("B")->getPtr(TGTS_OF, false, false), nullptr);
  EXPECT_THROW(w.row(w.rel, d.handle, {"Name"}), std::exception);
  // The relationship left without targets goes with its next change.
  EXPECT_EQ(w.set(w.rel, kept.handle, {text(6, "any")}), Strings{"end"});
  EXPECT_EQ(w.rel.findRcpByHandle(&kept.handle), nullptr);
  // Its renaming's work, which the engine never takes here, holds the last reference.
  w.queue.drainForTest();
}

}  // namespace
