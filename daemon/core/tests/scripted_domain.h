// Test support: a stand-in of the domain process for the daemon's RMC session, in the test's
// own process. It listens on the socket of a temporary domain folder (ZQ_DOMAIN points at it),
// answers the session's hello, and hands every request to a handler that answers it, or holds
// it so that the test answers later (late answers). Events are sent by the test. A small world
// (nodes, quorum type, classes and their attributes) gives the default answers.
//
// Threads: one acceptor and one reader per connection; the handler runs on the reader. The test
// thread calls answer/event/requests at any time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/cu/cu_handle.h"
#include "platform/rmc/protocol.h"

namespace zq::testing {

class ScriptedDomain {
 public:
  struct NodeInfo {
    uint32_t number;
    uint64_t id;
    std::string name;
    bool up = true;
  };
  struct ClassInfoRow {
    uint16_t id;
    std::string name;
    uint32_t properties;
    std::vector<wire::Attr> classAttrs;       // named values of the persistent class attributes
    std::vector<std::string> persistentAttrs;  // names of the persistent resource attributes
    std::vector<std::string> dynamicAttrs;     // names of the dynamic resource attributes
  };
  // What the default answers use.
  struct World {
    std::string cluster = "c1";
    std::vector<NodeInfo> nodes;
    uint32_t quorumType = 0;
    uint32_t opQuorumState = 0;
    std::vector<ClassInfoRow> classes;
  };
  // Answers a request (return the answer) or holds it (return nothing): the test answers it later
  // with answer(seq, ...). Held requests are listed by held().
  using Handler = std::function<std::optional<wire::Response>(const wire::Request&, uint32_t seq)>;

  // node: the node number the session is given.
  ScriptedDomain(World world, uint32_t node = 1);
  ~ScriptedDomain();
  ScriptedDomain(const ScriptedDomain&) = delete;
  ScriptedDomain& operator=(const ScriptedDomain&) = delete;

  const World& world() const { return world_; }
  // Replaces the handler (default: the world's answers).
  void setHandler(Handler handler);
  // Whether an accepted registration answered by the handler is followed by the world's first
  // events (default true).
  void setAutoEvents(bool on) { autoEvents_ = on; }
  // The first events of other registrations than the world's (resources of the classes), given
  // by the test; none by default.
  using FirstEvents = std::function<std::vector<wire::Event>(const wire::Request&, uint64_t regId)>;
  void setFirstEvents(FirstEvents events);
  // The world's answer to a request.
  wire::Response defaultAnswer(const wire::Request& req);
  // The first events the world sends after accepting a registration (one per node, or the
  // domain's state).
  std::vector<wire::Event> firstEvents(const wire::Request& req, uint64_t regId);

  void answer(uint32_t seq, const wire::Response& response);
  void event(const wire::Event& ev);
  // Every request received, in order, and the held ones.
  std::vector<wire::Request> requests();
  std::vector<std::pair<uint32_t, wire::Request>> held();
  // Waits (real time, bounded) until n requests of a kind have been answered or held.
  bool awaitRequests(uint32_t kind, size_t n);
  // The handle of a node of the world, and the class id of the node class.
  static zq_resource_handle_t nodeHandle(const NodeInfo& n);
  static constexpr uint16_t kPeerNodeClass = 1;
  static constexpr uint16_t kPeerDomainClass = 2;

 private:
  void acceptLoop();
  void readLoop(int fd);
  void send(uint16_t type, uint32_t seq, const std::string& body);
  uint64_t nextRegId();

  World world_;
  uint32_t node_;
  std::string dir_;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::thread> readers_;
  std::vector<int> clients_;
  int client_ = -1;  // the connection events go to (the last session)
  Handler handler_;
  FirstEvents firstEvents_;
  std::atomic<bool> autoEvents_{true};
  std::vector<wire::Request> requests_;
  std::map<uint32_t, wire::Request> held_;
  std::vector<uint32_t> handled_;  // kinds of the requests answered or held, in order
  uint64_t regIds_ = 100;
  std::mutex writeMu_;
  std::string oldDomain_;
  bool hadDomain_ = false;
};

// A world of n nodes ("node1".. with ids 0x100 + number), the platform's classes, the daemon's
// own five, an application class with aggregates and NRV.Test with move support.
ScriptedDomain::World worldOfNodes(int n, uint32_t quorumType = 0);

}  // namespace zq::testing
