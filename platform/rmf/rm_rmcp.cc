/*
 * Serves the domain's requests to a resource manager and tells the domain about its classes,
 * resources and attribute changes. A request thread enters serve, which finds or makes the class's
 * control point, picks the resource's control point if the kind needs one, and runs the matching
 * slot with a response object whose sink sends the answer. In the other direction, commit
 * listeners turn table changes into control-point changes, and notify and rcpChanged pass news on
 * to the domain. Nothing is announced before start, which first publishes the control points and
 * then this object. its_mu guards the lists of definitions, control points and listeners, and is
 * not held while the domain is waited for.
 */
#include "platform/rmf/rm_rmcp.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/cu/env.h"
#include "platform/cu/rmc_states.h"
#include "platform/rmc/c_values.h"
#include "platform/rmc/rmc_errors.h"
#include "platform/rmf/rm_errors.h"
#include "platform/rmf/rm_link.h"
#include "platform/sr/rm_ver_upd.h"

namespace qopl_rmf2v {

using namespace zq::wire;
using detail::FrameworkLink;

namespace {

// Decoded values for one slot call, released after it.
class SlotValues {
 public:
  explicit SlotValues(const std::vector<Attr>& attrs) {
    for (const Attr& a : attrs) {
      rm_attribute_value v;
      v.rm_attribute_id = a.id;
      // A value that cannot be decoded is left out, so size() may be smaller than the number of
      // attributes sent.
      if (!decodeC(a.value, &v.rm_data_type, &v.rm_value)) continue;
      iv_values.push_back(v);
    }
  }
  // The values end with the serve call, not with the response. A slot that answers later from
  // another thread must copy what it still needs.
  ~SlotValues() {
    for (auto& v : iv_values) zq_free_value(v.rm_data_type, v.rm_value);
  }
  const rm_attribute_value* data() const { return iv_values.empty() ? nullptr : iv_values.data(); }
  unsigned size() const { return static_cast<unsigned>(iv_values.size()); }

 private:
  std::vector<rm_attribute_value> iv_values;
};

class SlotSd {
 public:
  explicit SlotSd(const std::string& encoded) {
    if (encoded.empty()) return;
    zq_data_type_t t;
    zq_value_t v;
    if (decodeC(encoded, &t, &v)) {
      // Data of another type is freed at once, and the slot then sees null, the same as when none
      // was sent.
      if (t == ZQ_SD_PTR) iv_sd = v.ptr_sd;
      else zq_free_value(t, v);
    }
  }
  ~SlotSd() {
    if (!iv_sd) return;
    zq_value_t v;
    v.ptr_sd = iv_sd;
    zq_free_value(ZQ_SD_PTR, v);
  }
  const zq_structured_data_t* get() const { return iv_sd; }

