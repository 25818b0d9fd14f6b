// The core's state as bytes, for a replica that joins late: every field that takes part in a
// decision, in a fixed order. Deadlines are local hints and are not carried.
#include "platform/gs/gs_core.h"

#include "platform/rmc/wire.h"

namespace zq::gs {

using wire::Reader;
using wire::Writer;

namespace {

// No field carries a tag, so a reader knows the layout from this number alone. Any change to what
// is written, or to its order, needs a new value here, or an older reader would take the bytes for
// other fields.
constexpr uint32_t kVersion = 1;

// Both halves are signed 16-bit values sent as their bit pattern: an instance of -1 travels as
// 65535, and getId's cast to int16_t makes it -1 again.
void putId(Writer& w, const ProviderId& id) {
  w.u16(static_cast<uint16_t>(id.instance));
  w.u16(static_cast<uint16_t>(id.node));
}

ProviderId getId(Reader& r) {
  ProviderId id;
  id.instance = static_cast<int16_t>(r.u16());
  id.node = static_cast<int16_t>(r.u16());
  return id;
}

// A list: its count, then each element by `put`.
template <typename T, typename F>
void putList(Writer& w, const T& list, F put) {
  w.u32(static_cast<uint32_t>(list.size()));
  for (const auto& x : list) put(w, x);
}

// Appends to `list` without clearing it, so callers pass an empty one. The loop ends once the
// reader fails, which can leave a half-read last element. The callers here ignore the result,
// since restore judges the whole input at its end.
template <typename T, typename F>
bool getList(Reader& r, T* list, F get) {
  // 4 is the size of the smallest fixed-size element read this way, a node number of iv_nodesUp;
  // the longer elements pass the same value.
  uint32_t n = r.count(4);
  for (uint32_t k = 0; k < n && r.ok(); ++k) {
    list->emplace_back();
    get(r, list->back());
  }
  return r.ok();
}

}  // namespace

// Pairs of put and get, overloaded by type, that nest as the state does: a group writes its
// protocols, and those their members, leaves and voters. Each get must read the same widths in the
// same order as its put. The lists take lambdas because an overloaded name cannot be deduced as a
// template argument.
struct GsCoreCodec {
  using C = GsCore;

  static void put(Writer& w, const C::Member& m) {
    putId(w, m.id);
    w.u64(m.conn);
    w.u32(m.object);
    w.u8(m.gone);
  }
  static void get(Reader& r, C::Member& m) {
    m.id = getId(r);
    m.conn = r.u64();
    m.object = r.u32();
    m.gone = r.u8() != 0;
  }
  static void put(Writer& w, const C::Voter& v) {
    w.u64(v.conn);
    w.u32(v.object);
    w.u32(v.vote);
    w.u32(v.laterDefault);
  }
  static void get(Reader& r, C::Voter& v) {
    v.conn = r.u64();
    v.object = r.u32();
    v.vote = r.u32();
    v.laterDefault = r.u32();
  }
  static void put(Writer& w, const LeaveEntry& e) {
    w.u32(e.flags);
    w.u32(e.code);
  }
  static void get(Reader& r, LeaveEntry& e) {
    e.flags = r.u32();
    e.code = r.u32();
  }
  static void put(Writer& w, const std::string& s) { w.str(s); }
  static void get(Reader& r, std::string& s) { s = r.str(); }

  static void put(Writer& w, const C::Protocol& p) {
    w.u32(p.request);
    w.u8(p.hasProposer);
    putId(w, p.proposer);
    w.u32(p.numPhases);
    w.u32(p.phase);
    w.u64(p.serial);
    w.u32(p.timeLimit);
    putList(w, p.changing, [](Writer& o, const C::Member& m) { put(o, m); });
    putList(w, p.leaves, [](Writer& o, const LeaveEntry& e) { put(o, e); });
    // The flag and the string both go out even when the flag is false. That keeps the layout the
    // same in either case and tells an empty proposed state from none.
    w.u8(p.hasProposedState);
    w.str(p.proposedState);
    putList(w, p.messages, [](Writer& o, const std::string& s) { put(o, s); });
    w.u8(p.hasMessage);
    w.str(p.message);
    putList(w, p.voters, [](Writer& o, const C::Voter& v) { put(o, v); });
    w.str(p.deactivateFlag);
  }
  static void get(Reader& r, C::Protocol& p) {
    p.request = r.u32();
    p.hasProposer = r.u8() != 0;
    p.proposer = getId(r);
    p.numPhases = r.u32();
    p.phase = r.u32();
    p.serial = r.u64();
    p.timeLimit = r.u32();
    getList(r, &p.changing, [](Reader& i, C::Member& m) { get(i, m); });
    getList(r, &p.leaves, [](Reader& i, LeaveEntry& e) { get(i, e); });
    p.hasProposedState = r.u8() != 0;
    p.proposedState = r.str();
    getList(r, &p.messages, [](Reader& i, std::string& s) { get(i, s); });
    p.hasMessage = r.u8() != 0;
    p.message = r.str();
    getList(r, &p.voters, [](Reader& i, C::Voter& v) { get(i, v); });
    p.deactivateFlag = r.str();
    // The phase gets its full limit again by this member's clock: with a limit of 30 seconds of
    // which 20 had passed at the sender, it still has 30 here.
    p.deadline = env::monoNow() + std::chrono::seconds(p.timeLimit);
  }

