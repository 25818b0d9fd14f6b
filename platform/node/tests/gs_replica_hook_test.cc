// The domain server hands its clients' group services frames to a replica when a node process
// gives it one (as it will give a replica over Corosync), and the replica's answers reach them.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/domain/domain_server.h"
#include "platform/gs/gs_replica.h"
#include "platform/rmc/domain_link.h"
#include "platform/rmc/tests/client_link.h"

namespace zq::domain {
namespace {

class EchoReplica : public gs::GsReplica {
 public:
  explicit EchoReplica(DomainServer& server) : iv_server(server) {}
  bool onLocalFrame(uint64_t conn, const wire::Frame& f) override {
    if (f.body == "bad") return false;
    iv_conn = conn;
    iv_server.sendTo(conn, wire::FAMILY_GS, f.type, f.seq, "echo:" + f.body);
    return true;
  }
  void onLocalClosed(uint64_t conn) override { iv_closed.store(conn); }
  std::atomic<uint64_t> iv_conn{0}, iv_closed{0};

 private:
  DomainServer& iv_server;
};

TEST(GsReplicaHook, GroupFramesOfTheNodesClientsGoToTheReplicaAndItsAnswersBack) {
  char tmpl[] = "/tmp/zqgsrXXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  DomainServer server(DomainConfig::make(dir, 1, "c1"));
  EchoReplica replica(server);
  server.setGsReplica(&replica);
  std::string error;
  ASSERT_TRUE(server.listen(&error)) << error;
  std::thread serving([&] { server.run(); });

  auto session = [&](wire::DomainLink& link) {
    return wire::testing::openLink(link, dir, wire::FAMILY_GS, "gs-client", &error);
  };
  wire::DomainLink link;
  ASSERT_TRUE(session(link)) << error;
  wire::Frame reply;
  ASSERT_TRUE(link.call(wire::FAMILY_GS, 40, 5, "join", &reply, std::chrono::seconds(10)));
  EXPECT_EQ(reply.type, 40);
  EXPECT_EQ(reply.body, "echo:join");
  const uint64_t conn = replica.iv_conn.load();
  ASSERT_NE(conn, 0u);
  link.close();
  for (int k = 0; k < 500 && replica.iv_closed.load() != conn; ++k) env::realSleepFor(std::chrono::milliseconds(10));
  EXPECT_EQ(replica.iv_closed.load(), conn);

  // What the replica refuses closes that connection only.
  wire::DomainLink bad;
  ASSERT_TRUE(session(bad)) << error;
  EXPECT_FALSE(bad.call(wire::FAMILY_GS, 40, 6, "bad", &reply, std::chrono::seconds(10)));
  EXPECT_FALSE(server.sendTo(conn, wire::FAMILY_GS, 40, 7, "gone"));

  server.stop();
  serving.join();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zq::domain
