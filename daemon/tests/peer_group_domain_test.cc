// The daemon group of recoveryd in a simulated domain (real processes, time 50 times faster): one
// master and one configuration version on every node, updates replicated from any node, a master
// lost while a node applies an update, a node that catches up when it joins, an apply that fails,
// a node expelled for voting past the time limit (and stopped by its deactivate command), a
// registry damaged while its daemon runs (met in a change, or by a new master), one that cannot be
// written at a restart, a daemon expelled or killed while changes stream (it catches up and the
// next change succeeds at once), and eight nodes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "daemon/tests/group_status.h"
#include "daemon/tests/deck_install.h"
#include "platform/domain/tests/domain_fixture.h"
#include "platform/sr/sr_block.h"

namespace {

using zq::domain::testing::eventually;
using zq::domain::testing::run;

class PeerGroupDomain : public zq::domain::testing::DomainFixture {
 protected:
  // nodes nodes with testresd and recoveryd; the logic deck installed on each, as an installation
  // has it. Returns once the group has formed: every daemon in configuration under one master.
  void startGroup(int nodes) {
    ASSERT_NO_FATAL_FAILURE(prepareFolder());
    nodes_ = nodes;
    std::string names;
    for (int n = 1; n <= nodes; ++n) names += (n > 1 ? "," : "") + std::string("127.0.0.") + std::to_string(n);
    auto c = run(tools_ + "zqdomain create " + dir_ + " --nodes " + std::to_string(nodes) + " --name c1 --node-names " +
                 names + " --rm " + zq::domain::testing::quote(built("testres/testresd")) + " --rm " +
                 zq::domain::testing::quote(built("daemon/recoveryd")));
    ASSERT_EQ(c.rc, 0) << c.out;
    zq::daemon::testing::installDeck(zq::domain::testing::buildDir(), dir_, nodes);
    ASSERT_NO_FATAL_FAILURE(startCreated());
    ASSERT_TRUE(eventually([&] { return formed(); }, 60000)) << domain("status " + dir_).out;
  }
  std::string root(int node) { return dir_ + "/nodes/" + std::to_string(node) + "/root"; }
  // The status text of node's recoveryd ("" when it is not running).
  std::string status(int node) { return zq::daemon::testing::recoverydStatus(domain("status " + dir_).out, node); }
  static std::string line(const std::string& status, const std::string& name) {
    return zq::daemon::testing::statusLine(status, name);
  }
  // The master's node number on node ("" when not known), and node's CVN.
  std::string masterOf(int node) { return zq::daemon::testing::statusMaster(status(node)); }
  std::string cvnOf(int node) { return line(status(node), "Our CVN"); }
  // Every node in up (none: all) runs a daemon in configuration, with one master and one CVN.
  bool formed(std::set<int> up = {}) {
    if (up.empty()) {
      for (int n = 1; n <= nodes_; ++n) up.insert(n);
    }
    return zq::daemon::testing::groupFormed(domain("status " + dir_).out, up);
  }
  int master() { return std::stoi(masterOf(1).empty() ? masterOf(2) : masterOf(1)); }
  // Every node of up shows CVN cvn (the decimal part of the line).
  bool allAt(const std::set<int>& up, unsigned long long cvn) {
    for (int n : up) {
      if (cvnOf(n).rfind(std::to_string(cvn) + " ", 0) != 0) return false;
    }
    return true;
  }
  unsigned long long cvn(int node) { return std::stoull(cvnOf(node)); }
  // Defines a resource group on node; its result.
  zq::domain::testing::RunResult define(int node, const std::string& name) {
    return rmc(node, "define NRV.ResourceGroup Name=" + name);
  }
  std::vector<std::string> groups(int node) {
    return attrValues(rmc(node, "list NRV.ResourceGroup Name").out, "Name");
  }
  std::string traces(int node) {
    const std::string trace = root(node) + "/var/zq/c1/log/mc/NRV.Tavelun/trace";
    return slurp(trace + ".1") + slurp(trace);
  }
  std::string errorLog(int node) { return slurp(root(node) + "/var/zq/log/error_log"); }
  void setFault(int node, const std::string& text) {
    std::ofstream(root(node) + "/var/zq/c1/registry/faults") << text;
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::string registryFolder(int node) { return root(node) + "/var/zq/c1/registry"; }
  // Makes the registry folder of node and its files refuse writes, or take them again: for root,
  // whom permissions do not stop, with the immutable attribute. False when that is not possible.
  bool setWritable(int node, bool writable) {
    const std::string folder = registryFolder(node);
    if (::geteuid() == 0) {
      return run(std::string("chattr ") + (writable ? "-i " : "+i ") + folder + "/* " + folder).rc == 0;
    }
    return run("chmod " + std::string(writable ? "u+w " : "a-w ") + folder + "/* " + folder).rc == 0;
  }
  // Overwrites the node's registry files, as they stand, with random bytes.
  void damageRegistry(int node) {
    std::mt19937 random(67);
    for (const char* file : {"/registry.db", "/registry.db-wal"}) {
      const std::string path = registryFolder(node) + file;
      const auto size = std::filesystem::file_size(path);
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      for (uintmax_t k = 0; k < size; ++k) f.put(static_cast<char>(random()));
    }
  }
  size_t setAside(int node) {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(registryFolder(node))) {
      const std::string name = e.path().filename().string();
      n += name.rfind("registry.db.damaged-", 0) == 0 && name.find("-wal") == std::string::npos &&
                   name.find("-shm") == std::string::npos
               ? 1
               : 0;
    }
    return n;
  }
  void TearDown() override {
    for (int n : unwritable_) setWritable(n, true);
    DomainFixture::TearDown();
  }

