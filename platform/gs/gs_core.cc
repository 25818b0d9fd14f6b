/*
 * Turns client frames, lost connections, node changes and passed time limits into group state
 * changes plus queued output. A request is decoded and checked by its handler, which fills a
 * Protocol and gives it to start(); votes, default votes or departures then lead to phaseDone(),
 * which opens another phase or calls finish(), and that starts whatever waits in the group's
 * queue. Notifications gather in iv_out and deactivate commands in iv_deactivations until the
 * caller takes them. Handlers check everything before they change a group, so a refused request
 * leaves it as it was. Emptied groups stay in the map until sweep() runs at the end of an entry
 * call.
 */
#include "platform/gs/gs_core.h"

#include <algorithm>
#include <utility>

#include "platform/gs/gs_types.h"
#include "platform/rmc/wire.h"

namespace zq::gs {

namespace {

// Reserved name: join() refuses it and subscribe() accepts no other.
const char kHostGroup[] = "HostMembership";

bool validVote(uint32_t v) { return v == HA_GS_VOTE_APPROVE || v == HA_GS_VOTE_CONTINUE || v == HA_GS_VOTE_REJECT; }
bool validPhases(uint32_t p) { return p == HA_GS_1_PHASE || p == HA_GS_N_PHASE; }

// An absolute path without "." or ".." parts, so that rooting it under a node's install root
// cannot leave that root.
bool safeCommandPath(const std::string& p) {
  if (p.empty() || p[0] != '/' || p.size() > 1024) return false;
  size_t start = 1;
  // The bound includes p.size(), so the empty part after a trailing slash is visited too; substr
  // at that position is valid. For "/a/../b" the parts are "a" (1 to 2), then ".." (3 to 5), which
  // ends the walk with false.
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    std::string part = p.substr(start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  // A trailing slash is refused, and with it the bare "/", whose only part is empty and passes the
  // loop.
  return p.back() != '/';
}

}  // namespace

GsCore::GsCore(std::vector<uint32_t> nodesUp) : iv_nodesUp(std::move(nodesUp)) {}

// Keeps the order of the list and does not look at gone, so a provider whose leave is still
// waiting is listed as well.
std::vector<ProviderId> GsCore::ids(const std::vector<Member>& list) {
  std::vector<ProviderId> out;
  for (const Member& m : list) out.push_back(m.id);
  return out;
}

// A node appears as a provider whose instance and node number are both the node: node 3 gives {3,
// 3}. Nodes on the other side of a cut are left out; the order is that of iv_nodesUp.
std::vector<ProviderId> GsCore::hostMembers(uint32_t viewer) const {
  std::vector<ProviderId> out;
  for (uint32_t n : iv_nodesUp) {
    if (sideOf(n) == sideOf(viewer)) out.push_back({static_cast<int16_t>(n), static_cast<int16_t>(n)});
  }
  return out;
}

// A node without an entry is on side 0. While iv_sides is empty all nodes compare equal, so
// callers need no separate case for an undivided domain.
int GsCore::sideOf(uint32_t node) const {
  auto it = iv_sides.find(node);
  return it == iv_sides.end() ? 0 : it->second;
}

int GsCore::sideOfConn(uint64_t conn) const {
  auto it = iv_clients.find(conn);
  return it == iv_clients.end() ? 0 : sideOf(it->second.node);
}

// A group name holds no NUL (joins refuse it), so side keys never meet plain names.
std::string GsCore::sideKey(const std::string& name, int side) {
  // The side must be a single digit. Group "db" on side 2 gets the four-character key NUL, '2',
  // 'd', 'b'; on side 0 the key is "db" itself.
  return side == 0 ? name : std::string(1, '\0') + static_cast<char>('0' + side) + name;
}

std::string GsCore::keyOf(const std::string& name, uint32_t node) const { return sideKey(name, sideOf(node)); }

// A provider is found by connection and object number, not by its ProviderId. The result may be a
// member already marked gone, so callers that need an active one must test that. The pointer goes
// into g.members and is dead once a member is added or erased.
GsCore::Member* GsCore::findMember(Group& g, uint64_t conn, uint32_t object) {
  for (Member& m : g.members) {
    if (m.conn == conn && m.object == object) return &m;
  }
  return nullptr;
}

// ---- frames ----

bool GsCore::wellFormed(const wire::Frame& f) {
  // Must accept exactly what the check at the top of frame() accepts, or a frame that passed here
  // could be dropped there.
  if (f.type == GS_SETUP) {
    Setup s;
    return decode(f.body, &s);
  }
  GsRequest r;
  return f.type == GS_REQUEST && decode(f.body, &r);
}

bool GsCore::frame(uint64_t conn, uint32_t node, const wire::Frame& f) {
  Setup s;
  GsRequest r;
  // Decoding comes before the client lookup because iv_clients[conn] creates an entry; a malformed
  // frame must not leave a client behind.
  if (f.type == GS_SETUP ? !decode(f.body, &s) : f.type != GS_REQUEST || !decode(f.body, &r)) return false;
  // The first good frame registers the client and fixes its node; the node passed with later
  // frames is not looked at.
  Client& cl = iv_clients[conn];
  if (!cl.conn) {
    cl.conn = conn;
    cl.node = node;
  }
  // Position for the reply, whose code is known only after the handler has queued its
  // notifications. With 3 frames already waiting and 2 caused by a join, the reply is inserted at
  // index 3 and the two move to 4 and 5.
  size_t replyAt = iv_out.size();
  // A failed client still gets its setup answered, but its requests are refused, so it cannot join
  // a group again on this connection.
  int32_t rc = f.type == GS_SETUP ? setup(cl, s) : cl.failed ? HA_GS_NOT_OK : request(cl, r);
  // The reply goes before the notifications the request caused.
  iv_out.insert(iv_out.begin() + static_cast<long>(replyAt), Out{conn, GS_REPLY, f.seq, encodeReply(rc)});
  sweep();
  return true;
}

// failClient() needs the entry, so the erase comes second. Failure leaves that still wait keep the
// connection number; send() finds no client for it and drops what is addressed there.
void GsCore::closed(uint64_t conn) {
  if (!iv_clients.count(conn)) return;
  failClient(conn);
  iv_clients.erase(conn);
  sweep();
}

int32_t GsCore::setup(Client& cl, const Setup& s) {
  // An empty path is allowed and means that no command is queued when a provider of this client is
  // expelled. All checks precede the first assignment, so a refused setup keeps the earlier
  // settings.
  if (!s.deactivatePath.empty() && !safeCommandPath(s.deactivatePath)) return HA_GS_BAD_PARAMETER;
  if (s.responsivenessType > HA_GS_PING_RESPONSIVENESS) return HA_GS_BAD_PARAMETER;
  // Pinging needs both times above zero; for the other types the two values are stored but ping
  // stays false.
  if (s.responsivenessType == HA_GS_PING_RESPONSIVENESS && (s.interval == 0 || s.responseLimit == 0)) {
    return HA_GS_BAD_PARAMETER;
  }
  cl.deactivatePath = s.deactivatePath;
  cl.ping.ping = s.responsivenessType == HA_GS_PING_RESPONSIVENESS;
  cl.ping.interval = s.interval;
  cl.ping.limit = s.responseLimit;
  return HA_GS_OK;
}

int32_t GsCore::request(Client& cl, const GsRequest& r) {
  switch (r.op) {
    case OP_JOIN: return join(cl, r);
    case OP_LEAVE:
    case OP_MESSAGE:
    case OP_STATE:
    case OP_EXPEL: return propose(cl, r);
    case OP_VOTE: return vote(cl, r);
    case OP_GOODBYE: return goodbye(cl, r);
    case OP_SUBSCRIBE: return subscribe(cl, r, true);
    case OP_UNSUBSCRIBE: return subscribe(cl, r, false);
    default: return HA_GS_BAD_PARAMETER;
  }
}

// Checks the name, attributes and identity, then starts a join protocol. The joiner lives only in
// that protocol's changing list until finish() approves it and appends it to the members.
int32_t GsCore::join(Client& cl, const GsRequest& r) {
  if (r.group.empty()) return HA_GS_BAD_PARAMETER;
  if (r.group.size() > static_cast<size_t>(HA_GS_MAX_GROUP_NAME)) return HA_GS_NAME_TOO_LONG;
  if (r.group == kHostGroup) return HA_GS_INVALID_GROUP;
  if (r.group.find('\0') != std::string::npos) return HA_GS_BAD_PARAMETER;
  const GroupAttrs& a = r.attrs;
  if (a.hasSourceGroup) return HA_GS_INVALID_SOURCE_GROUP;
  // The default vote must be approve or reject, not continue, since it stands in for a silent
  // voter and should settle the phase. A zero time limit is refused because joins and departures
  // take the group's limit as it is, with no fallback.
  if (a.size != HA_GS_GROUP_ATTRIBUTES_SIZE || !validPhases(a.numPhases) || a.timeLimit == 0 ||
      (a.defaultVote != HA_GS_VOTE_APPROVE && a.defaultVote != HA_GS_VOTE_REJECT)) {
    return HA_GS_BAD_GROUP_ATTRIBUTES;
  }
  // The node number goes into a signed 16-bit field of the provider id, so 0x7fff is the largest
  // that fits.
  if (cl.node > 0x7fff || r.instance < 0) return HA_GS_BAD_PARAMETER;
  // The first joiner creates the group and fixes its attributes; later joiners must bring equal
  // ones. A group created here has no members and no running protocol, so none of the later
  // refusals applies and the join starts.
  auto [it, created] = iv_groups.try_emplace(keyOf(r.group, cl.node));
  Group& g = it->second;
  if (created) {
    g.name = r.group;
    g.attrs = a;
  } else if (!(g.attrs == a)) {
    return HA_GS_BAD_GROUP_ATTRIBUTES;
  }
  ProviderId id{r.instance, static_cast<int16_t>(cl.node)};
  uint64_t conn = cl.conn;
  // A member marked gone still counts here and in the instance check below: its place is free only
  // after its leave has run.
  if (findMember(g, conn, r.object)) return HA_GS_EXISTS;
  for (const Member& m : g.members) {
    if (m.id == id) return HA_GS_DUPLICATE_INSTANCE_NUMBER;
  }
  if (g.running) return HA_GS_COLLIDE;
  Protocol p;
  p.request = HA_GS_JOIN;
  p.hasProposer = true;
  p.proposer = id;
  p.numPhases = static_cast<uint32_t>(g.attrs.numPhases);
  p.timeLimit = g.attrs.timeLimit;
  // changing and leaves are parallel lists, so the joiner gets an empty leave entry to keep the
  // indexes matched.
  p.changing.push_back(Member{id, conn, r.object, false});
  p.leaves.push_back({});
  start(g, std::move(p));
  return HA_GS_OK;
}

// Common path for requests by a current member. Faults in the request are reported before
// HA_GS_COLLIDE, so a caller that gets a collision knows that the same request was otherwise
// acceptable at that moment.
int32_t GsCore::propose(Client& cl, const GsRequest& r) {
  auto it = iv_groups.find(keyOf(r.group, cl.node));
  if (it == iv_groups.end()) return HA_GS_UNKNOWN_GROUP;
  Group& g = it->second;
  Member* me = findMember(g, cl.conn, r.object);
  if (!me || me->gone) return HA_GS_NOT_A_MEMBER;
  // Branches off early because an expulsion is queued when a protocol runs, where the other
  // requests collide.
  if (r.op == OP_EXPEL) return expel(cl, g, r);
  if (!validPhases(r.phases)) return HA_GS_BAD_PARAMETER;
  Protocol p;
  p.hasProposer = true;
  p.proposer = me->id;
  p.numPhases = r.phases;
  // A limit of 0 in the request means the group's own limit.
  p.timeLimit = r.timeLimit ? r.timeLimit : g.attrs.timeLimit;
  if (r.op == OP_LEAVE) {
    p.request = HA_GS_LEAVE;
    // The copy has gone unset, which lets other members refuse this leave in phaseDone(). A
    // goodbye goes through depart() with gone set and cannot be refused.
    p.changing.push_back(*me);
    p.leaves.push_back({HA_GS_VOLUNTARY_LEAVE, r.leaveCode});
  } else if (r.op == OP_MESSAGE) {
    if (!r.hasMessage) return HA_GS_BAD_PARAMETER;
    if (r.message.size() > static_cast<size_t>(HA_GS_MAX_PROVIDER_MESSAGE)) return HA_GS_MESSAGE_TOO_LONG;
    p.request = HA_GS_PROVIDER_MESSAGE;
    p.messages.push_back(r.message);
  } else {
    if (!r.hasState || r.state.empty()) return HA_GS_BAD_PARAMETER;
    if (r.state.size() > static_cast<size_t>(HA_GS_MAX_STATE_VALUE)) return HA_GS_STATE_VALUE_TOO_LONG;
    p.request = HA_GS_STATE_VALUE_CHANGE;
    p.hasProposedState = true;
    p.proposedState = r.state;
  }
  if (g.running) return HA_GS_COLLIDE;
  start(g, std::move(p));
  return HA_GS_OK;
}

int32_t GsCore::expel(Client& cl, Group& g, const GsRequest& r) {
  if (r.providers.empty() || !validPhases(r.phases)) return HA_GS_BAD_PARAMETER;
  if (r.deactivatePhase < 0 || r.deactivatePhase > 1) return HA_GS_INVALID_DEACTIVATE_PHASE;
  Protocol p;
  p.request = HA_GS_EXPEL;
  p.hasProposer = true;
  // Not null: propose() has already found this member, and nothing was changed since.
  p.proposer = findMember(g, cl.conn, r.object)->id;
  p.numPhases = r.phases;
  p.timeLimit = r.timeLimit ? r.timeLimit : g.attrs.timeLimit;
  p.deactivateFlag = r.deactivateFlag;
  for (size_t k = 0; k < r.providers.size(); ++k) {
    // Compares entry k with those before it. For {A, B, A} the first two pass and k = 2 finds A at
    // index 0. Nothing has been queued by then, so an error at any entry refuses the whole list.
    if (std::find(r.providers.begin(), r.providers.begin() + k, r.providers[k]) != r.providers.begin() + k) {
      return HA_GS_PROVIDER_APPEARS_TWICE;
    }
    auto m = std::find_if(g.members.begin(), g.members.end(), [&](const Member& x) { return x.id == r.providers[k]; });
    if (m == g.members.end() || m->gone) return HA_GS_UNKNOWN_PROVIDER;
    p.changing.push_back(*m);
    p.leaves.push_back({HA_GS_PROVIDER_EXPELLED, 0});
  }
  // An expulsion never collides: it runs next, ahead of waiting departures.
  if (g.running) g.queued.push_front(std::move(p));
  else start(g, std::move(p));
  return HA_GS_OK;
}

// Records one vote for the current phase and ends the phase if it was the last one missing.
int32_t GsCore::vote(Client& cl, const GsRequest& r) {
  auto it = iv_groups.find(keyOf(r.group, cl.node));
  if (it == iv_groups.end() || !it->second.running) return HA_GS_VOTE_NOT_EXPECTED;
  Group& g = it->second;
  Protocol& p = *g.running;
  auto v = std::find_if(p.voters.begin(), p.voters.end(),
                        [&](const Voter& x) { return x.conn == cl.conn && x.object == r.object; });
  // A second vote in the same phase is refused, and so is one that comes after the default vote
  // was filled in. phaseDone() sets votes back to 0, which reopens voting for the next phase.
  if (v == p.voters.end() || v->vote != 0) return HA_GS_VOTE_NOT_EXPECTED;
  if (!validVote(r.vote)) return HA_GS_VOTE_VALUE_NOT_ALLOWED;
  if (r.laterDefault != HA_GS_NULL_VOTE && r.laterDefault != HA_GS_VOTE_APPROVE && r.laterDefault != HA_GS_VOTE_REJECT) {
    return HA_GS_VOTE_VALUE_NOT_ALLOWED;
  }
  if (r.hasState && r.state.size() > static_cast<size_t>(HA_GS_MAX_STATE_VALUE)) return HA_GS_STATE_VALUE_TOO_LONG;
  if (r.hasMessage && r.message.size() > static_cast<size_t>(HA_GS_MAX_PROVIDER_MESSAGE)) return HA_GS_MESSAGE_TOO_LONG;
  v->vote = r.vote;
  // Stays in force for later phases until another vote replaces it; a null value keeps the earlier
  // choice.
  if (r.laterDefault != HA_GS_NULL_VOTE) v->laterDefault = r.laterDefault;
  // The last proposed state wins, whereas messages queue up and are delivered one per phase.
  if (r.hasState && !r.state.empty()) {
    p.hasProposedState = true;
    p.proposedState = r.state;
  }
  if (r.hasMessage && !r.message.empty()) p.messages.push_back(r.message);
  // phaseDone() may finish the protocol and reset g.running, so p and v must not be used after
  // this call.
  if (!isVoterPending(p)) phaseDone(g);
  return HA_GS_OK;
}

// Answers OK even if the group or the provider is unknown, so repeating a goodbye does no harm.
// depart() takes the member by value, because finish() may erase the element m points to.
int32_t GsCore::goodbye(Client& cl, const GsRequest& r) {
  auto it = iv_groups.find(keyOf(r.group, cl.node));
  if (it == iv_groups.end()) return HA_GS_OK;
  Member* m = findMember(it->second, cl.conn, r.object);
  if (m && !m->gone) depart(it->second, *m, false);
  return HA_GS_OK;
}

int32_t GsCore::subscribe(Client& cl, const GsRequest& r, bool on) {
  // One subscription per connection and object. The group name plays no part in the match, so
  // unsubscribing ignores it.
  auto it = std::find_if(iv_subs.begin(), iv_subs.end(),
                         [&](const Subscription& s) { return s.conn == cl.conn && s.object == r.object; });
  if (!on) {
    if (it == iv_subs.end()) return HA_GS_NO_SUBSCRIPTION;
    iv_subs.erase(it);
    return HA_GS_OK;
  }
  if (it != iv_subs.end()) return HA_GS_ALREADY_SUBSCRIBED;
  if (r.group.size() > static_cast<size_t>(HA_GS_MAX_GROUP_NAME)) return HA_GS_NAME_TOO_LONG;
  if (r.group != kHostGroup) {
    // Only the host membership can be watched; say so the way a lost group would.
    delayedError(cl.conn, r.object, r.group, HA_GS_SUBSCRIPTION, HA_GS_UNKNOWN_GROUP);
    return HA_GS_OK;
  }
  iv_subs.push_back({cl.conn, r.object, r.subscriptionControl});
  // The subscriber gets the full list at once, whatever its control bits say, as the base for
  // later changes.
  hostNotify(iv_subs.back(), HA_GS_SUBSCRIPTION_MEMBERSHIP, {});
  return HA_GS_OK;
}

// ---- protocols ----

bool GsCore::isVoterPending(const Protocol& p) {
  // False for an empty voter list, as well as when everyone has voted.
  return std::any_of(p.voters.begin(), p.voters.end(), [](const Voter& v) { return v.vote == 0; });
}

// Makes p the group's running protocol. The caller must have checked that none is running, since
// the assignment would overwrite it.
void GsCore::start(Group& g, Protocol p) {
  bool membership = p.request == HA_GS_LEAVE || p.request == HA_GS_FAILURE_LEAVE || p.request == HA_GS_EXPEL;
  std::vector<Member> to;
  for (const Member& m : g.members) {
    // Members that are gone neither vote nor get notified, so a protocol does not wait for them.
    if (m.gone) continue;
    bool leaving = membership && std::any_of(p.changing.begin(), p.changing.end(),
                                             [&](const Member& c) { return c.id == m.id; });
    // A voluntary leaver takes part in its own leave (it approves it); failed and expelled
    // providers do not.
    if (!leaving || p.request == HA_GS_LEAVE) {
      p.voters.push_back({m.conn, m.object, 0, static_cast<uint32_t>(g.attrs.defaultVote)});
      to.push_back(m);
    }
  }
  if (p.request == HA_GS_JOIN) {
    // The joiner is not yet a member but votes on its own join. The reference points into p, so it
    // is used before p is moved below.
    const Member& j = p.changing.front();
    p.voters.push_back({j.conn, j.object, 0, static_cast<uint32_t>(g.attrs.defaultVote)});
    to.push_back(j);
  }
  g.running = std::move(p);
  Protocol& run = *g.running;
  run.phase = 1;
  // A provider message travels with phase 1. It moves from the queue to the phase's message, so
  // what remains in messages belongs to later phases.
  if (!run.messages.empty()) {
    run.hasMessage = true;
    run.message = run.messages.front();
    run.messages.pop_front();
  }
  // One phase: straight to the approved notification.
  if (run.numPhases == HA_GS_1_PHASE || run.voters.empty()) return finish(g, true);
  armPhase(run);
  notify(g, run, HA_GS_N_PHASE_NOTIFICATION, to, 0);
}

// Evaluates a phase once no vote is 0: reject, approve or go on to another phase. It may clear
// g.running or replace it with the next queued protocol, so callers must drop their references.
void GsCore::phaseDone(Group& g) {
  Protocol& p = *g.running;
  // A joiner that went away cannot be admitted.
  if (p.request == HA_GS_JOIN && p.changing.front().gone) return finish(g, false);
  // One reject outweighs the rest, and approval needs every vote. Approve, approve, continue is
  // neither, so the next phase opens.
  bool reject = false, allApprove = true;
  for (const Voter& v : p.voters) {
    reject = reject || v.vote == HA_GS_VOTE_REJECT;
    allApprove = allApprove && v.vote == HA_GS_VOTE_APPROVE;
  }
  // A departure of a provider that is gone cannot be refused.
  bool forced = p.request == HA_GS_FAILURE_LEAVE ||
                (p.request == HA_GS_LEAVE && std::all_of(p.changing.begin(), p.changing.end(),
                                                         [](const Member& m) { return m.gone; }));
  if (reject && !forced) return finish(g, false);
  // Messages attached to votes still travel, one per phase, before the protocol may end.
  if ((allApprove || forced) && p.messages.empty()) return finish(g, true);
  ++p.phase;
  p.hasMessage = !p.messages.empty();
  p.message.clear();
  if (p.hasMessage) {
    p.message = p.messages.front();
    p.messages.pop_front();
  }
  // Prepares the next phase: votes return to 0 and the recipients are the voters still present. No
  // one can have joined meanwhile, because joins collide with a running protocol.
  std::vector<Member> to;
  for (Voter& v : p.voters) {
    v.vote = 0;
    for (const Member& m : g.members) {
      if (m.conn == v.conn && m.object == v.object && !m.gone) to.push_back(m);
    }
  }
  if (p.request == HA_GS_JOIN && !p.changing.front().gone) {
    const Member& j = p.changing.front();
    // A joiner is missing from g.members, so the loop above cannot find it and it is added here.
    if (!findMember(g, j.conn, j.object)) to.push_back(j);
  }
  // Voters whose client went away stay counted with their default vote.
  p.voters.erase(std::remove_if(p.voters.begin(), p.voters.end(),
                                [&](const Voter& v) {
                                  // The default vote of a gone voter counted in the phase just
                                  // ended. From here the voter is removed, or the new phase would
                                  // wait for a vote that cannot come.
                                  return std::none_of(to.begin(), to.end(), [&](const Member& m) {
                                    return m.conn == v.conn && m.object == v.object;
                                  });
                                }),
                 p.voters.end());
  if (p.voters.empty()) return finish(g, !reject);
  // The new serial makes a late time-limit report for the previous phase miss.
  armPhase(p);
  notify(g, p, HA_GS_N_PHASE_NOTIFICATION, to, 0);
}

// The deadline is only a hint for whoever decides that the time limit passed; the serial names
// the phase in that decision.
void GsCore::armPhase(Protocol& p) {
  p.serial = iv_nextSerial++;
  p.deadline = env::monoNow() + std::chrono::seconds(p.timeLimit);
}

void GsCore::finish(Group& g, bool approved) {
  // The protocol is moved out and the slot cleared first, so that startNext() at the end finds the
  // group idle.
  Protocol p = std::move(*g.running);
  g.running.reset();
  // Collected before any removal, so a voluntary leaver or an expelled provider that is still
  // connected gets the final notification.
  std::vector<Member> to;
  for (const Member& m : g.members) {
    if (!m.gone) to.push_back(m);
  }
  uint32_t flags = 0;
  if (approved) {
    if (p.hasProposedState) {
      g.hasState = true;
      g.state = p.proposedState;
      flags |= HA_GS_UPDATED_STATE_VALUE;
    }
    if (p.request == HA_GS_JOIN) {
      const Member& j = p.changing.front();
      if (!j.gone) {
        // Appending keeps the members in join order, with the group leader first.
        g.members.push_back(j);
        to.push_back(j);
      }
    } else if (p.request == HA_GS_LEAVE || p.request == HA_GS_FAILURE_LEAVE || p.request == HA_GS_EXPEL) {
      for (const Member& c : p.changing) {
        // Queued only on approval; a rejected expulsion runs no command.
        if (p.request == HA_GS_EXPEL) deactivate(c, p.deactivateFlag);
        g.members.erase(std::remove_if(g.members.begin(), g.members.end(), [&](const Member& m) { return m.id == c.id; }),
                        g.members.end());
      }
    }
  } else if (p.request == HA_GS_JOIN && !p.changing.front().gone) {
    to.push_back(p.changing.front());  // the refused joiner learns of it too
  }
  // Sent after the changes, so the current membership and state in it are the new ones.
  // startNext() follows, which puts this outcome ahead of the next protocol's first notification.
  notify(g, p, approved ? HA_GS_APPROVED_NOTIFICATION : HA_GS_REJECTED_NOTIFICATION, to, flags);
  startNext(g);
}

void GsCore::startNext(Group& g) {
  // A started protocol can end at once, with one phase or without voters, and leave the group idle
  // again; the loop then takes the next one.
  while (!g.running && !g.queued.empty()) {
    Protocol p = std::move(g.queued.front());
    g.queued.pop_front();
    // Drop departures of providers that already left.
    std::vector<Member> changing;
    std::vector<LeaveEntry> leaves;
    for (size_t k = 0; k < p.changing.size(); ++k) {
      const Member* now = nullptr;
      for (const Member& m : g.members) {
        if (m.id == p.changing[k].id) now = &m;
      }
      if (!now) continue;
      // Takes the member as it is now, so a gone mark set while the protocol waited is seen. If an
      // expulsion named A and B and A has left, it runs for B alone, with B's leave entry.
      changing.push_back(*now);
      leaves.push_back(p.leaves[k]);
    }
    if (changing.empty()) {
      // An expulsion was accepted: its proposer hears that nobody it named is left.
      if (p.request == HA_GS_EXPEL) {
        for (const Member& m : g.members) {
          // Only the proposer hears it, and only if it is still an active member.
          if (m.id != p.proposer || m.gone) continue;
          delayedError(m.conn, m.object, g.name, HA_GS_EXPEL, HA_GS_UNKNOWN_PROVIDER);
        }
      }
      continue;
    }
    p.changing = std::move(changing);
    p.leaves = std::move(leaves);
    start(g, std::move(p));
  }
}

// Groups are dropped only here, at the end of a top-level entry, so no nested step loses the
// group it works on.
void GsCore::sweep() {
  for (auto it = iv_groups.begin(); it != iv_groups.end();) {
    // Dropping a group forgets its attributes and state; the next join under that name sets new
    // attributes.
    bool empty = it->second.members.empty() && !it->second.running && it->second.queued.empty();
    it = empty ? iv_groups.erase(it) : std::next(it);
  }
}

// A provider leaves without a protocol of its own: it stops voting (its default vote stands)
// and its leave runs as soon as no protocol runs.
void GsCore::depart(Group& g, Member m, bool failed) {
  // Marked before start() runs, so that the leaver is not made a voter on its own departure.
  for (Member& x : g.members) {
    if (x.conn == m.conn && x.object == m.object) x.gone = true;
  }
  m.gone = true;
  Protocol p;
  p.request = failed ? HA_GS_FAILURE_LEAVE : HA_GS_LEAVE;
  p.hasProposer = !failed;
  p.proposer = m.id;
  p.numPhases = static_cast<uint32_t>(g.attrs.numPhases);
  p.timeLimit = g.attrs.timeLimit;
  p.changing.push_back(m);
  p.leaves.push_back({failed ? HA_GS_PROVIDER_FAILED : HA_GS_VOLUNTARY_LEAVE, 0});
  // False for a joiner whose join is still running: it has no membership to end, so marking that
  // join is enough.
  bool inMembers = findMember(g, m.conn, m.object) != nullptr;
  if (g.running) {
    Protocol& run = *g.running;
    if (run.request == HA_GS_JOIN && run.changing.front().conn == m.conn && run.changing.front().object == m.object) {
      run.changing.front().gone = true;
    }
    // For a running leave this mark makes the departure one that phaseDone() cannot refuse.
    for (Member& c : run.changing) {
      if (c.conn == m.conn && c.object == m.object) c.gone = true;
    }
    for (Voter& v : run.voters) {
      // A vote already cast stands; only a missing one is filled in.
      if (v.conn == m.conn && v.object == m.object && v.vote == 0) v.vote = v.laterDefault;
    }
    // Queued before phaseDone(), which may finish the protocol and take this leave from the queue
    // in the same call. After phaseDone() the reference run is dead.
    if (inMembers) g.queued.push_back(std::move(p));
    if (!isVoterPending(run)) phaseDone(g);
  } else if (inMembers) {
    start(g, std::move(p));
  }
}

void GsCore::failClient(uint64_t conn) {
  auto cl = iv_clients.find(conn);
  if (cl == iv_clients.end() || cl->second.failed) return;
  // Set before the departures run, so that send() drops the notifications they address to this
  // client.
  cl->second.failed = true;
  iv_subs.erase(std::remove_if(iv_subs.begin(), iv_subs.end(), [&](const Subscription& s) { return s.conn == conn; }),
                iv_subs.end());
  std::vector<std::string> names;
  for (auto& [name, g] : iv_groups) names.push_back(name);
  for (const std::string& name : names) {
    auto it = iv_groups.find(name);
    if (it == iv_groups.end()) continue;
    // Copied because depart() changes the member list. Two providers of one client leave one after
    // the other: the second may become a voter in the first one's leave, and its own depart() then
    // casts its default vote.
    std::vector<Member> mine;
    for (const Member& m : it->second.members) {
      if (m.conn == conn && !m.gone) mine.push_back(m);
    }
    // A joiner still being voted on is not in the member list and has to be picked up from the
    // running protocol.
    if (it->second.running && it->second.running->request == HA_GS_JOIN) {
      const Member& j = it->second.running->changing.front();
      if (j.conn == conn && !j.gone) mine.push_back(j);
    }
    for (const Member& m : mine) {
      auto again = iv_groups.find(name);
      if (again != iv_groups.end()) depart(again->second, m, true);
    }
  }
}

std::vector<GsCore::Phase> GsCore::expired(env::MonoTime now) const {
  std::vector<Phase> out;
  for (const auto& [key, g] : iv_groups) {
    const std::optional<Protocol>& p = g.running;
    // A deadline equal to now counts as passed.
    if (!p || p->phase == 0 || p->deadline > now || !isVoterPending(*p)) continue;
    Phase ph{key, p->serial, p->deadline, std::chrono::seconds(p->timeLimit), {}};
    for (const Voter& v : p->voters) {
      // A client with two silent providers in the group appears twice.
      if (v.vote == 0) ph.pending.push_back(v.conn);
    }
    out.push_back(std::move(ph));
  }
  return out;
}

std::optional<env::MonoTime> GsCore::nextDeadline() const {
  std::optional<env::MonoTime> next;
  for (const auto& [key, g] : iv_groups) {
    if (g.running && g.running->phase > 0 && (!next || g.running->deadline < *next)) next = g.running->deadline;
  }
  return next;
}

// Fills in the missing votes and closes the phase.
void GsCore::timeLimitPassed(const std::string& key, uint64_t serial) {
  auto it = iv_groups.find(key);
  // The serial guards against late reports: if serial 7 is reported while phase 8 runs, nothing
  // happens.
  if (it == iv_groups.end() || !it->second.running || it->second.running->serial != serial) return;
  Group& g = it->second;
  if (!isVoterPending(*g.running)) return;
  std::vector<ProviderId> late;
  for (Voter& v : g.running->voters) {
    if (v.vote != 0) continue;
    // Phase 1 uses the group's default vote; later phases use the one the voter may have chosen
    // with an earlier vote.
    v.vote = g.running->phase == 1 ? static_cast<uint32_t>(g.attrs.defaultVote) : v.laterDefault;
    for (const Member& m : g.members) {
      if (m.conn == v.conn && m.object == v.object) late.push_back(m.id);
    }
    if (g.running->request == HA_GS_JOIN) {
      const Member& j = g.running->changing.front();
      if (j.conn == v.conn && j.object == v.object) late.push_back(j.id);
    }
  }
  // Sent before phaseDone(), so members learn who was late before they see the outcome.
  announce(g, HA_GS_TIME_LIMIT_EXCEEDED, late);
  phaseDone(g);
  sweep();
}

void GsCore::responsiveness(uint64_t conn, bool responds) {
  auto it = iv_clients.find(conn);
  if (it == iv_clients.end() || it->second.failed) return;
  announceClient(it->second, responds ? HA_GS_RESPONSIVENESS_RESPONSE : HA_GS_RESPONSIVENESS_NO_RESPONSE);
}

GsCore::PingSetup GsCore::pingSetup(uint64_t conn) const {
  auto it = iv_clients.find(conn);
  return it == iv_clients.end() ? PingSetup{} : it->second.ping;
}

bool GsCore::live(uint64_t conn) const {
  auto it = iv_clients.find(conn);
  return it != iv_clients.end() && !it->second.failed;
}

// Includes failed clients until closed() forgets them.
std::vector<uint64_t> GsCore::clientsOf(uint32_t node) const {
  std::vector<uint64_t> out;
  for (const auto& [id, cl] : iv_clients) {
    if (cl.node == node) out.push_back(id);
  }
  return out;
}

// Hands over the queue and leaves it empty, so a frame is returned once.
std::vector<GsCore::Out> GsCore::takeOut() { return std::exchange(iv_out, {}); }

std::vector<GsCore::Deactivate> GsCore::takeDeactivations() { return std::exchange(iv_deactivations, {}); }

// A client that did not answer in time: the other members of its providers' groups hear of it
// (the daemons expel it). A late answer is announced to those groups and to the client's own
// providers, which should have been expelled meanwhile.
void GsCore::announceClient(Client& cl, uint32_t summary) {
  // lateMembers records who was announced as late. The list is needed for a late answer, when
  // these providers may already have been removed from the group; clearing it first keeps a
  // repeated failure from listing them twice.
  if (summary == HA_GS_RESPONSIVENESS_NO_RESPONSE) cl.lateMembers.clear();
  for (auto& [name, g] : iv_groups) {
    std::vector<Member> own;
    if (summary == HA_GS_RESPONSIVENESS_NO_RESPONSE) {
      for (const Member& m : g.members) {
        if (m.conn == cl.conn && !m.gone) own.push_back(m);
      }
      for (const Member& m : own) cl.lateMembers.push_back({name, m});
    } else {
      for (const auto& [group, m] : cl.lateMembers) {
        if (group == name) own.push_back(m);
      }
    }
    if (own.empty()) continue;
    GsNotify n;
    n.type = HA_GS_ANNOUNCEMENT_NOTIFICATION;
    n.group = g.name;
    n.code = summary;
    // In an announcement this list names the providers concerned, not the group's membership.
    n.current = ids(own);
    for (const Member& m : g.members) {
      bool isOwn = m.conn == cl.conn;
      if (m.gone || isOwn) continue;
      n.object = m.object;
      send(m.conn, n);
    }
    // The silent client's own providers are told only of the late answer, even if they are no
    // longer members.
    if (summary != HA_GS_RESPONSIVENESS_RESPONSE) continue;
    for (const Member& m : own) {
      n.object = m.object;
      send(m.conn, n);
    }
  }
  if (summary == HA_GS_RESPONSIVENESS_RESPONSE) cl.lateMembers.clear();
}

void GsCore::nodeChanged(uint32_t node, bool up) {
  auto pos = std::find(iv_nodesUp.begin(), iv_nodesUp.end(), node);
  // Reporting a node up that is already listed, or down when it is not, changes nothing and
  // notifies no one.
  if (up == (pos != iv_nodesUp.end())) return;
  if (up) {
    iv_nodesUp.push_back(node);
  } else {
    iv_nodesUp.erase(pos);
    std::vector<uint64_t> conns;
    for (auto& [id, cl] : iv_clients) {
      if (cl.node == node) conns.push_back(id);
    }
    // Clients fail before the loop over subscriptions, so those on the lost node have none left.
    // Their entries stay, marked failed, until closed() is called.
    for (uint64_t id : conns) failClient(id);
  }
  ProviderId changed{static_cast<int16_t>(node), static_cast<int16_t>(node)};
  for (const Subscription& s : iv_subs) {
    if (sideOfConn(s.conn) != sideOf(node)) continue;  // the other side does not see the node
    uint32_t bit = up ? HA_GS_SUBSCRIPTION_DELTA_JOIN : HA_GS_SUBSCRIPTION_DELTA_LEAVE;
    // A subscriber gets at most one notification: the delta if it asked for that kind, otherwise
    // the full list.
    if (s.control & bit) hostNotify(s, bit, {changed});
    else if (s.control & HA_GS_SUBSCRIPTION_MEMBERSHIP) hostNotify(s, HA_GS_SUBSCRIPTION_MEMBERSHIP, {});
  }
  sweep();
}

void GsCore::partition(const std::map<uint32_t, int>& sides) {
  iv_sides = sides;
  std::map<std::string, Group> whole;
  whole.swap(iv_groups);
  for (auto& [key, g] : whole) {
    for (int side : {1, 2}) {
      // Each side continues with a full copy, including the running protocol and the queue. Both
      // copies then hold the same phase serial, so the key is needed to tell them apart.
      Group& half = iv_groups[sideKey(g.name, side)] = g;
      std::vector<Member> away;
      for (const Member& m : half.members) {
        // Members already gone are skipped because their leave is in the copied queue.
        if (!m.gone && sideOfConn(m.conn) != side) away.push_back(m);
      }
      if (half.running && half.running->request == HA_GS_JOIN) {
        Member& j = half.running->changing.front();
        if (!j.gone && sideOfConn(j.conn) != side) {
          away.push_back(j);
          j.gone = true;
        }
      }
      // Every provider of the other side is gone before the first departure runs, so none of
      // them votes on or hears of this side's protocols: a joiner there would otherwise hear
      // this side end its join as well as its own side.
      for (Member& x : half.members) {
        if (sideOfConn(x.conn) != side) x.gone = true;
      }
      for (const Member& m : away) depart(half, m, true);
    }
  }
  // To a subscriber the nodes across the cut look as if they had gone down.
  for (const Subscription& s : iv_subs) {
    std::vector<ProviderId> gone;
    for (uint32_t n : iv_nodesUp) {
      if (sideOf(n) != sideOfConn(s.conn)) gone.push_back({static_cast<int16_t>(n), static_cast<int16_t>(n)});
    }
    if (gone.empty()) continue;
    if (s.control & HA_GS_SUBSCRIPTION_DELTA_LEAVE) hostNotify(s, HA_GS_SUBSCRIPTION_DELTA_LEAVE, gone);
    else if (s.control & HA_GS_SUBSCRIPTION_MEMBERSHIP) hostNotify(s, HA_GS_SUBSCRIPTION_MEMBERSHIP, {});
  }
  sweep();
}

void GsCore::heal(int keep) {
  std::map<std::string, Group> split;
  split.swap(iv_groups);
  for (auto& [key, g] : split) {
    // Only the kept side's groups return to their plain names. With keep = 1 the key NUL, '1',
    // "db" becomes "db"; the other side's copy, and a group created only there, are discarded
    // without a notification.
    if (key == sideKey(g.name, keep)) iv_groups[g.name] = std::move(g);
  }
  // Cleared after the keys are restored; from here keyOf() yields plain names again.
  iv_sides.clear();
  sweep();
}

// ---- notifications ----

void GsCore::notify(Group& g, const Protocol& p, uint32_t type, const std::vector<Member>& to, uint32_t flags) {
  // One notification is filled in once and sent to each recipient with only the object number
  // changed.
  GsNotify n;
  n.type = type;
  n.request = p.request;
  n.group = g.name;
  n.numPhases = p.numPhases;
  n.phase = p.phase;
  // A failure leave has no proposer; {-1, -1} stands for that, as join() accepts no negative
  // instance.
  n.proposer = p.hasProposer ? p.proposer : ProviderId{-1, -1};
  n.current = ids(g.members);
  n.whatsChanged = flags | HA_GS_UPDATED_MEMBERSHIP;
  if (p.request == HA_GS_JOIN || p.request == HA_GS_LEAVE || p.request == HA_GS_FAILURE_LEAVE ||
      p.request == HA_GS_EXPEL) {
    // The changing and leave lists are filled only for requests that alter membership.
    n.whatsChanged |= HA_GS_PROPOSED_MEMBERSHIP;
    n.changing = ids(p.changing);
    n.leaves = p.leaves;
  }
  if (g.hasState) {
    n.whatsChanged |= HA_GS_CURRENT_STATE_VALUE;
    n.hasCurrentState = true;
    n.currentState = g.state;
  }
  if (p.hasProposedState) {
    n.whatsChanged |= HA_GS_PROPOSED_STATE_VALUE;
    n.hasProposedState = true;
    n.proposedState = p.proposedState;
  }
  if (p.hasMessage) {
    n.whatsChanged |= HA_GS_UPDATED_PROVIDER_MESSAGE;
    n.hasMessage = true;
    n.message = p.message;
  }
  for (const Member& m : to) {
    n.object = m.object;
    send(m.conn, n);
  }
}

void GsCore::announce(Group& g, uint32_t summary, const std::vector<ProviderId>& list) {
  GsNotify n;
  n.type = HA_GS_ANNOUNCEMENT_NOTIFICATION;
  n.group = g.name;
  n.code = summary;
  n.current = list;
  for (const Member& m : g.members) {
    if (m.gone) continue;
    n.object = m.object;
    send(m.conn, n);
  }
}

// For a request that was already answered with OK and turns out later to have failed. The return
// code travels in the unsigned code field.
void GsCore::delayedError(uint64_t conn, uint32_t object, const std::string& group, uint32_t request, int32_t rc) {
  GsNotify n;
  n.type = HA_GS_DELAYED_ERROR_NOTIFICATION;
  n.object = object;
  n.group = group;
  n.request = request;
  n.code = static_cast<uint32_t>(rc);
  send(conn, n);
}

void GsCore::hostNotify(const Subscription& s, uint32_t type, const std::vector<ProviderId>& changing) {
  GsNotify n;
  n.type = HA_GS_SUBSCRIPTION_NOTIFICATION;
  n.request = HA_GS_SUBSCRIPTION;
  n.object = s.object;
  n.group = kHostGroup;
  n.code = type;
  // The count() test keeps operator[] from creating a client entry. The list is built from the
  // current iv_nodesUp, so nodeChanged() must update that before it notifies.
  n.current = hostMembers(iv_clients.count(s.conn) ? iv_clients[s.conn].node : 0);
  n.changing = changing;
  send(s.conn, n);
}

void GsCore::send(uint64_t conn, const GsNotify& n) {
  auto it = iv_clients.find(conn);
  // The one filter for failed or forgotten clients, so callers need not check. Replies bypass it,
  // as frame() inserts them directly.
  if (it == iv_clients.end() || it->second.failed) return;
  iv_out.push_back({conn, GS_NOTIFY, 0, encode(n)});
}

void GsCore::deactivate(const Member& m, const std::string& flag) {
  auto it = iv_clients.find(m.conn);
  // Looks only at whether the client is known, not whether it failed: a failed client's provider
  // can still have its command queued until closed() removes the client.
  if (it == iv_clients.end() || it->second.deactivatePath.empty()) return;
  iv_deactivations.push_back({m.conn, it->second.node, it->second.deactivatePath, flag});
}

}  // namespace zq::gs
