#include "platform/domain/event_hub.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>

#include "platform/cu/env.h"
#include "platform/rmc/rmc_errors.h"
#include "platform/rmc/wire_value.h"

namespace zq::domain {

using namespace zq::wire;

namespace {
void addUnique(std::vector<std::string>& list, const std::string& name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

// The index key of resources without a value: no equality key is empty.
const std::string kAbsent;

// How long the watches of a client that went away stay at their managers (the domain's clock): a
// new master takes over what the lost one registered well within it.
constexpr auto kLinger = std::chrono::seconds(120);
// Calls one walk over many resources keeps out at once (an index's first pins): each is a round
// trip to a manager, which serves several requests at once.
constexpr size_t kWalkLanes = 16;

// Runs task(k) for every k below count on up to kWalkLanes threads (this one among them) and
// returns once all are done.
void inLanes(size_t count, const std::function<void(size_t)>& task) {
  std::atomic<size_t> next{0};
  auto lane = [&] {
    for (size_t k; (k = next.fetch_add(1)) < count;) task(k);
  };
  std::vector<std::thread> others;
  for (size_t n = 1; n < std::min(count, kWalkLanes); ++n) others.emplace_back(lane);
  lane();
  for (auto& t : others) t.join();
}

std::atomic<EventHub::TestHook> gTestHook{nullptr};

void atTestPoint(EventHub::TestPoint point, const HandleKey& key) {
  if (EventHub::TestHook hook = gTestHook.load(std::memory_order_acquire)) hook(point, key);
}
}  // namespace

void EventHub::setTestHook(TestHook hook) { gTestHook.store(hook, std::memory_order_release); }

// Attribute values of one resource for the evaluator, decoded on first use.
class EventHub::Source : public expr::AttributeSource {
 public:
  Source(const Resource& r, const ClassDef* def, const std::set<std::string>* reported)
      : r_(r), def_(def), reported_(reported) {}

  const expr::Value* current(std::string_view name) const override { return get(name, false); }
  const expr::Value* previous(std::string_view name) const override { return get(name, true); }
  bool reported(std::string_view name) const override {
    if (!reported_) return current(name) != nullptr;
    return reported_->count(std::string(name)) != 0;
  }

 private:
  const expr::Value* get(std::string_view name, bool prev) const {
    std::string key(name);
    auto& cache = prev ? prev_ : cur_;
    auto hit = cache.find(key);
    if (hit != cache.end()) return &hit->second;
    auto it = r_.attrs.find(key);
    if (it == r_.attrs.end() || !(prev ? it->second.hasPrev : it->second.hasCur)) return nullptr;
    const std::vector<std::string>* fields = nullptr;
    if (def_) {
      for (const auto* list : {&def_->persResource, &def_->dynResource, &def_->persClass, &def_->dynClass}) {
        const AttrDef* d = findAttr(*list, name);
        if (d && !d->fields.empty()) fields = &d->fields;
      }
    }
    return &(cache[key] = toExpr(prev ? it->second.prev : it->second.cur, fields));
  }

  const Resource& r_;
  const ClassDef* def_;
  const std::set<std::string>* reported_;
  mutable std::map<std::string, expr::Value> cur_, prev_;
};

EventHub::EventHub(DomainServer& server) : iv_server(server) {}

EventHub::~EventHub() { stop(); }

void EventHub::start() {
  iv_thread = std::thread([this] { maintenance(); });
  iv_dispatcher = std::thread([this] { dispatchLoop(); });
}

void EventHub::stop() {
  {
    std::lock_guard<std::mutex> lock(iv_inMu);
    iv_inStopping = true;
  }
  iv_inCv.notify_all();
  if (iv_dispatcher.joinable()) iv_dispatcher.join();
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    iv_stopping = true;
  }
  iv_tick.notify_all();
  if (iv_thread.joinable()) iv_thread.join();
}

void EventHub::post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(iv_inMu);
    if (iv_inStopping) return;
    iv_in.push_back(std::move(work));
  }
  iv_inCv.notify_one();
}

void EventHub::dispatchLoop() {
  std::unique_lock<std::mutex> lock(iv_inMu);
  for (;;) {
    iv_inCv.wait(lock, [&] { return iv_inStopping || !iv_in.empty(); });
    if (iv_in.empty()) return;  // stopping, everything queued done
    auto work = std::move(iv_in.front());
    iv_in.pop_front();
    lock.unlock();
    work();
    lock.lock();
  }
}

void EventHub::onNotify(uint32_t node, const Notify& n, uint64_t arrival) {
  if (arrival == 0) arrival = iv_server.nextArrival();
  post([this, node, n, arrival] { notifyNow(node, n, false, arrival); });
}
void EventHub::onViewNotify(uint32_t viewer, const Notify& n) {
  post([this, viewer, n] { notifyNow(viewer, n, true, 0); });
}
void EventHub::flush() {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  post([done] { done->set_value(); });
  // Real time: a stopping hub drops the task, and the wait ends on its own.
  f.wait_for(std::chrono::seconds(5));
}
void EventHub::onResourcesCreated(uint16_t classId, const std::vector<HandleBytes>& handles,
                                  const std::vector<HandleBytes>& fresh) {
  post([this, classId, handles, fresh] { resourcesCreatedNow(classId, handles, fresh); });
}
void EventHub::onResourcesGone(uint16_t classId, const std::vector<HandleBytes>& handles) {
  post([this, classId, handles] { resourcesGoneNow(classId, handles); });
}
void EventHub::onProviderLost(uint32_t node, const std::vector<uint16_t>& classes) {
  post([this, node, classes] { providerLostNow(node, classes); });
}
void EventHub::onRedirectSeen(uint16_t classId, uint32_t node) {
  post([this, classId, node] { redirectSeenNow(classId, node); });
}
void EventHub::onClientGone(const ConnPtr& client) {
  post([this, client] { clientGoneNow(client); });
}

HandleKey EventHub::classKey(uint16_t classId) {
  HandleBytes h;
  h.header[1] = classId;
  return handleKey(h);
}

size_t EventHub::registrationCountForTest() {
  std::lock_guard<std::mutex> lock(iv_mu);
  return iv_regs.size();
}

