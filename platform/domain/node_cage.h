// Every process started on behalf of a simulated node — its resource managers and whatever
// they start, also what detaches with setsid or a double fork — so that taking the node down
// ends them all, as the loss of a real node would.
//
// Where the machine offers a writable cgroup v2 hierarchy with "cgroup.kill", each node has a
// cgroup of its own below the domain process's: a resource manager joins it before its program
// runs, everything it starts stays in it, and one write ends them all. Elsewhere a sweep of
// /proc ends the sessions and process groups of the node's resource managers and every
// descendant of theirs; a process that left both and whose parent ended escapes it. The sweep
// runs in cgroup mode too, for a resource manager not in the cgroup (yet): one forked a moment
// before the kill, between fork and joining, or one that could not join.
//
// Threads: any thread; the methods that a forked child calls (joinPath is prepared before the
// fork) use only async-signal-safe calls.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zq::domain {

class NodeCage {
 public:
  // Makes the cgroup folders below the domain process's own cgroup; none when not offered, or
  // when useCgroup is false (the sweep alone).
  explicit NodeCage(bool useCgroup = true);
  ~NodeCage();
  NodeCage(const NodeCage&) = delete;
  NodeCage& operator=(const NodeCage&) = delete;

  // "cgroup" or "process sweep": how the node's processes are ended.
  const char* mode() const { return iv_base.empty() ? "process sweep" : "cgroup"; }
  // The "cgroup.procs" file a forked child of the node writes "0" into (empty: none).
  std::string joinPath(uint32_t node);
  // Called in a forked child before its program runs.
  static void join(const std::string& path);
  // Ends every process of the node: leaders are the pids of its resource managers (the sweep's
  // starting points). Returns when none is left, or after about a second.
  void killNode(uint32_t node, const std::vector<pid_t>& leaders);
  // Ends what a domain process that died (owner, a child of this process's cgroup) left running
  // in its nodes' cgroups, and removes those folders; false when it left no cgroup folder (no
  // cgroup here, or it ran with the sweep). Returns once they are empty, or after about 5 s.
  static bool endLeftOf(pid_t owner);
  // The processes of the node still running: those in its cgroup and those the sweep from the
  // leaders finds.
  std::vector<pid_t> members(uint32_t node, const std::vector<pid_t>& leaders);

 private:
  std::string nodeDir(uint32_t node);
  // The leaders' sessions, process groups and descendants. childrenOnly (beside a cgroup) starts
  // from the leaders still this process's children alone: the callers pass pids of resource
  // managers that may have been collected a while ago (stopping waits for them first), and such a
  // pid may be another process's now; the cgroup holds what those left.
  static std::vector<pid_t> sweep(const std::vector<pid_t>& leaders, bool childrenOnly);

  std::string iv_base;  // the domain process's cgroup folder for its nodes; "" = sweep
  std::mutex iv_mu;
  std::map<uint32_t, std::string> iv_nodes;  // the folders made
};

}  // namespace zq::domain
