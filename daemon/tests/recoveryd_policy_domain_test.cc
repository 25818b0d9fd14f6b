// recoveryd rebuilding a policy of the registry in a simulated domain of three nodes with
// testresd: the master's rebuild (with an aggregate whose constituents come through its
// selection), the states of a member reaching the engine, configuration quorum as nodes go down,
// a settle-down cancelled, and a restarted master rebuilding the same model.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "daemon/classes/class_tables.h"
#include "daemon/tests/deck_install.h"
#include "daemon/tests/group_status.h"
#include "platform/cu/cu_handle.h"
#include "platform/domain/tests/domain_fixture.h"
#include "platform/expr/value.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

using zq::domain::testing::eventually;
using zq::domain::testing::run;

constexpr int kNodes = 3;
// Registry columns and class ids of the rows written.
constexpr int kVarietyColumn = 1, kNameColumn = 2, kManagedColumn = 2, kMemberOfColumn = 4;
constexpr uint16_t kGroupClass = 0x11, kManagedResourceClass = 0x12;

class PolicyDomain : public zq::domain::testing::DomainFixture {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start("50")); }
  // A domain of three nodes running testresd and recoveryd, time running scale times faster.
  void start(const char* scale) {
    ASSERT_NO_FATAL_FAILURE(prepareFolder());
    ::setenv("ZQ_TIME_SCALE", scale, 1);
    auto c = run(tools_ + "zqdomain create " + dir_ + " --nodes " + std::to_string(kNodes) + " --name c1 --rm " +
                 zq::domain::testing::quote(built("testres/testresd")) + " --rm " +
                 zq::domain::testing::quote(built("daemon/recoveryd")));
    ASSERT_EQ(c.rc, 0) << c.out;
    zq::daemon::testing::installDeck(zq::domain::testing::buildDir(), dir_, kNodes);
    auto s = run(tools_ + "zqdomain start " + dir_ + " --wait 120");
    ASSERT_EQ(s.rc, 0) << s.out;
    ASSERT_NE(master(), 0) << status();
  }

  std::string status() { return domain("status " + dir_).out; }
  // The master's node number as every daemon names it; 0 until they agree.
  int master() {
    int m = 0;
    eventually([&] {
      std::string s = status();
      std::smatch found;
      std::regex line("Master Node Name +: \\S+ \\(node number = ([0-9]+)\\)");
      std::vector<int> named;
      for (auto it = std::sregex_iterator(s.begin(), s.end(), line); it != std::sregex_iterator(); ++it) {
        named.push_back(std::stoi((*it)[1]));
      }
      m = named.size() == kNodes && std::count(named.begin(), named.end(), named[0]) == kNodes ? named[0] : 0;
      return m != 0;
    }, 60000);
    return m;
  }
  // The part of the status text of one node (up to the next node's line).
  std::string statusOf(int node) {
    std::string s = status();
    size_t at = s.find("node " + std::to_string(node) + " ");
    if (at == std::string::npos) return "";
    size_t end = s.find("\nnode ", at + 1);
    return s.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  // The pid of the node's recoveryd; 0 when it is not running.
  int recoverydPid(int node) {
    std::smatch m;
    std::string s = statusOf(node);
    return std::regex_search(s, m, std::regex("rm recoveryd running pid ([0-9]+)")) ? std::stoi(m[1]) : 0;
  }
  // Every trace file of the node's recoveryd, concatenated.
  std::string trace(int node) {
    std::string all;
    std::error_code ec;
    std::string at = dir_ + "/nodes/" + std::to_string(node) + "/root/var/zq";
    for (auto& e : std::filesystem::recursive_directory_iterator(at, ec)) {
      std::string name = e.path().filename().string();
      if (e.is_regular_file() && (name == "trace" || name == "recoveryd.trace")) all += slurp(e.path().string());
    }
    return all;
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Defines a test resource and gives its handle; aggregate: a floating one, whose constituents
  // the resource manager makes on every node.
  zq_resource_handle_t testResource(const std::string& name, bool aggregate = false) {
    auto d = rmc(1, "define NRV.Test Name=" + name + " TimeToStart=1 TimeToStop=1" + (aggregate ? " ResourceType=1" : ""));
    EXPECT_EQ(d.rc, 0) << d.out;
    std::vector<std::string> hs = attrValues(
        rmc(1, "list NRV.Test -s 'Name==\"" + name + "\"" + (aggregate ? " && ResourceType==1" : "") + "' ResourceHandle").out,
        "ResourceHandle");
    zq::expr::HandleValue v;
    zq_resource_handle_t h{};
    if (hs.size() != 1 || !zq::expr::parseHandleText(hs[0], &v)) {
      ADD_FAILURE() << name << " has no handle";
      return h;
    }
    h.header[0] = v.low;
    h.header[1] = v.high;
    for (int i = 0; i < 4; ++i) h.word[i] = v.words[i];
    return h;
  }
  // Writes a group and its managed resources into every node's registry, as one change committed
  // on each (the daemons read it when they start again).
  void writePolicy(const char* group, const std::vector<zq_resource_handle_t>& members) {
    const uint64_t nodeId = 0x5a51000000010001ull;
    for (int node = 1; node <= kNodes; ++node) {
      std::string root = dir_ + "/nodes/" + std::to_string(node) + "/root";
      qopl_rmf2v::RMVerUpd registry(cluster_objects, num_cluster_objects, "c1", root.c_str());
      zq_resource_handle_t groupRow = cu_make_resource_handle_1(kGroupClass, 1, nodeId, 0x7000, false);
      rm_attribute_value groupValues[] = {{kVarietyColumn, ZQ_UINT32, {.val_uint32 = 1}},
                                          {kNameColumn, ZQ_CHAR_PTR, {.ptr_char = const_cast<char*>(group)}}};
      registry.addResource(RESOURCEGROUP_CLASS_INDEX, &groupRow, groupValues, 2, nullptr);
      uint32_t seq = 0x7000;
      for (const zq_resource_handle_t& real : members) {
        zq_resource_handle_t row = cu_make_resource_handle_1(kManagedResourceClass, 1, nodeId, ++seq, false);
        rm_attribute_value values[] = {
            {kVarietyColumn, ZQ_UINT32, {.val_uint32 = 1}},
            {kManagedColumn, ZQ_RSRC_HANDLE_PTR, {.ptr_rsrc_handle = const_cast<zq_resource_handle_t*>(&real)}},
            {kMemberOfColumn, ZQ_CHAR_PTR, {.ptr_char = const_cast<char*>(group)}}};
        registry.addResource(MANAGEDRESOURCE_CLASS_INDEX, &row, values, 3, nullptr);
      }
      void* data = nullptr;
      int length = 0;
      registry.getUpdates(data, length);
      ASSERT_NE(data, nullptr);
      registry.applyUpdates(data, length);
      registry.commitUpdates(data, length);
      registry.clearUpdates();
    }
  }
  // Ends the recoveryd of the nodes (default: every node) at once; the domain starts each again.
  void restartDaemons(std::vector<int> nodes = {1, 2, 3}) {
    std::vector<int> pids;
    for (int node : nodes) pids.push_back(recoverydPid(node));
    for (int pid : pids) {
      ASSERT_GT(pid, 0) << status();
      ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(eventually([&] {
      for (size_t i = 0; i < nodes.size(); ++i) {
        int now = recoverydPid(nodes[i]);
        if (now == 0 || now == pids[i]) return false;
      }
      return true;
    }, 60000)) << status();
  }
  // Where the trace of the daemon started on the node after offset from begins (npos when none
  // started): what its predecessor wrote after from, before its kill took effect, is left out.
  size_t daemonStartedAfter(int node, size_t from) {
    size_t at = std::string::npos;
    eventually([&] { return (at = trace(node).find("fc_init() rc = ", from)) != std::string::npos; }, 60000);
    return at;
  }
  // Waits until the master's model holds n managed resources (by its diagnostics) and its engine
  // started after the trace had length from.
  bool rebuiltWith(int m, int n, size_t from) {
    const std::string want = "Total entries in Managed Resource list " + std::to_string(n);
    return eventually([&] {
      return modelOf(m).find(want) != std::string::npos &&
             trace(m).find("*** DROMA_ZOLM Started ***", from) != std::string::npos;
    }, 60000);
  }
  // The states of a resource the master reported to its engine since the trace had length from.
  std::vector<std::string> reported(int m, const std::string& name, size_t from) {
    std::string t = trace(m).substr(std::min(from, trace(m).size()));
    std::vector<std::string> out;
    std::regex line("Resources state is (\\S+( \\S+)?): " + name + "/");
    for (auto it = std::sregex_iterator(t.begin(), t.end(), line); it != std::sregex_iterator(); ++it) {
      out.push_back((*it)[1]);
    }
    return out;
  }
  std::string opState(const std::string& name) {
    std::vector<std::string> v = attrValues(rmc(1, "list NRV.Test -s 'Name==\"" + name + "\"' OpState").out, "OpState");
    return v.size() == 1 ? v[0] : "";
  }
  std::string configQuorum(int node) {
    std::smatch found;
    std::string s = statusOf(node);
    return std::regex_search(s, found, std::regex("In Config Quorum +: (\\S+)")) ? found[1].str() : "";
  }
  // The number of managed resources in the master's model, by its diagnostics.
  std::string modelOf(int node) { return domain("daemon " + dir_ + " " + std::to_string(node) + " NRV.Tavelun 776 0 0 x").out; }
};

TEST_F(PolicyDomain, TheMasterRebuildsTheRegistrysPolicyAndFollowsItsMembers) {
  zq_resource_handle_t t1 = testResource("t1"), t2 = testResource("t2"), fl = testResource("fl", true);
  ASSERT_NO_FATAL_FAILURE(writePolicy("web", {t1, t2, fl}));
  std::vector<size_t> rebuilds, lengths, logLengths;
  const std::string rebuilt = "DROMA::verifyConfig() rebuild of the configuration";
  auto errorLog = [&](int node) { return slurp(dir_ + "/nodes/" + std::to_string(node) + "/root/var/zq/log/error_log"); };
  for (int node = 1; node <= kNodes; ++node) {
    rebuilds.push_back(count(trace(node), rebuilt));
    lengths.push_back(trace(node).size());
    logLengths.push_back(errorLog(node).size());
  }
  ASSERT_NO_FATAL_FAILURE(restartDaemons());
  int m = master();
  ASSERT_NE(m, 0) << status();
  // Two fixed members, the floating aggregate and its three constituents, which its selection
  // registration brought.
  ASSERT_TRUE(rebuiltWith(m, 6, lengths[m - 1])) << modelOf(m) << trace(m).substr(lengths[m - 1]);
  EXPECT_NE(trace(m).find("constituents of fl: AggregateResource==", lengths[m - 1]), std::string::npos);
  EXPECT_NE(statusOf(m).find("In Config State      : TRUE"), std::string::npos) << statusOf(m);
  // Only a master rebuilt: the one found, and on a loaded machine a daemon that started well before
  // the others and led a group of its own for a while; its engine holds both members as the
  // resources report them.
  for (int node = 1; node <= kNodes; ++node) {
    const std::string n = std::to_string(node), log = errorLog(node).substr(logLengths[node - 1]);
    const bool ledAGroup = log.find("My node number = " + n + " ; Master node number = " + n) != std::string::npos ||
                           log.find("this node is now the master") != std::string::npos;
    const size_t since = count(trace(node), rebuilt) - rebuilds[node - 1];
    if (node == m) {
      EXPECT_GE(since, 1u) << node;
    }
    if (!ledAGroup) {
      EXPECT_EQ(since, 0u) << node << log;
    }
  }
  EXPECT_EQ(reported(m, "t1", lengths[m - 1]), std::vector<std::string>{"Offline"});
  EXPECT_EQ(reported(m, "t2", lengths[m - 1]), std::vector<std::string>{"Offline"});

  // An operator brings a member online: each state it passes reaches the engine once, and the
  // engine, which keeps the group at its nominal state Offline, takes the member offline again.
  size_t from = trace(m).size();
  ASSERT_EQ(rmc(2, "online NRV.Test -s 'Name==\"t1\"'").rc, 0);
  EXPECT_TRUE(eventually([&] {
    std::vector<std::string> r = reported(m, "t1", from);
    return !r.empty() && r.back() == "Offline" && opState("t1") == "2";
  })) << trace(m).substr(from);
  std::vector<std::string> states = reported(m, "t1", from);
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states.front(), "Pending Online");
  EXPECT_NE(std::find(states.begin(), states.end(), "Online"), states.end());
  EXPECT_EQ(std::adjacent_find(states.begin(), states.end()), states.end()) << "a state reported twice";
  EXPECT_NE(trace(m).find("Ordered Offline:: t1/", from), std::string::npos);
  EXPECT_TRUE(reported(m, "t2", from).empty());

  // Configuration quorum: two of three nodes keep it, one alone loses it.
  std::vector<int> others;
  for (int node = 1; node <= kNodes; ++node) {
    if (node != m) others.push_back(node);
  }
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(others[0]) + " down").rc, 0);
  EXPECT_TRUE(eventually([&] { return trace(m).find("node " + std::to_string(others[0]) + " offline") != std::string::npos; }))
      << trace(m);
  EXPECT_EQ(configQuorum(m), "TRUE") << statusOf(m);
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(others[1]) + " down").rc, 0);
  EXPECT_TRUE(eventually([&] { return configQuorum(m) == "FALSE"; })) << statusOf(m);
  for (int node : others) ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(node) + " up").rc, 0);
  EXPECT_TRUE(eventually([&] { return configQuorum(m) == "TRUE"; }, 60000)) << statusOf(m);
  // The nodes' resource managers serve again before the master goes: a rebuild of a class that is
  // not served yet keeps its rows unbuilt, which the rebuild below does not show.
  ASSERT_EQ(domain("wait " + dir_).rc, 0) << status();

  // A restarted master: the new master rebuilds the same model.
  int pid = recoverydPid(m);
  ASSERT_GT(pid, 0);
  for (int node = 1; node <= kNodes; ++node) lengths[node - 1] = trace(node).size();
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(eventually([&] { return recoverydPid(m) != 0 && recoverydPid(m) != pid; }, 60000)) << status();
  int next = 0;
  ASSERT_TRUE(eventually([&] {
    next = master();
    return next != 0 && trace(next).find(rebuilt, lengths[next - 1]) != std::string::npos;
  }, 60000)) << status();
  EXPECT_TRUE(rebuiltWith(next, 6, lengths[next - 1])) << modelOf(next);
}

