// An application with real scripts that DependsOn a service IP, both floating (one constituent per
// node), in one group, in a simulated domain of three nodes running testresd, recoveryd and
// globalresd. Each node's globalresd runs in a network namespace of the test's own (a veth pair
// zqa <-> zqp, zqa carrying 192.0.2.K/24 on node K), so an address is up on one node only. The
// application's server binds the service address, so it cannot start before the address is up.
// The group comes online on one node, address first; when that node is taken down (its processes
// with it) both come online together on another node, and the server never runs on two nodes.
// The node lost is the daemon group's master, or (constituents only away from it) another node.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/tests/deck_install.h"
#include "daemon/tests/group_status.h"
#include "platform/domain/tests/domain_fixture.h"
#include "testing/netns_fixture.h"

namespace {

using zq::domain::testing::eventually;
using zq::domain::testing::quote;
using zq::domain::testing::run;
using zq::testing::NetNs;

constexpr int kNodes = 3;
constexpr const char* kAddress = "192.0.2.50";
constexpr int kPort = 8050;

class AppIpDomain : public zq::domain::testing::DomainFixture {
 protected:
  void SetUp() override {
    const std::string why = zq::testing::netnsSkipReason();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(prepareFolder());
    apps_ = dir_ + "/apps";
    std::filesystem::create_directories(apps_);
    writeScripts();
    for (int k = 1; k <= kNodes; ++k) {
      auto ns = std::make_unique<NetNs>("aip" + std::to_string(k) + "_");
      ASSERT_TRUE(ns->ok());
      ASSERT_TRUE(ns->veth("192.0.2." + std::to_string(k) + "/24 brd 192.0.2.255"));
      ns_.push_back(std::move(ns));
    }
    // Each node's globalresd (and so every command it runs) lives in its node's namespace.
    const std::string wrap = dir_ + "/in-node-ns.sh";
    std::ofstream(wrap) << "#!/bin/sh\nexec ip netns exec zqaip${ZQ_NODE}_" << ::getpid() << " \"$@\"\n";
    ::chmod(wrap.c_str(), 0755);
    auto c = run(tools_ + "zqdomain create " + dir_ + " --nodes 3 --name d51a --iface zqa --netmask 255.255.255.0" +
                 " --rm " + quote(built("testres/testresd")) + " --rm " + quote(built("daemon/recoveryd")) + " --rm " +
                 quote(wrap + " " + built("globalres/globalresd")));
    ASSERT_EQ(c.rc, 0) << c.out;
    zq::daemon::testing::installDeck(zq::domain::testing::buildDir(), dir_, kNodes);
    ASSERT_NO_FATAL_FAILURE(startCreated());
    for (int k = 1; k <= kNodes; ++k) {
      std::vector<std::string> id =
          attrValues(rmc(1, "list NRV.PeerNode -s 'Name==\"node" + std::to_string(k) + "\"' NodeIDs").out, "NodeIDs");
      ASSERT_EQ(id.size(), 1u);
      ids_[k] = id[0].substr(1, id[0].size() - 2);  // "{id}"
    }
  }
  void TearDown() override {
    DomainFixture::TearDown();
    ns_.clear();
  }

  void script(const std::string& name, const std::string& body) {
    const std::string path = apps_ + "/" + name;
    std::ofstream(path) << body;
    ::chmod(path.c_str(), 0755);
  }
  // The server binds the service address and writes its pid file once it listens; start records
  // in "events" whether the address was up on its node when it ran; monitor follows the pid file.
  // A node is named by its namespace.
  void writeScripts() {
    const std::string head = "#!/bin/sh\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\nnode=$(ip netns identify)\npid=" + apps_ +
                             "/$node.pid\n";
    script("server.py",
           "import os, socket, sys\n"
           "s = socket.socket()\n"
           "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
           "s.bind((sys.argv[1], int(sys.argv[2])))\n"
           "s.listen(8)\n"
           "open(sys.argv[3] + '.new', 'w').write(str(os.getpid()))\n"
           "os.rename(sys.argv[3] + '.new', sys.argv[3])\n"
           "while True:\n"
           "    c, _ = s.accept()\n"
           "    c.sendall(b'up\\n')\n"
           "    c.close()\n");
    script("start.sh", head + "up=$(ip -4 -o addr show | grep -c ' " + kAddress + "/')\necho \"start $node $up $(date +%s.%N)\" >> " +
                           apps_ + "/events\npython3 " + apps_ + "/server.py " + kAddress + " " + std::to_string(kPort) +
                           " $pid </dev/null >/dev/null 2>&1 &\n"
                           "for i in $(seq 50); do test -f $pid && exit 0; sleep 0.1; done\nexit 1\n");
    script("stop.sh", head + "echo \"stop $node\" >> " + apps_ + "/events\ntest -f $pid && kill $(cat $pid)\nrm -f $pid\n");
    script("monitor.sh", head + "test -f $pid && kill -0 $(cat $pid) 2>/dev/null && exit 1\nexit 2\n");
  }

