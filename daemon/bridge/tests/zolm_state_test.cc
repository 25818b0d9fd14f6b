// State reports: what each reported value becomes in the engine, the values outside the tables,
// and reports for objects the engine does not hold.
#include <string>

#include "daemon/bridge/tests/bridge_test_support.h"

namespace bridge_test {
namespace {

// These names must agree with the objects of the fixture below: name, kind and class joined by
// slashes. The bridge finds the engine resource for a report by this name.
constexpr const char* kRes = "app/Float/NRV.Application";
constexpr const char* kNode = "node1/Node/NRV.Node";

// Puts two bare resources into the engine by name and pairs them with daemon objects of the same
// identity. The tests send reports for the objects and read back the engine variables, with no
// tree or policy involved.
class StateTest : public BridgeTest {
 protected:
  StateTest() {
    // The bridge has to run before the resources are created, as they go into its engine.
    startBridge();
    createResources({kRes, kNode});
  }
  // Joins a variable's number and text, such as "512 Online", so that one comparison covers both.
  // A variable without text comes back as "-", which is how the tests recognise one that was not
  // written.
  std::string var(const char* resource, const char* name) {
    const std::string t = text(resource, name);
    return t.empty() ? std::string("-") : std::to_string(number(resource, name)) + " " + t;
  }
  Object app_{"app", RESOURCE, "NRV.Application", RMC_TYPE_FLOATING};
  Object node_{"node1", NODE, "NRV.Node"};
};

// One report sets three things apart from each other: the reported status, the operational status
// and the manual flag. Manual mode changes only the flag: ONLINE and ONLINE_MANUAL both give 512.
// Of these states only FAILED_OFFLINE makes the operational status an error. The cases share a
// resource and their order matters: OFFLINE after ONLINE_MANUAL shows the flag going back to 0,
// and STUCK_ONLINE after FAILED_OFFLINE shows the error being cleared.
TEST_F(StateTest, OperationalStates) {
  app_.setOpStateIsInitial(false, false);
  struct Case {
    // Kept as a plain number so that a state can be combined with the manual bit; it is cast back
    // for the call.
    unsigned state;
    const char* reported;
    const char* operational;
    const char* manual;
  } cases[] = {
      {RMC_OPSTATE_ONLINE, "512 Online", "2 Okay", "0 Not in manual mode"},
      {RMC_OPSTATE_ONLINE_MANUAL, "512 Online", "2 Okay", "1 In manual mode"},
      {RMC_OPSTATE_OFFLINE, "4 Offline", "2 Okay", "0 Not in manual mode"},
      {RMC_OPSTATE_FAILED_OFFLINE, "8 Failed Offline", "8 Error", "0 Not in manual mode"},
      {RMC_OPSTATE_STUCK_ONLINE, "2048 Stuck Online", "2 Okay", "0 Not in manual mode"},
      {RMC_OPSTATE_PENDING_ONLINE, "256 Pending Online", "2 Okay", "0 Not in manual mode"},
      {RMC_OPSTATE_PENDING_OFFLINE | RMC_OPSTATE_MANUAL, "4096 Pending Offline", "2 Okay", "1 In manual mode"},
      {RMC_OPSTATE_INELIGIBLE, "16384 Ineligible", "2 Okay", "0 Not in manual mode"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(bridge_->reportState(&app_, static_cast<rmc_opstate_t>(c.state)), RC_OK) << c.state;
    EXPECT_EQ(var(kRes, "status/reported"), c.reported) << c.state;
    EXPECT_EQ(var(kRes, "status/operational"), c.operational) << c.state;
    EXPECT_EQ(var(kRes, "flag/automation"), c.manual) << c.state;
    EXPECT_EQ(var(kRes, "reported/unknown"), "0 Known status") << c.state;
    EXPECT_EQ(var(kRes, "flag/failed"), "0 Unknown status") << c.state;
  }
  // An ineligible resource is an accepted state with RC_OK, but it leaves a trace line as well.
  EXPECT_TRUE(traced("Resources state is Ineligible: app/Float/NRV.Application"));
}

// An unknown state is handled in two ways. While the object's state is still initial, the reported
// status becomes 32768 and reported/unknown stays 0. Once a state was known, the last status is
// kept, here 512, and reported/unknown goes to 1 instead.
TEST_F(StateTest, UnknownStatesSayWhetherAStateWasEverKnown) {
  ASSERT_EQ(bridge_->reportState(&app_, RMC_OPSTATE_UNKNOWN), RC_OK);  // never reported before
  EXPECT_EQ(var(kRes, "status/reported"), "32768 Uninitialized status");
  EXPECT_EQ(var(kRes, "reported/unknown"), "0 Known status");
  EXPECT_EQ(var(kRes, "status/operational"), "1 Unknown status");
  EXPECT_EQ(var(kRes, "status/automation"), "4 Unknown status");
  ASSERT_EQ(bridge_->reportState(&app_, RMC_OPSTATE_ONLINE), RC_OK);
  // The mark that the state is initial sits in the daemon's object, not in the engine, so the test
  // clears it there before it reports unknown again.
  app_.setOpStateIsInitial(false, false);
  ASSERT_EQ(bridge_->reportState(&app_, RMC_OPSTATE_UNKNOWN), RC_OK);
  EXPECT_EQ(var(kRes, "status/reported"), "512 Online");  // left as it was
  EXPECT_EQ(var(kRes, "reported/unknown"), "1 Unknown status");
}

// The offline report comes first to give the status a value that the mixed report could overwrite.
// The status stays at 4 and the caller still gets RC_OK.
TEST_F(StateTest, TheMixedStateOfAnAggregateIsTracedNotFatal) {
  ASSERT_EQ(bridge_->reportState(&app_, RMC_OPSTATE_OFFLINE), RC_OK);
  EXPECT_EQ(bridge_->reportState(&app_, RMC_OPSTATE_MIXED), RC_OK);
  EXPECT_EQ(var(kRes, "status/reported"), "4 Offline");
  EXPECT_TRUE(traced("ReportState: Mixed state not reported"));
}

// The rows run in order on one node, and the last depends on the one before it: NODE_UNKNOWN
// expects "2 Gone!" only because NODE_GONE was reported just before. After NODE_UP it would have
// to expect "512 Online".
TEST_F(StateTest, NodeStates) {
  struct Case {
    node_state_t state;
    const char* reported;
    const char* unknown;
  } cases[] = {{NODE_UP, "512 Online", "0 Known status"},
               {NODE_DOWN, "4 Offline", "0 Known status"},
               {NODE_GONE, "2 Gone!", "0 Known status"},
               {NODE_UNKNOWN, "2 Gone!", "1 Unknown status"}};  // the last known state stays
  for (const Case& c : cases) {
    ASSERT_EQ(bridge_->reportState(&node_, c.state), RC_OK) << c.state;
    EXPECT_EQ(var(kNode, "status/reported"), c.reported) << c.state;
    EXPECT_EQ(var(kNode, "reported/unknown"), c.unknown) << c.state;
  }
  // None of the four node reports is expected to set this to a known value, so it is read once at
  // the end.
  EXPECT_EQ(var(kNode, "status/automation"), "4 Unknown status");
}

// Each row reports one value and names the variable it lands in. For health, UNDEFINED and the
// out-of-range 77 fall back to "1 Not applicable" with RC_OK, unlike the other reports, which
// answer a value outside their table with RC_SNO.
TEST_F(StateTest, QuorumHealthAndMoveStates) {
  struct Case {
    // The rows call functions with different argument types, so each wraps its call. The lambdas
    // refer to the fixture and are called only within the test.
    std::function<ZOLM_RC()> report;
    const char* variable;
    const char* expected;
  } cases[] = {
      {[&] { return bridge_->setResOpQuorum(&app_, HAS_RBOQ_QUORUM); }, "resource/quorum", "16 Resource has Quorum"},
      {[&] { return bridge_->setResOpQuorum(&app_, PENDING_RBOQ_QUORUM); }, "resource/quorum", "8 Resource Quorum is Pending"},
      {[&] { return bridge_->setResOpQuorum(&app_, NO_RBOQ_QUORUM); }, "resource/quorum", "4 Resource is not in Quorum"},
      {[&] { return bridge_->setResOpQuorum(&app_, RBOQ_NOT_SUPPORTED); }, "resource/quorum", "2 Resource Based Quorum Not Supported"},
      {[&] { return bridge_->setResOpQuorum(&app_, RBOQ_UNKNOWN); }, "resource/quorum", "1 Resource Based Quorum is Unknown"},
      {[&] { return bridge_->setResHealthState(&app_, RMC_HEALTHSTATE_SYSTEMGONE); }, "resource/health", "2 System Gone"},
      {[&] { return bridge_->setResHealthState(&app_, RMC_HEALTHSTATE_UNKNOWN); }, "resource/health", "4 Unknown"},
      {[&] { return bridge_->setResHealthState(&app_, RMC_HEALTHSTATE_NORMAL); }, "resource/health", "16 Normal"},
      {[&] { return bridge_->setResHealthState(&app_, RMC_HEALTHSTATE_WARNING); }, "resource/health", "32 Warning"},
      {[&] { return bridge_->setResHealthState(&app_, RMC_HEALTHSTATE_MINOR); }, "resource/health", "64 Minor"},
      {[&] { return bridge_->setResHealthState(&app_, RMC_HEALTHSTATE_CRITICAL); }, "resource/health", "128 Critical"},
      {[&] { return bridge_->setResHealthState(&app_, RMC_HEALTHSTATE_FATAL); }, "resource/health", "256 Fatal"},
      {[&] { return bridge_->setResHealthState(&app_, RMC_HEALTHSTATE_NOTAPPLICABLE); }, "resource/health", "1 Not applicable"},
      {[&] { return bridge_->setResHealthState(&app_, RMC_HEALTHSTATE_UNDEFINED); }, "resource/health", "1 Not applicable"},
      {[&] { return bridge_->setResHealthState(&app_, static_cast<rmc_healthstate_t>(77)); }, "resource/health", "1 Not applicable"},
      {[&] { return bridge_->reportMoveState(&app_, ZQ_MOVESTATE_NONE); }, "status/move", "1 Resource Move State is None"},
      {[&] { return bridge_->reportMoveState(&app_, ZQ_MOVESTATE_PREPARING); }, "status/move", "2 Resource Move State is Preparing"},
      {[&] { return bridge_->reportMoveState(&app_, ZQ_MOVESTATE_READY); }, "status/move", "4 Resource Move State is Ready"},
      {[&] { return bridge_->reportMoveState(&app_, ZQ_MOVESTATE_FAILED); }, "status/move", "32 Resource Move State is Failed"},
      {[&] { return bridge_->reportMoveState(&app_, ZQ_MOVESTATE_ENDING); }, "status/move", "8 Resource Move State is Ending"},
      {[&] { return bridge_->reportMoveState(&app_, ZQ_MOVESTATE_UNKNOWN); }, "status/move", "32768 Resource Move State is Unknown"},
      {[&] { return bridge_->reportMoveState(&app_, ZQ_MOVESTATE_NOTSUPPORTED); }, "status/move", "64 Resource Move State is Not Supported"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.report(), RC_OK) << c.expected;
    EXPECT_EQ(var(kRes, c.variable), c.expected);
  }
}

// The number in each trace is the raw value in decimal, so a new enum value can be recognised from
// the log. Health has no row here because it maps unknown values to a default. If one of the
// numbers used becomes a valid value, its row needs another.
TEST_F(StateTest, ValuesOutsideTheTablesAreUnexpected) {
  struct Case {
    std::function<ZOLM_RC()> report;
    const char* trace;
  } cases[] = {
      {[&] { return bridge_->reportState(&app_, static_cast<rmc_opstate_t>(42)); }, "ReportState: Unexpected state value: 42"},
      {[&] { return bridge_->reportState(&node_, static_cast<node_state_t>(9)); },
       "ReportState: Unexpected RMC state in reportState(Node): 9"},
      {[&] { return bridge_->setResOpQuorum(&app_, static_cast<rboq_status_t>(3)); }, "SetResOpQuorum: Unexpected quorum value: 3"},
      {[&] { return bridge_->reportMoveState(&app_, static_cast<zq_movestate_t>(5)); }, "setResMoveState: Unexpected move state: 5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.report(), RC_SNO) << c.trace;
    EXPECT_TRUE(traced(c.trace)) << c.trace;
  }
  EXPECT_EQ(var(kRes, "flag/failed"), "0 Unknown status");  // written before the value was judged
}

// A report does not create what it fails to find: it returns RC_NOGO, traces the full name and
// leaves the engine without the resource. Objects and nodes have separate trace texts.
TEST_F(StateTest, AReportForAnObjectTheEngineDoesNotHoldChangesNothing) {
  Object stranger("stranger", RESOURCE, "NRV.Application", RMC_TYPE_FLOATING);
  Object strangeNode("node9", NODE, "NRV.Node");
  EXPECT_EQ(bridge_->reportState(&stranger, RMC_OPSTATE_ONLINE), RC_NOGO);
  EXPECT_EQ(bridge_->reportState(&strangeNode, NODE_UP), RC_NOGO);
  EXPECT_EQ(bridge_->setResHealthState(&stranger, RMC_HEALTHSTATE_NORMAL), RC_NOGO);
  EXPECT_FALSE(hasResource("stranger/Float/NRV.Application"));
  EXPECT_TRUE(traced("ReportState: Unable to find ZOLM resource for DROMA resource: stranger/Float/NRV.Application"));
  EXPECT_TRUE(traced("ReportState: Unable to find ZOLM node for DROMA resource: node9/Node/NRV.Node"));
  // While a simulation runs the plain name is looked up.
  createResources({"app"});
  // The mode is a static member, shared by all bridges and by later tests in the same process, so
  // it must be back at 0 before the test ends.
  DROMA_ZOLM::simulationMode = 1;
  // EXPECT is needed here: a failing ASSERT would return at once and skip the reset on the next
  // line.
  EXPECT_EQ(bridge_->reportState(&app_, RMC_OPSTATE_OFFLINE), RC_OK);
  DROMA_ZOLM::simulationMode = 0;
  EXPECT_EQ(var("app", "status/reported"), "4 Offline");
  // The resource with the full name exists too, but was not touched: the simulated report went to
  // plain "app" alone.
  EXPECT_EQ(var(kRes, "status/reported"), "-");
}

}  // namespace
}  // namespace bridge_test
