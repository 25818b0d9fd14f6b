// Cluster discovery at start-up (initConfig and its steps), the completion of a class record
// when a resource of the class is first automated, and the class control points.
#include <errno.h>

#include <chrono>
#include <string>

#include "daemon/core/class_info.h"
#include "daemon/core/control_points.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/messages.h"
#include "daemon/core/oper_error.h"
#include "daemon/core/rmc_exchange.h"
#include "daemon/core/rmc_responses.h"
#include "daemon/core/startup_callbacks.h"
#include "daemon/core/tavelun_rmcp.h"
#include "daemon/core/worker.h"
#include "platform/cu/env.h"

// ---- the start-up sequence ----

void DROMA::initConfig() {
  // The order matters in places: the class query runs before the NRV.PeerNode lookup, and the peer
  // domain registration before the quorum counts are set. Several steps trace a failure and
  // return, so reaching a later step does not prove that the earlier ones succeeded.
  registerQuorumType();
  getNodeCnt();
  initClassInfo();
  initNodes();
  if (ClassInfo* peerNode = findClassByName("NRV.PeerNode")) setDROMAclass(LISTNODE, peerNode->getClassId());
  initQuorum();
  setQuorumCounts();
  postStatus(this);
  droma_trace(TR_INFO, 1, 1260, "DROMA::initConfig() itsTotalNodeCnt = %d, its_QuorumCt = %d, its_StartupQuorumCt = %d",
              itsTotalNodeCnt.load(), its_QuorumCt.load(), its_StartupQuorumCt.load());
  // A control point the framework serves already stays; one made here only to read goes again
  // (initRccp makes it after the join).
  bool served = context().pRmcp != nullptr && context().pRmcp->findRccpById(getDROMAclass(LISTDROMACNTRL)) != nullptr;
  // If served is true, findOrCreate() looks up the existing control point; if false, it builds a
  // private one. Without a pRmcp it yields null, which is why the next block first asks whether
  // there is a control point at all.
  initDROMAControlRccp(served);  // not published when it goes again: no request is served on it
  ControlPoints& points = *context().controlPoints;
  if (points.hasClassControlPoint(ControlClass::DROMA_CONTROL)) {
    // The version has to be read before the delete below, while the control point still exists.
    context().gAVNInRegistry = points.readActiveVersion();
    if (!served) points.deleteClassControlPoint(ControlClass::DROMA_CONTROL);
  }
  if (!its_Joined) Join();
}

void DROMA::registerQuorumType() {
  droma_trace(TR_INFO, 2, 1265, "DROMA::registerQuorumType() entry");
  try {
    ExchangePtr ex = RmcExchange::create(context().gpRMACSession);
    BundlePtr bundle = ex->bundle();
    // The lock is held across the send until the counter is set. A response that needs the same
    // lock therefore cannot change the counter before it has its starting value.
    BundleLock held(*bundle);
    const char* names[] = {"QuorumType"};
    RMACQueryPersistentClassAttrsRequestV1 request("NRV.PeerNode", names, 1);
    ex->submit(&request, std::make_shared<QuorumTypeEvntRgstrResp>(this, bundle));
    RmcExchange::send(ex);
    bundle->count(0) = 1;
    // A time-out after 60 seconds is fatal here, whereas an exception is merely traced below and
    // leaves its_QuorumType as it was.
    if (awaitAnswers(*bundle, deadlineIn(60), 303) == WaitEnd::TIMED_OUT) {
      setError(pkgError(24, 30, "DROMA::registerQuorumType", __LINE__, __FILE__, nullptr));
      // Give up the bundle first, so that die() runs without this lock.
      held.release();
      die(this, 0, __LINE__, __FILE__);
    }
  } catch (const qopl_base::CException& e) {
    droma_trace(TR_ERRORS, 1, 1269, "DROMA::registerQuorumType() failed: %s", e.what());
  }
  droma_trace(TR_INFO, 2, 1266, "DROMA::registerQuorumType() exit, quorum type %s", getQuorumTypeStr(its_QuorumType));
}

void DROMA::setNodeCnt(int count) {
  itsTotalNodeCnt = count;
  droma_trace(TR_INFO, 1, 1261, "DROMA::setNodeCnt() itsTotalNodeCnt = %d", count);
}