void EventHub::registerEvents(const ConnPtr& client, uint32_t seq, const Request& req) {
  Response resp;
  resp.kind = req.kind;
  resp.records.resize(1);
  Record& rec = resp.records[0];
  auto refuse = [&](uint32_t errnum, const std::string& text) {
    rec.errnum = errnum;
    rec.errmsg = text.empty() ? rmc::rmcErrorText(errnum) : text;
    client->send(FAMILY_RMC, MSG_RESPONSE, seq, encode(resp));
  };
  auto reg = std::make_shared<Registration>();
  reg->kind = req.kind;
  reg->client = client;
  reg->node = client->node;
  if (req.kind == RQ_REG_HANDLE) {
    if (!req.hasHandle) return refuse(rmc::RMC_ERR_BAD_REQUEST, "no resource handle");
    reg->classId = req.handle.classId();
    reg->handle = handleKey(req.handle);
  } else {
    reg->classId = iv_server.classes().idOf(req.className, false);
  }
  ClassEntry entry;
  if (!reg->classId || !iv_server.classes().entry(reg->classId, &entry)) {
    return refuse(req.kind == RQ_REG_HANDLE ? rmc::RMC_ERR_NO_RESOURCE : rmc::RMC_ERR_UNKNOWN_CLASS, "");
  }
  std::string error;
  if (req.expr.empty()) return refuse(rmc::RMC_ERR_BAD_EXPRESSION, "no event expression");
  reg->expr = expr::Expression::parse(req.expr, &error);
  if (!reg->expr) return refuse(rmc::RMC_ERR_BAD_EXPRESSION, error);
  if (req.kind == RQ_REG_SELECT && !req.select.empty()) {
    reg->select = expr::Expression::parse(req.select, &error);
    if (!reg->select) return refuse(rmc::RMC_ERR_BAD_SELECT, error);
  }
  for (const auto& n : req.names) addUnique(reg->eventAttrs, n);
  for (const auto& n : reg->expr->attributes()) addUnique(reg->eventAttrs, n);
  reg->watchAttrs = reg->eventAttrs;
  if (reg->select) {
    for (const auto& n : reg->select->attributes()) {
      addUnique(reg->selectAttrs, n);
      addUnique(reg->watchAttrs, n);
    }
  }

  {
    std::lock_guard<std::mutex> lock(iv_mu);
    reg->id = iv_nextReg++;
  }
  std::vector<HandleKey> candidates;
  if (req.kind == RQ_REG_CLASS) {
    candidates.push_back(classKey(reg->classId));
  } else if (req.kind == RQ_REG_HANDLE) {
    candidates.push_back(reg->handle);
  } else if (reg->select && reg->select->equalityProbe(&reg->probe) && entry.def &&
             findAttr(entry.def->persResource, reg->probe.attribute)) {
    reg->indexed = true;
    buildIndex(reg);
    std::lock_guard<std::mutex> lock(iv_mu);
    candidates = candidatesLocked(*reg);
  } else {
    for (const HandleBytes& h : iv_server.resourcesOf(reg->classId)) candidates.push_back(handleKey(h));
  }
  bool watchedAll = true;
  uint32_t watchErr = 0;
  for (const HandleKey& key : candidates) {
    if (!watchCandidate(*reg, key)) {
      watchedAll = false;
      // As handle validation has it: a resource whose node is down is offline, not unreachable.
      watchErr = reg->watchErr == rmc::RMC_ERR_NODE_DOWN ? rmc::RMC_ERR_NODE_OFFLINE : rmc::RMC_ERR_UNREACHABLE;
    }
  }
  if (req.kind == RQ_REG_HANDLE && !watchedAll) atTestPoint(TestPoint::FAILED_WATCH, reg->handle);

  std::lock_guard<std::mutex> lock(iv_mu);
  iv_regs[reg->id] = reg;
  if (reg->kind == RQ_REG_SELECT && !reg->indexed) iv_scanned[reg->classId].insert(reg->id);
  for (const HandleKey& key : candidates) {
    auto it = iv_resources.find(key);
    if (it != iv_resources.end() && (req.kind != RQ_REG_SELECT || selectedLocked(*reg, it->second))) {
      reg->matched.insert(key);
    }
    // A resource whose selection result changed while the candidates were watched.
    if (req.kind == RQ_REG_SELECT && reg->select) followMatchLocked(reg, key);
  }
  rec.regId = reg->id;
  client->send(FAMILY_RMC, MSG_RESPONSE, seq, encode(resp));
  if (reg->indexed) {
    // Filed under its keys while the candidates were watched: taken on now, as a change.
    for (const HandleKey& key : candidatesLocked(*reg)) {
      if (!reg->watchedKeys.count(key)) iv_server.spawn([this, reg, key] { adopt(reg, key, EV_ASSIGN_RESOURCE); });
    }
  }
  if (!(req.options & RQOPT_IMMED_EVAL)) return;
  if (req.kind == RQ_REG_HANDLE && !watchedAll && !servedSinceLocked(*reg)) {
    // The registration stays: its first values follow once the resource is served again, from
    // the next rewatch that reads them all (one is always to come while it owes them).
    reg->owesFirst = true;
    sendEventLocked(*reg, nullptr, reg->handle, EV_IMMED_EVAL, watchErr, rmc::rmcErrorText(watchErr));
    auto res = iv_resources.find(reg->handle);
    if (res != iv_resources.end() && !res->second.rewatch) {
      res->second.rewatch = true;
      placeLocked(res->second);
      iv_tick.notify_all();
    }
    return;
  }
  for (const HandleKey& key : reg->matched) {
    const Resource& res = iv_resources[key];
    auto view = iv_views.find({reg->node, key});
    if (view == iv_views.end()) {
      sendEventLocked(*reg, &res, key, EV_IMMED_EVAL);
      continue;
    }
    // As the registrant's node sees it: each side of a partition has its own quorum.
    Resource seen = res;
    for (const auto& [name, st] : view->second) seen.attrs[name] = st;
    sendEventLocked(*reg, &seen, key, EV_IMMED_EVAL);
  }
  if (req.kind == RQ_REG_SELECT && reg->matched.empty()) {
    // Nothing matches yet: one empty first event, so the registrar knows the registration stands.
    sendEventLocked(*reg, nullptr, classKey(reg->classId), 0);
  }
}

bool EventHub::servedSinceLocked(const Registration& reg) {
  // A rewatch started after its failed watch may have read every value before this
  // registration was listed; none would owe them to it then: it takes them now.
  auto it = iv_resources.find(reg.handle);
  return it != iv_resources.end() && !it->second.rewatch && it->second.servedAt > reg.failedAt;
}

bool EventHub::watchCandidate(Registration& reg, const HandleKey& key) {
  if (reg.kind != RQ_REG_SELECT || !reg.select) return watch(reg, key, reg.watchAttrs);
  if (!watch(reg, key, reg.selectAttrs)) return false;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    auto it = iv_resources.find(key);
    if (it == iv_resources.end() || !selectedLocked(reg, it->second)) return true;
  }
  return watch(reg, key, reg.watchAttrs);
}

bool EventHub::followMatchLocked(const std::shared_ptr<Registration>& reg, const HandleKey& key, uint32_t assignFlags) {
  if (reg->kind != RQ_REG_SELECT || !reg->select) return true;
  const std::set<std::string>& mine = reg->counted[key];
  if (reg->matched.count(key)) {
    bool all = true;
    for (const std::string& n : reg->watchAttrs) all = all && mine.count(n);
    if (all) return true;
    std::weak_ptr<Registration> weak = reg;
    iv_server.spawn([this, weak, key, assignFlags] {
      auto r = weak.lock();
      if (!r) return;
      {
        std::lock_guard<std::mutex> lock(iv_mu);
        if (!iv_regs.count(r->id) || !r->matched.count(key) || !r->watchedKeys.count(key)) return;
      }
      watch(*r, key, r->watchAttrs);
      // Unassigned or unregistered meanwhile: give back what was just taken.
      std::vector<Unwatch> drop;
      {
        std::lock_guard<std::mutex> lock(iv_mu);
        auto res = iv_resources.find(key);
        if (!iv_regs.count(r->id)) unwatchLocked(*r, &drop);
        else if (!r->matched.count(key)) followMatchLocked(r, key);
        else if (assignFlags && res != iv_resources.end()) sendEventLocked(*r, &res->second, key, assignFlags);
      }
      sendUnwatch(std::move(drop));
    });
    return false;
  }
  std::vector<std::string> extra;
  for (const std::string& n : mine) {
    if (std::find(reg->selectAttrs.begin(), reg->selectAttrs.end(), n) == reg->selectAttrs.end()) extra.push_back(n);
  }
  if (extra.empty()) return true;
  std::vector<Unwatch> drop;
  dropNamesLocked(*reg, key, extra, &drop);
  // sendUnwatch only spawns its calls, so it may run under iv_mu.
  sendUnwatch(std::move(drop));
  return true;
}

