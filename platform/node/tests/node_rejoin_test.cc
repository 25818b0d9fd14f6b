// A node whose group state the replica gives up restarts its programs: the node is down (its
// programs no longer wanted) before any of its clients loses its session, so a program that ends
// on the loss asking not to be started again is never taken for one the node will not run again.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/domain/domain_server.h"
#include "platform/domain/supervisor.h"
#include "platform/gs/gs_replica.h"
#include "platform/node/node_rejoin.h"
#include "platform/rmc/domain_link.h"
#include "platform/rmc/tests/client_link.h"

namespace zq::node {
namespace {

// Takes the node's group services frames, as the replica over Corosync does.
class TakingReplica : public gs::GsReplica {
 public:
  bool onLocalFrame(uint64_t conn, const wire::Frame&) override {
    iv_conn.store(conn);
    return true;
  }
  void onLocalClosed(uint64_t) override {}
  std::atomic<uint64_t> iv_conn{0};
};

template <typename F>
bool eventually(F holds) {
  for (int k = 0; k < 3000; ++k) {
    if (holds()) return true;
    env::realSleepFor(std::chrono::milliseconds(10));
  }
  return holds();
}

TEST(NodeRejoin, TheNodeIsDownBeforeItsClientsLoseTheirSessionsAndItsProgramsStartAgain) {
  char tmpl[] = "/tmp/zqrejXXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  domain::DomainConfig config = domain::DomainConfig::make(dir, 1, "c1");
  config.programs = {"/bin/sleep 600"};
  domain::DomainServer server(config);
  TakingReplica replica;
  server.setGsReplica(&replica);
  std::string error;
  ASSERT_TRUE(server.listen(&error)) << error;
  std::thread serving([&] { server.run(); });
  NodeRejoin rejoin(server, 1);
  ASSERT_TRUE(eventually([&] { return server.supervisor().pidOf(1, "sleep") != 0; }));

  // A few give-ups one after another: each closes a session the way the daemon's is closed.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const uint32_t before = server.supervisor().pidOf(1, "sleep");
    wire::DomainLink link;
    ASSERT_TRUE(wire::testing::openLink(link, dir, wire::FAMILY_GS, "gs-client", &error)) << error;
    replica.iv_conn.store(0);
    ASSERT_TRUE(link.send(wire::FAMILY_GS, 40, 2, "join"));
    ASSERT_TRUE(eventually([&] { return replica.iv_conn.load() != 0; }));
    // Seen as the session ends: the node up with its old program still wanted (the restart may
    // be over by then: up again with a new program is right).
    std::atomic<int> oldProgramWanted{-1};
    link.startReader([](wire::Frame&) {}, [&] {
      oldProgramWanted.store(server.nodeUp(1) && server.supervisor().pidOf(1, "sleep") == before ? 1 : 0);
    });

    rejoin.dropped(replica.iv_conn.load());
    ASSERT_TRUE(eventually([&] { return oldProgramWanted.load() != -1; }));
    EXPECT_EQ(oldProgramWanted.load(), 0) << "the session closed while the node's programs were still wanted";
    ASSERT_TRUE(eventually([&] {
      const uint32_t now = server.supervisor().pidOf(1, "sleep");
      return server.nodeUp(1) && now != 0 && now != before;
    })) << "the node's program was not started again";
    link.close();
  }
  server.stop();
  serving.join();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zq::node
