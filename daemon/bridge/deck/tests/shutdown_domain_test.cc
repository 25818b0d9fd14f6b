// The delayed shutdown in a simulated domain of three nodes (real processes: recoveryd and
// testresd on every node): group g holds the floating test resources app and db, app DependsOn
// db, and group h the fixed test resource solo. With everything online, ShutdownCluster (asked on
// a node other than the master) brings every resource offline, app before db, while the nominal
// states stay online; the cluster then reports itself empty (its history says so) and automation
// stops. Switching Automation off and on again brings everything back. The same under the second
// binder.
#include <map>
#include <string>
#include <vector>

#include "daemon/bridge/deck/tests/floating_domain.h"

namespace {

using zq::deck::testing::eventually;
using zq::deck::testing::FloatingDomain;

class ShutdownDomain : public FloatingDomain {
 protected:
  std::string handleOf(const std::string& cls, const std::string& select) {
    std::vector<std::string> h = attrValues(rmc(1, "list " + cls + " -s '" + select + "' ResourceHandle").out, "ResourceHandle");
    return h.size() == 1 ? h[0] : "";
  }
  // A test resource with constituents on the nodes given (one node: a fixed resource), managed in group.
  void managed(const std::string& name, const std::vector<int>& nodes, const std::string& group) {
    std::string list;
    for (int k : nodes) list += (list.empty() ? "" : ",") + ids_[k];
    const bool floating = nodes.size() > 1;
    auto d = rmc(1, "define NRV.Test Name=" + name + " ResourceType=" + (floating ? "1" : "0") +
                        " TimeToStart=2 TimeToStop=2 'NodeIDs={" + list + "}'");
    ASSERT_EQ(d.rc, 0) << d.out;
    const std::string h = handleOf("NRV.Test", "Name==\"" + name + "\" && ResourceType==" + (floating ? "1" : "0"));
    ASSERT_FALSE(h.empty());
    auto m = rmc(2, "define NRV.ManagedResource 'ManagedResource=\"" + h + "\"' MemberOf=" + group);
    ASSERT_EQ(m.rc, 0) << m.out;
  }
  // The OpState of each resource managed (floating ones as their aggregate).
  std::map<std::string, std::string> states() {
    std::map<std::string, std::string> s;
    const std::string out = rmc(1, "list NRV.Test -s 'ResourceType==1 || Name==\"solo\"' Name OpState").out;
    std::vector<std::string> names = attrValues(out, "Name"), ops = attrValues(out, "OpState");
    for (size_t i = 0; i < names.size() && i < ops.size(); ++i) s[names[i]] = ops[i];
    return s;
  }
  bool all(const std::string& state) {
    std::map<std::string, std::string> s = states();
    return s.size() == 3 && s["app"] == state && s["db"] == state && s["solo"] == state;
  }
  std::string clusterReport(int ask, const std::string& section = "") {
    return rmc(ask, "class-action NRV.DROMAControl velmardiag Resource=str:Cluster" + section).out;
  }
  void shutdownInReverseOrder(unsigned flags);
  void automation(int ask, int on) {
    ASSERT_EQ(rmc(ask, "set-class NRV.DROMAControl Automation=" + std::to_string(on)).rc, 0);
  }
};

// The whole shutdown, with the operational flags given first (0: the defaults).
void ShutdownDomain::shutdownInReverseOrder(unsigned flags) {
  const int m = master({1, 2, 3});
  ASSERT_NE(m, 0);
  const int ask = m == 1 ? 2 : 1;
  if (flags != 0) {
    ASSERT_TRUE(eventually([&] {
      return rmc(m, "set-class NRV.DROMAControl OperationalFlags=" + std::to_string(flags)).rc == 0;
    }, 60000));
  }
  ASSERT_TRUE(eventually([&] { return rmc(2, "define NRV.ResourceGroup Name=g").rc == 0; }, 60000));
  ASSERT_EQ(rmc(2, "define NRV.ResourceGroup Name=h").rc, 0);
  ASSERT_NO_FATAL_FAILURE(managed("db", {1, 2, 3}, "g"));
  ASSERT_NO_FATAL_FAILURE(managed("app", {1, 2, 3}, "g"));
  ASSERT_NO_FATAL_FAILURE(managed("solo", {ask}, "h"));
  auto r = rmc(2, "define NRV.ManagedRelationship Name=appOnDb 'Source=\"" +
                      handleOf("NRV.Test", "Name==\"app\" && ResourceType==1") + "\"' 'Target={\"" +
                      handleOf("NRV.Test", "Name==\"db\" && ResourceType==1") + "\"}' Relationship=7");
  ASSERT_EQ(r.rc, 0) << r.out;
  for (const char* group : {"g", "h"}) {
    ASSERT_EQ(rmc(2, std::string("set NRV.ResourceGroup -s 'Name==\"") + group + "\"' NominalState=0").rc, 0);
  }
  ASSERT_TRUE(eventually([&] { return all("1"); }, 90000)) << states()["app"] << states()["db"] << states()["solo"];

  // Every change of a constituent's (or solo's) OpState, in the order the domain delivers them.
  const std::string watch = watchInBackground(1, "NRV.Test", "ResourceType==0", "OpState != OpState@P", 1000, "Name NodeIDs OpState");
  auto sd = rmc(ask, "class-action NRV.DROMAControl ShutdownCluster");
  ASSERT_EQ(sd.rc, 0) << sd.out;
  EXPECT_TRUE(eventually([&] { return all("2"); }, 90000)) << states()["app"] << states()["db"] << states()["solo"];
  ASSERT_TRUE(eventually([&] { return clusterReport(ask).find("Empty (no active resources)") != std::string::npos; }, 60000))
      << clusterReport(ask);
  EXPECT_NE(clusterReport(ask).find("Not being automated!"), std::string::npos) << clusterReport(ask);
  // The Cluster's history tells it in the deck's words.
  EXPECT_NE(clusterReport(ask, "/hist").find("Delayed shutdown: nothing runs in the cluster"), std::string::npos)
      << clusterReport(ask, "/hist");
  stopWatch(watch);

  // On the node app and db ran on, app went offline before db was asked to stop.
  const std::string out = slurp(watch);
  const std::vector<std::string> names = attrValues(out, "Name"), nodes = attrValues(out, "NodeIDs"),
                                 ops = attrValues(out, "OpState");
  ASSERT_TRUE(names.size() == ops.size() && nodes.size() == ops.size()) << out;
  std::string on;  // the node app was online on when the watch began
  for (size_t i = 0; i < names.size() && on.empty(); ++i) {
    if (names[i] == "app" && ops[i] == "1") on = nodes[i];
  }
  ASSERT_FALSE(on.empty()) << out;
  int appOff = -1, dbStop = -1;
  for (size_t i = 0; i < names.size(); ++i) {
    if (nodes[i] != on) continue;
    if (names[i] == "app" && ops[i] == "2" && appOff < 0) appOff = static_cast<int>(i);
    if (names[i] == "db" && ops[i] != "1" && dbStop < 0) dbStop = static_cast<int>(i);
  }
  ASSERT_GE(appOff, 0) << out;
  ASSERT_GE(dbStop, 0) << out;
  EXPECT_LT(appOff, dbStop) << out;
  for (const char* group : {"g", "h"}) {
    EXPECT_EQ(attrValues(rmc(1, std::string("list NRV.ResourceGroup -s 'Name==\"") + group + "\"' NominalState").out,
                         "NominalState"),
              std::vector<std::string>{"0"});
  }

  // Automation off and on again: the nominal states hold once more.
  ASSERT_NO_FATAL_FAILURE(automation(ask, 0));
  ASSERT_NO_FATAL_FAILURE(automation(ask, 1));
  EXPECT_TRUE(eventually([&] { return all("1"); }, 90000)) << states()["app"] << states()["db"] << states()["solo"];
}

TEST_F(ShutdownDomain, EverythingGoesOfflineInReverseOrderThenAutomationStops) { shutdownInReverseOrder(0); }

// The default flags 0x3F04 with the bit of the second binder.
TEST_F(ShutdownDomain, UnderTheSecondBinderToo) { shutdownInReverseOrder(0x3F0C); }

}  // namespace
