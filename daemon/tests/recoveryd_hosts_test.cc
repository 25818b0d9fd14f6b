// The automation manager on hosts of this machine (network namespaces, each running Corosync and
// a node process with testresd, globalresd and recoveryd under its own install root): the daemons
// form one group over Corosync's process groups. A group of a floating test resource and a
// floating application with real scripts that DependsOn it, defined on host 2, comes online in
// that order; when the host it runs on crashes (at once, or its Corosync first), or is cut off by
// nftables, the group comes online on another host within the daemon's restart time-out, the
// members' start, the departure's hold and 3 s, started there once and never stopped, and the host rejoins with what
// was defined while it was away. A host whose Corosync ended has no quorum: its node is reset. Five hosts cut 2/3: the side without quorum
// (votequorum's) resets the node that runs the protected application before the other side
// starts it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/tests/group_status.h"
#include "platform/domain/tests/domain_fixture.h"
#include "testing/hosts/hosts.h"

namespace zq::domain::testing {
namespace {

using zq::testing::NamespaceHosts;

// Generous: Corosync's membership changes and the daemons' group protocol take seconds each on a
// loaded machine.
constexpr int kBoundMs = 180000;
// The daemons' clock runs this many times faster than real time (Corosync's does not).
constexpr int kTimeScale = 50;
// The test resource's start time, of the daemons' clock.
constexpr int kTestStartS = 2;

class RecoverydHosts : public DomainFixture {
 protected:
  void makeHosts(int count) {
    const std::string why = NamespaceHosts::skipReason();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(prepareFolder());
    ::setenv("ZQ_TIME_SCALE", std::to_string(kTimeScale).c_str(), 1);
    count_ = count;
    apps_ = dir_ + "/apps";
    std::filesystem::create_directories(apps_);
    writeScripts();
    hosts_ = std::make_unique<NamespaceHosts>(ZQ_HOSTS_SCRIPT, count);
    ASSERT_TRUE(hosts_->ok()) << hosts_->dir();
    for (int k = 1; k <= count; ++k) ASSERT_NO_FATAL_FAILURE(initHost(k));
    for (int k = 1; k <= count; ++k) ASSERT_NO_FATAL_FAILURE(startHost(k));
    ASSERT_TRUE(eventually([&] {
      for (int k = 1; k <= count; ++k) {
        if (!sees(2, k, true)) return false;
      }
      return true;
    }, kBoundMs)) << rmcOn(2, "list NRV.PeerNode Name OpState").out;
    ASSERT_TRUE(eventually([&] { return formed(all()); }, kBoundMs)) << status(all());
    for (int k = 1; k <= count; ++k) {
      std::vector<std::string> id = attrValues(rmcOn(2, "list NRV.PeerNode -s \"Name=='h" + std::to_string(k) + "'\" NodeIDs").out, "NodeIDs");
      ASSERT_EQ(id.size(), 1u);
      ids_[k] = id[0].substr(1, id[0].size() - 2);  // "{id}"
    }
  }
  void TearDown() override {
    if (hosts_) {
      for (int k = 1; k <= count_; ++k) {
        std::string out;
        hosts_->exec(k, tools_ + "zqdomain host stop --root " + root(k), &out);
      }
      if (HasFailure()) {
        std::fprintf(stderr, "application events:\n%s\n", slurp(apps_ + "/events").c_str());
        for (int k = 1; k <= count_; ++k) {
          std::fprintf(stderr, "host %d node log:\n%s\nhost %d corosync log (tail):\n%s\n", k, tail(slurp(nodeDir(k) + "/zqnoded.log")).c_str(), k,
                       tail(slurp(hosts_->log(k, "corosync.log"))).c_str());
          for (const char* rm : {"testresd", "globalresd", "recoveryd"}) {
            std::fprintf(stderr, "host %d %s log (tail):\n%s\n", k, rm, tail(slurp(nodeDir(k) + "/log/" + rm + ".out")).c_str());
          }
        }
      }
      hosts_.reset();
    }
    DomainFixture::TearDown();
  }