void DROMA::getNodeCnt() {
  // There is no limit on the attempts: start-up stays in this loop, pausing 5 seconds after each
  // error, until a query succeeds.
  for (;;) {
    RMACEnumerateResourcesRequestV1 request("NRV.PeerNode");
    NodeCntResp response(this);
    context().gpRMACSession->submitRequest(&request, &response);
    if (!response.getErr()) break;
    zq::env::sleepFor(std::chrono::seconds(5));
  }
  // Without a timer thread the node count is still obtained, but no configuration timer is armed.
  if (context().gpTimerWorkerThread == nullptr) return;
  auto* timer = new ResTime(60, this);
  timer->reason = CONFIGMGR_TO;
  // The timer is stored under its lock and before it is started, so code that handles its expiry
  // can already find it in its_pCFGSDT.
  its_TimerLock.lock();
  its_pCFGSDT = timer;
  its_TimerLock.unlock();
  context().gpTimerWorkerThread->startTimer(timer, false);
}

void DROMA::initClassInfo() {
  RMACQdefResClassRequestV1 request("", MC_QDEF_OPTS_NODSCRP);
  // This response lives on the stack, so submitRequest() must be finished with it on return. The
  // steps that use an exchange hand over shared responses instead, because their answers can come
  // late.
  QdefClsResp response(this);
  context().gpRMACSession->submitRequest(&request, &response);
}

void DROMA::initNodes() {
  droma_trace(TR_INFO, 2, 302, "DROMA::initNodes() entry");
  ExchangePtr ex;
  // Declared ahead of the try blocks so that the inner handler can pass them to abandon(). They
  // are still null or empty there if the failure came before they were made.
  NodeRgstrSlctCbk* callback = nullptr;
  std::shared_ptr<EvntRgstrResp> response;
  try {
    auto* equ = new Equivalency(this, nullptr, "defaultNodeList", "NRV.PeerNode", nullptr, ANY, 1, nullptr, nullptr);
    // Stored before the registration is attempted, so the default equivalency remains in place
    // even when the rest of this method fails.
    itsDefaultEqu = equ;
    equ->setDROMAObj(true);
    ex = RmcExchange::create(context().gpRMACSession);
    BundlePtr bundle = ex->bundle();
    BundleLock held(*bundle);
    try {
      callback = new NodeRgstrSlctCbk(this, nullptr, equ, bundle);
      const char* names[] = {"Name", "NodeList", "NodeIDs", "QOPLVersion", "ClassVersions"};
      // Immediate evaluation makes RMC report the current nodes at once; without it the first
      // event would wait for a change of OpState, and the wait below could run out on a stable
      // cluster.
      RMACEventRegSelectRequestV1 request(MC_REG_OPTS_IMMED_EVAL, "NRV.PeerNode", nullptr, names, 5,
                                          "OpState!=OpState@P", nullptr, callback);
      response = std::make_shared<EvntRgstrResp>(this, bundle);
      ex->submit(&request, response);
      RmcExchange::send(ex);
      // Two answers are awaited, one from the registration response and one from the callback;
      // both were given this bundle.
      bundle->count(0) = 2;
      // A refused registration ends the wait as its time-out does.
      if (awaitAnswers(*bundle, deadlineIn(60), 303) != WaitEnd::ANSWERED) {
        setError(pkgError(7, 7, "DROMA::initNodes", __LINE__, __FILE__, nullptr));
        held.release();
        die(this, 4, __LINE__, __FILE__);
      }
      // An error in the callback takes precedence over one in the registration response.
      cu_error_t* error = callback->getError() ? callback->getError() : response->getError();
      if (error != nullptr) {
        // Two separate copies are made, one for setError() and one for the exception, while the
        // original stays with the callback or response that reported it.
        setError(cu_dup_error_1(error));
        throw DROMAError("DROMA::initNodes", __LINE__, __FILE__, cu_dup_error_1(error), droma_trace_component());
      }
      // Set once the error check has passed. On a throw the callback goes to abandon() instead,
      // and this member keeps its old value.
      its_pNodeCbk = callback;
    } catch (const qopl_base::CException&) {
      // The callback goes once RMC can no longer call it (the bundle is still held here).
      ex->abandon(callback, response);
      throw;
    }
  } catch (const qopl_base::CException& e) {
    // The failure stops here: initConfig() is not told and carries on with the next step.
    droma_trace(TR_ERRORS, 1, 305, "DROMA::initNodes() failed: %s", e.what());
  }
  droma_trace(TR_INFO, 2, 304, "DROMA::initNodes() exit");
}