 private:
  zq_structured_data_t* iv_sd = nullptr;
};

// The error's own number and text win. The fallback is used only for a null error, with the
// standard text for that number.
Record errorRecord(const cu_error_t* e, uint32_t fallback) {
  Record r;
  r.errnum = e ? static_cast<uint32_t>(e->error_id) : fallback;
  r.errmsg = e ? e->message : zq::rmc::rmcErrorText(fallback);
  return r;
}

// Stands in for an empty id list in a query, which asks for all attributes. Ids are positions in
// the class definition, so a count of 3 gives 0, 1 and 2. A class without a definition, or a kind
// that is not a query, gives an empty list.
std::vector<int32_t> allIds(const RMClassDef* def, uint32_t kind) {
  std::vector<int32_t> ids;
  if (!def) return ids;
  unsigned n = 0;
  switch (kind) {
    case RQ_QUERY_P: n = def->persResAttrCount; break;
    case RQ_QUERY_D: n = def->dynResAttrCount; break;
    case RQ_QUERY_PCLASS: n = def->persClassAttrCount; break;
    case RQ_QUERY_DCLASS: n = def->dynClassAttrCount; break;
    default: break;
  }
  for (unsigned k = 0; k < n; ++k) ids.push_back(static_cast<int32_t>(k));
  return ids;
}

// Persistent and dynamic attribute definitions share these fields.
template <typename Defs>
std::vector<AttrDef> attrDefs(const Defs* p, unsigned n) {
  std::vector<AttrDef> out;
  for (unsigned k = 0; p && k < n; ++k) {
    AttrDef d;
    // The id is the position in the definition table, so reordering a table changes the ids that
    // requests and notifications use.
    d.id = static_cast<int32_t>(k);
    d.name = p[k].pName ? p[k].pName : "";
    d.dataType = p[k].dataType;
    d.properties = p[k].properties;
    for (uint32_t f = 0; p[k].pSdDef && f < p[k].pSdDef->number_of_fields; ++f) {
      d.fields.push_back(p[k].pSdDef->fields[f].name ? p[k].pSdDef->fields[f].name : "");
      d.fieldTypes.push_back(p[k].pSdDef->fields[f].type);
    }
    out.push_back(std::move(d));
  }
  return out;
}
std::vector<ActionDef> actionDefs(const RMActionDefs* p, unsigned n) {
  std::vector<ActionDef> out;
  for (unsigned k = 0; p && k < n; ++k) out.push_back(ActionDef{static_cast<int32_t>(k), p[k].pName ? p[k].pName : ""});
  return out;
}

// The attribute tables are converted first because the property tests below search the converted
// dynamic attributes. A class with both OpState and MoveState gets both property bits.
ClassDef toWireDef(const RMClassDef* def) {
  ClassDef c;
  c.name = def->pClassName ? def->pClassName : "";
  c.persResource = attrDefs(def->pPersResAttrs, def->persResAttrCount);
  c.dynResource = attrDefs(def->pDynResAttrs, def->dynResAttrCount);
  c.persClass = attrDefs(def->pPersClassAttrs, def->persClassAttrCount);
  c.dynClass = attrDefs(def->pDynClassAttrs, def->dynClassAttrCount);
  c.resourceActions = actionDefs(def->pResActions, def->resActionCount);
  c.classActions = actionDefs(def->pClassActions, def->classActionCount);
  // RMC properties where the domain has none of its own: control interface with an OpState,
  // move support with a MoveState.
  if (findAttr(c.dynResource, "OpState")) c.properties |= MC_RSRC_CLASS_CONTROL_INTERFACE;
  if (findAttr(c.dynResource, "MoveState")) c.properties |= MC_RSRC_CLASS_SUPPORTS_MOVE;
  return c;
}

// Decides whether serve looks up a resource and calls serveResource. A new resource kind must be
// added here as well as to that switch, or it would reach serveClass and be answered as not
// supported.
bool isResourceKind(uint32_t k) {
  return k == RQ_QUERY_P || k == RQ_QUERY_D || k == RQ_SET_P || k == RQ_RES_ACTION || k == RQ_ONLINE ||
         k == RQ_OFFLINE || k == RQ_RESET || k == RQ_WATCH || k == RQ_UNWATCH;
}

std::once_flag gHooksOnce;

// A slot's answer: what the slot made is published first, so that the request that follows the
// answer finds it. An answer larger than a frame may be would make the domain drop this
// manager's connection: its requester gets an error instead.
void sendAnswer(uint32_t seq, const std::string& bytes) {
  RMPublishScope::flushCurrent();
  if (fitsFrame(bytes.size())) {
    FrameworkLink::instance().send(MSG_CP_RESPONSE, seq, bytes);
    return;
  }
  Response r;
  // The encoded response opens with its kind. It is read back from there so that the error answer
  // keeps the kind of the request.
  r.kind = Reader(bytes).u32();
  Record rec;
  rec.errnum = zq::rmc::RMC_ERR_RM_FAILED;
  rec.errmsg = "the answer (" + std::to_string(bytes.size()) + " bytes) is larger than a message may be (" +
               std::to_string(MAX_FRAME) + " bytes)";
  r.records.push_back(std::move(rec));
  FrameworkLink::instance().send(MSG_CP_RESPONSE, seq, encode(r));
}

}  // namespace

// Keeps the control points in step with the committed changes of one version update object. It
// holds plain pointers to both sides, so it must not be called after either is gone.
class RMRmcp::CommitListener : public RMCommitListener {
 public:
  CommitListener(RMRmcp* owner, RMVerUpd* vu) : iv_owner(owner), iv_vu(vu) {}

  void resourceAdded(int classIndex, const zq_resource_handle_t& handle, const rm_attribute_value* values,
                     unsigned count) override {
    RMRccp* rccp = rccpOf(classIndex);
    // A resource that already has a control point, for example one made by the slot that defined
    // it, is not given a second.
    if (!rccp || rccp->findRcpByHandle(&handle)) return;
    RMPublishScope scope;
    try {
      rccp->createRCP(&handle, values, count);
    } catch (const std::exception& e) {
      // The exception stops here, so it does not reach the code that is reporting the commit.
      std::fprintf(stderr, "%s: createRCP for %s failed: %s\n", iv_owner->getName(), formatHandle(toWire(handle)).c_str(),
                   e.what());
    }
  }
  // A slot may still run in the control point (waiting for the update that deleted its row):
  // it is removed now and deleted once that slot returns.
  void resourceDeleted(int classIndex, const zq_resource_handle_t& handle) override {
    if (RMRccp* rccp = rccpOf(classIndex)) rccp->retireRcp(handle);
  }
  void classChanged(int classIndex, const rm_attribute_value* values, unsigned count) override {
    RMPublishScope scope;
    if (RMRccp* rccp = rccpOf(classIndex)) rccp->chgClassCommitted(values, count, nullptr);
  }