  int nodes_ = 0;
  std::set<int> unwritable_;
};

TEST_F(PeerGroupDomain, ThreeNodesFormOneGroupAndADefineAnywhereCommitsEverywhere) {
  startGroup(3);
  const int m = master();
  EXPECT_EQ(count(traces(m), "WE ARE the >>>>> MASTER <<<<<"), 1u);
  for (int n = 1; n <= 3; ++n) {
    if (n != m) {
      EXPECT_EQ(count(traces(n), "WE ARE the >>>>> MASTER <<<<<"), 0u) << n;
    }
  }
  const unsigned long long start = cvn(1);
  const int other = m == 1 ? 2 : 1;
  auto r = define(other, "web");
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(eventually([&] { return groups(3) == std::vector<std::string>{"web"}; })) << rmc(3, "list NRV.ResourceGroup").out;
  EXPECT_TRUE(eventually([&] { return allAt({1, 2, 3}, start + 1); })) << domain("status " + dir_).out;
}

TEST_F(PeerGroupDomain, AMasterLostWhileANodeAppliesLeavesOneVersionAndANewMaster) {
  startGroup(3);
  const int m = master();
  const int slow = m == 2 ? 3 : 2;
  const int third = 6 - m - slow;
  const unsigned long long start = cvn(third);
  // The slow node and the master itself apply late: the master goes before it has voted.
  setFault(slow, "apply delay 100\n");
  setFault(m, "apply delay 100\n");
  std::string defineOut = dir_ + "/define.out";
  run("(" + tools_ + "zqrmc -n " + std::to_string(third) + " define NRV.ResourceGroup Name=web > " + defineOut +
      " 2>&1; echo \"rc=$?\" >> " + defineOut + ") &");
  // The define's block is in its phase (the master's clock travels in MESSAGE protocols too).
  const std::string applying = "DROMA::processMsg() SENDDELTAS_MSG from node " + std::to_string(m);
  ASSERT_TRUE(eventually([&] { return traces(slow).find(applying) != std::string::npos; })) << traces(slow);
  ASSERT_TRUE(eventually([&] { return traces(m).find(applying) != std::string::npos; })) << traces(m);
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(m) + " down").rc, 0);
  // The protocol is rejected: both back out, and hold one version under a new master. The client
  // hears that its master went down, or, when its own node's daemon held the request and became the
  // master, the define is carried out once more; a client told of a lost master cannot know which
  // (its request may have been carried out all the same). Either way the nodes agree on one version.
  ASSERT_TRUE(eventually([&] { return formed({slow, third}); }, 30000)) << domain("status " + dir_).out;
  ASSERT_TRUE(eventually([&] { return slurp(defineOut).find("rc=") != std::string::npos; }, 30000));
  // The version every node of up holds with its policy (start without the group, start + 1 with
  // it), or 0 while they differ.
  auto agreedVersion = [&](const std::set<int>& up) -> unsigned long long {
    for (unsigned long long v : {start, start + 1}) {
      const auto policy = v == start ? std::vector<std::string>{} : std::vector<std::string>{"web"};
      bool all = allAt(up, v);
      for (int n : up) all = all && groups(n) == policy;
      if (all) return v;
    }
    return 0;
  };
  unsigned long long agreed = 0;
  EXPECT_TRUE(eventually([&] { return (agreed = agreedVersion({slow, third})) != 0; }))
      << domain("status " + dir_).out << slurp(defineOut);
  if (slurp(defineOut).find("rc=0") != std::string::npos) {
    EXPECT_EQ(agreed, start + 1) << slurp(defineOut);
  }
  const int next = std::stoi(masterOf(slow));
  EXPECT_NE(next, m);
  EXPECT_NE(errorLog(next).find("Master has left, this node is now the master."), std::string::npos) << errorLog(next);
  const int notNext = next == slow ? third : slow;
  EXPECT_NE(errorLog(notNext).find("Master has left, a new master has taken over."), std::string::npos)
      << errorLog(notNext);
  // The old master comes back and joins: with the version it left with it has nothing to take
  // over; the define, when it was not carried out, is tried again and commits.
  std::filesystem::remove(root(slow) + "/var/zq/c1/registry/faults");
  std::filesystem::remove(root(m) + "/var/zq/c1/registry/faults");
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(m) + " up").rc, 0);
  ASSERT_TRUE(eventually([&] { return formed(); }, 60000)) << domain("status " + dir_).out;
  ASSERT_TRUE(eventually([&] { return (agreed = agreedVersion({1, 2, 3})) != 0; })) << domain("status " + dir_).out;
  if (agreed == start) {
    EXPECT_EQ(traces(m).find("SENDCONFIG_MSG"), std::string::npos);  // nothing to transfer
    ASSERT_TRUE(eventually([&] { return define(third, "web").rc == 0; }, 30000)) << slurp(defineOut);
  }
  EXPECT_TRUE(eventually([&] { return agreedVersion({1, 2, 3}) == start + 1; })) << domain("status " + dir_).out;
}