bool EventHub::watch(Registration& reg, const HandleKey& key, const std::vector<std::string>& names) {
  bool classLevel = reg.kind == RQ_REG_CLASS;
  auto def = iv_server.classes().def(reg.classId);
  Request w;
  w.kind = classLevel ? RQ_WATCH_CLASS : RQ_WATCH;
  // Attributes another registration watches whose first values are still on their way: read
  // now, so that this registration's match does not wait for (or miss) that answer.
  Request askP, askD;
  std::vector<std::pair<std::string, int32_t>> firstP, firstD;  // asked by the watch: name, id
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    Resource& res = iv_resources[key];
    if (res.classId == 0) {
      res.classId = reg.classId;
      res.classLevel = classLevel;
      res.key = key;
      res.prefNode = reg.node;
    }
    reg.watchedKeys.insert(key);
    if (reg.id != 0) iv_regsByKey[key].insert(reg.id);
    std::set<std::string>& mine = reg.counted[key];
    for (const std::string& name : names) {
      if (!mine.insert(name).second) continue;
      bool first = res.watched[name]++ == 0;
      if (!def) continue;
      const AttrDef* p = findAttr(classLevel ? def->persClass : def->persResource, name);
      const AttrDef* d = findAttr(classLevel ? def->dynClass : def->dynResource, name);
      if (!p && !d) continue;
      auto known = res.attrs.find(name);
      if (first) {
        (p ? w.ids : w.dynIds).push_back(p ? p->id : d->id);
        (p ? firstP : firstD).emplace_back(name, p ? p->id : d->id);
      }
      else if (known == res.attrs.end() || !known->second.hasCur) (p ? askP.ids : askD.ids).push_back(p ? p->id : d->id);
    }
    if (!def) return false;
  }
  bool ok = true;
  if (!w.ids.empty() || !w.dynIds.empty()) ok = callAndApply(reg, key, w, true);
  if (ok && (!firstP.empty() || !firstD.empty())) {
    // A resource manager answers an attribute's value only to the first watch of its
    // connection; on hosts that connection serves every host's hub (a peer's watches come
    // through the node process of the manager's host), so another one may have been first.
    std::lock_guard<std::mutex> lock(iv_mu);
    auto it = iv_resources.find(key);
    for (auto [list, ask] : {std::pair{&firstP, &askP}, std::pair{&firstD, &askD}}) {
      for (const auto& [name, id] : *list) {
        bool known = false;
        if (it != iv_resources.end()) {
          auto st = it->second.attrs.find(name);
          known = st != it->second.attrs.end() && st->second.hasCur;
        }
        if (!known) ask->ids.push_back(id);
      }
    }
  }
  askP.kind = classLevel ? RQ_QUERY_PCLASS : RQ_QUERY_P;
  askD.kind = classLevel ? RQ_QUERY_DCLASS : RQ_QUERY_D;
  // Values that cannot be read either: this registration has not got them, as if its own watch
  // had failed (the resource is watched again and its first event follows then).
  for (const Request* q : {&askP, &askD}) {
    if (!q->ids.empty() && !callAndApply(reg, key, *q, false)) ok = false;
  }
  return ok;
}

bool EventHub::callAndApply(Registration& reg, const HandleKey& key, const Request& req, bool isWatch) {
  bool classLevel = reg.kind == RQ_REG_CLASS;
  CallResult r = classLevel ? iv_server.callClass(reg.node, reg.classId, req)
                            : iv_server.callResource(reg.node, handleFromKey(key), req);
  std::lock_guard<std::mutex> lock(iv_mu);
  auto it = iv_resources.find(key);
  if (it == iv_resources.end()) return false;
  Resource& res = it->second;
  if (r.errnum != 0 || r.records.empty() || r.records[0].errnum != 0) {
    res.rewatch = true;
    res.failedAt = reg.failedAt = iv_rewatches;
    placeLocked(res);
    reg.watchErr = r.errnum != 0 || r.records.empty() ? r.errnum : r.records[0].errnum;
    return false;
  }
  if (isWatch) {
    res.watchNode = r.servedBy;
    placeLocked(res);
  }
  // A watch answers persistent values first, then dynamic ones; a query one kind.
  bool queriedPersistent = req.kind == RQ_QUERY_P || req.kind == RQ_QUERY_PCLASS;
  std::vector<std::pair<std::string, std::string>> values;
  for (size_t k = 0; k < r.records.size() && k < (isWatch ? 2u : 1u); ++k) {
    auto named = namedValues(reg.classId, classLevel, isWatch ? k == 0 : queriedPersistent, r.records[k].attrs);
    values.insert(values.end(), named.begin(), named.end());
  }
  applyLocked(res, values, Apply::FIRST_WATCH, r.arrival);
  return true;
}

std::vector<std::pair<std::string, std::string>> EventHub::namedValues(uint16_t classId, bool classLevel, bool persistent,
                                                                        const std::vector<Attr>& attrs) {
  std::vector<std::pair<std::string, std::string>> out;
  auto def = iv_server.classes().def(classId);
  if (!def) return out;
  const auto& list = classLevel ? (persistent ? def->persClass : def->dynClass)
                                : (persistent ? def->persResource : def->dynResource);
  for (const Attr& a : attrs) {
    const AttrDef* d = a.name.empty() ? findAttr(list, a.id) : findAttr(list, a.name);
    if (d) out.emplace_back(d->name, a.value);
  }
  return out;
}

void EventHub::applyLocked(Resource& res, const std::vector<std::pair<std::string, std::string>>& values, Apply how,
                           uint64_t arrival) {
  std::set<std::string> reported, filed;
  for (const auto& [name, value] : values) {
    AttrState& st = res.attrs[name];
    if (arrival != 0 && st.arrival > arrival) continue;  // a later value is held already
    if (arrival != 0) st.arrival = arrival;
    if (!st.hasCur) {
      st.cur = value;
      st.hasCur = true;
      if (how != Apply::FIRST_WATCH) reported.insert(name);
      // A first value answers the watch that asked for it, and whoever asked takes it on.
      if (fileLocked(res, name) && how != Apply::FIRST_WATCH) filed.insert(name);
      continue;
    }
    if (how != Apply::NOTIFY && st.cur == value) continue;
    st.prev = std::move(st.cur);
    st.hasPrev = true;
    st.cur = value;
    reported.insert(name);
    if (fileLocked(res, name)) filed.insert(name);
  }
  for (const std::string& name : filed) adoptFiledLocked(res, name);
  if (!reported.empty()) evaluateLocked(res, reported);
}

