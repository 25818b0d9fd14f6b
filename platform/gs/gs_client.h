// The process's one connection to group services (inside the domain process) and its
// notification queue. The controller connects it; providers and subscribers attach to it as
// targets, send their requests through it and get their notifications from dispatch().
//
// Threads: any thread may send requests (each waits for its own reply, which the reader thread
// hands over, so a request never waits for dispatch). dispatch() may run on several threads at
// once: each notification is delivered once, in arrival order per target, and never to one
// target on two threads at the same time. Notifications are delivered only inside dispatch(),
// which also answers the responsiveness checks of group services: a process whose dispatch
// threads are all stuck is reported as not responding.
//
// Tests that run several nodes in one process make one in-process client per node
// (inProcessForTest): it sends through a function instead of the domain link and is handed the
// frames of group services by the test. A ScopedClientForTest on a thread makes the providers and
// subscribers constructed there attach to such a client; everywhere else they attach to the
// process's one, so the production path never sees the seam.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/gs/gs_wire.h"

namespace zq::wire {
class DomainLink;
struct Frame;
}

namespace zq::gs {

// A provider or subscriber as the client sees it.
class Target {
 public:
  virtual ~Target() = default;
  virtual void deliver(const GsNotify& n) = 0;
  // The notification a target gets when group services ends under it.
  virtual GsNotify diedNotification() const = 0;
};

class Client {
 public:
  static Client& instance();
  // The client a provider or subscriber constructed now on the calling thread attaches to: the
  // process's one, unless a ScopedClientForTest of this thread names another.
  static Client& forNewTarget();

  // Hands one FAMILY_GS frame (type, sequence, body) to the group services of an in-process
  // client; false when it is not taken (as a link that failed).
  using InProcessSend = std::function<bool(uint16_t type, uint32_t seq, const std::string& body)>;
  // A client of `node`, connected from the start, whose frames go through send (called without
  // the client's lock, on the requesting thread). Its setup is the caller's business.
  static std::unique_ptr<Client> inProcessForTest(int node, InProcessSend send);

  // 0 when connected (or already connected); HA_GS_CONNECT_FAILED when the domain process
  // cannot be reached or refuses the node.
  [[nodiscard]] int connect(const Setup& setup);
  bool connected();
  int node();
  // Sends new setup values of an initialised client; HA_GS_OK when not yet connected.
  [[nodiscard]] int updateSetup(const Setup& setup);
  // The return code of one request; HA_GS_NO_INIT before connect, HA_GS_NOT_OK once the
  // connection is lost.
  [[nodiscard]] int request(GsRequest req);

  uint32_t attach(Target* t);
  // Stops deliveries to the target; waits while another thread delivers to it.
  void detach(uint32_t id);

  // Delivers one notification (blocking: waits for one). 0 = delivered or nothing to do;
  // non-zero once the connection is lost and everything queued was delivered.
  [[nodiscard]] int dispatch(bool blocking);

  // Ends the connection (tests, controller destruction).
  void disconnect();

  // An in-process client's frame from group services, as the link's reader hands one over.
  void receiveForTest(const wire::Frame& f) { onFrame(f); }
  // Group services ended under an in-process client.
  void lostForTest() { onClose(); }
  // Nothing is queued for dispatch() (no notification, no check to answer).
  bool idleForTest();

 private:
  Client() = default;
  void onFrame(const wire::Frame& f);
  void onClose();
  // Through the in-process function when there is one, else through link.
  bool sendFrame(const std::shared_ptr<wire::DomainLink>& link, uint16_t type, uint32_t seq, const std::string& body);

  std::mutex iv_mu;
  std::condition_variable iv_cv;
  std::shared_ptr<wire::DomainLink> iv_link;
  InProcessSend iv_inProcess;  // set once, before the client is shared
  bool iv_connected = false;
  bool iv_lost = false;
  int iv_node = 0;
  uint32_t iv_nextSeq = 2;
  uint32_t iv_nextTarget = 1;
  std::map<uint32_t, Target*> iv_targets;
  std::map<uint32_t, std::thread::id> iv_busy;       // target -> delivering thread
  std::deque<GsNotify> iv_queue;
  std::deque<uint32_t> iv_pings;                     // responsiveness checks to answer
  struct Reply {
    bool done = false;
    int rc = 0;
  };
  std::map<uint32_t, std::shared_ptr<Reply>> iv_replies;
};

// Makes client the one that providers and subscribers constructed on this thread attach to, for
// the scope's life (scopes nest). Construct and destroy on the same thread.
class ScopedClientForTest {
 public:
  explicit ScopedClientForTest(Client& client);
  ~ScopedClientForTest();
  ScopedClientForTest(const ScopedClientForTest&) = delete;
  ScopedClientForTest& operator=(const ScopedClientForTest&) = delete;

 private:
  Client* previous_;
};

}  // namespace zq::gs
