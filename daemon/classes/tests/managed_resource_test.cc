// Managed resources defined and changed through their control points, on the master, with the
// real registry, the update controller committing locally and the resource model.
#include "daemon/classes/managed_resource.h"

#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "daemon/bridge/zolmq.h"
#include "daemon/classes/tests/managed_world.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/node.h"
#include "daemon/core/root.h"
#include "daemon/core/versions.h"

namespace {

using classes_test::Answer;
using classes_test::arrayValue;
using classes_test::handleValue;
using classes_test::ManagedWorld;
using classes_test::number;
using classes_test::Subscription;
using classes_test::text;
using Strings = std::vector<std::string>;
using World = ManagedWorld;

// Text form of a zeroed handle. The tests compare handles as text, and a define answer whose
// handle prints like this gave the client no new resource.
const std::string kNone = cu_format_rsrc_hndl_1(zq_resource_handle_t{});

// One refused definition and the state it needs. The loop sets the version, runs prepare, builds
// the values, defines, runs undo and puts the version back before it checks anything.
struct DefineRefusal {
  const char* what;
  // A function rather than a list, so that the values are built after prepare has run. They hold
  // pointers to handles, which must therefore be variables that outlive the loop.
  std::function<std::vector<rm_attribute_value>(World&)> values;
  std::string error;
  uint32_t version = 0x02020000;
  // Optional, like undo. The world is shared by the whole table, so what prepare changes must be
  // reversed by undo or be gone with the refusal, or later cases meet it.
  std::function<void(World&)> prepare = nullptr;
  std::function<void(World&)> undo = nullptr;
};

// Runs the whole table against one world and compares the same baselines after each case, so a
// refusal that leaves something behind shows up under its own case name.
TEST(ManagedResourceDefine, RefusalsLeaveRegistryModelAndTreesAsTheyWere) {
  std::unique_ptr<Node> stray;  // outlives the model
  World w;
  w.defineGroup("web");
  zq_resource_handle_t db = w.defineGroup("db");
  // A group's attribute 4 is its priority: hi gets 10 and web is defined without one, so putting
  // hi into web is refused because the inner priority exceeds the outer.
  zq_resource_handle_t hi = w.defineGroup("hi", {number(4, 10)});
  zq_resource_handle_t real = w.testResource(1), held = w.testResource(2), inEquivalency = w.testResource(3);
  // Node number 9 makes the handle carry node id 0x100 + 9 = 0x109, the id the stray node is given
  // below. The zeroed handle beside it only serves the case that passes ResourceHandle.
  zq_resource_handle_t fixedElsewhere = w.testResource(4, true, 9), handle{};
  // A fixed resource the daemon knows, on a node that left the cluster.
  zq_resource_handle_t strayRH = cu_make_resource_handle_1(classes_test::kPeerNodeId, 9, 0x109, 9, true);
  stray.reset(new Node(nullptr, "node9", 9, 0x109, &strayRH, nullptr, RMC_OPSTATE_ONLINE));
  // Off the node list the object still exists, owned by the unique_ptr, so a resource can point to
  // a node that the cluster no longer has.
  w.droma.removeThis(LISTNODE, stray.get());
  zq_resource_handle_t relationship = cu_make_resource_handle_1(classes_test::kRelationshipId, 1, 0x101, 1, false);
  // Class 99 is in no class record of this world. The refusal prints the id in hexadecimal, hence
  // the 63 in the expected text.
  zq_resource_handle_t noClass = cu_make_resource_handle_1(99, 1, 0x101, 1, false);
  // The right class for a group, but resource number 999 belongs to none, so the class check
  // passes and the lookup of the group is what fails.
  zq_resource_handle_t unknownGroup = cu_make_resource_handle_1(w.rg.getClassId(), 1, 0x77, 999, false);
  zq_resource_handle_t web = *w.group("web")->getRsrcHndl();
  // Puts held into db before the baselines are taken. The "managed already" case relies on it and
  // expects the name db in its text.
  ASSERT_NE(cu_format_rsrc_hndl_1(w.manage(held, "db")), kNone);
  // Added to the model by hand, with no managed resource defined for it. It is made before the
  // baselines, so the count of LISTMGDRSRC includes it, and its name appears in the expected
  // refusal.
  auto* member = new Resource(&w.droma, nullptr, nullptr, &inEquivalency, 0, &w.test, RESOURCE, nullptr, false, ORDEREDPOLICY,
                              nullptr, nullptr);
  member->setName("spare");
  w.apps->addMbr(member);
  // The first names a consumer that is accepted elsewhere in these tests, so in the version case
  // only the version can be the reason for the refusal. The second is refused for its name.
  Subscription accepted("RMC", 0), refused("NoSuchPublisher", 0);
  // Makes a values function that starts with the real resource (attribute 2) and appends extra.
  // extra is captured by copy because the argument is gone when the loop runs; real is captured by
  // reference because its address goes into the request.
  auto the = [&](std::vector<rm_attribute_value> extra) {
    return [&real, extra](World&) {
      std::vector<rm_attribute_value> v{handleValue(2, &real)};
      v.insert(v.end(), extra.begin(), extra.end());
      return v;
    };
  };
  // The short form for cases that differ only in handle and group. h is taken by reference so that
  // the request points to the caller's variable and not to a copy that dies with the call.
  auto of = [](zq_resource_handle_t& h, const char* group) {
    return [&h, group](World&) { return std::vector<rm_attribute_value>{handleValue(2, &h), text(4, group)}; };
  };
  // The ids used are 0 ResourceHandle, 1 Variety, 2 ManagedResource, 3 Mandatory, 4 MemberOf, 5
  // SelectFromPolicy and 6 Subscription. Where a request has two faults, the expected text also
  // fixes which one is reported.
  const DefineRefusal cases[] = {
      {"handle",
       [&](World&) { return std::vector<rm_attribute_value>{handleValue(0, &handle), handleValue(2, &real)}; },
       "2621-001 Attribute \"ResourceHandle\" cannot be specified when defining a new resource.\n"},
      {"variety", the({text(4, "web"), number(1, 1)}),
       "2621-001 Attribute \"Variety\" cannot be specified when defining a new resource.\n"},
      {"twice", the({text(4, "web"), text(4, "db")}), "2621-002 Attribute \"MemberOf\" appears in request more than once.\n"},
      {"no real resource", [](World&) { return std::vector<rm_attribute_value>{text(4, "web")}; },
       "2621-005 Attribute \"ManagedResource\" must be specified when defining a new resource.\n"},
      {"no group", the({number(3, 0)}), "2621-005 Attribute \"MemberOf\" must be specified when defining a new resource.\n"},
      {"policy below 1.2", the({text(4, "web"), number(5, 1)}),
       "2621-122 SelectFromPolicy is not supported for Managed resources in the current active version of the cluster.",
       0x01010100},
      {"a refused policy stands without the real resource",
       [](World&) { return std::vector<rm_attribute_value>{number(5, 1), text(4, "web")}; },
       "2621-122 SelectFromPolicy is not supported for Managed resources in the current active version of the cluster.",
       0x01010100},
      {"a later duplicate replaces the refused policy", the({number(5, 0), text(4, "web"), number(5, 1)}),
       "2621-002 Attribute \"SelectFromPolicy\" appears in request more than once.\n", 0x01010100},
      {"subscription below 1.2.0.4", the({text(4, "web"), arrayValue(6, ZQ_SD_PTR_ARRAY, accepted.array)}),
       "2621-123 Subscription is not supported for Managed Resource in the current active version of the cluster.",
       0x01020000},
      {"subscriber", the({text(4, "web"), arrayValue(6, ZQ_SD_PTR_ARRAY, refused.array)}),
       "2621-315 attribute \"Subscription\" has an invalid value  \"NoSuchPublisher\"."},
      {"no such group", of(real, "nosuch"), "2621-104 Managed resource's resource group \"nosuch\" does not exist.\n"},
      {"empty group name", of(real, ""), "2621-104 Managed resource's resource group \"\" does not exist.\n"},
      {"the group's tree is online", of(real, "web"),
       "2621-014 Command not allowed - one or more related resource groups are online.\n", 0x02020000,
       [](World& w) {
         // The scripted queue answers the request to lock the trees with RC_NOGO, which the define
         // reports as related groups being online.
         w.group("web")->getRoot()->setDefinedForTest(true);
         w.queue.enableForTest();
         w.queue.scriptResultForTest(LOCK_TREES, RC_NOGO);
       },
       [](World& w) {
         // The queue stays enabled for the cases that follow, so the script is replaced and not
         // just cleared: with RC_OK for lock and unlock they get past the tree lock to the refusal
         // they are about.
         w.queue.clearScriptForTest();
         w.queue.scriptResultForTest(LOCK_TREES, RC_OK);
         w.queue.scriptResultForTest(UNLOCK_TREE, RC_OK);
       }},
      {"no class information", of(real, "web"), "2621-110 Can not find resource class information for managed resource.\n",
       0x02020000, [](World& w) { w.droma.setHasClsInfo(false); }, [](World& w) { w.droma.setHasClsInfo(true); }},
      {"policy 2", the({text(4, "web"), number(5, 2)}),
       "2621-121 Value of attribute SelectFromPolicy: 2 for managed resource is not valid.\n"},
      {"mandatory 2", the({text(4, "web"), number(3, 2)}),
       "2621-112 Value of attribute Mandatory: 2 for managed resource is not valid.\n"},
      {"a relationship", of(relationship, "web"), "2621-115 Managed resource is from an invalid class.\n"},
      {"a class the daemon does not know", of(noClass, "web"),
       "2621-105 Managed resource has an invalid resource class id 63.\n"},
      {"managed already", of(held, "web"),
       "2621-101 Managed resource cannot be in more than one resource group, already in \"db\".\n"},
      {"in an equivalency", of(inEquivalency, "web"),
       "2621-114 Managed resource \"spare\" can not be defined in an equivalency.\n"},
      {"a group in itself", of(web, "web"), "2621-111 Resource group can not be a member of itself.\n"},
      {"a nested group of higher priority", of(hi, "web"),
       "2621-055 Resource group priority 10 exceeds the priorities of outer resource groups.\n"},
      {"an unknown group", of(unknownGroup, "web"), "2621-119 Resource group does not exist.\n"},
      // Unreferenced, it goes with the refusal.
      {"fixed on no node of the cluster", of(fixedElsewhere, "web"),
       "2621-107 Managed resource is a fixed resource, but is not defined on any node.\n", 0x02020000,
       [&](World& w) {
         // Made after the baseline count was taken. The count must be back at the baseline after
         // the refusal, so this object has to be removed by the define itself; there is no undo
         // for it.
         auto* far = new Resource(&w.droma, nullptr, nullptr, &fixedElsewhere, 0, &w.test, RESOURCE, nullptr, false,
                                  ORDEREDPOLICY, nullptr, nullptr);
         far->setType(RMC_TYPE_FIXED);
         // Fixed, and with a node set, yet that node is not on the cluster's list: this is what
         // separates the case from a fixed resource that has no node at all.
         far->setNode(stray.get());
       }},
  };
  // Taken after the setup, so held's managed resource and spare are part of the baselines.
  // Anything added to the setup belongs above this line.
  size_t rcps = w.mr.rcpHandles().size();
  int managed = w.droma.getCount(LISTMGDRSRC);
  for (const DefineRefusal& c : cases) {
    SCOPED_TRACE(c.what);
    daemonContext().gActiveDROMA_VN = c.version;
    if (c.prepare) c.prepare(w);
    World::Defined d = w.defineManaged(c.values(w));
    // Undone before the expectations, which do not stop the test when they fail, so the next case
    // starts from the usual state either way.
    if (c.undo) c.undo(w);
    daemonContext().gActiveDROMA_VN = 0x02020000;
    EXPECT_EQ(d.error, c.error);
    EXPECT_EQ(cu_format_rsrc_hndl_1(d.handle), kNone);
    EXPECT_EQ(w.mr.rcpHandles().size(), rcps);
    EXPECT_EQ(w.droma.getCount(LISTMGDRSRC), managed);  // what the verification made went again
    // As many trees handed back as were granted: a refusal that comes after the lock must release
    // it too.
    EXPECT_EQ(w.services.granted, w.services.handedBack);
  }
  EXPECT_EQ(w.membersOf("web"), 0u);
  // The refused nesting left hi as the base of its own tree.
  EXPECT_EQ(w.group("hi")->getRoot()->getBase(), w.group("hi"));
  EXPECT_EQ(w.droma.findRsrcByRH(LISTMGDRSRC, &inEquivalency), member);  // referenced: kept
  (void)db;
}

// Checks one definition in three places: the registry row, the model object reached through the
// new control point, and the notification sent to the class monitor.
TEST(ManagedResourceDefine, WritesTheGivenAttributesAndBuildsTheManagedResource) {
  World w;
  zq_resource_handle_t web = w.defineGroup("web");
  Answer monitor;
  rm_monitoring_data m{0, 0};
  w.mr.startMonitoringClassAttrs(monitor.make<qopl_rmf2v::RMAttributeValueResponse>(), &m, 1);
  // Drops what starting the monitor produced, so that each take in the loop returns only the notes
  // of the define just made.
  w.notes.take();
  zq_resource_handle_t plain = w.testResource(1), chosen = w.testResource(2), fixed = w.testResource(3, true, 2);
  Subscription s("RMC", 0);
  // One accepted definition: what is sent besides the real resource and the group, and what the
  // row and the model must then hold. Variety is expected as 1 although no request gives it.
  struct Case {
    const char* what;
    zq_resource_handle_t* real;
    std::vector<rm_attribute_value> extra;
    Strings row;  // Variety, Mandatory, SelectFromPolicy, Subscription
    uint32_t mandatory;
  } cases[] = {
      {"defaults", &plain, {}, {"1", "1", "1", "-"}, 1},
      {"given", &chosen, {number(3, 0), number(5, 0), arrayValue(6, ZQ_SD_PTR_ARRAY, s.array)},
       {"1", "0", "0", "[{'RMC',1,0}]"}, 0},
      {"fixed on node 2", &fixed, {}, {"1", "1", "1", "-"}, 1},
  };
  std::vector<zq_resource_handle_t> made;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<rm_attribute_value> values{handleValue(2, c.real), text(4, "web")};
    values.insert(values.end(), c.extra.begin(), c.extra.end());
    World::Defined d = w.defineManaged(values);
    // Stops the test on a failure, which keeps made in step with cases; made[2] is used below as
    // the resource fixed on node 2.
    ASSERT_EQ(d.error, "");
    made.push_back(d.handle);
    // Two handles are in play. The managed resource gets a new one of its own, while the model
    // object found through it carries the handle of the real resource, as checked a few lines on.
    EXPECT_NE(cu_format_rsrc_hndl_1(d.handle), cu_format_rsrc_hndl_1(*c.real));
    EXPECT_EQ(w.rowOf(w.mr, d.handle, {"Variety", "Mandatory", "SelectFromPolicy", "Subscription"}), c.row);
    EXPECT_EQ(w.rowOf(w.mr, d.handle, {"ManagedResource", "MemberOf"}),
              (Strings{"h(" + cu_format_rsrc_hndl_1(*c.real) + ")", "'web'"}));
    Resource* model = w.modelOf(d.handle);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(cu_format_rsrc_hndl_1(*model->getRsrcHndl()), cu_format_rsrc_hndl_1(*c.real));
    EXPECT_TRUE(model->isMgdRes(true));
    EXPECT_EQ(model->getRG(), w.group("web"));
    EXPECT_EQ(model->getMandatory(), c.mandatory);
    EXPECT_STREQ(model->getRGName(), "web");
    EXPECT_EQ(w.notes.take(), Strings{"dyn class 0=-"});
    EXPECT_EQ(w.services.granted, w.services.handedBack);
  }
  // The fixed resource's handle names node 2, and the model object must have been attached to that
  // node.
  EXPECT_EQ(w.modelOf(made[2])->getNode(), w.nodes[2]);
  EXPECT_EQ(w.membersOf("web"), 3u);
  (void)web;
}

