// The daemon and resource manager control point bases of resource managers whose resources may
// be aggregates (see rm_ag_control_points.h), and the node group their processes form.
//
// A resource manager program runs one RMDaemonGbl and one RMRmcpGbl. Every node of the domain
// runs the same program; the processes find each other through the domain process (peer
// requests to the same program on another node) and form one group per RMAgVerUpd: its members
// are the nodes whose copy of that class's registry is in step, its group leader the member with
// the lowest node number. Configuration changes of a class are made by its group leader and
// replicated to every member (rm_ag_ver_upd.h); OpState changes of fixed resources are sent to
// every member so that each node can derive the state of aggregates.
//
// Threads: any thread. The membership thread (started by connectSubsystems) asks the other nodes
// once a second of the process clock; peer requests run on the framework's request threads;
// RMC event callbacks on the one callback thread (startCallbackThread); scheduled operations on
// the scheduler thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/rmc/rmac.h"
#include "platform/rmf/rm_daemon.h"
#include "platform/rmf/rm_rmcp.h"
#include "platform/rmfg/rm_scheduler.h"

namespace qopl_rmf2v {

class RMAgRccp;
class RMAgVerUpd;
class RMRmcpGbl;

// A node in step with a class group, as a membership round saw it.
struct RMGroupNode {
  uint32_t node = 0;
  uint64_t version = 0;  // its committed version
  uint64_t id = 0;       // the group id it is in step under
};
struct RMGroupLead {
  uint32_t node = 0;  // whose registry every node follows (0: none in step)
  uint64_t version = 0, id = 0;
  std::vector<uint32_t> members;  // in step under id, ascending
};
// Who leads a class group. Nodes that were cut apart come back in step under group ids of
// their own (a node that started while it reached no other founded one) or at older versions
// of the same one: the group id with the most nodes in step leads (then the one with the
// highest version, then the one with the lowest node), and within it the lowest node at its
// highest version. So the registry the larger side changed meanwhile is the one every node
// copies, not the lowest node's.
RMGroupLead rmGroupLead(const std::vector<RMGroupNode>& inStep);

class RMDaemonGbl : public RMDaemon {
 public:
  // The sizes and the flag are kept for the record; the trace specifications are the base's.
  RMDaemonGbl(const char* name, unsigned size1, unsigned size2, const char* defaultTraceSpec,
              const char* longTraceSpec, int flag);
  ~RMDaemonGbl() override;

  // Starts the node group (peer requests, membership); call on the init thread before making
  // RMAgVerUpd objects. The classes are served once every RMAgVerUpd has its class control
  // point. flag is kept for the record.
  void connectSubsystems(RMDaemonGbl* daemon, int flag);
  // True once a stop has been asked for (the init thread's waits end on it).
  bool isExiting() const { return its_exiting.load(); }

  int handleSRC(int reserved) override;
  void stopNormal() override;
  void stopForce() override;

 private:
  std::atomic<bool> its_exiting{false};
};

class RMRmcpGbl : public RMRmcp {
 public:
  RMRmcpGbl(const char* name, unsigned version, const RMClassEntry* classes, unsigned classCount, unsigned flags);
  ~RMRmcpGbl() override;

  // The process's one control point (null before it is made).
  static RMRmcpGbl* instance();

  // The group controller handed to RMAgVerUpd (this control point).
  void* getController() { return this; }
  // Nodes of the domain (at least 1).
  unsigned getNumNodes();
  // This node's RMC session, opened on first use.
  RMACSessionV1* getRMSession();
  RMScheduler* getScheduler() { return &its_scheduler; }
  // Node number of a node id (0 when unknown) and the reverse.
  uint32_t lookupNodeNumber(uint64_t nodeId);
  uint64_t lookupNodeId(uint32_t nodeNumber);
  // Starts the one thread that runs the RMC session's callbacks; 0, or EBUSY when it runs.
  int startCallbackThread();
  // The group leader of the first class group (every group of one program has the same members
  // once in step); 0 while there is none.
  uint64_t getGroupLeaderNodeId();
  bool isMember(uint64_t nodeId);

  // ---- framework internals ----
  // A peer request to this program on node nodeNumber; false with *error when it failed.
  bool peerCall(uint32_t nodeNumber, const std::string& payload, std::string* reply, std::string* error);
  std::string peerRequest(const std::string& payload) override;
  RMAgVerUpd* findGroup(const std::string& className);
  // Starts serving the classes once every group's class control point exists.
  void startWhenComplete();
  // A class control point whose resources' control points are built (RMAgRccp::createRCPs),
  // and its end. The group's own threads reach a class control point only through readyRccp:
  // one still under construction (already registered by its base) is not whole yet.
  void rccpReady(RMAgRccp* rccp);
  void rccpGone(RMAgRccp* rccp);
  RMAgRccp* readyRccp(const std::string& className);
  // Node numbers of the domain, ascending.
  std::vector<uint32_t> nodeNumbers();
  void addGroup(RMAgVerUpd* vu);
  void removeGroup(RMAgVerUpd* vu);
  // Node numbers of the members of a class group (this node included when it is in step), as
  // the last membership round saw them: the nodes in step under the group id that leads.
  std::vector<uint32_t> groupMembers(const std::string& className);
  // Asks every node for its groups now (the membership thread does it once a second).
  void refreshMembership() { pingAll(); }
  // The member whose registry the group follows (0: none in step); see rmGroupLead.
  uint32_t groupLeader(const std::string& className);
  // Sends a fixed resource's new OpState to every other member (in the background).
  void sendState(const std::string& className, const zq_resource_handle_t& handle, uint32_t state);
  void startMembership();
  void stopThreads();

 private:
  struct NodeView {
    uint64_t nodeId = 0;
    bool answering = false;
    struct Group {
      bool inStep = false;
      bool canFound = true;
      uint64_t version = 0;
      uint64_t id = 0;
    };
    std::map<std::string, Group> groups;
  };
  // Who leads a class group, from the nodes in step (this one included): rmGroupLead.
  RMGroupLead groupLead(const std::string& className);
  void membershipLoop();
  // One membership round of a group, rounds counted from the start.
  void stepGroup(RMAgVerUpd* g, int rounds);
  void refreshNodes();
  void pingAll();
  void senderLoop();
  std::string pingAnswer();
  std::string statesAnswer(const std::string& className);
  void applyStates(const std::string& className, const std::string& answer);

  std::mutex its_sessionMu;
  std::unique_ptr<RMACSessionV1> its_session;
  RMScheduler its_scheduler;
  std::thread its_callbackThread;

  std::mutex its_mu;
  std::condition_variable its_cv;
  std::vector<uint32_t> its_nodeNumbers;
  std::map<uint32_t, NodeView> its_nodes;
  std::vector<RMAgVerUpd*> its_groups;
  std::map<std::string, RMAgRccp*> its_readyRccps;
  // Membership thread only: by group, the members whose states were asked (while they stay members).
  std::map<std::string, std::set<uint32_t>> its_statesAsked;
  bool its_stop = false;
  bool its_stopped = false;  // stopThreads began: no membership thread starts again
  std::thread its_memberThread;
  std::thread its_senderThread;
  std::vector<std::pair<uint32_t, std::string>> its_outbox;  // (node, payload)
};

}  // namespace qopl_rmf2v