 private:
  // classIndex is an object id of the version update, not an RMC class id. It is matched against
  // the object table and leads by class name to the control point. The result is null for an
  // unknown id, an object without a definition or a control point not yet visible.
  RMRccp* rccpOf(int classIndex) {
    const RMVuObject* objects = iv_vu->getObjects();
    for (int k = 0; k < iv_vu->getObjectCount(); ++k) {
      if (static_cast<int>(objects[k].id) == classIndex && objects[k].pData) {
        return iv_owner->findRccpByName(objects[k].pData->pClassName);
      }
    }
    return nullptr;
  }
  RMRmcp* iv_owner;
  RMVerUpd* iv_vu;
};

RMRmcp::RMRmcp(const char* name, unsigned, const RMClassEntry* classes, unsigned classCount, unsigned)
    : its_name(name ? name : "") {
  for (unsigned k = 0; classes && k < classCount; ++k) {
    // Only the pointer is kept, so the class definitions must outlive this object.
    if (classes[k].def) its_defs.push_back(classes[k].def);
  }
  // The hooks are set once for the whole process. They carry no state and find the control point
  // through the version update itself, so they also serve objects made later.
  std::call_once(gHooksOnce, [] {
    RMVerUpd::setFrameworkHooks(
        [](RMVerUpd* vu) {
          if (vu->getRmcp()) vu->getRmcp()->attachVerUpd(vu);
        },
        [](RMVerUpd* vu) {
          if (vu->getRmcp()) vu->getRmcp()->detachVerUpd(vu);
        });
  });
  // Published by start(): a request served now would run virtual slots of a derived class that
  // is not constructed yet.
  FrameworkLink::instance().ensureOpen(its_name);
}

RMRmcp::~RMRmcp() {
  // Withdrawn first: a request picked up from now on waits in the link and does not reach an
  // object being destroyed.
  FrameworkLink::instance().setRmcp(nullptr);
  std::lock_guard<std::mutex> lock(its_mu);
  its_listeners.clear();
}

const char* RMRmcp::getClusterName() const {
  // Worked out on the first call and kept for the life of the process, so the returned pointer
  // stays valid. If that call comes without a connection, the fallback name stays, too.
  static const std::string cluster = [] {
    HelloAck a = FrameworkLink::instance().ack();
    return FrameworkLink::instance().connected() && !a.clusterName.empty() ? a.clusterName : std::string("IW");
  }();
  return cluster.c_str();
}

uint32_t RMRmcp::getNodeNumber() const {
  HelloAck a = FrameworkLink::instance().ack();
  // Node number 0 means that the domain gave none, and the environment's number is used.
  return a.node ? a.node : zq::env::nodeNumber();
}

uint64_t RMRmcp::getNodeId() const { return FrameworkLink::instance().ack().nodeId; }

RMDaemon* RMRmcp::getRMDaemon() const { return FrameworkLink::instance().daemon(); }

qopl_rmf::RMTree* RMRmcp::openClusterTree(const char* clusterName) { return new qopl_rmf::RMTree(clusterName); }

RMRccp* RMRmcp::findRccpById(uint16_t classId) {
  std::lock_guard<std::mutex> lock(its_mu);
  for (auto& [name, rccp] : its_rccps) {
    // Id 0 means no class, as when classIdOf fails, so it never matches.
    if (rccp->getClassId() == classId && classId != 0 && rccp->isVisible()) return rccp;
  }
  return nullptr;
}

RMRccp* RMRmcp::findRccpByName(const char* className) {
  std::lock_guard<std::mutex> lock(its_mu);
  auto it = its_rccps.find(className ? className : "");
  return it == its_rccps.end() || !it->second->isVisible() ? nullptr : it->second;
}

// Waits while the control point exists but is not yet visible. The entry is looked up again after
// each wake, because unregisterRccp may have erased it meanwhile and an old iterator would dangle.
// Null means that nobody is making one.
RMRccp* RMRmcp::awaitRccp(const char* className) {
  std::unique_lock<std::mutex> lock(its_mu);
  for (;;) {
    auto it = its_rccps.find(className ? className : "");
    if (it == its_rccps.end()) return nullptr;
    if (it->second->isVisible()) return it->second;
    its_published.wait(lock);
  }
}

void RMRmcp::rccpPublished() {
  { std::lock_guard<std::mutex> lock(its_mu); }
  // The empty locked block before this matters. A thread in awaitRccp that has just seen the
  // control point as not visible holds the mutex until it sleeps, so passing through the mutex
  // first ensures that this wake-up reaches it.
  its_published.notify_all();
}

bool RMRmcp::isStarted() const { return its_started; }

void RMRmcp::publish() { FrameworkLink::instance().setRmcp(this); }

// The order counts: control points become visible first, then the link gets this object and
// releases the requests waiting for it, and only then does the domain learn of the classes and
// resources.
void RMRmcp::start() {
  // What was made before the start is complete now: every thread sees it.
  std::vector<RMRccp*> made;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    for (auto& [name, rccp] : its_rccps) made.push_back(rccp);
  }
  for (RMRccp* rccp : made) rccp->publishAll();
  publish();
  std::vector<zq_resource_handle_t> handles;
  std::vector<RMRccp*> rccps;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    // A second start publishes again but announces nothing.
    if (its_started) return;
    its_started = true;
    for (auto& [name, rccp] : its_rccps) rccps.push_back(rccp);
  }
  // Classes go out before resources, so that each MSG_RCP_CREATED names a class the domain has
  // already been sent.
  announce();
  for (RMRccp* rccp : rccps) {
    RcpChange m;
    m.className = rccp->getClassName();
    for (const auto& h : rccp->rcpHandles()) m.handles.push_back(toWire(h));
    if (!m.handles.empty()) FrameworkLink::instance().send(MSG_RCP_CREATED, 0, encode(m));
  }
}

