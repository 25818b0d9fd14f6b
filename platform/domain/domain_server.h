// The domain process: one Unix socket for every node's RMC clients, resource managers and the
// domain tool. It routes each request of a class to the resource manager serving that class on
// the node addressed (or serves the platform's own classes itself), relays redirects, and hands
// attribute changes to the event hub.
//
// Threads: one I/O thread reads every connection, handles resource-manager messages in order and
// writes what the connections' outgoing queues hold; each client or tool request runs on a worker
// of a growing pool and may block on calls to resource managers. No thread ever blocks writing
// to a peer (conn.h). `iv_mu` guards connections, routing tables and pending calls; it is never held while
// calling out. The event hub's lock may be taken before `iv_mu`, never after it.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/cu/cu_handle.h"
#include "platform/cu/env.h"
#include "platform/domain/class_table.h"
#include "platform/domain/conn.h"
#include "platform/domain/domain_config.h"
#include "platform/rmc/protocol.h"
#include "platform/rmc/worker_pool.h"

namespace zq::domain {

// A handle as a map key.
// The handle keys of the platform (cu_handle.h) for handles as the wire carries them.
using HandleKey = cu_handle_key_t;
HandleKey handleKey(const wire::HandleBytes& h);
wire::HandleBytes handleFromKey(const HandleKey& k);

// The node that serves a resource held on several nodes (a floating one): the requester's when
// it is among them, else the first usable one (up and reachable: a node just taken down may
// still be listed until its resource managers' connections close), else the first.
uint32_t servingNode(uint32_t preferredNode, const std::set<uint32_t>& serving,
                     const std::function<bool(uint32_t)>& usable);

class EventHub;
class Router;
class PlatformClasses;
class Supervisor;
class GsService;
class RemoteNodes;
}  // namespace zq::domain
namespace zq::gs {
class GsReplica;
}  // namespace zq::gs
namespace zq::domain {


struct CallResult {
  uint32_t errnum = 0;
  std::string errmsg;
  std::vector<wire::Record> records;
  uint64_t redirectNode = 0;
  uint32_t servedBy = 0;       // node that answered
  // Numbered (nextArrival) as the request was sent: a manager's frame numbered after it may
  // carry a later value than the answer, which the manager may have read before that change.
  uint64_t arrival = 0;        // 0: not from a manager
};
CallResult callError(uint32_t errnum, std::string text = {});

class DomainServer {
 public:
  explicit DomainServer(DomainConfig config);
  ~DomainServer();

  bool listen(std::string* error);
  // Serves until stop() is called; then stops the resource managers and returns.
  void run();
  // Async-signal-safe. The first call writes one byte to the stop notifier, when one is set.
  void stop();
  // A descriptor written once when the server is first asked to stop (before run()).
  void setStopNotifier(int fd) { iv_stopNotifyFd = fd; }

  // Calls the control point of a resource: on its owning node when fixed, else on preferredNode
  // (or another node that holds it). Follows one redirect.
  CallResult callResource(uint32_t preferredNode, const wire::HandleBytes& h, wire::Request req);
  // Calls a class control point on a node. Follows one redirect.
  CallResult callClass(uint32_t node, uint16_t classId, wire::Request req);
  // A resource manager's request to the same program on another node; refused unless the client
  // is that program's own process on its node.
  CallResult callPeer(const ConnPtr& client, wire::Request req);
  // A peer request for the program on this process's node req.options (another host's, already
  // checked there), handed to it.
  CallResult peerHere(const wire::Request& req);
  // Handles of the resources of a class that the resource managers reported.
  std::vector<wire::HandleBytes> resourcesOf(uint16_t classId);

