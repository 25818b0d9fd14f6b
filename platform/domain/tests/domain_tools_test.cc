// The domain tools as an administrator meets them: zqdomain and zqrmc against a running domain,
// their refusals, exit codes and messages.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "platform/domain/tests/domain_fixture.h"

namespace zq::domain::testing {
namespace {

class ToolsTest : public DomainFixture {
 protected:
  // Standard output only.
  RunResult stdoutOf(const std::string& cmd) { return run("(" + cmd + " 2>/dev/null)"); }
};

TEST_F(ToolsTest, CreateKeepsAnExistingDomainUnlessAStoppedOneIsReplaced) {
  startDomain(1);
  RunResult again = domain("create " + dir_ + " --nodes 2 --name other");
  EXPECT_EQ(again.rc, 1) << again.out;
  EXPECT_NE(again.out.find("already holds the domain c1"), std::string::npos) << again.out;
  RunResult running = domain("create " + dir_ + " --nodes 2 --name other --force");
  EXPECT_EQ(running.rc, 1) << running.out;
  EXPECT_NE(running.out.find("is running; stop it first"), std::string::npos) << running.out;
  // The running domain kept its name and its resource managers.
  RunResult status = domain("status " + dir_);
  EXPECT_NE(status.out.find("cluster = c1"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("rm zq_sample_rm running"), std::string::npos) << status.out;

  ASSERT_EQ(domain("stop " + dir_).rc, 0);
  RunResult stopped = domain("create " + dir_ + " --nodes 2 --name other");
  EXPECT_EQ(stopped.rc, 1) << stopped.out;
  RunResult replaced = domain("create " + dir_ + " --nodes 2 --name other --force");
  EXPECT_EQ(replaced.rc, 0) << replaced.out;
  EXPECT_NE(slurp(dir_ + "/domain.conf").find("cluster other"), std::string::npos);
}

TEST_F(ToolsTest, CreateInstallsTheBuildsLogicDeckInEveryNodeUnlessToldOtherwise) {
  ASSERT_NO_FATAL_FAILURE(prepareFolder());
  const std::string deck = "/root/usr/sbin/qopl/bin/DROMA_LOGIC.DVS";
  const std::string built = slurp(buildDir() + "/daemon/bridge/deck/DROMA_LOGIC.DVS");
  ASSERT_FALSE(built.empty());
  ASSERT_EQ(domain("create " + dir_ + "/a --nodes 2").rc, 0);
  for (const char* node : {"/a/nodes/1", "/a/nodes/2"}) EXPECT_EQ(slurp(dir_ + node + deck), built) << node;
  ASSERT_EQ(run("echo other > " + dir_ + "/other.dvs").rc, 0);
  ASSERT_EQ(domain("create " + dir_ + "/b --nodes 1 --deck " + dir_ + "/other.dvs").rc, 0);
  EXPECT_EQ(slurp(dir_ + "/b/nodes/1" + deck), "other\n");
  ASSERT_EQ(domain("create " + dir_ + "/c --nodes 1 --no-deck").rc, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/c/nodes/1" + deck));
  RunResult missing = domain("create " + dir_ + "/d --nodes 1 --deck " + dir_ + "/none.dvs");
  EXPECT_EQ(missing.rc, 1) << missing.out;
  EXPECT_NE(missing.out.find("no logic deck " + dir_ + "/none.dvs"), std::string::npos) << missing.out;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/d"));
}

TEST_F(ToolsTest, UsageUnknownOptionsAndNumbersAreCheckedStrictly) {
  startDomain(2);
  const std::string d = tools_ + "zqdomain ", r = tools_ + "zqrmc ";
  for (const std::string& tool : {d, r}) {
    RunResult help = stdoutOf(tool + "--help");
    EXPECT_EQ(help.rc, 0) << tool;
    EXPECT_EQ(help.out.rfind("usage: ", 0), 0u) << help.out;
  }
  struct Case {
    std::string command;
    const char* says;
  } cases[] = {
      {d + "status " + dir_ + " --bogus", "unknown option --bogus"},
      {d + "create " + dir_ + "-new --nodes 3abc", "--nodes: \"3abc\" is not a number from 1 to 16383"},
      {d + "create " + dir_ + "-new --nodes 0", "--nodes: \"0\" is not a number"},
      {d + "create " + dir_ + "-new --nodes 2 extra", "create: unexpected \"extra\""},
      {d + "quorum " + dir_ + " bogus", "quorum: the state: \"bogus\" is not a number"},
      {d + "node " + dir_ + " 2 sideways", "node: \"sideways\" is not one of up, down"},
      {d + "node " + dir_ + " two up", "node: the node number: \"two\" is not a number"},
      {d + "daemon " + dir_ + " 1 ZQ.SampleRM 77x", "daemon: the request: \"77x\" is not a number"},
      {d + "wait " + dir_ + " soon", "wait: \"soon\" is not a number"},
      {d + "start " + dir_ + " --wait=-1", "--wait: \"-1\" is not a number"},
      {d + "frobnicate " + dir_, "unknown command \"frobnicate\""},
      {d + "create " + dir_ + "-new --nodes 1 --deck x --no-deck", "--deck and --no-deck exclude each other"},
      {r + "-n abc list ZQ.Sample", "-n: \"abc\" is not a number from 1 to 16383"},
      {r + "-n 0 list ZQ.Sample", "-n: \"0\" is not a number"},
      {r + "-n 1 list ZQ.Sample --bogus", "unknown option --bogus"},
      {r + "-n 1 watch ZQ.Sample -e 'OpState!=OpState@P' --count 0", "--count: \"0\" is not a number"},
      {r + "-n 1 list", "list needs a CLASS"},
      {r + "-n 1 set ZQ.Sample Level=1", "set needs -s SELECT"},
  };
  for (const Case& c : cases) {
    RunResult res = run(c.command);
    EXPECT_EQ(res.rc, 2) << c.command << "\n" << res.out;
    EXPECT_NE(res.out.find(c.says), std::string::npos) << c.command << "\n" << res.out;
  }
  // Nothing of it reached the domain.
  EXPECT_NE(domain("status " + dir_).out.find("node 2 node2 0x5a51000000020002 up"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "-new"));
}

TEST_F(ToolsTest, ListGivesTheAttributesAskedInTheirOrderAndErrorsOnOneLine) {
  startDomain(1);
  RunResult listed = rmc(1, "list ZQ.Sample -s 'Name==\"fixed-1\"' OpState Name Level");
  ASSERT_EQ(listed.rc, 0) << listed.out;
  size_t op = listed.out.find("  OpState = "), name = listed.out.find("  Name = "), level = listed.out.find("  Level = ");
  ASSERT_NE(level, std::string::npos) << listed.out;
  EXPECT_TRUE(op < name && name < level) << listed.out;
  RunResult unknown = rmc(1, "list ZQ.Sample Name NoSuch");
  EXPECT_EQ(unknown.rc, 1) << unknown.out;
  EXPECT_NE(unknown.out.find("the attribute NoSuch is not defined for ZQ.Sample (error 0x10021)"), std::string::npos)
      << unknown.out;
  // A refusal whose text ends with a newline, as catalog texts do, keeps its number on its line.
  RunResult refused = rmc(1, "define ZQ.Sample Level=1");
  EXPECT_NE(refused.out.find("zqrmc: A sample resource needs a Name. (error 0x11)\n"), std::string::npos) << refused.out;
}

TEST_F(ToolsTest, SelectionsThatCannotMatchAreRefusedAndANodeNeverWidensAChange) {
  startDomain(2);
  struct Case {
    const char* select;
    const char* says;
  } cases[] = {
      {"Nmae==\"fixed-1\"", "names Nmae, which is not an attribute of ZQ.Sample\n"},
      {"Name==fixed", "names fixed, which is not an attribute of ZQ.Sample (a text is written in double quotes)"},
      {"Name = fixed", "names fixed, which is not an attribute of ZQ.Sample (a text is written in double quotes)"},
      {"Name == \"fixed-1\" &&", "is not valid: "},
  };
  for (const Case& c : cases) {
    for (const std::string verb : {"list", "set", "online"}) {
      RunResult res = rmc(1, verb + " ZQ.Sample -s '" + c.select + "'" + (verb == "set" ? " Level=9" : ""));
      EXPECT_EQ(res.rc, 1) << verb << " " << c.select << "\n" << res.out;
      EXPECT_NE(res.out.find(c.says), std::string::npos) << verb << " " << c.select << "\n" << res.out;
    }
  }
  // --node narrows a change to that node's resources, by the node's name or number.
  ASSERT_EQ(rmc(1, "set ZQ.Sample -s 'Level==0' Level=5 --node node2").rc, 0);
  ASSERT_EQ(rmc(2, "set ZQ.Sample -s 'Level==0' Level=7 --node 1").rc, 0);
  EXPECT_EQ(stdoutOf(tools_ + "zqrmc -n 1 list -t ZQ.Sample Name Level").out, "Name     Level\nfixed-1  7\nfixed-2  5\n");
  RunResult nowhere = rmc(1, "set ZQ.Sample -s 'Level==7' Level=1 --node node9");
  EXPECT_EQ(nowhere.rc, 1) << nowhere.out;
  EXPECT_NE(nowhere.out.find("no node is named node9"), std::string::npos) << nowhere.out;
  RunResult other = rmc(1, "set ZQ.Sample -s 'Level==7' Level=1 --node node2");
  EXPECT_EQ(other.rc, 1) << other.out;
  EXPECT_NE(other.out.find("no resource of ZQ.Sample on node node2 matches"), std::string::npos) << other.out;
  RunResult listed = rmc(1, "list ZQ.Sample --node node1");
  EXPECT_EQ(listed.rc, 2) << listed.out;
  EXPECT_NE(listed.out.find("list does not take --node"), std::string::npos) << listed.out;
  // The class attributes, each named, one without a value said so.
  RunResult cls = rmc(1, "get-class ZQ.Sample");
  EXPECT_EQ(cls.rc, 0) << cls.out;
  EXPECT_NE(cls.out.find("  Mode = "), std::string::npos) << cls.out;
  // An unknown action names the ones there are.
  RunResult action = rmc(1, "action ZQ.Sample -s 'Name==\"fixed-1\"' Nope");
  EXPECT_EQ(action.rc, 1) << action.out;
  EXPECT_NE(action.out.find("the action Nope is not defined for ZQ.Sample (its actions: SetState, Pulse)"),
            std::string::npos) << action.out;
}

TEST_F(ToolsTest, TablesAndStateWatchesReadAsAnAdministratorExpects) {
  startDomain(2);
  RunResult table = stdoutOf(tools_ + "zqrmc -n 1 list -t ZQ.Sample Name OpState");
  ASSERT_EQ(table.rc, 0) << table.out;
  EXPECT_EQ(table.out, "Name     OpState\nfixed-1  2 (Offline)\nfixed-2  2 (Offline)\n");
  // Without an expression: the current state, then one time-stamped line per change, each
  // resource named with its node.
  std::string file = dir_ + "/states";
  run("(" + tools_ + "zqrmc -n 2 watch ZQ.Sample -s 'Name==\"fixed-1\"' --count 2 > " + file + " 2>&1; echo $? >> " +
      file + ") > /dev/null 2>&1 &");
  ASSERT_TRUE(eventually([&] { return slurp(file).find("OpState = 2 (Offline)") != std::string::npos; })) << slurp(file);
  ASSERT_EQ(rmc(1, "online ZQ.Sample -s 'Name==\"fixed-1\"'").rc, 0);
  ASSERT_TRUE(eventually([&] { return slurp(file).find("\n0\n") != std::string::npos; })) << slurp(file);
  const std::regex line("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\\.[0-9]{3}  fixed-1 on node1  OpState = ([0-9]) \\(([A-Za-z ]+)\\)");
  std::vector<std::string> states;
  const std::string text = slurp(file);
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) states.push_back((*it)[2]);
  EXPECT_EQ(states, (std::vector<std::string>{"Offline", "Online"})) << text;
  RunResult extra = rmc(1, "watch ZQ.Sample OpState");
  EXPECT_EQ(extra.rc, 2) << extra.out;
}

TEST_F(ToolsTest, WatchWithoutACountFailsWhenTheDomainGoesAway) {
  startDomain(1);
  std::string file = dir_ + "/watch";
  run("(" + tools_ + "zqrmc -n 1 watch ZQ.Sample -s 'Name==\"fixed-1\"' -e 'OpState!=OpState@P' OpState > " + file +
      " 2>&1; echo $? > " + file + ".rc) > /dev/null 2>&1 &");
  ASSERT_TRUE(eventually([&] { return slurp(file).find("OpState = 2") != std::string::npos; })) << slurp(file);
  ASSERT_EQ(domain("stop " + dir_).rc, 0);
  ASSERT_TRUE(eventually([&] { return !slurp(file + ".rc").empty(); }));
  EXPECT_EQ(slurp(file + ".rc"), "1\n");
  EXPECT_NE(slurp(file).find("the domain process went away after 1 events"), std::string::npos) << slurp(file);
}

TEST_F(ToolsTest, AWatchSaysItsNodeWentDownAndFollowsFromAnother) {
  startDomain(2);
  std::string file = dir_ + "/follow";
  run("(" + tools_ + "zqrmc -n 2 watch ZQ.Sample -s 'Name==\"fixed-1\"' --follow > " + file + " 2>&1; echo $? >> " +
      file + ") > /dev/null 2>&1 &");
  ASSERT_TRUE(eventually([&] { return slurp(file).find("OpState = 2 (Offline)") != std::string::npos; })) << slurp(file);
  ASSERT_EQ(domain("node " + dir_ + " 2 down").rc, 0);
  ASSERT_TRUE(eventually([&] { return slurp(file).find("watching from node 1\n") != std::string::npos; }))
      << slurp(file);
  EXPECT_NE(slurp(file).find("zqrmc: node 2 went down after 1 events\n"), std::string::npos) << slurp(file);
  ASSERT_EQ(rmc(1, "online ZQ.Sample -s 'Name==\"fixed-1\"'").rc, 0);
  EXPECT_TRUE(eventually([&] { return slurp(file).find("OpState = 1 (Online)") != std::string::npos; })) << slurp(file);
  // Without --follow the watch ends, saying why.
  std::string plain = dir_ + "/plain";
  run("(" + tools_ + "zqrmc -n 1 watch ZQ.Sample -s 'Name==\"fixed-1\"' > " + plain + " 2>&1; echo $? >> " + plain +
      ") > /dev/null 2>&1 &");
  ASSERT_TRUE(eventually([&] { return slurp(plain).find("OpState = 1 (Online)") != std::string::npos; })) << slurp(plain);
  ASSERT_EQ(domain("node " + dir_ + " 1 down").rc, 0);
  EXPECT_TRUE(eventually([&] { return slurp(plain).find("node 1 went down after 1 events\n1\n") != std::string::npos; }))
      << slurp(plain);
  ASSERT_TRUE(eventually([&] { return slurp(file).find("no other node is up\n1\n") != std::string::npos; }))
      << slurp(file);
}

TEST_F(ToolsTest, StartWaitsUntilEveryResourceManagerServes) {
  createDomain(3, built("platform/domain/zq_sample_rm"));
  RunResult started = domain("start " + dir_ + " --wait 60");
  ASSERT_EQ(started.rc, 0) << started.out;
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(rmc(k, "list ZQ.Sample -s 'Name==\"fixed-" + std::to_string(k) + "\"'").rc, 0);
  RunResult status = domain("status " + dir_);
  EXPECT_NE(status.out.find("ready = yes"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("running pid"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find(" serving restarts 0"), std::string::npos) << status.out;

  // An RM that ends without restart makes the domain never ready: wait says so at once.
  rmc(2, "class-action ZQ.Sample Quit");
  ASSERT_TRUE(eventually([&] { return domain("status " + dir_).out.find("ended, not restarted") != std::string::npos; }));
  RunResult never = domain("wait " + dir_ + " 60");
  EXPECT_EQ(never.rc, 1) << never.out;
  EXPECT_NE(never.out.find("will not be ready: node 2: zq_sample_rm ended, not restarted (last exit: exit code 3)"),
            std::string::npos)
      << never.out;
  status = domain("status " + dir_);
  EXPECT_NE(status.out.find("ready = no (node 2: zq_sample_rm ended, not restarted"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("last exit \"exit code 3\""), std::string::npos) << status.out;
  // Taken down, the node does not count; up again, its RM is started and waited for.
  ASSERT_EQ(domain("node " + dir_ + " 2 down").rc, 0);
  EXPECT_EQ(domain("wait " + dir_ + " 60").rc, 0);
  ASSERT_EQ(domain("node " + dir_ + " 2 up").rc, 0);
  RunResult back = domain("wait " + dir_ + " 60");
  EXPECT_EQ(back.rc, 0) << back.out;
  EXPECT_EQ(rmc(2, "list ZQ.Sample -s 'Name==\"fixed-2\"'").rc, 0);
}

TEST_F(ToolsTest, StopSaysWhenTheDomainProcessDoesNotEnd) {
  startDomain(1);
  pid_t pid = static_cast<pid_t>(std::atol(slurp(dir_ + "/zqdomaind.pid").c_str()));
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  RunResult stuck = domain("stop " + dir_ + " 2");
  EXPECT_EQ(stuck.rc, 1) << stuck.out;
  EXPECT_NE(stuck.out.find("(pid " + std::to_string(pid) + ") is still running after 2 s"), std::string::npos)
      << stuck.out;
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  // Resumed, it takes the stop it was sent.
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(dir_ + "/zqdomaind.pid"); }));
  RunResult stopped = domain("stop " + dir_);
  EXPECT_EQ(stopped.rc, 0) << stopped.out;
  EXPECT_NE(stopped.out.find("domain not running"), std::string::npos) << stopped.out;
}

// A worker stuck for good (here in a write of the configuration that blocks, holding the domain's
// lock, so that not even the stop request is read): the stop ends the process in bounded time,
// its socket and pid file gone and its resource managers with it.
TEST_F(ToolsTest, StopEndsTheDomainProcessWhateverItsWorkersAreStuckIn) {
  startDomain(1);
  pid_t pid = static_cast<pid_t>(std::atol(slurp(dir_ + "/zqdomaind.pid").c_str()));
  ASSERT_GT(pid, 0);
  const int rm = rmPid(1);
  ASSERT_GT(rm, 0);
  // Nobody opens the FIFO for reading: the save's open never returns.
  ASSERT_EQ(::mkfifo((dir_ + "/domain.conf.tmp").c_str(), 0600), 0);
  run("timeout -k 1 60 " + tools_ + "zqdomain node " + dir_ + " 1 down > /dev/null 2>&1 &");
  ASSERT_TRUE(eventually([&] { return run("timeout 2 " + tools_ + "zqdomain status " + dir_).rc == 124; }));

  const env::MonoTime asked = env::realMonoNow();
  RunResult stopped = domain("stop " + dir_ + " 2");
  const auto took = env::realMonoNow() - asked;
  EXPECT_EQ(stopped.rc, 0) << stopped.out;
  // 2 s asked, then the process's own 10 s bound after SIGTERM, and a margin for a loaded machine.
  EXPECT_LT(took, std::chrono::seconds(25));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/zqdomaind.pid"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/zqdomaind.sock"));
  EXPECT_NE(slurp(dir_ + "/zqdomaind.log").find("the shutdown did not end within 10 s"), std::string::npos)
      << slurp(dir_ + "/zqdomaind.log");
  EXPECT_TRUE(eventually([&] { return ::kill(rm, 0) != 0; })) << "resource manager " << rm << " still runs";
}

}  // namespace
}  // namespace zq::domain::testing