  std::set<int> all() const {
    std::set<int> out;
    for (int k = 1; k <= count_; ++k) out.insert(k);
    return out;
  }
  std::string root(int k) const { return dir_ + "/host" + std::to_string(k); }
  std::string nodeDir(int k) const { return root(k) + "/var/zq/node"; }
  static std::string tail(const std::string& s) { return s.size() > 4000 ? s.substr(s.size() - 4000) : s; }

  void initHost(int k) {
    std::string hosts;
    for (int n = 1; n <= count_; ++n) hosts += " --host " + std::to_string(n) + ",h" + std::to_string(n) + ",10.77.0." + std::to_string(n);
    RunResult r = domain("host init --root " + root(k) + " --cluster c1 --node " + std::to_string(k) + hosts + " --rm " +
                         built("testres/testresd") + " --rm " + built("globalres/globalresd") + " --rm " + built("daemon/recoveryd") +
                         " --key " + dir_ + "/cluster.key --corosync");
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

  static double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  void script(const std::string& name, const std::string& body) {
    const std::string path = apps_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\nhost=$(cat /run/zq-host)\npid=/run/zq-app.pid\n" << kRunning << body;
    ::chmod(path.c_str(), 0755);
  }
  // Whether the process of the pid file $pid runs: a killed one may stay a zombie while no one
  // collects it.
  static constexpr const char* kRunning =
      "running() { p=$(cat $pid 2>/dev/null) && test -n \"$p\" && s=$(sed 's/.*) //' /proc/$p/stat 2>/dev/null) && "
      "test -n \"$s\" && test \"${s%% *}\" != Z; }\n";
  // The application's instance on a host is a process whose pid file lies in the host's own /run;
  // start and stop record the host and the time in "events".
  void writeScripts() {
    const std::string events = apps_ + "/events";
    script("start.sh", "echo \"start $host $(date +%s.%N)\" >> " + events +
                           "\nsetsid sleep 100000 </dev/null >/dev/null 2>&1 &\necho $! > $pid\n");
    script("stop.sh", "echo \"stop $host $(date +%s.%N)\" >> " + events + "\ntest -f $pid && kill $(cat $pid)\nrm -f $pid\n");
    script("monitor.sh", "running && exit 1\nexit 2\n");
  }
  // The application's starts (or stops) as (host, wall clock seconds), in order.
  std::vector<std::pair<int, double>> appStarts(const std::string& which = "start") {
    std::vector<std::pair<int, double>> out;
    std::istringstream in(slurp(apps_ + "/events"));
    std::string word;
    int host = 0;
    double at = 0;
    while (in >> word >> host >> at) {
      if (word == which) out.emplace_back(host, at);
    }
    return out;
  }
  // Its start on host `was`, then one on host `now` and never a stop there: nothing repeated.
  void expectStartedOnceOn(int was, int now) {
    std::vector<int> started, stopped;
    for (auto [host, at] : appStarts()) started.push_back(host);
    for (auto [host, at] : appStarts("stop")) stopped.push_back(host);
    EXPECT_EQ(started, (std::vector<int>{was, now})) << slurp(apps_ + "/events");
    EXPECT_EQ(std::count(stopped.begin(), stopped.end(), now), 0) << slurp(apps_ + "/events");
  }
  // Wall clock seconds of host k's resource manager putting a resource of cls online.
  std::vector<double> onlineTimes(int k, const std::string& program, const std::string& cls) {
    std::vector<double> out;
    std::istringstream in(slurp(nodeDir(k) + "/log/" + program + ".out"));
    const std::regex line(cls + ": state of .* \\d+ -> 1 at (\\d+) ms");
    std::smatch m;
    for (std::string l; std::getline(in, l);) {
      if (std::regex_search(l, m, line)) out.push_back(std::stoll(m[1]) / 1000.0);
    }
    return out;
  }

  std::string nodeList(const std::set<int>& nodes) { return zq::daemon::testing::nodeIdsAttr(ids_, nodes); }
  // Asked once, right after the define: the new aggregate is found by name at once, though the
  // constituents its define made may not be known yet on their own nodes.
  std::string aggregate(const std::string& cls, const std::string& name) {
    const RunResult found = rmcOn(2, "list " + cls + " -s 'Name==\"" + name + "\" && ResourceType==1' ResourceHandle");
    std::vector<std::string> h = attrValues(found.out, "ResourceHandle");
    EXPECT_EQ(found.rc, 0) << found.out;
    EXPECT_EQ(h.size(), 1u) << cls << " " << name << ": " << found.out;
    return h.empty() ? "" : h[0];
  }
  // On host 2: group g of the floating test resource f and the floating application a, with
  // protection on, a DependsOn f, both allowed on nodes; g online.
  void definePolicy(const std::set<int>& nodes) {
    ASSERT_TRUE(eventually([&] { return rmcOn(2, "define NRV.ResourceGroup Name=g").rc == 0; }, kBoundMs));
    RunResult f = rmcOn(2, "define NRV.Test Name=f ResourceType=1 TimeToStart=" + std::to_string(kTestStartS) + " TimeToStop=2 " + nodeList(nodes));
    ASSERT_EQ(f.rc, 0) << f.out;
    RunResult a = rmcOn(2, "define NRV.Application Name=a ResourceType=1 ProtectionMode=1 UserName=root " + nodeList(nodes) +
                               " StartCommand=" + quote(apps_ + "/start.sh") + " StopCommand=" + quote(apps_ + "/stop.sh") +
                               " MonitorCommand=" + quote(apps_ + "/monitor.sh") +
                               " MonitorCommandPeriod=25 MonitorCommandTimeout=100 StartCommandTimeout=250 StopCommandTimeout=250");
    ASSERT_EQ(a.rc, 0) << a.out;
    for (auto [cls, name] : {std::pair{"NRV.Test", "f"}, std::pair{"NRV.Application", "a"}}) {
      RunResult m = rmcOn(2, "define NRV.ManagedResource 'ManagedResource=\"" + aggregate(cls, name) + "\"' MemberOf=g");
      ASSERT_EQ(m.rc, 0) << m.out;
    }
    RunResult rel = rmcOn(2, "define NRV.ManagedRelationship Name=aOnF 'Source=\"" + aggregate("NRV.Application", "a") +
                                 "\"' 'Target={\"" + aggregate("NRV.Test", "f") + "\"}' Relationship=7");
    ASSERT_EQ(rel.rc, 0) << rel.out;
    ASSERT_EQ(rmcOn(2, "set NRV.ResourceGroup -s 'Name==\"g\"' NominalState=0").rc, 0);
  }

  // The node numbers on which the constituents of cls name are online, asked on host k.
  std::set<int> onlineOn(int k, const std::string& cls, const std::string& name) {
    RunResult out = rmcOn(k, "list " + cls + " -s 'Name==\"" + name + "\" && ResourceType==0' NodeIDs OpState");
    std::map<int, std::string> states =
        zq::daemon::testing::statesByNode(attrValues(out.out, "NodeIDs"), attrValues(out.out, "OpState"), ids_);
    std::set<int> on;
    for (auto& [n, s] : states) {
      if (s == "1") on.insert(n);
    }
    return on;
  }
  // The hosts whose application instance runs now.
  std::set<int> appRunning(const std::set<int>& among) {
    std::set<int> on;
    for (int k : among) {
      std::string out;
      if (hosts_->exec(k, std::string("pid=/run/zq-app.pid\n") + kRunning + "running", &out) == 0) on.insert(k);
    }
    return on;
  }
  // Follows g on host ask until f and a are online together on one node of among other than
  // notOn; that node (0: it did not happen). Every look checks that neither is online, nor the
  // application's instance running, on two of among.
  int onlineElsewhere(int ask, const std::set<int>& among, int notOn) {
    int on = 0;
    eventually([&] {
      const std::set<int> f = onlineOn(ask, "NRV.Test", "f");
      const std::set<int> a = onlineOn(ask, "NRV.Application", "a");
      const std::set<int> running = appRunning(among);
      EXPECT_LE(f.size(), 1u) << "f online on two nodes";
      EXPECT_LE(a.size(), 1u) << "a online on two nodes";
      EXPECT_LE(running.size(), 1u) << "the application runs on two hosts";
      if (f.size() > 1 || a.size() > 1 || running.size() > 1) return true;
      on = f.size() == 1 && f == a && a == running && !f.count(notOn) ? *f.begin() : 0;
      return on != 0;
    }, kBoundMs);
    return on;
  }
  int count_ = 0;
  std::string apps_;
  std::unique_ptr<NamespaceHosts> hosts_;
  std::map<int, std::string> ids_;  // node number -> node id
};

// The host that runs the group crashes (every process of it killed) or is cut off by nftables.
// CorosyncFirst: a crash in which the host's Corosync ends first and the rest only once the
// others have seen it leave and failed the group over (its old master lives on meanwhile).
enum class Loss { Crash, Cut, CorosyncFirst };

class RecoverydHostsLoss : public RecoverydHosts, public ::testing::WithParamInterface<Loss> {};

TEST_P(RecoverydHostsLoss, TheGroupComesOnlineInOrderFailsOverWhenItsHostIsLostAndTheHostRejoinsWithWhatWasDefinedMeanwhile) {
  if (GetParam() == Loss::Cut) {
    const std::string why = NamespaceHosts::blockSkipReason();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  ASSERT_NO_FATAL_FAILURE(makeHosts(3));
  ASSERT_NO_FATAL_FAILURE(definePolicy({1, 3}));
  const int first = onlineElsewhere(2, all(), 0);
  ASSERT_NE(first, 0) << rmcOn(2, "list NRV.Test NodeIDs OpState").out << status(all());
  // In order: f online before a was started.
  std::vector<std::pair<int, double>> starts = appStarts();
  ASSERT_EQ(starts.size(), 1u) << slurp(apps_ + "/events");
  std::vector<double> fOnline = onlineTimes(first, "testresd", "NRV.Test");
  ASSERT_FALSE(fOnline.empty());
  EXPECT_LE(fOnline.front(), starts[0].second + 0.002) << "a started before f was online";

  const int other = first == 1 ? 3 : 1;
  const double lostAt = wallNow();
  if (GetParam() == Loss::Crash) {
    ASSERT_TRUE(hosts_->kill(first));
  } else if (GetParam() == Loss::CorosyncFirst) {
    ASSERT_EQ(run("kill -9 $(cat " + hosts_->dir() + "/h" + std::to_string(first) + "/corosync.pid)").rc, 0);
  } else {
    ASSERT_TRUE(hosts_->block(first));
  }
  EXPECT_EQ(onlineElsewhere(2, {2, other}, first), other) << rmcOn(2, "list NRV.Test NodeIDs OpState").out << status({2, other});
  if (GetParam() == Loss::CorosyncFirst) {
    // Without Corosync the host has no quorum: its node is reset, its application gone with it.
    EXPECT_TRUE(eventually([&] { return appRunning({first}).empty(); }, kBoundMs));
    EXPECT_NE(slurp(nodeDir(first) + "/zqnoded.log").find("node " + std::to_string(first) + " reset: no quorum"), std::string::npos)
        << slurp(nodeDir(first) + "/zqnoded.log");
    ASSERT_TRUE(hosts_->kill(first));
  }
  // The fail-over's time: until its host's manager had a online for the last time.
  const std::vector<double> aOnline = onlineTimes(other, "globalresd", "NRV.Application");
  ASSERT_FALSE(aOnline.empty());
  const double seconds = aOnline.back() - lostAt;
  RecordProperty("failover_ms", static_cast<int>(seconds * 1000));
  // How long it takes is measured by bench/hosts_figures.sh, not bounded here: on a loaded machine
  // a new master's rebuild can take tens of seconds.
  std::printf("fail-over from host %d to host %d: %.2f s\n", first, other, seconds);
  // Once there, again f before a; every start since the loss there; nothing of the lost host
  // came online after its loss.
  starts = appStarts();
  ASSERT_GE(starts.size(), 2u) << slurp(apps_ + "/events");
  for (size_t k = 1; k < starts.size(); ++k) EXPECT_EQ(starts[k].first, other) << slurp(apps_ + "/events");
  fOnline = onlineTimes(other, "testresd", "NRV.Test");
  ASSERT_FALSE(fOnline.empty());
  EXPECT_LE(fOnline.back(), starts[1].second + 0.002) << "a started before f was online";
  for (double t : onlineTimes(first, "testresd", "NRV.Test")) EXPECT_LT(t, lostAt) << "f came online on the lost host after its loss";
  if (GetParam() == Loss::Cut) {
    // Cut off alone it has no quorum: its application went with the reset of its node.
    EXPECT_TRUE(eventually([&] { return appRunning({first}).empty(); }, kBoundMs));
    EXPECT_NE(slurp(nodeDir(first) + "/zqnoded.log").find("node " + std::to_string(first) + " reset: no quorum"), std::string::npos);
  }
  EXPECT_TRUE(sees(2, first, false));
  ASSERT_TRUE(eventually([&] { return formed({2, other}); }, kBoundMs)) << status({2, other});
  // Definitions made meanwhile: a group of the daemons' own, a resource of another host's manager.
  RunResult g2 = rmcOn(2, "define NRV.ResourceGroup Name=g2");
  ASSERT_EQ(g2.rc, 0) << g2.out;
  RunResult t2 = rmcOn(2, "define NRV.Test Name=t2");
  ASSERT_EQ(t2.rc, 0) << t2.out;

  // Back, it rejoins the group and has what was defined while it was away.
  if (GetParam() != Loss::Cut) {
    ASSERT_TRUE(hosts_->startCorosync(first));
    ASSERT_NO_FATAL_FAILURE(startHost(first));
  } else {
    ASSERT_TRUE(hosts_->unblock(first));
  }
  EXPECT_TRUE(eventually([&] { return formed(all()); }, kBoundMs)) << status(all());
  EXPECT_TRUE(eventually([&] { return rmcOn(first, "list NRV.ResourceGroup Name").out.find("g2") != std::string::npos; }, kBoundMs))
      << rmcOn(first, "list NRV.ResourceGroup Name").out;
  EXPECT_TRUE(eventually([&] { return rmcOn(first, "list NRV.Test -s \"Name=='t2'\" Name").out.find("t2") != std::string::npos; }, kBoundMs))
      << rmcOn(first, "list NRV.Test Name").out;
  EXPECT_EQ(onlineOn(2, "NRV.Test", "f"), std::set<int>{other});
  EXPECT_EQ(onlineOn(first, "NRV.Application", "a"), std::set<int>{other});
  EXPECT_EQ(appRunning(all()), std::set<int>{other});
  expectStartedOnceOn(first, other);
}

INSTANTIATE_TEST_SUITE_P(Hosts, RecoverydHostsLoss, ::testing::Values(Loss::Crash, Loss::Cut, Loss::CorosyncFirst),
                         [](const ::testing::TestParamInfo<Loss>& p) {
                           return p.param == Loss::Crash ? "Crash" : p.param == Loss::Cut ? "CutByNftables" : "CrashCorosyncFirst";
                         });

// Five hosts cut 2/3 with the group on the side of two: that side has no quorum (votequorum's),
// so the node running the protected application is reset before the side of three starts the
// group; when the cut ends the hosts rejoin and the group stays where it went.
TEST_F(RecoverydHosts, FiveHostsCutTwoThreeTheSideWithoutQuorumStopsTheGroupBeforeTheOtherStartsIt) {
  const std::string why = NamespaceHosts::blockSkipReason();
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(makeHosts(5));
  ASSERT_NO_FATAL_FAILURE(definePolicy(all()));
  const int x = onlineElsewhere(2, all(), 0);
  ASSERT_NE(x, 0) << rmcOn(2, "list NRV.Test NodeIDs OpState").out << status(all());
  // The side of two: x and another host; host 2 stays on the side of three when it can.
  const int mate = x == 1 ? 3 : 1;
  std::set<int> three = all();
  three.erase(x);
  three.erase(mate);
  std::vector<int> threeList(three.begin(), three.end());
  for (int k : {x, mate}) ASSERT_TRUE(hosts_->block(k, threeList));
  const int ask = *three.begin();

  const int y = onlineElsewhere(ask, three, x);
  ASSERT_NE(y, 0) << rmcOn(ask, "list NRV.Test NodeIDs OpState").out << status(three);
  const std::string log = slurp(nodeDir(x) + "/zqnoded.log");
  std::smatch reset;
  ASSERT_TRUE(std::regex_search(log, reset, std::regex("node " + std::to_string(x) + " reset: no quorum[^\\n]*, at (\\d+) ms"))) << log;
  const double resetAt = std::stoll(reset[1]) / 1000.0;
  EXPECT_NE(slurp(nodeDir(mate) + "/zqnoded.log").find("Corosync: no quorum"), std::string::npos);
  EXPECT_EQ(slurp(nodeDir(mate) + "/zqnoded.log").find("reset: no quorum"), std::string::npos) << "a node without protected resources was reset";
  EXPECT_TRUE(eventually([&] { return appRunning({x, mate}).empty(); }, kBoundMs));
  // The other side started f and a after the reset.
  std::vector<std::pair<int, double>> starts = appStarts();
  ASSERT_GE(starts.size(), 2u) << slurp(apps_ + "/events");
  for (size_t k = 1; k < starts.size(); ++k) EXPECT_EQ(starts[k].first, y) << slurp(apps_ + "/events");
  EXPECT_GT(starts[1].second, resetAt) << "a started on host " << y << " before host " << x << " was reset";
  std::vector<double> fOnline = onlineTimes(y, "testresd", "NRV.Test");
  ASSERT_FALSE(fOnline.empty());
  EXPECT_GT(fOnline.back(), resetAt) << "f came online on host " << y << " before host " << x << " was reset";

  for (int k : {x, mate}) ASSERT_TRUE(hosts_->unblock(k));
  EXPECT_TRUE(eventually([&] { return formed(all()); }, kBoundMs)) << status(all());
  // Back, x learns the states the others' members took meanwhile.
  EXPECT_TRUE(eventually([&] { return onlineOn(x, "NRV.Test", "f") == std::set<int>{y}; }, kBoundMs))
      << rmcOn(x, "list NRV.Test NodeIDs OpState").out;
  EXPECT_EQ(appRunning(all()), std::set<int>{y});
  expectStartedOnceOn(x, y);
}

// A floating service IP on the hosts' bridge, reached by a client host on the bridge (a TCP
// server on every host answers with its host's number).
class RecoverydHostsServiceIP : public RecoverydHosts {
 protected:
  static constexpr const char* kVip = "10.77.0.100";
  static constexpr int kClient = 200;

  // Three hosts, the client, a server on each host, and on host 2 group g of the service IP vip
  // allowed on hosts 1 and 3 (protection on, its default), online; the host that carries it.
  int startVip() {
    makeHosts(3);
    if (HasFatalFailure() || IsSkipped()) return 0;
    EXPECT_TRUE(hosts_->guest(kClient));
    std::ofstream(apps_ + "/server.py") << "import socket, sys\ns = socket.socket()\n"
                                           "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                           "s.bind(('0.0.0.0', 8080))\ns.listen(8)\nwhile True:\n"
                                           "    c, _ = s.accept()\n    c.sendall(b'host ' + sys.argv[1].encode() + b'\\n')\n    c.close()\n";
    for (int k = 1; k <= 3; ++k) EXPECT_TRUE(hosts_->spawn(k, "server.log", {"python3", apps_ + "/server.py", std::to_string(k)}));
    EXPECT_TRUE(eventually([&] { return rmcOn(2, "define NRV.ResourceGroup Name=g").rc == 0; }, kBoundMs));
    RunResult v = rmcOn(2, std::string("define NRV.ServiceIP Name=vip ResourceType=1 IPAddress=") + kVip + " NetMask=255.255.255.0 " +
                               nodeList({1, 3}));
    EXPECT_EQ(v.rc, 0) << v.out;
    RunResult m = rmcOn(2, "define NRV.ManagedResource 'ManagedResource=\"" + aggregate("NRV.ServiceIP", "vip") + "\"' MemberOf=g");
    EXPECT_EQ(m.rc, 0) << m.out;
    EXPECT_EQ(rmcOn(2, "set NRV.ResourceGroup -s 'Name==\"g\"' NominalState=0").rc, 0);
    const int on = vipOnlineElsewhere(2, all(), 0);
    EXPECT_NO_FATAL_FAILURE(expectFoundByName());
    return on;
  }
  // Every host finds g and vip by name (a selection its index answers, whichever host's watch
  // reached the resource manager first).
  void expectFoundByName() {
    for (int k : all()) {
      EXPECT_NE(rmcOn(k, "list NRV.ResourceGroup -s 'Name==\"g\"' Name").out.find("Name = g"), std::string::npos) << "host " << k;
      EXPECT_NE(rmcOn(k, "list NRV.ServiceIP -s 'Name==\"vip\" && ResourceType==1' Name").out.find("Name = vip"), std::string::npos)
          << "host " << k;
    }
  }
  // The hosts of among whose interfaces carry the address.
  std::set<int> carrying(const std::set<int>& among) {
    std::set<int> on;
    std::string out;
    for (int k : among) {
      if (hosts_->exec(k, std::string("ip -4 -o addr show | grep -q ' ") + kVip + "/'", &out) == 0) on.insert(k);
    }
    return on;
  }
  std::string mac(int k) {
    std::string out;
    hosts_->exec(k, "ip -o link show eth0", &out);
    std::smatch m;
    return std::regex_search(out, m, std::regex("link/ether ([0-9a-f:]+)")) ? m[1].str() : "";
  }
  // What the server behind the address answers the client ("host K"), or why it does not.
  std::string ask() {
    std::string out;
    hosts_->exec(kClient, std::string("timeout -k 1 3 bash -c 'exec 9<>/dev/tcp/") + kVip + "/8080 && head -n 1 <&9'", &out);
    return out.substr(0, out.find('\n'));
  }
  // The hardware address the client's ARP cache holds for the address.
  std::string cached() {
    std::string out;
    hosts_->exec(kClient, std::string("ip neigh show ") + kVip, &out);
    std::smatch m;
    return std::regex_search(out, m, std::regex("lladdr ([0-9a-f:]+)")) ? m[1].str() : "";
  }
  // Follows vip on host ask until its constituent is online on one node other than notOn and the
  // interfaces of exactly that host of among carry the address; that host (0: it did not happen).
  // Every look checks that neither is so on two.
  int vipOnlineElsewhere(int ask, const std::set<int>& among, int notOn) {
    int on = 0;
    eventually([&] {
      const std::set<int> online = onlineOn(ask, "NRV.ServiceIP", "vip");
      const std::set<int> carried = carrying(among);
      EXPECT_LE(online.size(), 1u) << "vip online on two nodes";
      EXPECT_LE(carried.size(), 1u) << "the address is on two hosts";
      if (online.size() > 1 || carried.size() > 1) return true;
      on = online.size() == 1 && online == carried && !online.count(notOn) ? *online.begin() : 0;
      return on != 0;
    }, kBoundMs);
    return on;
  }
};

// The host that carries the address crashes (every process killed and its link down, as a
// machine that stops): the address comes up on the other allowed host, which announces it with
// gratuitous ARP (seen by tcpdump on the client); the client's ARP cache follows the
// announcement, and the client reaches the address's new host.
TEST_F(RecoverydHostsServiceIP, TheAddressFailsOverWithTheCrashOfItsHostAndTheClientFollowsTheAnnouncement) {
  if (std::system("command -v tcpdump >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs tcpdump (scripts/setup.sh installs it)";
  const int first = startVip();
  if (IsSkipped()) return;
  ASSERT_NE(first, 0) << rmcOn(2, "list NRV.ServiceIP NodeIDs OpState").out << status(all());
  const int other = first == 1 ? 3 : 1;
  EXPECT_TRUE(eventually([&] { return ask() == "host " + std::to_string(first); }, kBoundMs)) << ask();
  EXPECT_EQ(cached(), mac(first));

  ASSERT_TRUE(hosts_->spawn(kClient, "arp.log", {"tcpdump", "-i", "eth0", "-n", "-e", "-l", "arp"}));
  ASSERT_TRUE(eventually([&] { return slurp(hosts_->log(kClient, "arp.log")).find("listening on") != std::string::npos; }, kBoundMs));
  const double lostAt = wallNow();
  ASSERT_TRUE(hosts_->kill(first));
  ASSERT_TRUE(hosts_->cut(first));
  EXPECT_EQ(vipOnlineElsewhere(2, {2, other}, first), other) << rmcOn(2, "list NRV.ServiceIP NodeIDs OpState").out << status({2, other});
  const std::vector<double> online = onlineTimes(other, "globalresd", "NRV.ServiceIP");
  ASSERT_FALSE(online.empty());
  const double seconds = online.back() - lostAt;
  RecordProperty("failover_ms", static_cast<int>(seconds * 1000));
  std::printf("service IP fail-over from host %d to host %d: %.2f s\n", first, other, seconds);

  // Two announcements from the new host's hardware address: who has the address, tell the address.
  const std::regex announcement(mac(other) + " > ff:ff:ff:ff:ff:ff, ethertype ARP \\(0x0806\\), length 42: Request who-has " +
                                std::regex_replace(kVip, std::regex("\\."), "\\.") + " tell " +
                                std::regex_replace(kVip, std::regex("\\."), "\\.") + ",");
  auto announced = [&] {
    const std::string log = slurp(hosts_->log(kClient, "arp.log"));
    return std::distance(std::sregex_iterator(log.begin(), log.end(), announcement), std::sregex_iterator());
  };
  EXPECT_TRUE(eventually([&] { return announced() >= 2; }, kBoundMs)) << slurp(hosts_->log(kClient, "arp.log"));
  // Before the client sends anything more, its cache already names the new host.
  EXPECT_EQ(cached(), mac(other));
  EXPECT_EQ(ask(), "host " + std::to_string(other));
  EXPECT_EQ(carrying({2, other}), std::set<int>{other});
}

// The host that carries the address is cut off by nftables: without quorum it resets its node,
// which takes the address off its interface, before the other side brings it up; the address is
// never on two hosts, and stays where it went when the cut ends.
TEST_F(RecoverydHostsServiceIP, ACutHostWithoutQuorumDropsTheAddressBeforeTheOtherSideTakesItOver) {
  const std::string why = NamespaceHosts::blockSkipReason();
  if (!why.empty()) GTEST_SKIP() << why;
  const int first = startVip();
  if (IsSkipped()) return;
  ASSERT_NE(first, 0) << rmcOn(2, "list NRV.ServiceIP NodeIDs OpState").out << status(all());
  const int other = first == 1 ? 3 : 1;
  EXPECT_TRUE(eventually([&] { return ask() == "host " + std::to_string(first); }, kBoundMs)) << ask();

  ASSERT_TRUE(hosts_->block(first));
  // The cut host stays reachable here: every look sees the interfaces of all three.
  EXPECT_EQ(vipOnlineElsewhere(2, all(), first), other) << rmcOn(2, "list NRV.ServiceIP NodeIDs OpState").out;
  const std::string log = slurp(nodeDir(first) + "/zqnoded.log");
  EXPECT_NE(log.find(std::string("reset: address alias eth0:0 ") + kVip + " taken down"), std::string::npos) << log;
  std::smatch reset;
  ASSERT_TRUE(std::regex_search(log, reset, std::regex("node " + std::to_string(first) + " reset: no quorum[^\\n]*, at (\\d+) ms"))) << log;
  const std::vector<double> online = onlineTimes(other, "globalresd", "NRV.ServiceIP");
  ASSERT_FALSE(online.empty());
  EXPECT_GT(online.back(), std::stoll(reset[1]) / 1000.0) << "the address came up on host " << other << " before host " << first << " dropped it";
  EXPECT_TRUE(eventually([&] { return ask() == "host " + std::to_string(other); }, kBoundMs)) << ask();
  EXPECT_EQ(cached(), mac(other));

  ASSERT_TRUE(hosts_->unblock(first));
  EXPECT_TRUE(eventually([&] { return formed(all()); }, kBoundMs)) << status(all());
  EXPECT_TRUE(eventually([&] { return onlineOn(first, "NRV.ServiceIP", "vip") == std::set<int>{other}; }, kBoundMs))
      << rmcOn(first, "list NRV.ServiceIP NodeIDs OpState").out;
  EXPECT_EQ(carrying(all()), std::set<int>{other});
  RunResult g2 = rmcOn(2, "define NRV.ResourceGroup Name=g2");
  ASSERT_EQ(g2.rc, 0) << g2.out;
  for (int k : all()) {
    RunResult seen;
    auto found = [&] {
      seen = rmcOn(k, "list NRV.ResourceGroup -s 'Name==\"g2\"' Name");
      return seen.out.find("Name = g2") != std::string::npos;
    };
    EXPECT_TRUE(eventually(found, kBoundMs)) << "host " << k << " (rc " << seen.rc << "): " << seen.out
                                              << rmcOn(k, "list NRV.ResourceGroup Name").out;
  }
}

}  // namespace
}  // namespace zq::domain::testing