TEST(ManagedResourceDefine, AGroupNestsInAnotherAndTheNestingIsBounded) {
  World w;
  // Outer priority 50 against inner 20, so the priority rule allows the nesting.
  w.defineGroup("top", {number(4, 50)});
  zq_resource_handle_t inner = w.defineGroup("inner", {number(4, 20)});
  zq_resource_handle_t managed = w.manage(inner, "top");
  RG* top = w.group("top");
  RG* nested = w.group("inner");
  EXPECT_EQ(nested->getRoot(), top->getRoot());
  EXPECT_STREQ(nested->getTopGroup(), "top");
  // A nested group's managed resource has no separate model object: its control point refers to
  // the resource side of the group.
  EXPECT_EQ(w.modelOf(managed), nested->getRGToRsrc(false));
  // Now nested, the group cannot be defined into a second group.
  w.defineGroup("other");
  EXPECT_EQ(w.defineManaged({handleValue(2, &inner), text(4, "other")}).error,
            "2621-101 Managed resource cannot be in more than one resource group, already in \"top\".\n");
  // A chain of 50 levels takes no 51st.
  std::vector<zq_resource_handle_t> chain{w.defineGroup("g0")};
  // g0 is level 1 and the loop adds g1 to g49, each into the one before, which makes 50 levels.
  // Putting g50 into g49 would be the 51st and is refused.
  for (int level = 1; level < 50; ++level) {
    std::string name = "g" + std::to_string(level), outer = "g" + std::to_string(level - 1);
    chain.push_back(w.defineGroup(name.c_str()));
    // The request points into the vector, which is fine only because it is used up before the next
    // push_back can move the elements.
    ASSERT_EQ(w.defineManaged({handleValue(2, &chain.back()), text(4, outer.c_str())}).error, "") << level;
  }
  zq_resource_handle_t last = w.defineGroup("g50");
  EXPECT_EQ(w.defineManaged({handleValue(2, &last), text(4, "g49")}).error,
            "2621-058 Resource group nesting level exceeds the maximum of 50 levels.\n");
  EXPECT_EQ(w.group("g50")->getRoot()->getBase(), w.group("g50"));
}