void RMRmcp::cleanup() {
  std::lock_guard<std::mutex> lock(its_mu);
  // From now on announce, rcpChanged and notify send nothing. The connection stays open, and a new
  // start announces everything again.
  its_started = false;
}

// Sends the full list of classes each time, not just the new one. Before the start it does
// nothing, because start sends the list itself.
void RMRmcp::announce() {
  std::vector<ClassDef> defs;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    if (!its_started) return;
    for (const RMClassDef* d : its_defs) {
      bool dup = false;
      for (const auto& c : defs) dup = dup || c.name == d->pClassName;
      // When several definitions share a name, the first one is sent.
      if (!dup) defs.push_back(toWireDef(d));
    }
    for (auto& [name, rccp] : its_rccps) {
      bool known = false;
      for (const auto& c : defs) known = known || c.name == name;
      // A control point whose class has no definition is still announced, by name only and without
      // attributes or actions.
      if (!known) {
        ClassDef c;
        c.name = name;
        defs.push_back(c);
      }
    }
  }
  std::string reply;
  // The wait of up to 30 seconds happens without its_mu, because request threads need that mutex
  // to find their control points. The reply's content is not used.
  FrameworkLink::instance().call(MSG_CLASSES, encode(defs), &reply, std::chrono::seconds(30));
}

void RMRmcp::defineClass(const RMClassDef* def) {
  if (!def || !def->pClassName) return;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    for (const RMClassDef* d : its_defs) {
      // Definitions are compared by address. One that the constructor already took, or that a
      // second version update brings again, causes no new announcement.
      if (d == def) return;
    }
    its_defs.push_back(def);
  }
  announce();
}

// Asks for a list of one name and expects a list of one id back. 0 stands for any failure: no
// connection, no reply within 30 seconds or a different count.
uint16_t RMRmcp::classIdOf(const std::string& className) {
  Writer w;
  w.u32(1);
  w.str(className);
  std::string reply;
  if (!FrameworkLink::instance().call(MSG_CLASS_IDS, w.take(), &reply, std::chrono::seconds(30))) return 0;
  Reader r(reply);
  return r.u32() == 1 ? r.u16() : 0;
}

// The default for a resource manager that makes no control points on demand. The caller owns the
// error and must release it, as serve does.
RMRccp* RMRmcp::createRCCP(const char* className, cu_error_t** error) {
  if (error) qopl_rmf::RMPkgCommonError(qopl_rmf::RM_COMMON_UNKNOWN_CLASS, nullptr, error);
  return nullptr;
}

void RMRmcp::asyncError(rm_async_error_level level, int errorId, cu_error_t* info) {
  std::fprintf(stderr, "%s: asynchronous error 0x%x (level %d)%s%s\n", its_name.c_str(), errorId, level,
               info ? ": " : "", info ? info->message.c_str() : "");
  // Only a severe error ends the process, with exit status 1. The other levels are just logged.
  if (level == RM_ASYNC_ERROR_SEVERE) zq::env::exit(1);
}

void RMRmcp::connectionLost() {
  // The thread waiting for daemon requests is woken first, since the severe error reported next
  // may end the process.
  FrameworkLink::instance().stopWaiting();
  asyncError(RM_ASYNC_ERROR_SEVERE, static_cast<int>(zq::rmc::RMC_ERR_SESSION_LOST), nullptr);
}

// The control point is entered before it is visible, so a request for its class waits in awaitRccp
// and does not make a second one.
void RMRmcp::registerRccp(RMRccp* rccp) {
  bool started;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    its_rccps[rccp->getClassName()] = rccp;
    started = its_started;
  }
  bindRCCP(rccp);
  // Done after the lock is released, because announce takes the same mutex. Before the start, the
  // announcement is left to start.
  if (started) announce();
}