bool EventHub::selectedLocked(const Registration& reg, const Resource& res) {
  if (!reg.select) return true;
  auto def = iv_server.classes().def(reg.classId);
  Source s(res, def.get(), nullptr);
  return reg.select->evaluate(s);
}

void EventHub::evaluateLocked(Resource& res, const std::set<std::string>& reported, uint32_t viewer) {
  auto def = iv_server.classes().def(res.classId);
  auto watchers = iv_regsByKey.find(res.key);
  if (watchers == iv_regsByKey.end()) return;
  // Copied: an unassignment may give res up.
  const std::set<uint64_t> ids = watchers->second;
  for (uint64_t id : ids) {
    auto found = iv_regs.find(id);
    if (found == iv_regs.end()) continue;
    const std::shared_ptr<Registration>& regp = found->second;
    Registration& reg = *regp;
    if (viewer != 0 && (!reg.client || reg.client->node != viewer)) continue;
    // Copied: following a match may erase res (its last watched attribute given up).
    const HandleKey key = res.key;
    if (reg.classId != res.classId || (reg.kind == RQ_REG_CLASS) != res.classLevel) continue;
    if (reg.kind == RQ_REG_HANDLE && (reg.handle != res.key || reg.owesFirst)) continue;
    if (reg.kind == RQ_REG_SELECT) {
      if (!reg.watchedKeys.count(res.key)) continue;
      bool was = reg.matched.count(res.key) != 0;
      bool selectTouched = false;
      if (reg.select) {
        for (const auto& n : reg.select->attributes()) selectTouched = selectTouched || reported.count(n);
      }
      bool now = selectTouched ? selectedLocked(reg, res) : was;
      if (was && !now) {
        reg.matched.erase(key);
        sendEventLocked(reg, &res, key, EV_UNASSIGN);
        followMatchLocked(regp, key);
        if (!iv_resources.count(key)) return;
        continue;
      }
      if (!was && now) {
        reg.matched.insert(key);
        // The event attributes are watched first when they are not yet; the event follows.
        if (followMatchLocked(regp, key, EV_ASSIGN_RESOURCE)) sendEventLocked(reg, &res, key, EV_ASSIGN_RESOURCE);
        continue;
      }
      if (!now) continue;
    }
    // An expression is evaluated when one of its own attributes was reported.
    bool touched = false;
    for (const auto& n : reg.expr->attributes()) touched = touched || reported.count(n);
    if (!touched) continue;
    Source s(res, def.get(), &reported);
    if (reg.expr->evaluate(s)) sendEventLocked(reg, &res, res.key, 0);
  }
}

void EventHub::sendEventLocked(Registration& reg, const Resource* res, const HandleKey& key, uint32_t flags,
                               uint32_t errnum, const std::string& errmsg) {
  Event ev;
  ev.regId = reg.id;
  ev.flags = flags;
  ev.errnum = errnum;
  ev.errmsg = errmsg;
  ev.handle = handleFromKey(key);
  ev.classEvent = reg.kind == RQ_REG_CLASS;
  if (res && errnum == 0) {
    auto def = iv_server.classes().def(reg.classId);
    for (const std::string& name : reg.eventAttrs) {
      auto it = res->attrs.find(name);
      if (it == res->attrs.end() || !it->second.hasCur) continue;
      Attr a;
      a.name = name;
      if (def) {
        bool cl = res->classLevel;
        const AttrDef* d = findAttr(cl ? def->persClass : def->persResource, name);
        if (!d) d = findAttr(cl ? def->dynClass : def->dynResource, name);
        if (d) a.id = d->id;
      }
      a.value = it->second.cur;
      ev.attrs.push_back(std::move(a));
    }
  }
  reg.client->send(FAMILY_RMC, MSG_EVENT, 0, encode(ev));
}

void EventHub::notifyNow(uint32_t node, const Notify& n, bool viewed, uint64_t arrival) {
  uint16_t classId = iv_server.classes().idOf(n.className, false);
  if (!classId) return;
  HandleKey key = n.classLevel ? classKey(classId) : handleKey(n.handle);
  auto values = namedValues(classId, n.classLevel, n.persistent, n.attrs);
  std::lock_guard<std::mutex> lock(iv_mu);
  auto it = iv_resources.find(key);
  if (it == iv_resources.end()) return;  // nobody watches it
  if (viewed) viewLocked(node, it->second, values);
  else applyLocked(it->second, values, Apply::NOTIFY, arrival);
}

void EventHub::viewLocked(uint32_t viewer, Resource& res, const std::vector<std::pair<std::string, std::string>>& values) {
  const HandleKey key = res.key;
  // The viewer's states stand in for the shared ones while its registrations are evaluated.
  std::map<std::string, AttrState>& view = iv_views[{viewer, key}];
  std::set<std::string> reported;
  for (const auto& [name, value] : values) {
    if (!view.count(name)) view[name] = res.attrs[name];
    AttrState& st = view[name];
    if (st.hasCur && st.cur == value) continue;
    if (st.hasCur) {
      st.prev = std::move(st.cur);
      st.hasPrev = true;
    }
    st.cur = value;
    st.hasCur = true;
    reported.insert(name);
  }
  if (reported.empty()) return;
  for (const std::string& name : reported) std::swap(res.attrs[name], view[name]);
  evaluateLocked(res, reported, viewer);
  auto again = iv_resources.find(key);
  if (again == iv_resources.end()) return;
  for (const std::string& name : reported) std::swap(again->second.attrs[name], view[name]);
}

void EventHub::resourcesCreatedNow(uint16_t classId, const std::vector<HandleBytes>& handles,
                                   const std::vector<HandleBytes>& freshHandles) {
  std::vector<HandleKey> fresh, again;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    // A selection of the class either has an index of the class or is scanned.
    const bool selecting = !classIndexesLocked(classId).empty() || iv_scanned.count(classId);
    for (const HandleBytes& h : handles) {
      auto it = iv_resources.find(handleKey(h));
      // A resource manager came back: ask it again for what its predecessor watched.
      if (it != iv_resources.end() && it->second.rewatch && !it->second.watched.empty()) again.push_back(it->first);
    }
    if (selecting) {
      for (const HandleBytes& h : freshHandles) fresh.push_back(handleKey(h));
    }
  }
  for (const HandleKey& key : again) iv_server.spawn([this, key] { rewatch(key); });
  for (const HandleKey& key : fresh) iv_server.spawn([this, classId, key] { assignNew(classId, key); });
}

