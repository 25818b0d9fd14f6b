// zqrmc status as an administrator uses it, in a domain of three nodes: the domain, the group g
// and its floating member f with the node it runs on, before and after f's node is lost; its JSON
// form read by a script; and `status --watch` in a terminal (a tmux session) redrawn during the
// failover, its screen captured as a person would see it.
#include <algorithm>
#include <regex>
#include <sstream>
#include <string>

#include "daemon/bridge/deck/tests/floating_domain.h"

namespace {

using zq::deck::testing::eventually;
using zq::deck::testing::FloatingDomain;
using zq::domain::testing::run;

class StatusDomain : public FloatingDomain {
 protected:
  std::string status(int ask, const std::string& options = "") {
    return run("timeout -k 5 60 " + tools_ + "zqrmc -n " + std::to_string(ask) + " status " + options + " 2>&1").out;
  }
  // The line of the member f in a status screen.
  static std::string memberLine(const std::string& screen) {
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("  f ", 0) == 0) return line;
    }
    return "";
  }
  static bool fits(const std::string& screen) {
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);) {
      if (line.size() > 80) return false;
    }
    return true;
  }
  bool tmux() { return run("command -v tmux >/dev/null").rc == 0; }
  std::string pane() { return run("tmux -L " + socket_ + " capture-pane -p -t status 2>&1").out; }
  void TearDown() override {
    if (!socket_.empty()) run("tmux -L " + socket_ + " kill-server >/dev/null 2>&1");
    FloatingDomain::TearDown();
  }
  std::string socket_;
};

// `zqdomain start --wait` returned (the fixture's set-up): every daemon has its part in the
// daemon group's configuration, so a definition on any node is taken at once, not refused as
// too early.
TEST_F(StatusDomain, DefinitionsAreTakenAtOnceAfterTheStartsWait) {
  for (int k = 1; k <= 3; ++k) {
    auto r = rmc(k, "define NRV.ResourceGroup Name=early" + std::to_string(k));
    EXPECT_EQ(r.rc, 0) << "node " << k << ": " << r.out;
  }
  const std::string status = domain("status " + dir_).out;
  EXPECT_NE(status.find("read first the error log"), std::string::npos) << status;
  EXPECT_NE(slurp(dir_ + "/nodes/1/log/recoveryd.out").find("recoveryd: messages in " + dir_ + "/nodes/1/root/var/zq/log/error_log"),
            std::string::npos) << slurp(dir_ + "/nodes/1/log/recoveryd.out");
}

TEST_F(StatusDomain, ShowsWhereTheGroupRunsBeforeAndAfterAFailoverAndRedrawsInATerminal) {
  const int m = master({1, 2, 3});
  ASSERT_NE(m, 0);
  ASSERT_NO_FATAL_FAILURE(defineFloating(nodesBut(m)));
  ASSERT_NO_FATAL_FAILURE(setOnline(m));
  const int first = onlineElsewhere(m, 0, 90000);
  ASSERT_NE(first, 0) << groupState(m);
  const std::string firstNode = "node" + std::to_string(first);

  std::string screen;
  ASSERT_TRUE(eventually([&] {
    screen = status(m);
    return memberLine(screen).find("Online") != std::string::npos;
  }, 30000)) << screen;
  EXPECT_NE(screen.find("Domain d52   has quorum   master node" + std::to_string(m)), std::string::npos) << screen;
  EXPECT_NE(screen.find("automation on"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Nodes: node1 up, node2 up, node3 up"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\ng                         group        Online          Online\n"), std::string::npos) << screen;
  EXPECT_NE(memberLine(screen).find("Test         Online          " + firstNode), std::string::npos) << screen;
  EXPECT_TRUE(fits(screen)) << screen;
  EXPECT_EQ(screen.find('\033'), std::string::npos) << "colours without a terminal";
  // The diagnostics say the state first, and the history when each step was taken.
  const std::string diag = rmc(m, "diag g --history").out;
  EXPECT_EQ(diag.rfind("g: Online (Available), nominal Online (Nominal State: Online)\n", 0), 0u) << diag;
  EXPECT_TRUE(std::regex_search(diag, std::regex("\n  20[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9:.]{12} UTC  work item [0-9]+")))
      << diag;

  // A script reads the same from the JSON form.
  auto json = run("timeout -k 5 60 " + tools_ + "zqrmc -n " + std::to_string(m) +
                  " status --json | python3 -c 'import json,sys; s=json.load(sys.stdin); g=s[\"groups\"][0]; "
                  "print(s[\"cluster\"], g[\"name\"], g[\"state\"], g[\"members\"][0][\"nodes\"][0])'");
  EXPECT_EQ(json.out, "d52 g Online " + firstNode + "\n") << json.out;

  if (tmux()) {
    socket_ = "zqstatus" + std::to_string(::getpid());
    ASSERT_EQ(run("tmux -L " + socket_ + " new-session -d -s status -x 100 -y 30 'env ZQ_DOMAIN=" + dir_ + " " + tools_ +
                  "zqrmc -n " + std::to_string(m) + " status --watch'").rc, 0);
    ASSERT_TRUE(eventually([&] { return memberLine(pane()).find(firstNode) != std::string::npos; }, 30000)) << pane();
  } else {
    std::fprintf(stderr, "tmux is not installed: the terminal check is skipped\n");
  }

  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(first) + " down").rc, 0);
  const int second = onlineElsewhere(m, first, 120000);
  ASSERT_NE(second, 0) << groupState(m);
  const std::string secondNode = "node" + std::to_string(second);
  ASSERT_TRUE(eventually([&] { return memberLine(status(m)).find(secondNode) != std::string::npos; }, 30000))
      << status(m);
  screen = status(m);
  EXPECT_NE(screen.find(firstNode + " down"), std::string::npos) << screen;
  EXPECT_EQ(memberLine(screen).find(firstNode), std::string::npos) << screen;
  if (!socket_.empty()) {
    // Redrawn by the events of the failover, with nothing typed.
    EXPECT_TRUE(eventually([&] {
      const std::string p = pane();
      return memberLine(p).find(secondNode) != std::string::npos && p.find(firstNode + " down") != std::string::npos;
    }, 30000)) << pane();
  }
}

