// How a node's processes end (NodeCage), on real process trees the test forks: a leader in a
// session of its own, as the supervisor starts a resource manager, with a child in its session,
// one in a process group of its own, and (cgroup only) one that detached by a double fork.
#include "platform/domain/node_cage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/cu/env.h"

namespace zq::domain {
namespace {

bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return false;  // it ended while its file was read (ESRCH)
  }
  return !text.empty() && text.find(") Z ") == std::string::npos;
}

// Forks the leader; it joins the cage at path and runs script, which writes the pids of what it
// leaves behind, one a line, to pids. Returns the leader.
pid_t startLeader(const std::string& path, const std::string& script, const std::string& pids) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    NodeCage::join(path);
    std::string body = "{ " + script + "; } > " + pids + " 2>/dev/null; exec sleep 1000 > /dev/null";
    ::execl("/bin/sh", "sh", "-c", body.c_str(), static_cast<char*>(nullptr));
    _exit(127);  // env-ok: a forked child ends before exec
  }
  return pid;
}

std::vector<pid_t> leftBehind(const std::string& file, size_t count) {
  std::vector<pid_t> out;
  const env::MonoTime until = env::realMonoNow() + std::chrono::seconds(10);
  while (out.size() < count && env::realMonoNow() < until) {
    out.clear();
    std::ifstream in(file);
    pid_t p;
    while (in >> p) out.push_back(p);
    if (out.size() < count) env::realSleepFor(std::chrono::milliseconds(10));
  }
  return out;
}

struct Case {
  const char* name;
  bool cgroup;
  const char* script;  // what the leader leaves behind
  size_t count;
};

class NodeCageTest : public ::testing::TestWithParam<Case> {};

TEST_P(NodeCageTest, KillNodeEndsTheLeaderAndWhatItLeftBehind) {
  const Case& c = GetParam();
  NodeCage cage(c.cgroup);
  if (c.cgroup && std::string(cage.mode()) != "cgroup") GTEST_SKIP() << "no writable cgroup v2 hierarchy here";
  EXPECT_STREQ(cage.mode(), c.cgroup ? "cgroup" : "process sweep");
  char dir[] = "/tmp/zqcageXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string pids = std::string(dir) + "/pids";
  pid_t leader = startLeader(cage.joinPath(1), c.script, pids);
  std::vector<pid_t> left = leftBehind(pids, c.count);
  ASSERT_EQ(left.size(), c.count);
  // Another node's process is left alone.
  pid_t other = startLeader(cage.joinPath(2), "true", std::string(dir) + "/other");
  cage.killNode(1, {leader});
  ::waitpid(leader, nullptr, 0);
  for (pid_t p : left) EXPECT_FALSE(running(p)) << c.name << ": pid " << p;
  EXPECT_TRUE(cage.members(1, {leader}).empty());
  EXPECT_TRUE(running(other));
  cage.killNode(2, {other});
  ::waitpid(other, nullptr, 0);
  for (pid_t p : left) {
    if (p > 0) ::kill(p, SIGKILL);
  }
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, NodeCageTest,
    ::testing::Values(
        // A background child stays in the leader's session; one in a group of its own is still
        // the leader's descendant.
        Case{"sweep", false, "sleep 1000 & echo $!; setsid sleep 1000 & echo $!", 2},
        // A double fork leaves a process whose parent ended, in a session of its own.
        Case{"cgroup", true, "sleep 1000 & echo $!; setsid sh -c 'sleep 1000 & echo $!; exit 0' < /dev/null", 2}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zq::domain