  static void put(Writer& w, const C::Group& g) {
    w.str(g.name);
    const GroupAttrs& a = g.attrs;
    // Six values of one type, told apart by position only. The pointer list in get must name them
    // in the same order; a swap would compile and exchange two attributes unnoticed.
    for (int32_t v : {a.size, a.clientVersion, a.batchControl, a.numPhases, a.defaultVote, a.mergeControl}) w.i32(v);
    w.u32(a.timeLimit);
    w.u8(a.hasSourceGroup);
    putList(w, g.members, [](Writer& o, const C::Member& m) { put(o, m); });
    w.u8(g.hasState);
    w.str(g.state);
    // A presence byte, and the protocol's fields only when one runs, so the reader must test the
    // byte before it reads on.
    w.u8(g.running.has_value());
    if (g.running) put(w, *g.running);
    putList(w, g.queued, [](Writer& o, const C::Protocol& p) { put(o, p); });
  }
  static void get(Reader& r, C::Group& g) {
    g.name = r.str();
    GroupAttrs& a = g.attrs;
    for (int32_t* v : {&a.size, &a.clientVersion, &a.batchControl, &a.numPhases, &a.defaultVote, &a.mergeControl}) {
      *v = r.i32();
    }
    a.timeLimit = r.u32();
    a.hasSourceGroup = r.u8() != 0;
    getList(r, &g.members, [](Reader& i, C::Member& m) { get(i, m); });
    g.hasState = r.u8() != 0;
    g.state = r.str();
    if (r.u8()) {
      // The optional needs a value before it can be dereferenced and filled.
      g.running = C::Protocol{};
      get(r, *g.running);
    }
    getList(r, &g.queued, [](Reader& i, C::Protocol& p) { get(i, p); });
  }

  static void put(Writer& w, const C::Client& c) {
    w.u64(c.conn);
    w.u32(c.node);
    w.str(c.deactivatePath);
    w.u8(c.failed);
    w.u8(c.ping.ping);
    w.u32(c.ping.interval);
    w.u32(c.ping.limit);
    putList(w, c.lateMembers, [](Writer& o, const std::pair<std::string, C::Member>& x) {
      o.str(x.first);
      put(o, x.second);
    });
  }
  static void get(Reader& r, C::Client& c) {
    c.conn = r.u64();
    c.node = r.u32();
    c.deactivatePath = r.str();
    c.failed = r.u8() != 0;
    c.ping.ping = r.u8() != 0;
    c.ping.interval = r.u32();
    c.ping.limit = r.u32();
    getList(r, &c.lateMembers, [](Reader& i, std::pair<std::string, C::Member>& x) {
      x.first = i.str();
      get(i, x.second);
    });
  }

  // GsOrderedReplica's digest hashes these bytes to compare members, so they may hold only what
  // the ordered stream decides. A local clock value written here would make equal members look
  // parted.
  static std::string snapshot(const C& core) {
    Writer w;
    w.u32(kVersion);
    w.u64(core.iv_nextSerial);
    // Clients go without their map key, as restore takes it from the client's own conn; groups
    // below carry theirs in front.
    putList(w, core.iv_clients, [](Writer& o, const std::pair<const uint64_t, C::Client>& x) { put(o, x.second); });
    putList(w, core.iv_groups, [](Writer& o, const std::pair<const std::string, C::Group>& x) {
      o.str(x.first);
      put(o, x.second);
    });
    putList(w, core.iv_subs, [](Writer& o, const C::Subscription& s) {
      o.u64(s.conn);
      o.u32(s.object);
      o.u32(s.control);
    });
    putList(w, core.iv_nodesUp, [](Writer& o, uint32_t n) { o.u32(n); });
    putList(w, core.iv_sides, [](Writer& o, const std::pair<const uint32_t, int>& x) {
      o.u32(x.first);
      o.i32(x.second);
    });
    return w.take();
  }

  // Builds the new state aside and replaces `core` at the very end, so on false the caller's core
  // is as it was. What the snapshot does not carry starts as in a default-built core.
  static bool restore(C& core, std::string_view data) {
    Reader r(data);
    if (r.u32() != kVersion) return false;
    C fresh;
    fresh.iv_nextSerial = r.u64();
    std::vector<C::Client> clients;
    getList(r, &clients, [](Reader& i, C::Client& c) { get(i, c); });
    // std::move is only a cast here, so c.conn is still whole when it picks the map entry.
    for (C::Client& c : clients) fresh.iv_clients[c.conn] = std::move(c);
    // Read into a vector first: getList fills default-made elements in place, which a map with its
    // const keys does not allow.
    std::vector<std::pair<std::string, C::Group>> groups;
    getList(r, &groups, [](Reader& i, std::pair<std::string, C::Group>& x) {
      x.first = i.str();
      get(i, x.second);
    });
    for (auto& [key, g] : groups) fresh.iv_groups[key] = std::move(g);
    getList(r, &fresh.iv_subs, [](Reader& i, C::Subscription& s) {
      s.conn = i.u64();
      s.object = i.u32();
      s.control = i.u32();
    });
    getList(r, &fresh.iv_nodesUp, [](Reader& i, uint32_t& n) { n = i.u32(); });
    std::vector<std::pair<uint32_t, int>> sides;
    getList(r, &sides, [](Reader& i, std::pair<uint32_t, int>& x) {
      x.first = i.u32();
      x.second = i.i32();
    });
    for (auto& [node, side] : sides) fresh.iv_sides[node] = side;
    // The one check of the lists and fields read above: bytes left over mean that writer and
    // reader disagree on the layout, and nothing is taken.
    if (!r.atEnd()) return false;
    core = std::move(fresh);
    return true;
  }
};

std::string GsCore::snapshot() const { return GsCoreCodec::snapshot(*this); }

bool GsCore::restore(std::string_view data) { return GsCoreCodec::restore(*this, data); }

}  // namespace zq::gs