void DROMA::initQuorum() {
  droma_trace(TR_INFO, 2, 1267, "DROMA::initQuorum() entry");
  // The selection limits the registration to the peer domain of this cluster, so quorum changes of
  // other domains raise no event here.
  std::string select = peerDomainSelect(context().gMyClusterName);
  droma_trace(TR_INFO, 1, 1270, "DROMA::initQuorum() selectStr = %s", select.c_str());
  try {
    ExchangePtr ex = RmcExchange::create(context().gpRMACSession);
    BundlePtr bundle = ex->bundle();
    BundleLock held(*bundle);
    auto* callback = new PeerDomainRgstrCbk(this, bundle);
    auto response = std::make_shared<PeerDomainEvntRgstrResp>(bundle);
    try {
      const char* names[] = {"Name"};
      RMACEventRegSelectRequestV1 request(MC_REG_OPTS_IMMED_EVAL, "NRV.PeerDomain", select.c_str(), names, 1,
                                          "OpQuorumState!=OpQuorumState@P", nullptr, callback);
      ex->submit(&request, response);
      RmcExchange::send(ex);
      // As in initNodes(), one answer is due from the response and one from the callback. The
      // bundle is still locked, so the count is in place before the wait begins.
      bundle->count(0) = 2;
      if (awaitAnswers(*bundle, deadlineIn(30), 303) != WaitEnd::ANSWERED) {
        // Start-up goes on; a late answer still finds the bundle and the response alive.
        setError(pkgError(24, 24, "DROMA::initQuorum", __LINE__, __FILE__, nullptr));
      }
      // The callback is kept even after a wait that ended without both answers, because the
      // registration was not abandoned and RMC may still call it.
      its_pPeerDomainCbk = callback;
    } catch (const qopl_base::CException&) {
      ex->abandon(callback, response);
      throw;
    }
  } catch (const qopl_base::CException& e) {
    droma_trace(TR_ERRORS, 1, 1271, "DROMA::initQuorum() failed: %s", e.what());
  }
  droma_trace(TR_INFO, 2, 1268, "DROMA::initQuorum() exit");
}

void DROMA::initAuditLogEntry(RmcExchange& exchange) {
  mc_attribute_t attrs[4] = {};
  // The attribute structure takes non-const char pointers, hence the casts. The strings are
  // literals and must not be written through these pointers.
  attrs[0].mc_at_name = const_cast<char*>("Name");
  attrs[0].mc_at_dtype = ZQ_CHAR_PTR;
  attrs[0].mc_at_value.ptr_char = const_cast<char*>("Tavelun");
  attrs[1].mc_at_name = const_cast<char*>("MessageCatalog");
  attrs[1].mc_at_dtype = ZQ_CHAR_PTR;
  attrs[1].mc_at_value.ptr_char = const_cast<char*>("NRV.Tavelun.cat");
  attrs[2].mc_at_name = const_cast<char*>("MessageSet");
  attrs[2].mc_at_dtype = ZQ_UINT32;
  attrs[2].mc_at_value.val_uint32 = 1;
  attrs[3].mc_at_name = const_cast<char*>("DescriptionId");
  attrs[3].mc_at_dtype = ZQ_UINT32;
  attrs[3].mc_at_value.val_uint32 = 111;
  RMACDefineResourceRequestV1 request("NRV.AuditLog", attrs, 4, nullptr);
  // The request is merely added to the caller's exchange: sending it is up to the caller. DefResp
  // gets no bundle, so no counter is set here for its answer.
  exchange.submit(&request, std::make_shared<DefResp>());
}

// ---- class records ----

void DROMA::getRsrcClsAttr(const char* className, ClassInfo*& info, bool controllable) {
  ClassInfo* named = findClassByName(className);
  if (named == nullptr) {
    droma_trace(TR_INFO, 2, 446, "DROMA::getRsrcClsAttr() exit 1025: no class %s", className ? className : "");
    // The name could not be resolved to a class id, so 0xFFFF fills the place where the overload
    // by id reports the id.
    throwError(105, 56, "DROMA::getRsrcClsAttr", __LINE__, __FILE__, nullptr, 0xFFFFu);
  }
  getRsrcClsAttr(named->getClassId(), info, controllable);
}