  // One node per host: the other hosts' nodes (not owned; set before run()). A call for one of
  // their nodes goes to it, a class's resources are this node's and theirs.
  void setRemoteNodes(RemoteNodes* remote) { iv_remote = remote; }
  // One node per host: the group services frames of this node's clients go to a replica (not
  // owned; set before run()) instead of the domain's own service; it answers through sendTo.
  void setGsReplica(gs::GsReplica* replica) { iv_gsReplica = replica; }
  // Sends a frame to a connection by its id; false when it is gone.
  bool sendTo(uint64_t conn, uint16_t family, uint16_t type, uint32_t seq, const std::string& body);
  // Closes a connection by its id (a replica's client that has to meet group services anew);
  // false when it is gone.
  bool closeConn(uint64_t conn);
  // Another host's call for this node: run here as a call of this node's own would be (no redirect
  // followed; its requester follows it). forClient: made there for a client's request, whose read
  // waits for a resource manager this node is starting, as a read of a client here does.
  CallResult callHere(uint32_t node, uint16_t classId, const wire::Request& req, bool forClient);
  // The resources of a class this process's resource managers reported, each with its nodes.
  std::vector<std::pair<wire::HandleBytes, std::set<uint32_t>>> localResourcesOf(uint16_t classId);
  // Control points another host's node made or removed, as its resource managers' own changes.
  void remoteRcpChange(uint32_t node, const wire::RcpChange& m, bool created);
  // Another host's node is no longer reached: its resources and watches go as its resource
  // managers' would.
  void remoteNodeLost(uint32_t node, const std::vector<std::string>& classNames);
  // The definitions of the classes this process's resource managers serve.
  std::vector<wire::ClassDef> servedClasses();
  void spawn(std::function<void()> task);

  ClassTable& classes() { return iv_classes; }
  DomainConfig config();
  bool nodeUp(uint32_t node);
  EventHub& hub() { return *iv_hub; }
  // Numbers the frames of the resource managers as they arrive, and the calls to them as they are
  // sent: one manager's notifications are numbered in the order it sent them, and one that comes
  // after a call was sent numbers after it.
  uint64_t nextArrival() { return ++iv_arrival; }
  PlatformClasses& platform() { return *iv_platform; }
  Supervisor& supervisor() { return *iv_supervisor; }
  void log(const std::string& text);
  // The name the log lines carry (default "zqdomaind"); set before run().
  void setLogName(std::string name) { iv_logName = std::move(name); }
  const std::string& logName() const { return iv_logName; }
  // Runs once a node reset by the quorum protection has no process left, before the reset is
  // logged and the others hear of it: what else the reset of a real machine takes with it (the
  // node process drops the host's address aliases). Set before run().
  void onNodeReset(std::function<void(uint32_t node)> fn) { iv_onNodeReset = std::move(fn); }

  // Node supervision, called by the control requests.
  std::string setNodeUp(uint32_t node, bool up);
  // A node leaves the domain (taken down first; its NRV.PeerNode and NRV.NetworkInterface
  // resources go) or comes back into it, still down. "" or why not.
  std::string setNodeRemoved(uint32_t node, bool removed);
  // Cuts the domain in two sides (every node of the domain on one): from then on each side's
  // requests, peer requests and group services reach only its own nodes. "" or why not.
  std::string partition(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);
  // Ends the cut: the side with quorum keeps the domain's groups; the nodes of the other side
  // rejoin as restarted nodes do. "" or why not.
  std::string heal();
  // The platform's protection: every node that has no quorum on its side (partitioned or not)
  // while resources with protection on are active on it is reset, as a node taken down.
  void protectQuorum();
  // The cluster's quorum as the hosts' cluster engine has it (0 quorate, 2 not): from then on the
  // domain's quorum and the protection follow it, not a count of the nodes up. Without quorum this
  // process's nodes with resources under protection active are reset; once quorate again they
  // start anew, as a machine reset would boot. Returns at once: the reset runs on a worker.
  void setClusterQuorum(int state);
  // Whether a request of node `from` reaches node `to` (always, unless a partition separates them).
  bool reachable(uint32_t from, uint32_t to);
  bool reachableLocked(uint32_t from, uint32_t to);  // iv_mu held
  // Sends a daemon request to the resource manager with the given pid and collects its answer;
  // "" or why there is none (no such process, it went away, no answer within the time-out).
  // *gone tells the cases where no connection of that process was there to answer.
  std::string daemonRequest(uint32_t pid, const wire::DaemonRequest& r, std::string* answer, bool* gone);

