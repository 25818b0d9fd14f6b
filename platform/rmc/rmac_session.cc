// The session: one connection to the domain process, a reader thread, and the dispatch queue
// run by dispatchAndStay().
#include <unistd.h>

#include <cstdlib>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/cu/env.h"
#include "platform/rmc/c_values.h"
#include "platform/rmc/domain_link.h"
#include "platform/rmc/rmac.h"
#include "platform/rmc/rmc_errors.h"

using namespace zq::wire;

struct RMACSessionV1::Impl {
  struct Entry {
    Request req;
    RMACResponseBaseV1* response = nullptr;
    RMACCallbackBaseV1* callback = nullptr;
    RMACEventCallbackV1* eventCb = nullptr;
    RMACClassEventCallbackV1* classCb = nullptr;
  };
  struct Group {
    std::vector<Entry> entries;
    bool sent = false;
    bool alive = true;
    size_t outstanding = 0;
    RMACCompletionCallbackV1* completion = nullptr;
  };
  struct Sync {
    // Its caller alone waits on it: an answer wakes the one thread that waits for it, not every
    // caller of the session.
    std::condition_variable cv;
    bool done = false;
    Response resp;
    RMACEventCallbackV1* eventCb = nullptr;
    RMACClassEventCallbackV1* classCb = nullptr;
  };
  struct Reg {
    RMACEventCallbackV1* cb = nullptr;
    RMACClassEventCallbackV1* classCb = nullptr;
  };

  DomainLink link;
  bool open = false;
  std::string openError;
  HelloAck ack;
  std::mutex mu;
  std::condition_variable cv;
  uint32_t nextSeq = 1;
  int nextGroup = 1;
  std::map<uint32_t, std::shared_ptr<Sync>> syncs;
  std::map<int, std::shared_ptr<Group>> groups;
  std::map<uint32_t, std::pair<std::shared_ptr<Group>, size_t>> groupSeqs;
  std::map<mc_registration_id_t, Reg> regs;
  std::map<mc_registration_id_t, int> delivering;  // events of a registration being handled now
  std::deque<std::function<void()>> queue;
  bool closing = false;
  int dispatching = 0;
  std::thread::id dispatchThread;
  std::map<uint16_t, std::string> classNames;

  static Response lostAnswer(uint32_t kind) {
    Response r;
    r.kind = kind;
    Record rec;
    rec.errnum = zq::rmc::RMC_ERR_SESSION_LOST;
    rec.errmsg = zq::rmc::rmcErrorText(rec.errnum);
    r.records.push_back(rec);
    return r;
  }
  static bool isRegistration(uint32_t kind) {
    return kind == RQ_REG_SELECT || kind == RQ_REG_HANDLE || kind == RQ_REG_CLASS;
  }

  void post(std::function<void()> task) {
    queue.push_back(std::move(task));
    cv.notify_all();
  }

  // Records the event callback of an accepted registration before any of its events is read.
  void noteRegistration(const Response& resp, RMACEventCallbackV1* cb, RMACClassEventCallbackV1* classCb) {
    if (!isRegistration(resp.kind) || resp.records.empty() || resp.records[0].errnum != 0) return;
    if (cb || classCb) regs[resp.records[0].regId] = Reg{cb, classCb};
  }

  // Runs a command or action callback with a response of its own (the callback may delete itself).
  static void runCallback(RMACCallbackBaseV1* cb, const Response& answer) {
    RMACClassActionResponseV1 resp;
    resp.setAnswer(answer);
    cb->handleCallback(&resp);
  }

  // Locked: an answer of a group member arrived (or was made up when the session was lost).
  void groupAnswer(const std::shared_ptr<Group>& g, size_t index, const Response& resp) {
    Entry& e = g->entries[index];
    noteRegistration(resp, e.eventCb, e.classCb);
    if (g->alive && e.response) e.response->setAnswer(resp);
    if (g->alive && e.callback) {
      RMACCallbackBaseV1* cb = e.callback;
      post([cb, resp] { runCallback(cb, resp); });
    }
    if (g->outstanding > 0 && --g->outstanding == 0) postCompletion(g);
  }
  void postCompletion(const std::shared_ptr<Group>& g) {
    if (!g->alive || !g->completion) return;
    RMACCompletionCallbackV1* done = g->completion;
    post([done] {
      RMACResponseBaseV1 none;
      done->handleCallback(&none);
    });
  }

