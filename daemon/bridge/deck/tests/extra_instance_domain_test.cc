// A floating application whose monitor says online wherever one instance runs (it checks a pid
// file all nodes share, a common mistake), in a simulated domain of three nodes (recoveryd,
// testresd and globalresd on each): group g of the floating application f on nodes 1 and 2. Once
// f runs on one node, its instance on the other reads online too and is stopped, which takes the
// shared pid file away, so the chosen one is started again, and so on. The extra instance is
// stopped at most the retry count (3) times, then given up as failed with one message naming
// both nodes, and the chosen one runs on: no endless start and stop.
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

  // Every start and stop adds a line to "starts" or "stops" under the node's install root; the
  // pid file is the apps folder's, which every node sees.
  void prepareNodes() override {
    apps_ = dir_ + "/apps";
    const std::string root = "#!/bin/sh\nR=$(tr '\\0' '\\n' < /proc/$PPID/environ | sed -n 's/^ZQ_ROOT=//p')";
    const std::string pid = " \"" + apps_ + "/f.pid\"";
    writeScripts(apps_, root, {{"start.sh", "; echo start >> \"$R/starts\"; echo $$ >" + pid + "\n"},
                               {"stop.sh", "; echo stop >> \"$R/stops\"; rm -f" + pid + "\n"},
                               {"monitor.sh", "\ntest -f" + pid + " && exit 1; exit 2\n"}});
  }

  void definePolicy() {
    defineApplication("f", 1, "'NodeIDs={" + ids_[1] + "," + ids_[2] + "}' MonitorCommandPeriod=2 StartCommand=" +
                                  quote(apps_ + "/start.sh") + " StopCommand=" + quote(apps_ + "/stop.sh") +
                                  " MonitorCommand=" + quote(apps_ + "/monitor.sh"));
  }

  size_t lines(int k, const std::string& file) {
    std::ifstream in(dir_ + "/nodes/" + std::to_string(k) + "/root/" + file);
    size_t n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
  }
  size_t stops() { return lines(1, "stops") + lines(2, "stops"); }
  size_t starts() { return lines(1, "starts") + lines(2, "starts"); }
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
      << stops() << " stops, " << starts() << " starts; error log: " << slurp(dir_ + "/nodes/" + std::to_string(m) +
                                                                            "/root/var/zq/log/error_log");
  ASSERT_TRUE(eventually([&] { return groupState(2) == "1"; }, 60000)) << "g " << groupState(2);
  const size_t stopped = stops(), started = starts();
  EXPECT_GE(stopped, 1u);
  EXPECT_LE(stopped, kRetryCount) << "a stop storm";
  EXPECT_LE(started, kRetryCount + 1) << "a start storm";
  // It stays given up: nothing more is stopped or started, the group stays online.
  for (int look = 0; look < 10; ++look) {
    zq::env::realSleepFor(std::chrono::milliseconds(1000));
    EXPECT_EQ(stops(), stopped);
    EXPECT_EQ(starts(), started);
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
}

}  // namespace
