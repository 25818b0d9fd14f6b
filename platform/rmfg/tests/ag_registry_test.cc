// A resource manager whose registry file is damaged when it starts: the file is set aside and the
// registry copied from another node; with no other copy, the program stops without restart.
#include <filesystem>
#include <fstream>

#include "platform/domain/tests/domain_fixture.h"

namespace zq::domain::testing {
namespace {

class AgRegistryTest : public DomainFixture {
 protected:
  void startAg(int nodes) {
    createDomain(nodes, built("platform/rmfg/zq_ag_sample_rm"));
    if (!HasFatalFailure()) startCreated();
  }
  std::string registryOf(int node) {
    return dir_ + "/nodes/" + std::to_string(node) + "/root/var/zq/c1/registry/ZQ.AgSampleRM-Sample.db";
  }
  // The file overwritten, as by a failing disk after its log was written back.
  void damage(int node) {
    std::ofstream(registryOf(node), std::ios::trunc) << std::string(8192, 'x');
    for (const char* log : {"-wal", "-shm"}) std::filesystem::remove(registryOf(node) + log);
  }
  std::vector<std::string> setAside(int node) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(registryOf(node)).parent_path())) {
      if (e.path().filename().string().find(".db.damaged-") != std::string::npos) out.push_back(e.path().string());
    }
    return out;
  }
};

TEST_F(AgRegistryTest, ADamagedRegistryIsSetAsideAndCopiedFromAnotherNode) {
  startAg(2);
  ASSERT_EQ(rmc(1, "define ZQ.AgSample Name=kept Level=4").rc, 0);
  // Each node answers from its own registry while the other is down.
  auto holds = [&](int node) {
    return eventually([&] {
      return rmc(node, "list ZQ.AgSample -s 'Name==\"kept\"' Level").out.find("Level = 4") != std::string::npos;
    });
  };
  ASSERT_EQ(domain("node " + dir_ + " 1 down").rc, 0);
  ASSERT_TRUE(holds(2));
  ASSERT_EQ(domain("node " + dir_ + " 1 up").rc, 0);
  ASSERT_EQ(domain("stop " + dir_).rc, 0);
  damage(1);
  startCreated();
  ASSERT_EQ(domain("node " + dir_ + " 2 down").rc, 0);
  EXPECT_TRUE(holds(1)) << rmc(1, "list ZQ.AgSample").out;
  EXPECT_EQ(setAside(1).size(), 1u);
  EXPECT_TRUE(setAside(2).empty());
  EXPECT_FALSE(std::filesystem::exists(registryOf(1) + ".set-aside"));  // whole again
  std::string log = slurp(dir_ + "/nodes/1/log/zq_ag_sample_rm.out");
  EXPECT_NE(log.find("is damaged"), std::string::npos) << log;
  EXPECT_NE(log.find("set aside as " + registryOf(1) + ".damaged-"), std::string::npos) << log;
  EXPECT_EQ(domain("status " + dir_).out.find("restarts 1"), std::string::npos) << domain("status " + dir_).out;
}

TEST_F(AgRegistryTest, WithoutAnotherCopyTheResourceManagerStopsWithoutRestart) {
  startAg(1);
  ASSERT_EQ(rmc(1, "define ZQ.AgSample Name=lost Level=4").rc, 0);
  ASSERT_EQ(domain("stop " + dir_).rc, 0);
  damage(1);
  ASSERT_EQ(domain("start " + dir_).rc, 0);
  ASSERT_TRUE(eventually([&] { return domain("status " + dir_).out.find("ended, not restarted") != std::string::npos; }))
      << domain("status " + dir_).out;
  std::string status = domain("status " + dir_).out;
  EXPECT_NE(status.find("restarts 0"), std::string::npos) << status;
  EXPECT_NE(status.find("no other node has a copy of it"), std::string::npos) << status;
  EXPECT_EQ(setAside(1).size(), 1u);
  // Started again, it still waits for a copy instead of serving the empty registry.
  ASSERT_EQ(domain("node " + dir_ + " 1 down").rc, 0);
  ASSERT_EQ(domain("node " + dir_ + " 1 up").rc, 0);
  EXPECT_TRUE(eventually([&] { return domain("status " + dir_).out.find("ended, not restarted") != std::string::npos; }))
      << domain("status " + dir_).out;
  EXPECT_EQ(setAside(1).size(), 1u);
}

}  // namespace
}  // namespace zq::domain::testing