TEST_F(PeerGroupDomain, ANodeThatWasDownCatchesUpWhenItJoinsAndKeepsItsPreviousConfiguration) {
  startGroup(3);
  const int m = master();
  const int late = m == 3 ? 2 : 3;
  const unsigned long long before = cvn(late);
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(late) + " down").rc, 0);
  std::set<int> up = {1, 2, 3};
  up.erase(late);
  ASSERT_TRUE(eventually([&] { return formed(up); }, 30000)) << domain("status " + dir_).out;
  for (int k = 0; k < 20; ++k) {
    auto r = define(m, "group" + std::to_string(k));
    ASSERT_EQ(r.rc, 0) << k << r.out;
  }
  ASSERT_TRUE(eventually([&] { return allAt(up, before + 20); })) << domain("status " + dir_).out;
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(late) + " up").rc, 0);
  ASSERT_TRUE(eventually([&] { return formed(); }, 60000)) << domain("status " + dir_).out;
  EXPECT_TRUE(allAt({1, 2, 3}, before + 20));
  EXPECT_NE(traces(late).find("SENDCONFIG_MSG"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return groups(late).size() == 20; })) << groups(late).size();
  // Its previous configuration, under the name of its version (low word, then high word).
  const std::string saved = root(late) + "/var/zq/c1/log/mc/NRV.Tavelun/oldConfig." +
                            std::to_string(before & 0xffffffffu) + std::to_string(before >> 32);
  const std::string block = slurp(saved);
  ASSERT_FALSE(block.empty()) << saved;
  zq::sr::Block b = zq::sr::decodeBlock(block.data(), block.size());
  EXPECT_EQ(b.kind, zq::sr::BlockKind::FULL);
  EXPECT_EQ(b.targetVersion, before);
}