namespace {

// The answers the class-attribute exchange looks at after each wake-up, by counter.
struct ClassQuery {
  std::shared_ptr<QryClsPAttrResp> attrs;
  std::shared_ptr<QdefPAttrResp> names;
  std::shared_ptr<QdefDAttrResp> opState;
};

// The queries a class record still lacks, submitted into ex; their counters set to 1.
ClassQuery submitClassQueries(DROMA* droma, RmcExchange& ex, ClassInfo* info) {
  // Holds the three responses whose errors examineAnswers() checks. Those for OpQuorumState and
  // HealthState are handed to the exchange alone.
  ClassQuery q;
  ConditionBundle& b = *ex.bundle();
  const char* cls = info->getClsName();
  // A part that is already known sends no query and leaves its counter alone, so the wait loop
  // does not wait for it.
  if (!info->clsAttrAvail()) {
    RMACQueryPersistentClassAttrsRequestV1 request(cls, nullptr, 0);
    q.attrs = std::make_shared<QryClsPAttrResp>(droma, info, ex.bundle());
    ex.submit(&request, q.attrs);
    b.count(CLS_ATTRS) = 1;
  } else {
    droma_trace(TR_INFO, 3, 440, "getRsrcClsAttr: class attributes of %s known", cls);
  }
  if (!info->attrNameAvail()) {
    RMACQdefPAttrRequestV1 request(cls, MC_QDEF_OPTS_NODSCRP, 0, nullptr, 0);
    q.names = std::make_shared<QdefPAttrResp>(info, ex.bundle());
    ex.submit(&request, q.names);
    b.count(PATTR_NAMES) = 1;
  } else {
    droma_trace(TR_INFO, 3, 440, "getRsrcClsAttr: attribute names of %s known", cls);
  }
  struct DynQuery {
    uint32_t bit;
    const char* attr;
    int counter;
  } dyn[] = {{1, "OpState", OPSTATE_DEF}, {2, "OpQuorumState", OPQUORUM_DEF}, {4, "HealthState", HEALTH_DEF}};
  for (const DynQuery& d : dyn) {
    // If, say, OpState and OpQuorumState were queried before, bits 1 and 2 are skipped and just
    // the HealthState query goes out, with HEALTH_DEF set to 1.
    if (info->stateQueried(d.bit)) {
      droma_trace(TR_INFO, 3, 440, "getRsrcClsAttr: %s of %s known", d.attr, cls);
      continue;
    }
    const char* names[] = {d.attr};
    RMACQdefDAttrRequestV1 request(cls, MC_QDEF_OPTS_NODSCRP, 0, names, 1);
    std::shared_ptr<RMACResponseBaseV1> response;
    // The response type has to match the attribute, since each one is built to take the definition
    // of its own state into the class record.
    if (d.bit == 1) {
      q.opState = std::make_shared<QdefDAttrResp>(info, ex.bundle());
      response = q.opState;
    } else if (d.bit == 2) {
      response = std::make_shared<QdefDAttrRBOQResp>(info, ex.bundle());
    } else {
      response = std::make_shared<QdefDAttrHealthResp>(info, ex.bundle());
    }
    ex.submit(&request, response);
    b.count(d.counter) = 1;
  }
  return q;
}

bool anyOutstanding(ConditionBundle& b) {
  // Relies on the counters from CLS_ATTRS to HEALTH_DEF being consecutive; a new query needs its
  // counter inside this range to be waited for. Both 0 (answered) and -1 (examined) count as
  // finished.
  for (int i = CLS_ATTRS; i <= HEALTH_DEF; ++i) {
    if (b.count(i) > 0) return true;
  }
  return false;
}

// Raises the error of an answered query (counters 0 to 2); answered ones are marked -1.
void examineAnswers(ConditionBundle& b, const ClassQuery& q) {
  struct Answer {
    int counter;
    const char* name;
    cu_error_t* error;
  } answers[] = {{CLS_ATTRS, "QryClsPAttrResp", q.attrs ? q.attrs->getError() : nullptr},
                 {PATTR_NAMES, "QdefPAttrResp", q.names ? q.names->getError() : nullptr},
                 {OPSTATE_DEF, "QdefDAttrResp", q.opState ? q.opState->getError() : nullptr}};
  for (const Answer& a : answers) {
    // Skips what is still awaited (1) and what was examined before (-1). An answer thus goes from
    // 1 to 0 when it arrives and to -1 below, and is not examined again on a later wake-up.
    if (b.count(a.counter) != 0) continue;
    droma_trace(TR_INFO, 3, 444, "getRsrcClsAttr: %s answered", a.name);
    if (a.error != nullptr) {
      // The exception carries a copy, because the response keeps its own error object.
      throw DROMAError("DROMA::getRsrcClsAttr", __LINE__, __FILE__, cu_dup_error_1(a.error), droma_trace_component());
    }
    b.count(a.counter) = -1;
  }
}

}  // namespace