  void onFrame(Frame& f) {
    if (f.family != FAMILY_RMC) return;
    if (f.type == MSG_RESPONSE) {
      Response resp;
      if (!decode(f.body, &resp)) return;
      std::shared_ptr<Sync> answered;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (auto s = syncs.find(f.seq); s != syncs.end()) {
          noteRegistration(resp, s->second->eventCb, s->second->classCb);
          answered = s->second;
          answered->resp = std::move(resp);
          answered->done = true;
          syncs.erase(s);
        } else if (auto g = groupSeqs.find(f.seq); g != groupSeqs.end()) {
          auto [group, index] = g->second;
          groupSeqs.erase(g);
          groupAnswer(group, index, resp);
        }
      }
      // Woken once the lock is let go: the caller takes it first thing.
      if (answered) answered->cv.notify_one();
      return;
    }
    if (f.type == MSG_EVENT) {
      Event ev;
      if (!decode(f.body, &ev)) return;
      std::lock_guard<std::mutex> lock(mu);
      post([this, ev = std::move(ev)] { deliver(ev); });
    }
  }

  void deliver(const Event& ev) {
    Reg reg;
    {
      std::lock_guard<std::mutex> lock(mu);
      auto it = regs.find(ev.regId);
      if (it == regs.end()) return;  // unregistered meanwhile
      reg = it->second;
      ++delivering[ev.regId];
    }
    struct Done {
      Impl* m;
      mc_registration_id_t id;
      ~Done() {
        std::lock_guard<std::mutex> lock(m->mu);
        if (--m->delivering[id] == 0) m->delivering.erase(id);
        m->cv.notify_all();
      }
    } done{this, ev.regId};
    if (reg.classCb) {
      RMACClassEventResponseV1 resp;
      resp.setEvent(ev);
      reg.classCb->setCurrentForDispatch(resp.getClassEvent());
      reg.classCb->handleCallback(&resp);
    } else if (reg.cb) {
      RMACEventResponseV1 resp;
      resp.setEvent(ev);
      reg.cb->setCurrentForDispatch(resp.getEvent());
      reg.cb->handleCallback(&resp);
    }
  }

  // The domain process went away: every caller is answered with an error, every registration
  // gets one error event.
  void onClose() {
    std::lock_guard<std::mutex> lock(mu);
    open = false;
    for (auto& [seq, s] : syncs) {
      s->resp = lostAnswer(0);
      s->done = true;
      s->cv.notify_one();
    }
    syncs.clear();
    auto pending = std::move(groupSeqs);
    groupSeqs.clear();
    for (auto& [seq, gi] : pending) groupAnswer(gi.first, gi.second, lostAnswer(gi.first->entries[gi.second].req.kind));
    for (auto& [id, reg] : regs) {
      Event ev;
      ev.regId = id;
      ev.errnum = zq::rmc::RMC_ERR_SESSION_LOST;
      ev.errmsg = zq::rmc::rmcErrorText(ev.errnum);
      ev.classEvent = reg.classCb != nullptr;
      post([this, ev] { deliver(ev); });
    }
    cv.notify_all();
  }

  Response callSync(const Request& req, RMACEventCallbackV1* cb, RMACClassEventCallbackV1* classCb) {
    auto s = std::make_shared<Sync>();
    s->eventCb = cb;
    s->classCb = classCb;
    if (req.kind == RQ_UNREG) {
      // No event of the registration is delivered once the unregistration was asked for (also
      // on a lost session, whose error events are still to come), and one being handled on the
      // dispatch thread ends first, so the caller may free the callback on return (a callback
      // that unregisters itself does not wait for itself).
      std::unique_lock<std::mutex> lock(mu);
      regs.erase(req.regId);
      if (std::this_thread::get_id() != dispatchThread) {
        cv.wait(lock, [&] { return delivering.count(req.regId) == 0; });
      }
    }
    uint32_t seq;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!open) return lostAnswer(req.kind);
      seq = nextSeq++;
      syncs[seq] = s;
    }
    if (!link.send(FAMILY_RMC, MSG_REQUEST, seq, encode(req))) {
      std::lock_guard<std::mutex> lock(mu);
      syncs.erase(seq);
      return lostAnswer(req.kind);
    }
    std::unique_lock<std::mutex> lock(mu);
    s->cv.wait(lock, [&] { return s->done; });
    return s->resp;
  }
};

namespace {
RMACEventCallbackV1* eventCallbackOf(const RMACRequestRootV1* r) {
  if (auto* s = dynamic_cast<const RMACEventRegSelectRequestV1*>(r)) return s->callback();
  if (auto* h = dynamic_cast<const RMACEventRegHandleRequestV1*>(r)) return h->callback();
  return nullptr;
}
RMACClassEventCallbackV1* classCallbackOf(const RMACRequestRootV1* r) {
  auto* c = dynamic_cast<const RMACEventRegClassRequestV1*>(r);
  return c ? c->callback() : nullptr;
}
int firstError(const Response& r) {
  for (const Record& rec : r.records) {
    if (rec.errnum) return static_cast<int>(rec.errnum);
  }
  return 0;
}
}  // namespace