TEST_F(PeerGroupDomain, ANodeThatCannotApplyAnUpdateMakesEveryNodeBackItOut) {
  startGroup(3);
  const int m = master();
  const int failing = m == 3 ? 2 : 3;
  const unsigned long long start = cvn(m);
  setFault(failing, "apply fail\n");
  auto r = define(m, "web");
  EXPECT_NE(r.rc, 0);
  EXPECT_NE(r.out.find("2621-008"), std::string::npos) << r.out;
  EXPECT_NE(traces(m).find("CONFIG SYNCH FAILED for NODE= " + std::to_string(failing)), std::string::npos);
  EXPECT_TRUE(eventually([&] { return allAt({1, 2, 3}, start); })) << domain("status " + dir_).out;
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(groups(n).empty()) << n;
}

TEST_F(PeerGroupDomain, ANodeLateBeyondTheTimeLimitIsExpelledAndTheMasterGoesOn) {
  startGroup(3);
  const int m = master();
  const int late = m == 3 ? 2 : 3;
  const int third = 6 - m - late;
  const unsigned long long start = cvn(m);
  // The late node votes only after the protocol's time limit (180 s): the master expels it
  // while the define's protocol ends.
  setFault(late, "apply delay 400\n");
  auto r = define(m, "web");
  EXPECT_NE(r.rc, 0) << r.out;
  ASSERT_TRUE(eventually([&] { return count(traces(m), "MEMBER LEAVING id=" + std::to_string(late)) > 0; }, 30000))
      << traces(m);
  std::filesystem::remove(root(late) + "/var/zq/c1/registry/faults");
  // The late node's vote is void; the group services run its deactivate command, which stops it
  // for a restart, unless it learns of its expulsion first and restarts as an expelled daemon does.
  EXPECT_TRUE(eventually([&] {
    return slurp(dir_ + "/nodes/" + std::to_string(late) + "/log/deactivate.out").find("stopvelmar: node") !=
           std::string::npos;
  })) << slurp(dir_ + "/zqdomaind.log");
  EXPECT_TRUE(eventually([&] {
    const std::string log = errorLog(late);
    return log.find("Received an EXPEL-PROTOCOL") != std::string::npos ||
           log.find("daemon stopped by SRC command") != std::string::npos;
  })) << errorLog(late);
  EXPECT_EQ(count(traces(late), "unrecoverable error code (5)"), 0u);
  // The master and the third node stay up; the expelled node comes back and the group forms again.
  ASSERT_TRUE(eventually([&] { return formed(); }, 60000)) << domain("status " + dir_).out;
  for (int n : {m, third}) {
    EXPECT_EQ(count(traces(n), "die(): DROMA is exiting"), 0u) << n << traces(n);
  }
  EXPECT_EQ(count(slurp(dir_ + "/zqdomaind.log"), "node " + std::to_string(m) + ": recoveryd ended"), 0u);
  EXPECT_TRUE(allAt({1, 2, 3}, start)) << domain("status " + dir_).out;
  ASSERT_TRUE(eventually([&] { return define(m, "web").rc == 0; }, 30000));
  EXPECT_TRUE(eventually([&] { return allAt({1, 2, 3}, start + 1); })) << domain("status " + dir_).out;
}

TEST_F(PeerGroupDomain, ARegistryDamagedWhileItsDaemonRunsIsSetAsideAndRebuiltFromTheOtherNodes) {
  startGroup(3);
  const int m = master();
  const int victim = m == 3 ? 2 : 3;
  ASSERT_EQ(define(m, "web").rc, 0);
  ASSERT_TRUE(eventually([&] { return groups(victim) == std::vector<std::string>{"web"}; }));
  damageRegistry(victim);
  // The damaged node meets the damage in the next change's block: it does not hold the change back
  // (it leaves the group and takes the configuration of the others when it comes back).
  auto r = define(m, "after");
  ASSERT_EQ(r.rc, 0) << r.out << traces(victim);
  const std::string file = registryFolder(victim) + "/registry.db";
  EXPECT_TRUE(eventually([&] { return errorLog(victim).find("its registry " + file + " is damaged") != std::string::npos; }))
      << errorLog(victim);
  EXPECT_EQ(setAside(victim), 1u);
  // It comes back with the configuration of the others, the change made meanwhile included.
  ASSERT_TRUE(eventually([&] { return formed(); }, 60000)) << domain("status " + dir_).out;
  EXPECT_TRUE(eventually([&] { return groups(victim) == std::vector<std::string>{"after", "web"} ||
                                      groups(victim) == std::vector<std::string>{"web", "after"}; }))
      << rmc(victim, "list NRV.ResourceGroup Name").out;
  EXPECT_TRUE(eventually([&] { return allAt({1, 2, 3}, cvn(m)); })) << domain("status " + dir_).out;
}

