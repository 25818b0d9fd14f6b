// A test program for one host: a node process reduced to group services. It joins provider
// group "g" (two phases, it approves every protocol) through the CPG replica as one local client,
// optionally proposes a state value once the group has a given number of members, and writes
// one line per event on stdout:
//   QUORATE <0|1> up=<nodes>
//   NOTIFY <type> <request> changing=<nodes> current=<nodes> state=<value>
//   REPLY <rc>
// Usage: zq_cpg_member [--propose VALUE --members N]
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/corosync/cluster_state.h"
#include "platform/corosync/cpg_replica.h"
#include "platform/cu/env.h"
#include "platform/gs/gs_names.h"
#include "platform/gs/gs_wire.h"
#include "platform/rmc/wire.h"

namespace {

using namespace zq;

std::mutex g_out;
std::unique_ptr<corosync::CpgReplica> g_replica;
std::string g_propose;
size_t g_members = 0;
bool g_proposed = false;
uint32_t g_seq = 1;
uint64_t g_conn = 1;  // the local connection of this program's one client
std::atomic<bool> g_retry{false};  // the last join or proposal collided with another protocol
gs::GsRequest g_last;               // that join or proposal

void line(const std::string& s) {
  std::lock_guard<std::mutex> lock(g_out);
  std::fputs((s + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string nodes(const std::vector<gs::ProviderId>& ids) {
  std::string out;
  for (const gs::ProviderId& p : ids) out += (out.empty() ? "" : ",") + std::to_string(p.node);
  return out;
}

void request(gs::GsRequest r) {
  r.object = 1;
  r.group = "g";
  wire::Frame f;
  f.family = wire::FAMILY_GS;
  f.type = gs::GS_REQUEST;
  f.seq = g_seq++;
  f.body = gs::encode(r);
  g_replica->onLocalFrame(g_conn, f);
}

void join() {
  gs::GsRequest join;
  join.op = gs::OP_JOIN;
  join.instance = static_cast<int16_t>(g_replica->node());
  join.attrs.size = HA_GS_GROUP_ATTRIBUTES_SIZE;
  join.attrs.numPhases = HA_GS_N_PHASE;
  join.attrs.defaultVote = HA_GS_VOTE_APPROVE;
  join.attrs.timeLimit = 30;
  {
    std::lock_guard<std::mutex> lock(g_out);
    g_last = join;
  }
  request(join);
}

void onNotify(const gs::GsNotify& n) {
  line(std::string("NOTIFY ") + qopl_gscl::gscl_notification_type_name(static_cast<int>(n.type)) + " " +
       qopl_gscl::gscl_request_type_name(static_cast<int>(n.request)) + " changing=" + nodes(n.changing) +
       " current=" + nodes(n.current) + " state=" + (n.hasProposedState ? n.proposedState : n.currentState));
  if (n.type == HA_GS_N_PHASE_NOTIFICATION) {
    gs::GsRequest v;
    v.op = gs::OP_VOTE;
    v.vote = HA_GS_VOTE_APPROVE;
    request(v);
  }
  if (n.type == HA_GS_APPROVED_NOTIFICATION && !g_propose.empty() && !g_proposed &&
             n.current.size() >= g_members) {
    g_proposed = true;
    gs::GsRequest s;
    s.op = gs::OP_STATE;
    s.phases = HA_GS_N_PHASE;
    s.hasState = true;
    s.state = g_propose;
    {
      std::lock_guard<std::mutex> lock(g_out);
      g_last = s;
    }
    request(s);
  }
}

void onFrame(uint64_t conn, uint16_t type, uint32_t, const std::string& body) {
  if (conn != g_conn) return;
  if (type == gs::GS_NOTIFY) {
    gs::GsNotify n;
    if (gs::decode(body, &n)) onNotify(n);
  } else if (type == gs::GS_REPLY) {
    int32_t rc = 0;
    if (gs::decodeReply(body, &rc)) line("REPLY " + std::string(qopl_gscl::gscl_rc_name(rc)));
    if (rc == HA_GS_COLLIDE) g_retry = true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int k = 1; k + 1 < argc; k += 2) {
    if (!std::strcmp(argv[k], "--propose")) g_propose = argv[k + 1];
    if (!std::strcmp(argv[k], "--members")) g_members = std::stoul(argv[k + 1]);
  }
  std::string error;
  std::unique_ptr<corosync::ClusterState> cluster;
  cluster = corosync::ClusterState::start(
      [&] {
        corosync::ClusterSnapshot s = cluster->snapshot();
        std::string up;
        for (const corosync::ClusterNode& n : s.nodes) {
          if (n.up) up += (up.empty() ? "" : ",") + std::to_string(n.node);
        }
        line("QUORATE " + std::to_string(s.quorate) + " up=" + up);
      },
      &error);
  if (!cluster) {
    line("ERROR " + error);
    return 1;
  }
  line("QUORATE " + std::to_string(cluster->quorate()) + " local=" + std::to_string(cluster->localNode()));
  corosync::CpgReplicaOptions options;
  options.send = onFrame;
  options.log = [](const std::string& s) { line("LOG " + s); };
  // Given up with its part's group state: the client starts over, as after a restart.
  options.drop = [](uint64_t conn) {
    line("DROPPED " + std::to_string(conn));
    g_replica->onLocalClosed(conn);
    g_conn = conn + 1;
    join();
  };
  // The replica's thread may deliver before start returns: requests wait for g_replica.
  std::unique_lock<std::mutex> hold(g_out);
  g_replica = corosync::CpgReplica::start(options, &error);
  if (!g_replica) {
    std::fputs(("ERROR " + error + "\n").c_str(), stdout);
    return 1;
  }
  hold.unlock();
  line("JOINING " + std::to_string(g_replica->node()));
  join();
  for (;;) {
    env::sleepFor(std::chrono::milliseconds(200));
    if (g_retry.exchange(false)) {
      std::unique_lock<std::mutex> again(g_out);
      gs::GsRequest last = g_last;
      again.unlock();
      request(last);
    }
  }
}
