// The update control and the whole-policy replacement as the core reaches them: through the
// daemon's context alone, the peer room's own globals left empty. A definition change is one
// command update on the context's control; the worker's orders, the end of the configuration and
// the status reach the context's objects, in their order.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "daemon/core/config_updates.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/messages.h"
#include "daemon/core/policy_replacement.h"
#include "daemon/core/registry_write.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/tests/policy_fixture.h"
#include "daemon/core/tests/registry_recorder.h"
#include "daemon/peer/replace_config.h"
#include "daemon/peer/upd_ctl.h"
#include "platform/rmc/rmac.h"
#include "testing/test_env.h"

namespace {

using zq::testing::ModelWorld;
using zq::testing::PolicyFixture;
using zq::testing::RegistryRecorder;
using zq::testing::ScopedGlobal;
using Calls = std::vector<std::string>;

// Stands for the peer room: records every call the core makes of it.
struct PeerStandIn : ConfigUpdates, PolicyReplacement {
  // Only this answer can be set by a test; the other three update calls have fixed results, so a
  // case differs from the next by how its update begins.
  upd_rc_t bgnUpdate(UpdObj* u) override { return note("bgn", u, begin); }
  upd_rc_t endUpdate(UpdObj* u) override { return note("end", u, UPD_SUCCESSFUL_RC); }
  upd_rc_t cancelUpd(UpdObj* u) override { return note("cancel", u, UPD_CANCEL_RC); }
  upd_rc_t CMDComplete(UpdObj* u) override { return note("complete", u, UPD_SUCCESSFUL_RC); }
  void startUpdates() override { calls.push_back("startUpdates"); }
  bool getCVN(unsigned long long&, bool) override {
    calls.push_back("getCVN");
    // False leaves the caller's number unwritten.
    return false;
  }
  void leaveForRegistry() override { calls.push_back("leaveForRegistry"); }
  // Answered without being recorded, so the core may ask at any time without disturbing the
  // expected call lists.
  bool isInReplaceConfigMode() const override { return replacing; }
  void createNewRsrc() override { calls.push_back("createNewRsrc"); }
  // The argument becomes part of the recorded text, so one comparison of strings checks both the
  // call and its flag.
  void masterLost(bool newMaster) override { calls.push_back(newMaster ? "masterLost(new)" : "masterLost"); }
  void proposeOwedState() override { calls.push_back("proposeOwedState"); }
  // What the resource classes ask of the replacement: the core never asks it (a call fails the test).
  void clearReplaceConfigMode() override { unasked(); }
  // The comma runs unasked() for its failure and then yields a harmless value of the return type;
  // the overrides below use the same form.
  int getReplaceLead() const override { return unasked(), 0; }
  void setReplaceClient(int) override { unasked(); }
  int getReplaceClient() const override { return unasked(), 0; }
  void setVelmarCfgClientId(uint64_t) override { unasked(); }
  uint64_t getVelmarCfgClient() const override { return unasked(), 0; }
  bool keepsDaemonAlive() const override { return unasked(), false; }
  void clientCommands(bool) override { unasked(); }
  cu_error_t* abortToTell() override { return unasked(), nullptr; }
  cu_error_t* beginReplaceConfig(TavelunRmcp*) override { return unasked(), nullptr; }
  cu_error_t* endReplaceConfig() override { return unasked(), nullptr; }
  cu_error_t* abortReplaceConfig() override { return unasked(), nullptr; }
  void startReplTimer(int) override { unasked(); }
  void cancelReplTimer() override { unasked(); }
  std::unique_lock<std::recursive_mutex> holdReplacement() override { return unasked(), std::unique_lock(lock); }
  cu_error_t* replace_verifyEQ(const char*, const char*, const zq_array_t*, const char*, uint32_t, uint32_t) override {
    return unasked(), nullptr;
  }
  cu_error_t* replace_verifyRG(const char*) override { return unasked(), nullptr; }
  cu_error_t* replace_verifyMR(const zq_resource_handle_t*, const char*, unsigned int) override {
    return unasked(), nullptr;
  }
  cu_error_t* replace_verifyMRel(const zq_resource_handle_t*, const zq_array_t*, uint32_t, uint32_t,
                                 const char*) override {
    return unasked(), nullptr;
  }
  void saveEQ(const zq_resource_handle_t*, const char*, const char*, const zq_array_t*, const char*, uint32_t,
              qopl_rmf2v::RMRcp*) override {
    unasked();
  }
  void saveRG(const zq_resource_handle_t*, const char*, uint32_t, uint32_t, const zq_resource_handle_t*, uint32_t,
              qopl_rmf2v::RMRcp*) override {
    unasked();
  }
  void saveMR(const zq_resource_handle_t*, const char*, const zq_resource_handle_t*, unsigned int, unsigned int,
              const char*, qopl_rmf2v::RMRcp*) override {
    unasked();
  }
  void saveMRel(const zq_resource_handle_t*, const char*, const zq_resource_handle_t*, const zq_array_t*, uint32_t,
                uint32_t, uint32_t, qopl_rmf2v::RMRcp*) override {
    unasked();
  }
  ReplaceInfo* findReplaceInfoMap(MapEntity, std::string) override { return unasked(), nullptr; }
  // The type is spelled out because a bare {} cannot follow the comma operator.
  std::vector<std::string> stagedNames(MapEntity) override { return unasked(), std::vector<std::string>{}; }
  void defineResourceReplace(unsigned int, const zq_resource_handle_t*, const rm_attribute_value*, int) override {
    unasked();
  }
  bool refusedAsEnded(const cu_error_t*) override { return unasked(), false; }
  void velmarCfgClient(unsigned int, uint64_t) override { unasked(); }
  void savePeerRcp(MapEntity, qopl_rmf2v::RMRcp*) override { unasked(); }
  void rmvPeerRcps() override { unasked(); }
  const char* getClientName() override { return unasked(), nullptr; }
  char* getIpString(const char*) override { return unasked(), nullptr; }
  std::unique_ptr<RMACSessionV1> openPeerSession(const char*, const char*) override { return unasked(), nullptr; }
  // ADD_FAILURE() marks the test failed but does not leave the function, which is why the callers
  // still have to return something. Being static, it can be called from the const overrides too.
  static void unasked() { ADD_FAILURE() << "the core asked the replacement what only the classes ask"; }

