// Attribute reports and the requests that flag attributes: which ids a report takes, the values
// of the dynamic attributes and their setters, the configuration-changed pulse, the initial
// values and errors of notification and monitoring requests, and their redirection.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "daemon/classes/class_control_points.h"
#include "daemon/classes/tests/classes_world.h"
#include "platform/rmf/rm_errors.h"

namespace {

using classes_test::Answer;
using classes_test::ClassesWorld;
using classes_test::Notifications;
using Strings = std::vector<std::string>;
using qopl_rmf2v::RMAttributeIdResponse;
using qopl_rmf2v::RMAttributeValueResponse;

// Drives resource and class control points through a recording Answer and compares the calls their
// responses saw, as ordered strings, with the expected list. Each test builds its own World, in
// which five class control points share one rmcp and one droma, and notes collects what goes out
// to monitoring clients. Most tests first flag attributes through start, then change values with
// the setters and drain the notifications with take, because an attribute that is not monitored
// produces none. The master state set at construction lets requests be answered locally; the
// redirection tests replace it with a state whose master member is false.
struct World : ClassesWorld {
  World()
      : control("NRV.DROMAControl", 0, &rmcp, &droma),
        rg("NRV.ResourceGroup", 0, &rmcp, &droma),
        mr("NRV.ManagedResource", 0, &rmcp, &droma),
        rel("NRV.ManagedRelationship", 0, &rmcp, &droma),
        eq("NRV.Equivalency", 0, &rmcp, &droma) {
    droma.setAdmissionForTest(master());
  }
  // The base part of World is constructed before these members, so the rmcp and droma whose
  // addresses go to the constructors already exist. Destruction runs the other way round: the
  // control points go first, then the base.
  DROMAControlRccp control;
  ResourceGroupRccp rg;
  ManagedResourceRccp mr;
  ManagedRelationshipRccp rel;
  EquivalencyRccp eq;
  Notifications notes{rmcp};
};

// Handles differ by n alone unless a class id is passed. The default 9 lies outside the class
// indices 1 to 5 used by the tables; the notification test passes 2 because its handle goes with a
// resource group row.
zq_resource_handle_t handle(unsigned n, uint16_t classId = 9) {
  return cu_make_resource_handle_1(classId, 1, 0x77, n, false);
}

// Order and repeats of the ids are kept, since several tests ask for the same id twice or mix good
// and bad ids and then check the order of the answers.
std::vector<rm_monitoring_data> monitor(const std::vector<int>& ids) {
  std::vector<rm_monitoring_data> m;
  for (int id : ids) m.push_back({id, 0});
  return m;
}

// Starts monitoring ids on a resource or class control point; the calls its response saw.
template <class Cp>
Strings start(Cp& cp, const std::vector<int>& ids, Strings* values = nullptr) {
  Answer a;
  auto m = monitor(ids);
  auto* r = a.make<RMAttributeValueResponse>();
  // The branch is chosen at compile time and the other one is discarded without being
  // instantiated, so a control point type needs just the one of the two methods that belongs to
  // its kind.
  if constexpr (std::is_base_of_v<DROMARcp, Cp>) {
    cp.startMonitoringResourceAttrs(r, m.data(), static_cast<unsigned>(m.size()));
  } else {
    cp.startMonitoringClassAttrs(r, m.data(), static_cast<unsigned>(m.size()));
  }
  // A caller that is interested in the calls alone leaves values null; otherwise its previous
  // content is replaced, which lets one vector serve several requests.
  if (values) *values = a.values();
  return a.callsMade();
}

// The flags word holds one bit per attribute id: 0x3F admits ids 0 to 5, while 0x04 is bit 2 and
// so leaves just id 2 of a request for 1, 2 and 5.
TEST(Reports, TakeEachFlaggedIdInRangeOnce) {
  World w;
  zq_resource_handle_t h = handle(1);
  ResourceGroupRcp rg(&h, &w.rg, "web", 1);
  struct Case {
    std::vector<int> ids;
    uint32_t flags;
    Strings calls;
  } cases[] = {
      {{1, 5}, 0x3F, {"values 1,5", "end"}},
      {{5, 1, 5, 1}, 0x3F, {"values 5,1", "end"}},  // repeated ids once, in request order
      {{-1, 6, 40, 2}, 0x3F, {"values 2", "end"}},  // outside 0..5 left out
      {{1, 2, 5}, 0x04, {"values 2", "end"}},       // unflagged left out
      {{1, 2}, 0x00, {"end"}},                      // nothing taken: no value call at all
      {{4}, 0x3F, {"end"}},                         // no move status yet: no entry
      {{}, 0x3F, {"end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calls.front());
    Answer a;
    auto* r = a.make<RMAttributeValueResponse>();
    rg.reportDynamic(c.ids.data(), static_cast<unsigned>(c.ids.size()), r, c.flags);
    // reportDynamic adds values but does not finish the response, so the test completes it here
    // and thereby produces the "end" entry. reportDynAttributeValues, used further down with a
    // response, completes it by itself.
    r->ResponseComplete();
    EXPECT_EQ(a.callsMade(), c.calls);
  }
  // Without a response only the monitored attributes are notified, and nothing when none is.
  int ids[] = {1, 2};
  rg.reportDynAttributeValues(ids, 2, nullptr);
  EXPECT_TRUE(w.notes.take().empty());
}

// Ids 1, 2, 4 and 5 of a group and id 1 of a relationship can be set through setDynAttrValue.
// Eight setter calls are made, three of them with ids that are refused, which leaves the five
// notifications counted below.
TEST(Reports, SettersStoreCopiesAndNotifyMonitoredAttributes) {
  World w;
  zq_resource_handle_t h = handle(1);
  ResourceGroupRcp rg(&h, &w.rg, "web", 1);
  ManagedRelationshipRcp rel(&h, &w.rel, "dep", 1);
  // Id 4 is accepted and flagged although it has no value to answer with yet. That is why it is
  // absent from this list but is notified once a move status has been set.
  EXPECT_EQ(start(rg, {1, 2, 4, 5}), (Strings{"values 1,2,5", "end"}));
  EXPECT_EQ(start(rel, {1}), (Strings{"values 1", "end"}));
  std::string top = "outer";
  zq_value_t v{.ptr_char = top.data()};
  rg.setDynAttrValue(2, &v);
  top = "changed after the call";  // the control point kept its own copy
  v.val_uint32 = 1;
  rg.setDynAttrValue(1, &v);
  zq_binary_t* token = zq_alloc_binary("0123456789abcdef", 16);
  zq_structured_data_t* move = qopl_rmf::RMMakeSdImm(2, ZQ_UINT32, 3u, ZQ_BINARY_PTR, token);
  v.ptr_sd = move;
  rg.setDynAttrValue(4, &v);
  // Both the structured data and the token are released right after the setter returns. The
  // notification text and the later read of id 4 therefore depend on the control point having its
  // own copy.
  zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = move});
  zq_free_value(ZQ_BINARY_PTR, zq_value_t{.ptr_binary = token});
  std::string validity = " Allowed node list is empty.";
  v.ptr_char = validity.data();
  rg.setDynAttrValue(5, &v);
  rel.setDynAttrValue(1, &v);
  v.val_uint32 = 7;
  rg.setDynAttrValue(0, &v);  // not a settable id: nothing stored, nothing reported
  rg.setDynAttrValue(3, &v);
  rel.setDynAttrValue(0, &v);
  Strings notes = w.notes.take();
  ASSERT_EQ(notes.size(), 5u);
  EXPECT_EQ(notes[0], "dyn 2='outer'");
  EXPECT_EQ(notes[1], "dyn 1=1");
  EXPECT_EQ(notes[2].substr(0, 10), "dyn 4={3,?");  // the binary token is not rendered
  EXPECT_EQ(notes[3], "dyn 5=' Allowed node list is empty.'");
  EXPECT_EQ(notes[4], "dyn 1=' Allowed node list is empty.'");
  Strings values;
  // Asking again for attributes that are already monitored returns their current values, so this
  // doubles as a read of the stored state. Ids 0 and 3 still show their initial values, which
  // proves that the refused 7 was not stored.
  start(rg, {0, 1, 2, 3, 4, 5}, &values);
  EXPECT_EQ(values[0], "0=0");
  EXPECT_EQ(values[1], "1=1");
  EXPECT_EQ(values[2], "2='outer'");
  EXPECT_EQ(values[3], "3={16,0,1,1,1,0,4}");
  EXPECT_EQ(values[4].substr(0, 6), "4={3,?");
}

// The states given overwrite the defaults {16,0,1,1,1,0,4} from the front. With three states the
// last four defaults remain, giving 20,21,22,1,1,0,4; with nine, the values 8 and 9 are dropped. A
// managed resource appends the constituent's name as an eighth field.
TEST(Reports, AutomationDetailsTakeAtMostSevenStatesAndTheConstituent) {
  World w;
  zq_resource_handle_t h = handle(1);
  ResourceGroupRcp rg(&h, &w.rg, "web", 1);
  EquivalencyRcp eq(&h, &w.eq, "eq", 1);
  ManagedResourceRcp mr(&h, &w.mr, "r", 1);
  // The automation details have id 3 in groups and equivalencies but id 1 in managed resources, so
  // the monitoring requests differ. Without them the setters below would leave no notifications to
  // compare.
  start(rg, {3});
  start(eq, {3});
  start(mr, {1});
  const int three[] = {20, 21, 22};
  const int nine[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  rg.setAutoDetails(three, 3);
  eq.setAutoDetails(nine, 9);
  mr.setAutoDetails(three, "app:node1", 3);
  mr.setAutoDetails(nine, "app:node2", 9);
  EXPECT_EQ(w.notes.take(), (Strings{"dyn 3={20,21,22,1,1,0,4}", "dyn 3={1,2,3,4,5,6,7}",
                                     "dyn 1={20,21,22,1,1,0,4,'app:node1'}", "dyn 1={1,2,3,4,5,6,7,'app:node2'}"}));
}

TEST(Reports, TheConfigChangedPulseReadsOneOnlyInItsNotification) {
  World w;
  zq_resource_handle_t h = handle(1);
  ManagedResourceRcp mr(&h, &w.mr, "r", 1);
  mr.configChangedPulse();  // not monitored: nothing
  EXPECT_TRUE(w.notes.take().empty());
  Strings values;
  start(mr, {0}, &values);
  EXPECT_EQ(values, Strings{"0=0"});
  // The 1 exists just for the duration of the notification. The read that follows and
  // getConfigChangedState both see 0 again, so a client has to rely on the notification to learn
  // of the change.
  mr.configChangedPulse();
  EXPECT_EQ(w.notes.take(), Strings{"dyn 0=1"});
  start(mr, {0}, &values);
  EXPECT_EQ(values, Strings{"0=0"});
  EXPECT_EQ(mr.getConfigChangedState(), 0u);
}

TEST(Reports, ClassAttributesOfEveryClass) {
  World w;
  Strings values;
  // ResourceDefined and ResourceUndefined of the control class give no entry at all.
  EXPECT_EQ(start(w.control, {0, 1}), Strings{"end"});
  EXPECT_EQ(start(w.control, {2, 3}, &values), (Strings{"values 2,3", "end"}));
  EXPECT_EQ(values, (Strings{"2=-", "3=[]"}));  // no node has completed its exclusion
  // The policy classes have three dynamic class attributes, ids 0 to 2, which makes 3 an error
  // here, whereas the control class has a fourth. They also give an entry for ids 0 and 1, unlike
  // the control class.
  for (DROMARccp* rccp : std::vector<DROMARccp*>{&w.rg, &w.mr, &w.rel, &w.eq}) {
    SCOPED_TRACE(rccp->getClassName());
    EXPECT_EQ(start(*rccp, {0, 1, 2, 3}), (Strings{"error 65542 @3", "values 0,1,2", "end"}));
  }
  // A definition reports ResourceDefined to the monitoring clients.
  int defined = 0;
  // Passing no response turns the report into a notification. Id 0 was requested from both classes
  // above, yet one notification results, because the control class yields no entry for it.
  w.rg.reportDynAttributeValues(&defined, 1, nullptr);
  w.control.reportDynAttributeValues(&defined, 1, nullptr);
  EXPECT_EQ(w.notes.take(), Strings{"dyn class 0=-"});
  // Persistent class attributes come from the class table.
  Answer a;
  int ids[] = {2, 0, 1};
  // No class row has been written in this test, so the answers are the column defaults, in the
  // order of the request rather than of the ids.
  w.rg.enablePersClassAttrsNotification(a.make<RMAttributeValueResponse>(), ids, 3);
  EXPECT_EQ(a.values(), (Strings{"2=['None']", "0=1", "1=['None']"}));
}

TEST(Monitoring, ChecksEachIdAndAnswersTheAcceptedOnesInOneCall) {
  World w;
  zq_resource_handle_t h = handle(1);
  ResourceGroupRcp rg(&h, &w.rg, "web", 1);
  // A bad id between two good ones: the error first, then one call with both values.
  EXPECT_EQ(start(rg, {1, 9, 5}), (Strings{"error 65542 @9", "values 1,5", "end"}));
  // Bits 1 and 5 are set, 0x02 + 0x20 = 0x22; the refused id 9 leaves no trace in the flags.
  EXPECT_EQ(rg.getMonitoringFlags(), 0x22);
  // Already monitored and named twice: accepted again, reported once.
  EXPECT_EQ(start(rg, {1, 1}), (Strings{"values 1", "end"}));
  EXPECT_EQ(start(rg, {-2, 6}), (Strings{"error 65542 @-2", "error 65542 @6", "end"}));
  Answer stop;
  int ids[] = {5, 0, 7};
  // Id 5 loses its bit, 0x22 becoming 0x02. Id 0 is valid but was not monitored, and stopping it
  // is accepted silently; 7 is out of range and gives the one error.
  rg.stopMonitoringResourceAttrs(stop.make<RMAttributeIdResponse>(), ids, 3);
  EXPECT_EQ(stop.callsMade(), (Strings{"error 65542 @7", "end"}));  // success answers carry no error
  EXPECT_EQ(rg.getMonitoringFlags(), 0x02);
}

TEST(Monitoring, OpStateExistsForVarietiesOneToThreeTheRestForOne) {
  World w;
  for (unsigned variety = 0; variety <= 4; ++variety) {
    SCOPED_TRACE(variety);
    zq_resource_handle_t h = handle(variety + 1);
    ResourceGroupRcp rg(&h, &w.rg, "g", variety);
    Strings calls = start(rg, {1, 0, 2, 3, 4, 5});
    bool opState = variety >= 1 && variety <= 3;
    Strings expected;
    // Errors follow the request order 1, 0, 2, 3, 4, 5 and precede the values. Variety 2 thus
    // gives five errors and then "values 1", while variety 0 gives six errors, the one for id 1 in
    // front, and no value call. For variety 1 all ids are accepted, but 4 is missing from the
    // values because no move status was set.
    if (variety != 1) {
      for (int id : {0, 2, 3, 4, 5}) expected.push_back("error 65557 @" + std::to_string(id));
    }
    if (!opState) expected.insert(expected.begin(), "error 65557 @1");
    if (variety == 1) expected.push_back("values 1,0,2,3,5");
    if (variety == 2 || variety == 3) expected.push_back("values 1");
    expected.push_back("end");
    EXPECT_EQ(calls, expected);
  }
}

TEST(Notification, EnableAnswersTheNewlyEnabledValuesFromTheRegistry) {
  World w;
  zq_resource_handle_t h = handle(1, 2);
  rm_attribute_value row[] = {{1, ZQ_UINT32, {.val_uint32 = 1}},
                              {2, ZQ_CHAR_PTR, {.ptr_char = const_cast<char*>("web")}},
                              {4, ZQ_UINT32, {.val_uint32 = 17}}};
  // The row is staged first and takes effect with commit, so the control point can be looked up by
  // its handle only afterwards. Column 6 is left out on purpose: its answer 1 below comes from the
  // column default.
  w.verUpd.addResource(2, &h, row, 3, nullptr);
  w.commit();
  auto* rg = dynamic_cast<ResourceGroupRcp*>(w.rg.findRcpByHandle(&h));
  ASSERT_NE(rg, nullptr);
  Answer a;
  int ids[] = {4, 12, 0, 2, 6};
  rg->enablePersResourceAttrsNotification(a.make<RMAttributeValueResponse>(), ids, 5);
  EXPECT_EQ(a.callsMade(), (Strings{"error 65542 @12", "values 4,0,2,6", "end"}));
  EXPECT_EQ(a.values(), (Strings{"4=17", "0=h(" + cu_format_rsrc_hndl_1(h) + ")", "2='web'", "6=1"}));
  // Already enabled: neither answered nor reported again.
  Answer again;
  int twice[] = {2, 3};
  rg->enablePersResourceAttrsNotification(again.make<RMAttributeValueResponse>(), twice, 2);
  EXPECT_EQ(again.values(), Strings{"3=1"});
  // A resource without a row: the handle alone reads no table; the failed read of the others
  // is dropped, the flags stay set and the request still completes.
  zq_resource_handle_t none = handle(9, 2);
  ResourceGroupRcp orphan(&none, &w.rg, "x", 1);
  Answer own, failed;
  int id0 = 0, id2 = 2;
  orphan.enablePersResourceAttrsNotification(own.make<RMAttributeValueResponse>(), &id0, 1);
  EXPECT_EQ(own.values(), Strings{"0=h(" + cu_format_rsrc_hndl_1(none) + ")"});
  orphan.enablePersResourceAttrsNotification(failed.make<RMAttributeValueResponse>(), &id2, 1);
  EXPECT_EQ(failed.callsMade(), Strings{"end"});
  // Bits 0 and 2 are set, 1 + 4 = 5, although the read for id 2 failed. Disabling id 2 twice below
  // is harmless and leaves bit 0.
  EXPECT_EQ(orphan.getNotificationFlags(), 0x05);
  Answer disable;
  int off[] = {2, 2, 20};
  orphan.disablePersResourceAttrsNotification(disable.make<RMAttributeIdResponse>(), off, 3);
  EXPECT_EQ(disable.callsMade(), (Strings{"error 65542 @20", "end"}));
  EXPECT_EQ(orphan.getNotificationFlags(), 0x01);
}

TEST(Monitoring, AnotherNodeSendsFlaggingRequestsToTheMasterAndClearsLocally) {
  World w;
  DROMA::AdmissionStateForTest s = ClassesWorld::master();
  s.master = false;
  w.droma.setAdmissionForTest(s);
  zq_resource_handle_t h = handle(1);
  ResourceGroupRcp rg(&h, &w.rg, "web", 1);
  EXPECT_EQ(start(rg, {0, 1}), (Strings{"redirect 5a51000000010001", "end"}));
  EXPECT_EQ(start(w.rg, {0}), (Strings{"redirect 5a51000000010001", "end"}));
  Answer enable;
  int id = 2;
  rg.enablePersResourceAttrsNotification(enable.make<RMAttributeValueResponse>(), &id, 1);
  EXPECT_EQ(enable.callsMade(), (Strings{"redirect 5a51000000010001", "end"}));
  // A redirected request must not leave flags on this node, otherwise it would later notify for a
  // client that the master serves.
  EXPECT_EQ(rg.getMonitoringFlags(), 0);
  EXPECT_EQ(rg.getNotificationFlags(), 0);
  // The flag is set while this node is master and mastership is then taken away. Stopping has to
  // clear it locally without a redirection, because the flag lives in this control point.
  w.droma.setAdmissionForTest(ClassesWorld::master());
  start(rg, {1});
  w.droma.setAdmissionForTest(s);
  Answer stop;
  rg.stopMonitoringResourceAttrs(stop.make<RMAttributeIdResponse>(), &id, 1);
  int one = 1;
  Answer stopOne;
  rg.stopMonitoringResourceAttrs(stopOne.make<RMAttributeIdResponse>(), &one, 1);
  EXPECT_EQ(stopOne.callsMade(), Strings{"end"});
  EXPECT_EQ(rg.getMonitoringFlags(), 0);
}

// The engine sets a group's state on the master only: a query of it elsewhere goes there.
TEST(Monitoring, AQueryOfDynamicValuesOnAnotherNodeGoesToTheMaster) {
  World w;
  zq_resource_handle_t h = handle(1);
  ResourceGroupRcp rg(&h, &w.rg, "web", 1);
  zq_value_t online{};
  online.val_uint32 = RMC_OPSTATE_ONLINE;
  rg.setDynAttrValue(1, &online);
  int id = 1;
  Answer onMaster;
  // The value was set without monitoring, and a query still finds it: flags decide about
  // notifications, not about answers to a direct query.
  rg.reportDynAttributeValues(&id, 1, onMaster.make<RMAttributeValueResponse>());
  EXPECT_EQ(onMaster.callsMade(), (Strings{"values 1", "end"}));
  DROMA::AdmissionStateForTest s = ClassesWorld::master();
  s.master = false;
  w.droma.setAdmissionForTest(s);
  Answer elsewhere;
  rg.reportDynAttributeValues(&id, 1, elsewhere.make<RMAttributeValueResponse>());
  EXPECT_EQ(elsewhere.callsMade(), (Strings{"redirect 5a51000000010001", "end"}));
}

TEST(Reports, SettersAndReportsRunTogether) {
  World w;
  zq_resource_handle_t h = handle(1);
  ResourceGroupRcp rg(&h, &w.rg, "web", 1);
  start(rg, {2, 3, 5});
  std::atomic<bool> go{false};
  std::thread setter([&] {
    while (!go) std::this_thread::yield();
    // Odd rounds set id 2 and even ones id 5, with texts of 0 to 39 characters that die at the end
    // of the round. A report reading the caller's buffer instead of a copy would touch freed
    // memory.
    for (int k = 0; k < 2000; ++k) {
      std::string text(static_cast<size_t>(k % 40), 'x');
      zq_value_t v{.ptr_char = text.data()};
      rg.setDynAttrValue(k % 2 ? 2 : 5, &v);
      int states[] = {k, k};
      rg.setAutoDetails(states, 2);
    }
  });
  go = true;
  int ids[] = {2, 3, 5};
  for (int k = 0; k < 2000; ++k) {
    Answer a;
    rg.reportDynAttributeValues(ids, 3, a.make<RMAttributeValueResponse>());
    // All three attributes have a value from the start, so a report must contain three entries at
    // whatever point it meets the setter thread.
    ASSERT_EQ(a.values().size(), 3u);
  }
  // The thread uses rg by reference, so it has to end before the locals of this test are
  // destroyed.
  setter.join();
}

}  // namespace