// A new master that meets its damaged registry as it rebuilds the configuration leaves the group
// for that registry as any daemon does (the failed rebuild does not end the thread that runs the
// leave), and comes back with the configuration of the other node.
TEST_F(PeerGroupDomain, ANewMasterThatMeetsItsDamagedRegistryLeavesForItAndComesBack) {
  startGroup(3);
  const int m = master();
  const int last = m == 3 ? 2 : 3;
  const int next = 6 - m - last;
  ASSERT_EQ(define(m, "web").rc, 0);
  // last joins again after next: next is the one that takes over from m.
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(last) + " down").rc, 0);
  ASSERT_TRUE(eventually([&] { return formed({m, next}); }, 30000)) << domain("status " + dir_).out;
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(last) + " up").rc, 0);
  ASSERT_TRUE(eventually([&] { return formed(); }, 60000)) << domain("status " + dir_).out;
  ASSERT_TRUE(eventually([&] { return groups(last) == std::vector<std::string>{"web"}; }));
  damageRegistry(next);
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(m) + " down").rc, 0);
  const std::string file = registryFolder(next) + "/registry.db";
  EXPECT_TRUE(eventually([&] { return errorLog(next).find("its registry " + file + " is damaged") != std::string::npos; },
                         30000))
      << errorLog(next) << traces(next);
  ASSERT_TRUE(eventually([&] { return formed({next, last}); }, 60000)) << domain("status " + dir_).out;
  EXPECT_TRUE(eventually([&] { return groups(next) == std::vector<std::string>{"web"}; }))
      << rmc(next, "list NRV.ResourceGroup Name").out;
  auto r = define(next, "after");
  EXPECT_EQ(r.rc, 0) << r.out;
}

TEST_F(PeerGroupDomain, ARegistryThatCannotBeWrittenKeepsItsDaemonOutOfTheGroupUntilItCan) {
  startGroup(3);
  const int m = master();
  const int victim = m == 3 ? 2 : 3;
  const int third = 6 - m - victim;
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(victim) + " down").rc, 0);
  ASSERT_TRUE(eventually([&] { return formed({m, third}); }, 30000)) << domain("status " + dir_).out;
  unwritable_.insert(victim);
  if (!setWritable(victim, false)) GTEST_SKIP() << "the registry folder cannot be made read-only here";
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(victim) + " up").rc, 0);
  ASSERT_TRUE(eventually([&] { return errorLog(victim).find("does not join its group while its registry") != std::string::npos; }))
      << errorLog(victim) << traces(victim);
  EXPECT_TRUE(formed({m, third})) << domain("status " + dir_).out;
  auto r = define(m, "web");
  EXPECT_EQ(r.rc, 0) << r.out;
  // Writable again: it joins on its next try and takes the configuration, without a restart.
  ASSERT_TRUE(setWritable(victim, true));
  unwritable_.erase(victim);
  ASSERT_TRUE(eventually([&] { return formed(); }, 60000)) << domain("status " + dir_).out;
  EXPECT_TRUE(eventually([&] { return groups(victim) == std::vector<std::string>{"web"}; }));
  EXPECT_EQ(errorLog(victim).find("daemon is exiting: its registry"), std::string::npos) << errorLog(victim);
}

// How a daemon leaves the group while defines stream to the master: the master or a member stopped
// (SIGSTOP) until the group expels it, then let go (it ends itself, or is stopped, and comes back),
// or a member killed.
struct Departure {
  const char* name;
  bool master;
  int signal;
};