RMACSessionV1::RMACSessionV1(unsigned char, const char* contact, unsigned, mc_session_opts_t options)
    : iv_impl(std::make_unique<Impl>()) {
  Hello h;
  h.role = ROLE_CLIENT;
  h.node = zq::env::nodeNumber();
  h.contact = contact ? contact : "";
  h.pid = static_cast<uint32_t>(::getpid());
  h.program = "rmc-client";
  h.options = options;
  Impl& m = *iv_impl;
  if (!m.link.open("", FAMILY_RMC, h, &m.ack, &m.openError)) return;
  m.open = true;
  m.link.startReader([&m](Frame& f) { m.onFrame(f); }, [&m] { m.onClose(); });
}

void RMACSessionV1::close() { iv_impl->link.close(); }

RMACSessionV1::~RMACSessionV1() {
  Impl& m = *iv_impl;
  {
    std::lock_guard<std::mutex> lock(m.mu);
    m.closing = true;
    m.cv.notify_all();
  }
  m.link.close();
  std::unique_lock<std::mutex> lock(m.mu);
  if (m.dispatchThread != std::this_thread::get_id()) {
    m.cv.wait(lock, [&] { return m.dispatching == 0; });
  }
}

bool RMACSessionV1::isOpen() const { return iv_impl->open; }
const std::string& RMACSessionV1::openError() const { return iv_impl->openError; }
uint32_t RMACSessionV1::nodeNumber() const { return iv_impl->ack.node; }
uint64_t RMACSessionV1::nodeId() const { return iv_impl->ack.nodeId; }
const std::string& RMACSessionV1::clusterName() const { return iv_impl->ack.clusterName; }

