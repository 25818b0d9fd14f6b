// Test support of the domain tests of floating resources: a simulated domain of three nodes
// (recoveryd and testresd on each, the logic deck installed), the daemon group's master, group g
// holding the floating NRV.Test f with constituents on chosen nodes, and where f runs.
// Threads: the test's thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "daemon/tests/daemon_domain.h"
#include "daemon/tests/deck_install.h"
#include "daemon/tests/group_status.h"

namespace zq::deck::testing {

using zq::domain::testing::eventually;
using zq::domain::testing::run;

inline constexpr const char* kGroup = "'Name==\"g\"'";
// Time-outs for an application's scripts: the class's own 5 s are 100 ms of real time at the
// domain's time scale, less than a shell that forks may take on a loaded machine, and a command
// killed at its time-out fails the start or stop the test orders.
inline constexpr const char* kCommandTimeouts = " StartCommandTimeout=250 StopCommandTimeout=250 MonitorCommandTimeout=100";

class FloatingDomain : public zq::daemon::testing::DaemonDomain {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepareFolder());
    auto c = run(tools_ + "zqdomain create " + dir_ + " --nodes 3 --name d52 --rm " +
                 zq::domain::testing::quote(built("testres/testresd")) + extraRms() + " --rm " +
                 zq::domain::testing::quote(built("daemon/recoveryd")));
    ASSERT_EQ(c.rc, 0) << c.out;
    zq::daemon::testing::installDeck(zq::domain::testing::buildDir(), dir_, 3);
    ASSERT_NO_FATAL_FAILURE(prepareNodes());
    ASSERT_NO_FATAL_FAILURE(startCreated());
    for (int k = 1; k <= 3; ++k) {
      std::vector<std::string> id =
          attrValues(rmc(1, "list NRV.PeerNode -s 'Name==\"node" + std::to_string(k) + "\"' NodeIDs").out, "NodeIDs");
      ASSERT_EQ(id.size(), 1u);
      ids_[k] = id[0].substr(1, id[0].size() - 2);  // "{id}"
    }
  }

  // Files a test puts under the nodes' install roots before the domain starts.
  virtual void prepareNodes() {}
  // Makes the folder and writes the executable scripts into it (name, body), each after head.
  static void writeScripts(const std::string& folder, const std::string& head,
                           const std::vector<std::pair<std::string, std::string>>& scripts) {
    ::mkdir(folder.c_str(), 0755);
    for (const auto& [name, body] : scripts) {
      const std::string path = folder + "/" + name;
      std::ofstream(path) << head << body;
      ::chmod(path.c_str(), 0755);
    }
  }
  // Further resource managers of every node (" --rm PROGRAM" each).
  virtual std::string extraRms() { return ""; }

  // The part of a status text about node k (a node that is down keeps its last status text).
  static std::string nodePart(const std::string& status, int k) {
    const std::string head = "node " + std::to_string(k) + " ";
    size_t from = status.find("\n" + head);
    if (from == std::string::npos) return "";
    size_t to = status.find("\nnode ", from + 1);
    return status.substr(from, to == std::string::npos ? std::string::npos : to - from);
  }
  // The pid of a program of node k (0: not running).
  int pidOf(int k, const std::string& program) {
    const std::string part = nodePart(domain("status " + dir_).out, k);
    std::smatch m;
    return std::regex_search(part, m, std::regex("rm \\S*" + program + " running pid ([0-9]+)")) ? std::stoi(m[1]) : 0;
  }
  // The master's node number as the daemon of every node up names it, once each of them is in
  // configuration with one configuration version; 0 until then.
  int master(const std::set<int>& up) {
    int m = 0;
    eventually([&] {
      const std::string s = domain("status " + dir_).out;
      std::set<std::string> masters, cvns;
      for (int k : up) {
        const std::string part = nodePart(s, k);
        std::smatch named, cvn;
        if (part.find("In Config State      : TRUE") == std::string::npos ||
            !std::regex_search(part, named, std::regex("Master Node Name +: \\S+ \\(node number = ([0-9]+)\\)")) ||
            !std::regex_search(part, cvn, std::regex("Our CVN +: *([0-9]+)"))) {
          return false;
        }
        masters.insert(named[1]);
        cvns.insert(cvn[1]);
      }
      m = masters.size() == 1 && cvns.size() == 1 && up.count(std::stoi(*masters.begin())) ? std::stoi(*masters.begin()) : 0;
      return m != 0;
    }, 120000);
    return m;
  }

  // The nodes other than k.
  static std::vector<int> nodesBut(int k) {
    std::vector<int> others;
    for (int n = 1; n <= 3; ++n) {
      if (n != k) others.push_back(n);
    }
    return others;
  }

  // Group g holding the floating resource f, whose constituents are on the nodes given; defined
  // on node ask (0: the group and the managed resource on node 2, f on node 1).
  void defineFloating(const std::vector<int>& nodes, int ask = 0) {
    const int one = ask != 0 ? ask : 1, two = ask != 0 ? ask : 2;
    ASSERT_TRUE(eventually([&] { return rmc(two, "define NRV.ResourceGroup Name=g").rc == 0; }, 60000));
    std::string list;
    for (int k : nodes) list += (list.empty() ? "" : ",") + ids_[k];
    auto d = rmc(one, "define NRV.Test Name=f ResourceType=1 TimeToStart=2 TimeToStop=2 'NodeIDs={" + list + "}'");
    ASSERT_EQ(d.rc, 0) << d.out;
    ASSERT_NO_FATAL_FAILURE(addToGroup(one, two, "NRV.Test", "f", 1));
  }
  // The resource name of class cls and ResourceType type, listed on node at, made a member of g
  // on node ask.
  void addToGroup(int at, int ask, const std::string& cls, const std::string& name, int type) {
    std::vector<std::string> h = attrValues(
        rmc(at, "list " + cls + " -s 'Name==\"" + name + "\" && ResourceType==" + std::to_string(type) + "' ResourceHandle")
            .out,
        "ResourceHandle");
    ASSERT_EQ(h.size(), 1u);
    auto m = rmc(ask, "define NRV.ManagedResource 'ManagedResource=\"" + h[0] + "\"' MemberOf=g");
    ASSERT_EQ(m.rc, 0) << m.out;
  }
  // Group g (defined on node 2) holding the NRV.Application name (defined on node 1, run by the
  // test's user) of ResourceType type with kCommandTimeouts and the further attributes args.
  void defineApplication(const std::string& name, int type, const std::string& args) {
    ASSERT_TRUE(eventually([&] { return rmc(2, "define NRV.ResourceGroup Name=g").rc == 0; }, 60000));
    const std::string kind = " ResourceType=" + std::to_string(type);
    auto app = rmc(1, "define NRV.Application Name=" + name + kind + " UserName=" + user() + kCommandTimeouts + " " + args);
    ASSERT_EQ(app.rc, 0) << app.out;
    ASSERT_NO_FATAL_FAILURE(addToGroup(1, 2, "NRV.Application", name, type));
  }
  // The name of the user the test runs as.
  static std::string user() {
    const std::string u = run("id -un").out;
    return u.substr(0, u.find('\n'));
  }
  void setOnline(int ask) { ASSERT_EQ(rmc(ask, std::string("set NRV.ResourceGroup -s ") + kGroup + " NominalState=0").rc, 0); }

  // The selection of f's constituent on node k.
  std::string constituentOn(int k) { return "-s 'Name==\"f\" && ResourceType==0 && NodeIDs==" + ids_[k] + "'"; }
  // The OpState of f's constituent on each node that lists one, asked on node ask.
  std::map<int, std::string> constituents(int ask) { return constituents(ask, "NRV.Test", "f"); }
  // The same of the floating resource of the class and name.
  std::map<int, std::string> constituents(int ask, const std::string& cls, const std::string& name) {
    auto out = rmc(ask, "list " + cls + " -s 'Name==\"" + name + "\" && ResourceType==0' NodeIDs OpState").out;
    return zq::daemon::testing::statesByNode(attrValues(out, "NodeIDs"), attrValues(out, "OpState"), ids_);
  }
  std::string groupState(int ask) {
    std::vector<std::string> v = attrValues(rmc(ask, std::string("list NRV.ResourceGroup -s ") + kGroup + " OpState").out, "OpState");
    return v.empty() ? "" : v[0];
  }
  // g's OpState and each of f's constituents' as node ask reads them ("5; node 1: 2, node 2: 5"):
  // whether a constituent runs that the group does not show, or none was started.
  std::string placement(int ask) {
    std::string text = groupState(ask) + ";";
    for (const auto& [k, state] : constituents(ask)) text += " node " + std::to_string(k) + ": " + state + ",";
    text.pop_back();
    return text;
  }

  // Follows f (asked on node ask) until exactly one constituent is online, on a node other than
  // not, and g is online; that node (0: it did not happen). Two online constituents fail the test.
  int onlineElsewhere(int ask, int notOn, int ms) {
    int on = 0;
    eventually([&] {
      std::map<int, std::string> states = constituents(ask);
      std::vector<int> online;
      for (auto& [k, s] : states) {
        if (s == "1") online.push_back(k);
      }
      EXPECT_LE(online.size(), 1u) << "f online on two nodes";
      on = online.size() == 1 && online[0] != notOn && groupState(ask) == "1" ? online[0] : 0;
      return on != 0;
    }, ms);
    return on;
  }

  std::map<int, std::string> ids_;  // node number -> node id
};

}  // namespace zq::deck::testing
