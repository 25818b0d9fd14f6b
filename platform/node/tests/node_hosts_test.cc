// Node processes of several hosts on this machine (each its own install root and link port on
// the loopback address): programs on one host reach another host's resource managers through
// zqrmc, selections merge every node's resources, events of another node's resources arrive,
// and a node process with another key is refused and logged.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/domain/host_config.h"
#include "platform/domain/tests/domain_fixture.h"
#include "platform/node/node_messages.h"
#include "platform/node/node_peers.h"
#include "platform/node/tls_link.h"

namespace zq::domain::testing {
namespace {

// A TCP port nobody listens on now.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class NodeHostsTest : public DomainFixture {
 protected:
  std::string root(int k) const { return dir_ + "/host" + std::to_string(k); }
  std::string nodeDir(int k) const { return root(k) + "/var/zq/node"; }
  std::string log(int k) const { return slurp(nodeDir(k) + "/zqnoded.log"); }

  // Writes the configuration of hosts 1..count; `rms` says which run testresd (or the command
  // line rm); host k's key is keys[k-1] (a file in the folder, made by the first host that names it).
  void initHosts(int count, const std::vector<bool>& rms, const std::vector<std::string>& keys,
                 const std::string& rm = "") {
    ASSERT_NO_FATAL_FAILURE(prepareFolder());
    std::string hosts;
    for (int k = 1; k <= count; ++k) hosts += " --host " + std::to_string(k) + ",n" + std::to_string(k) + ",127.0.0.1," + std::to_string(freePort());
    for (int k = 1; k <= count; ++k) {
      std::string program = rms[k - 1] ? " --rm " + quote(rm.empty() ? built("testres/testresd") : rm) : "";
      RunResult r = domain("host init --root " + root(k) + " --cluster c1 --node " + std::to_string(k) + hosts + program +
                           " --key " + dir_ + "/" + keys[k - 1] + " --no-deck");
      ASSERT_EQ(r.rc, 0) << r.out;
    }
    count_ = count;
  }
  void startHost(int k) {
    RunResult r = domain("host start --root " + root(k) + " --wait 60");
    ASSERT_EQ(r.rc, 0) << r.out << log(k);
  }
  // Hosts 1 and 2 up, host 1 running testresd, and host 2 seeing node 1.
  void startTwoHosts() {
    ASSERT_NO_FATAL_FAILURE(initHosts(2, {true, false}, {"key", "key"}));
    ASSERT_NO_FATAL_FAILURE(startHost(1));
    ASSERT_NO_FATAL_FAILURE(startHost(2));
    ASSERT_TRUE(eventually([&] { return sees(2, 1); }, 30000)) << log(2);
  }
  // The two hosts, a resource t1 of host 1's manager, and a watch of it from host 2 writing to
  // *out (a file of the test's folder, named once the folder is made).
  void startTwoHostsWatchingT1(std::string* out) {
    ASSERT_NO_FATAL_FAILURE(startTwoHosts());
    *out = dir_ + "/watch.out";
    ASSERT_EQ(rmcOn(2, "define NRV.Test Name=t1 TimeToStart=1 TimeToStop=1").rc, 0);
    ASSERT_EQ(run("(timeout -k 5 90 " + tools_ + "zqrmc -D " + nodeDir(2) + " -n 2 watch NRV.Test -s \"Name=='t1'\" > " +
                  *out + " 2>&1 &)").rc, 0);
  }
  RunResult rmcOn(int k, const std::string& args) {
    return run("timeout -k 5 120 " + tools_ + "zqrmc -D " + nodeDir(k) + " -n " + std::to_string(k) + " " + args);
  }
  // Whether host k sees node `other` online.
  bool sees(int k, int other) {
    RunResult r = rmcOn(k, "list NRV.PeerNode -s \"Name=='n" + std::to_string(other) + "'\" OpState");
    return r.rc == 0 && r.out.find("OpState = 1") != std::string::npos;
  }
  void TearDown() override {
    for (int k = 1; k <= count_; ++k) domain("host stop --root " + root(k));
    if (HasFailure()) {
      for (int k = 1; k <= count_; ++k) std::fprintf(stderr, "host %d log:\n%s", k, log(k).c_str());
    }
    DomainFixture::TearDown();
  }
  int count_ = 0;
};

TEST_F(NodeHostsTest, AHostReachesAnotherHostsResourceManagersAndSelectionsMergeEveryNode) {
  // Host 2 runs no resource manager: its requests for NRV.Test go to the hosts that do. The
  // resource managers of hosts 1 and 3 keep one registry through their peer requests.
  ASSERT_NO_FATAL_FAILURE(initHosts(3, {true, false, true}, {"key", "key", "key"}));
  for (int k = 1; k <= 3; ++k) ASSERT_NO_FATAL_FAILURE(startHost(k));
  ASSERT_TRUE(eventually([&] { return sees(2, 1) && sees(2, 3) && sees(1, 3); }, 30000)) << log(2);

  RunResult defined = rmcOn(2, "define NRV.Test Name=t1 TimeToStart=1 TimeToStop=1");
  ASSERT_EQ(defined.rc, 0) << defined.out;
  // t3 lives on node 3: its commands and changes are node 3's.
  std::vector<std::string> id3 = attrValues(rmcOn(2, "list NRV.PeerNode -s \"Name=='n3'\" NodeIDs").out, "NodeIDs");
  ASSERT_EQ(id3.size(), 1u);
  RunResult pinned = rmcOn(2, "define NRV.Test Name=t3 TimeToStart=1 TimeToStop=1 'NodeIDs=" + id3[0] + "'");
  ASSERT_EQ(pinned.rc, 0) << pinned.out;
  for (int k : {1, 2, 3}) {
    EXPECT_TRUE(eventually([&] {
      RunResult list = rmcOn(k, "list -t NRV.Test Name");
      return list.rc == 0 && list.out.find("t1") != std::string::npos && list.out.find("t3") != std::string::npos;
    })) << "host " << k << ": " << rmcOn(k, "list -t NRV.Test Name").out;
  }

  // A watch from host 2 hears the changes of a resource host 3 serves.
  const std::string watchOut = dir_ + "/watch.out";
  ASSERT_EQ(run("(timeout -k 5 60 " + tools_ + "zqrmc -D " + nodeDir(2) + " -n 2 watch NRV.Test -s \"Name=='t3'\" --count 3 > " +
                watchOut + " 2>&1 &)").rc, 0);
  ASSERT_TRUE(eventually([&] { return slurp(watchOut).find("Offline") != std::string::npos; })) << slurp(watchOut);
  RunResult online = rmcOn(2, "online NRV.Test -s \"Name=='t3'\"");
  ASSERT_EQ(online.rc, 0) << online.out;
  EXPECT_TRUE(eventually([&] { return slurp(watchOut).find("t3 on n3  OpState = 1 (Online)") != std::string::npos; }))
      << slurp(watchOut);
  EXPECT_TRUE(eventually([&] { return rmcOn(1, "list NRV.Test -s \"Name=='t3'\" OpState").out.find("OpState = 1") != std::string::npos; }));

  // Each node shows its own interface, as its host has it (the loopback one here), to every node.
  RunResult ifaces = rmcOn(1, "list -t NRV.NetworkInterface Name NodeNameList");
  EXPECT_EQ(ifaces.rc, 0) << ifaces.out;
  EXPECT_EQ(std::count(ifaces.out.begin(), ifaces.out.end(), '\n'), 4) << ifaces.out;
  EXPECT_EQ(ifaces.out.find("eth0"), std::string::npos) << ifaces.out;

  // A host gone is offline to the others, and comes back linked when it starts again; a watch
  // made before hears of its resource again.
  const std::string rewatchOut = dir_ + "/rewatch.out";
  ASSERT_EQ(run("(timeout -k 5 90 " + tools_ + "zqrmc -D " + nodeDir(2) + " -n 2 watch NRV.Test -s \"Name=='t3'\" > " +
                rewatchOut + " 2>&1 &)").rc, 0);
  auto onlines = [&] {
    const std::string out = slurp(rewatchOut);
    size_t n = 0;
    for (size_t at = out.find("(Online)"); at != std::string::npos; at = out.find("(Online)", at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(eventually([&] { return onlines() == 1; })) << slurp(rewatchOut);
  ASSERT_EQ(domain("host stop --root " + root(3)).rc, 0);
  EXPECT_TRUE(eventually([&] { return !sees(1, 3) && !sees(2, 3); })) << log(1);
  RunResult away = rmcOn(2, "online NRV.Test -s \"Name=='t3'\"");
  EXPECT_NE(away.rc, 0) << away.out;
  ASSERT_NO_FATAL_FAILURE(startHost(3));
  EXPECT_TRUE(eventually([&] { return sees(1, 3) && sees(2, 3); }, 30000)) << log(1);
  EXPECT_TRUE(eventually([&] { return rmcOn(2, "online NRV.Test -s \"Name=='t3'\"").rc == 0; }));
  EXPECT_TRUE(eventually([&] { return onlines() == 2; })) << slurp(rewatchOut);
}

TEST_F(NodeHostsTest, AHostThatGoesWhileAnotherAnswersItsCallLeavesThatOneServing) {
  ASSERT_NO_FATAL_FAILURE(startTwoHosts());
  ASSERT_EQ(rmcOn(2, "define NRV.Test Name=t1").rc, 0);
  const int rm = pidIn(domain("host status --root " + root(1)).out, 1);
  const int node1 = std::stoi(slurp(nodeDir(1) + "/zqdomaind.pid"));
  const int node2 = std::stoi(slurp(nodeDir(2) + "/zqdomaind.pid"));
  ASSERT_GT(rm, 0);
  // Host 1's resource manager stops answering: host 2's request waits on host 1 until its
  // deadline (120 s of the environment's clock), and host 2 goes meanwhile.
  ASSERT_EQ(::kill(rm, SIGSTOP), 0);
  ASSERT_EQ(run("(" + tools_ + "zqrmc -D " + nodeDir(2) + " -n 2 list NRV.Test Name OpState > /dev/null 2>&1 &)").rc, 0);
  env::realSleepFor(std::chrono::milliseconds(500));
  ASSERT_EQ(::kill(node2, SIGKILL), 0);
  EXPECT_TRUE(eventually([&] { return log(1).find("node 2 unlinked") != std::string::npos; })) << log(1);
  // The call ends at its deadline, its answer for a link that is gone.
  env::realSleepFor(std::chrono::milliseconds(4000));
  ::kill(rm, SIGCONT);
  EXPECT_EQ(::kill(node1, 0), 0) << log(1);
  RunResult status = domain("host status --root " + root(1));
  EXPECT_EQ(status.rc, 0) << status.out << log(1);
}

// A resource manager of one host that dies is started again by its node: a watch another host
// made of its resource hears the new manager's values (the state it starts with), not only what
// the old one last reported.
TEST_F(NodeHostsTest, AWatchOfAnotherHostsResourceHearsItsManagerStartedAgain) {
  std::string watchOut;
  ASSERT_NO_FATAL_FAILURE(startTwoHostsWatchingT1(&watchOut));
  auto seen = [&](const std::string& what) {
    const std::string out = slurp(watchOut);
    size_t n = 0;
    for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(eventually([&] { return seen("(Offline)") == 1; })) << slurp(watchOut);
  ASSERT_EQ(rmcOn(2, "online NRV.Test -s \"Name=='t1'\"").rc, 0);
  ASSERT_TRUE(eventually([&] { return seen("(Online)") == 1; })) << slurp(watchOut);
  const int rm = pidIn(domain("host status --root " + root(1)).out, 1);
  ASSERT_GT(rm, 0);
  ASSERT_EQ(::kill(rm, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] {
    const int again = pidIn(domain("host status --root " + root(1)).out, 1);
    return again > 0 && again != rm;
  }, 30000)) << log(1);
  // The new manager's resource is offline: host 2's watch says so.
  EXPECT_TRUE(eventually([&] { return seen("(Offline)") == 2; }, 30000)) << slurp(watchOut) << log(2);
  RunResult on2 = rmcOn(2, "online NRV.Test -s \"Name=='t1'\"");
  ASSERT_EQ(on2.rc, 0) << on2.out << rmcOn(2, "list NRV.Test Name OpState").out << slurp(watchOut);
  EXPECT_TRUE(eventually([&] { return seen("(Online)") == 2; })) << slurp(watchOut);
}

// A read made on one host of another host's fixed resource while that host's resource manager
// restarts waits there for the manager, as a read of that host's own client does: the list is
// whole once it serves, not the resource's row without its values. Every host's manager holds
// the control points of host 2's fixed resource, whose values come from host 2's.
TEST_F(NodeHostsTest, AReadOfAnotherHostsResourceWhileItsManagerRestartsWaitsForIt) {
  // Each start takes 15 s of the hosts' clock (0.3 s), with the restart's back-off of 1 s within
  // the 30 s a read waits.
  ASSERT_NO_FATAL_FAILURE(initHosts(2, {true, true}, {"key", "key"},
                                    "/usr/bin/env ZQ_SAMPLE_SHARED=2 ZQ_SAMPLE_START_DELAY=15 " +
                                        built("platform/domain/zq_sample_rm")));
  ASSERT_NO_FATAL_FAILURE(startHost(1));
  ASSERT_NO_FATAL_FAILURE(startHost(2));
  ASSERT_TRUE(eventually([&] { return sees(1, 2) && sees(2, 1); }, 30000)) << log(1);
  const std::vector<std::string> all{"fixed-1", "fixed-2"};
  auto names = [](const RunResult& r) {
    std::vector<std::string> v = attrValues(r.out, "Name");
    std::sort(v.begin(), v.end());
    return v;
  };
  ASSERT_TRUE(eventually([&] { return names(rmcOn(1, "list ZQ.Sample Name")) == all; })) << rmcOn(1, "list ZQ.Sample Name").out;
  const int rm = pidIn(domain("host status --root " + root(2)).out, 2);
  ASSERT_GT(rm, 0);
  ASSERT_EQ(::kill(rm, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return pidIn(domain("host status --root " + root(2)).out, 2) != rm; })) << log(2);
  const RunResult list = rmcOn(1, "list ZQ.Sample Name");
  EXPECT_EQ(list.rc, 0) << list.out;
  EXPECT_EQ(names(list), all) << list.out << log(2);
  size_t rows = 0;
  for (size_t at = list.out.find("Resource Handle = "); at != std::string::npos; at = list.out.find("Resource Handle = ", at + 1)) ++rows;
  EXPECT_EQ(rows, all.size()) << list.out;
}

// Two hosts' watches of one resource share its manager's one connection: the watch of the
// manager's own host that ends does not end the other host's, which still hears its changes.
TEST_F(NodeHostsTest, AWatchThatEndsOnTheManagersHostLeavesAnotherHostsWatchOfTheResource) {
  std::string watchOut;
  ASSERT_NO_FATAL_FAILURE(startTwoHostsWatchingT1(&watchOut));
  ASSERT_TRUE(eventually([&] { return slurp(watchOut).find("(Offline)") != std::string::npos; })) << slurp(watchOut);
  // Host 1's own watch of it comes and goes (its first event, then it ends).
  RunResult once = run("timeout -k 5 60 " + tools_ + "zqrmc -D " + nodeDir(1) + " -n 1 watch NRV.Test -s \"Name=='t1'\" --count 1");
  ASSERT_EQ(once.rc, 0) << once.out;
  ASSERT_EQ(rmcOn(1, "online NRV.Test -s \"Name=='t1'\"").rc, 0);
  EXPECT_TRUE(eventually([&] { return slurp(watchOut).find("(Online)") != std::string::npos; })) << slurp(watchOut);
}

// The node process that dies is started again: what it left running goes first, the host
// links to the others again and its resource manager serves anew; a stop still ends it.
TEST_F(NodeHostsTest, ANodeProcessThatDiesIsStartedAgainWithoutWhatItLeftRunning) {
  ASSERT_NO_FATAL_FAILURE(startTwoHosts());
  const int rm = pidIn(domain("host status --root " + root(1)).out, 1);
  const int node1 = std::stoi(slurp(nodeDir(1) + "/zqdomaind.pid"));
  ASSERT_GT(rm, 0);
  ASSERT_EQ(::kill(node1, SIGKILL), 0);
  int again = 0;
  ASSERT_TRUE(eventually([&] {
    again = std::atoi(slurp(nodeDir(1) + "/zqdomaind.pid").c_str());
    return again > 0 && again != node1 && pidIn(domain("host status --root " + root(1)).out, 1) > 0;
  }, 60000)) << log(1);
  EXPECT_NE(log(1).find("died of signal 9"), std::string::npos) << log(1);
  // The old resource manager went with its node process (a zombie until collected is gone too).
  EXPECT_TRUE(eventually([&] {
    const std::string stat = slurp("/proc/" + std::to_string(rm) + "/stat");
    const size_t end = stat.rfind(')');
    return end == std::string::npos || (end + 2 < stat.size() && stat[end + 2] == 'Z');
  })) << "resource manager " << rm << " still runs";
  EXPECT_NE(pidIn(domain("host status --root " + root(1)).out, 1), rm);
  EXPECT_TRUE(eventually([&] { return sees(2, 1) && rmcOn(2, "define NRV.Test Name=t1").rc == 0; }, 30000)) << log(2);
  ASSERT_EQ(domain("host stop --root " + root(1)).rc, 0);
  EXPECT_TRUE(eventually([&] { return ::kill(again, 0) != 0 && !sees(2, 1); })) << log(1);
}

TEST_F(NodeHostsTest, APeerWithTheKeyThatDoesNotNameItselfAsAHostIsRefusedAndLogged) {
  ASSERT_NO_FATAL_FAILURE(initHosts(2, {false, false}, {"key", "key"}));
  ASSERT_NO_FATAL_FAILURE(startHost(2));
  node::ClusterKey key;
  std::string error;
  ASSERT_TRUE(node::loadClusterKey(dir_ + "/key", "c1", &key, &error)) << error;
  HostConfig hosts;
  ASSERT_TRUE(hosts.load(root(2), &error)) << error;
  const int port = hosts.host(2)->port;
  struct Case {
    const char* what;
    std::string hello;  // "" = none
    const char* logged;
  } cases[] = {
      {"silent", "", "did not name itself in time"},
      {"another cluster", node::encode(node::NodeHello{"c2", 1, "lo", "255.0.0.0"}), "it is of cluster c2"},
      {"no host of it", node::encode(node::NodeHello{"c1", 7, "lo", "255.0.0.0"}), "node 7 is no other host of the cluster"},
      {"its own number", node::encode(node::NodeHello{"c1", 2, "lo", "255.0.0.0"}), "node 2 is no other host of the cluster"},
  };
  for (const Case& c : cases) {
    std::string why;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << c.what;
    auto link = node::TlsLink::handshake(fd, false, key, &why);
    ASSERT_TRUE(link) << c.what << ": " << why;
    std::atomic<bool> closed{false};
    link->start([](wire::Frame&) {}, [&](const std::string&) { closed = true; });
    if (!c.hello.empty()) link->send(node::NodePeers::kFamily, node::NodePeers::N_HELLO, 0, c.hello);
    EXPECT_TRUE(eventually([&] { return closed.load(); })) << c.what;
    EXPECT_TRUE(eventually([&] { return log(2).find(c.logged) != std::string::npos; })) << c.what << ": " << log(2);
  }
  EXPECT_FALSE(sees(2, 1));
}

TEST_F(NodeHostsTest, InitWritesTheHostsFilesAndKeepsTheClusterKey) {
  ASSERT_NO_FATAL_FAILURE(initHosts(2, {true, false}, {"key", "key"}));
  const std::string key = slurp(dir_ + "/key");
  EXPECT_EQ(key.size(), 64u);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(slurp(root(1) + "/etc/zq/host.conf").find("rm " + built("testres/testresd")), std::string::npos);
  EXPECT_NE(slurp(root(2) + "/etc/zq/corosync.conf").find("two_node: 1"), std::string::npos);
  const std::string init = "host init --root " + root(1) + " --cluster c1 --node 1 --host 1,n1,127.0.0.1 --key " + dir_ + "/key --no-deck";
  RunResult again = domain(init);
  EXPECT_EQ(again.rc, 1) << again.out;
  EXPECT_NE(again.out.find("host.conf exists (--force replaces it)"), std::string::npos) << again.out;
  RunResult forced = domain(init + " --force");
  EXPECT_EQ(forced.rc, 0) << forced.out;
  EXPECT_EQ(slurp(dir_ + "/key"), key);  // the cluster's key is kept
  EXPECT_EQ(slurp(root(1) + "/etc/zq/host.conf").find("host 2"), std::string::npos);
  struct Case {
    std::string args;
    const char* says;
  } cases[] = {
      {"host init --root " + root(3) + " --cluster c1 --node 1 --host 1,n1", "--host 1,n1: give K,NAME,ADDRESS[,PORT]"},
      {"host init --root " + root(3) + " --cluster c1 --node 2 --host 1,n1,10.0.0.1", "node 2 is not among the hosts"},
      {"host init --root " + root(3) + " --node 1 --host 1,n1,10.0.0.1", "give the cluster's name with --cluster NAME"},
      {"host sideways", "host: unknown command \"sideways\""},
  };
  for (const Case& c : cases) {
    RunResult r = domain(c.args);
    EXPECT_EQ(r.rc, 2) << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
  }
  EXPECT_FALSE(std::filesystem::exists(root(3) + "/etc/zq/host.conf"));
  RunResult notRunning = domain("host status --root " + root(1));
  EXPECT_EQ(notRunning.rc, 1) << notRunning.out;
  ASSERT_NO_FATAL_FAILURE(startHost(1));
  RunResult twice = domain("host start --root " + root(1));
  EXPECT_EQ(twice.rc, 0) << twice.out;
  EXPECT_NE(twice.out.find("node 1 of cluster c1 already running"), std::string::npos) << twice.out;
}

TEST_F(NodeHostsTest, APeerWithAnotherKeyIsRefusedAndLogged) {
  ASSERT_NO_FATAL_FAILURE(initHosts(2, {true, false}, {"key", "other-key"}));
  ASSERT_NO_FATAL_FAILURE(startHost(1));
  ASSERT_NO_FATAL_FAILURE(startHost(2));
  // Host 1 dials host 2 and host 2 refuses it; host 1 says it did not reach node 2.
  EXPECT_TRUE(eventually([&] { return log(2).find("peer refused: the TLS handshake failed") != std::string::npos; }))
      << log(2);
  EXPECT_TRUE(eventually([&] { return log(1).find("node 2 not reached") != std::string::npos; })) << log(1);
  EXPECT_EQ(log(1).find("node 2 linked"), std::string::npos) << log(1);
  EXPECT_FALSE(sees(1, 2));
  EXPECT_FALSE(sees(2, 1));
  // Nothing of node 1 reaches host 2's programs.
  RunResult list = rmcOn(2, "list NRV.Test Name");
  EXPECT_NE(list.rc, 0) << list.out;
}

}  // namespace
}  // namespace zq::domain::testing
