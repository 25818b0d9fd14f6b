// recoveryd as a resource manager of a simulated domain, and outside of one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/classes/class_tables.h"
#include "daemon/tests/deck_install.h"
#include "daemon/tests/group_status.h"
#include "platform/domain/tests/domain_fixture.h"
#include "platform/rmc/domain_link.h"
#include "platform/rmc/protocol.h"
#include "testing/test_env.h"

namespace {

using zq::domain::testing::eventually;
using zq::domain::testing::run;

// The path is made absolute from the test's current directory, because the daemon is started
// through other programs that need not run in that directory.
std::string recoveryd() {
  return std::filesystem::absolute(zq::domain::testing::buildDir() + "/daemon/recoveryd").lexically_normal().string();
}

// A file that cannot be opened yields an empty string, not an error. A check inside eventually()
// can therefore read a log that does not exist yet and simply try again.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Both callers run this after "zqdomain create" and before "zqdomain start", so the deck is on
// every node before any daemon starts. Keep that order in a new test.
void installDeck(const std::string& dir, int nodes) {
  zq::daemon::testing::installDeck(zq::domain::testing::buildDir(), dir, nodes);
}

// A trace file: the daemon's main trace ("trace", where its diagnostics read it) or any other
// trace file of the node.
bool isTrace(const std::filesystem::directory_entry& e) {
  // The path "trace" has no extension, so it needs the comparison by name. trace_summary and
  // trace_pub match neither test: traces() leaves them out, and they are read through mcFile()
  // instead.
  return e.is_regular_file() && (e.path().extension() == ".trace" || e.path().filename() == "trace");
}

// dir_ and tools_ come from the base fixture and are set while a test starts its domain. The
// helpers below build their paths from dir_, so a test has to start its domain before it calls
// them.
class RecoverydDomain : public zq::domain::testing::DomainFixture {
 protected:
  void startWithRecoveryd(int nodes) {
    ::signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/zqrecXXXXXX";
    // mkdtemp writes the chosen name over the six X characters, which is why tmpl is a writable
    // array and dir_ is set only afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("ZQ_DOMAIN", dir_.c_str(), 1);
    ::setenv("ZQ_TIME_SCALE", "50", 1);
    // Normalizing keeps the slash at the end, so a program name can be appended to tools_
    // directly.
    tools_ = std::filesystem::absolute(zq::domain::testing::buildDir() + "/platform/domain/").lexically_normal().string();
    auto c = run(tools_ + "zqdomain create " + dir_ + " --nodes " + std::to_string(nodes) + " --name c1 --rm " +
                 zq::domain::testing::quote(recoveryd()));
    ASSERT_EQ(c.rc, 0) << c.out;
    installDeck(dir_, nodes);
    // This start has no --wait, unlike the one in the quorum test, so tests that begin here poll
    // with eventually() for whatever they need from a daemon.
    auto s = run(tools_ + "zqdomain start " + dir_);
    ASSERT_EQ(s.rc, 0) << s.out;
  }
  // The "c1" in this path is the domain name given to "zqdomain create --name"; the two have to
  // change together.
  std::string mcFile(int node, const char* name) {
    return dir_ + "/nodes/" + std::to_string(node) + "/root/var/zq/c1/log/mc/NRV.Tavelun/" + name;
  }
  // Every trace file of a node's daemons, concatenated.
  std::string traces(int node) {
    std::string all;
    std::string root = dir_ + "/nodes/" + std::to_string(node) + "/root";
    std::error_code ec;
    // With ec, a root that cannot be opened gives an empty range instead of an exception. The
    // order of the files is unspecified, so tests may look for a line or count it, but not rely on
    // the order of lines from different files.
    for (auto& e : std::filesystem::recursive_directory_iterator(root, ec)) {
      if (isTrace(e)) all += slurp(e.path().string());
    }
    return all;
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after the last match, so overlapping matches count too:
    // "aa" is found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(RecoverydDomain, StartsAsResourceManagerWithItsTraceFiles) {
  startWithRecoveryd(2);
  for (int node = 1; node <= 2; ++node) {
    for (const char* file : {"trace_summary", "trace_pub"}) {
      ASSERT_TRUE(eventually([&] { return std::filesystem::exists(mcFile(node, file)); }))
          << mcFile(node, file) << "\n" << domain("status " + dir_).out;
    }
    EXPECT_NE(slurp(mcFile(node, "trace_summary")).find("_KPZ:Audit"), std::string::npos);
    EXPECT_NE(slurp(mcFile(node, "trace_pub")).find("_KPZ:Publisher"), std::string::npos);
    EXPECT_EQ(slurp(mcFile(node, "trace_summary")).find("_KPZ:Publisher"), std::string::npos);
  }
  std::string answer;
  // The answer is kept outside the lambda so that a failure prints the last one received. The same
  // pattern is used for status in the other tests.
  ASSERT_TRUE(eventually([&] {
    answer = domain("daemon " + dir_ + " 1 NRV.Tavelun 776 0 0 x").out;
    return answer.find("Total entries in Managed Resource list 0") != std::string::npos;
  })) << answer;
  // The daemon that joined first is the master; the other refuses engine diagnostics.
  std::string status;
  // Each daemon's status names the master's node number, so the sum reaches 2 once both daemons
  // know a master.
  ASSERT_TRUE(eventually([&] {
    status = domain("status " + dir_).out;
    return count(status, "(node number = 1)") + count(status, "(node number = 2)") == 2;
  })) << status;
  // When node 1 is the master, both daemons print "(node number = 1)": the count is 2 and the
  // other node is 2. When node 2 is the master the count is 0, and the other node is 1.
  std::string other = count(status, "(node number = 1)") == 2 ? "2" : "1";
  answer = domain("daemon " + dir_ + " " + other + " NRV.Tavelun 777 0 0 web/RG").out;
  EXPECT_NE(answer.find("Command can be run only on VELMAR master node"), std::string::npos) << answer;
  // Still running: nothing ended it.
  status = domain("status " + dir_).out;
  EXPECT_EQ(status.find("norestart"), std::string::npos) << status;
}

// This test creates its own domain instead of calling startWithRecoveryd(), because it needs
// testresd as a second resource manager, for the class NRV.Test, and a start that waits.
TEST_F(RecoverydDomain, DiscoversTheClusterAndFollowsItsQuorum) {
  ::signal(SIGPIPE, SIG_IGN);
  char tmpl[] = "/tmp/zqrecXXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  ::setenv("ZQ_DOMAIN", dir_.c_str(), 1);
  ::setenv("ZQ_TIME_SCALE", "50", 1);
  tools_ = std::filesystem::absolute(zq::domain::testing::buildDir() + "/platform/domain/").lexically_normal().string();
  std::string testresd =
      std::filesystem::absolute(zq::domain::testing::buildDir() + "/testres/testresd").lexically_normal().string();
  auto c = run(tools_ + "zqdomain create " + dir_ + " --nodes 3 --name c1 --rm " + zq::domain::testing::quote(testresd) +
               " --rm " + zq::domain::testing::quote(recoveryd()));
  ASSERT_EQ(c.rc, 0) << c.out;
  installDeck(dir_, 3);
  auto s = run(tools_ + "zqdomain start " + dir_ + " --wait 120");  // every resource manager serves
  ASSERT_EQ(s.rc, 0) << s.out;
  std::string status;
  // Polls until the line occurs exactly the given number of times, once for each daemon that
  // reports it; more is a failure as well. The last status stays in the outer variable for the
  // failure message.
  auto statusShows = [&](const std::string& line, size_t times) {
    return eventually([&] {
      status = domain("status " + dir_).out;
      return count(status, line) == times;
    });
  };
  // The line feed is part of the match, so a count of 3 is not found in 30. A configuration quorum
  // of 2 is the majority of three nodes.
  for (const char* line : {"   Total Node Count     : 3\n", "   Config Quorum Count  : 2\n",
                           "   Startup Quorum Count : 1\n", "   Operational Quorum State: HAS_QUORUM\n"}) {
    EXPECT_TRUE(statusShows(line, 3)) << line << status;
  }
  for (int node = 1; node <= 3; ++node) {
    std::string trace = traces(node);
    // The space after each name keeps a class from matching a longer name that begins the same
    // way.
    for (const char* cls : {"class NRV.PeerNode ", "class NRV.PeerDomain ", "class NRV.ResourceGroup ",
                            "class NRV.Equivalency ", "class NRV.Test "}) {
      EXPECT_NE(trace.find(cls), std::string::npos) << node << cls;
    }
    EXPECT_NE(trace.find("Resource class supports Move protocol - NRV.Test"), std::string::npos) << node;
    EXPECT_NE(trace.find("node-enumeration guard timer stopped"), std::string::npos) << node;
    EXPECT_EQ(trace.find("2621-007"), std::string::npos) << node;
  }
  // The quorum set by hand has to show on all three daemons, then "auto" has to bring the earlier
  // state back before a node is taken down.
  ASSERT_EQ(domain("quorum " + dir_ + " 1").rc, 0);
  EXPECT_TRUE(statusShows("   Operational Quorum State: PENDING_QUORUM\n", 3)) << status;
  ASSERT_EQ(domain("quorum " + dir_ + " auto").rc, 0);
  EXPECT_TRUE(statusShows("   Operational Quorum State: HAS_QUORUM\n", 3)) << status;
  ASSERT_EQ(domain("node " + dir_ + " 3 down").rc, 0);
  for (int node = 1; node <= 2; ++node) {
    EXPECT_TRUE(eventually([&] { return traces(node).find("node 3 offline: forced INCLUDE_NODE") != std::string::npos; }))
        << node << traces(node);
  }
  // Out of the domain, the node no longer counts.
  ASSERT_EQ(domain("node " + dir_ + " 3 remove").rc, 0);
  // Two lines are expected, not three, since only nodes 1 and 2 still run a daemon; the total each
  // one shows falls from 3 to 2.
  EXPECT_TRUE(statusShows("   Total Node Count     : 2\n", 2)) << status;
}

// The persistent attribute names and types of a class (class or resource level) as a client of
// node answers them, in attribute-id order: "Name:type".
std::vector<std::string> attributeTypes(const std::string& dir, int node, const std::string& cls, bool classLevel) {
  zq::wire::DomainLink link;
  zq::wire::Hello hello;
  hello.role = zq::wire::ROLE_TOOL;
  hello.node = static_cast<uint32_t>(node);
  hello.pid = static_cast<uint32_t>(::getpid());
  hello.program = "recoveryd_domain_test";
  zq::wire::HelloAck ack;
  std::string error;
  // A failure is returned as a single text entry. It cannot equal the expected list, so the
  // caller's EXPECT_EQ fails and prints the reason.
  if (!link.open(dir, zq::wire::FAMILY_RMC, hello, &ack, &error)) return {"no link: " + error};
  zq::wire::Request q;
  q.kind = zq::wire::RQ_QDEF_PATTR;
  q.className = cls;
  q.options = classLevel ? zq::wire::RQOPT_CLASS_LEVEL : 0;
  zq::wire::Frame reply;
  zq::wire::Response r;
  if (!link.call(zq::wire::FAMILY_RMC, zq::wire::MSG_REQUEST, 1, zq::wire::encode(q), &reply) ||
      !zq::wire::decode(reply.body, &r)) {
    return {"no answer"};
  }
  std::vector<std::string> out;
  for (const auto& rec : r.records) {
    // An error record keeps its place in the list as "error N", so the comparison shows which
    // attribute it concerns.
    out.push_back(rec.errnum ? "error " + std::to_string(rec.errnum) : rec.text + ":" + std::to_string(rec.dataType));
  }
  return out;
}

// Builds the expected list in the same "Name:type" form, in table order. The comparison depends on
// order, so a table whose entries are not in attribute-id order would fail it.
std::vector<std::string> tableTypes(const RMPersAttrDefs* attrs, uint32_t count) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(std::string(attrs[i].pName) + ":" + std::to_string(attrs[i].dataType));
  return out;
}

TEST_F(RecoverydDomain, EveryNodeServesTheFiveClassesWithTheirAttributeTypes) {
  startWithRecoveryd(3);
  for (int node = 1; node <= 3; ++node) {
    SCOPED_TRACE(node);
    // Classes and attributes are taken from the tables, not listed here, so a class added to
    // cluster_objects is checked without a change to this test.
    for (const RMVuObject& o : cluster_objects) {
      const RMClassDef& d = *o.pData;
      SCOPED_TRACE(d.pClassName);
      // The class is served by this node's recoveryd (a class request goes to the node's own).
      ASSERT_TRUE(eventually([&] { return rmc(node, std::string("list ") + d.pClassName).rc == 0; }))
          << rmc(node, std::string("list ") + d.pClassName).out;
      EXPECT_EQ(attributeTypes(dir_, node, d.pClassName, false), tableTypes(d.pPersResAttrs, d.persResAttrCount));
      EXPECT_EQ(attributeTypes(dir_, node, d.pClassName, true), tableTypes(d.pPersClassAttrs, d.persClassAttrCount));
    }
    std::string classes = rmc(node, "classes").out;
    for (const RMVuObject& o : cluster_objects) EXPECT_NE(classes.find(o.pData->pClassName), std::string::npos);
  }
  // The tool types a define from them: a text where a number belongs never reaches a daemon.
  auto typed = rmc(2, "define NRV.ResourceGroup Name=web Priority=high");
  EXPECT_EQ(typed.rc, 2) << typed.out;
  auto unknown = rmc(2, "define NRV.ManagedRelationship Owner=me");
  EXPECT_NE(unknown.out.find("the attribute Owner is not defined for NRV.ManagedRelationship"), std::string::npos) << unknown.out;
}

TEST(RecoverydAlone, ExitsWithoutRestartOutsideAPeerDomain) {
  zq::testing::TempRoot root;
  ::unsetenv("ZQ_DOMAIN");
  // The child inherits this process's environment, and the domain tests set ZQ_DOMAIN in it. It is
  // removed first so that the daemon really starts outside a domain, with its files under the
  // temporary root.
  auto r = run("env ZQ_ROOT=" + root.path() + " " + recoveryd());
  EXPECT_EQ(r.rc, 255) << r.out;
  std::string trace;
  for (auto& e : std::filesystem::recursive_directory_iterator(root.path())) {
    if (isTrace(e)) trace += slurp(e.path().string());
  }
  EXPECT_NE(trace.find("main(): NRV.Tavelun does not support IW mode."), std::string::npos) << trace;
  EXPECT_NE(root.read("/var/zq/log/error_log").find("cluster is running in IW mode"), std::string::npos);
}

TEST_F(RecoverydDomain, HostMembershipReachesEveryDaemonsSubscriber) {
  startWithRecoveryd(3);
  const std::string joining = "DROMASubscriber::updateNodeMbrs() joining node 3";
  const std::string leaving = "DROMASubscriber::updateNodeMbrs() leaving node 3";
  for (int node = 1; node <= 3; ++node) {
    // Every daemon must have finished subscribing before node 3 goes down, so that the departure
    // reaches it as a change of membership.
    ASSERT_TRUE(eventually([&] { return traces(node).find("SubscribeNodeGroup() exit") != std::string::npos; }))
        << node << "\n" << domain("status " + dir_).out;
  }
  ASSERT_EQ(domain("node " + dir_ + " 3 down").rc, 0);
  for (int node = 1; node <= 2; ++node) {
    EXPECT_TRUE(eventually([&] { return traces(node).find(leaving) != std::string::npos; })) << node;
  }
  ASSERT_EQ(domain("node " + dir_ + " 3 up").rc, 0);
  for (int node = 1; node <= 2; ++node) {
    EXPECT_TRUE(eventually([&] { return count(traces(node), joining) >= 1; })) << node;
  }
  // Every daemon is still running, connected to group services.
  std::string status = domain("status " + dir_).out;
  EXPECT_EQ(status.find("not restarted"), std::string::npos) << status;
  EXPECT_EQ(count(status, "rm recoveryd running"), 3u) << status;
}

// The deactivate command, run as the group services run it on an expelled daemon's node: that
// daemon leaves the group, ends normally, and its supervisor brings it back into the group.
TEST_F(RecoverydDomain, TheDeactivateCommandStopsTheNodesDaemonForItsSupervisorToRestart) {
  startWithRecoveryd(2);
  ASSERT_TRUE(eventually([&] { return zq::daemon::testing::groupFormed(domain("status " + dir_).out, {1, 2}); }, 60000))
      << domain("status " + dir_).out;
  const std::string root = dir_ + "/nodes/2/root";
  const std::string command = root + "/usr/sbin/qopl/bin/stopvelmar";
  ASSERT_TRUE(std::filesystem::exists(command));
  // "env -i" clears the environment, so the command has to work with just these four variables,
  // from the node's root folder.
  auto r = run("cd " + root + " && env -i ZQ_ROOT=" + root + " ZQ_NODE=2 ZQ_DOMAIN=" + dir_ + " PATH=/usr/bin:/bin " +
               command + " EXPEL");
  EXPECT_EQ(r.rc, 0) << r.out;
  // This is read without polling: the daemon must have begun its leave by the time the command
  // returns.
  EXPECT_NE(traces(2).find("TavelunDaemon::stopNormal() calling goodbyeGroup()"), std::string::npos) << r.out;
  // A leave, not a failure, on the other node.
  EXPECT_TRUE(eventually([&] { return traces(1).find("MEMBER LEAVING id=2, LEAVE=1") != std::string::npos; }))
      << traces(1);
  std::string status;
  EXPECT_TRUE(eventually([&] {
    status = domain("status " + dir_).out;
    // Both conditions are tested on one status text. A formed group alone could be the one from
    // before the stop; the restart count and exit code 0 show that the daemon ended normally and
    // was started again.
    return status.find("restarts 1 last exit \"exit code 0\"") != std::string::npos &&
           zq::daemon::testing::groupFormed(status, {1, 2});
  }, 60000)) << status;
  // With no daemon on the node there is nothing to stop.
  ASSERT_EQ(domain("node " + dir_ + " 2 down").rc, 0);
  // The command has to succeed here too, this time without its argument and without a daemon to
  // stop.
  r = run("env -i ZQ_ROOT=" + root + " ZQ_NODE=2 ZQ_DOMAIN=" + dir_ + " " + command);
  EXPECT_EQ(r.rc, 0) << r.out;
}

}  // namespace