void EventHub::assignNew(uint16_t classId, HandleKey key) {
  std::vector<std::pair<Index*, std::shared_ptr<Registration>>> pins;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    for (auto& entry : classIndexesLocked(classId)) pins.emplace_back(&entry.second, entry.second.pin);
  }
  // Filed first, so that the indexed registrations below find it under its keys.
  for (auto& [index, p] : pins) pin(index, p, key);
  // The selections the resource may match: those no index answers, and those its keys (or the
  // lack of them) make it a candidate of; never every registration of the class.
  std::vector<std::shared_ptr<Registration>> regs;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    std::set<uint64_t> ids;
    if (auto scanned = iv_scanned.find(classId); scanned != iv_scanned.end()) ids = scanned->second;
    auto res = iv_resources.find(key);
    for (const auto& [id, ix] : classIndexesLocked(classId)) {
      if (ix.unfiled.count(key) || ix.unkeyed.count(key)) {
        indexedCandidatesLocked(ix, nullptr, &ids);
        continue;
      }
      if (res == iv_resources.end()) continue;
      auto filed = res->second.filed.find(id.second);
      if (filed != res->second.filed.end()) indexedCandidatesLocked(ix, &filed->second, &ids);
    }
    for (uint64_t id : ids) {
      auto reg = iv_regs.find(id);
      if (reg == iv_regs.end() || reg->second->watchedKeys.count(key)) continue;
      regs.push_back(reg->second);
    }
  }
  for (auto& reg : regs) adopt(reg, key, EV_ASSIGN_NEW_RESOURCE);
}

void EventHub::indexedCandidatesLocked(const Index& ix, const std::vector<std::string>* keys, std::set<uint64_t>* ids) {
  if (!keys || keys->empty()) {
    for (const auto& [k, regs] : ix.regs) ids->insert(regs.begin(), regs.end());
    return;
  }
  for (const std::string& k : *keys) {
    auto regs = ix.regs.find(k);
    if (regs != ix.regs.end()) ids->insert(regs->second.begin(), regs->second.end());
  }
}

void EventHub::adopt(const std::shared_ptr<Registration>& reg, HandleKey key, uint32_t flags) {
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    if (!iv_regs.count(reg->id) || reg->watchedKeys.count(key)) return;
  }
  watchCandidate(*reg, key);
  std::vector<Unwatch> drop;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    auto res = iv_resources.find(key);
    if (!iv_regs.count(reg->id)) {
      // Unregistered while it was watched: what was just taken goes back.
      unwatchLocked(*reg, &drop);
    } else if (res != iv_resources.end() && !reg->matched.count(key)) {
      if (selectedLocked(*reg, res->second)) {
        reg->matched.insert(key);
        sendEventLocked(*reg, &res->second, key, flags);
      }
      followMatchLocked(reg, key);
    }
  }
  sendUnwatch(std::move(drop));
}

void EventHub::buildIndex(const std::shared_ptr<Registration>& reg) {
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    Index& index = indexLocked(reg->classId, reg->probe.attribute, reg->node);
    for (const std::string& k : reg->probe.keys) index.regs[k].insert(reg->id);
  }
  bool complete = false;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    complete = iv_indexes.at({reg->classId, reg->probe.attribute}).complete;
  }
  if (!complete) pinAll(reg->classId, reg->probe.attribute, iv_server.resourcesOf(reg->classId));
}

EventHub::IndexRange EventHub::classIndexesLocked(uint16_t classId) {
  auto first = iv_indexes.lower_bound({classId, std::string()});
  auto last = first;
  while (last != iv_indexes.end() && last->first.first == classId) ++last;
  return {first, last};
}

EventHub::Index& EventHub::indexLocked(uint16_t classId, const std::string& attribute, uint32_t node) {
  Index& index = iv_indexes[{classId, attribute}];
  if (!index.pin) {
    index.pin = std::make_shared<Registration>();
    index.pin->kind = RQ_REG_SELECT;
    index.pin->classId = classId;
    index.pin->node = node;
    index.pin->probe.attribute = attribute;
  }
  return index;
}

std::shared_ptr<EventHub::Registration> EventHub::pinAll(uint16_t classId, const std::string& attribute,
                                                         const std::vector<HandleBytes>& handles) {
  Index* index = nullptr;
  bool build = false;
  std::vector<HandleKey> missing;
  {
    std::unique_lock<std::mutex> lock(iv_mu);
    index = &iv_indexes.at({classId, attribute});
    // Resources made since are pinned as they come (assignNew).
    if (index->complete) return index->pin;
    if (index->building) {
      // One walk pins them all, a few at a time; whoever needs the index meanwhile waits for it
      // instead of walking every resource of the class again, each under the lock, and then pins
      // only what that walk did not have.
      iv_indexBuilt.wait(lock, [&] { return !index->building; });
      for (const HandleBytes& h : handles) {
        const HandleKey key = handleKey(h);
        if (!index->pin->watchedKeys.count(key)) missing.push_back(key);
      }
    } else {
      build = index->building = true;
      for (const HandleBytes& h : handles) missing.push_back(handleKey(h));
    }
  }
  inLanes(missing.size(), [&](size_t k) { pin(index, index->pin, missing[k]); });
  if (build) {
    {
      std::lock_guard<std::mutex> lock(iv_mu);
      index->complete = true;
      index->building = false;
    }
    iv_indexBuilt.notify_all();
  }
  return index->pin;
}

std::set<HandleKey> EventHub::indexCandidates(uint32_t node, uint16_t classId, const expr::EqualityProbe& probe,
                                              const std::vector<HandleBytes>& handles) {
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    indexLocked(classId, probe.attribute, node);
  }
  std::shared_ptr<Registration> p = pinAll(classId, probe.attribute, handles);
  // Changes reported before the query was asked are filed before it is answered.
  flush();
  Registration query;
  query.classId = classId;
  query.probe = probe;
  std::lock_guard<std::mutex> lock(iv_mu);
  std::vector<HandleKey> found = candidatesLocked(query);
  std::set<HandleKey> out(found.begin(), found.end());
  for (const HandleBytes& h : handles) {
    HandleKey key = handleKey(h);
    if (!p->watchedKeys.count(key)) out.insert(key);  // gone from the index meanwhile: not ruled out
  }
  return out;
}

void EventHub::pin(Index* index, const std::shared_ptr<Registration>& p, const HandleKey& key) {
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    // Taken at once: a second pin of key on its way would find nothing to ask and file it as
    // without a value before the first one's answer came.
    if (!p->watchedKeys.insert(key).second) return;
    index->unfiled.insert(key);
  }
  if (!watch(*p, key, {p->probe.attribute})) return;  // unfiled: a candidate until it is watched
  std::lock_guard<std::mutex> lock(iv_mu);
  auto res = iv_resources.find(key);
  if (res != iv_resources.end()) fileServedLocked(res->second);
}

void EventHub::fileServedLocked(Resource& res) {
  for (auto& [id, ix] : iv_indexes) {
    if (id.first != res.classId || !ix.pin->watchedKeys.count(res.key) || res.filed.count(id.second)) continue;
    // Values watched already for another registration came without an answer to file them;
    // a resource without a value equals nothing and is filed where no lookup goes.
    if (!fileLocked(res, id.second)) {
      ix.unfiled.erase(res.key);
      ix.byKey[kAbsent].insert(res.key);
      res.filed[id.second] = {kAbsent};
    }
  }
}

std::vector<HandleKey> EventHub::candidatesLocked(const Registration& reg) {
  std::vector<HandleKey> out;
  auto index = iv_indexes.find({reg.classId, reg.probe.attribute});
  if (index == iv_indexes.end()) return out;
  std::set<HandleKey> all = index->second.unkeyed;
  all.insert(index->second.unfiled.begin(), index->second.unfiled.end());
  for (const std::string& k : reg.probe.keys) {
    auto it = index->second.byKey.find(k);
    if (it != index->second.byKey.end()) all.insert(it->second.begin(), it->second.end());
  }
  return {all.begin(), all.end()};
}

