// The daemons of three nodes in one process, each with its singleton, its own context and its
// provider of the daemon group, over group services played in-process on a manual clock: their
// peer protocols join them into one group, elect its master and reach the configuration quorum.
//
// Each daemon's phase state and join retries are its protocol's, its versions its context's (the
// version check of its join settles them there), the count of its nodes that provide its
// singleton's.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_migration.h"
#include "daemon/core/group_attr.h"
#include "daemon/core/node.h"
#include "daemon/peer/droma_protocol.h"
#include "daemon/peer/droma_provider.h"
#include "platform/gs/tests/gs_hub.h"
#include "testing/test_env.h"

namespace {

using zq::gs::testing::GsHub;

// One node's daemon as far as its peer protocol goes: the singleton with a context of its own and
// an RMC session, its provider of the daemon group (and with it its PeerProtocol) on the node's
// client.
struct PeerDaemon {
  PeerDaemon(GsHub& hub, unsigned node) : attr(daemonGroupAttr(node)) {
    droma.setContextForTest(&context);
    droma.setMyNodeNumForTest(node);
    droma.setCountsForTest(3, 2, 2);  // three nodes: two make the configuration quorum
    DROMA::AdmissionStateForTest session;
    session.inSession = true;  // a master without its RMC session leaves the group
    droma.setAdmissionForTest(session);
    zq::gs::ScopedClientForTest scope(hub.client(node));
    provider = std::make_unique<DROMAProvider>(&droma, &attr);
    droma.setProviderForTest(provider.get());
    context.membership = provider.get();
  }
  ~PeerDaemon() {
    // The members' nodes the protocol made belong to no model (no singleton is installed).
    std::vector<Node*> nodes;
    for (unsigned id = 1; id <= 3; ++id) {
      provider->useRegistered(id, [&](void* obj) {
        if (obj != nullptr) nodes.push_back(static_cast<Node*>(obj));
      });
    }
    droma.setProviderForTest(nullptr);
    provider.reset();
    for (Node* n : nodes) delete n;
  }
  // The join as DROMA::Join proposes it (without its registry and version checks).
  void join() {
    auto* p = new Proposal();
    p->setProtocol(JOIN_PROTOCOL);
    provider->protocol().proposeProtocol(p);
  }

  DaemonContext context;
  DROMA droma{DROMA::NoServicesForTest{}};
  Attr attr;  // the provider keeps a pointer to it
  std::unique_ptr<DROMAProvider> provider;
};

// The three nodes' daemons on one hub, none joined yet.
struct ThreeDaemons {
  ThreeDaemons() {
    for (unsigned node = 1; node <= 3; ++node) daemons.push_back(std::make_unique<PeerDaemon>(hub, node));
  }
  // The join of node's daemon, run to its end.
  void join(unsigned node) {
    daemons[node - 1]->join();
    hub.settle();
  }

  GsHub hub{{1, 2, 3}};
  std::vector<std::unique_ptr<PeerDaemon>> daemons;  // ended before the hub
};

TEST(PeerDaemons, ThreeDaemonsJoinInNodeOrderTheFirstIsMasterAndTwoMakeTheQuorum) {
  zq::testing::ExitTrap exits;
  ThreeDaemons w;
  GsHub& hub = w.hub;
  std::vector<std::unique_ptr<PeerDaemon>>& daemons = w.daemons;
  for (unsigned node = 1; node <= 3; ++node) {
    w.join(node);
    for (unsigned k = 1; k <= 3; ++k) {
      SCOPED_TRACE("daemon " + std::to_string(k) + " after the join of " + std::to_string(node));
      const DROMA& d = daemons[k - 1]->droma;
      const bool member = k <= node;
      EXPECT_EQ(d.isJoined(), member);
      EXPECT_EQ(d.isMaster(), member && k == 1);
      EXPECT_EQ(daemons[k - 1]->droma.getMasterNodeNum(), member ? 1u : 0u);
      EXPECT_EQ(d.isInConfigQuorum(), member && node >= 2);
      EXPECT_EQ(daemons[k - 1]->provider->getMemberCt(), member ? static_cast<int>(node) : 0);
    }
  }
  for (const zq::testing::ExitTrap::Call& c : exits.calls()) ADD_FAILURE() << "a daemon ended: " << c.reason;
  EXPECT_TRUE(hub.waitingForVotes().empty());
}

// Each daemon counts the members its own protocol saw provide: the daemons that joined count
// each other, the one still outside counts none.
TEST(PeerDaemons, EachDaemonCountsTheProvidersItsOwnProtocolSaw) {
  zq::testing::ExitTrap exits;
  ThreeDaemons w;
  w.join(1);
  w.join(2);
  const int expected[] = {2, 2, 0};
  for (unsigned k = 1; k <= 3; ++k) {
    SCOPED_TRACE("daemon " + std::to_string(k));
    EXPECT_EQ(w.daemons[k - 1]->droma.getProviderCt(), expected[k - 1]);
  }
  for (const zq::testing::ExitTrap::Call& c : exits.calls()) ADD_FAILURE() << "a daemon ended: " << c.reason;
}

constexpr uint32_t kPlatform = 0x02040101;  // 2.4.1.1: a group's initial active version is 2.0.0.0

// A daemon with no version in its registry, joining a group whose state carries none either (no
// member is in configuration yet), chooses the initial active version from the platform's and
// owes its registry the write. Each keeps what its join settled in its own context; the process's
// context keeps none of it.
TEST(PeerDaemons, EachJoinSettlesTheVersionsInItsOwnDaemonsContext) {
  zq::testing::ExitTrap exits;
  struct Platform {
    Platform() { DROMAMigration::setPlatformVersionForTest([] { return kPlatform; }); }
    ~Platform() { DROMAMigration::setPlatformVersionForTest(nullptr); }
  } platform;
  auto versionsOf = [](const DaemonContext& c) {
    return std::tuple(c.gActiveDROMA_VN.load(), c.gMixVersions.load(), c.gReplicateIsNeeded.load(),
                      c.gQOPLActiveVersion.quick_version);
  };
  const auto processBefore = versionsOf(daemonContext());
  ThreeDaemons w;
  for (unsigned node = 1; node <= 3; ++node) w.join(node);
  for (unsigned k = 1; k <= 3; ++k) {
    SCOPED_TRACE("daemon " + std::to_string(k));
    // Installed is 2.2.0.1: the versions are mixed.
    EXPECT_EQ(versionsOf(w.daemons[k - 1]->context), std::tuple(0x02000000u, true, true, kPlatform));
  }
  EXPECT_EQ(versionsOf(daemonContext()), processBefore);
  for (const zq::testing::ExitTrap::Call& c : exits.calls()) ADD_FAILURE() << "a daemon ended: " << c.reason;
}

}  // namespace
