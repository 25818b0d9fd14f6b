// The replacement controller's record: its states and roles.
#include "daemon/peer/replace_config.h"

#include <gtest/gtest.h>

#include "daemon/core/daemon_context.h"
#include "platform/cu/cu_error.h"
#include "testing/test_env.h"

namespace {

TEST(ReplaceConfigRecord, StartsWithoutReplacementAndOnlyState1IsReplacementMode) {
  ReplaceConfig r{daemonContext(), nullptr};
  EXPECT_EQ(r.getReplaceConfigState(), 0);
  EXPECT_FALSE(r.isInReplaceConfigMode());
  EXPECT_EQ(r.getReplaceLead(), 0);
  EXPECT_EQ(r.getReplaceClient(), 0);
  EXPECT_EQ(r.getVelmarCfgClient(), 0u);
  for (int state : {0, 1, 2, 3}) {
    r.setReplaceConfigState(state);
    EXPECT_EQ(r.getReplaceConfigState(), state);
    EXPECT_EQ(r.isInReplaceConfigMode(), state == 1) << state;
  }
  r.clearReplaceConfigMode();
  EXPECT_EQ(r.getReplaceConfigState(), 0);
}

TEST(ReplaceConfigRecord, CleaningUpThePeerSideEndsOnlyTheClientRole) {
  ReplaceConfig r{daemonContext(), nullptr};
  r.setReplaceConfigState(1);
  r.setReplaceLead(1);
  r.setReplaceClient(5);  // any non-zero value is the role
  r.setVelmarCfgClientId(0x1234567890ull);
  EXPECT_EQ(r.getReplaceClient(), 1);
  r.cleanupRepCfgPeer();
  EXPECT_EQ(r.getReplaceClient(), 0);
  EXPECT_EQ(r.getReplaceLead(), 1);
  EXPECT_EQ(r.getReplaceConfigState(), 1);
  EXPECT_EQ(r.getVelmarCfgClient(), 0x1234567890ull);
}

std::string messageOf(cu_error_t* e) {
  std::string m = e != nullptr ? e->message.substr(0, 8) : "";
  cu_rel_error_1(e);
  return m;
}

TEST(ReplaceConfigRecord, AReplacementWhoseMasterWentEndsAndItsClientTellsTheAbort) {
  zq::testing::ScopedManualClock clock;
  struct Case {
    const char* what;
    int lead, client;
    bool ending;  // an end or abort passed through the client before
    int stateAfter;
    const char* told;
  } cases[] = {
      {"client", 0, 1, false, 0, "2621-304"},
      {"client that sent the end", 0, 1, true, 0, ""},
      {"another daemon", 0, 0, false, 0, ""},
      {"the lead stays", 1, 1, false, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReplaceConfig r{daemonContext(), nullptr};
    r.setReplaceConfigForTest(1, c.lead, c.client);
    if (c.ending) r.clientCommands(true);
    r.masterLost(false);
    EXPECT_EQ(r.getReplaceConfigState(), c.stateAfter);
    EXPECT_EQ(r.isInReplaceConfigMode(), c.lead == 1);
    EXPECT_EQ(messageOf(r.abortToTell()), c.told);
  }
  // Told until a replacement command passes through the client, or a command timer's span
  // after the last refusal.
  ReplaceConfig r{daemonContext(), nullptr};
  r.setReplaceConfigForTest(1, 0, 1);
  r.cleanupRepCfgPeer();  // the lead's abort adopted
  EXPECT_EQ(messageOf(r.abortToTell()), "2621-304");
  clock.advance(std::chrono::seconds(ReplaceConfig::kCommandSeconds));
  EXPECT_EQ(messageOf(r.abortToTell()), "2621-304");
  clock.advance(std::chrono::seconds(ReplaceConfig::kCommandSeconds + 1));
  EXPECT_EQ(messageOf(r.abortToTell()), "");
  r.setReplaceConfigForTest(1, 0, 1);
  r.masterLost(true);
  EXPECT_EQ(messageOf(r.abortToTell()), "2621-304");
  r.clientCommands(false);
  EXPECT_EQ(messageOf(r.abortToTell()), "");
}

// An end or abort reaching a master that took over from the lead before it has seen the lead
// lost: the replacement ends there, so that the state it proposes takes no daemon back into
// replacement mode, and nothing is left for the master loss to end.
TEST(ReplaceConfigRecord, AnEndOrAbortOnADaemonThatDoesNotLeadLeavesReplacementMode) {
  for (const bool ending : {true, false}) {
    for (const int client : {0, 1}) {
      SCOPED_TRACE(std::string(ending ? "end" : "abort") + (client == 1 ? ", client" : ""));
      ReplaceConfig r{daemonContext(), nullptr};
      r.setReplaceConfigForTest(1, 0, client);
      r.clientCommands(true);  // the command passed through this daemon as client
      EXPECT_EQ(messageOf(ending ? r.endReplaceConfig() : r.abortReplaceConfig()), "2621-304");
      EXPECT_EQ(r.getReplaceConfigState(), 0);
      EXPECT_FALSE(r.isInReplaceConfigMode());
      EXPECT_EQ(r.getReplaceClient(), 0);
      EXPECT_EQ(messageOf(r.abortToTell()), "");
      r.masterLost(true);
      EXPECT_EQ(r.getReplaceConfigState(), 0);
    }
  }
}

}  // namespace