bool EventHub::fileLocked(Resource& res, const std::string& name) {
  auto index = iv_indexes.find({res.classId, name});
  if (index == iv_indexes.end() || res.classLevel) return false;
  auto st = res.attrs.find(name);
  if (st == res.attrs.end() || !st->second.hasCur) return false;
  auto def = iv_server.classes().def(res.classId);
  const AttrDef* d = def ? findAttr(def->persResource, name) : nullptr;
  std::vector<std::string> keys = expr::equalityKeys(toExpr(st->second.cur, d && !d->fields.empty() ? &d->fields : nullptr));
  auto was = res.filed.find(name);
  if (was != res.filed.end() && was->second == keys) return false;
  Index& ix = index->second;
  ix.unfiled.erase(res.key);
  if (was != res.filed.end()) {
    if (was->second.empty()) ix.unkeyed.erase(res.key);
    for (const std::string& k : was->second) {
      auto it = ix.byKey.find(k);
      if (it == ix.byKey.end()) continue;
      it->second.erase(res.key);
      if (it->second.empty()) ix.byKey.erase(it);
    }
  }
  if (keys.empty()) ix.unkeyed.insert(res.key);
  for (const std::string& k : keys) ix.byKey[k].insert(res.key);
  res.filed[name] = std::move(keys);
  return true;
}

void EventHub::unfileLocked(const Resource& res) {
  for (auto& [id, ix] : iv_indexes) {
    if (id.first != res.classId) continue;
    // A pin on its way (not counted yet) keeps the resource a candidate until its value is filed.
    if (ix.pin->counted.erase(res.key) != 0) {
      ix.pin->watchedKeys.erase(res.key);
      ix.unfiled.erase(res.key);
    }
    auto was = res.filed.find(id.second);
    if (was == res.filed.end()) continue;
    ix.unkeyed.erase(res.key);
    for (const std::string& k : was->second) {
      auto it = ix.byKey.find(k);
      if (it == ix.byKey.end()) continue;
      it->second.erase(res.key);
      if (it->second.empty()) ix.byKey.erase(it);
    }
  }
}

void EventHub::adoptFiledLocked(const Resource& res, const std::string& name) {
  auto index = iv_indexes.find({res.classId, name});
  if (index == iv_indexes.end()) return;
  auto filed = res.filed.find(name);
  if (filed == res.filed.end()) return;
  std::set<uint64_t> ids;
  indexedCandidatesLocked(index->second, &filed->second, &ids);
  for (uint64_t id : ids) {
    auto reg = iv_regs.find(id);
    if (reg == iv_regs.end() || reg->second->watchedKeys.count(res.key)) continue;
    std::shared_ptr<Registration> r = reg->second;
    HandleKey key = res.key;
    iv_server.spawn([this, r, key] { adopt(r, key, EV_ASSIGN_RESOURCE); });
  }
}

void EventHub::forgetLocked(const Registration& reg) {
  for (const HandleKey& key : reg.watchedKeys) {
    auto it = iv_regsByKey.find(key);
    if (it == iv_regsByKey.end()) continue;
    it->second.erase(reg.id);
    if (it->second.empty()) iv_regsByKey.erase(it);
  }
  if (!reg.indexed) {
    auto scanned = iv_scanned.find(reg.classId);
    if (scanned != iv_scanned.end() && scanned->second.erase(reg.id) && scanned->second.empty()) iv_scanned.erase(scanned);
    return;
  }
  auto index = iv_indexes.find({reg.classId, reg.probe.attribute});
  if (index == iv_indexes.end()) return;
  for (const std::string& k : reg.probe.keys) {
    auto it = index->second.regs.find(k);
    if (it == index->second.regs.end()) continue;
    it->second.erase(reg.id);
    if (it->second.empty()) index->second.regs.erase(it);
  }
}

void EventHub::rewatch(HandleKey key) {
  atTestPoint(TestPoint::REWATCH_BEGUN, key);
  Request w;
  uint64_t round = 0;
  uint16_t classId = 0;
  bool classLevel = false;
  uint32_t node = 0;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    auto it = iv_resources.find(key);
    if (it == iv_resources.end()) return;
    Resource& res = it->second;
    auto def = iv_server.classes().def(res.classId);
    if (!def) return;
    classId = res.classId;
    classLevel = res.classLevel;
    node = res.prefNode;
    round = ++iv_rewatches;
    w.kind = classLevel ? RQ_WATCH_CLASS : RQ_WATCH;
    for (const auto& [name, count] : res.watched) {
      const AttrDef* p = findAttr(classLevel ? def->persClass : def->persResource, name);
      const AttrDef* d = findAttr(classLevel ? def->dynClass : def->dynResource, name);
      if (p) w.ids.push_back(p->id);
      else if (d) w.dynIds.push_back(d->id);
    }
  }
  if (!iv_server.nodeUp(node)) {
    for (const NodeConfig& n : iv_server.config().nodes) {
      if (n.up) { node = n.number; break; }
    }
  }
  CallResult r = classLevel ? iv_server.callClass(node, classId, w) : iv_server.callResource(node, handleFromKey(key), w);
  const bool answered = r.errnum == 0 && !r.records.empty() && r.records[0].errnum == 0;
  if (answered) atTestPoint(TestPoint::REWATCH_ANSWERED, key);
  std::vector<std::pair<std::string, std::string>> values;
  bool stale = false;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    auto it = iv_resources.find(key);
    if (it == iv_resources.end()) return;
    if (!answered) {
      it->second.rewatch = true;
      it->second.failedAt = iv_rewatches;
      placeLocked(it->second);
      return;
    }
    stale = staleLocked(it->second, round);
    if (!stale) {
      it->second.rewatch = false;
      it->second.watchNode = r.servedBy;
      placeLocked(it->second);
      for (size_t k = 0; k < r.records.size() && k < 2; ++k) {
        auto named = namedValues(classId, classLevel, k == 0, r.records[k].attrs);
        values.insert(values.end(), named.begin(), named.end());
      }
    }
  }
  if (!stale) {
    const bool complete = readLeftOut(key, classId, classLevel, node, &values);
    std::lock_guard<std::mutex> lock(iv_mu);
    auto it = iv_resources.find(key);
    if (it == iv_resources.end()) return;
    stale = staleLocked(it->second, round);
    if (!stale) rewatchedLocked(it->second, round, complete, values, r.arrival);
  }
  atTestPoint(stale ? TestPoint::REWATCH_DROPPED : TestPoint::REWATCHED, key);
}

bool EventHub::staleLocked(Resource& res, uint64_t round) {
  if (res.failedAt < round) return false;
  res.rewatch = true;
  placeLocked(res);
  return true;
}