class ExpelledUnderChanges : public PeerGroupDomain, public ::testing::WithParamInterface<Departure> {
 protected:
  int recoverydPid(int node) {
    std::smatch m;
    const std::string s = domain("status " + dir_).out;
    const std::regex pid("node " + std::to_string(node) + " [^\n]*\n(?:  rm [^\n]*\n)*?  rm recoveryd running pid ([0-9]+)");
    return std::regex_search(s, m, pid) ? std::stoi(m[1]) : 0;
  }
};

// Once the daemon is back, a define made at once succeeds, and every node holds one version with
// every group that was defined.
TEST_P(ExpelledUnderChanges, TheDaemonCatchesUpAndTheNextChangeSucceedsAtOnce) {
  startGroup(3);
  const int m = master();
  const int victim = GetParam().master ? m : (m == 3 ? 2 : 3);
  const int ask = victim == 1 ? 2 : 1;  // never the victim
  const int pid = recoverydPid(victim);
  ASSERT_NE(pid, 0);
  const std::string stop = dir_ + "/stop-load", log = dir_ + "/load.log";
  run("(k=0; while [ ! -f " + stop + " ]; do k=$((k+1)); timeout -k 5 120 " + tools_ + "zqrmc -n " +
      std::to_string(ask) + " define NRV.ResourceGroup Name=load$k > /dev/null 2>&1; echo \"load$k $?\" >> " + log +
      "; done; echo done >> " + log + ") > /dev/null 2>&1 &");
  ASSERT_TRUE(eventually([&] { return count(slurp(log), " 0\n") >= 3; }, 30000)) << slurp(log);
  ASSERT_EQ(::kill(pid, GetParam().signal), 0);
  const bool left = eventually([&] { return count(traces(ask), "MEMBER LEAVING id=" + std::to_string(victim)) > 0; }, 120000);
  if (GetParam().signal == SIGSTOP) ::kill(pid, SIGCONT);
  ASSERT_TRUE(left) << traces(ask);
  ASSERT_TRUE(eventually([&] { return recoverydPid(victim) != 0 && recoverydPid(victim) != pid; }, 120000))
      << domain("status " + dir_).out;
  auto r = define(ask, "after");
  EXPECT_EQ(r.rc, 0) << r.out;
  std::ofstream(stop) << "";
  ASSERT_TRUE(eventually([&] { return slurp(log).find("done") != std::string::npos; }, 150000)) << slurp(log);
  ASSERT_TRUE(eventually([&] { return formed(); }, 120000)) << domain("status " + dir_).out;
  auto again = define(ask, "again");
  EXPECT_EQ(again.rc, 0) << again.out;
  std::vector<std::string> names;
  ASSERT_TRUE(eventually([&] {
    names = groups(ask);
    return std::find(names.begin(), names.end(), "again") != names.end();
  })) << names.size();
  std::sort(names.begin(), names.end());
  for (int n = 1; n <= 3; ++n) {
    std::vector<std::string> here;
    EXPECT_TRUE(eventually([&] {
      here = groups(n);
      std::sort(here.begin(), here.end());
      return here == names;
    })) << "node " << n << " holds " << here.size() << " groups of " << names.size();
  }
  EXPECT_TRUE(eventually([&] { return allAt({1, 2, 3}, cvn(ask)); })) << domain("status " + dir_).out;
}

INSTANTIATE_TEST_SUITE_P(Departures, ExpelledUnderChanges,
                         ::testing::Values(Departure{"MemberStopped", false, SIGSTOP},
                                           Departure{"MasterStopped", true, SIGSTOP},
                                           Departure{"MemberKilled", false, SIGKILL}),
                         [](const ::testing::TestParamInfo<Departure>& i) { return std::string(i.param.name); });

TEST_F(PeerGroupDomain, EightNodesCommitAnUpdateWithOneVersion) {
  startGroup(8);
  const unsigned long long start = cvn(1);
  const int m = master();
  auto r = define(m == 8 ? 7 : 8, "web");
  ASSERT_EQ(r.rc, 0) << r.out;
  std::set<int> all;
  for (int n = 1; n <= 8; ++n) all.insert(n);
  EXPECT_TRUE(eventually([&] { return allAt(all, start + 1); })) << domain("status " + dir_).out;
}

}  // namespace
