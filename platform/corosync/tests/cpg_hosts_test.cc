// Group services and quorum on Corosync across three namespace hosts: a program per host joins
// a provider group through the CPG replica, a proposal commits on all, a late joiner gets the
// group's state, a killed host is a failure leave on the others, and a host cut off loses
// quorum while the other two keep it and rejoins when its link comes back, and with two_node set
// either of two hosts alone stays quorate.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "platform/cu/env.h"
#include "testing/hosts/hosts.h"

namespace zq {
namespace {

using testing::NamespaceHosts;

// Generous: corosync's token timeout and membership changes take seconds on a loaded machine.
constexpr auto kBound = std::chrono::seconds(90);

class CpgHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = NamespaceHosts::skipReason();
    if (!why.empty()) GTEST_SKIP() << why;
  }

  // Waits until a line of the host's member log matches `pattern`, after `after` lines.
  static bool awaitLine(NamespaceHosts& hosts, int host, const std::string& pattern, size_t after = 0) {
    std::regex re(pattern);
    env::MonoTime end = env::monoNow() + kBound;
    while (env::monoNow() < end) {
      if (findLine(hosts, host, re, after) != std::string::npos) return true;
      env::sleepFor(std::chrono::milliseconds(100));
    }
    std::string logs;
    for (int h = 1; h <= 3 && !NamespaceHosts::read(hosts.log(h, "member.log")).empty(); ++h) logs += "-- host " + std::to_string(h) + ":\n" + NamespaceHosts::read(hosts.log(h, "member.log"));
    ADD_FAILURE() << "host " << host << " never logged /" << pattern << "/:\n" << logs;
    return false;
  }
  // The index of the first matching line at or after line `after`, npos if none.
  static size_t findLine(NamespaceHosts& hosts, int host, const std::regex& re, size_t after = 0) {
    std::istringstream in(NamespaceHosts::read(hosts.log(host, "member.log")));
    std::string line;
    for (size_t k = 0; std::getline(in, line); ++k) {
      if (k >= after && std::regex_search(line, re)) return k;
    }
    return std::string::npos;
  }
  static size_t lines(NamespaceHosts& hosts, int host) {
    std::string s = NamespaceHosts::read(hosts.log(host, "member.log"));
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
  }

  static void member(NamespaceHosts& hosts, int host, std::vector<std::string> args = {}) {
    args.insert(args.begin(), ZQ_CPG_MEMBER);
    ASSERT_TRUE(hosts.spawn(host, "member.log", args));
  }
  // Starts the members of hosts 1..n one at a time, each once the one before it is in, so that
  // the group's order is theirs (joins at once collide and are retried in any order).
  static void joinInOrder(NamespaceHosts& hosts, int n, const std::map<int, std::vector<std::string>>& args = {}) {
    std::string current;
    for (int h = 1; h <= n; ++h) {
      auto a = args.find(h);
      ASSERT_NO_FATAL_FAILURE(member(hosts, h, a == args.end() ? std::vector<std::string>{} : a->second));
      current += (h > 1 ? "," : "") + std::to_string(h);
      ASSERT_TRUE(awaitLine(hosts, h, "APPROVED_NOTIFICATION HA_GS_JOIN changing=" + std::to_string(h) + " current=" + current + " "));
    }
  }
};

TEST_F(CpgHosts, AProposalCommitsOnAllALateJoinerGetsTheStateAndAKilledHostIsAFailureLeave) {
  NamespaceHosts hosts(ZQ_HOSTS_SCRIPT, 3);
  ASSERT_TRUE(hosts.ok()) << hosts.dir();
  ASSERT_NO_FATAL_FAILURE(joinInOrder(hosts, 2, {{2, {"--propose", "v1", "--members", "3"}}}));
  ASSERT_TRUE(awaitLine(hosts, 1, "APPROVED_NOTIFICATION HA_GS_JOIN changing=2 current=1,2 "));
  // Host 3 joins a group that has members already: it must be given their state.
  member(hosts, 3);
  for (int h : {1, 2, 3}) {
    ASSERT_TRUE(awaitLine(hosts, h, "APPROVED_NOTIFICATION HA_GS_STATE_VALUE_CHANGE changing= current=1,2,3 state=v1"));
  }
  EXPECT_NE(findLine(hosts, 3, std::regex("APPROVED_NOTIFICATION HA_GS_JOIN changing=3 current=1,2,3 ")), std::string::npos);

  ASSERT_TRUE(hosts.kill(1));
  for (int h : {2, 3}) {
    ASSERT_TRUE(awaitLine(hosts, h, "APPROVED_NOTIFICATION HA_GS_FAILURE_LEAVE changing=1 current=2,3 "));
  }
}