// A policy defined through the daemons, which replicate it into every registry, and its master
// going: whichever way it goes, the daemon that becomes master rebuilds the policy from its own
// registry.
class ReplicatedPolicyDomain : public PolicyDomain {
 protected:
  // The group web with two test resources fixed on node on, defined on a node other than the
  // master; returns once every node lists both managed resources.
  void definePolicy(int on) {
    std::vector<std::string> id = attrValues(
        rmc(1, "list NRV.PeerNode -s 'Name==\"node" + std::to_string(on) + "\"' NodeIDs").out, "NodeIDs");
    ASSERT_EQ(id.size(), 1u);
    const int other = master() == 3 ? 2 : 3;
    ASSERT_EQ(rmc(other, "define NRV.ResourceGroup Name=web").rc, 0);
    for (const std::string name : {"t1", "t2"}) {
      ASSERT_EQ(rmc(1, "define NRV.Test Name=" + name + " TimeToStart=1 TimeToStop=1 'NodeIDs=" + id[0] + "'").rc, 0);
      std::vector<std::string> h =
          attrValues(rmc(1, "list NRV.Test -s 'Name==\"" + name + "\"' ResourceHandle").out, "ResourceHandle");
      ASSERT_EQ(h.size(), 1u) << name;
      auto d = rmc(other, "define NRV.ManagedResource 'ManagedResource=\"" + h[0] + "\"' MemberOf=web");
      ASSERT_EQ(d.rc, 0) << d.out;
    }
    for (int node = 1; node <= kNodes; ++node) {
      ASSERT_TRUE(eventually([&] {
        return attrValues(rmc(node, "list NRV.ManagedResource MemberOf").out, "MemberOf").size() == 2;
      })) << node;
    }
  }
  // The master goes (its node down, else its recoveryd killed, which the supervisor starts
  // again); a daemon of another node becomes master, rebuilds both members and is in
  // configuration. The node comes back and the group forms again.
  void masterGoes(bool nodeDown) {
    const int m = master();
    ASSERT_NE(m, 0) << status();
    std::vector<size_t> lengths;
    for (int node = 1; node <= kNodes; ++node) lengths.push_back(trace(node).size());
    const int pid = recoverydPid(m);
    ASSERT_GT(pid, 0);
    if (nodeDown) {
      ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(m) + " down").rc, 0);
    } else {
      ::kill(pid, SIGKILL);
    }
    int next = 0;
    ASSERT_TRUE(eventually([&] {
      std::string all = status();
      for (int node = 1; node <= kNodes; ++node) {
        std::string s = zq::daemon::testing::recoverydStatus(all, node);
        if (node != m && zq::daemon::testing::statusMaster(s) == std::to_string(node)) next = node;
      }
      return next != 0 && trace(next).find("DROMA::verifyConfig() rebuild of the configuration", lengths[next - 1]) !=
                              std::string::npos;
    }, 60000)) << status();
    EXPECT_TRUE(rebuiltWith(next, 2, lengths[next - 1]))
        << "master " << m << " -> " << next << "\n" << modelOf(next) << trace(next).substr(lengths[next - 1]);
    EXPECT_TRUE(eventually([&] {
      return zq::daemon::testing::statusLine(zq::daemon::testing::recoverydStatus(status(), next), "In Config State") ==
             "TRUE";
    })) << statusOf(next);
    EXPECT_EQ(attrValues(rmc(next, "list NRV.ResourceGroup Name").out, "Name"), std::vector<std::string>{"web"});
    if (nodeDown) { ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(m) + " up").rc, 0); }
    EXPECT_TRUE(eventually([&] { return zq::daemon::testing::groupFormed(status(), {1, 2, 3}); }, 60000)) << status();
  }
};