void RMRmcp::unregisterRccp(RMRccp* rccp) {
  {
    std::lock_guard<std::mutex> lock(its_mu);
    auto it = its_rccps.find(rccp->getClassName());
    // The entry is erased only if it still points to this control point, as another one registered
    // under the same class name may have taken its place.
    if (it != its_rccps.end() && it->second == rccp) its_rccps.erase(it);
  }
  // Threads waiting for this control point to become visible must look again and find it gone.
  its_published.notify_all();
  unbindRCCP(rccp);
}

// Becoming active waits up to 60 seconds for the domain's acknowledgement, while becoming inactive
// is sent without waiting. A missing acknowledgement is logged only if the connection still
// stands, and the caller goes on in either case.
void RMRmcp::reportCritical(const zq_resource_handle_t& handle, bool active) {
  CriticalChange m;
  m.handle = zq::wire::toWire(handle);
  m.active = active;
  FrameworkLink& link = FrameworkLink::instance();
  if (!active) {
    link.send(MSG_CRITICAL, 0, encode(m));
    return;
  }
  std::string ack;
  if (!link.call(MSG_CRITICAL, encode(m), &ack, std::chrono::seconds(60)) && link.connected()) {
    std::fprintf(stderr, "critical resource %s: the domain did not answer\n", cu_format_rsrc_hndl_1(handle).c_str());
  }
}

void RMRmcp::rcpChanged(RMRccp* rccp, const zq_resource_handle_t& handle, bool created) {
  // Resources made before the start are not reported singly, because start sends the handles of
  // all control points.
  if (!its_started) return;
  RcpChange m;
  m.className = rccp->getClassName();
  m.handles.push_back(toWire(handle));
  // Sequence number 0 marks a message without a reply, as calls are numbered from 1.
  FrameworkLink::instance().send(created ? MSG_RCP_CREATED : MSG_RCP_DELETED, 0, encode(m));
}

void RMRmcp::observeNotificationsForTest(NotifyObserver observe) {
  std::lock_guard<std::mutex> lock(its_mu);
  its_notifyObserver = std::move(observe);
}

void RMRmcp::notify(RMRccp* rccp, const zq_resource_handle_t* handle, bool persistent, const rm_attribute_value* values,
                    unsigned count) {
  NotifyObserver observe;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    // Copied so that the observer runs unlocked and may call back into this object. It also sees
    // notifications from before the start, which are not sent.
    observe = its_notifyObserver;
  }
  if (observe) observe(rccp, handle, persistent, values, count);
  if (!its_started) return;
  Notify n;
  n.className = rccp->getClassName();
  // A null handle means that the values belong to the class itself. With persistent set, they are
  // then persistent class attributes.
  n.classLevel = handle == nullptr;
  n.persistent = persistent;
  if (handle) n.handle = toWire(*handle);
  for (unsigned k = 0; values && k < count; ++k) {
    n.attrs.push_back(Attr{"", values[k].rm_attribute_id, encodeC(values[k].rm_data_type, values[k].rm_value)});
  }
  FrameworkLink::instance().send(MSG_NOTIFY, 0, encode(n));
}

void RMRmcp::attachVerUpd(RMVerUpd* vu) {
  {
    std::lock_guard<std::mutex> lock(its_mu);
    auto l = std::make_unique<CommitListener>(this, vu);
    // The version update keeps a plain pointer to the listener, while the map owns it.
    // detachVerUpd therefore removes it there before erasing it here.
    vu->addCommitListener(l.get());
    its_listeners[vu] = std::move(l);
  }
  const RMVuObject* objects = vu->getObjects();
  // Runs without the lock, because defineClass takes it. After the start, each new definition is
  // announced and its reply waited for.
  for (int k = 0; k < vu->getObjectCount(); ++k) defineClass(objects[k].pData);
}

void RMRmcp::detachVerUpd(RMVerUpd* vu) {
  std::lock_guard<std::mutex> lock(its_mu);
  auto it = its_listeners.find(vu);
  if (it == its_listeners.end()) return;
  vu->removeCommitListener(it->second.get());
  its_listeners.erase(it);
}

RMRccp* RMRmcp::rccpFor(const Request& req, cu_error_t** error) {
  // One another thread is still making is waited for.
  if (RMRccp* r = awaitRccp(req.className.c_str())) return r;
  // A class with no control point yet: the resource manager may make one now.
  RMRccp* made = createRCCP(req.className.c_str(), error);
  // Until it is published, other requests for the class would keep waiting in awaitRccp.
  if (made) made->publish();
  return made;
}

std::string RMRmcp::peerRequest(const std::string&) {
  // The default refuses. serve catches the exception and answers with its text.
  throw std::runtime_error("peer requests are not served by " + its_name);
}

