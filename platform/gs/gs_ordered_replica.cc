#include "platform/gs/gs_ordered_replica.h"

#include <algorithm>
#include <optional>

#include "platform/rmc/wire.h"

namespace zq::gs {

using wire::Reader;
using wire::Writer;

namespace {

enum Kind : uint8_t { M_FRAME = 1, M_CLOSED = 2, M_TIMEOUT = 3, M_RESPONSIVE = 4, M_STATE = 5, M_WAITING = 6, M_LATE = 7,
              M_CHECK = 8, M_DIGEST = 9 };

// A configuration change delivers at most this many members (CPG's own limit is lower).
constexpr uint32_t kMaxMembers = 1024;

// How long a waiting member lets go by before it says again that it waits.
constexpr auto kWaitAgain = std::chrono::seconds(2);

// The lowest ready member checks the members' agreement at most this often, and only after the
// stream changed something.
constexpr auto kCheckEvery = std::chrono::seconds(5);
// How many of its digests at checks a member keeps for the lowest member's to come.
constexpr size_t kChecksKept = 8;

void putMember(Writer& w, const GroupMember& m) {
  w.u32(m.node);
  w.u32(m.pid);
}

GroupMember getMember(Reader& r) {
  GroupMember m;
  m.node = r.u32();
  m.pid = r.u32();
  return m;
}

std::vector<GroupMember> sorted(std::vector<GroupMember> list) {
  std::sort(list.begin(), list.end());
  return list;
}

std::vector<GroupMember> getMembers(Reader& r) {
  std::vector<GroupMember> members;
  uint32_t n = r.count(8);
  for (uint32_t k = 0; k < n && k < kMaxMembers && r.ok(); ++k) members.push_back(getMember(r));
  return members;
}

std::string responsiveMsg(uint64_t conn, bool responds) {
  Writer w;
  w.u8(M_RESPONSIVE);
  w.u64(conn);
  w.u8(responds);
  return w.take();
}

bool contains(const std::vector<GroupMember>& list, const GroupMember& m) {
  return std::find(list.begin(), list.end(), m) != list.end();
}

}  // namespace

GsOrderedReplica::GsOrderedReplica(uint32_t node, uint32_t pid) : iv_me{node, pid} {}

bool GsOrderedReplica::isStateMessage(std::string_view msg) { return !msg.empty() && static_cast<uint8_t>(msg[0]) == M_STATE; }

// ---- local side ----

bool GsOrderedReplica::localFrame(uint64_t conn, const wire::Frame& f, Effects* fx) {
  if (f.type == GS_PONG) {
    if (!f.body.empty()) return false;
    auto it = iv_pings.find(conn);
    if (it == iv_pings.end() || !it->second.seq || it->second.seq != f.seq) return true;
    Ping& p = it->second;
    p.seq = 0;
    uint64_t key = keyOf({iv_me, conn}, false);
    p.next = env::monoNow() + std::chrono::seconds(iv_core.pingSetup(key).interval);
    if (p.late) {
      p.late = false;
      fx->multicasts.push_back(responsiveMsg(conn, true));
    }
    return true;
  }
  if (!GsCore::wellFormed(f)) return false;
  iv_open.insert(conn);
  Writer w;
  w.u8(M_FRAME);
  w.u64(conn);
  w.u16(f.type);
  w.u32(f.seq);
  w.str(f.body);
  fx->multicasts.push_back(w.take());
  return true;
}

void GsOrderedReplica::localClosed(uint64_t conn, Effects* fx) {
  iv_pings.erase(conn);
  iv_open.erase(conn);
  iv_closing.insert(conn);
  Writer w;
  w.u8(M_CLOSED);
  w.u64(conn);
  fx->multicasts.push_back(w.take());
}

env::MonoTime GsOrderedReplica::tick(env::MonoTime now, Effects* fx) {
  env::MonoTime next = now + std::chrono::seconds(3600);
  for (auto& [conn, p] : iv_pings) {
    uint64_t key = keyOf({iv_me, conn}, false);
    GsCore::PingSetup s = iv_core.pingSetup(key);
    if (!key || !s.ping || !iv_core.live(key)) continue;
    if (!p.seq && p.next <= now) {
      p.seq = iv_nextPing++;
      if (!p.seq) p.seq = iv_nextPing++;
      // Until pingWritten says when it went.
      p.written = now;
      p.deadline = now + std::chrono::seconds(s.limit);
      fx->sends.push_back({conn, GS_PING, p.seq, ""});
    }
    if (iv_sendsHeld) {
      if (!p.seq) next = std::min(next, p.next);
      continue;
    }
    if (p.seq && !p.late && p.deadline <= now) {
      p.late = true;
      fx->multicasts.push_back(responsiveMsg(conn, false));
    }
    if (!p.seq) next = std::min(next, p.next);
    else if (!p.late) next = std::min(next, p.deadline);
  }
  if (!iv_ready) {
    if (!iv_joined || iv_waitIn.empty()) return next;
    // Its word may have reached the ones holding the state before they had these members, and
    // they dropped it; no later change need come to have it said again. Not while its
    // multicasts are held: the words would pile up and each one past the state brings it again.
    if (iv_sendsHeld) return next;
    if (iv_waitAgain <= now) sayWaiting(fx);
    return std::min(next, iv_waitAgain);
  }
  std::optional<env::MonoTime> deadline = iv_core.nextDeadline();
  if (deadline && *deadline > now) next = std::min(next, *deadline);
  const std::vector<GsCore::Phase> expired = iv_core.expired(now);
  // The members whose own clients a phase still waits for say when its time passed by their
  // clock: behind the votes they already took, however long their multicasts are held.
  std::set<uint64_t> said;
  for (const GsCore::Phase& ph : expired) {
    if (!std::any_of(ph.pending.begin(), ph.pending.end(), [&](uint64_t key) { return mine(key); })) continue;
    said.insert(ph.serial);
    if (iv_lateSent.count(ph.serial)) continue;
    Writer w;
    w.u8(M_LATE);
    w.str(ph.key);
    w.u64(ph.serial);
    fx->multicasts.push_back(w.take());
  }
  iv_lateSent = std::move(said);
  if (!iv_lateHeard.empty()) {
    std::set<uint64_t> running;
    for (const GsCore::Phase& ph : iv_core.waitingForVotes()) running.insert(ph.serial);
    std::erase_if(iv_lateHeard, [&](const auto& e) { return !running.count(e.first); });
  }
  if (!lowestReady()) return next;
  std::set<uint64_t> sent;
  bool waiting = false;
  for (const GsCore::Phase& ph : expired) {
    // Until every other member with a client it waits for said its time passed there, or one
    // more time limit went by (a member that says nothing: stopped, or of an older release).
    const auto& heard = iv_lateHeard[ph.serial];
    const bool allSaid = std::all_of(ph.pending.begin(), ph.pending.end(), [&](uint64_t key) {
      auto o = iv_origins.find(key);
      return o == iv_origins.end() || isMe(o->second.member) || heard.count(o->second.member) > 0;
    });
    if (!iv_timeoutsSent.count(ph.serial) && !allSaid && now < ph.deadline + ph.limit) {
      waiting = true;
      next = std::min(next, ph.deadline + ph.limit);
      continue;
    }
    sent.insert(ph.serial);
    if (iv_timeoutsSent.count(ph.serial)) continue;
    Writer w;
    w.u8(M_TIMEOUT);
    w.str(ph.key);
    w.u64(ph.serial);
    fx->multicasts.push_back(w.take());
  }
  iv_timeoutsSent = std::move(sent);
  if (iv_changedSinceCheck && iv_members.size() > 1 && !iv_sendsHeld) {
    if (iv_checkAt <= now) {
      Writer w;
      w.u8(M_CHECK);
      if (++iv_checkSerial == 0) ++iv_checkSerial;
      w.u32(iv_checkSerial);
      fx->multicasts.push_back(w.take());
      iv_changedSinceCheck = false;
      iv_checkAt = now + kCheckEvery;
    } else {
      next = std::min(next, iv_checkAt);
    }
  }
  // Announced phases end when the announcement comes back; look again soon in case it is lost
  // with a configuration change, and for the members' word on phases that wait for it.
  if (!iv_timeoutsSent.empty() || waiting) next = std::min(next, now + std::chrono::milliseconds(200));
  return next;
}

void GsOrderedReplica::pingWritten(uint64_t conn, uint32_t seq, env::MonoTime now) {
  auto it = iv_pings.find(conn);
  if (it == iv_pings.end() || !seq || it->second.seq != seq || it->second.late) return;
  Ping& p = it->second;
  p.deadline += now - p.written;
  p.written = now;
}

void GsOrderedReplica::sendsHeld(env::MonoTime now) {
  if (iv_sendsHeld) return;
  iv_sendsHeld = true;
  iv_heldSince = now;
}

void GsOrderedReplica::sendsReleased(env::MonoTime now) {
  if (!iv_sendsHeld) return;
  iv_sendsHeld = false;
  for (auto& [conn, p] : iv_pings) {
    // Only the part of the hold after its PING went counts for it.
    if (p.seq && !p.late) p.deadline += now - std::max(iv_heldSince, p.written);
  }
}

// ---- the ordered stream ----

void GsOrderedReplica::confchg(const std::vector<GroupMember>& members, const std::vector<GroupMember>& left,
                               const std::vector<GroupMember>& joined, Effects* fx,
                               const std::vector<GroupMember>& merged) {
  Confchg c{members, left, joined, merged};
  if (!iv_joined) {
    if (!contains(joined, iv_me)) return;
    iv_joined = true;
    bool allNew = std::all_of(members.begin(), members.end(), [&](const GroupMember& m) { return contains(joined, m); });
    // Nobody holds a state: the group starts empty here, as on every other joiner of this change.
    if (allNew) startEmpty(members);
    else waitIn(members, fx);
    return;
  }
  if (!iv_ready) {
    iv_buffer.push_back(std::move(c));
    iv_anchoredOnly = false;
    waitIn(members, fx);
    return;
  }
  applyConfchg(c, fx);
}

void GsOrderedReplica::deliver(const GroupMember& from, std::string_view msg, Effects* fx) {
  if (!iv_joined) return;
  if (iv_ready) return applyMessage(from, msg, fx);
  Reader r(msg);
  uint8_t kind = r.u8();
  if (kind == M_STATE && getMember(r) == iv_me) return takeState(from, msg, fx);
  // M_WAITING is buffered as well: the ones that hold the state take it in stream order.
  iv_buffer.emplace_back(std::in_place_type<Delivered>, Delivered{from, std::string(msg)});
  if (kind == M_WAITING) heardWaiting(from, r, fx);
}

void GsOrderedReplica::heardWaiting(const GroupMember& from, Reader& r, Effects* fx) {
  std::vector<GroupMember> members = getMembers(r);
  r.u32();
  // Said in another configuration (one before, or the sender's view of a change not yet here).
  if (!r.atEnd() || members != iv_waitIn || !contains(members, from)) return;
  const bool first = iv_heardWaiting.insert(from).second;
  if (!std::all_of(members.begin(), members.end(), [&](const GroupMember& m) { return iv_heardWaiting.count(m) > 0; })) {
    // Its own word may have gone where the ones holding the state did not have these members
    // yet (Corosync told them of the change later), and they dropped it: another member's word
    // said here comes after they have them, and so does its own said again now.
    if (first && !isMe(from)) sayWaiting(fx);
    return;
  }
  // Every member here waits: nobody can send a state. The local clients that met the lost one
  // start over.
  for (uint64_t conn : iv_open) {
    if (iv_closing.insert(conn).second) fx->drops.push_back(conn);
  }
  iv_pings.clear();
  iv_timeoutsSent.clear();
  startEmpty(members);
}

// A buffered event, taken as it came: a merge in it can make this member wait again, and what
// follows then waits too.
void GsOrderedReplica::apply(const Event& e, Effects* fx) {
  if (const Confchg* c = std::get_if<Confchg>(&e)) confchg(c->members, c->left, c->joined, fx, c->merged);
  else deliver(std::get<Delivered>(e).from, std::get<Delivered>(e).msg, fx);
}

void GsOrderedReplica::applyConfchg(const Confchg& c, Effects* fx) {
  iv_tookSinceChange = false;
  iv_changedSinceCheck = true;
  iv_lateSent.clear();  // said again, for a lowest member that did not hear it
  if (losesMerge(c)) {
    giveUpState(c.members, fx);
    return;
  }
  for (const GroupMember& l : c.left) {
    std::vector<uint64_t> keys;
    for (const auto& [origin, key] : iv_keys) {
      if (origin.member == l) keys.push_back(key);
    }
    for (uint64_t key : keys) {
      iv_core.closed(key);
      collect(fx);
      dropKey(key);
    }
    iv_waiting.erase(l);
    bool nodeLeft = std::none_of(c.members.begin(), c.members.end(), [&](const GroupMember& m) { return m.node == l.node; });
    if (nodeLeft) iv_core.nodeChanged(l.node, false);
  }
  for (auto& [member, w] : iv_waiting) ++w.changes;
  for (const GroupMember& j : c.joined) {
    iv_core.nodeChanged(j.node, true);
    if (!isMe(j)) iv_waiting[j] = Wait{};  // a merged member of the losing part waits too
  }
  iv_members = c.members;
  collect(fx);
  sendStates(fx);
}

void GsOrderedReplica::applyMessage(const GroupMember& from, std::string_view msg, Effects* fx) {
  Reader r(msg);
  uint8_t kind = r.u8();
  if (kind == M_FRAME || kind == M_CLOSED || kind == M_TIMEOUT || kind == M_RESPONSIVE) iv_changedSinceCheck = true;
  if (kind == M_FRAME) {
    uint64_t conn = r.u64();
    wire::Frame f;
    f.family = wire::FAMILY_GS;
    f.type = r.u16();
    f.seq = r.u32();
    f.body = r.str();
    if (!r.atEnd()) return;
    uint64_t key = keyOf({from, conn}, true);
    iv_core.frame(key, from.node, f);
    if (isMe(from) && f.type == GS_SETUP) {
      GsCore::PingSetup s = iv_core.pingSetup(key);
      Ping& p = iv_pings[conn];
      if (s.ping && !p.seq) p.next = env::monoNow() + std::chrono::seconds(s.interval);
    }
  } else if (kind == M_CLOSED) {
    uint64_t conn = r.u64();
    uint64_t key = keyOf({from, conn}, false);
    if (isMe(from)) iv_closing.erase(conn);
    if (!r.atEnd() || !key) return;
    iv_core.closed(key);
    collect(fx);
    dropKey(key);
  } else if (kind == M_TIMEOUT) {
    std::string key = r.str();
    uint64_t serial = r.u64();
    if (r.atEnd()) iv_core.timeLimitPassed(key, serial);
  } else if (kind == M_LATE) {
    r.str();
    uint64_t serial = r.u64();
    if (r.atEnd()) iv_lateHeard[serial].insert(from);
  } else if (kind == M_RESPONSIVE) {
    uint64_t key = keyOf({from, r.u64()}, false);
    bool responds = r.u8() != 0;
    if (r.atEnd() && key) iv_core.responsiveness(key, responds);
  } else if (kind == M_STATE) {
    GroupMember to = getMember(r);
    uint32_t changes = r.u32();
    uint32_t anchor = r.u32();
    // For this member, which holds a state of its own: Corosync told the two of different
    // changes. Either each kept its state for the other (this member counts the sender as one
    // that takes its own), or the sender saw this member come back in the last change, and this
    // member saw no merge there (a state sent for that change, not for a word that it waits, and
    // none taken since). The lowest member's state stands: this member gives its own up and
    // waits for it.
    bool unseenMerge = !changes && !anchor && !iv_tookSinceChange;
    if (isMe(to) && !isMe(from) && (iv_waiting.count(from) || unseenMerge) &&
        from == *std::min_element(iv_members.begin(), iv_members.end())) {
      giveUpState(iv_members, fx);
      iv_anchoredOnly = true;
      return;
    }
    iv_waiting.erase(to);
  } else if (kind == M_WAITING) {
    waitingHeard(from, r, fx);
  } else if (kind == M_CHECK) {
    const uint32_t serial = r.u32();
    if (!r.atEnd()) return;
    const uint64_t mine = digest();
    iv_checks[{from, serial}] = mine;
    if (iv_checks.size() > kChecksKept) iv_checks.erase(iv_checks.begin());
    if (isMe(from)) {
      Writer w;
      w.u8(M_DIGEST);
      w.u32(serial);
      w.u64(mine);
      fx->multicasts.push_back(w.take());
    }
  } else if (kind == M_DIGEST) {
    const uint32_t serial = r.u32();
    const uint64_t theirs = r.u64();
    if (r.atEnd()) digestHeard(from, serial, theirs, fx);
    return;
  }
  collect(fx);
}

void GsOrderedReplica::digestHeard(const GroupMember& from, uint32_t serial, uint64_t theirs, Effects* fx) {
  auto it = iv_checks.find({from, serial});
  if (it == iv_checks.end()) return;  // the check lay before the state this member took
  const uint64_t mine = it->second;
  iv_checks.erase(it);
  if (isMe(from) || mine == theirs || !contains(iv_members, from)) return;
  for (const GroupMember& m : iv_members) {
    if (m < from && !iv_waiting.count(m)) return;  // not the lowest ready member here
  }
  fx->logs.push_back("group services: this node's state parted from the one of node " + std::to_string(from.node) +
                     ", the lowest member; it takes that one");
  giveUpState(iv_members, fx);
  iv_anchoredOnly = true;
}

bool GsOrderedReplica::losesMerge(const Confchg& c) const {
  if (c.merged.empty()) return false;
  std::vector<GroupMember> mine;
  for (const GroupMember& m : c.members) {
    if (!contains(c.merged, m)) mine.push_back(m);
  }
  if (mine.size() != c.merged.size()) return mine.size() < c.merged.size();
  return *std::min_element(c.merged.begin(), c.merged.end()) < *std::min_element(mine.begin(), mine.end());
}

// Waits for the winning part's state from this change on; the local clients start over.
void GsOrderedReplica::giveUpState(const std::vector<GroupMember>& members, Effects* fx) {
  for (const auto& [origin, key] : iv_keys) {
    if (isMe(origin.member) && !iv_closing.count(origin.conn)) fx->drops.push_back(origin.conn);
  }
  for (uint64_t conn : fx->drops) iv_open.erase(conn);
  iv_core.takeOut();
  iv_core.takeDeactivations();
  iv_ready = false;
  iv_anchoredOnly = false;
  iv_buffer.clear();
  iv_pings.clear();
  iv_closing.clear();
  iv_timeoutsSent.clear();
  iv_checks.clear();
  waitIn(members, fx);
}

void GsOrderedReplica::waitIn(const std::vector<GroupMember>& members, Effects* fx) {
  iv_waitIn = sorted(members);
  iv_heardWaiting.clear();
  sayWaiting(fx);
}

void GsOrderedReplica::sayWaiting(Effects* fx) {
  Writer w;
  w.u8(M_WAITING);
  w.u32(static_cast<uint32_t>(iv_waitIn.size()));
  for (const GroupMember& m : iv_waitIn) putMember(w, m);
  if (++iv_waitSerial == 0) ++iv_waitSerial;
  w.u32(iv_waitSerial);
  fx->multicasts.push_back(w.take());
  iv_waitAgain = env::monoNow() + kWaitAgain;
}

// The ones that hold the state saw every member join that waits, but for a change Corosync told
// the waiting member of and not them: such a member is sent the state as it stands here.
void GsOrderedReplica::waitingHeard(const GroupMember& from, Reader& r, Effects* fx) {
  std::vector<GroupMember> members = getMembers(r);
  uint32_t serial = r.u32();
  if (!r.atEnd() || members != sorted(iv_members) || !contains(members, from) || iv_waiting.count(from)) return;
  Wait w{0, serial};
  const bool wasLowest = lowestReady();
  iv_waiting[from] = w;
  if (!lowestReady()) return;
  if (wasLowest) {
    sendState(from, w, fx);
    return;
  }
  // The member counted as the one that sends the state waits itself (it lost a merge the others
  // did not see): nobody sent the members waiting here theirs. This one does now.
  sendStates(fx);
}

void GsOrderedReplica::startEmpty(const std::vector<GroupMember>& all) {
  // In one order on every member, whatever order Corosync listed them in.
  const std::vector<GroupMember> members = sorted(all);
  std::vector<uint32_t> nodes;
  for (const GroupMember& m : members) {
    if (std::find(nodes.begin(), nodes.end(), m.node) == nodes.end()) nodes.push_back(m.node);
  }
  iv_core = GsCore(nodes);
  iv_lateSent.clear();
  iv_lateHeard.clear();
  iv_members = members;
  iv_keys.clear();
  iv_origins.clear();
  iv_nextKey = 1;
  iv_waiting.clear();
  iv_buffer.clear();
  iv_waitIn.clear();
  iv_heardWaiting.clear();
  iv_ready = true;
  iv_anchoredOnly = false;
  iv_tookSinceChange = true;
  iv_checks.clear();
}

void GsOrderedReplica::takeState(const GroupMember& sender, std::string_view msg, Effects* fx) {
  Reader r(msg);
  r.u8();
  getMember(r);
  uint32_t count = r.u32();
  uint32_t anchor = r.u32();
  std::string_view state = r.strView();
  if (!r.atEnd()) return;
  // The point the count starts from: its own M_WAITING with that serial, when it has one.
  std::optional<size_t> at;
  for (size_t k = 0; k < iv_buffer.size() && anchor; ++k) {
    const Delivered* d = std::get_if<Delivered>(&iv_buffer[k]);
    if (!d || !isMe(d->from)) continue;
    Reader m(d->msg);
    if (m.u8() != M_WAITING) continue;
    getMembers(m);
    if (m.u32() == anchor) at = k + 1;
  }
  if ((anchor && !at) || (!anchor && iv_anchoredOnly) || !restoreState(state)) return;
  iv_anchoredOnly = false;
  // The state stands after the count-th change since the sender last saw this member join:
  // replay what came after it. The buffer begins after this member's own join or give-up, which
  // the sender saw as this member joining; a later change in which the sender joined this
  // member's view (the two met again while this member waited) is where the sender counts from,
  // unless the sender's part lost that merge: the sender gave its state up there, so what it
  // sent went before it left, and counts from where this member's wait began.
  size_t from = at.value_or(0);
  for (size_t k = 0; k < iv_buffer.size() && !anchor; ++k) {
    const Confchg* c = std::get_if<Confchg>(&iv_buffer[k]);
    if (c && contains(c->joined, sender) && !(contains(c->merged, sender) && !losesMerge(*c))) from = k + 1;
  }
  uint32_t changes = 0;
  while (from < iv_buffer.size() && changes < count) {
    if (std::holds_alternative<Confchg>(iv_buffer[from])) ++changes;
    ++from;
  }
  // Its own open clients whose frames lie before the state's point: what they asked was answered
  // before that point, where this member does not replay, or is lost (the ones that hold the
  // state failed them when this member left, or never had them), and they would wait for the
  // answer forever. They start over (a client the state counts ends on every member as its
  // connection closes). Its own clients whose end lies before that point: that end is no longer
  // on its way.
  for (size_t k = 0; k < from; ++k) {
    const Delivered* d = std::get_if<Delivered>(&iv_buffer[k]);
    if (!d || !isMe(d->from)) continue;
    Reader m(d->msg);
    const uint8_t kind = m.u8();
    const uint64_t conn = m.u64();
    // Its end, come back before that point, is lost to the ones that hold the state: it goes
    // again below if the state still counts the client.
    if (kind == M_CLOSED) iv_closing.erase(conn);
    if (kind != M_FRAME) continue;
    if (!iv_open.count(conn) || !iv_closing.insert(conn).second) continue;
    iv_open.erase(conn);
    iv_pings.erase(conn);
    fx->drops.push_back(conn);
  }
  std::vector<Event> rest(iv_buffer.begin() + static_cast<long>(from), iv_buffer.end());
  iv_buffer.clear();
  iv_ready = true;
  // What it said while waiting and has not gone yet would be taken for a member still waiting.
  std::erase_if(fx->multicasts, [](const std::string& m) { return !m.empty() && static_cast<uint8_t>(m[0]) == M_WAITING; });
  iv_waitIn.clear();
  iv_heardWaiting.clear();
  for (const Event& e : rest) apply(e, fx);
  iv_waiting.erase(iv_me);
  // Its own clients that the state still counts but that ended here meanwhile (the ones that
  // hold it did not see this member leave, so they did not fail its clients): they end now.
  for (const auto& [origin, key] : iv_keys) {
    if (!isMe(origin.member) || iv_open.count(origin.conn) || !iv_closing.insert(origin.conn).second) continue;
    Writer w;
    w.u8(M_CLOSED);
    w.u64(origin.conn);
    fx->multicasts.push_back(w.take());
  }
  iv_tookSinceChange = true;
  collect(fx);
}

void GsOrderedReplica::sendStates(Effects* fx) {
  if (iv_waiting.empty() || !lowestReady()) return;
  for (const auto& [member, w] : iv_waiting) sendState(member, w, fx);
}

void GsOrderedReplica::sendState(const GroupMember& to, const Wait& wait, Effects* fx) {
  Writer w;
  w.u8(M_STATE);
  putMember(w, to);
  w.u32(wait.changes);
  w.u32(wait.anchor);
  w.str(replicaState());
  fx->multicasts.push_back(w.take());
}

bool GsOrderedReplica::lowestReady() const {
  // Counted as waiting by everyone (its own word that it waits came back after it took a
  // state): it sends nothing until the state sent for that word has gone by.
  if (iv_waiting.count(iv_me)) return false;
  for (const GroupMember& m : iv_members) {
    if (iv_waiting.count(m)) continue;
    if (m < iv_me) return false;
  }
  return true;
}

std::string GsOrderedReplica::replicaState() const {
  Writer w;
  w.str(iv_core.snapshot());
  w.u32(static_cast<uint32_t>(iv_members.size()));
  for (const GroupMember& m : iv_members) putMember(w, m);
  w.u32(static_cast<uint32_t>(iv_keys.size()));
  for (const auto& [origin, key] : iv_keys) {
    putMember(w, origin.member);
    w.u64(origin.conn);
    w.u64(key);
  }
  w.u64(iv_nextKey);
  w.u32(static_cast<uint32_t>(iv_waiting.size()));
  for (const auto& [member, wait] : iv_waiting) {
    putMember(w, member);
    w.u32(wait.changes);
    w.u32(wait.anchor);
  }
  return w.take();
}

bool GsOrderedReplica::restoreState(std::string_view data) {
  Reader r(data);
  GsCore core;
  if (!core.restore(r.strView()) || !r.ok()) return false;
  std::vector<GroupMember> members = getMembers(r);
  std::map<Origin, uint64_t> keys;
  uint32_t n;
  std::map<uint64_t, Origin> origins;
  n = r.count(24);
  for (uint32_t k = 0; k < n && r.ok(); ++k) {
    Origin o;
    o.member = getMember(r);
    o.conn = r.u64();
    uint64_t key = r.u64();
    keys[o] = key;
    origins[key] = o;
  }
  uint64_t nextKey = r.u64();
  std::map<GroupMember, Wait> waiting;
  n = r.count(16);
  for (uint32_t k = 0; k < n && r.ok(); ++k) {
    GroupMember m = getMember(r);
    Wait& w = waiting[m];
    w.changes = r.u32();
    w.anchor = r.u32();
  }
  if (!r.atEnd()) return false;
  iv_core = std::move(core);
  iv_lateSent.clear();
  iv_lateHeard.clear();
  iv_members = std::move(members);
  iv_keys = std::move(keys);
  iv_origins = std::move(origins);
  iv_nextKey = nextKey;
  iv_waiting = std::move(waiting);
  iv_checks.clear();
  return true;
}

uint64_t GsOrderedReplica::digest() const {
  // FNV-1a: the same on every member, whatever the release of the standard library.
  uint64_t h = 1469598103934665603ULL;
  auto mix = [&h](std::string_view bytes) {
    for (unsigned char c : bytes) {
      h ^= c;
      h *= 1099511628211ULL;
    }
  };
  mix(iv_core.snapshot());
  Writer w;
  w.u64(iv_nextKey);
  for (const auto& [origin, key] : iv_keys) {
    putMember(w, origin.member);
    w.u64(origin.conn);
    w.u64(key);
  }
  mix(w.take());
  return h;
}

uint64_t GsOrderedReplica::keyOf(const Origin& o, bool create) {
  auto it = iv_keys.find(o);
  if (it != iv_keys.end()) return it->second;
  if (!create) return 0;
  uint64_t key = iv_nextKey++;
  iv_keys[o] = key;
  iv_origins[key] = o;
  return key;
}

void GsOrderedReplica::dropKey(uint64_t key) {
  auto it = iv_origins.find(key);
  if (it == iv_origins.end()) return;
  iv_keys.erase(it->second);
  iv_origins.erase(it);
}

void GsOrderedReplica::collect(Effects* fx) {
  for (GsCore::Out& o : iv_core.takeOut()) {
    auto it = iv_origins.find(o.conn);
    if (it == iv_origins.end() || !isMe(it->second.member) || iv_closing.count(it->second.conn)) continue;
    o.conn = it->second.conn;
    fx->sends.push_back(std::move(o));
  }
  for (GsCore::Deactivate& d : iv_core.takeDeactivations()) {
    auto it = iv_origins.find(d.conn);
    if (it == iv_origins.end() || !isMe(it->second.member)) continue;
    d.conn = it->second.conn;
    fx->deactivations.push_back(std::move(d));
  }
}

}  // namespace zq::gs