TEST_F(ReplicatedPolicyDomain, ANewMasterRebuildsThePolicyTheGroupReplicated) {
  // The members run on a node that stays up.
  ASSERT_NO_FATAL_FAILURE(definePolicy(master() == 3 ? 2 : 3));
  {
    SCOPED_TRACE("the master's node down");
    ASSERT_NO_FATAL_FAILURE(masterGoes(true));
  }
  {
    SCOPED_TRACE("the master's recoveryd killed");
    ASSERT_NO_FATAL_FAILURE(masterGoes(false));
  }
}

// The members run on the master's node, which goes down: the new master rebuilds the policy
// with them offline (their node is gone), and their registrations serve once the node is back.
TEST_F(ReplicatedPolicyDomain, ANewMasterRebuildsAPolicyWhoseMembersRanOnTheLostNode) {
  ASSERT_NO_FATAL_FAILURE(definePolicy(master()));
  ASSERT_NO_FATAL_FAILURE(masterGoes(true));
}

// Time ten times slower than PolicyDomain's: the settle-down lasts 4 s.
class SlowPolicyDomain : public PolicyDomain {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start("5")); }
};

// A settle-down while a node is down, ended by another node leaving: no rebuild follows.
TEST_F(SlowPolicyDomain, ANodeLeavingCancelsTheSettleDown) {
  // The first configuration is complete: no settle-down of the first daemons is left.
  int first = master();
  ASSERT_TRUE(eventually([&] { return statusOf(first).find("In Config State      : TRUE") != std::string::npos; }, 60000))
      << status();
  // A node other than the master goes down (the master stays: no settle-down of the first
  // daemons); the two others' daemons start again and one of them becomes the master.
  const int down = first == 3 ? 2 : 3;
  std::vector<int> up;
  for (int node = 1; node <= kNodes; ++node) {
    if (node != down) up.push_back(node);
  }
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(down) + " down").rc, 0);
  std::vector<size_t> lengths;
  for (int node = 1; node <= kNodes; ++node) lengths.push_back(trace(node).size());
  ASSERT_NO_FATAL_FAILURE(restartDaemons(up));
  // The daemons killed may still have acted on each other's end (a new master rebuilding its
  // configuration) before their own kill took effect: only the new daemons' traces count.
  for (int node : up) {
    lengths[node - 1] = daemonStartedAfter(node, lengths[node - 1]);
    ASSERT_NE(lengths[node - 1], std::string::npos) << node << "\n" << status();
  }
  const std::string started = "settle-down started";
  int m = 0;
  ASSERT_TRUE(eventually([&] {
    for (int node : up) {
      if (trace(node).find(started, lengths[node - 1]) != std::string::npos) m = node;
    }
    return m != 0;
  }, 60000)) << status();
  int other = m == up[0] ? up[1] : up[0];
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(other) + " down").rc, 0);
  EXPECT_TRUE(eventually([&] { return trace(m).find("settle-down cancelled", lengths[m - 1]) != std::string::npos; }))
      << trace(m).substr(lengths[m - 1]);
  ::poll(nullptr, 0, 5000);  // longer than the settle-down would have lasted
  EXPECT_EQ(trace(m).find("DROMA::verifyConfig() rebuild of the configuration", lengths[m - 1]), std::string::npos)
      << trace(m).substr(lengths[m - 1]);
}

}  // namespace
