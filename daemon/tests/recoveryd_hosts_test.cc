// The automation manager on three hosts of this machine (network namespaces, each running
// Corosync and a node process with testresd and recoveryd under its own install root): the
// daemons form one group over Corosync's process groups, a floating resource defined on host 2
// comes online, the crash of the host it runs on moves it to the other, and the crashed host,
// started again, rejoins the group with what was defined while it was away.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "daemon/tests/group_status.h"
#include "platform/domain/tests/domain_fixture.h"
#include "testing/hosts/hosts.h"

namespace zq::domain::testing {
namespace {

using zq::testing::NamespaceHosts;

// Generous: Corosync's token time-out, membership changes and the daemons' group protocol take
// seconds each on a loaded machine.
constexpr int kBoundMs = 180000;

class RecoverydHosts : public DomainFixture {
 protected:
  void SetUp() override {
    const std::string why = NamespaceHosts::skipReason();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(prepareFolder());
    hosts_ = std::make_unique<NamespaceHosts>(ZQ_HOSTS_SCRIPT, 3);
    ASSERT_TRUE(hosts_->ok()) << hosts_->dir();
    for (int k = 1; k <= 3; ++k) ASSERT_NO_FATAL_FAILURE(initHost(k));
  }
  void TearDown() override {
    if (hosts_) {
      for (int k = 1; k <= 3; ++k) {
        std::string out;
        hosts_->exec(k, tools_ + "zqdomain host stop --root " + root(k), &out);
      }
      if (HasFailure()) {
        for (int k = 1; k <= 3; ++k) {
          std::fprintf(stderr, "host %d node log:\n%s\nhost %d corosync log (tail):\n%s\n", k, slurp(nodeDir(k) + "/zqnoded.log").c_str(), k,
                       tail(hosts_->log(k, "corosync.log")).c_str());
        }
      }
      hosts_.reset();
    }
    DomainFixture::TearDown();
  }

  std::string root(int k) const { return dir_ + "/host" + std::to_string(k); }
  std::string nodeDir(int k) const { return root(k) + "/var/zq/node"; }
  static std::string tail(const std::string& path) {
    const std::string s = slurp(path);
    return s.size() > 3000 ? s.substr(s.size() - 3000) : s;
  }

  void initHost(int k) {
    std::string hosts;
    for (int n = 1; n <= 3; ++n) hosts += " --host " + std::to_string(n) + ",h" + std::to_string(n) + ",10.77.0." + std::to_string(n);
    RunResult r = domain("host init --root " + root(k) + " --cluster c1 --node " + std::to_string(k) + hosts + " --rm " +
                         built("testres/testresd") + " --rm " + built("daemon/recoveryd") + " --key " + dir_ + "/cluster.key --corosync");
    ASSERT_EQ(r.rc, 0) << r.out;
  }
  // Starts host k's node process inside the host, once its resource managers serve.
  void startHost(int k) {
    std::string out;
    ASSERT_EQ(hosts_->exec(k, tools_ + "zqdomain host start --root " + root(k) + " --wait 120", &out), 0)
        << out << slurp(nodeDir(k) + "/zqnoded.log");
  }
  RunResult rmcOn(int k, const std::string& args) {
    return run("timeout -k 5 120 " + tools_ + "zqrmc -D " + nodeDir(k) + " -n " + std::to_string(k) + " " + args);
  }
  // The status texts of the hosts' nodes, as one domain's status would show them.
  std::string status(const std::set<int>& up) {
    std::string all;
    for (int k : up) all += "\n" + domain("host status --root " + root(k)).out;
    return all;
  }
  bool formed(const std::set<int>& up) { return zq::daemon::testing::groupFormed(status(up), up); }
  bool sees(int k, int other, bool up) {
    RunResult r = rmcOn(k, "list NRV.PeerNode -s \"Name=='h" + std::to_string(other) + "'\" OpState");
    return r.rc == 0 && (r.out.find("OpState = 1") != std::string::npos) == up;
  }

  // The node numbers on which f's constituents are online, asked on host k.
  std::vector<int> onlineOn(int k) {
    RunResult out = rmcOn(k, "list NRV.Test -s 'Name==\"f\" && ResourceType==0' NodeIDs OpState");
    std::map<int, std::string> states =
        zq::daemon::testing::statesByNode(attrValues(out.out, "NodeIDs"), attrValues(out.out, "OpState"), ids_);
    std::vector<int> on;
    for (auto& [n, s] : states) {
      if (s == "1") on.push_back(n);
    }
    return on;
  }
  // Follows f on host ask until exactly one constituent is online, on a node other than notOn;
  // that node (0: it did not happen). Two online at once fail the test.
  int onlineElsewhere(int ask, int notOn) {
    int on = 0;
    eventually([&] {
      std::vector<int> now = onlineOn(ask);
      EXPECT_LE(now.size(), 1u) << "f online on two nodes";
      on = now.size() == 1 && now[0] != notOn ? now[0] : 0;
      return on != 0;
    }, kBoundMs);
    return on;
  }