  std::string nodeList(const std::set<int>& nodes) { return zq::daemon::testing::nodeIdsAttr(ids_, nodes); }
  std::string aggregate(const std::string& cls, const std::string& name) {
    std::vector<std::string> h = attrValues(
        rmc(1, "list " + cls + " -s 'Name==\"" + name + "\" && ResourceType==1' ResourceHandle").out, "ResourceHandle");
    EXPECT_EQ(h.size(), 1u) << cls << " " << name;
    return h.empty() ? "" : h[0];
  }
  // Group g of the floating address vip and the floating application app, app DependsOn vip, with
  // constituents on nodes.
  void definePolicy(const std::set<int>& nodes) {
    ASSERT_TRUE(eventually([&] { return rmc(2, "define NRV.ResourceGroup Name=g").rc == 0; }, 60000));
    auto ip = rmc(1, "define NRV.ServiceIP Name=vip ResourceType=1 IPAddress=" + std::string(kAddress) +
                         " NetMask=255.255.255.0 " + nodeList(nodes));
    ASSERT_EQ(ip.rc, 0) << ip.out;
    auto app = rmc(1, "define NRV.Application Name=app ResourceType=1 UserName=root " + nodeList(nodes) +
                          " StartCommand=" + quote(apps_ + "/start.sh") + " StopCommand=" + quote(apps_ + "/stop.sh") +
                          " MonitorCommand=" + quote(apps_ + "/monitor.sh") +
                          " MonitorCommandPeriod=25 MonitorCommandTimeout=100 StartCommandTimeout=250 StopCommandTimeout=250");
    ASSERT_EQ(app.rc, 0) << app.out;
    for (auto [cls, name] : {std::pair{"NRV.ServiceIP", "vip"}, std::pair{"NRV.Application", "app"}}) {
      const std::string h = aggregate(cls, name);
      auto m = rmc(2, "define NRV.ManagedResource 'ManagedResource=\"" + h + "\"' MemberOf=g");
      ASSERT_EQ(m.rc, 0) << m.out;
    }
    auto rel = rmc(2, "define NRV.ManagedRelationship Name=appOnVip 'Source=\"" + aggregate("NRV.Application", "app") +
                          "\"' 'Target={\"" + aggregate("NRV.ServiceIP", "vip") + "\"}' Relationship=7");
    ASSERT_EQ(rel.rc, 0) << rel.out;
  }

  // The OpState of each constituent of cls name, by node, as node ask lists them.
  std::map<int, std::string> constituents(int ask, const std::string& cls, const std::string& name) {
    auto out = rmc(ask, "list " + cls + " -s 'Name==\"" + name + "\" && ResourceType==0' NodeIDs OpState").out;
    return zq::daemon::testing::statesByNode(attrValues(out, "NodeIDs"), attrValues(out, "OpState"), ids_);
  }
  static std::set<int> onlineIn(const std::map<int, std::string>& states) {
    std::set<int> on;
    for (auto& [k, s] : states) {
      if (s == "1") on.insert(k);
    }
    return on;
  }
  std::string groupState(int ask) {
    std::vector<std::string> v = attrValues(rmc(ask, "list NRV.ResourceGroup -s 'Name==\"g\"' OpState").out, "OpState");
    return v.empty() ? "" : v[0];
  }
  // The nodes whose server process runs (its pid file names a live process).
  std::set<int> serversRunning() {
    std::set<int> on;
    for (int k = 1; k <= kNodes; ++k) {
      // A killed server may stay a zombie while no one reaps it.
      const std::string pid = slurp(apps_ + "/" + ns(k).name() + ".pid");
      const std::string stat = pid.empty() ? "" : slurp("/proc/" + pid + "/stat");
      const size_t end = stat.rfind(')');
      if (end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z') on.insert(k);
    }
    return on;
  }
  // The nodes up whose namespace carries the service address.
  std::set<int> addressUp(const std::set<int>& up) {
    std::set<int> on;
    for (int k : up) {
      if (run("ip -n " + ns(k).name() + " -4 -o addr show | grep -q ' " + kAddress + "/'").rc == 0) on.insert(k);
    }
    return on;
  }
  // What the server on its node answers on the service address ("" when nothing answers).
  std::string answer(int k) {
    std::string got;
    ns(k).within([&] {
      int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(kPort);
      ::inet_pton(AF_INET, kAddress, &a.sin_addr);
      char buf[16] = {};
      if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) got.assign(buf, std::max<ssize_t>(0, ::read(s, buf, sizeof buf)));
      ::close(s);
    });
    return got;
  }

