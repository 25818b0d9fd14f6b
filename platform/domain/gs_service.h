// Group services of the simulated domain: provider groups with n-phase protocols (join, leave,
// failure leave, expel, state value change, provider message), votes with time limits and
// default votes, one protocol at a time per group, and the "HostMembership" group of the nodes
// that are up. Clients speak family FAMILY_GS (platform/gs/gs_wire.h) over their domain
// connection; the provider id's node half is always the connection's node.
//
// Threads: the domain's I/O thread calls onFrame/onClosed, control workers call nodeChanged, an
// own timer thread ends phases whose time limit passed. One mutex guards everything; frames to
// clients are written under it, so every client sees notifications in protocol order.
// Invariants: a group's members are in join order (the first is the group leader); at most one
// protocol runs per group; a provider whose client is gone never votes and never is notified.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/cu/env.h"
#include "platform/domain/domain_server.h"
#include "platform/gs/gs_wire.h"

namespace zq::domain {

class GsService {
 public:
  explicit GsService(DomainServer& server);
  ~GsService();

  void start();
  void stop();
  // One frame of family FAMILY_GS from a client that said hello; false = malformed (the caller
  // closes that connection only).
  bool onFrame(const ConnPtr& c, const wire::Frame& f);
  void onClosed(const ConnPtr& c);
  // A node went up or down: host membership changes; a node going down fails its providers.
  void nodeChanged(uint32_t node, bool up);
  // The domain is cut into sides (node -> 1 or 2): every group splits into one group per side,
  // in which the other side's providers failed; each side's host membership loses the other's
  // nodes.
  void partition(const std::map<uint32_t, int>& sides);
  // The cut ends: the groups of side `keep` are the domain's groups again, the other side's are
  // dropped (its nodes were taken down first).
  void heal(int keep);

 private:
  struct Member {
    gs::ProviderId id;
    uint64_t conn = 0;
    uint32_t object = 0;
    bool gone = false;        // client failed or said goodbye; its leave protocol is pending
  };
  struct Voter {
    uint64_t conn = 0;
    uint32_t object = 0;
    uint32_t vote = 0;        // 0 = not yet
    uint32_t laterDefault = 0;
  };
  struct Protocol {
    uint32_t request = 0;     // ha_gs_request_t
    bool hasProposer = false;
    gs::ProviderId proposer;
    uint32_t numPhases = 2;   // ha_gs_num_phases_t
    uint32_t phase = 0;
    uint32_t timeLimit = 180;
    std::vector<Member> changing;
    std::vector<gs::LeaveEntry> leaves;
    bool hasProposedState = false;
    std::string proposedState;
    std::deque<std::string> messages;  // provider messages still to deliver, in order
    bool hasMessage = false;
    std::string message;               // the message of the current phase
    std::vector<Voter> voters;
    env::MonoTime deadline{};
    std::string deactivateFlag;
  };
  struct Group {
    std::string name;
    gs::GroupAttrs attrs;
    std::vector<Member> members;
    bool hasState = false;
    std::string state;
    std::optional<Protocol> running;
    std::deque<Protocol> queued;       // expels, failure leaves and goodbyes wait here
  };
  struct Client {
    ConnPtr conn;
    uint32_t node = 0;
    std::string deactivatePath;
    bool failed = false;
    // Responsiveness check: a ping every interval, answered within the limit.
    bool ping = false;
    env::Duration interval{}, limit{};
    env::MonoTime nextPing{}, pingDeadline{};
    uint32_t pingSeq = 0;       // 0 = no ping outstanding
    bool late = false;          // announced as not responding
    std::vector<std::pair<std::string, Member>> lateMembers;  // (group, provider) announced late
  };
  struct Subscription {
    uint64_t conn = 0;
    uint32_t object = 0;
    uint32_t control = 0;
  };
  struct Out {
    ConnPtr conn;
    uint16_t type = 0;
    uint32_t seq = 0;
    std::string body;
  };

  int32_t setupLocked(Client& cl, const gs::Setup& s);
  int32_t requestLocked(Client& cl, const gs::GsRequest& r);
  int32_t joinLocked(Client& cl, const gs::GsRequest& r);
  int32_t proposeLocked(Client& cl, const gs::GsRequest& r);
  int32_t expelLocked(Client& cl, Group& g, const gs::GsRequest& r);
  int32_t voteLocked(Client& cl, const gs::GsRequest& r);
  int32_t goodbyeLocked(Client& cl, const gs::GsRequest& r);
  int32_t subscribeLocked(Client& cl, const gs::GsRequest& r, bool on);

  void startLocked(Group& g, Protocol p);
  void startNextLocked(Group& g);
  void phaseDoneLocked(Group& g);
  void finishLocked(Group& g, bool approved);
  void timeoutsLocked();
  void pingsLocked(env::MonoTime* next);
  void pongLocked(Client& cl, uint32_t seq);
  void announceClientLocked(Client& cl, uint32_t summary);
  void failClientLocked(uint64_t conn);
  void departLocked(Group& g, Member m, bool failed);
  void sweepLocked();

  void notifyLocked(Group& g, const Protocol& p, uint32_t type, const std::vector<Member>& to, uint32_t flags);
  void announceLocked(Group& g, uint32_t summary, const std::vector<gs::ProviderId>& ids);
  void delayedErrorLocked(uint64_t conn, uint32_t object, const std::string& group, uint32_t request, int32_t rc);
  void hostNotifyLocked(const Subscription& s, uint32_t type, const std::vector<gs::ProviderId>& changing);
  void sendLocked(uint64_t conn, gs::GsNotify n);
  void flushLocked();
  void deactivateLocked(const Member& m, const std::string& flag);

  Member* findMember(Group& g, uint64_t conn, uint32_t object);
  bool isVoterPending(const Protocol& p);
  // The nodes up that a client of the node sees.
  std::vector<gs::ProviderId> hostMembers(uint32_t viewer);
  // The side of a node (0 while the domain is whole) and of a client's node.
  int sideOf(uint32_t node) const;
  int sideOfConn(uint64_t conn) const;
  // The key of a group as a client of the node names it: its name, or while the domain is cut,
  // its name on the node's side.
  std::string keyOf(const std::string& name, uint32_t node) const;
  static std::string sideKey(const std::string& name, int side);
  static std::vector<gs::ProviderId> ids(const std::vector<Member>& list);

  void timerLoop();

  DomainServer& iv_server;
  std::mutex iv_mu;
  std::condition_variable iv_cv;
  bool iv_stopping = false;
  std::map<uint64_t, Client> iv_clients;
  std::map<std::string, Group> iv_groups;
  std::vector<Subscription> iv_subs;
  std::vector<uint32_t> iv_nodesUp;  // host membership, in the order nodes came up
  std::map<uint32_t, int> iv_sides;  // node -> side while the domain is partitioned
  std::vector<Out> iv_out;
  std::thread iv_timer;
  uint32_t iv_nextPing = 1;
};

}  // namespace zq::domain
