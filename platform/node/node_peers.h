// The links of a node process to the node processes of the cluster's other hosts, and what goes
// over them: calls for another node's resource managers, the listing of a class's resources on
// every node, attribute changes of resources another node watches, and the classes each node's
// resource managers serve. Implements the domain server's RemoteNodes.
//
// Links: the lower node number dials the higher (one link a pair), with a back-off of 1 s
// doubling to 30 s (of the environment's clock) while it fails; every link is TLS with the
// cluster key (tls_link.h), and a peer refused (wrong key, not a node of the cluster) is logged.
// After the handshake each end names its cluster and node (N_HELLO); only then is the link the
// node's. A node is up for this one while its link is: the membership callback hears of it
// (with Corosync, while its host is a member too). Calls of a node that is not up are refused.
//
// Threads: an acceptor and a dialer thread; each link's I/O thread hands frames here; calls of
// other nodes run on the domain server's workers. iv_mu guards the links, pending calls and
// watches, and is never held while calling the domain server or a link's blocking parts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/domain/host_config.h"
#include "platform/domain/remote_nodes.h"
#include "platform/node/tls_link.h"

namespace zq::node {

class NodePeers : public domain::RemoteNodes {
 public:
  // Messages of the links' own family.
  static constexpr uint16_t kFamily = 5;
  enum : uint16_t { N_HELLO = 1, N_CALL = 2, N_RESULT = 3, N_LIST = 4, N_LISTED = 5, N_NOTIFY = 6, N_CLASSES = 7, N_RCP = 8 };
  static constexpr env::Duration kMaxBackoff = std::chrono::seconds(30);
  // How long a listing waits for another node (of the environment's clock).
  static constexpr env::Duration kListTimeout = std::chrono::seconds(30);
  // A link whose peer has not named itself (N_HELLO) this long after its handshake ends.
  static constexpr env::Duration kHelloTimeout = std::chrono::seconds(10);

  // membership: told when another node's link comes up or goes (on a link's or the dialer's thread).
  NodePeers(domain::DomainServer& server, const domain::HostConfig& config, ClusterKey key,
            std::function<void(uint32_t node, bool up)> membership);
  ~NodePeers() override;

  // Listens on this host's address and port; false with *error.
  bool listen(std::string* error);
  void start();
  void stop();
  // Ends the link to a node (its calls in work fail at once); the dialer links anew as usual.
  void drop(uint32_t node, const std::string& why);

  bool remote(uint32_t node) const override { return node != iv_config.node; }
  domain::CallResult call(uint32_t node, uint16_t classId, const wire::Request& req, bool forClient) override;
  std::vector<std::pair<wire::HandleBytes, std::set<uint32_t>>> resourcesOf(uint16_t classId,
                                                                            std::set<uint32_t>* answered) override;
  void localNotify(uint32_t node, const wire::Notify& n) override;
  uint32_t nodeServing(uint16_t classId) override;
  void classesChanged() override;
  bool watchedByPeers(const wire::Request& req) override;
  void localRcpChange(uint32_t node, const wire::RcpChange& m, bool created) override;

 private:
  // Shared: a worker still answering on a link that went keeps it until it is done; the link's
  // own handlers use the peer's pointer, which is released only after the link's close handler.
  using LinkPtr = std::shared_ptr<TlsLink>;
  struct Peer {
    LinkPtr link;
    TlsLink* io = nullptr;  // the link, for the frames of its own I/O thread (set before it starts)
    uint32_t node = 0;      // the node it is (dialed) or claims to be (accepted, after N_HELLO)
    bool named = false;     // N_HELLO exchanged: the link is the node's
    bool dialed = false;
    env::MonoTime since{};  // when its handshake ended
    std::atomic<bool> refusedLogged{false};  // a call of it was refused (logged once a link)
  };
  using PeerPtr = std::shared_ptr<Peer>;
  struct Wait {
    uint32_t seq = 0;
    const TlsLink* link = nullptr;  // the link the reply comes on
    bool done = false;
    bool gone = false;              // that link ended first
    wire::Frame reply;
    std::condition_variable cv;
  };

  void acceptLoop();
  void dialLoop();
  // Connects to a host and runs the handshake; null (logged once per failure streak) when not.
  PeerPtr dial(const domain::HostEntry& h, bool* logged);
  void admit(int fd);
  void run(const PeerPtr& p);
  void onFrame(const PeerPtr& p, wire::Frame& f);
  bool onHello(const PeerPtr& p, const wire::Frame& f);
  void onCall(const PeerPtr& p, const wire::Frame& f);
  void onList(const PeerPtr& p, const wire::Frame& f);
  void onNotify(const wire::Frame& f);
  void onClasses(const PeerPtr& p, const wire::Frame& f);
  void onRcp(const PeerPtr& p, const wire::Frame& f);
  static std::string rcpBody(uint32_t node, const wire::RcpChange& m, bool created);
  std::vector<PeerPtr> namedPeers();
  void onClosed(const PeerPtr& p, const std::string& why);
  void sendClasses(const PeerPtr& p);
  // N_HELLO: cluster name, node number, the node's interface name and netmask.
  std::string helloBody();
  // Sends a request over a node's link and waits for the reply until the deadline; false when
  // the link is not there, goes, or no reply came.
  bool request(uint32_t node, uint16_t type, const std::string& body, env::MonoTime deadline, wire::Frame* reply);
  // The two halves of a request, so that several nodes are asked at once: null when the node has
  // no link or it went; false when no reply came in time or the link went meanwhile.
  std::shared_ptr<Wait> sendRequest(uint32_t node, uint16_t type, const std::string& body);
  bool awaitReply(const std::shared_ptr<Wait>& w, env::MonoTime deadline, wire::Frame* reply);
  PeerPtr peerOf(uint32_t node);
  // The peer's link while it is not released (null after), for threads other than its own.
  LinkPtr linkOf(const PeerPtr& p);
  // Whether the node has a link, or one dialed that waits for its N_HELLO.
  bool linking(uint32_t node);
  void trackWatch(uint32_t peer, const wire::Request& req);
  // Whether a node other than `except` (0: none) watches what the watch request names.
  bool watchedByOthers(uint32_t except, const wire::Request& req);
  void reapDead();
  // Ends the links whose N_HELLO did not come in time (dialer thread).
  void expireUnnamed();
  void log(const std::string& text);

  domain::DomainServer& iv_server;
  domain::HostConfig iv_config;
  ClusterKey iv_key;
  std::function<void(uint32_t, bool)> iv_membership;
  int iv_listenFd = -1;
  int iv_wake[2] = {-1, -1};
  std::atomic<bool> iv_stopping{false};
  std::thread iv_acceptor, iv_dialer;
  std::mutex iv_mu;
  std::condition_variable iv_cv;  // with iv_mu: a link went, or stopping
  std::map<uint32_t, PeerPtr> iv_peers;  // named links by node
  std::vector<PeerPtr> iv_unnamed;       // accepted, before N_HELLO
  std::vector<PeerPtr> iv_dead;          // ended links, joined by the dialer thread
  std::atomic<int> iv_handshakes{0};     // accepted connections still in their handshake
  std::map<uint32_t, std::shared_ptr<Wait>> iv_waits;  // by sequence number
  uint32_t iv_nextSeq = 1;
  std::map<uint32_t, std::set<std::string>> iv_served;  // node -> class names its RMs serve
  // what other nodes watch here: handle key text -> node -> count; class name -> node -> count
  std::map<std::string, std::map<uint32_t, int>> iv_watchedHandles, iv_watchedClasses;
};

}  // namespace zq::node
