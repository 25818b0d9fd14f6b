// Version migration: the compatibility rules and the initial active version against the release
// table, and a completion voted by the daemon group, approved and refused.
#include <gtest/gtest.h>

#include <string>

#include "daemon/core/daemon_context.h"
#include "daemon/core/droma_migration.h"
#include "daemon/core/peer_payloads.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/tests/loopback_group.h"

namespace {

using zq::testing::LoopbackGroup;
using zq::testing::ModelWorld;

constexpr uint32_t v(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

// The platform's active version for the life of the object.
struct Platform {
  explicit Platform(uint32_t version) {
    DROMAMigration::setPlatformVersionForTest([version] { return version; });
  }
  // Clears the hook and does not bring back an earlier one, so when an inner Platform ends, the
  // outer one's version is gone too.
  ~Platform() { DROMAMigration::setPlatformVersionForTest(nullptr); }
};

TEST(Migration, TheRulesOfTheReleaseTable) {
  DROMAMigration m{daemonContext(), nullptr};
  struct Case {
    const char* what;
    uint32_t platform;
    std::function<uint32_t(DROMAMigration&)> ask;
    uint32_t expected;
  } cases[] = {
      {"2.2.0.1 may run at its own version", 0, [](DROMAMigration& x) { return x.isCompatible(v(2, 2, 0, 1)); }, 1},
      {"... and below", 0, [](DROMAMigration& x) { return x.isCompatible(v(1, 1, 1, 0)); }, 1},
      {"... not above", 0, [](DROMAMigration& x) { return x.isCompatible(v(2, 2, 0, 2)); }, 0},
      {"1.2.0.4 needs platform 2.4.1.1", v(2, 4, 1, 0), [](DROMAMigration& x) { return x.isQOPLCompatible(v(1, 2, 0, 4)); }, 0},
      {"... which suffices", v(2, 4, 1, 1), [](DROMAMigration& x) { return x.isQOPLCompatible(v(1, 2, 0, 4)); }, 1},
      {"1.2.0.5 stops at 1.2.5.4, judged as 1.2.0.4", v(2, 4, 1, 1),
       [](DROMAMigration& x) { return x.isQOPLCompatible(v(1, 2, 0, 5)); }, 1},
      {"a release above every row", v(1, 0, 0, 0), [](DROMAMigration& x) { return x.isQOPLCompatible(v(9, 0, 0, 0)); }, 1},
      {"initial at 2.4.1.1", v(2, 4, 1, 1), [](DROMAMigration& x) { return x.getInitialAVN(false); }, v(2, 0, 0, 0)},
      {"... release one", v(2, 4, 1, 1), [](DROMAMigration& x) { return x.getInitialAVN(true); }, v(1, 1, 3, 2)},
      {"initial at 2.4.6.1", v(2, 4, 6, 1), [](DROMAMigration& x) { return x.getInitialAVN(false); }, v(2, 2, 0, 1)},
      {"initial above every row", v(3, 0, 0, 0), [](DROMAMigration& x) { return x.getInitialAVN(false); }, v(2, 2, 0, 1)},
      {"initial below every row", v(2, 0, 0, 0), [](DROMAMigration& x) { return x.getInitialAVN(false); }, v(1, 1, 1, 0)},
      {"1.1.x versions are one range", 0,
       [](DROMAMigration&) { return DROMAMigration::equivVersions(v(1, 1, 1, 0), v(1, 1, 3, 2)); }, 1},
      {"1.2.0.x versions another", 0,
       [](DROMAMigration&) { return DROMAMigration::equivVersions(v(1, 2, 0, 1), v(1, 1, 3, 2)); }, 0},
      {"elsewhere the fix level is ignored", 0,
       [](DROMAMigration&) { return DROMAMigration::equivVersions(v(2, 1, 0, 0), v(2, 1, 0, 1)); }, 1},
      {"... the mod level is not", 0,
       [](DROMAMigration&) { return DROMAMigration::equivVersions(v(2, 1, 0, 0), v(2, 1, 1, 0)); }, 0},
      {"below 1.1.1.0 nothing is", 0, [](DROMAMigration&) { return DROMAMigration::equivVersions(v(1, 0, 0, 0), v(1, 0, 0, 0)); },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Platform 0 in a row stands for 2.4.6.1. The object is made anew for each case, so no version
    // carries over into the next.
    Platform p(c.platform != 0 ? c.platform : v(2, 4, 6, 1));
    EXPECT_EQ(c.ask(m), c.expected);
  }
  ASSERT_NE(m.locateIVN(v(1, 2, 5, 4)), nullptr);
  EXPECT_STREQ(m.locateIVN(v(2, 2, 0, 1))->qopl_version, "2.4.6.2");
  EXPECT_EQ(m.locateIVN(v(2, 2, 0, 1))->qoplid, v(2, 4, 6, 1));
  EXPECT_EQ(m.locateIVN(v(2, 0, 0, 1)), nullptr);
  EXPECT_EQ(m.locateIVN(v(1, 2, 0, 0))->variety_ManagedResource, 2u);
}

// The object reads and writes the versions of the daemon it was made for, not the process's.
TEST(Migration, TheVersionsAreThoseOfItsOwnDaemon) {
  DaemonContext own;
  own.gActiveDROMA_VN = v(2, 1, 0, 0);
  DROMAMigration m{own, nullptr};
  const uint32_t before = daemonContext().gActiveDROMA_VN;
  const uint32_t platformBefore = daemonContext().gQOPLActiveVersion.quick_version;
  setActiveVersion(daemonContext(), DROMA_INSTALL_VN);
  Platform platform(v(2, 4, 6, 1));
  // Has to come before the next two checks: asking is what stores the platform's version, and it
  // must land in own alone.
  EXPECT_TRUE(m.isQOPLCompatible(v(2, 2, 0, 1)));
  EXPECT_EQ(own.gQOPLActiveVersion.quick_version, v(2, 4, 6, 1));
  EXPECT_EQ(daemonContext().gQOPLActiveVersion.quick_version, platformBefore);
  EXPECT_EQ(m.evalMixedVersions(), 1);  // its daemon runs 2.1.0.0, below the installed version
  setActiveVersion(daemonContext(), before);
}

// The master of a group of one proposes; the daemon's own vote decides.
struct MigrationWorld {
  // When this body runs the members exist, so the platform hook is set and migration points at
  // world's daemon; keep world declared before migration. Automation starts at 1 and the queue is
  // enabled so that the tests can see the migration change both.
  MigrationWorld() : before(daemonContext().gActiveDROMA_VN) {
    world.droma.setGroupStateForTest(true, true, 1);
    daemonContext().gpDROMAMigration = &migration;
    setActiveVersion(daemonContext(), v(2, 1, 0, 0));
    world.droma.setAutomation(1);
    world.queue.enableForTest();
  }
  // The global pointer is cleared here because migration is destroyed right after this body.
  ~MigrationWorld() {
    daemonContext().gpDROMAMigration = nullptr;
    setActiveVersion(daemonContext(), before);
    world.queue.drainForTest();
  }
  uint32_t before;
  ModelWorld world;
  DROMAMigration migration{daemonContext(), &world.droma};
  Platform platform{v(2, 4, 6, 1)};
};

TEST(Migration, AnApprovedCompletionRaisesTheActiveVersionAndTurnsAutomationBackOn) {
  MigrationWorld m;
  // Declared after m, so the group's thread is joined before the daemon it calls into goes away.
  LoopbackGroup group(m.world.droma);
  EXPECT_EQ(m.migration.completeMigration(0, 0), nullptr);  // the daemon chooses: the best fit 2.2.0.1
  EXPECT_EQ(daemonContext().gProposedDROMA_AVN, v(2, 2, 0, 1));
  ASSERT_TRUE(group.awaitEnded(1));
  // Approval alone doesn't end the migration: it stays open with automation off until
  // postMigrationComplete runs.
  EXPECT_TRUE(m.world.droma.getInMigration());
  EXPECT_EQ(m.world.droma.getAutomation(), 0u);
  m.world.droma.postMigrationComplete();  // what the worker runs for the master
  EXPECT_FALSE(m.world.droma.getInMigration());
  LoopbackGroup::Ended e = group.ended()[0];
  EXPECT_EQ(e.id, MIGRATE_MSGID);
  EXPECT_TRUE(e.approved);
  MigrationRequest sent{};
  ASSERT_TRUE(decodeMigrate(e.payload.data(), e.payload.size(), &sent));
  // 36 bytes without the message header, which the group strips when it puts the segments
  // together.
  EXPECT_EQ(e.payload.size(), 36u);
  EXPECT_EQ(sent.version, 1u);
  EXPECT_EQ(sent.proposedDROMA_AVN, v(2, 2, 0, 1));
  EXPECT_EQ(daemonContext().gActiveDROMA_VN, v(2, 2, 0, 1));
  EXPECT_EQ(activeVersionText(daemonContext()), "2.2.0.1");
  EXPECT_EQ(m.world.droma.getAutomation(), 1u);
  // The engine was stopped for the migration and started after it.
  std::vector<int> reasons;
  for (const ZOLMQ::QueuedForTest& q : m.world.queue.drainForTest()) reasons.push_back(q.reason);
  EXPECT_EQ(reasons, (std::vector<int>{STOP_ZOLM, START_ZOLM}));
}

TEST(Migration, ARefusedCompletionKeepsTheVersionAndTurnsAutomationBackOn) {
  MigrationWorld m;
  LoopbackGroup group(m.world.droma);
  m.migration.completeMigration(1, v(2, 2, 0, 2));
  ASSERT_TRUE(group.awaitEnded(1));
  // No postMigrationComplete is needed here: the final callback of the rejection has already
  // closed the migration, and awaitEnded returns after that callback.
  EXPECT_FALSE(m.world.droma.getInMigration());
  EXPECT_FALSE(group.ended()[0].approved);
  EXPECT_EQ(daemonContext().gActiveDROMA_VN, v(2, 1, 0, 0));
  EXPECT_EQ(m.world.droma.getAutomation(), 1u);
  // Without an input version and the group already above the daemon's choice, it is kept.
  setActiveVersion(daemonContext(), v(2, 2, 0, 1));
  Platform older(v(2, 4, 3, 1));
  m.migration.completeMigration(0, 0);
  EXPECT_EQ(daemonContext().gProposedDROMA_AVN, v(2, 2, 0, 1));
  // The count runs over the group's whole life, so the second protocol makes it 2. Waiting also
  // keeps the older platform in place until the vote is over.
  ASSERT_TRUE(group.awaitEnded(2));
}

TEST(Migration, TheInstalledVersionGoesToTheGroup) {
  ModelWorld world;
  world.droma.setGroupStateForTest(true, false, 1);
  // Gives the daemon node number 3, which has to come back in the payload, so it must be in place
  // before sendIVN. The daemon isn't master here, unlike in MigrationWorld.
  LoopbackGroup group(world.droma, 3);
  world.droma.sendIVN();
  ASSERT_TRUE(group.awaitEnded(1));
  EXPECT_EQ(group.ended()[0].id, SENDIVN_MSGID);
  INVinfo_t info{};
  ASSERT_TRUE(decodeSendIVN(group.ended()[0].payload.data(), group.ended()[0].payload.size(), &info));
  EXPECT_EQ(info.nodeNum, 3u);
  EXPECT_EQ(info.vIVN, DROMA_INSTALL_VN);
}

}  // namespace
