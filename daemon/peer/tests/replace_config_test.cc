// The replacement controller's record: its states and roles.
#include "daemon/peer/replace_config.h"

#include <gtest/gtest.h>

namespace {

TEST(ReplaceConfigRecord, StartsWithoutReplacementAndOnlyState1IsReplacementMode) {
  ReplaceConfig r;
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
  ReplaceConfig r;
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

}  // namespace