  // How long a call to a resource manager may take when its client did not say (of the
  // environment's clock), and how many calls may wait for one resource manager at once.
  static constexpr env::Duration kDefaultCallTimeout = std::chrono::seconds(120);
  static constexpr size_t kMaxWaitingCalls = 256;
  // Calls that wait for resource managers, all together: a quarter of the workers stays free.
  static constexpr size_t kMaxWaitingCallsInAll = 384;
  // Requests of one client queued or running at once; while it has as many, the rest of what it
  // sent stays unread (a command group of thousands is served in turn, never refused).
  static constexpr uint32_t kMaxClientTasks = 256;
  // Client requests that may wait for a worker, all clients together; more are refused.
  static constexpr size_t kMaxQueuedTasks = 4096;
  // An unfinished frame that does not grow for this long ends its connection (of the
  // environment's clock), and unfinished frames of all connections together hold at most
  // kMaxUnfinishedBytes: the connection whose frame would pass it is closed.
  static constexpr env::Duration kFrameTimeout = std::chrono::seconds(10);
  static constexpr size_t kMaxUnfinishedBytes = 64u << 20;
  // How long a command for a node that is up, or a client's read, waits for a resource manager
  // of the node that is still starting (of the environment's clock).
  static constexpr env::Duration kRmStartWait = std::chrono::seconds(30);
  void stopResourceManager(uint32_t pid);
  // Wakes the waits for resource managers: a node, a connection or a class announcement changed,
  // or (the supervisor, without its lock) a resource manager ended and will not be started again.
  void servedChanged();

 private:
  // A call waiting for a resource manager's answer; its waiter alone is woken (under iv_mu).
  struct Pending {
    ConnPtr conn;
    uint64_t client = 0;       // the connection whose request made the call (0: the domain's own)
    CallResult result;
    bool done = false;
    std::string inform;        // daemon requests: collected texts
    std::condition_variable cv;
  };
  using PendingPtr = std::shared_ptr<Pending>;

  // Registers a call to rm under a new sequence number; 0 when rm is gone or has too many
  // calls waiting.
  uint32_t addPendingLocked(const ConnPtr& rm, const PendingPtr& p);
  // Waits for the answer until the deadline; false (the call forgotten) when none came.
  bool awaitAnswer(const PendingPtr& p, uint32_t seq, env::MonoTime deadline);
  void finishLocked(Pending& p);

  void ioLoop();
  void accept();
  // Past the descriptor limit: the waiting connection is taken with the reserve descriptor and
  // closed at once, so the listener does not stay readable; logged once until accepts work again.
  void refuseOverLimit();
  void readable(const ConnPtr& c);
  // Ends connections whose unfinished frame stopped growing (I/O thread).
  void expireUnfinished();
  // Now and then (I/O thread) hands freed heap memory back to the system.
  void releaseMemory();
  static constexpr env::Duration kTrimInterval = std::chrono::seconds(30);
  // Runs a request of a client on a worker, unless the domain has too many waiting: then it is
  // refused at once. A request still queued at its deadline is answered
  // with the time-out; one whose connection closed meanwhile is dropped.
  void spawnFor(const ConnPtr& c, uint32_t seq, uint32_t kind, uint32_t timeout,
                std::function<void()> work);
  // Answers a client's RMC request with an error at once.
  static void refuse(const ConnPtr& c, uint32_t seq, uint32_t kind, uint32_t errnum, const std::string& text);
  // Forgets the work of a client connection that closed: its queued requests and the calls its
  // running requests wait for.
  void dropClientWork(const ConnPtr& c);
  bool dispatch(const ConnPtr& c, const wire::Frame& f);
  bool onHello(const ConnPtr& c, const wire::Frame& f);
  // Whether the peer may have the session it asks for: the domain's owner, and for the
  // resource-manager role a process the supervisor started. *pid: its pid; else *ack says why.
  bool admitPeer(const ConnPtr& c, const wire::Hello& h, wire::HelloAck* ack, uint32_t* pid);
  void onClasses(const ConnPtr& c, uint32_t seq, const std::string& body);
  void onRcpChange(const ConnPtr& c, const std::string& body, bool created);
  // Records a node's created or removed control points (in the other hosts' table: remote) and
  // tells the event hub.
  void applyRcpChange(uint32_t node, const wire::RcpChange& m, bool created, bool remote);
  void onCpResponse(const ConnPtr& c, const wire::Frame& f);
  void onInform(const ConnPtr& c, const wire::Frame& f, bool done);
  void closed(const ConnPtr& c, const std::string& why);
  ConnPtr connById(uint64_t conn);  // null when gone


