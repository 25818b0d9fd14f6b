// globalresd's monitor and health runs in a simulated domain of three nodes
// (application_domain_fixture.h): hanging commands, repeated starts of monitoring, queries
// nobody watches, health at both active versions, and the children of killed commands.
#include <string>
#include <vector>

#include "globalres/tests/application_domain_fixture.h"

namespace zq::domain::testing {
namespace {

class MonitorDomainTest : public GlobalresDomainTest {
 protected:
  // A monitor that counts its runs in "<name>.runs" and answers like monitor.sh.
  void SetUp() override {
    GlobalresDomainTest::SetUp();
    script("counted.sh", "echo run >> " + apps_ + "/$1.runs; test -f " + apps_ + "/$1.pid && exit 1; exit 2");
  }
  std::string counted(const std::string& name) { return quote("MonitorCommand=" + apps_ + "/counted.sh " + name); }
  size_t runs(const std::string& name) {
    std::string text = slurp(apps_ + "/" + name + ".runs");
    size_t n = 0;
    for (size_t p = text.find("run\n"); p != std::string::npos; p = text.find("run\n", p + 1)) ++n;
    return n;
  }
  std::string one(int node, const std::string& name, const std::string& attr) {
    auto v = attrValues(rmc(node, "list NRV.Application -s " + quote("Name == \"" + name + "\"") + " " + attr).out, attr);
    return v.size() == 1 ? v[0] : "(" + std::to_string(v.size()) + " values)";
  }
};

TEST_F(MonitorDomainTest, ARefreshDuringAHangingMonitorKeepsTheOthersMonitored) {
  // The daemon's clock runs 50 times faster: "tick" is monitored every 20 ms, "hang"'s monitor
  // is killed after 1 s, and its sleep would end by itself after 20 s.
  script("hang.sh", "exec sleep 1000");
  script("slowstart.sh", "exec sleep 1000");
  ASSERT_EQ(rmc(1, "define NRV.Application " + app("tick", fixedOn(1) + " MonitorCommandPeriod=1 " + counted("tick"))).rc, 0);
  ASSERT_EQ(rmc(1, "define NRV.Application " + app("hang", fixedOn(1) + " MonitorCommandTimeout=50 " +
                                                         quote("MonitorCommand=" + apps_ + "/hang.sh"))).rc, 0);
  ASSERT_EQ(rmc(1, "define NRV.Application " + app("slow", fixedOn(1) + " StartCommandTimeout=2 " +
                                                         quote("StartCommand=" + apps_ + "/slowstart.sh"))).rc, 0);
  std::string watch = watchInBackground(1, "NRV.Application", "Name == \"tick\" || Name == \"hang\"",
                                        "OpState != OpState@P", 50, "OpState");
  ASSERT_TRUE(eventually([&] { return runs("tick") >= 3; }));
  // Refreshes while hang's monitor sleeps (the first one starts a run if none is under way):
  // a run is due while one is under way.
  for (int k = 0; k < 2; ++k) {
    RunResult refresh = rmc(1, "action NRV.Application -s 'Name == \"hang\"' refreshOpState");
    EXPECT_EQ(refresh.rc, 0) << refresh.out;
    ::poll(nullptr, 0, 100);
  }
  size_t before = runs("tick");
  EXPECT_TRUE(eventually([&] { return runs("tick") >= before + 10; }, 5000)) << runs("tick") - before;
  // The time-outs still fire: the hanging monitor is killed and logged, and a start that hangs
  // is answered with its time-out.
  EXPECT_TRUE(eventually([&] { return errorLog(1).find("monitor command timed out") != std::string::npos; }, 5000))
      << errorLog(1);
  RunResult online = run("timeout 10 " + tools_ + "zqrmc -n 1 online NRV.Application -s 'Name == \"slow\"'");
  EXPECT_NE(online.out.find("2661-017"), std::string::npos) << online.out;
  // The refreshed resource goes on being monitored: its next run is killed again.
  size_t logged = 0;
  std::string log = errorLog(1);
  for (size_t p = log.find("monitor command timed out"); p != std::string::npos;
       p = log.find("monitor command timed out", p + 1))
    ++logged;
  EXPECT_TRUE(eventually([&] {
    std::string now = errorLog(1);
    size_t n = 0;
    for (size_t p = now.find("monitor command timed out"); p != std::string::npos;
         p = now.find("monitor command timed out", p + 1))
      ++n;
    return n > logged;
  }, 10000)) << errorLog(1);
  stopWatch(watch);
}

TEST_F(MonitorDomainTest, AHangingMonitorHoldsUpNoOtherApplicationsCommandsOrReads) {
  // Nobody watches either resource, so every read runs its monitor: "hang"'s runs until its
  // time-out (20 s here). Calls on "tick" and the refresh of "hang" must not wait for it.
  script("hang.sh", "exec sleep 1000");
  ASSERT_EQ(rmc(1, "define NRV.Application " + app("tick", fixedOn(1) + " MonitorCommandPeriod=1")).rc, 0);
  ASSERT_EQ(rmc(1, "define NRV.Application " + app("hang", fixedOn(1) + " MonitorCommandTimeout=1000 " +
                                                         quote("MonitorCommand=" + apps_ + "/hang.sh"))).rc, 0);
  // Each call within 3 s, far below the hanging monitor's time-out (the machine may be loaded).
  auto timed = [&](const std::string& args, const std::string& what) {
    env::MonoTime t0 = env::realMonoNow();
    RunResult r = rmc(1, args);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(env::realMonoNow() - t0).count();
    EXPECT_EQ(r.rc, 0) << what << ": " << r.out;
    EXPECT_LT(took, 3000) << what;
    return r;
  };
  timed("action NRV.Application -s 'Name == \"hang\"' refreshOpState", "refresh of hang");
  timed("online NRV.Application -s 'Name == \"tick\"'", "online of tick");
  EXPECT_TRUE(eventually([&] { return one(1, "tick", "OpState") == "1"; }, 5000)) << one(1, "tick", "OpState");
  for (int k = 0; k < 3; ++k) {
    RunResult r = timed("list NRV.Application -s 'Name == \"tick\"' OpState", "read of tick");
    EXPECT_EQ(attrValues(r.out, "OpState"), std::vector<std::string>{"1"}) << r.out;
  }
}

TEST_F(MonitorDomainTest, RepeatedStartsKeepOneMonitorChain) {
  // A period of 3000 s (a minute here): after its first run the chain runs no more during the
  // test, so every further run comes from another start of monitoring.
  ASSERT_EQ(rmc(1, "define NRV.Application " + app("flo")).rc, 0);
  ASSERT_NO_FATAL_FAILURE(defineSeen(1, app("solo", fixedOn(2) + " MonitorCommandPeriod=3000 " + counted("solo")), "solo", 2));
  std::string watch = watchInBackground(2, "NRV.Application", "Name == \"solo\"", "OpState != OpState@P", 10, "OpState");
  // (The registration's own first query may have run it once more.)
  ASSERT_TRUE(eventually([&] { return runs("solo") >= 1; }));
  ::poll(nullptr, 0, 300);
  size_t base = runs("solo");
  // Lists on the resource's own node redirect to other nodes, which has the domain ask for the
  // watches again.
  for (int k = 0; k < 3; ++k) {
    RunResult l = rmc(2, "list NRV.Application OpState");
    EXPECT_EQ(l.rc, 0) << l.out;
    ::poll(nullptr, 0, 300);
  }
  EXPECT_EQ(runs("solo"), base);
  // A refresh runs it once more and the chain goes on alone.
  ASSERT_EQ(rmc(2, "action NRV.Application -s 'Name == \"solo\"' refreshOpState").rc, 0);
  EXPECT_TRUE(eventually([&] { return runs("solo") == base + 1; }));
  ::poll(nullptr, 0, 500);
  EXPECT_EQ(runs("solo"), base + 1);
  stopWatch(watch);
}

TEST_F(MonitorDomainTest, QueriesNobodyWatchesRunTheMonitorOnce) {
  script("health.sh", "exit 42");
  // At the first active version and at 2.2.0.0 (where a start leaves the state pending online
  // until the monitor says online).
  for (const std::string version : {"", "2.2.0.0"}) {
    std::string name = "q" + std::to_string(version.size());
    if (!version.empty()) {
      ASSERT_EQ(rmc(1, "set-class NRV.DROMAControl ActiveVersion=" + version).rc, 0);
    }
    ASSERT_NO_FATAL_FAILURE(defineSeen(1, app(name, fixedOn(1) + " MonitorCommandPeriod=1 " + counted(name) + " " +
                                                        quote("HealthCommand=" + apps_ + "/health.sh")),
                                       name, 3));
    EXPECT_EQ(one(1, name, "OpState"), "2") << version;
    RunResult on = rmc(1, "online NRV.Application -s " + quote("Name == \"" + name + "\""));
    ASSERT_EQ(on.rc, 0) << on.out;
    // From its own node and from another one (the owner answers).
    EXPECT_EQ(one(1, name, "OpState"), "1") << version;
    EXPECT_EQ(one(3, name, "OpState"), "1") << version;
    EXPECT_EQ(one(2, name, "HealthState"), "42") << version;
    // Each query ran the monitor once and stopped it again.
    size_t after = runs(name);
    ::poll(nullptr, 0, 300);
    EXPECT_EQ(runs(name), after) << version;
    ASSERT_EQ(rmc(2, "offline NRV.Application -s " + quote("Name == \"" + name + "\"")).rc, 0);
    EXPECT_EQ(one(2, name, "OpState"), "2") << version;
    EXPECT_EQ(one(1, name, "HealthState"), "0") << version;
  }
}

TEST_F(MonitorDomainTest, AQueryNobodyWatchesDuringAStartAnswersTheStatePending) {
  // At 2.2.0.0 a start leaves its resource pending online until the monitor says online: a query
  // while the start runs gets that state, not the monitor's reading of an instance not up yet.
  ASSERT_EQ(rmc(1, "set-class NRV.DROMAControl ActiveVersion=2.2.0.0").rc, 0);
  script("slow.sh", "sleep 2; echo $$ > " + apps_ + "/$1.pid");
  ASSERT_NO_FATAL_FAILURE(defineSeen(1, app("slowq", fixedOn(1) + " StartCommandTimeout=500 " + counted("slowq") + " " +
                                                           quote("StartCommand=" + apps_ + "/slow.sh slowq")),
                                     "slowq", 1));
  EXPECT_EQ(one(1, "slowq", "OpState"), "2");
  run("(timeout 20 " + tools_ + "zqrmc -n 1 online NRV.Application -s 'Name == \"slowq\"' > /dev/null 2>&1 &)");
  std::string seen;
  EXPECT_TRUE(eventually([&] { return (seen = one(1, "slowq", "OpState")) == "5"; }, 1500)) << seen;
  EXPECT_TRUE(eventually([&] { return one(1, "slowq", "OpState") == "1"; }));
}

TEST_F(MonitorDomainTest, GoingOfflineClearsHealthAtBothVersions) {
  // Each node's globalresd says the version it works at, and when that changes.
  auto trace = [&](int node) { return slurp(dir_ + "/nodes/" + std::to_string(node) + "/root/var/zq/log/globalresd.trace"); };
  for (int node = 1; node <= 3; ++node) {
    EXPECT_NE(trace(node).find("ActiveDromaVersion: works at active version (until NRV.DROMAControl reports another) 1.1.0.0"),
              std::string::npos)
        << node;
  }
  for (const std::string version : {"", "2.2.0.0"}) {
    std::string name = "h" + std::to_string(version.size());
    if (!version.empty()) {
      ASSERT_EQ(rmc(1, "set-class NRV.DROMAControl ActiveVersion=" + version).rc, 0);
      EXPECT_TRUE(eventually([&] { return trace(2).find("active version now " + version) != std::string::npos; }));
    }
    ASSERT_NO_FATAL_FAILURE(defineSeen(1, app(name, fixedOn(2)), name, 2));
    std::string sel = "Name == \"" + name + "\"";
    std::string watch = watchInBackground(2, "NRV.Application", sel, "HealthState != HealthState@P", 50,
                                          "HealthState HealthMessage OpState");
    ASSERT_EQ(rmc(2, "online NRV.Application -s " + quote(sel)).rc, 0);
    ASSERT_TRUE(eventually([&] { return one(2, name, "OpState") == "1"; })) << version;
    RunResult krt = rmc(1, "action NRV.Application -s " + quote(sel) + " SendKRTevent " +
                               quote("KRTevent=C1;severity=FATAL;msg=down;END"));
    ASSERT_EQ(krt.rc, 0) << krt.out;
    EXPECT_EQ(one(2, name, "HealthState"), "8192") << version;
    RunResult off = rmc(2, "offline NRV.Application -s " + quote(sel));
    ASSERT_EQ(off.rc, 0) << version << ": " << off.out;
    EXPECT_TRUE(eventually([&] { return one(2, name, "OpState") == "2"; })) << version;
    EXPECT_TRUE(eventually([&] { return one(2, name, "HealthState") == "0" && one(2, name, "HealthMessage") == ""; }))
        << version << ": " << one(2, name, "HealthState") << "/" << one(2, name, "HealthMessage");
    stopWatch(watch);
  }
}

}  // namespace
}  // namespace zq::domain::testing