// Completes the class record: it rejects unknown or unsuitable classes, submits a query for each
// missing part in one exchange, then sleeps on the bundle until no counter is positive. The
// responses fill the record; this method handles waiting and errors. Failures are thrown to the
// caller, and info may already be set by then.
void DROMA::getRsrcClsAttr(unsigned short classId, ClassInfo*& info, bool controllable) {
  droma_trace(TR_INFO, 2, 439, "DROMA::getRsrcClsAttr() class 0x%x", classId);
  info = getClsInfo(classId);
  if (info == nullptr) {
    droma_trace(TR_INFO, 2, 446, "DROMA::getRsrcClsAttr() exit 1025");
    throwError(105, 56, "DROMA::getRsrcClsAttr", __LINE__, __FILE__, nullptr, static_cast<unsigned>(classId));
  }
  // For the daemon's own classes the record is returned as it stands, before the control-interface
  // check and without any query.
  if (info->isMyClass()) {
    droma_trace(TR_INFO, 2, 446, "DROMA::getRsrcClsAttr() exit 5");
    return;
  }
  // Checked before anything is sent, so a class without a control interface costs no exchange when
  // the caller needs a controllable one.
  if (controllable && (info->getProperties() & MC_RSRC_CLASS_CONTROL_INTERFACE) == 0) {
    droma_trace(TR_INFO, 2, 446, "DROMA::getRsrcClsAttr() exit 1025");
    throwError(103, 54, "DROMA::getRsrcClsAttr", __LINE__, __FILE__, nullptr, info->getClsName());
  }
  if (info->getMgmtType() == MC_RSRC_CLASS_MTYPE_SUBDIVIDED) info->setType(RMC_TYPE_FIXED);
  ExchangePtr ex = RmcExchange::create(context().gpRMACSession);
  // Held from before the first submit, so the counters are complete before an answer can be
  // counted. The wait gives the lock up while it sleeps. Being declared after ex, the lock also
  // goes before the exchange does.
  BundleLock held(*ex->bundle());
  ConditionBundle& b = *ex->bundle();
  try {
    ClassQuery q = submitClassQueries(this, *ex, info);
    RmcExchange::send(ex);
    // If the record was already complete, nothing is outstanding and the body does not run.
    for (int timeouts = 0; anyOutstanding(b);) {
      int rc = b.waitUntil(deadlineIn(30));
      // A time-out counts only while something is still missing. The first and second lead to
      // another 30-second wait and the third ends in die(), so a silent RMC is given about 90
      // seconds. Answers in between do not reset the count.
      if (rc == ETIMEDOUT && anyOutstanding(b)) {
        cu_rel_error_1(pkgError(17, 17, "DROMA::getRsrcClsAttr", __LINE__, __FILE__, nullptr, info->getClsName()));
        if (++timeouts < 3) continue;
        held.release();
        die(this, 4, __LINE__, __FILE__);
      }
      // EINTR is treated as an ordinary wake-up, and so is a time-out by which the last answer had
      // arrived; any other code means the wait itself failed.
      if (rc != 0 && rc != ETIMEDOUT && rc != EINTR) {
        throwError(18, 18, "DROMA::getRsrcClsAttr", __LINE__, __FILE__, nullptr, "pthread_cond_timedwait", rc);
      }
      // Runs after a wake-up even if other answers are due, so an error ends the wait early. An
      // answer that came during a counted time-out stays at 0 and is examined on a later pass.
      examineAnswers(b, q);
    }
  } catch (const qopl_base::CException&) {
    droma_trace(TR_INFO, 2, 446, "DROMA::getRsrcClsAttr() exit 1025");
    throw;
  }
  droma_trace(TR_INFO, 2, 446, "DROMA::getRsrcClsAttr() exit 0");
}