// Runs on a request thread, several at once. The publish scope comes first, so that it is still
// there when sendAnswer flushes what the slot made.
void RMRmcp::serve(uint32_t seq, const Request& req) {
  RMPublishScope scope;
  auto sendOne = [seq, kind = req.kind](Record rec) {
    Response r;
    r.kind = kind;
    r.records.push_back(std::move(rec));
    sendAnswer(seq, encode(r));
  };
  // A peer request names no class, so it is answered before the control point is looked up.
  if (req.kind == RQ_PEER) {
    Record rec;
    try {
      rec.text = peerRequest(req.select);
    } catch (const std::exception& e) {
      rec.errnum = zq::rmc::RMC_ERR_RM_FAILED;
      rec.errmsg = e.what();
    }
    sendOne(std::move(rec));
    return;
  }
  cu_error_t* error = nullptr;
  RMRccp* rccp = rccpFor(req, &error);
  if (!rccp) {
    sendOne(errorRecord(error, zq::rmc::RMC_ERR_UNKNOWN_CLASS));
    if (error) cu_rel_error_1(error);
    return;
  }
  // createRCCP may fill in an error and still return a control point. The request then goes on,
  // and the error is only released.
  if (error) cu_rel_error_1(error);
  if (isResourceKind(req.kind)) {
    zq_resource_handle_t h = fromWire(req.handle);
    // Acquiring keeps the control point alive while its slot runs, even if a commit deletes the
    // resource meanwhile: retireRcp then puts off the deletion. InUse releases it on every way
    // out, exceptions included.
    RMRcp* rcp = req.hasHandle ? rccp->acquireRcp(&h) : nullptr;
    if (!rcp) {
      cu_error_t* e = nullptr;
      qopl_rmf::RMPkgCommonError(qopl_rmf::RM_COMMON_UNKNOWN_HANDLE, nullptr, &e);
      sendOne(errorRecord(e, zq::rmc::RMC_ERR_NO_RESOURCE));
      cu_rel_error_1(e);
      return;
    }
    struct InUse {
      RMRccp* rccp;
      RMRcp* rcp;
      ~InUse() { rccp->releaseRcp(rcp); }
    } inUse{rccp, rcp};
    serveResource(rcp, seq, req);
    return;
  }
  serveClass(rccp, seq, req);
}

namespace {

RMResponse::Sink sinkFor(uint32_t seq, uint32_t kind, std::shared_ptr<std::atomic<bool>> done) {
  return [seq, kind, done](Response&& r) {
    // Set before sending, so that runSlot knows the response has ended if the slot throws
    // afterwards. The flag is shared because a response may end long after runSlot has returned.
    done->store(true);
    r.kind = kind;
    sendAnswer(seq, encode(r));
  };
}

// Two slot answers (persistent values, dynamic values) combined into one watch answer.
struct WatchJoin {
  std::mutex mu;
  int remaining = 2;
  Response out;
  uint32_t seq = 0;
  uint32_t kind = 0;

  RMResponse::Sink part(std::shared_ptr<WatchJoin> self, size_t slot) {
    // Each sink holds a share of the join, which keeps it alive until both halves have ended, on
    // whatever threads that happens.
    return [self, slot](Response&& r) {
      std::lock_guard<std::mutex> lock(self->mu);
      if (r.redirectNode) self->out.redirectNode = r.redirectNode;
      for (auto& rec : r.records) {
        for (auto& a : rec.attrs) self->out.records[slot].attrs.push_back(std::move(a));
        // Each half keeps only its first error, along with the values that did arrive.
        if (rec.errnum && !self->out.records[slot].errnum) {
          self->out.records[slot].errnum = rec.errnum;
          self->out.records[slot].errmsg = rec.errmsg;
        }
      }
      self->doneLocked();
    };
  }
  // The caller must hold mu. The count starts at 2: the first half brings it to 1 and returns, the
  // second brings it to 0 and sends the answer.
  void doneLocked() {
    if (--remaining > 0) return;
    out.kind = kind;
    // A redirect from either half applies to the whole watch, so values already collected are
    // replaced by one empty record.
    if (out.redirectNode) out.records = {Record{}};
    sendAnswer(seq, encode(out));
  }
};

std::vector<rm_monitoring_data> monitoring(const std::vector<int32_t>& ids) {
  std::vector<rm_monitoring_data> m;
  for (int32_t id : ids) m.push_back(rm_monitoring_data{id, 0});
  return m;
}

// Runs a slot; an exception it throws answers the request with the mapped error.
template <class R, class Call>
void runSlot(uint32_t seq, uint32_t kind, Call call) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto* resp = new R(sinkFor(seq, kind, done));
  try {
    call(resp);
  } catch (const std::exception& e) {
    // The slot answered before it threw, so the response has deleted itself and must not be
    // touched.
    if (done->load()) return;
    cu_error_t* err = qopl_rmf::RMMapExceptionToError(e);
    Response r;
    r.kind = kind;
    r.records.push_back(errorRecord(err, zq::rmc::RMC_ERR_RM_FAILED));
    cu_rel_error_1(err);
    done->store(true);
    sendAnswer(seq, encode(r));
    // finish did not run for this response, so it is deleted here. A slot that throws must
    // therefore not have passed it to another thread.
    delete resp;
  }
}