// The operator verbs drive the automation as their words say, each printing what it did or the
// daemon's refusal with its number; enumerations and nodes are given by name.
TEST_F(StatusDomain, OperatorVerbsRequestMoveLockExcludeAndResetInTheAdministratorsWords) {
  const int m = master({1, 2, 3});
  ASSERT_NE(m, 0);
  ASSERT_NO_FATAL_FAILURE(raiseActiveVersion(m));
  const std::vector<int> nodes = nodesBut(m);
  ASSERT_NO_FATAL_FAILURE(defineFloating(nodes));
  ASSERT_EQ(rmc(m, "set NRV.ResourceGroup -s 'Name==\"g\"' NominalState=online").rc, 0);
  const int first = onlineElsewhere(m, 0, 90000);
  ASSERT_NE(first, 0) << groupState(m);
  const int other = first == nodes[0] ? nodes[1] : nodes[0];
  auto verb = [&](const std::string& words) { return rmc(m, words); };
  auto says = [&](const std::string& words, const std::string& text) {
    auto r = verb(words);
    EXPECT_EQ(r.rc, 0) << words << "\n" << r.out;
    EXPECT_NE(r.out.find(text), std::string::npos) << words << "\n" << r.out;
  };

  says("request g offline", "requested offline of g (priority 0)");
  EXPECT_TRUE(eventually([&] { return groupState(m) == "2"; }, 60000)) << groupState(m);
  EXPECT_NE(status(m).find("  request: Offline (Operator)\n"), std::string::npos) << status(m);
  says("cancel g", "cancelled the request on g");
  EXPECT_EQ(onlineElsewhere(m, 0, 60000), first);

  says("request g move --to node" + std::to_string(other), "requested move of g to node" + std::to_string(other));
  EXPECT_EQ(onlineElsewhere(m, first, 60000), other);
  says("lock g", "locked g");
  says("unlock g", "unlocked g");

  // Excluded, its node is left; included again, the node may take it back.
  says("exclude node" + std::to_string(other), "excluded node" + std::to_string(other) + " (1 node excluded now)");
  EXPECT_EQ(onlineElsewhere(m, other, 60000), first);
  EXPECT_NE(status(m).find("node" + std::to_string(other) + " up excluded"), std::string::npos) << status(m);
  says("include node" + std::to_string(other), "included node" + std::to_string(other) + " (0 nodes excluded now)");
  says("reset f", "reset NRV.Test f");

  // Refusals: the daemon's, with its message number; the tool's, naming what is wrong.
  auto self = verb("relate f DependsOn f");
  EXPECT_EQ(self.rc, 1) << self.out;
  EXPECT_NE(self.out.find("2621-"), std::string::npos) << self.out;
  struct Bad {
    const char* words;
    const char* says;
  } bad[] = {
      {"relate f Likes f", "\"Likes\" is not a relationship (one of None, Collocated,"},
      {"request g sideways", "\"sideways\" is not one of online, offline, move"},
      {"request nosuch online", "no NRV.ResourceGroup is named nosuch"},
      {"exclude node9", "no node is named node9"},
      {"reset nosuch", "nosuch names no resource"},
      {"set NRV.ResourceGroup -s 'Name==\"g\"' NominalState=Sideways",
       "\"Sideways\" is not a value of NominalState (one of Online, Offline, or a number)"},
  };
  for (const Bad& b : bad) {
    auto r = verb(b.words);
    EXPECT_NE(r.rc, 0) << b.words;
    EXPECT_NE(r.out.find(b.says), std::string::npos) << b.words << "\n" << r.out;
  }
  ASSERT_EQ(rmc(m, "set NRV.ResourceGroup -s 'Name==\"g\"' NominalState=Offline").rc, 0);
  EXPECT_TRUE(eventually([&] { return groupState(m) == "2"; }, 60000)) << groupState(m);

  // A member of a group (a class without Name) is changed and removed by a selection on it.
  auto mandatory = rmc(m, "set NRV.ManagedResource -s 'MemberOf==\"g\"' Mandatory=0");
  EXPECT_EQ(mandatory.rc, 0) << mandatory.out;
  EXPECT_EQ(attrValues(rmc(m, "list NRV.ManagedResource -s 'MemberOf==\"g\"' Mandatory").out, "Mandatory"),
            std::vector<std::string>{"0"});
  auto removed = rmc(m, "undefine NRV.ManagedResource -s 'MemberOf==\"g\"'");
  EXPECT_EQ(removed.rc, 0) << removed.out;
  EXPECT_TRUE(eventually([&] { return rmc(m, "list NRV.ManagedResource").out.find("MemberOf") == std::string::npos; },
                         30000));
}

}  // namespace
