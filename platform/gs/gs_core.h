// The protocol state machine of group services, without transport: provider groups with n-phase
// protocols (join, leave, failure leave, expel, state value change, provider message), votes
// with default votes, one protocol at a time per group, and the "HostMembership" group of the
// nodes that are up. It is fed an ordered stream of inputs (a client's setup or request, a
// client gone, a node up or down, a phase's time limit passed, a client's responsiveness) and
// yields, per client connection, the frames that client must get, in order. Fed the same stream
// from the same state, two cores yield the same frames: the core reads no clock for its
// decisions (a phase ends on its time limit only when told so) and keeps no pointer to the
// outside. The simulated domain feeds it directly; a replica per host feeds it from Corosync.
//
// Threads: none of its own; the caller serialises every call.
// Invariants: a group's members are in join order (the first is the group leader); at most one
// protocol runs per group; a provider whose client is gone never votes and never is notified.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cu/env.h"
#include "platform/gs/gs_wire.h"

namespace zq::wire {
struct Frame;
}

namespace zq::gs {

class GsCore {
 public:
  // A frame of FAMILY_GS for one client connection.
  struct Out {
    uint64_t conn = 0;
    uint16_t type = 0;
    uint32_t seq = 0;
    std::string body;
  };
  // An expelled provider's deactivate command, for whoever runs its client's node.
  struct Deactivate {
    uint64_t conn = 0;
    uint32_t node = 0;
    std::string path;
    std::string flag;
  };
  // A phase that is waiting for votes: its group key, its serial (unique in the core's life)
  // and when its time limit passes by the clock of whoever asks.
  struct Phase {
    std::string key;
    uint64_t serial = 0;
    env::MonoTime deadline{};
    env::Duration limit{};          // the phase's time limit
    std::vector<uint64_t> pending;  // the clients whose vote it still waits for
  };
  // What a client asked at setup about its responsiveness checks.
  struct PingSetup {
    bool ping = false;
    uint32_t interval = 0;   // seconds
    uint32_t limit = 0;      // seconds
  };

  explicit GsCore(std::vector<uint32_t> nodesUp = {});

  // A GS_SETUP or GS_REQUEST frame of a client of `node`; false = malformed (nothing changed).
  // Its GS_REPLY goes out before the notifications it caused.
  bool frame(uint64_t conn, uint32_t node, const wire::Frame& f);
  // A frame the core would take (the right type, a body that decodes).
  static bool wellFormed(const wire::Frame& f);
  // The client is gone: its providers fail, its subscriptions end, it is forgotten.
  void closed(uint64_t conn);
  // A node went up or down: host membership changes; a node going down fails its clients.
  void nodeChanged(uint32_t node, bool up);
  // The domain is cut into sides (node -> 1 or 2) / the cut ends, side `keep` stays.
  void partition(const std::map<uint32_t, int>& sides);
  void heal(int keep);
  // The phase `serial` of group `key` passed its time limit (nothing if it already ended).
  void timeLimitPassed(const std::string& key, uint64_t serial);
  // A client's responsiveness check failed (responds = false) or it answered again.
  void responsiveness(uint64_t conn, bool responds);

  // Phases waiting for votes whose deadline is at or before `now` (every one: the latest time),
  // and the earliest deadline.
  std::vector<Phase> expired(env::MonoTime now) const;
  std::vector<Phase> waitingForVotes() const { return expired(env::MonoTime::max()); }
  std::optional<env::MonoTime> nextDeadline() const;
  PingSetup pingSetup(uint64_t conn) const;
  // Known and not failed.
  bool live(uint64_t conn) const;
  std::vector<uint64_t> clientsOf(uint32_t node) const;

  std::vector<Out> takeOut();
  std::vector<Deactivate> takeDeactivations();

  // The whole protocol state (not the pending output); restore() refuses what does not decode.
  // Restored phases get a fresh deadline by the restorer's clock.
  std::string snapshot() const;
  bool restore(std::string_view data);

 private:
  struct Member {
    ProviderId id;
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
    ProviderId proposer;
    uint32_t numPhases = 2;   // ha_gs_num_phases_t
    uint32_t phase = 0;
    uint64_t serial = 0;      // of the current phase
    uint32_t timeLimit = 180;
    std::vector<Member> changing;
    std::vector<LeaveEntry> leaves;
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
    GroupAttrs attrs;
    std::vector<Member> members;
    bool hasState = false;
    std::string state;
    std::optional<Protocol> running;
    std::deque<Protocol> queued;       // expels, failure leaves and goodbyes wait here
  };
  struct Client {
    uint64_t conn = 0;
    uint32_t node = 0;
    std::string deactivatePath;
    bool failed = false;
    PingSetup ping;
    std::vector<std::pair<std::string, Member>> lateMembers;  // (group, provider) announced late
  };
  struct Subscription {
    uint64_t conn = 0;
    uint32_t object = 0;
    uint32_t control = 0;
  };
  friend struct GsCoreCodec;

  int32_t setup(Client& cl, const Setup& s);
  int32_t request(Client& cl, const GsRequest& r);
  int32_t join(Client& cl, const GsRequest& r);
  int32_t propose(Client& cl, const GsRequest& r);
  int32_t expel(Client& cl, Group& g, const GsRequest& r);
  int32_t vote(Client& cl, const GsRequest& r);
  int32_t goodbye(Client& cl, const GsRequest& r);
  int32_t subscribe(Client& cl, const GsRequest& r, bool on);

  void start(Group& g, Protocol p);
  void startNext(Group& g);
  void phaseDone(Group& g);
  void finish(Group& g, bool approved);
  void armPhase(Protocol& p);
  void announceClient(Client& cl, uint32_t summary);
  void failClient(uint64_t conn);
  void depart(Group& g, Member m, bool failed);
  void sweep();

  void notify(Group& g, const Protocol& p, uint32_t type, const std::vector<Member>& to, uint32_t flags);
  void announce(Group& g, uint32_t summary, const std::vector<ProviderId>& ids);
  void delayedError(uint64_t conn, uint32_t object, const std::string& group, uint32_t request, int32_t rc);
  void hostNotify(const Subscription& s, uint32_t type, const std::vector<ProviderId>& changing);
  void send(uint64_t conn, const GsNotify& n);
  void deactivate(const Member& m, const std::string& flag);

  Member* findMember(Group& g, uint64_t conn, uint32_t object);
  static bool isVoterPending(const Protocol& p);
  // The nodes up that a client of the node sees.
  std::vector<ProviderId> hostMembers(uint32_t viewer) const;
  // The side of a node (0 while the domain is whole) and of a client's node.
  int sideOf(uint32_t node) const;
  int sideOfConn(uint64_t conn) const;
  // The key of a group as a client of the node names it: its name, or while the domain is cut,
  // its name on the node's side.
  std::string keyOf(const std::string& name, uint32_t node) const;
  static std::string sideKey(const std::string& name, int side);
  static std::vector<ProviderId> ids(const std::vector<Member>& list);

  std::map<uint64_t, Client> iv_clients;
  std::map<std::string, Group> iv_groups;
  std::vector<Subscription> iv_subs;
  std::vector<uint32_t> iv_nodesUp;  // host membership, in the order nodes came up
  std::map<uint32_t, int> iv_sides;  // node -> side while the domain is partitioned
  uint64_t iv_nextSerial = 1;
  std::vector<Out> iv_out;
  std::vector<Deactivate> iv_deactivations;
};

}  // namespace zq::gs
