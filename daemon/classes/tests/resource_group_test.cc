// Resource groups defined and changed through their control points, on the master, with the real
// registry, the update controller committing locally and the resource model.
#include "daemon/core/resource_group.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "daemon/bridge/zolmq.h"
#include "daemon/classes/class_control_points.h"
#include "daemon/classes/tests/classes_world.h"
#include "daemon/classes/tests/group_world.h"
#include "daemon/classes/update_envelope.h"
#include "daemon/core/class_info.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/node.h"
#include "daemon/core/root.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/versions.h"
#include "daemon/peer/upd_ctl.h"
#include "platform/rmf/rm_errors.h"

namespace {

using classes_test::Answer;
using classes_test::GroupWorld;
using classes_test::kAppId;
using classes_test::kEquivalencyId;
using classes_test::kPeerNodeId;
using World = GroupWorld;
using classes_test::number;
using classes_test::text;
using Strings = std::vector<std::string>;

// Checks what callers are answered when resource groups are defined and changed, and that the
// registry row and the model object agree afterwards. The define tests send attribute lists to the
// class control point and look at the returned handle and error. The change tests first build a
// Group, which keeps the handle, control point and model object of one defined group, and then
// send requests through its set method. Each test creates its own World before anything else,
// because the helpers refer to it and must not outlive it. Attribute values carry bare pointers,
// so the handles and arrays behind them must live until the call returns.
rm_attribute_value handleValue(int id, zq_resource_handle_t* h) {
  return {id, ZQ_RSRC_HANDLE_PTR, {.ptr_rsrc_handle = h}};
}
rm_attribute_value arrayValue(int id, zq_data_type_t t, zq_array_t* a) { return {id, t, {.ptr_array = a}}; }

// A Subscription array of one entry.
struct Subscription {
  // The single entry is a descriptor of three elements: the consumer name, a fixed 1 and the event
  // filter. A filter of 6 for "RMC" reads back from a registry row as [{'RMC',1,6}].
  explicit Subscription(const char* consumer, uint64_t filter) {
    array = zq_alloc_array(1);
    array->elems[0].ptr_sd = qopl_rmf::RMMakeSdImm(3, ZQ_CHAR_PTR, consumer, ZQ_UINT32, 1u, ZQ_UINT64, filter);
  }
  // The struct owns the array and requests only borrow its pointer. An object must not be copied,
  // since both destructors would then free the same array.
  ~Subscription() { zq_free_value(ZQ_SD_PTR_ARRAY, {.ptr_array = array}); }
  // Reads the third element in place, so it shows what a call has written into this array and not
  // necessarily the value given to the constructor.
  uint64_t filter() const { return array->elems[0].ptr_sd->elems[2].value.val_uint64; }
  zq_array_t* array;
};

// Each case expects one exact message and a null handle. The group "taken" is defined first so
// that the name check has something to collide with, and it must still be the only group at the
// end.
TEST(GroupDefine, RefusesWhatTheClassAndTheModelDoNotAllow) {
  World w;
  ASSERT_EQ(w.define({text(2, "taken")}).error, "");
  zq_resource_handle_t h{};
  // Carries the class of the peer nodes but matches none of the nodes in the world, so a check of
  // the class alone would let it through.
  zq_resource_handle_t unknownNode = cu_make_resource_handle_1(kPeerNodeId, 9, 0x109, 9, true);
  zq_resource_handle_t unknownEqu = cu_make_resource_handle_1(kEquivalencyId, 1, 0x101, 99, false);
  // Here the class itself is wrong: an allowed node has to be a peer node or an equivalency, and
  // this handle names an application.
  zq_resource_handle_t other = cu_make_resource_handle_1(kAppId, 1, 0x101, 5, false);
  // One member is a known node and the other is not, so the list must be refused even though only
  // part of it is wrong.
  zq_array_t* excluded = qopl_rmf::RMMakeArray(ZQ_RSRC_HANDLE_PTR, 2, &w.nodeRH[1], &unknownNode);
  Subscription refused("NoSuchPublisher", 0), accepted("RMC", 1);
  // The numbers in the values are attribute ids: 0 ResourceHandle, 1 Variety, 2 Name, 3
  // MemberLocation, 4 Priority, 5 AllowedNode, 6 NominalState, 7 ExcludedList, 8 Subscription, 9
  // Owner, 10 Description and 11 Location. For NominalState, 0 asks for online and 1 for offline.
  struct Case {
    const char* what;
    uint32_t version;
    std::vector<rm_attribute_value> values;
    std::string error;
  } cases[] = {
      {"handle",
       0x02020000,
       {handleValue(0, &h), text(2, "a")},
       "2621-001 Attribute \"ResourceHandle\" cannot be specified when defining a new resource.\n"},
      {"variety",
       0x02020000,
       {text(2, "a"), number(1, 1)},
       "2621-001 Attribute \"Variety\" cannot be specified when defining a new resource.\n"},
      {"no name",
       0x02020000,
       {number(4, 5)},
       "2621-005 Attribute \"Name\" must be specified when defining a new resource.\n"},
      {"twice",
       0x02020000,
       {text(2, "a"), number(4, 5), number(4, 6), number(99, 0)},
       "2621-002 Attribute \"Priority\" appears in request more than once.\n"},
      {"excluded below 1.2",
       0x01010100,
       {text(2, "a"), arrayValue(7, ZQ_RSRC_HANDLE_PTR_ARRAY, excluded)},
       "2621-060 ExcludedList is not supported for Resource Group in the current active version of the cluster."},
      {"excluded not nodes",
       0x02020000,
       {text(2, "a"), arrayValue(7, ZQ_RSRC_HANDLE_PTR_ARRAY, excluded)},
       "2621-061 Resource group has an invalid ExcludedList as all or some of its members do not belong to the "
       "current cluster."},
      {"subscription below 1.2.0.4",
       0x01020000,
       {text(2, "a"), arrayValue(8, ZQ_SD_PTR_ARRAY, accepted.array)},
       "2621-068 Subscription is not supported for Resource Group in the current active version of the cluster."},
      {"subscriber",
       0x02020000,
       {text(2, "a"), arrayValue(8, ZQ_SD_PTR_ARRAY, refused.array)},
       "2621-315 attribute \"Subscription\" has an invalid value  \"NoSuchPublisher\"."},
      {"owner below 1.2",
       0x01010100,
       {text(2, "a"), text(9, "me")},
       "2621-069 This attribute is not supported for Resource Group in the current active version of the cluster."},
      {"name taken", 0x02020000, {text(2, "taken")}, "2621-050 Resource group name \"taken\" already defined.\n"},
      {"priority 201",
       0x02020000,
       {text(2, "a"), number(4, 201)},
       "2621-054 Resource group priority must be between 0 and 200.\n"},
      {"location 2",
       0x02020000,
       {text(2, "a"), number(3, 2)},
       "2621-056 Resource group has an invalid value for attribute MemberLocation: 2.\n"},
      {"nominal 3",
       0x02020000,
       {text(2, "a"), number(6, 3)},
       "2621-057 Resource group has an invalid value for attribute NominalState: 3.\n"},
      {"online",
       0x02020000,
       {text(2, "a"), number(6, 0)},
       "2621-065 Resource group \"a\" cannot be brought online - Empty Tree.\n"},
      {"applications",
       0x02020000,
       {text(2, "a"), handleValue(5, &w.appsRH)},
       "2621-051 Resource group has an invalid allowed node as the equivalency members do not belong to "
       "NRV.PeerNode.\n"},
      {"unknown node",
       0x02020000,
       {text(2, "a"), handleValue(5, &unknownNode)},
       "2621-051 Resource group has an invalid allowed node as the equivalency members do not belong to "
       "NRV.PeerNode.\n"},
      {"unknown equivalency",
       0x02020000,
       {text(2, "a"), handleValue(5, &unknownEqu)},
       "2621-051 Resource group has an invalid allowed node as the equivalency members do not belong to "
       "NRV.PeerNode.\n"},
      {"another class",
       0x02020000,
       {text(2, "a"), handleValue(5, &other)},
       "2621-051 Resource group has an invalid allowed node as the equivalency members do not belong to "
       "NRV.PeerNode.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The version is held in the daemon context and not in the request, so each case sets it
    // before defining. The same excluded list gives 2621-060 at 0x01010100 and 2621-061 at
    // 0x02020000, which shows that the version is judged before the members.
    daemonContext().gActiveDROMA_VN = c.version;
    World::Defined d = w.define(c.values);
    EXPECT_EQ(d.error, c.error);
    // A refused define must not hand out a handle; the two are compared through their text form.
    EXPECT_EQ(cu_format_rsrc_hndl_1(d.handle), cu_format_rsrc_hndl_1(zq_resource_handle_t{}));
  }
  // The checks after the loop need a version that accepts the define, whichever one the last case
  // left behind.
  daemonContext().gActiveDROMA_VN = 0x02020000;
  EXPECT_EQ(w.rg.rcpHandles().size(), 1u);  // nothing but the first
  EXPECT_EQ(w.group("a"), nullptr);
  // The wording of this refusal is left open. What matters is that there is one and that no
  // control point was added.
  EXPECT_NE(w.define({number(2, 1)}).error, "");  // a Name of another type
  EXPECT_EQ(w.rg.rcpHandles().size(), 1u);
  // Released only here because two cases above share this array.
  zq_free_value(ZQ_RSRC_HANDLE_PTR_ARRAY, {.ptr_array = excluded});
}

// Runs accepted defines and compares the model object, the registry row and the class notification
// of each. A group without an allowed node, or with a null handle for it, ends up on the default
// equivalency.
TEST(GroupDefine, WritesTheGivenAttributesAndBuildsTheGroup) {
  World w;
  Answer monitor;
  rm_monitoring_data m{0, 0};
  w.rg.startMonitoringClassAttrs(monitor.make<qopl_rmf2v::RMAttributeValueResponse>(), &m, 1);
  // Drops whatever starting the monitor reported, so that each take in the loop sees the
  // notification of one define only.
  w.notes.take();
  zq_resource_handle_t zero{};
  struct Case {
    const char* name;
    std::vector<rm_attribute_value> extra;
    // The object the model should point to, compared by address: the default equivalency, or the
    // node itself when the request names one.
    ResBase* allowed;
  } cases[] = {
      {"plain", {}, w.defaultEqu},
      {"zero allowed node", {handleValue(5, &zero), number(4, 200), number(6, 1)}, w.defaultEqu},
      {"on node 2", {handleValue(5, &w.nodeRH[2]), number(3, 0), text(10, "the web tier")}, w.nodes[2]},
      {"", {}, w.defaultEqu},
      {"", {}, w.defaultEqu},  // two empty names are both accepted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<rm_attribute_value> values = c.extra;
    // Name goes in front of the extra attributes, also for the two cases where it is an empty
    // string. An empty name counts as given, so it does not lead to the refusal for a missing
    // Name.
    values.insert(values.begin(), text(2, c.name));
    World::Defined d = w.define(values);
    ASSERT_EQ(d.error, "");
    ResourceGroupRcp* rcp = w.rcpOf(d.handle);
    ASSERT_NE(rcp, nullptr);
    RG* group = rcp->getpRG();
    ASSERT_NE(group, nullptr);
    EXPECT_STREQ(group->getName(true), c.name);
    EXPECT_EQ(group->getAllowedNode(), c.allowed);
    // Holds for all cases: one asks for offline with NominalState 1 and the others do not mention
    // it, so offline is also the default.
    EXPECT_EQ(group->getNomState(), RMC_OPSTATE_OFFLINE);
    EXPECT_EQ(rcp->getResourceVariety(), 1u);
    EXPECT_EQ(w.notes.take(), Strings{"dyn class 0=-"});
  }
  // Only what the request gave is written (with the handle and Variety 1).
  RG* onNode = w.group("on node 2");
  // Owner and ExcludedList were not in the request and read back as "-", while MemberLocation 0
  // was given and reads "0". An explicit zero is therefore distinguishable from an absent value.
  Strings columns = w.row(*onNode->getRsrcHndl(),
                          {"Variety", "Name", "MemberLocation", "AllowedNode", "Owner", "Description", "ExcludedList"});
  EXPECT_EQ(columns[0], "1");
  EXPECT_EQ(columns[1], "'on node 2'");
  EXPECT_EQ(columns[2], "0");
  EXPECT_EQ(columns[3], "h(" + cu_format_rsrc_hndl_1(w.nodeRH[2]) + ")");
  EXPECT_EQ(columns[4], "-");
  EXPECT_EQ(columns[5], "'the web tier'");
  EXPECT_EQ(columns[6], "-");
  // The default equivalency is a matter of the model only: the group points to it while its
  // AllowedNode column stays "-". Priority reads "0" although the request did not give it.
  EXPECT_EQ(w.row(*w.group("plain")->getRsrcHndl(), {"AllowedNode", "Priority"}), (Strings{"-", "0"}));
}

// On a node that is not the master the define is answered with a redirect and the end of the
// response, and no group may appear in the local model.
TEST(GroupDefine, AnotherNodeSendsTheDefineToTheMaster) {
  World w;
  w.notMaster();
  Answer a;
  rm_attribute_value v = text(2, "web");
  // Called directly because the test needs the raw calls made on the response, not just a handle
  // and an error text.
  w.rg.defineResource(a.make<qopl_rmf2v::RMDefineResourceResponse>(), nullptr, &v, 1);
  EXPECT_EQ(a.callsMade(), (Strings{"redirect 5a51000000010001", "end"}));
  EXPECT_EQ(w.group("web"), nullptr);
}

// A group defined through the class, and its control point.
struct Group {
  // A failed define is only recorded here, since a fatal gtest assertion cannot be used in a
  // constructor. The pointers may then be null, so a test that wants to stop early has to assert
  // on them itself.
  Group(World& w, const char* name) : w(w) {
    World::Defined d = w.define({text(2, name)});
    EXPECT_EQ(d.error, "");
    handle = d.handle;
    rcp = w.rcpOf(handle);
    model = rcp != nullptr ? rcp->getpRG() : nullptr;
  }
  // Returns the calls made on the response, followed by the message of each record with an error.
  // A refused priority change thus gives "error 14 @4", "end" and then its text, where 4 is the
  // attribute id. It needs a control point, so the define must have succeeded.
  Strings set(std::vector<rm_attribute_value> values) {
    Answer a;
    rcp->setAttributeValues(a.make<qopl_rmf2v::RMAttributeIdResponse>(), values.data(),
                            static_cast<unsigned>(values.size()));
    Strings out = a.callsMade();
    for (const auto& r : a.response.records) {
      if (r.errnum != 0) out.push_back(r.errmsg);
    }
    return out;
  }
  World& w;
  zq_resource_handle_t handle{};
  ResourceGroupRcp* rcp = nullptr;
  RG* model = nullptr;
};

// A nominal state change must go through although the tree lock would be refused. The group has no
// members, and while a define with NominalState 0 is refused for an empty tree, the change is
// accepted.
TEST(GroupChange, NominalStateQueuesOneEngineWorkItemAndLocksNoTree) {
  World w;
  Group g(w, "web");
  ASSERT_NE(g.model, nullptr);
  // The tests that script a tree lock first mark the root as defined and enable the queue.
  g.model->getRoot()->setDefinedForTest(true);
  w.queue.enableForTest();
  // Any attempt to lock would now fail, so a successful answer already suggests that none was
  // made; the loop at the end confirms it from the recorded calls.
  w.queue.scriptResultForTest(LOCK_TREES, RC_NOGO);  // a group of the tree is online
  EXPECT_EQ(g.set({number(6, 0)}), Strings{"end"});
  EXPECT_EQ(g.model->getNomState(), RMC_OPSTATE_ONLINE);
  EXPECT_EQ(w.row(g.handle, {"NominalState"}), Strings{"0"});
  // The mark reads 4 after the nominal state alone and 5 after the request that also renames the
  // group.
  EXPECT_EQ(g.model->getModified(), 4);
  EXPECT_EQ(w.queue.queuedForTest(), 1u);
  EXPECT_EQ(g.set({text(2, "web2"), number(6, 1)}), Strings{"end"});
  EXPECT_EQ(g.model->getModified(), 5);
  EXPECT_STREQ(g.model->getName(true), "web2");
  // The second request changes two attributes but adds one item, so the count goes from 1 to 2 and
  // not to 3.
  EXPECT_EQ(w.queue.queuedForTest(), 2u);
  for (zolm_calls_t call : w.queue.invokedForTest()) EXPECT_NE(call, LOCK_TREES);
}

// Priority and MemberLocation, unlike the nominal state, need the lock on the tree. The first half
// refuses the lock and expects nothing to change; the second grants it and expects both the model
// and the row to follow.
TEST(GroupChange, StructuralChangesWaitForTheTreeLock) {
  World w;
  Group g(w, "web");
  g.model->getRoot()->setDefinedForTest(true);
  w.queue.enableForTest();
  w.queue.scriptResultForTest(LOCK_TREES, RC_NOGO);
  Strings refused = g.set({number(4, 50)});
  EXPECT_EQ(refused, (Strings{"error 14 @4", "end",
                              "2621-014 Command not allowed - one or more related resource groups are online.\n"}));
  // Checked on both sides, because a refusal that came after the registry write would leave the
  // row and the model apart.
  EXPECT_EQ(g.model->getPriority(), 0u);
  EXPECT_EQ(w.row(g.handle, {"Priority"}), Strings{"0"});
  // The scripted refusal has to go before the new results are set, and the unlock needs a result
  // of its own because it follows a granted lock.
  w.queue.clearScriptForTest();
  w.queue.scriptResultForTest(LOCK_TREES, RC_OK);
  w.queue.scriptResultForTest(UNLOCK_TREE, RC_OK);
  EXPECT_EQ(g.set({number(4, 50), number(3, 0)}), Strings{"end"});
  EXPECT_EQ(g.model->getPriority(), 50u);
  EXPECT_EQ(g.model->getMbrLoc(), 0u);
  EXPECT_EQ(w.row(g.handle, {"Priority", "MemberLocation"}), (Strings{"50", "0"}));
}

// A refused request is answered with one error per offending attribute, and none of its other
// attributes are applied. Renaming a group to the name it already has is refused like any other
// name in use.
TEST(GroupChange, RefusalsAreAnsweredPerAttributeAndChangeNothing) {
  World w;
  Group g(w, "web");
  // Exists only to occupy the name "db" for the second case.
  Group other(w, "db");
  Subscription bad("NoSuchPublisher", 0);
  zq_resource_handle_t h{};
  struct Case {
    const char* what;
    uint32_t version;
    std::vector<rm_attribute_value> values;
    Strings calls;
  } cases[] = {
      {"its own name",
       0x02020000,
       {text(2, "web")},
       {"error 50 @2", "end", "2621-050 Resource group name \"web\" already defined.\n"}},
      {"another's name",
       0x02020000,
       {text(2, "db")},
       {"error 50 @2", "end", "2621-050 Resource group name \"db\" already defined.\n"}},
      {"read-only", 0x02020000, {handleValue(0, &h), number(1, 1)}, {"error 65541 @0", "error 65541 @1", "end"}},
      {"first refused, second checked",
       0x02020000,
       {number(3, 1), number(12, 1), text(4, "x"), number(4, 9)},
       {"error 65542 @12", "error 65556 @4", "end"}},
      {"twice", 0x02020000, {number(4, 1), number(4, 2)}, {"error 98308 @4", "end"}},
      {"excluded below 1.2", 0x01010100, {arrayValue(7, ZQ_RSRC_HANDLE_PTR_ARRAY, nullptr)}, {"error 60 @7", "end"}},
      {"subscriber", 0x02020000, {arrayValue(8, ZQ_SD_PTR_ARRAY, bad.array)}, {"error 65551 @8", "end"}},
      {"priority",
       0x02020000,
       {number(4, 201)},
       {"error 54 @4", "end", "2621-054 Resource group priority must be between 0 and 200.\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    daemonContext().gActiveDROMA_VN = c.version;
    Strings calls = g.set(c.values);
    // Cuts off messages beyond those a case lists, such as the ones set appends for the two
    // read-only errors. Taking the smaller size keeps a list that is too short as it is, so a
    // missing answer still fails the comparison.
    calls.resize(std::min(calls.size(), c.calls.size()));
    EXPECT_EQ(calls, c.calls);
    // The group is shared by all cases, so these values must be the ones from its define after
    // every refusal: name "web", priority 0 and member location 1.
    EXPECT_STREQ(g.model->getName(true), "web");
    EXPECT_EQ(g.model->getMbrLoc(), 1u);
    EXPECT_EQ(w.row(g.handle, {"Priority", "MemberLocation"}), (Strings{"0", "1"}));
  }
  // Descriptive texts are taken at any release (a define refuses them below 1.2).
  daemonContext().gActiveDROMA_VN = 0x01010100;
  EXPECT_EQ(g.set({text(9, "me"), text(11, "room 2")}), Strings{"end"});
  EXPECT_EQ(w.row(g.handle, {"Owner", "Location"}), (Strings{"'me'", "'room 2'"}));
}

// The lowest bit of the event filter reaches the model but not the registry. With a filter of 7
// the row shows 6 and the model keeps 7.
TEST(GroupChange, TheInitialEventBitStaysOutOfTheRegistry) {
  World w;
  Group g(w, "web");
  Subscription s("RMC", 0x7);
  EXPECT_EQ(g.set({arrayValue(8, ZQ_SD_PTR_ARRAY, s.array)}), Strings{"end"});
  EXPECT_EQ(w.row(g.handle, {"Subscription"}), Strings{"[{'RMC',1,6}]"});
  SubscriptionList* kept = g.model->getSubscriptions();
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0]->EventFilter, 7u);
  // The list that getSubscriptions returned is released by the test.
  delete kept;
  EXPECT_EQ(s.filter(), 6u);  // cleared again after the model took it
}

TEST(GroupChange, TheNextCommandFindsTheNewModel) {
  World w;
  Group g(w, "web");
  std::string seenAtCompletion;
  // Runs when the update completes and records the name the model has at that moment. If the model
  // were changed later, the old name "web" would be seen.
  w.services.onComplete = [&] { seenAtCompletion = g.model->getName(true); };
  EXPECT_EQ(g.set({text(2, "shop")}), Strings{"end"});
  EXPECT_EQ(seenAtCompletion, "shop");  // the hold ends only once the model has changed
  // The hook refers to locals that are destroyed before the world is, so it is removed as soon as
  // it has served.
  w.services.onComplete = nullptr;
  EXPECT_EQ(w.define({text(2, "shop")}).error, "2621-050 Resource group name \"shop\" already defined.\n");
}

// Covers three things on one group: notifications for watched attributes, setting attributes on
// behalf of an action, and a change outside configuration quorum.
TEST(GroupChange, NotifiesAndPulsesWhatIsWatchedAndServesTheSubscribeAction) {
  World w;
  Group g(w, "web");
  Answer enable, start;
  int persistent[] = {4, 9};
  g.rcp->enablePersResourceAttrsNotification(enable.make<qopl_rmf2v::RMAttributeValueResponse>(), persistent, 2);
  rm_monitoring_data m{0, 0};
  g.rcp->startMonitoringResourceAttrs(start.make<qopl_rmf2v::RMAttributeValueResponse>(), &m, 1);
  w.notes.take();
  EXPECT_EQ(g.set({number(4, 7), text(10, "d")}), Strings{"end"});
  // Of the enabled attributes 4 and 9 only 4 was set, so it alone is reported, with its new value
  // 7. Attribute 10 was set but not enabled and stays silent.
  EXPECT_EQ(w.notes.take(), (Strings{"pers 4=7", "dyn 0=1"}));
  // Action mode: refusals go to the action's response, which the action completes itself.
  Answer action;
  auto* r = action.make<qopl_rmf2v::RMActionResponse>();
  rm_attribute_value bad = number(4, 300);
  // The refusal is reported under 2, the number passed in the call, and not under 4, the id of the
  // refused attribute.
  g.rcp->_setAttributeValues(nullptr, &bad, 1, 2, r);
  EXPECT_EQ(action.callsMade(), Strings{"error 54 @2"});
  Subscription s("RMC", 0);
  rm_attribute_value sub = arrayValue(8, ZQ_SD_PTR_ARRAY, s.array);
  g.rcp->_setAttributeValues(nullptr, &sub, 1, 2, r);
  EXPECT_EQ(action.callsMade(), Strings{"error 54 @2"});  // success answers nothing
  r->ResponseComplete();
  EXPECT_EQ(w.row(g.handle, {"Subscription"}), Strings{"[{'RMC',1,0}]"});
  // Outside configuration quorum a group change is still admitted.
  DROMA::AdmissionStateForTest s2 = classes_test::ClassesWorld::master();
  s2.inConfigQuorum = false;
  w.droma.setAdmissionForTest(s2);
  EXPECT_EQ(g.set({number(4, 8)}), Strings{"end"});
  EXPECT_EQ(g.model->getPriority(), 8u);
}

// Links a control point to the default equivalency by hand and has it report its members, then
// checks the look-up by name.
TEST(ModelReports, EquivalencyMembersComeFromTheLinkedModelObject) {
  World w;
  zq_resource_handle_t h = *w.defaultEqu->getRsrcHndl();
  EquivalencyRcp rcp(&h, &w.eq, "AllNodes", 1);
  // The link is made in both directions: the model object gets its control point, and the control
  // point gets the object it reads the members from.
  w.defaultEqu->setpRcp(&rcp, &h);
  rcp.setpEqu(w.defaultEqu);
  Answer a;
  int ids[] = {1, 2};
  rcp.reportDynAttributeValues(ids, 2, a.make<qopl_rmf2v::RMAttributeValueResponse>());
  // No invalid resource: the shared empty array, which the report must not free.
  EXPECT_EQ(a.values(),
            (Strings{"1=[h(" + cu_format_rsrc_hndl_1(w.nodeRH[1]) + "),h(" + cu_format_rsrc_hndl_1(w.nodeRH[2]) + ")]",
                     "2=[]"}));
  // The control point is a local that dies before the world, so the model object must not keep
  // pointing to it.
  w.defaultEqu->setpRcp(nullptr, &h);
  // The look-up by name walks on its own: an enumeration of the list in progress goes on.
  ResBase* first = w.droma.getFirst(LISTEQU, false);
  EXPECT_EQ(w.eq.findRsrcByName("apps"), w.apps);
  EXPECT_EQ(w.eq.findRsrcByName("AllNodes"), w.defaultEqu);
  EXPECT_EQ(w.eq.findRsrcByName("allnodes"), nullptr);
  EXPECT_NE(w.droma.getNext(LISTEQU, false), first);
}

}  // namespace
