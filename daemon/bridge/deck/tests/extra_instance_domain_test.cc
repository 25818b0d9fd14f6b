// A floating application whose monitor says online wherever one instance runs (it checks a pid
// file all nodes share, a common mistake), in a simulated domain of three nodes (recoveryd,
// testresd and globalresd on each): group g of the floating application f on nodes 1 and 2. Once
// f runs on one node, its instance on the other reads online too and is stopped, which takes the
// shared pid file away, so the chosen one is started again, and so on. Each instance's stops are
// counted until it is started: an instance is stopped at most the retry count (3) times in a
// row, then given up as failed with one message naming its node, and the chosen one runs on: no
// endless start and stop. (When the chosen one's start times out because the other's stop took
// the pid file from under it, the group moves to the other instance, whose start begins its
// count afresh; the first one is then the extra one.)
#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "daemon/bridge/deck/tests/floating_domain.h"

namespace {

using zq::deck::testing::eventually;
using zq::deck::testing::FloatingDomain;
using zq::domain::testing::quote;

constexpr size_t kRetryCount = 3;  // the control class's default

class ExtraInstanceDomain : public FloatingDomain {
 protected:
  std::string extraRms() override { return " --rm " + quote(built("globalres/globalresd")); }

  // Every start and stop adds a line, in order, to "commands" under the node's install root; the
  // pid file is the apps folder's, which every node sees.
  void prepareNodes() override {
    apps_ = dir_ + "/apps";
    const std::string root = "#!/bin/sh\nR=$(tr '\\0' '\\n' < /proc/$PPID/environ | sed -n 's/^ZQ_ROOT=//p')";
    const std::string pid = " \"" + apps_ + "/f.pid\"";
    writeScripts(apps_, root, {{"start.sh", "; echo start >> \"$R/commands\"; echo $$ >" + pid + "\n"},
                               {"stop.sh", "; echo stop >> \"$R/commands\"; rm -f" + pid + "\n"},
                               {"monitor.sh", "\ntest -f" + pid + " && exit 1; exit 2\n"}});
  }

  void definePolicy() {
    defineApplication("f", 1, "'NodeIDs={" + ids_[1] + "," + ids_[2] + "}' MonitorCommandPeriod=2 StartCommand=" +
                                  quote(apps_ + "/start.sh") + " StopCommand=" + quote(apps_ + "/stop.sh") +
                                  " MonitorCommand=" + quote(apps_ + "/monitor.sh"));
  }

  // The commands run on node k, in order.
  std::vector<std::string> commands(int k) {
    std::ifstream in(dir_ + "/nodes/" + std::to_string(k) + "/root/commands");
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // The most stops in a row (no start between them) among a node's commands.
  static size_t stopsInARow(const std::vector<std::string>& run) {
    size_t most = 0, now = 0;
    for (const std::string& c : run) {
      now = c == "stop" ? now + 1 : 0;
      most = std::max(most, now);
    }
    return most;
  }
  // Every node's commands, for a failure's message.
  std::string told() {
    std::string out;
    for (int k : {1, 2}) {
      out += "node " + std::to_string(k) + ":";
      for (const std::string& c : commands(k)) out += " " + c;
      out += "; ";
    }
    return out;
  }
  // The lines of node k's error log that hold text.
  size_t logged(int k, const std::string& text) {
    std::ifstream in(dir_ + "/nodes/" + std::to_string(k) + "/root/var/zq/log/error_log");
    size_t n = 0;
    for (std::string l; std::getline(in, l);) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  std::string apps_;
};

TEST_F(ExtraInstanceDomain, AFloatingApplicationOnlineOnTwoNodesIsStoppedAtMostRetryCountTimesThenGivenUp) {
  const int m = master({1, 2, 3});
  ASSERT_NE(m, 0);
  ASSERT_NO_FATAL_FAILURE(definePolicy());
  ASSERT_NO_FATAL_FAILURE(setOnline(2));
  const std::string said = "is online on more than one node";
  ASSERT_TRUE(eventually([&] { return logged(m, said) >= 1; }, 120000))
      << told() << "error log: " << slurp(dir_ + "/nodes/" + std::to_string(m) + "/root/var/zq/log/error_log");
  ASSERT_TRUE(eventually([&] { return groupState(2) == "1"; }, 60000)) << "g " << groupState(2);
  const std::vector<std::string> on1 = commands(1), on2 = commands(2);
  EXPECT_GE(std::count(on1.begin(), on1.end(), "stop") + std::count(on2.begin(), on2.end(), "stop"), 1) << told();
  for (const auto* run : {&on1, &on2}) EXPECT_LE(stopsInARow(*run), kRetryCount) << "a stop storm: " << told();
  // It stays given up: nothing more is stopped or started, the group stays online.
  for (int look = 0; look < 10; ++look) {
    zq::env::realSleepFor(std::chrono::milliseconds(1000));
    EXPECT_EQ(commands(1), on1) << told();
    EXPECT_EQ(commands(2), on2) << told();
    EXPECT_EQ(groupState(2), "1");
  }
  EXPECT_EQ(logged(m, said), 1u);
  std::ifstream in(dir_ + "/nodes/" + std::to_string(m) + "/root/var/zq/log/error_log");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The nodes named are those its instances run on as it is given up; the kept one may read offline
  // then (the given-up instance's stops took the pid file they share), so only the given-up
  // instance's own node is sure to be named.
  std::smatch given;
  ASSERT_TRUE(std::regex_search(text, given, std::regex("online on more than one node \\(([^)]*)\\): its instance on node (node[12])")))
      << text;
  EXPECT_NE(given[1].str().find(given[2].str()), std::string::npos) << text;
  // The given-up instance had its retry count of stops since its last start, the last it ran.
  const std::vector<std::string>& last = given[2].str() == "node1" ? on1 : on2;
  size_t trailing = 0;
  for (auto c = last.rbegin(); c != last.rend() && *c == "stop"; ++c) ++trailing;
  EXPECT_EQ(trailing, kRetryCount) << told();
}

}  // namespace
