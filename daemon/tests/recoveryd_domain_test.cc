// recoveryd as a resource manager of a simulated domain, and outside of one.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/domain/tests/domain_fixture.h"
#include "testing/test_env.h"

namespace {

using zq::domain::testing::eventually;
using zq::domain::testing::run;

std::string recoveryd() {
  return std::filesystem::absolute(zq::domain::testing::buildDir() + "/daemon/recoveryd").lexically_normal().string();
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RecoverydDomain : public zq::domain::testing::DomainFixture {
 protected:
  void startWithRecoveryd(int nodes) {
    ::signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/zqrecXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("ZQ_DOMAIN", dir_.c_str(), 1);
    ::setenv("ZQ_TIME_SCALE", "50", 1);
    tools_ = std::filesystem::absolute(zq::domain::testing::buildDir() + "/platform/domain/").lexically_normal().string();
    auto c = run(tools_ + "zqdomain create " + dir_ + " --nodes " + std::to_string(nodes) + " --name c1 --rm " +
                 zq::domain::testing::quote(recoveryd()));
    ASSERT_EQ(c.rc, 0) << c.out;
    auto s = run(tools_ + "zqdomain start " + dir_);
    ASSERT_EQ(s.rc, 0) << s.out;
  }
  std::string mcFile(int node, const char* name) {
    return dir_ + "/nodes/" + std::to_string(node) + "/root/var/zq/c1/log/mc/NRV.Tavelun/" + name;
  }
};

TEST_F(RecoverydDomain, StartsAsResourceManagerWithItsTraceFiles) {
  startWithRecoveryd(2);
  for (int node = 1; node <= 2; ++node) {
    for (const char* file : {"trace_summary", "trace_pub"}) {
      ASSERT_TRUE(eventually([&] { return std::filesystem::exists(mcFile(node, file)); }))
          << mcFile(node, file) << "\n" << domain("status " + dir_).out;
    }
    EXPECT_NE(slurp(mcFile(node, "trace_summary")).find("_KPZ:Audit"), std::string::npos);
    EXPECT_NE(slurp(mcFile(node, "trace_pub")).find("_KPZ:Publisher"), std::string::npos);
    EXPECT_EQ(slurp(mcFile(node, "trace_summary")).find("_KPZ:Publisher"), std::string::npos);
  }
  std::string answer;
  ASSERT_TRUE(eventually([&] {
    answer = domain("daemon " + dir_ + " 1 NRV.Tavelun 776 0 0 x").out;
    return answer.find("Total entries in Managed Resource list 0") != std::string::npos;
  })) << answer;
  answer = domain("daemon " + dir_ + " 2 NRV.Tavelun 777 0 0 web/RG").out;
  EXPECT_NE(answer.find("Command can be run only on VELMAR master node"), std::string::npos) << answer;
  // Still running: nothing ended it.
  std::string status = domain("status " + dir_).out;
  EXPECT_EQ(status.find("norestart"), std::string::npos) << status;
}

TEST(RecoverydAlone, ExitsWithoutRestartOutsideAPeerDomain) {
  zq::testing::TempRoot root;
  ::unsetenv("ZQ_DOMAIN");
  auto r = run("env ZQ_ROOT=" + root.path() + " " + recoveryd());
  EXPECT_EQ(r.rc, 255) << r.out;
  std::string trace;
  for (auto& e : std::filesystem::recursive_directory_iterator(root.path())) {
    if (e.is_regular_file() && e.path().extension() == ".trace") trace += slurp(e.path().string());
  }
  EXPECT_NE(trace.find("main(): NRV.Tavelun does not support IW mode."), std::string::npos) << trace;
  EXPECT_NE(root.read("/var/zq/log/error_log").find("cluster is running in IW mode"), std::string::npos);
}

// The daemon's trace of a node, older generation first.
std::string traces(const std::string& dir, int node) {
  std::string file = dir + "/nodes/" + std::to_string(node) + "/root/var/zq/log/recoveryd.trace";
  return slurp(file + ".1") + slurp(file);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(RecoverydDomain, HostMembershipReachesEveryDaemonsSubscriber) {
  startWithRecoveryd(3);
  const std::string joining = "DROMASubscriber::updateNodeMbrs() joining node 3";
  const std::string leaving = "DROMASubscriber::updateNodeMbrs() leaving node 3";
  for (int node = 1; node <= 3; ++node) {
    ASSERT_TRUE(eventually([&] { return traces(dir_, node).find("SubscribeNodeGroup() exit") != std::string::npos; }))
        << node << "\n" << domain("status " + dir_).out;
  }
  ASSERT_EQ(domain("node " + dir_ + " 3 down").rc, 0);
  for (int node = 1; node <= 2; ++node) {
    EXPECT_TRUE(eventually([&] { return traces(dir_, node).find(leaving) != std::string::npos; })) << node;
  }
  ASSERT_EQ(domain("node " + dir_ + " 3 up").rc, 0);
  for (int node = 1; node <= 2; ++node) {
    EXPECT_TRUE(eventually([&] { return count(traces(dir_, node), joining) >= 1; })) << node;
  }
  // Every daemon is still running, connected to group services.
  std::string status = domain("status " + dir_).out;
  EXPECT_EQ(status.find("not restarted"), std::string::npos) << status;
  EXPECT_EQ(count(status, "rm recoveryd running"), 3u) << status;
}

}  // namespace