  upd_rc_t note(const char* call, UpdObj* u, upd_rc_t rc) {
    calls.push_back(call);
    // A set keeps one entry per object, so its size tells how many different updates the calls
    // named. The pointers are only counted and never followed, so they may outlive their objects.
    updates.insert(u);
    return rc;
  }

  upd_rc_t begin = UPD_OWNED_RC;  // what bgnUpdate answers
  bool replacing = false;
  Calls calls;
  std::set<UpdObj*> updates;  // the update objects the calls named
  std::recursive_mutex lock;
};

// A master in its configuration with a registry, the stand-in in the context and nothing in
// the peer room's globals.
struct Daemon {
  Daemon() {
    DROMA::AdmissionStateForTest a;
    a.master = a.joined = a.inCluster = a.inConfig = a.inSession = true;
    world.droma.setAdmissionForTest(a);
    world.droma.setGroupStateForTest(true, true, 1);
    p.allNodes();
    p.node(1);
  }
  // The order of the members matters. The fixture and the recorder take world.droma, so world
  // comes first. The scoped pointers come last and are destroyed first, so peer is still alive
  // while the context names it.
  ModelWorld world;
  PolicyFixture p{world.droma};
  RegistryRecorder reg{world.droma};
  PeerStandIn peer;
  // With the concrete globals null, a core path that went round the two ports would find no object
  // there, and its call would be absent from peer.calls.
  ScopedGlobal<UpdCtl*> noControl{daemonContext().gpUpdCtl, nullptr};
  ScopedGlobal<ReplaceConfig*> noReplacement{daemonContext().gpReplaceConfig, nullptr};
  ScopedGlobal<ConfigUpdates*> updates{daemonContext().configUpdates, &peer};
  ScopedGlobal<PolicyReplacement*> replacement{daemonContext().policyReplacement, &peer};
};

TEST(ConfigUpdatesPort, AGroupNameChangeIsOneCommandUpdateOfTheContextsControl) {
  struct Case {
    upd_rc_t begin;
    Calls calls;
  };
  // Only an update the caller owns is carried through: UPD_OWNED_RC leads to end and complete.
  // After UPD_INVALID_RC or UPD_CANCEL_RC the list stops at "bgn", so the core must not end,
  // cancel or complete what it never began.
  for (const Case& c : {Case{UPD_OWNED_RC, {"bgn", "end", "complete"}}, Case{UPD_INVALID_RC, {"bgn"}},
                        Case{UPD_CANCEL_RC, {"bgn"}}}) {
    SCOPED_TRACE(upd_rc_name(c.begin));
    // A new daemon for each case starts with empty call and update lists; otherwise the second
    // case would still hold the first one's three calls.
    Daemon d;
    d.peer.begin = c.begin;
    Resource* a = d.p.resource("A", 10, d.p.group("G", 1));
    d.reg.define(REG_MANAGEDRESOURCE, {a->getMgdResHndl()});
    a->chgRGName("web");
    EXPECT_EQ(d.peer.calls, c.calls);
    EXPECT_EQ(d.peer.updates.size(), 1u);  // begun, ended and completed: the same update
    // Expected in all three cases: the name in the model changes even when bgnUpdate() did not
    // grant the update.
    EXPECT_STREQ(a->getRGName(), "web");
  }
}

TEST(ConfigUpdatesPort, TheWorkersOrdersReachTheContextsObjects) {
  struct Case {
    int reason;
    bool master;
    const char* call;
  };
  // MASTER_CHANGED appears twice because the order itself does not say who the master is. The
  // daemon's own state decides, giving "masterLost(new)" when it is master and "masterLost" when
  // it is not.
  for (const Case& c : {Case{START_NEW_CONFIG, true, "createNewRsrc"}, Case{MASTER_CHANGED, true, "masterLost(new)"},
                        Case{MASTER_CHANGED, false, "masterLost"}, Case{REGISTRY_FAILED, true, "leaveForRegistry"}}) {
    SCOPED_TRACE(c.call);
    Daemon d;
    // Replaces the master state the Daemon constructor set, and has to come before doWork()
    // handles the order.
    d.world.droma.setGroupStateForTest(true, c.master, 1);
    ResWork work(&d.world.droma, c.reason);
    // Called directly with an object on the stack, so the work is done by the time of the check
    // and doWork() must not delete it.
    d.world.droma.doWork(&work);
    // The expected list has one element, so an extra call fails the test just as a missing one
    // does.
    EXPECT_EQ(d.peer.calls, Calls{c.call});
  }
}

// The engine runs before the replacement state held back is proposed, and that before the
// updates waiting for the configuration start.
TEST(ConfigUpdatesPort, TheConfigurationsEndStartsTheEngineThenTheOwedStateThenTheUpdates) {
  Daemon d;
  DROMA::RebuildHooksForTest hooks;
  // The engine's start is written to the same list as the peer's calls; with a separate record the
  // order between the two could not be checked.
  hooks.startEngine = [&] { d.peer.calls.push_back("startEngine"); };
  d.world.droma.setRebuildHooksForTest(hooks);
  // Cleared so that inConfig() begins from a known flag, whatever the constructor's admission
  // state left in the context.
  daemonContext().gInConfig = false;
  d.world.droma.inConfig();
  // Cleared again so that no value set during inConfig() stays in the context for a later test.
  daemonContext().gInConfig = false;
  EXPECT_EQ(d.peer.calls, (Calls{"startEngine", "proposeOwedState", "startUpdates"}));
}

TEST(ConfigUpdatesPort, TheStatusShowsTheContextsReplacementState) {
  Daemon d;
  // Both values are tried on one daemon, so the text has to follow the current state; a value
  // remembered from the first pass would fail the second.
  for (bool replacing : {false, true}) {
    d.peer.replacing = replacing;
    // The expected wording goes through printBoolean() as well, so the test checks the state shown
    // and not how a boolean is spelled.
    EXPECT_NE(buildStatusText(&d.world.droma).find(std::string("Replace Config State : ") + printBoolean(replacing ? 1 : 0)),
              std::string::npos)
        << replacing;
  }
}

}  // namespace