// ---- class control points ----

namespace {

qopl_rmf2v::RMRccp* findOrCreate(ControlClass cls, const char* className, unsigned short classId, DROMA* droma,
                                 const char* what, bool publish = true) {
  // Without a control point framework there is nothing to attach to, and the caller passes the
  // null on to keepClassControlPoint().
  if (droma->context().pRmcp == nullptr) return nullptr;
  ControlPoints& points = *droma->context().controlPoints;
  try {
    // One made only to read (not published) is the caller's own, which it deletes again: never
    // the one the framework serves.
    if (!publish) {
      return points.newClassControlPoint(cls, className, static_cast<rm_object_type>(0), droma->context().pRmcp, droma);
    }
    // An existing control point is reused, which spares building a second one for the same class.
    if (auto* found = points.ofClass(cls, droma->context().pRmcp->findRccpById(classId))) return found;
    // The framework may be making it for a request meanwhile: one of the two is kept.
    return points.ofClass(cls, droma->context().pRmcp->classControlPoint(
                                   className,
                                   [&] {
                                     return points.newClassControlPoint(cls, className, static_cast<rm_object_type>(0),
                                                                        droma->context().pRmcp, droma);
                                   },
                                   publish));
  } catch (const std::bad_alloc&) {
    // Running out of memory becomes an operation error with ENOMEM, and what names the object that
    // was being made.
    throwOperError("DROMA::initRccp", __LINE__, __FILE__, what, ENOMEM);
  }
}

}  // namespace

void DROMA::initRccp() {
  droma_trace(TR_INFO, 2, 475, "DROMA::initRccp() entry");
  if (its_alreadyInitializedRccp) return;
  // Raised before the first control point is made, so a repeated or nested call returns at once.
  its_alreadyInitializedRccp = true;
  ControlPoints& points = *context().controlPoints;
  points.keepClassControlPoint(ControlClass::RESOURCE_GROUP,
                               findOrCreate(ControlClass::RESOURCE_GROUP, "NRV.ResourceGroup", getDROMAclass(LISTRG),
                                            this, "new ResourceGroupRccp"));
  points.keepClassControlPoint(ControlClass::MANAGED_RESOURCE,
                               findOrCreate(ControlClass::MANAGED_RESOURCE, "NRV.ManagedResource",
                                            getDROMAclass(LISTMGDRSRC), this, "new ManagedResourceRccp"));
  points.keepClassControlPoint(ControlClass::MANAGED_RELATIONSHIP,
                               findOrCreate(ControlClass::MANAGED_RELATIONSHIP, "NRV.ManagedRelationship",
                                            getDROMAclass(LISTMGDREL), this, "new ManagedRelationshipRccp"));
  points.keepClassControlPoint(ControlClass::EQUIVALENCY,
                               findOrCreate(ControlClass::EQUIVALENCY, "NRV.Equivalency", getDROMAclass(LISTEQU), this,
                                            "new EquivalencyRccp"));
  // initConfig() deleted its control point for this class if it was made just for reading, so it
  // is made again here for serving.
  initDROMAControlRccp();
  droma_trace(TR_INFO, 2, 476, "DROMA::initRccp() exit");
}

// With publish false the control point is unknown to the framework, and the caller has to delete
// it after use, as initConfig() does.
void DROMA::initDROMAControlRccp(bool publish) {
  droma_trace(TR_INFO, 2, 477, "DROMA::initDROMAControlRccp() entry");
  context().controlPoints->keepClassControlPoint(
      ControlClass::DROMA_CONTROL, findOrCreate(ControlClass::DROMA_CONTROL, "NRV.DROMAControl",
                                                getDROMAclass(LISTDROMACNTRL), this, "new DROMAControlRccp", publish));
  droma_trace(TR_INFO, 2, 478, "DROMA::initDROMAControlRccp() exit");
}