void EventHub::rewatchedLocked(Resource& res, uint64_t round, bool complete,
                               const std::vector<std::pair<std::string, std::string>>& values, uint64_t arrival) {
  const HandleKey key = res.key;
  auto it = iv_resources.find(key);
  if (!complete) {
    // Watched again later, when what is still missing is read once more.
    it->second.rewatch = true;
    placeLocked(it->second);
  } else {
    it->second.servedAt = round;
  }
  std::set<std::string> changed;
  for (const auto& [name, value] : values) {
    auto known = it->second.attrs.find(name);
    if (known == it->second.attrs.end() || !known->second.hasCur || known->second.cur != value) changed.insert(name);
  }
  const bool retell = it->second.retell;
  it->second.retell = false;
  applyLocked(it->second, values, Apply::REWATCH, arrival);
  it = iv_resources.find(key);
  if (it == iv_resources.end()) return;
  // Without its value an indexed attribute stays unfiled (a candidate of every lookup).
  if (complete) fileServedLocked(it->second);
  auto watchers = iv_regsByKey.find(key);
  if (watchers == iv_regsByKey.end()) return;
  for (uint64_t id : watchers->second) {
    auto found = iv_regs.find(id);
    if (found == iv_regs.end()) continue;
    const std::shared_ptr<Registration>& reg = found->second;
    if (reg->classId != it->second.classId || (reg->kind == RQ_REG_CLASS) != it->second.classLevel) continue;
    if (reg->kind == RQ_REG_HANDLE && reg->handle == key && reg->owesFirst) {
      // Owed the values: all of them, or none yet (the next rewatch reads the rest).
      if (!complete) continue;
      reg->owesFirst = false;
      sendEventLocked(*reg, &it->second, key, EV_IMMED_EVAL);
      continue;
    }
    // Back from a lost manager: a registration whose expression was not evaluated (none of its
    // values changed) hears the values all the same.
    if (!retell || (reg->kind == RQ_REG_HANDLE && reg->handle != key)) continue;
    if (reg->kind == RQ_REG_SELECT && !reg->matched.count(key)) continue;
    bool evaluated = false;
    for (const auto& n : reg->expr->attributes()) evaluated = evaluated || changed.count(n);
    if (!evaluated) sendEventLocked(*reg, &it->second, key, 0);
  }
}

bool EventHub::readLeftOut(const HandleKey& key, uint16_t classId, bool classLevel, uint32_t node,
                           std::vector<std::pair<std::string, std::string>>* values) {
  Request askP, askD;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    auto it = iv_resources.find(key);
    auto def = iv_server.classes().def(classId);
    if (it == iv_resources.end() || !def) return true;
    for (const auto& [name, count] : it->second.watched) {
      auto answered = [&n = name](const auto& v) { return v.first == n; };
      if (std::any_of(values->begin(), values->end(), answered)) continue;
      auto st = it->second.attrs.find(name);
      if (st != it->second.attrs.end() && st->second.hasCur) continue;
      const AttrDef* p = findAttr(classLevel ? def->persClass : def->persResource, name);
      const AttrDef* d = findAttr(classLevel ? def->dynClass : def->dynResource, name);
      if (p) askP.ids.push_back(p->id);
      else if (d) askD.ids.push_back(d->id);
    }
  }
  askP.kind = classLevel ? RQ_QUERY_PCLASS : RQ_QUERY_P;
  askD.kind = classLevel ? RQ_QUERY_DCLASS : RQ_QUERY_D;
  bool ok = true;
  for (const Request* q : {&askP, &askD}) {
    if (q->ids.empty()) continue;
    CallResult r = classLevel ? iv_server.callClass(node, classId, *q) : iv_server.callResource(node, handleFromKey(key), *q);
    if (r.errnum != 0 || r.records.empty() || r.records[0].errnum != 0) {
      ok = false;
      continue;
    }
    auto named = namedValues(classId, classLevel, q == &askP, r.records[0].attrs);
    values->insert(values->end(), named.begin(), named.end());
  }
  return ok;
}

void EventHub::resourcesGoneNow(uint16_t classId, const std::vector<HandleBytes>& handles) {
  std::lock_guard<std::mutex> lock(iv_mu);
  for (const HandleBytes& h : handles) {
    HandleKey key = handleKey(h);
    auto res = iv_resources.find(key);
    auto watchers = iv_regsByKey.find(key);
    std::set<uint64_t> ids;
    if (watchers != iv_regsByKey.end()) ids.swap(watchers->second);
    iv_regsByKey.erase(key);
    for (uint64_t id : ids) {
      auto found = iv_regs.find(id);
      if (found == iv_regs.end()) continue;
      const std::shared_ptr<Registration>& reg = found->second;
      if (reg->classId != classId) continue;
      bool hit = (reg->kind == RQ_REG_SELECT && reg->matched.erase(key)) ||
                 (reg->kind == RQ_REG_HANDLE && reg->handle == key);
      if (hit) sendEventLocked(*reg, res == iv_resources.end() ? nullptr : &res->second, key, EV_UNASSIGN_UNDEF);
      reg->watchedKeys.erase(key);
      reg->counted.erase(key);
    }
    if (res != iv_resources.end()) eraseLocked(res);
  }
}

bool EventHub::watches(bool classLevel, uint16_t classId, const HandleBytes& handle) {
  const HandleKey key = classLevel ? classKey(classId) : handleKey(handle);
  std::lock_guard<std::mutex> lock(iv_mu);
  auto it = iv_resources.find(key);
  return it != iv_resources.end() && !it->second.watched.empty();
}

void EventHub::providerLostNow(uint32_t node, const std::vector<uint16_t>& classes) {
  std::lock_guard<std::mutex> lock(iv_mu);
  std::vector<HandleKey> lost;
  for (const auto& [key, res] : iv_resources) {
    if (res.watchNode == node && std::find(classes.begin(), classes.end(), res.classId) != classes.end()) {
      lost.push_back(key);
    }
  }
  // Nothing to tell a manager that is gone.
  std::vector<Unwatch> gone;
  for (const HandleKey& key : lost) {
    // The watches kept for a client that went away end with their manager: they hold its last
    // values, and whoever registers next has the resource watched afresh.
    auto held = iv_linger->counted.find(key);
    if (held != iv_linger->counted.end()) {
      std::vector<std::string> names(held->second.begin(), held->second.end());
      dropNamesLocked(*iv_linger, key, names, &gone);
      iv_linger->counted.erase(key);
      iv_linger->watchedKeys.erase(key);
      iv_lingerUntil.erase(key);
    }
    auto it = iv_resources.find(key);
    if (it == iv_resources.end()) continue;
    Resource& res = it->second;
    res.rewatch = true;
    res.failedAt = iv_rewatches;
    res.retell = true;
    res.watchNode = 0;
    placeLocked(res);
  }
  iv_tick.notify_all();
}

void EventHub::eraseLocked(std::map<HandleKey, Resource>::iterator it) {
  unfileLocked(it->second);
  it->second.rewatch = true;  // listed nowhere
  placeLocked(it->second);
  iv_resources.erase(it);
}

void EventHub::redirectSeenNow(uint16_t classId, uint32_t node) {
  std::lock_guard<std::mutex> lock(iv_mu);
  // Redirects come with every request a class's master serves: only the resources watched on
  // another node and not yet to be watched again are looked at.
  auto byNode = iv_servedOn.find(classId);
  if (byNode == iv_servedOn.end()) return;
  bool any = false;
  for (auto& [served, keys] : byNode->second) {
    if (served == node) continue;
    for (const HandleKey& key : keys) {
      auto found = iv_resources.find(key);
      if (found == iv_resources.end()) continue;
      found->second.rewatch = true;
      found->second.listedOn = 0;
      any = true;
    }
    keys.clear();
  }
  if (any) iv_tick.notify_all();
}