template <class Watch, class Unwatch>
void runWatch(uint32_t seq, const Request& req, bool stop, Watch pers, Unwatch dyn) {
  auto join = std::make_shared<WatchJoin>();
  join->seq = seq;
  join->kind = req.kind;
  join->out.records.resize(2);
  {
    std::lock_guard<std::mutex> lock(join->mu);
    // A half without ids runs no slot and is counted as done now. With persistent ids 1 and 2 and
    // no dynamic ones, the count drops to 1 here and the persistent slot's end sends the answer.
    // With neither, the answer goes out at once. The lock ends before the slots run, because a
    // slot may answer within its call and the sink takes the same mutex.
    if (req.ids.empty()) join->doneLocked();
    if (req.dynIds.empty()) join->doneLocked();
  }
  try {
    if (!req.ids.empty()) pers(join->part(join, 0));
    if (!req.dynIds.empty()) dyn(join->part(join, 1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "watch slot failed: %s\n", e.what());
  }
  (void)stop;
}

// A watch (stop false) or unwatch of a control point's attributes through its slots: the
// persistent ones by enable or disable of their notification, the dynamic ones by start or
// stop of their monitoring.
template <class Cp>
void runWatchSlots(uint32_t seq, const Request& req, bool stop, Cp* cp,
                   void (Cp::*enable)(RMAttributeValueResponse*, const int*, unsigned),
                   void (Cp::*disable)(RMAttributeIdResponse*, const int*, unsigned),
                   void (Cp::*start)(RMAttributeValueResponse*, const rm_monitoring_data*, unsigned),
                   void (Cp::*end)(RMAttributeIdResponse*, const int*, unsigned)) {
  unsigned n = static_cast<unsigned>(req.ids.size()), dn = static_cast<unsigned>(req.dynIds.size());
  if (!stop) {
    // This list lives only until the slot calls return, so a slot that goes on monitoring must
    // copy the ids it needs.
    auto mon = monitoring(req.dynIds);
    return runWatch(
        seq, req, false, [&](RMResponse::Sink s) { (cp->*enable)(new RMAttributeValueResponse(s), req.ids.data(), n); },
        [&](RMResponse::Sink s) { (cp->*start)(new RMAttributeValueResponse(s), mon.data(), dn); });
  }
  runWatch(
      seq, req, true, [&](RMResponse::Sink s) { (cp->*disable)(new RMAttributeIdResponse(s), req.ids.data(), n); },
      [&](RMResponse::Sink s) { (cp->*end)(new RMAttributeIdResponse(s), req.dynIds.data(), dn); });
}

void answerNotSupported(uint32_t seq, uint32_t kind) {
  Response r;
  r.kind = kind;
  r.records.push_back(errorRecord(nullptr, zq::rmc::RMC_ERR_NOT_SUPPORTED));
  sendAnswer(seq, encode(r));
}

}  // namespace

void RMRmcp::serveResource(RMRcp* rcp, uint32_t seq, const Request& req) {
  const RMClassDef* def = nullptr;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    for (const RMClassDef* d : its_defs) {
      if (req.className == d->pClassName) def = d;
    }
  }
  // A query without ids gets all of them: RQ_QUERY_D on a class with four dynamic attributes
  // passes 0 to 3. Other kinds get an empty list from allIds.
  std::vector<int32_t> ids = req.ids.empty() ? allIds(def, req.kind) : req.ids;
  SlotValues values(req.attrs);
  SlotSd sd(req.sd);
  unsigned n = static_cast<unsigned>(ids.size());
  // Slots see a null pointer with count 0 when there are no ids.
  const int* idp = ids.empty() ? nullptr : ids.data();
  switch (req.kind) {
    case RQ_QUERY_P:
      return runSlot<RMAttributeValueResponse>(seq, req.kind, [&](auto* r) { rcp->getAttributeValues(r, idp, n); });
    case RQ_QUERY_D:
      return runSlot<RMAttributeValueResponse>(seq, req.kind, [&](auto* r) { rcp->reportDynAttributeValues(idp, n, r); });
    case RQ_SET_P:
      return runSlot<RMAttributeIdResponse>(seq, req.kind,
                                            [&](auto* r) { rcp->setAttributeValues(r, values.data(), values.size()); });
    case RQ_RES_ACTION:
      return runSlot<RMActionResponse>(seq, req.kind, [&](auto* r) { rcp->invokeAction(r, req.actionIndex, sd.get()); });
    case RQ_ONLINE: {
      // Only the first name is used, and an empty string is passed when the request names no node.
      std::string node = req.names.empty() ? "" : req.names[0];
      return runSlot<RMSimpleResponse>(seq, req.kind, [&](auto* r) { rcp->online(r, node.c_str(), sd.get()); });
    }
    case RQ_OFFLINE:
      return runSlot<RMSimpleResponse>(seq, req.kind, [&](auto* r) { rcp->offline(r, req.options, sd.get()); });
    case RQ_RESET:
      return runSlot<RMSimpleResponse>(seq, req.kind, [&](auto* r) { rcp->reset(r, sd.get()); });
    case RQ_WATCH:
    case RQ_UNWATCH:
      // Watches use the lists of the request as sent. Unlike in a query, an empty list here means
      // no attributes, not all.
      return runWatchSlots<RMRcp>(seq, req, req.kind == RQ_UNWATCH, rcp, &RMRcp::enablePersResourceAttrsNotification,
                                  &RMRcp::disablePersResourceAttrsNotification, &RMRcp::startMonitoringResourceAttrs,
                                  &RMRcp::stopMonitoringResourceAttrs);
    default:
      return answerNotSupported(seq, req.kind);
  }
}