// The faults after the registry part began: the node's updates fail from then on.
TEST(ManagedResourceDefine, ExceptionsInTheRegistryPartMarkUpdatesFailed) {
  // fault breaks the world just before the define. rowSent tells whether the answer still carries
  // the new handle although it also carries an error.
  struct Case {
    const char* what;
    std::function<void(World&)> fault;
    bool rowSent;
  } cases[] = {
      {"at the registry write", [](World&) { daemonContext().gpRMVerUpd = nullptr; }, false},
      {"at the end of the update",
       [](World& w) { w.services.onEnd = [](UpdObj*) -> upd_rc_t { throw std::runtime_error("lost"); }; }, true},
      {"at the model build",
       [](World& w) {
         // The update ends without its commit: no control point for the row, no model object.
         w.services.onEnd = [&w](UpdObj* u) {
           // Drops the collected updates, then reports success both in the update object and as
           // the return value, so that the define goes on and fails only when it builds the model.
           w.verUpd.clearUpdates();
           u->setRC(UPD_SUCCESSFUL_RC);
           return UPD_SUCCESSFUL_RC;
         };
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new world for each case, because the failed state of the node persists and would refuse
    // the next case's define.
    World w;
    w.defineGroup("web");
    zq_resource_handle_t real = w.testResource(1);
    int managed = w.droma.getCount(LISTMGDRSRC);
    c.fault(w);
    World::Defined d = w.defineManaged({handleValue(2, &real), text(4, "web")});
    // Both faults are lifted here, before the second define. Its refusal with 2621-011 thus comes
    // from the node's failed state and not from the fault still being in place.
    daemonContext().gpRMVerUpd = &w.verUpd;
    w.services.onEnd = nullptr;
    EXPECT_NE(d.error, "");
    EXPECT_EQ(cu_format_rsrc_hndl_1(d.handle) != kNone, c.rowSent);
    EXPECT_TRUE(w.droma.getUpdInvalid());
    EXPECT_EQ(w.droma.getCount(LISTMGDRSRC), managed);
    EXPECT_EQ(w.membersOf("web"), 0u);
    EXPECT_EQ(w.services.granted, w.services.handedBack);
    zq_resource_handle_t other = w.testResource(2);
    EXPECT_EQ(w.defineManaged({handleValue(2, &other), text(4, "web")}).error,
              "2621-011 Command not allowed - node failed configuration data replication.\n");
  }
}

TEST(ManagedResourceDefine, AnotherNodeSendsTheDefineToTheMasterUnread) {
  World w;
  w.notMaster();
  Answer a;
  // Not an attribute of the class. If this node read the values, the answer would hold an error
  // and not just the redirect.
  rm_attribute_value v = number(99, 0);
  w.mr.defineResource(a.make<qopl_rmf2v::RMDefineResourceResponse>(), nullptr, &v, 1);
  EXPECT_EQ(a.callsMade(), (Strings{"redirect 5a51000000010001", "end"}));
}

// ---- during a whole-policy replacement ----

struct Replacing : World {
  // A replacement begun on this master: its update is open.
  Replacing() { cu_rel_error_1(replace.beginReplaceConfig(&rmcp)); }
  // Enters a group in the replacement's map by name only. No group object is made: the definition
  // of a managed resource has to find its group among the staged ones.
  void stageGroup(const char* name) {
    auto* info = new ReplaceInfo();
    info->pName = zq_alloc_string(name);
    replace.mapReplaceInsert(RGMAP, name, info);
  }
};

TEST(ManagedResourceDefine, DuringAReplacementTheDefinitionIsStaged) {
  Replacing w;
  w.stageGroup("web");
  zq_resource_handle_t real = w.testResource(1);
  World::Defined d = w.defineManaged({handleValue(2, &real), text(4, "web"), number(3, 0)});
  ASSERT_EQ(d.error, "");
  // The map is keyed by the text of the real resource's handle; the handle of the new managed
  // resource is in the entry's rh.
  ReplaceInfo* staged = w.replace.findReplaceInfoMap(MRMAP, cu_format_rsrc_hndl_1(real));
  ASSERT_NE(staged, nullptr);
  EXPECT_STREQ(staged->pRg, "web");
  EXPECT_EQ(staged->mandatory, 0u);
  EXPECT_EQ(cu_format_rsrc_hndl_1(staged->rh), cu_format_rsrc_hndl_1(d.handle));
  EXPECT_NE(w.mrRcp(d.handle), nullptr);                 // made directly
  EXPECT_EQ(w.modelOf(d.handle), nullptr);              // built by the rebuild afterwards
  EXPECT_EQ(w.verUpd.collectedCount(), 1u);             // in the replacement's open update
  EXPECT_EQ(w.replace.replTimerReasonForTest(), 2);
  EXPECT_TRUE(w.replace.isInReplaceConfigMode());
}

// During a replacement a failed definition does more than refuse itself: it ends the replacement
// and takes back what was staged for it.
TEST(ManagedResourceDefine, AReplacementEndsWhenADefinitionCannotBeStaged) {
  struct Case {
    const char* what;
    // Takes the handle by reference because the request keeps its address.
    std::function<std::vector<rm_attribute_value>(zq_resource_handle_t&)> values;
    std::function<void(Replacing&)> prepare;
    // Empty when the text is not fixed by the test; the loop then only requires that there is an
    // error.
    std::string error;
    // True where the failure comes after the handle was assigned: the answer then holds both a
    // handle and an error.
    bool handle;
  } cases[] = {
      {"a refusal of the scan",
       [](zq_resource_handle_t& h) { return std::vector<rm_attribute_value>{handleValue(2, &h), number(3, 0), number(3, 1)}; },
       nullptr, "2621-002 Attribute \"Mandatory\" appears in request more than once.\n", false},
      {"a group the new policy does not have",
       [](zq_resource_handle_t& h) { return std::vector<rm_attribute_value>{handleValue(2, &h), text(4, "db")}; },
       nullptr, "2621-104 Managed resource's resource group \"db\" does not exist.\n", false},
      {"no way to the replacement client",
       [](zq_resource_handle_t& h) { return std::vector<rm_attribute_value>{handleValue(2, &h), text(4, "web")}; },
       [](Replacing& w) { w.replace.setVelmarCfgClientId(0x77); }, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs its own replacement, since the one before has ended it.
    Replacing w;
    w.stageGroup("web");
    if (c.prepare) c.prepare(w);
    zq_resource_handle_t real = w.testResource(1);
    World::Defined d = w.defineManaged(c.values(real));
    if (!c.error.empty()) {
      EXPECT_EQ(d.error, c.error);
    }
    EXPECT_NE(d.error, "");
    EXPECT_EQ(cu_format_rsrc_hndl_1(d.handle) != kNone, c.handle);
    EXPECT_FALSE(w.replace.isInReplaceConfigMode());
    EXPECT_EQ(w.replace.findReplaceInfoMap(MRMAP, cu_format_rsrc_hndl_1(real)), nullptr);
    // Holds also for the case that answered with a handle: its control point is gone again with
    // the replacement.
    EXPECT_TRUE(w.mr.rcpHandles().empty());
    EXPECT_EQ(w.replace.replTimerReasonForTest(), 0);
  }
}

// ---- changes ----

// A group web with the managed resource of NRV.Test resource 1, and a group db.
struct Changing : World {
  // The member initialisers below run before this body, so real is already set when it is managed
  // here.
  Changing() {
    defineGroup("web");
    defineGroup("db");
    managed = manage(real, "web");
    model = modelOf(managed);
  }
  // The registry row first, then the model's view of Mandatory and of the group, so a change that
  // reached only one of them shows. After the setup it is 1, 'web', 1, 1, web; the row quotes
  // text, the model does not.
  Strings state() {
    Strings out = rowOf(mr, managed, {"Mandatory", "MemberOf", "SelectFromPolicy"});
    out.push_back(std::to_string(model->getMandatory()));
    out.push_back(model->getRG() != nullptr ? model->getRG()->getName(true) : "-");
    return out;
  }
  zq_resource_handle_t real = testResource(1);
  // Hides the class record of the same name in ManagedWorld: through a Changing, managed is the
  // handle.
  zq_resource_handle_t managed{};
  Resource* model = nullptr;
};

// Faults found in reading the request are answered for the offending attribute alone. Faults found
// in checking the change as a whole are answered for each attribute given, so a valid Mandatory
// beside an unknown group gets error 104 as well.
TEST(ManagedResourceChange, RefusalsAreAnsweredPerAttributeAndChangeNothing) {
  Changing w;
  ASSERT_NE(w.model, nullptr);
  const Strings unchanged = w.state();
  zq_resource_handle_t other = w.testResource(9), own = w.managed;
  Subscription bad("NoSuchPublisher", 0), good("RMC", 0);
  struct Case {
    const char* what;
    uint32_t version;
    std::vector<rm_attribute_value> values;
    // The expected answer in order: "error code @attribute" for the refused attributes, "end",
    // then the error texts where the case lists them.
    Strings calls;
  } cases[] = {
      {"its handle", 0x02020000, {handleValue(0, &own)}, {"error 65541 @0", "end"}},
      {"read-only with a valid one", 0x02020000, {number(1, 1), number(3, 0)}, {"error 65541 @1", "end"}},
      {"two refused", 0x02020000, {number(9, 0), text(3, "x")}, {"error 65542 @9", "error 65556 @3", "end"}},
      {"twice", 0x02020000, {number(3, 0), number(3, 1)}, {"error 98308 @3", "end"}},
      {"policy below 1.2", 0x01010100, {number(5, 0)}, {"error 122 @5", "end"}},
      {"subscription below 1.2.0.4", 0x01020000, {arrayValue(6, ZQ_SD_PTR_ARRAY, good.array)},
       {"error 123 @6", "end"}},
      {"subscriber", 0x02020000, {arrayValue(6, ZQ_SD_PTR_ARRAY, bad.array)}, {"error 65551 @6", "end"}},
      {"another real resource", 0x02020000, {handleValue(2, &other)},
       {"error 118 @2", "end", "2621-118 Can not change the resource handle of a managed resource.\n"}},
      {"no such group", 0x02020000, {number(3, 0), text(4, "nosuch")},
       {"error 104 @3", "error 104 @4", "end", "2621-104 Managed resource's resource group \"nosuch\" does not exist.\n",
        "2621-104 Managed resource's resource group \"nosuch\" does not exist.\n"}},
      {"mandatory 5 with the real resource", 0x02020000, {number(3, 5), handleValue(2, &w.real)},
       {"error 112 @3", "error 112 @2", "end", "2621-112 Value of attribute Mandatory: 5 for managed resource is not valid.\n",
        "2621-112 Value of attribute Mandatory: 5 for managed resource is not valid.\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    daemonContext().gActiveDROMA_VN = c.version;
    Strings calls = w.change(w.managed, c.values);
    daemonContext().gActiveDROMA_VN = 0x02020000;
    // The min matters for an answer shorter than expected: a plain resize would pad it with empty
    // strings and blur the failure message.
    calls.resize(std::min(calls.size(), c.calls.size()));  // the texts are checked where listed
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(w.state(), unchanged);
    EXPECT_EQ(w.services.granted, w.services.handedBack);
  }
}

// The steps build on each other. Mandatory goes 1, 5, 0 and the policy 1, 0, which is why the
// state after the move to db reads 0, 'db', 0, 0, db.
TEST(ManagedResourceChange, AcceptedChangesAreWrittenThenApplied) {
  Changing w;
  Subscription s("RMC", 0x7);
  EXPECT_EQ(w.change(w.managed, {handleValue(2, &w.real)}), Strings{"end"});  // its own: rewritten
  EXPECT_EQ(w.state(), (Strings{"1", "'web'", "1", "1", "web"}));
  // Alone, 5 is accepted; together with the real resource the same value is refused with error
  // 112, as the test above shows.
  EXPECT_EQ(w.change(w.managed, {number(3, 5)}), Strings{"end"});  // stored as given
  EXPECT_EQ(w.state(), (Strings{"5", "'web'", "1", "5", "web"}));
  EXPECT_EQ(w.change(w.managed, {number(5, 0)}), Strings{"end"});
  EXPECT_EQ(w.model->getRsrcPolicy(), ANYPOLICY);
  EXPECT_EQ(w.change(w.managed, {number(3, 0)}), Strings{"end"});  // the policy stays
  EXPECT_EQ(w.model->getRsrcPolicy(), ANYPOLICY);
  int granted = w.services.granted;
  EXPECT_EQ(w.change(w.managed, {arrayValue(6, ZQ_SD_PTR_ARRAY, s.array)}), Strings{"end"});
  EXPECT_EQ(w.services.granted, granted);  // no tree for subscriptions alone
  // The filter was sent as 7. The row shows 6 while the model's entry below holds 7, so both are
  // checked.
  EXPECT_EQ(w.rowOf(w.mr, w.managed, {"Subscription"}), Strings{"[{'RMC',1,6}]"});
  // The caller gets a list of its own and deletes it below.
  SubscriptionList* kept = w.model->getSubscriptions();
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0]->EventFilter, 7u);
  delete kept;
  EXPECT_EQ(w.change(w.managed, {text(4, "db")}), Strings{"end"});
  EXPECT_EQ(w.state(), (Strings{"0", "'db'", "0", "0", "db"}));
  EXPECT_STREQ(w.model->getRGName(), "db");
  EXPECT_EQ(w.membersOf("web"), 0u);
  EXPECT_EQ(w.membersOf("db"), 1u);
  EXPECT_EQ(w.services.granted, w.services.handedBack);
}

TEST(ManagedResourceChange, ANestedGroupMovesWhereItsLocationFits) {
  World w;
  // A group's attribute 3 is its member location. loose, inner and elsewhere share the value 0;
  // collocated keeps the default, which does not suit inner.
  w.defineGroup("loose", {number(3, 0)});
  w.defineGroup("collocated");
  zq_resource_handle_t inner = w.defineGroup("inner", {number(3, 0)});
  zq_resource_handle_t managed = w.manage(inner, "loose");
  w.defineGroup("elsewhere", {number(3, 0)});
  EXPECT_EQ(w.change(managed, {text(4, "collocated")}),
            (Strings{"error 108 @4", "end",
                     "2621-108 Resource group's member location is incompatible with its outer resource group.\n"}));
  // The refused move left inner in the tree of loose.
  EXPECT_EQ(w.group("inner")->getRoot(), w.group("loose")->getRoot());
  EXPECT_EQ(w.change(managed, {text(4, "elsewhere")}), Strings{"end"});
  EXPECT_EQ(w.group("inner")->getRoot(), w.group("elsewhere")->getRoot());
  EXPECT_EQ(w.group("inner")->getParent(), w.group("elsewhere"));
  EXPECT_STREQ(w.group("inner")->getTopGroup(), "elsewhere");
  EXPECT_EQ(w.membersOf("loose"), 0u);
}

TEST(ManagedResourceChange, ConfigChangedPulsesOnceAndWatchedAttributesAreNotified) {
  Changing w;
  ManagedResourceRcp* rcp = w.mrRcp(w.managed);
  Answer enable, start;
  // Only Mandatory is watched. The change below also sets SelectFromPolicy, and no note is
  // expected for that one.
  int persistent[] = {3};
  rcp->enablePersResourceAttrsNotification(enable.make<qopl_rmf2v::RMAttributeValueResponse>(), persistent, 1);
  rm_monitoring_data m{0, 0};
  rcp->startMonitoringResourceAttrs(start.make<qopl_rmf2v::RMAttributeValueResponse>(), &m, 1);
  w.notes.take();
  EXPECT_EQ(w.change(w.managed, {number(3, 0), number(5, 0)}), Strings{"end"});
  EXPECT_EQ(w.notes.take(), (Strings{"pers 3=0", "dyn 0=1"}));
  // A pulse: the monitor was told 1 once for the two attributes, and the state already reads 0
  // again.
  EXPECT_EQ(rcp->getConfigChangedState(), 0u);
  EXPECT_EQ(w.change(w.managed, {number(3, 7), number(3, 0)}).front(), "error 98308 @3");
  EXPECT_EQ(w.notes.take(), Strings{});  // refused: nothing reported
}

TEST(ManagedResourceChange, OnlyTheMasterLooksAtTheModelObject) {
  Changing w;
  // A row of the managed resource class with a control point but no model object behind it, as
  // while registration is still under way.
  zq_resource_handle_t unbuilt = w.addRow(3, 50, {});
  EXPECT_EQ(w.change(unbuilt, {number(3, 0)}),
            (Strings{"error 120 @0", "end",
                     "2621-120 Operation temporarily disallowed, as resource registration is in progress."}));
  // On hold, a resource that does have its model object is refused with the same error.
  w.mrRcp(w.managed)->setOnHold(true);
  EXPECT_EQ(w.change(w.managed, {number(3, 0)}).front(), "error 120 @0");
  w.mrRcp(w.managed)->setOnHold(false);
  w.notMaster();
  // Away from the master both are redirected, the one without a model object too: its absence is
  // no longer looked at.
  for (const zq_resource_handle_t& h : {unbuilt, w.managed}) {
    EXPECT_EQ(w.change(h, {number(3, 0)}), (Strings{"redirect 5a51000000010001", "end"}));
  }
  EXPECT_EQ(w.model->getMandatory(), 1u);
}

}  // namespace