void EventHub::placeLocked(Resource& res) {
  const uint32_t on = !res.rewatch && !res.watched.empty() ? res.watchNode : 0;
  if (on == res.listedOn) return;
  if (res.listedOn != 0) iv_servedOn[res.classId][res.listedOn].erase(res.key);
  if (on != 0) iv_servedOn[res.classId][on].insert(res.key);
  res.listedOn = on;
}

uint32_t EventHub::unregister(const ConnPtr& client, uint64_t regId) {
  std::vector<Unwatch> drop;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    auto it = iv_regs.find(regId);
    if (it == iv_regs.end() || it->second->client != client) return rmc::RMC_ERR_BAD_REQUEST;
    unwatchLocked(*it->second, &drop);
    forgetLocked(*it->second);
    iv_regs.erase(it);
  }
  sendUnwatch(std::move(drop));
  return 0;
}

void EventHub::clientGoneNow(const ConnPtr& client) {
  std::vector<Unwatch> drop;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    for (auto it = iv_regs.begin(); it != iv_regs.end();) {
      if (it->second->client == client) {
        unwatchLocked(*it->second, &drop, true);
        forgetLocked(*it->second);
        it = iv_regs.erase(it);
      } else {
        ++it;
      }
    }
  }
  sendUnwatch(std::move(drop));
}

void EventHub::unwatchLocked(Registration& reg, std::vector<Unwatch>* drop, bool linger) {
  for (const HandleKey& key : reg.watchedKeys) {
    auto c = reg.counted.find(key);
    if (c == reg.counted.end()) continue;
    std::vector<std::string> names(c->second.begin(), c->second.end());
    dropNamesLocked(reg, key, names, drop, linger);
  }
  reg.counted.clear();
}

void EventHub::dropNamesLocked(Registration& reg, const HandleKey& key, const std::vector<std::string>& names,
                               std::vector<Unwatch>* drop, bool linger) {
  std::set<std::string>& mine = reg.counted[key];
  auto it = iv_resources.find(key);
  if (it == iv_resources.end()) {
    for (const std::string& name : names) mine.erase(name);
    return;
  }
  Resource& res = it->second;
  Unwatch u;
  u.key = key;
  u.classId = res.classId;
  u.classLevel = res.classLevel;
  u.node = res.watchNode ? res.watchNode : res.prefNode;
  bool lingers = false;
  for (const std::string& name : names) {
    if (!mine.erase(name)) continue;
    auto w = res.watched.find(name);
    if (w == res.watched.end() || --w->second > 0) continue;
    // A resource whose manager was lost holds that manager's values until it is watched again:
    // nothing to keep for the next registrant.
    if (linger && !res.retell && &reg != iv_linger.get()) {
      // Its last registration's count passes to the lingering holder: still watched, still 1.
      w->second = 1;
      iv_linger->counted[key].insert(name);
      lingers = true;
      continue;
    }
    res.watched.erase(w);
    u.names.push_back(name);
  }
  if (lingers) {
    iv_linger->watchedKeys.insert(key);
    const env::MonoTime until = env::monoNow() + kLinger;
    iv_lingerUntil[key] = until;
    iv_lingerOrder.emplace_back(until, key);
  }
  if (res.watched.empty()) eraseLocked(it);
  if (!u.names.empty()) drop->push_back(std::move(u));
}

void EventHub::endLingeringLocked(std::vector<Unwatch>* drop) {
  const env::MonoTime now = env::monoNow();
  while (!iv_lingerOrder.empty() && iv_lingerOrder.front().first <= now) {
    const HandleKey key = iv_lingerOrder.front().second;
    iv_lingerOrder.pop_front();
    auto until = iv_lingerUntil.find(key);
    // Kept longer by a later loss of another registration of it: its own entry comes later.
    if (until == iv_lingerUntil.end() || until->second > now) continue;
    iv_lingerUntil.erase(until);
    auto held = iv_linger->counted.find(key);
    if (held != iv_linger->counted.end()) {
      std::vector<std::string> names(held->second.begin(), held->second.end());
      dropNamesLocked(*iv_linger, key, names, drop);
      iv_linger->counted.erase(key);
    }
    iv_linger->watchedKeys.erase(key);
  }
}

void EventHub::sendUnwatch(std::vector<Unwatch> drop) {
  if (drop.empty()) return;
  iv_server.spawn([this, drop = std::move(drop)] {
    for (const Unwatch& u : drop) {
      auto def = iv_server.classes().def(u.classId);
      if (!def || !iv_server.nodeUp(u.node)) continue;
      Request w;
      w.kind = u.classLevel ? RQ_UNWATCH_CLASS : RQ_UNWATCH;
      for (const std::string& name : u.names) {
        const AttrDef* p = findAttr(u.classLevel ? def->persClass : def->persResource, name);
        const AttrDef* d = findAttr(u.classLevel ? def->dynClass : def->dynResource, name);
        if (p) w.ids.push_back(p->id);
        else if (d) w.dynIds.push_back(d->id);
      }
      if (w.ids.empty() && w.dynIds.empty()) continue;
      if (u.classLevel) iv_server.callClass(u.node, u.classId, w);
      else iv_server.callResource(u.node, handleFromKey(u.key), w);
      // A registration that watched a name again while this stop was on its way (its watch may
      // have reached the manager first) has it watched once more, now that the stop is done.
      bool again = false;
      {
        std::lock_guard<std::mutex> lock(iv_mu);
        auto it = iv_resources.find(u.key);
        for (const std::string& name : u.names) again = again || (it != iv_resources.end() && it->second.watched.count(name));
      }
      if (again) rewatch(u.key);
    }
  });
}

void EventHub::maintenance() {
  std::unique_lock<std::mutex> lock(iv_mu);
  while (!iv_stopping) {
    env::clock().waitFor(iv_tick, lock, std::chrono::seconds(1));
    if (iv_stopping) break;
    // A fixed resource of a node that is down is not asked again before the node is up: its
    // call would fail at once, and a lost node's thousands of resources would be asked in every
    // pass, each taking the hub's lock twice while the registrations of the nodes still up
    // need it. The server is asked without the hub's lock, as everywhere.
    lock.unlock();
    std::set<uint64_t> down;
    for (const NodeConfig& n : iv_server.config().nodes) {
      if (!n.up) down.insert(n.id);
    }
    lock.lock();
    if (iv_stopping) break;
    std::vector<HandleKey> keys;
    for (auto& [key, res] : iv_resources) {
      if (!res.rewatch || res.watched.empty()) continue;
      if (!down.empty() && !res.classLevel) {
        const HandleBytes h = handleFromKey(key);
        if (h.isFixed() && down.count(h.nodeId())) continue;
      }
      keys.push_back(key);
    }
    std::vector<Unwatch> drop;
    endLingeringLocked(&drop);
    lock.unlock();
    sendUnwatch(std::move(drop));
    for (const HandleKey& key : keys) rewatch(key);
    atTestPoint(TestPoint::REWATCH_PASS, classKey(0));
    lock.lock();
  }
}

}  // namespace zq::domain