  // Takes a node up or down; a reset waits for the node's processes to end and logs it first.
  std::string changeNode(uint32_t node, bool up, bool reset);
  void reportReset(uint32_t node);
  void resetNodes(const std::vector<uint32_t>& nodes);
  // A resource manager's report of an active critical resource of its node; answered once
  // recorded, or, on a node without quorum, the node is reset instead.
  void onCritical(const ConnPtr& c, const wire::Frame& f);
  // One pass of the protection by the cluster engine's quorum: resets without it, brings the nodes
  // reset back with it.
  void followClusterQuorum();
  bool clusterQuorumFollowed() {
    std::lock_guard<std::mutex> lock(iv_mu);
    return iv_clusterQuorum >= 0;
  }
  std::set<uint32_t> criticalNodesLocked() const;

  // from: the requesting node, whose side of a partition the call must stay on (0: any).
  CallResult callProvider(uint32_t node, uint16_t classId, const wire::Request& req, uint32_t from = 0);
  CallResult callRm(const ConnPtr& rm, const wire::Request& req);
  static CallResult noPeer(const wire::Request& req);
  static env::Duration timeoutOf(const wire::Request& req);
  CallResult followRedirect(uint16_t classId, const wire::Request& req, CallResult first);
  ConnPtr rmFor(uint32_t node, uint16_t classId);
  // The resource manager serving the class on the node, once one of the node's resource managers
  // that is still starting announced it (until the deadline, while node `from` reaches it); null
  // when none may, and *late (if given) then tells whether one was still starting at the deadline.
  ConnPtr awaitStartingRm(uint32_t from, uint32_t node, uint16_t classId, env::MonoTime deadline, bool* late = nullptr);
  uint32_t ownerNode(uint32_t preferredNode, const wire::HandleBytes& h);

  std::mutex iv_mu;
  DomainConfig iv_config;
  ClassTable iv_classes;
  int iv_listenFd = -1;
  int iv_reserveFd = -1;          // kept free for refusing connections past the descriptor limit
  bool iv_listenPaused = false;   // I/O thread: no reserve either; the listener waits for a close
  bool iv_fdLimitLogged = false;  // I/O thread
  size_t iv_unfinishedBytes = 0;  // I/O thread: bytes of all connections' unfinished frames
  env::MonoTime iv_nextTrim{};     // I/O thread
  int iv_wake[2] = {-1, -1};
  std::atomic<bool> iv_stopping{false};
  std::atomic<int> iv_stopNotifyFd{-1};
  uint64_t iv_nextConn = 1;
  uint32_t iv_nextSeq = 1;
  std::atomic<uint64_t> iv_arrival{0};
  std::map<uint64_t, ConnPtr> iv_conns;
  std::map<std::pair<uint32_t, uint16_t>, ConnPtr> iv_rms;                 // (node, class) -> RM
  std::map<uint16_t, std::map<HandleKey, std::set<uint32_t>>> iv_rcps;  // class -> handle -> nodes
  std::map<uint32_t, PendingPtr> iv_pending;                                // by sequence number
  std::condition_variable iv_servedCv;  // with iv_mu: iv_rms or a node changed (iv_servedGen)
  uint64_t iv_servedGen = 0;
  std::map<uint32_t, int> iv_sides;  // node -> side (1 or 2) while the domain is partitioned
  std::map<uint32_t, std::set<HandleKey>> iv_critical;  // node -> its active critical resources
  std::set<uint32_t> iv_resetNodes;  // reset by the protection during the partition; back at its end
  int iv_clusterQuorum = -1;  // the cluster engine's quorum (0 quorate, 2 not); -1: counted here
  std::recursive_mutex iv_protectMu;  // one protection pass at a time
  wire::WorkerPool iv_pool{512, kMaxQueuedTasks};
  std::mutex iv_logMu;
  std::string iv_logName = "zqdomaind";
  std::function<void(uint32_t)> iv_onNodeReset;
  std::unique_ptr<EventHub> iv_hub;
  std::unique_ptr<Router> iv_router;
  std::unique_ptr<PlatformClasses> iv_platform;
  std::unique_ptr<Supervisor> iv_supervisor;
  std::unique_ptr<GsService> iv_gs;
  RemoteNodes* iv_remote = nullptr;
  gs::GsReplica* iv_gsReplica = nullptr;
  // class -> handle -> nodes, of the other hosts' resources as their last listing gave them
  std::map<uint16_t, std::map<HandleKey, std::set<uint32_t>>> iv_remoteRcps;
};


}  // namespace zq::domain
