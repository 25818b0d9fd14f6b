// The whole-policy replacement on the master: the checks of staged definitions, the staged maps,
// begin, end and abort with the real registry and update controller, the command timer, a race
// of definitions with the timer's abort, and the model rebuilt on a lead that stays up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "daemon/classes/resource_group_values.h"
#include "daemon/classes/tests/policy_world.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/worker.h"
#include "daemon/peer/replace_config.h"
#include "testing/test_env.h"

namespace {

using classes_test::arrayValue;
using classes_test::Handles;
using classes_test::handleValue;
using classes_test::messageOf;
using classes_test::number;
using classes_test::PolicyWorld;
using classes_test::Strings;
using classes_test::text;
using zq::testing::handleOf;

// Takes the error over: the first eight characters of the message, such as 2621-200, are copied
// out before the error is released, so a caller must not use the pointer afterwards. No error
// gives an empty string, which is how the tables below write an acceptance.
std::string messageNumber(cu_error_t* e) {
  std::string m = e != nullptr ? e->message.substr(0, 8) : "";
  cu_rel_error_1(e);
  return m;
}

// The world starts admitted as the master, since a begin on any other node is refused. t1 and t2
// are of the test class and a1 of the application class, which lets the checks mix classes within
// one member list.
struct World : PolicyWorld {
  World() {
    droma.setAdmissionForTest(master());
    t1 = p.resource("t1", 31, nullptr, nullptr, true);
    t2 = p.resource("t2", 32, nullptr, nullptr, true);
    a1 = p.resource("a1", 33, nullptr, &p.app, true);
  }
  // The flag lives in the daemon's context, not in the world. The tests of a lead that stays up
  // turn it on, and without this reset a later test in the same process would start with it on.
  ~World() { daemonContext().gKeepDaemonAlive = false; }
  Defined defineEq(const char* name, const Handles& members) {
    return PolicyWorld::define(eq, {text(2, name), arrayValue(4, members.array)});
  }
  bool begin() { return replace.beginReplaceConfig(&rmcp) == nullptr; }
  // The committed registry row of an equivalency.
  bool hasRow(const zq_resource_handle_t& h) {
    // A handle without a committed row shows in one of two ways, a lone "-" or an exception from
    // the reader, and both are answered as no row.
    try {
      return row(eq, h, {"Name"}) != Strings{"-"};
    } catch (const std::exception&) {
      return false;
    }
  }
  Resource *t1, *t2, *a1;
};

// A case breaks one rule, or several where the order of the checks is the point. The first one has
// a staged name, members beside a select string and a minimum of 0, which alone would give
// 2621-200, 2621-201 and 2621-216; the answer has to be 2621-200.
TEST(ReplaceChecks, EquivalenciesInTheOrderOfTheirChecks) {
  World w;
  const zq_resource_handle_t *t1 = w.t1->getRsrcHndl(), *t2 = w.t2->getRsrcHndl(), *a1 = w.a1->getRsrcHndl();
  zq_resource_handle_t unknownClass = handleOf(99, 1, true);
  // The class 99 of the unknown handle belongs to no class of this world. none is an array without
  // elements, while some cases pass nullptr, no array at all; the table covers both.
  Handles one{t1}, both{t1, t2}, twice{t1, t1}, classes{t1, a1}, unknown{&unknownClass}, none{};
  // The record goes straight into the staged map, without a begin or a define: the duplicate check
  // needs nothing more than that map.
  w.replace.saveEQ(t1, "taken", "NRV.Test", one.array, nullptr, 0, nullptr);
  struct Case {
    const char* what;
    const char* name;
    const char* cls;
    const zq_array_t* members;
    const char* select;
    // Policy 0 is ANY and 1 is ORDERED. The minimum passes at 1 and is refused at 0 and at 101.
    uint32_t policy, minimum;
    const char* error;  // "" when accepted
  } cases[] = {
      {"a staged name, first", "taken", nullptr, both.array, "x", 0, 0, "2621-200"},
      {"a name only the old policy has", "t1", "NRV.Test", one.array, nullptr, 0, 1, ""},
      {"minimum 0", "a", nullptr, one.array, nullptr, 0, 0, "2621-216"},
      {"minimum 101", "a", nullptr, one.array, nullptr, 0, 101, "2621-216"},
      {"unknown member class", "a", "NRV.Nothing", one.array, nullptr, 0, 1, "2621-209"},
      {"groups as members", "a", "NRV.ResourceGroup", one.array, nullptr, 0, 1, "2621-210"},
      {"members and a select string, before the members", "a", nullptr, unknown.array, "x", 0, 1, "2621-201"},
      {"unknown class of the first member", "a", nullptr, unknown.array, nullptr, 0, 1, "2621-006"},
      {"named class differs", "a", "NRV.Application", one.array, nullptr, 0, 1, "2621-205"},
      {"named class differs, a member twice: the member first", "a", "NRV.Application", twice.array, nullptr, 0, 1,
       "2621-206"},
      {"members of two classes", "a", nullptr, classes.array, nullptr, 0, 1, "2621-207"},
      {"select with ORDERED", "a", "NRV.Test", none.array, "x", 1, 1, "2621-215"},
      {"select without a class", "a", nullptr, none.array, "x", 0, 1, "2621-208"},
      {"select with ANY and a class", "a", "NRV.Test", none.array, "x", 0, 1, ""},
      {"nothing at all", "a", "NRV.Test", none.array, nullptr, 0, 1, "2621-217"},
      {"ORDERED without a class", "a", nullptr, nullptr, nullptr, 1, 1, "2621-208"},
      {"ORDERED over a class", "a", "NRV.Test", nullptr, nullptr, 1, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // messageNumber releases the error of each case, so the loop keeps none of them.
    EXPECT_EQ(messageNumber(w.replace.replace_verifyEQ(c.name, c.cls, c.members, c.select, c.policy, c.minimum)),
              c.error);
  }
  // The members are t1 and then a1, yet the message has to name the application class first and
  // the test class second: the class that differs stands before the class of the first member.
  cu_error_t* e = w.replace.replace_verifyEQ("a", nullptr, classes.array, nullptr, 0, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e->message.find("(" + std::to_string(zq::testing::kAppClass) + " and " +
                            std::to_string(zq::testing::kTestClass) + ")"),
            std::string::npos)
      << e->message;
  cu_rel_error_1(e);
}

TEST(ReplaceChecks, GroupsResourcesAndRelationshipsAgainstTheStagedOnes) {
  World w;
  // Both handles are made up and have no registry row. The checks compare with the staged records
  // only, so none is needed.
  zq_resource_handle_t g = handleOf(17, 900), src = handleOf(48, 901);
  w.replace.saveRG(&g, "web", 1, 0, nullptr, 1, nullptr);
  w.replace.saveMRel(&src, "r1", &src, nullptr, 1, 0, 1, nullptr);
  EXPECT_EQ(messageNumber(w.replace.replace_verifyRG("web")), "2621-050");
  EXPECT_EQ(messageNumber(w.replace.replace_verifyRG("db")), "");
  // A group of the old policy does not count: only staged ones.
  EXPECT_EQ(messageNumber(w.replace.replace_verifyMR(nullptr, "g-old", 0)), "2621-104");
  // web passes because it was staged above, though no such group exists in the model or the
  // registry.
  EXPECT_EQ(messageNumber(w.replace.replace_verifyMR(nullptr, "web", 0)), "");
  // An empty group name is a managed resource without a group, so it is not looked up among the
  // staged ones.
  EXPECT_EQ(messageNumber(w.replace.replace_verifyMR(nullptr, "", 0)), "");
  // r1 is already staged, so this call breaks two rules. With a third argument of 0 the answer is
  // 2621-154, and with 1 it is 2621-152: the check of that argument comes before the check of the
  // name.
  EXPECT_EQ(messageNumber(w.replace.replace_verifyMRel(&src, nullptr, 0, 0, "r1")), "2621-154");
  EXPECT_EQ(messageNumber(w.replace.replace_verifyMRel(&src, nullptr, 1, 0, "r1")), "2621-152");
  // Without a source the answer is 2621-150 even though the name r2 is free.
  EXPECT_EQ(messageNumber(w.replace.replace_verifyMRel(nullptr, nullptr, 1, 0, "r2")), "2621-150");
  EXPECT_EQ(messageNumber(w.replace.replace_verifyMRel(&src, nullptr, 1, 0, "r2")), "");
}

TEST(ReplaceMaps, KeyOrderFirstRecordOfANameAndNothingAfterRemoval) {
  World w;
  zq_resource_handle_t h1 = handleOf(17, 1), h2 = handleOf(17, 2);
  for (const char* name : {"web", "app", "db"}) w.replace.saveRG(&h1, name, 0, 0, nullptr, 0, nullptr);
  // The same name a second time, under a handle with sequence number 2. The first record stays:
  // the list below still has three names, and the record found for app has sequence number 1.
  w.replace.saveRG(&h2, "app", 0, 0, nullptr, 0, nullptr);
  // The names come back sorted, not in the order they were saved: web, app, db is read as app, db,
  // web.
  EXPECT_EQ(w.replace.stagedNames(RGMAP), (std::vector<std::string>{"app", "db", "web"}));
  std::vector<std::string> walked;
  // Passing true starts the walk at the first record and false moves it on by one; null ends it.
  // The map keeps the position between calls, so two walks over one map cannot be mixed.
  for (ReplaceInfo* i = w.replace.enumReplaceInfoMap(RGMAP, true); i; i = w.replace.enumReplaceInfoMap(RGMAP, false)) {
    walked.push_back(i->pName);
  }
  EXPECT_EQ(walked, w.replace.stagedNames(RGMAP));
  EXPECT_EQ(cu_get_resource_sequence_1(w.replace.findReplaceInfoMap(RGMAP, "app")->rh), 1u);
  // saveRG was given no allowed node. The record then holds an all-zero handle, the value that the
  // group checks further down accept as all nodes.
  zq_resource_handle_t zero{};
  EXPECT_EQ(std::memcmp(w.replace.findReplaceInfoMap(RGMAP, "app")->pAllowedNodeRh, &zero, sizeof zero), 0);
  w.replace.rmvReplaceInfo();
  EXPECT_TRUE(w.replace.stagedNames(RGMAP).empty());
  // This continues a walk instead of starting one. After the removal it has to end at once and not
  // step on from a record that is gone.
  EXPECT_EQ(w.replace.enumReplaceInfoMap(RGMAP, false), nullptr);
}

TEST(ReplaceMaps, PeerListsKeepOnlyTheirFourClassesAndEmptyAtOnce) {
  World w;
  zq_resource_handle_t h[4] = {handleOf(0, 1), handleOf(0, 2), handleOf(0, 3), handleOf(0, 4)};
  // The index m picks both the list and the class's control point, so this array has to stay in
  // the order of the MapEntity numbers.
  PolicyRccp* points[4] = {&w.eq, &w.rg, &w.mr, &w.rel};
  for (int m = 0; m < kMapEntities; ++m) {
    points[m]->createRCP(&h[m], nullptr, 0);
    w.replace.savePeerRcp(static_cast<MapEntity>(m), points[m]->findRcpByHandle(&h[m]));
  }
  // 4 and -1 lie just outside the valid numbers 0 to 3. Both calls must store nothing; the sizes
  // of exactly 1 that follow would show a point put into a neighbouring list.
  w.replace.savePeerRcp(static_cast<MapEntity>(4), nullptr);
  w.replace.savePeerRcp(static_cast<MapEntity>(-1), nullptr);
  for (int m = 0; m < kMapEntities; ++m) EXPECT_EQ(w.replace.peerRcpsForTest(static_cast<MapEntity>(m)).size(), 1u);
  w.replace.rmvPeerRcps();
  for (int m = 0; m < kMapEntities; ++m) {
    EXPECT_TRUE(w.replace.peerRcpsForTest(static_cast<MapEntity>(m)).empty());
    // Emptying a list also removes its control points from their classes, so a pointer got from
    // findRcpByHandle before rmvPeerRcps must not be used after it.
    EXPECT_EQ(points[m]->findRcpByHandle(&h[m]), nullptr) << m;
  }
}

TEST(ReplaceMaps, TheClientIsFoundByAllSixtyFourBitsOfItsNodeId) {
  World w;
  zq_resource_handle_t nh = cu_make_resource_handle_1(1, 7, 0x107, 1, true);
  // The node ID differs from the number asked for first, 0x0000000700000001, only in its top 16
  // bits, 0x5a51. A comparison that dropped those bits would find this node by mistake.
  auto* far = new Node(&w.droma, "far", 7, 0x5a51000700000001ull, &nh, nullptr, RMC_OPSTATE_ONLINE);
  EXPECT_EQ(w.replace.getClientName(), nullptr);
  w.replace.setVelmarCfgClientId(0x0000000700000001ull);  // the low half alone names nobody
  EXPECT_EQ(w.replace.getClientName(), nullptr);
  w.replace.setVelmarCfgClientId(far->getNodeID());
  ASSERT_NE(w.replace.getClientName(), nullptr);
  EXPECT_STREQ(w.replace.getClientName(), "far");
}

// ---- begin, end, abort ----

TEST(Replacement, BeginRefusedEndAndAbortOutsideChangeNothing) {
  World w;
  DROMA::AdmissionStateForTest notMaster = World::master();
  notMaster.master = false;
  w.droma.setAdmissionForTest(notMaster);
  // State 2 is what an abort leaves behind. A refused begin has to keep it, neither moving on to 1
  // nor going back to 0, and must not make this node the replacement's lead.
  w.replace.setReplaceConfigState(2);
  EXPECT_EQ(messageNumber(w.replace.beginReplaceConfig(&w.rmcp)), "2621-013");
  EXPECT_EQ(w.replace.getReplaceConfigState(), 2);
  EXPECT_EQ(w.replace.getReplaceLead(), 0);
  w.replace.setReplaceConfigState(0);
  // With state 0 no replacement is running, so the end and the abort give the same refusal, and
  // neither of them may change the state.
  EXPECT_EQ(messageNumber(w.replace.endReplaceConfig()), "2621-304");
  EXPECT_EQ(messageNumber(w.replace.abortReplaceConfig()), "2621-304");
  EXPECT_EQ(w.replace.getReplaceConfigState(), 0);
}

TEST(Replacement, TheEndReplacesEveryOldDefinitionInOneCommit) {
  World w;
  Handles one{w.t1->getRsrcHndl()}, other{w.t2->getRsrcHndl()};
  // Defined before the begin, so it is committed at once and is the old policy that the end has to
  // delete.
  PolicyWorld::Defined old = w.defineEq("old", one);
  ASSERT_EQ(old.error, "");
  ASSERT_TRUE(w.begin());
  EXPECT_EQ(w.replace.getReplaceLead(), 1);
  EXPECT_TRUE(w.replace.isInReplaceConfigMode());
  PolicyWorld::Defined fresh = w.defineEq("new", other);
  ASSERT_EQ(fresh.error, "");
  // Only the new definition is in the staged map; the old one, committed earlier, was not taken
  // into it by the begin.
  EXPECT_EQ(w.replace.stagedNames(EQMAP), Strings{"new"});
  EXPECT_FALSE(w.hasRow(fresh.handle));  // nothing committed yet
  EXPECT_EQ(w.replace.endReplaceConfig(), nullptr);
  EXPECT_EQ(w.replace.getReplaceConfigState(), 0);
  EXPECT_EQ(w.replace.getReplaceLead(), 0);
  EXPECT_EQ(w.row(w.eq, fresh.handle, {"Name"}), Strings{"'new'"});
  // The old row goes in the same end that brings the new one. Nobody deleted it by name: being
  // absent from the staged definitions is enough.
  EXPECT_FALSE(w.hasRow(old.handle));
  EXPECT_EQ(w.verUpd.collectedCount(), 0u);
}

TEST(Replacement, AFailedCommitAnswers008AndStillLeavesReplacementMode) {
  World w;
  ASSERT_TRUE(w.begin());
  Handles one{w.t1->getRsrcHndl()};
  ASSERT_EQ(w.defineEq("new", one).error, "");
  UpdCtl other{daemonContext(), &w.droma};  // a controller that does not hold the replacement's update refuses its end
  // Both pointers of the context name the update controller, so both are exchanged together; with
  // one left as it was, part of the code could still reach the controller that holds the update.
  daemonContext().gpUpdCtl = &other;
  daemonContext().configUpdates = &other;
  EXPECT_EQ(messageNumber(w.replace.endReplaceConfig()), "2621-008");
  // The world's controller has to be back before the test returns: other is declared after w and
  // so is destroyed first, and the world's own teardown would otherwise run with pointers to a
  // dead object.
  daemonContext().gpUpdCtl = &w.upd;
  daemonContext().configUpdates = &w.upd;
  // A failed end leaves state 0, just as a successful one does. State 2 is kept for an abort.
  EXPECT_EQ(w.replace.getReplaceConfigState(), 0);
  EXPECT_EQ(w.replace.getReplaceLead(), 0);
}

TEST(Replacement, AnAbortCancelsTheUpdateAndDeletesTheStagedControlPoints) {
  World w;
  Handles one{w.t1->getRsrcHndl()};
  ASSERT_TRUE(w.begin());
  PolicyWorld::Defined staged = w.defineEq("new", one);
  ASSERT_EQ(staged.error, "");
  // The control point exists from the define on, long before any commit. That is why an abort has
  // something to delete besides the pending update.
  ASSERT_NE(w.eq.findRcpByHandle(&staged.handle), nullptr);
  // A duplicate name is refused and aborts the replacement.
  EXPECT_EQ(messageOf(w.defineEq("new", one).error), "2621-200");
  // State 2 tells an aborted replacement from an ended one, which leaves 0. No explicit abort was
  // called: the refused define caused it.
  EXPECT_EQ(w.replace.getReplaceConfigState(), 2);
  EXPECT_EQ(w.eq.findRcpByHandle(&staged.handle), nullptr);
  EXPECT_TRUE(w.replace.stagedNames(EQMAP).empty());
  EXPECT_EQ(w.verUpd.collectedCount(), 0u);
  // The next update of the controller begins at once: the replacement's is gone.
  EXPECT_EQ(w.defineEq("after", one).error, "");
  EXPECT_FALSE(w.hasRow(staged.handle));
}

// Each class's define during a replacement: staged (its record in the class's map, no row
// committed, the command timer running again), or refused by the class's check against the
// staged definitions, answered with its message, and the replacement ended with what it staged.
TEST(Replacement, EachClassStagesItsDefineOrEndsTheReplacementWithItsRefusal) {
  World w;
  Handles one{w.t1->getRsrcHndl()}, two{w.t2->getRsrcHndl()};
  const zq_resource_handle_t* t1 = w.t1->getRsrcHndl();
  using Values = std::vector<rm_attribute_value>;
  // The relationship case uses one and the same definition as the accepted and as the refused one:
  // the second time, its name r is already staged.
  const Values relationship = {handleValue(2, t1), arrayValue(3, two.array), number(4, 6), text(6, "r")};
  struct Case {
    const char* what;
    PolicyRccp& rccp;
    MapEntity map;
    Values staged, refused;
    const char* message;
  } cases[] = {
      {"equivalency", w.eq, EQMAP, {text(2, "e"), arrayValue(4, one.array)}, {text(2, "e"), arrayValue(4, one.array)},
       "2621-200"},
      {"group", w.rg, RGMAP, {text(2, "g")}, {text(2, "home")}, "2621-050"},
      {"managed resource", w.mr, MRMAP, {handleValue(2, t1), text(4, "home")}, {handleValue(2, t1), text(4, "none")},
       "2621-104"},
      {"relationship", w.rel, RLMAP, relationship, relationship, "2621-152"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // From the second case on, the begin starts from state 2, left by the refusal that closed the
    // case before. An aborted replacement does not block the next one.
    ASSERT_TRUE(w.begin());
    // This group serves two cases: the managed resource needs it as its group, and the group case
    // defines it again to get its refusal for a duplicate name. An abort removes it, so it is
    // staged anew in each round.
    ASSERT_EQ(w.PolicyWorld::define(w.rg, {text(2, "home")}).error, "");  // the managed resource's group
    PolicyWorld::Defined staged = w.PolicyWorld::define(c.rccp, c.staged);
    ASSERT_EQ(staged.error, "");
    // The map of groups holds home as well as g, hence 2; the other maps hold just the case's own
    // definition.
    EXPECT_EQ(w.replace.stagedNames(c.map).size(), c.map == RGMAP ? 2u : 1u);
    EXPECT_NE(c.rccp.findRcpByHandle(&staged.handle), nullptr);
    // Reason 2 is what a staged define leaves in the command timer; the timeout test below starts
    // the timer with reason 1 and sees it change to 2.
    EXPECT_EQ(w.replace.replTimerReasonForTest(), 2);
    PolicyWorld::Defined refused = w.PolicyWorld::define(c.rccp, c.refused);
    EXPECT_EQ(messageOf(refused.error), c.message) << refused.error;
    EXPECT_EQ(w.replace.getReplaceConfigState(), 2);
    EXPECT_TRUE(w.replace.stagedNames(c.map).empty());
    // The abort deletes what every class staged, not only the class that refused: the group home
    // goes along with the case's own control point.
    EXPECT_TRUE(c.rccp.rcpHandles().empty());
    EXPECT_TRUE(w.rg.rcpHandles().empty());
    EXPECT_EQ(w.verUpd.collectedCount(), 0u);
  }
}

// The classes find the replacement through the daemon's context, not the peer room's global: with
// the global gone, a define during a replacement is still staged and the command timer restarted.
TEST(Replacement, TheClassesReachTheReplacementThroughTheContext) {
  World w;
  Handles one{w.t1->getRsrcHndl()};
  ASSERT_TRUE(w.begin());
  daemonContext().gpReplaceConfig = nullptr;  // the world clears it at its end all the same
  ASSERT_EQ(w.defineEq("e", one).error, "");
  // One staged name shows that the define took the replacement's path; an ordinary define would
  // have left this map empty.
  EXPECT_EQ(w.replace.stagedNames(EQMAP), std::vector<std::string>{"e"});
  EXPECT_EQ(w.replace.replTimerReasonForTest(), 2);
  EXPECT_EQ(w.replace.getReplaceConfigState(), 1);
}

TEST(Replacement, AMirroringThatFailsEndsTheReplacementAndEachStagedControlPointGoesOnce) {
  World w;
  Handles one{w.t1->getRsrcHndl()};
  ASSERT_TRUE(w.begin());
  ASSERT_EQ(w.defineEq("first", one).error, "");
  w.replace.setVelmarCfgClientId(0x77);  // a client no node has: its address cannot be found
  // A group is not mirrored: its define is staged whatever the client does.
  ASSERT_EQ(w.PolicyWorld::define(w.rg, {text(2, "g")}).error, "");
  EXPECT_EQ(w.replace.getReplaceConfigState(), 1);
  // An equivalency is mirrored to the client, so this define fails and takes the whole replacement
  // with it, including first, which was staged before there was a client.
  EXPECT_NE(w.defineEq("second", one).error, "");
  EXPECT_EQ(w.replace.getReplaceConfigState(), 2);
  // The control point of second is in reach of both the failing define and the abort it sets off,
  // so only one of them may delete it. The lists have to be empty afterwards.
  EXPECT_TRUE(w.eq.rcpHandles().empty());
  EXPECT_TRUE(w.rg.rcpHandles().empty());
  EXPECT_EQ(w.verUpd.collectedCount(), 0u);
  // The client's failure ended the replacement, not this node's updates.
  EXPECT_FALSE(w.droma.getUpdInvalid());
  ASSERT_TRUE(w.begin());
  // This define passes only if the client 0x77 was forgotten along with the aborted replacement;
  // otherwise its mirroring would fail as it did for second.
  EXPECT_EQ(w.defineEq("again", one).error, "");
}

TEST(Replacement, NinetySecondsWithoutACommandAbort) {
  // Declared first, so that the manual clock is destroyed last and still stands while the world
  // and the worker are torn down.
  zq::testing::ScopedManualClock clock;
  World w;
  Worker worker;
  // The timer's work goes to this worker while the test runs. Declared after the worker, the guard
  // puts the old pointer back before the worker is destroyed.
  zq::testing::ScopedGlobal<Worker*> workerSet(daemonContext().gpTimerWorkerThread, &worker);
  ASSERT_TRUE(w.begin());
  // Started with reason 1, so that the reason 2 seen after the define proves a restart.
  w.replace.startReplTimer(1);
  Handles one{w.t1->getRsrcHndl()};
  ASSERT_EQ(w.defineEq("new", one).error, "");
  EXPECT_EQ(w.replace.replTimerReasonForTest(), 2);
  // The timer has to be waiting on the clock before the time moves. Advanced any earlier, the 88
  // seconds could pass before the wait began and would not count.
  ASSERT_TRUE(clock.clock().awaitWaiters(1));
  clock.advance(std::chrono::seconds(88));
  // The state is read only after the worker has settled. Otherwise the check could pass merely
  // because the timer's work had not run yet.
  ASSERT_TRUE(zq::testing::settleWorker(worker));
  EXPECT_EQ(w.replace.getReplaceConfigState(), 1);
  ASSERT_TRUE(clock.clock().awaitWaiters(1));
  // 88 and 3 make 91 seconds since the last define, just past the limit of 90, while 88 alone
  // stayed under it.
  clock.advance(std::chrono::seconds(3));
  ASSERT_TRUE(zq::testing::settleWorker(worker));
  EXPECT_EQ(w.replace.getReplaceConfigState(), 2);
  EXPECT_FALSE(w.replace.timerStartedForTest());
  EXPECT_EQ(w.verUpd.collectedCount(), 0u);
}

TEST(Replacement, DefinitionsRacingAnAbortNeverLeaveARowBehind) {
  World w;
  zq_resource_handle_t members[8];
  // The handles are copied out by value before any thread starts, so the definers do not read the
  // model's resources for them.
  for (int i = 0; i < 8; ++i) members[i] = *w.p.resource(("s" + std::to_string(i)).c_str(), 60 + i, nullptr, nullptr, true)->getRsrcHndl();
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(w.begin());
    std::atomic<int> started{0};
    std::vector<std::thread> definers;
    for (int t = 0; t < 4; ++t) {
      definers.emplace_back([&, t] {
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined within the round.
        Handles one{&members[t]};
        ++started;
        for (int k = 0; k < 10; ++k) {
          // Round, thread and count make each name unique, such as e3_1_7. A repeated name would
          // be refused and would abort the replacement by itself, which would hide the race. The
          // result is not checked, since the abort may fall before, during or after a define.
          w.defineEq(("e" + std::to_string(round) + "_" + std::to_string(t) + "_" + std::to_string(k)).c_str(), one);
        }
      });
    }
    while (started.load() < 4) std::this_thread::yield();
    // All four threads are running by now, so the abort can land anywhere among their 40 defines.
    cu_rel_error_1(w.replace.abortReplaceConfig());
    // Joined before the checks: a define still under way could have an update collected that is
    // merely not finished yet.
    for (auto& d : definers) d.join();
    EXPECT_EQ(w.replace.getReplaceConfigState(), 2);
    EXPECT_EQ(w.verUpd.collectedCount(), 0u) << round;
    EXPECT_TRUE(w.replace.stagedNames(EQMAP).empty());
  }
}

// ---- a lead that stays up ----

TEST(Replacement, ALeadThatStaysUpDropsTheOldModelButTheDefaultEquivalency) {
  World w;
  daemonContext().gKeepDaemonAlive = true;
  // The engine's answers are set in advance, because the end and createNewRsrc both send calls to
  // this queue.
  w.queue.scriptResultForTest(REINITIALIZE_ENGINE, RC_OK);
  w.queue.scriptResultForTest(DEFINE_TREE, RC_OK);
  // The one model object that has to survive; it is compared by address later, so a rebuilt copy
  // would not do.
  Equivalency* all = w.droma.getDefaultEqu();
  RG* g = w.p.group("g-old", 5);
  w.p.resource("m-old", 6, g);
  Handles one{w.t1->getRsrcHndl()};
  ASSERT_EQ(w.defineEq("e-old", one).error, "");
  ASSERT_TRUE(w.begin());
  ASSERT_EQ(w.defineEq("new", one).error, "");
  // Together with gKeepDaemonAlive this prepares the end that drops the old model while the daemon
  // stays up.
  w.droma.setNewCfgInit(1);
  EXPECT_EQ(w.replace.endReplaceConfig(), nullptr);
  EXPECT_EQ(w.droma.getDefaultEqu(), all);
  // e-old has left the model, and new, though committed, has no model object at this point.
  EXPECT_EQ(w.droma.snapshot(LISTEQU), std::vector<ResBase*>{all});
  // The default equivalency is also in the list of groups, so that list is not empty either, while
  // g-old is gone from it.
  EXPECT_EQ(w.droma.snapshot(LISTRG), std::vector<ResBase*>{all});
  EXPECT_TRUE(w.droma.snapshot(LISTMGDRSRC).empty());
  EXPECT_TRUE(w.replace.stagedNames(EQMAP).empty());
  // Commands stay held back after the end has returned. Only createNewRsrc, called below, sets
  // CMD_OK again.
  EXPECT_EQ(w.droma.cmdAllowed(), CMD_NEWCONFIG_INIT_INPROCESS);
  std::vector<zolm_calls_t> asked = w.queue.invokedForTest();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), REINITIALIZE_ENGINE), 1);
  // The trees left (the default equivalency's, one a class builds meanwhile) go to the engine once each.
  w.p.group("g-new", 8);
  // The number of trees is taken before the call and compared with the DEFINE_TREE calls after it,
  // so a tree left out or sent twice shows up.
  const size_t roots = w.droma.snapshot(LISTROOT).size();
  w.replace.createNewRsrc();
  asked = w.queue.invokedForTest();
  EXPECT_EQ(static_cast<size_t>(std::count(asked.begin(), asked.end(), DEFINE_TREE)), roots);
  EXPECT_EQ(w.droma.cmdAllowed(), CMD_OK);
}