TEST_F(CpgHosts, AHostCutOffLosesQuorumWhileTheOthersKeepItAndRejoinsTheirGroupWhenItsLinkComesBack) {
  NamespaceHosts hosts(ZQ_HOSTS_SCRIPT, 3);
  ASSERT_TRUE(hosts.ok()) << hosts.dir();
  ASSERT_NO_FATAL_FAILURE(joinInOrder(hosts, 3));
  for (int h : {1, 2, 3}) {
    ASSERT_TRUE(awaitLine(hosts, h, "current=1,2,3 "));
    ASSERT_TRUE(awaitLine(hosts, h, "^QUORATE 1"));
  }
  size_t before2 = lines(hosts, 2);
  ASSERT_TRUE(hosts.cut(1));
  ASSERT_TRUE(awaitLine(hosts, 1, "^QUORATE 0 up=1$"));
  ASSERT_TRUE(awaitLine(hosts, 1, "APPROVED_NOTIFICATION HA_GS_FAILURE_LEAVE changing=[23] "));
  for (int h : {2, 3}) {
    ASSERT_TRUE(awaitLine(hosts, h, "^QUORATE 1 up=2,3$"));
    ASSERT_TRUE(awaitLine(hosts, h, "APPROVED_NOTIFICATION HA_GS_FAILURE_LEAVE changing=1 current=2,3 "));
  }
  EXPECT_EQ(findLine(hosts, 2, std::regex("^QUORATE 0"), before2), std::string::npos);

  // The link comes back: host 1's part (the smaller) gives up its group state, its client meets
  // group services anew and joins the others' group.
  size_t before1 = lines(hosts, 1);
  ASSERT_TRUE(hosts.mend(1));
  ASSERT_TRUE(awaitLine(hosts, 1, "^DROPPED ", before1));
  for (int h : {1, 2, 3}) {
    ASSERT_TRUE(awaitLine(hosts, h, "APPROVED_NOTIFICATION HA_GS_JOIN changing=1 current=2,3,1 "));
  }
  ASSERT_TRUE(awaitLine(hosts, 1, "^QUORATE 1 up=1,2,3$", before1));
}

// corosync.conf's two_node (with its implied wait_for_all) is votequorum's to apply: once both
// were seen, either host alone keeps quorum.
TEST_F(CpgHosts, WithTwoNodeSetEitherHostAloneStaysQuorate) {
  NamespaceHosts hosts(ZQ_HOSTS_SCRIPT, 2, {"two_node: 1"});
  ASSERT_TRUE(hosts.ok()) << hosts.dir();
  ASSERT_NO_FATAL_FAILURE(joinInOrder(hosts, 2));
  for (int h : {1, 2}) {
    ASSERT_TRUE(awaitLine(hosts, h, "current=1,2 "));
    ASSERT_TRUE(awaitLine(hosts, h, "^QUORATE 1"));
  }
  size_t before[3] = {0, lines(hosts, 1), lines(hosts, 2)};
  ASSERT_TRUE(hosts.cut(2));
  ASSERT_TRUE(awaitLine(hosts, 1, "APPROVED_NOTIFICATION HA_GS_FAILURE_LEAVE changing=2 current=1 ", before[1]));
  ASSERT_TRUE(awaitLine(hosts, 2, "APPROVED_NOTIFICATION HA_GS_FAILURE_LEAVE changing=1 current=2 ", before[2]));
  for (int h : {1, 2}) {
    ASSERT_TRUE(awaitLine(hosts, h, "^QUORATE 1 up=" + std::to_string(h) + "$", before[h]));
    EXPECT_EQ(findLine(hosts, h, std::regex("^QUORATE 0"), before[h]), std::string::npos) << h;
  }
}

}  // namespace
}  // namespace zq