  // Follows the policy, asked on node ask, until app and vip are online together on exactly one
  // node of up (not notOn) and g is online; that node (0: it did not happen). Every look checks
  // that the application is online, and its server runs, on one node at most.
  int onlineTogether(int ask, const std::set<int>& up, int notOn, int ms) {
    int on = 0;
    eventually([&] {
      const std::set<int> app = onlineIn(constituents(ask, "NRV.Application", "app"));
      const std::set<int> ip = onlineIn(constituents(ask, "NRV.ServiceIP", "vip"));
      const std::set<int> servers = serversRunning();
      const std::set<int> addresses = addressUp(up);
      EXPECT_LE(app.size(), 1u) << "app online on two nodes";
      EXPECT_LE(servers.size(), 1u) << "the server runs on two nodes\n" << slurp(apps_ + "/events");
      EXPECT_LE(addresses.size(), 1u) << "the address is up on two nodes";
      if (app.size() > 1 || servers.size() > 1 || addresses.size() > 1) return true;
      on = app.size() == 1 && app == ip && !app.count(notOn) && servers == app && groupState(ask) == "1" ? *app.begin() : 0;
      return on != 0;
    }, ms);
    return on;
  }
  struct Start {
    std::string node;  // its namespace
    bool addressUp = false;
    double at = 0;  // wall clock seconds
  };
  // The application's start records, in order.
  std::vector<Start> starts() {
    std::vector<Start> out;
    std::istringstream in(slurp(apps_ + "/events"));
    std::string word, node, up;
    double at = 0;
    while (in >> word) {
      if (word == "start" && in >> node >> up >> at) out.push_back({node, up != "0", at});
      else if (word == "stop") in >> node;
    }
    return out;
  }
  static double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  int master() {
    std::smatch m;
    const std::string s = domain("status " + dir_).out;
    return std::regex_search(s, m, std::regex("Master Node Name +: \\S+ \\(node number = ([0-9]+)\\)")) ? std::stoi(m[1]) : 0;
  }

  const NetNs& ns(int node) { return *ns_[node - 1]; }
  std::string apps_;
  std::map<int, std::string> ids_;  // node number -> node id
  std::vector<std::unique_ptr<NetNs>> ns_;
};

// The policy's constituents on every node, or only on the nodes other than the daemon group's
// master (the node lost is then not the master, and the daemon waits its restart delay).
class AppIpFailover : public AppIpDomain, public ::testing::WithParamInterface<bool> {};

TEST_P(AppIpFailover, TheApplicationAndItsAddressComeUpInOrderAndMoveTogetherWhenTheirNodeGoes) {
  const std::set<int> all{1, 2, 3};
  int m = 0;
  ASSERT_TRUE(eventually([&] { return (m = master()) != 0; }, 60000));
  std::set<int> nodes = all;
  if (GetParam()) nodes.erase(m);
  ASSERT_NO_FATAL_FAILURE(definePolicy(nodes));
  ASSERT_EQ(rmc(m, "set NRV.ResourceGroup -s 'Name==\"g\"' NominalState=0").rc, 0);
  const int first = onlineTogether(m, all, 0, 120000);
  ASSERT_NE(first, 0) << "group " << groupState(m) << "\n" << slurp(apps_ + "/events");
  EXPECT_EQ(addressUp(all), std::set<int>{first});
  EXPECT_EQ(answer(first), "up\n");
  // The address was up on its node whenever the application was started.
  for (const Start& s : starts()) EXPECT_TRUE(s.addressUp) << "app started on " << s.node << " before its address";
  ASSERT_EQ(starts().size(), 1u) << slurp(apps_ + "/events");

  // The node's loss takes its processes with it: the resource managers, the server it ran.
  std::set<int> left = all;
  left.erase(first);
  const int ask = left.count(m) ? m : *left.begin();
  const auto lost = std::chrono::steady_clock::now();
  const double lostAt = wallNow();
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(first) + " down").rc, 0);
  ns(first).killAll();
  const int second = onlineTogether(ask, left, first, 180000);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - lost).count();
  ASSERT_NE(second, 0) << "group " << groupState(ask) << "\n" << slurp(apps_ + "/events");
  RecordProperty("failover_seconds", std::to_string(seconds));
  std::printf("failover from node %d (%s) to node %d: %.1f s\n", first, first == m ? "the master" : "not the master", second,
              seconds);
  EXPECT_EQ(addressUp(left), std::set<int>{second});
  EXPECT_EQ(answer(second), "up\n");
  // Started elsewhere only after the node was lost, once there, address first.
  std::vector<Start> after;
  for (const Start& s : starts()) {
    EXPECT_TRUE(s.addressUp) << "app started on " << s.node << " before its address";
    if (s.node != ns(first).name()) {
      EXPECT_GT(s.at, lostAt) << "app started on " << s.node << " while it ran on " << ns(first).name();
    }
    if (s.at > lostAt) after.push_back(s);
  }
  ASSERT_EQ(after.size(), 1u) << slurp(apps_ + "/events");
  EXPECT_EQ(after[0].node, ns(second).name());
}

INSTANTIATE_TEST_SUITE_P(Nodes, AppIpFailover, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "AwayFromTheMaster" : "OnEveryNode"; });

}  // namespace