TEST(Replacement, AFailedCommitOnALeadThatStaysUpKeepsTheModel) {
  World w;
  daemonContext().gKeepDaemonAlive = true;
  RG* g = w.p.group("g-old", 5);
  ASSERT_TRUE(w.begin());
  w.droma.setNewCfgInit(1);
  // The same exchange of controllers as in the earlier failed commit, with both pointers put back
  // before other is destroyed.
  UpdCtl other{daemonContext(), &w.droma};
  daemonContext().gpUpdCtl = &other;
  daemonContext().configUpdates = &other;
  EXPECT_EQ(messageNumber(w.replace.endReplaceConfig()), "2621-008");
  daemonContext().gpUpdCtl = &w.upd;
  daemonContext().configUpdates = &w.upd;
  // Compared by address: the group is the object made at the start, not one dropped and built
  // again. The old model may go only once the commit has succeeded.
  EXPECT_EQ(w.droma.findRsrcByName(LISTRG, "g-old", nullptr), g);
  // A failed end must not leave commands held back, as no createNewRsrc follows that would allow
  // them again.
  EXPECT_EQ(w.droma.cmdAllowed(), CMD_OK);
}

// ---- groups staged during a replacement ----

TEST(ReplaceGroups, ValuesAndAllowedNodesAreCheckedAgainstWhatTheEndKeeps) {
  World w;
  Handles one{w.t1->getRsrcHndl()};
  PolicyWorld::Defined oldNodes = w.defineEq("old-nodes", one);  // deleted by the end
  ASSERT_EQ(oldNodes.error, "");
  ASSERT_TRUE(w.begin());
  zq_resource_handle_t nodesEq = handleOf(zq::testing::kEquClass, 700), appsEq = handleOf(zq::testing::kEquClass, 701);
  // Staged with its class only, without members or a select string. The class is what separates it
  // from apps, which is refused as an allowed node because its class is NRV.Test.
  w.replace.saveEQ(&nodesEq, "nodes", "NRV.PeerNode", nullptr, nullptr, 0, nullptr);
  w.replace.saveEQ(&appsEq, "apps", "NRV.Test", one.array, nullptr, 0, nullptr);
  // Three further handles: one for the staged group, one of zeros, and one of the equivalency
  // class that was neither staged nor committed.
  zq_resource_handle_t g = handleOf(17, 702), zero{}, unknown = handleOf(zq::testing::kEquClass, 799);
  w.replace.saveRG(&g, "staged", 0, 0, nullptr, 1, nullptr);
  // A node's own handle, read from the model, passes without being staged.
  const zq_resource_handle_t* node = w.droma.snapshot(LISTNODE).front()->getRsrcHndl();
  struct Case {
    const char* what;
    const char* name;
    // The table marks the ranges: priority passes at 200 and fails at 201, location passes at 1
    // and fails at 2. Nominal state passes at 1, while 0 and 2 fail with different numbers.
    uint32_t priority, location, state;
    // nullptr leaves the allowed nodes out and zeros stand for all nodes. Any other handle must be
    // a node or a staged equivalency of nodes; an equivalency of the old policy is refused like an
    // unknown handle, because the end deletes it.
    const zq_resource_handle_t* allowed;
    const char* error;
  } cases[] = {
      {"a staged name", "staged", 0, 0, 1, nullptr, "2621-050"},
      {"priority 201", "g", 201, 0, 1, nullptr, "2621-054"},
      {"location 2", "g", 0, 2, 1, nullptr, "2621-056"},
      {"nominal state 2", "g", 0, 0, 2, nullptr, "2621-057"},
      {"nominal state online", "g", 0, 0, 0, nullptr, "2621-065"},
      {"no allowed node", "g", 200, 1, 1, nullptr, ""},
      {"all nodes (all zero)", "g", 0, 0, 1, &zero, ""},
      {"a node", "g", 0, 0, 1, node, ""},
      {"a staged equivalency of nodes", "g", 0, 0, 1, &nodesEq, ""},
      {"a staged equivalency of other resources", "g", 0, 0, 1, &appsEq, "2621-051"},
      {"an equivalency of the old policy", "g", 0, 0, 1, &oldNodes.handle, "2621-051"},
      {"an unknown handle", "g", 0, 0, 1, &unknown, "2621-051"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GroupValues v;
    v.name = c.name;
    v.priority = c.priority;
    v.memberLocation = c.location;
    v.nominalState = c.state;
    v.allowedNodeRH = c.allowed;
    // verifyStaged needs no control point. It takes the model and the values, and finds the staged
    // definitions by itself.
    EXPECT_EQ(messageNumber(ResourceGroupRccp::verifyStaged(w.droma, v)), c.error);
  }
}

TEST(ReplaceGroups, AGroupDefinedDuringAReplacementIsStagedForItsResourcesAndCommittedAtTheEnd) {
  World w;
  ASSERT_TRUE(w.begin());
  PolicyWorld::Defined web = w.PolicyWorld::define(w.rg, {text(2, "web"), number(4, 7)});
  ASSERT_EQ(web.error, "");
  EXPECT_EQ(w.droma.findRsrcByName(LISTRG, "web", nullptr), nullptr);  // no model object yet
  ASSERT_NE(w.replace.findReplaceInfoMap(RGMAP, "web"), nullptr);
  // The priority 7 given to the define is already in the staged record, so later definitions can
  // read it before any commit.
  EXPECT_EQ(w.replace.findReplaceInfoMap(RGMAP, "web")->priority, 7u);
  // The staged record alone lets a managed resource name the group, in the same replacement and
  // without a model object.
  EXPECT_EQ(messageNumber(w.replace.replace_verifyMR(nullptr, "web", 0)), "");
  EXPECT_EQ(w.replace.replTimerReasonForTest(), 2);
  // The same name again refuses and ends the replacement.
  EXPECT_EQ(messageOf(w.PolicyWorld::define(w.rg, {text(2, "web")}).error), "2621-050");
  EXPECT_EQ(w.replace.getReplaceConfigState(), 2);
  ASSERT_TRUE(w.begin());
  // The name is free again because the abort emptied the staged map.
  web = w.PolicyWorld::define(w.rg, {text(2, "web")});
  ASSERT_EQ(web.error, "");
  EXPECT_EQ(w.replace.endReplaceConfig(), nullptr);
  EXPECT_EQ(w.row(w.rg, web.handle, {"Name"}), Strings{"'web'"});
}

}  // namespace