  std::unique_ptr<NamespaceHosts> hosts_;
  std::map<int, std::string> ids_;  // node number -> node id
};

TEST_F(RecoverydHosts, TheDaemonsFormOneGroupAFloatingResourceFailsOverWhenItsHostCrashesAndTheHostRejoins) {
  for (int k = 1; k <= 3; ++k) ASSERT_NO_FATAL_FAILURE(startHost(k));
  ASSERT_TRUE(eventually([&] { return sees(2, 1, true) && sees(2, 3, true) && sees(1, 3, true); }, kBoundMs))
      << rmcOn(2, "list NRV.PeerNode Name OpState").out;
  ASSERT_TRUE(eventually([&] { return formed({1, 2, 3}); }, kBoundMs)) << status({1, 2, 3});
  for (int k = 1; k <= 3; ++k) {
    std::vector<std::string> id = attrValues(rmcOn(2, "list NRV.PeerNode -s \"Name=='h" + std::to_string(k) + "'\" NodeIDs").out, "NodeIDs");
    ASSERT_EQ(id.size(), 1u);
    ids_[k] = id[0].substr(1, id[0].size() - 2);  // "{id}"
  }

  // Group g on host 2 holding f, which may run on hosts 1 and 3.
  ASSERT_TRUE(eventually([&] { return rmcOn(2, "define NRV.ResourceGroup Name=g").rc == 0; }, kBoundMs));
  RunResult f = rmcOn(2, "define NRV.Test Name=f ResourceType=1 TimeToStart=2 TimeToStop=2 'NodeIDs={" + ids_[1] + "," + ids_[3] + "}'");
  ASSERT_EQ(f.rc, 0) << f.out;
  std::vector<std::string> h = attrValues(rmcOn(2, "list NRV.Test -s 'Name==\"f\" && ResourceType==1' ResourceHandle").out, "ResourceHandle");
  ASSERT_EQ(h.size(), 1u);
  RunResult m = rmcOn(2, "define NRV.ManagedResource 'ManagedResource=\"" + h[0] + "\"' MemberOf=g");
  ASSERT_EQ(m.rc, 0) << m.out;
  ASSERT_EQ(rmcOn(2, "set NRV.ResourceGroup -s 'Name==\"g\"' NominalState=0").rc, 0);
  const int first = onlineElsewhere(2, 0);
  ASSERT_NE(first, 0) << rmcOn(2, "list NRV.Test NodeIDs OpState").out << status({1, 2, 3});

  // The host f runs on crashes: f comes online on the other.
  const env::MonoTime crash = env::realMonoNow();
  ASSERT_TRUE(hosts_->kill(first));
  const int other = first == 1 ? 3 : 1;
  EXPECT_EQ(onlineElsewhere(2, first), other) << rmcOn(2, "list NRV.Test NodeIDs OpState").out << status({2, other});
  RecordProperty("failover_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(env::realMonoNow() - crash).count()));
  EXPECT_TRUE(sees(2, first, false));
  ASSERT_TRUE(eventually([&] { return formed({2, other}); }, kBoundMs)) << status({2, other});
  // Definitions made meanwhile: a group of the daemons' own, a resource of another host's manager.
  RunResult g2 = rmcOn(2, "define NRV.ResourceGroup Name=g2");
  ASSERT_EQ(g2.rc, 0) << g2.out;
  RunResult t2 = rmcOn(2, "define NRV.Test Name=t2");
  ASSERT_EQ(t2.rc, 0) << t2.out;

  // Started again, it rejoins the group and has what was defined while it was away.
  ASSERT_TRUE(hosts_->startCorosync(first));
  ASSERT_NO_FATAL_FAILURE(startHost(first));
  EXPECT_TRUE(eventually([&] { return formed({1, 2, 3}); }, kBoundMs)) << status({1, 2, 3});
  EXPECT_TRUE(eventually([&] { return rmcOn(first, "list NRV.ResourceGroup Name").out.find("g2") != std::string::npos; }, kBoundMs))
      << rmcOn(first, "list NRV.ResourceGroup Name").out;
  EXPECT_TRUE(eventually([&] { return rmcOn(first, "list NRV.Test -s \"Name=='t2'\" Name").out.find("t2") != std::string::npos; }, kBoundMs))
      << rmcOn(first, "list NRV.Test Name").out;
  EXPECT_EQ(onlineOn(2), std::vector<int>{other});
}

}  // namespace
}  // namespace zq::domain::testing
