// How a node's processes end (NodeCage), on real process trees the test forks: a leader in a
// session of its own, as the supervisor starts a resource manager, with a child in its session,
// one in a process group of its own, and (cgroup only) one that detached by a double fork; and a
// leader the kill reaches between fork and joining its session and cage.
#include "platform/domain/node_cage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
// leaves behind, one a line, to pids. With a gate, the leader waits for the gate's write end to
// close before it does anything, as a resource manager is still between fork and joining its
// cage. Returns the leader.
pid_t startLeader(const std::string& path, const std::string& script, const std::string& pids,
                  const int* gate = nullptr) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (gate) {
      ::close(gate[1]);
      char byte;
      while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
      }
    }
    ::setsid();
    NodeCage::join(path);
    std::string body = "{ " + script + "; } > " + pids + " 2>/dev/null; exec sleep 1000 > /dev/null";
    ::execl("/bin/sh", "sh", "-c", body.c_str(), static_cast<char*>(nullptr));
    _exit(127);  // env-ok: a forked child ends before exec
  }
  return pid;
}

// Once file exists (the leader's shell runs, so it is in its cage) and holds count pids: them.
std::vector<pid_t> leftBehind(const std::string& file, size_t count) {
  std::vector<pid_t> out;
  const env::MonoTime until = env::realMonoNow() + std::chrono::seconds(10);
  for (;;) {
    out.clear();
    std::ifstream in(file);
    pid_t p;
    while (in >> p) out.push_back(p);
    if ((in.is_open() && out.size() >= count) || env::realMonoNow() >= until) return out;
    env::realSleepFor(std::chrono::milliseconds(10));
  }
}

// Whether the child pid ends within a bound; one that does not is killed and collected, so that
// a leader the cage missed fails the test instead of hanging it.
bool ends(pid_t pid) {
  const env::MonoTime until = env::realMonoNow() + std::chrono::seconds(10);
  while (env::realMonoNow() < until) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    env::realSleepFor(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return false;
}

struct Case {
  const char* name;
  bool cgroup;
  const char* script;  // what the leader leaves behind
  size_t count;
  bool beforeJoin = false;  // the node is killed while its leader is between fork and joining
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class NodeCageTest : public ::testing::TestWithParam<Case> {};

TEST_P(NodeCageTest, KillNodeEndsTheLeaderAndWhatItLeftBehind) {
  const Case& c = GetParam();
  NodeCage cage(c.cgroup);
  if (c.cgroup && std::string(cage.mode()) != "cgroup") GTEST_SKIP() << "no writable cgroup v2 hierarchy here";
  EXPECT_STREQ(cage.mode(), c.cgroup ? "cgroup" : "process sweep");
  char dir[] = "/tmp/zqcageXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string pids = std::string(dir) + "/pids";
  int gate[2] = {-1, -1};
  if (c.beforeJoin) {
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
  }
  pid_t leader = startLeader(cage.joinPath(1), c.script, pids, c.beforeJoin ? gate : nullptr);
  std::vector<pid_t> left;
  if (!c.beforeJoin) {
    left = leftBehind(pids, c.count);
    ASSERT_EQ(left.size(), c.count);
  }
  // Another node's process, in its cage, is left alone.
  std::string otherPids = std::string(dir) + "/other";
  pid_t other = startLeader(cage.joinPath(2), "true", otherPids);
  leftBehind(otherPids, 0);
  cage.killNode(1, {leader});
  if (c.beforeJoin) {
    ::close(gate[0]);
    ::close(gate[1]);
  }
  EXPECT_TRUE(ends(leader)) << c.name << ": the leader " << leader << " outlived its node";
  for (pid_t p : left) EXPECT_FALSE(running(p)) << c.name << ": pid " << p;
  if (c.beforeJoin) {
    EXPECT_FALSE(std::filesystem::exists(pids)) << c.name << ": the leader ran its program";
  }
  EXPECT_TRUE(cage.members(1, {leader}).empty());
  EXPECT_TRUE(running(other));
  cage.killNode(2, {other});
  EXPECT_TRUE(ends(other)) << c.name << ": the other leader " << other << " outlived its node";
  for (pid_t p : left) {
    if (p > 0) ::kill(p, SIGKILL);
  }
  std::filesystem::remove_all(dir);
}

// The pids a caller passes may be of resource managers collected a while ago, and another
// process's now: beside a cgroup, one that is not this process's child is left alone.
TEST(NodeCage, KillNodeLeavesAPidThatIsNoLongerItsLeaderAlone) {
  NodeCage cage(true);
  if (std::string(cage.mode()) != "cgroup") GTEST_SKIP() << "no writable cgroup v2 hierarchy here";
  char dir[] = "/tmp/zqcageXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  // Outside every cage: a process of its own session whose child stands for the stranger.
  pid_t holder = startLeader("", "sleep 1000 & echo $!", std::string(dir) + "/pids");
  std::vector<pid_t> stranger = leftBehind(std::string(dir) + "/pids", 1);
  ASSERT_EQ(stranger.size(), 1u);
  cage.killNode(1, stranger);
  EXPECT_TRUE(running(stranger[0]));
  ::kill(-holder, SIGKILL);
  EXPECT_TRUE(ends(holder));
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, NodeCageTest,
    ::testing::Values(
        // A background child stays in the leader's session; one in a group of its own is still
        // the leader's descendant.
        Case{"sweep", false, "sleep 1000 & echo $!; setsid sleep 1000 & echo $!", 2},
        // A double fork leaves a process whose parent ended, in a session of its own.
        Case{"cgroup", true, "sleep 1000 & echo $!; setsid sh -c 'sleep 1000 & echo $!; exit 0' < /dev/null", 2},
        // A leader forked a moment before the kill has not joined its session or cage yet: it
        // must not run its program afterwards.
        Case{"sweep_before_join", false, "sleep 1000 & echo $!", 1, true},
        Case{"cgroup_before_join", true, "sleep 1000 & echo $!", 1, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zq::domain