void RMRmcp::serveClass(RMRccp* rccp, uint32_t seq, const Request& req) {
  const RMClassDef* def = nullptr;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    for (const RMClassDef* d : its_defs) {
      if (req.className == d->pClassName) def = d;
    }
  }
  // As for resources, an empty id list in a class query becomes all ids of the persistent or
  // dynamic class attributes.
  std::vector<int32_t> ids = req.ids.empty() ? allIds(def, req.kind) : req.ids;
  SlotValues values(req.attrs);
  SlotSd sd(req.sd);
  std::vector<zq_resource_handle_t> handles;
  // The handles are converted into local copies that last until the slot returns, so a slot that
  // validates or undefines them later must copy them.
  for (const HandleBytes& h : req.handles) handles.push_back(fromWire(h));
  unsigned n = static_cast<unsigned>(ids.size());
  const int* idp = ids.empty() ? nullptr : ids.data();
  unsigned hn = static_cast<unsigned>(handles.size());
  const zq_resource_handle_t* hp = handles.empty() ? nullptr : handles.data();
  switch (req.kind) {
    case RQ_ENUMERATE:
      return runSlot<RMEnumResourcesResponse>(seq, req.kind, [&](auto* r) { rccp->enumerateResources(r); });
    case RQ_ENUMERATE_SELECT:
      return runSlot<RMEnumResourcesResponse>(seq, req.kind,
                                              [&](auto* r) { rccp->enumerateSelectResources(r, req.select.c_str()); });
    case RQ_VALIDATE:
      return runSlot<RMValidateResourceHandlesResponse>(seq, req.kind,
                                                        [&](auto* r) { rccp->validateResourceHandles(r, hp, hn); });
    case RQ_DEFINE:
      return runSlot<RMDefineResourceResponse>(
          seq, req.kind, [&](auto* r) { rccp->defineResource(r, sd.get(), values.data(), values.size()); });
    case RQ_UNDEFINE:
      return runSlot<RMUndefineResourcesResponse>(seq, req.kind,
                                                  [&](auto* r) { rccp->undefineResources(r, sd.get(), hp, hn); });
    case RQ_QUERY_PCLASS:
      return runSlot<RMAttributeValueResponse>(seq, req.kind, [&](auto* r) { rccp->getClassAttributeValues(r, idp, n); });
    case RQ_QUERY_DCLASS:
      return runSlot<RMAttributeValueResponse>(seq, req.kind, [&](auto* r) { rccp->reportDynAttributeValues(idp, n, r); });
    case RQ_SET_PCLASS:
      return runSlot<RMAttributeIdResponse>(
          seq, req.kind, [&](auto* r) { rccp->setClassAttributeValues(r, values.data(), values.size()); });
    case RQ_CLASS_ACTION:
      return runSlot<RMActionResponse>(seq, req.kind,
                                       [&](auto* r) { rccp->invokeClassAction(r, req.actionIndex, sd.get()); });
    case RQ_REFRESH:
      return runSlot<RMSimpleResponse>(seq, req.kind, [&](auto* r) { rccp->refreshConfig(r); });
    case RQ_WATCH_CLASS:
    case RQ_UNWATCH_CLASS:
      // The class slots have the same shapes as the resource ones, so one template serves both,
      // and the request kind alone chooses between starting and stopping.
      return runWatchSlots<RMRccp>(seq, req, req.kind == RQ_UNWATCH_CLASS, rccp,
                                   &RMRccp::enablePersClassAttrsNotification, &RMRccp::disablePersClassAttrsNotification,
                                   &RMRccp::startMonitoringClassAttrs, &RMRccp::stopMonitoringClassAttrs);
    default:
      return answerNotSupported(seq, req.kind);
  }
}

}  // namespace qopl_rmf2v