void RMACSessionV1::dispatchAndStay() {
  Impl& m = *iv_impl;
  std::unique_lock<std::mutex> lock(m.mu);
  ++m.dispatching;
  m.dispatchThread = std::this_thread::get_id();
  for (;;) {
    m.cv.wait(lock, [&] { return !m.queue.empty() || m.closing; });
    if (m.closing) break;
    auto task = std::move(m.queue.front());
    m.queue.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
  --m.dispatching;
  m.cv.notify_all();
}

void RMACSessionV1::stopDispatch() {
  std::lock_guard<std::mutex> lock(iv_impl->mu);
  iv_impl->closing = true;
  iv_impl->cv.notify_all();
}

int RMACSessionV1::submitRequest(int groupIndex, RMACRequestRootV1* request, RMACResponseBaseV1* response) {
  Impl& m = *iv_impl;
  std::lock_guard<std::mutex> lock(m.mu);
  auto it = m.groups.find(groupIndex);
  if (it == m.groups.end() || it->second->sent || !request) return zq::rmc::RMC_ERR_BAD_REQUEST;
  Impl::Entry e;
  e.req = request->wireRequest();
  e.response = response;
  e.eventCb = eventCallbackOf(request);
  e.classCb = classCallbackOf(request);
  it->second->entries.push_back(std::move(e));
  return 0;
}

int RMACSessionV1::submitRequest(int groupIndex, RMACRequestRootV1* request, RMACCallbackBaseV1* callback) {
  Impl& m = *iv_impl;
  std::lock_guard<std::mutex> lock(m.mu);
  auto it = m.groups.find(groupIndex);
  if (it == m.groups.end() || it->second->sent || !request) return zq::rmc::RMC_ERR_BAD_REQUEST;
  Impl::Entry e;
  e.req = request->wireRequest();
  e.callback = callback;
  it->second->entries.push_back(std::move(e));
  return 0;
}

int RMACSessionV1::submitRequest(RMACRequestRootV1* request, RMACResponseBaseV1* response) {
  if (!request) return zq::rmc::RMC_ERR_BAD_REQUEST;
  Response answer = iv_impl->callSync(request->wireRequest(), eventCallbackOf(request), classCallbackOf(request));
  if (response) {
    response->setAnswer(answer);
    response->processResponse();
  }
  return firstError(answer);
}

int RMACSessionV1::submitRequest(RMACRequestRootV1* request, RMACCallbackBaseV1* callback) {
  if (!request) return zq::rmc::RMC_ERR_BAD_REQUEST;
  Response answer = iv_impl->callSync(request->wireRequest(), nullptr, nullptr);
  int err = firstError(answer);
  if (callback) Impl::runCallback(callback, answer);
  return err;
}

int RMACSessionV1::sendCommandGroup(int groupIndex, RMACCompletionCallbackV1* completion) {
  Impl& m = *iv_impl;
  std::vector<std::pair<uint32_t, std::string>> frames;
  {
    std::lock_guard<std::mutex> lock(m.mu);
    auto it = m.groups.find(groupIndex);
    if (it == m.groups.end() || it->second->sent) return zq::rmc::RMC_ERR_BAD_REQUEST;
    auto g = it->second;
    g->sent = true;
    g->completion = completion;
    g->outstanding = g->entries.size();
    if (g->entries.empty()) {
      m.postCompletion(g);
      return 0;
    }
    for (size_t k = 0; k < g->entries.size(); ++k) {
      uint32_t seq = m.nextSeq++;
      m.groupSeqs[seq] = {g, k};
      frames.emplace_back(seq, encode(g->entries[k].req));
    }
  }
  for (auto& [seq, body] : frames) {
    if (m.link.send(FAMILY_RMC, MSG_REQUEST, seq, body)) continue;
    std::lock_guard<std::mutex> lock(m.mu);
    auto it = m.groupSeqs.find(seq);
    if (it == m.groupSeqs.end()) continue;  // already answered as lost by the reader
    auto gi = it->second;
    m.groupSeqs.erase(it);
    m.groupAnswer(gi.first, gi.second, Impl::lostAnswer(gi.first->entries[gi.second].req.kind));
  }
  return 0;
}

int RMACSessionV1::finishedCommandGroup(int groupIndex, bool) {
  Impl& m = *iv_impl;
  std::lock_guard<std::mutex> lock(m.mu);
  auto it = m.groups.find(groupIndex);
  if (it == m.groups.end()) return zq::rmc::RMC_ERR_BAD_REQUEST;
  it->second->alive = false;  // late answers no longer touch the caller's objects
  m.groups.erase(it);
  return 0;
}

const char* RMACSessionV1::getClassNameById(rmc_resource_class_id_t classId) {
  Impl& m = *iv_impl;
  {
    std::lock_guard<std::mutex> lock(m.mu);
    auto it = m.classNames.find(classId);
    if (it != m.classNames.end()) return it->second.c_str();
  }
  Request req;
  req.kind = RQ_CLASS_NAME;
  req.classId = classId;
  Response r = m.callSync(req, nullptr, nullptr);
  if (r.records.empty() || r.records[0].errnum != 0) return nullptr;
  std::lock_guard<std::mutex> lock(m.mu);
  return m.classNames.emplace(classId, r.records[0].className).first->second.c_str();
}

// ---- command groups ----

RMACCommandGroupV1::RMACCommandGroupV1(RMACSessionV1* session, unsigned) : iv_session(session), iv_index(0) {
  auto& m = session->impl();
  std::lock_guard<std::mutex> lock(m.mu);
  iv_index = m.nextGroup++;
  m.groups[iv_index] = std::make_shared<RMACSessionV1::Impl::Group>();
}

RMACCommandGroupV1::~RMACCommandGroupV1() = default;

bool RMACCommandGroupV1::isGroupEmpty() const { return numberOfCommands() == 0; }

unsigned RMACCommandGroupV1::numberOfCommands() const {
  auto& m = iv_session->impl();
  std::lock_guard<std::mutex> lock(m.mu);
  auto it = m.groups.find(iv_index);
  return it == m.groups.end() ? 0 : static_cast<unsigned>(it->second->entries.size());
}

int RMACCommandGroupV1::processResponse() {
  std::vector<RMACResponseBaseV1*> responses;
  {
    auto& m = iv_session->impl();
    std::lock_guard<std::mutex> lock(m.mu);
    auto it = m.groups.find(iv_index);
    if (it == m.groups.end()) return 0;
    for (auto& e : it->second->entries) {
      if (e.response) responses.push_back(e.response);
    }
  }
  for (RMACResponseBaseV1* r : responses) r->processResponse();
  return 0;
}

// ---- attribute query by handle ----

namespace {
struct QueryHolder {
  mc_class_query_rsp_1_t record;  // first: mc_free_response_1 casts back
  RMACQueryResourceResponseV1 owner;
};
}  // namespace

int mc_query_p_handle_bp_1(RMACSessionV1* session, mc_class_query_rsp_1_t** rsp, unsigned* count,
                           const zq_resource_handle_t* h, const char* const* names, unsigned nNames) {
  if (!session || !rsp || !count || !h) return zq::rmc::RMC_ERR_BAD_REQUEST;
  *rsp = nullptr;
  *count = 0;
  RMACQueryPersistentAttrsRequestV1 req(h, names, nNames);
  auto* holder = new QueryHolder();
  int rc = session->submitRequest(&req, &holder->owner);
  const mc_class_query_rsp_1_t* rec = holder->owner.getQuery(0);
  if (!rec) {
    delete holder;
    return rc ? rc : static_cast<int>(zq::rmc::RMC_ERR_NO_RESOURCE);
  }
  holder->record = *rec;
  *rsp = &holder->record;
  *count = 1;
  return 0;
}

void mc_free_response_1(mc_class_query_rsp_1_t* rsp) {
  delete reinterpret_cast<QueryHolder*>(rsp);
}
