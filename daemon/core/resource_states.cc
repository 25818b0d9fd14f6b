// The states RMC reports for a resource (operational, move, operational quorum, health), the
// command timers they settle, the reports they queue for the engine, the resource's timeouts and
// its worker items.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "daemon/core/class_info.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/event_callbacks.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/rmc_exchange.h"
#include "daemon/core/versions.h"
#include "daemon/core/worker.h"
#include "platform/cu/exception.h"

namespace {

constexpr uint32_t kQuorumNotSupported = 65534;
constexpr uint32_t kHealthNotApplicable = 4;
// The error log's entry for a resource the automation gives up ("Resource manager asynchronous
// error."), its text written out.
constexpr int kErrorLogEntry = 9;

const char* nameOf(ResBase* o) { return o && o->getName(true) ? o->getName(true) : ""; }

bool reportsEnabled(const DaemonContext& context) { return DROMA::codeEnabled(context, DROMA_1_2_0_0); }

// Whether the engine queue takes work: a report made while it does not would be dropped unrun.
bool queueTakesWork(const ResBase& object) {
  EngineQueue* queue = object.context().engineQueue;
  return queue != nullptr && queue->enabled();
}

}  // namespace

void Resource::cancelOwnTimer(ResTime*& slot, const char* what) {
  ResTime* timer = slot;
  Worker* worker = context().gpTimerWorkerThread;
  if (timer == nullptr || worker == nullptr) return;
  if (!worker->testTimer(timer, true)) return;  // fired or firing: left alone
  slot = nullptr;
  worker->cancelTimer(timer, true);
  delete timer;
  droma_trace(TR_INFO, 2, 1601, "Resource %p %s timer cancelled", static_cast<void*>(this), what);
}

void Resource::queueReport(ResWork* work) {
  if (work != nullptr) context().engineQueue->enqueue(work, false);
}

// ---- operational state ----

void Resource::setState(rmc_opstate_t state, bool changed) {
  lock();
  const StateTaken taken = takeStateLocked(state, changed);
  unlock();
  finishStateTaken(taken);
}

Resource::StateTaken Resource::takeStateLocked(rmc_opstate_t state, bool changed) {
  droma_trace(TR_INFO, 2, 1602, "Resource::setState() this=%p, current state=%d, new state=%d",
              static_cast<void*>(this), static_cast<int>(ResState), static_cast<int>(state));
  bool forceFailed = false;
  bool settleConstituents = false;
  auto settleOnline = [&] {
    its_PendingTO = its_OnlineSent = its_MaximumTO = its_StartUnsettled = false;
    its_Retries = 0;
    cancelOwnTimer(its_pMaximumTO, "MAXIMUM_TO");
    cancelOwnTimer(its_pOnlineTO, "ONLINE_TO");
    cancelOwnTimer(its_pPendingTO, "PENDING_TO");
  };
  auto settleReset = [&] {
    its_ResetRetries = 0;
    its_ResetSent = false;
    cancelOwnTimer(its_pResetTO, "RESET_TO");
  };
  auto settleOffline = [&] {
    its_OfflineSent = its_StartUnsettled = false;
    // An extra instance of a floating resource that comes back after its stop keeps its count,
    // so that its stops end after the retry count instead of going on for ever; its next start
    // or reset begins the count afresh.
    if (!floatingConstituent()) its_OfflineRetries = 0;
    its_ResetRetries = 0;
    forceFailed = its_FailedSent;
    cancelOwnTimer(its_pOfflineTO, "OFFLINE_TO");
    settleReset();
  };
  auto settleFailed = [&] {
    if (ResClsName != nullptr && std::strncmp(ResClsName, "NRV.Application", 15) == 0) {
      its_PendingTO = its_OnlineSent = false;
    }
    its_FailedSent = its_MaximumTO = false;
    its_Retries = 0;
    cancelOwnTimer(its_pMaximumTO, "MAXIMUM_TO");
    cancelOwnTimer(its_pOnlineTO, "ONLINE_TO");
    cancelOwnTimer(its_pPendingTO, "PENDING_TO");
    settleOffline();
  };
  switch (static_cast<int>(state) & 127) {
    case RMC_OPSTATE_PENDING_ONLINE:
      if (its_pPendingTO == nullptr && its_OnlineSent && its_pOnlineTO != nullptr &&
          context().gpTimerWorkerThread != nullptr &&
          context().gpTimerWorkerThread->testTimer(its_pOnlineTO, true)) {
        uint32_t seconds = itHasOnlineTimeout ? itsTimeOut : (its_pDROMA != nullptr ? its_pDROMA->getTimeout() : 0);
        its_pOnlineTO->setTime(static_cast<int>(seconds));
        context().gpTimerWorkerThread->unLockTimer(its_pOnlineTO);
      }
      cancelOwnTimer(its_pPendingTO, "PENDING_TO");
      its_FailedSent = false;
      its_StartSeen = its_OnlineSent;
      break;
    case RMC_OPSTATE_ONLINE:
      settleOnline();
      its_FailedSent = false;
      settleConstituents = its_pAggr != nullptr && its_pAggr->getType() == RMC_TYPE_FLOATING;
      break;
    case RMC_OPSTATE_INELIGIBLE:
      droma_trace(TR_INFO, 1, 1603, "Resource::setState() RESOURCE= %p INELIGIBLE OpState recieved.",
                  static_cast<void*>(this));
      settleOnline();
      break;
    case RMC_OPSTATE_UNKNOWN:
      if (PriorState != RMC_OPSTATE_UNKNOWN) PriorState = ResState;
      its_priorReject = false;
      settleFailed();
      break;
    case RMC_OPSTATE_FAILED_OFFLINE:
      settleFailed();
      break;
    case RMC_OPSTATE_OFFLINE:
      settleOffline();
      break;
    case RMC_OPSTATE_STUCK_ONLINE:
    case RMC_OPSTATE_PENDING_OFFLINE:
      settleReset();
      break;
    default:
      break;
  }
  ResState = state;
  if (forceFailed) {
    ResState = RMC_OPSTATE_FAILED_OFFLINE;
    droma_trace(TR_INFO, 1, 1604, "Resource::SetState forcing Failed Offline - rmc state=%d, ResState=%d",
                static_cast<int>(state), static_cast<int>(ResState));
  }
  Node* const onNode = ResNode;
  bool nodeKnown = ResType != RMC_TYPE_FIXED || (onNode != nullptr && onNode->isTouched());
  if (ResType == RMC_TYPE_FIXED && onNode != nullptr) {
    // A value that comes while its node is away was kept by RMC from before (a selection made
    // then answers with it): it is not the state the node's managers have once it is back. A
    // change event is the exception: only a manager serving the resource raises one, so the node
    // is back in RMC's view, and its join to this daemon's group is yet to come.
    const node_state_t at = onNode->getState();
    its_StateStale = !changed && (at == NODE_DOWN || at == NODE_GONE);
  }
  droma_trace(TR_INFO, 3, 1605, "Resource::SetState this=%p, itsNode_Touched=%d", static_cast<void*>(this),
              nodeKnown ? 1 : 0);
  StateTaken taken;
  if (its_Touched && nodeKnown && its_pStateWork == nullptr && its_Report && ReportedState != ResState &&
      queueTakesWork(*this)) {
    taken.report = its_pStateWork = new ResWork(this, REPORT_STATE);
  }
  taken.aggregate = settleConstituents ? its_pAggr : nullptr;
  taken.now = ResState;
  return taken;
}

void Resource::finishStateTaken(const StateTaken& taken) {
  queueReport(taken.report);
  if (Resource* aggregate = taken.aggregate) {
    // A floating aggregate online on one node: the commands to its other constituents are over.
    // Each constituent's timers are cancelled under its own lock, after this one's is released.
    // A start still outstanding stays timed: the instance online may be an extra one that reads
    // online because of that very start (a monitor checking what every node shares), and a
    // start left untimed that never comes up would hold its order (and its group) for ever.
    ObjList* constituents = aggregate->getPtr(MBRS, false, false);
    for (void* c : constituents ? *constituents : ObjList()) {
      auto* other = static_cast<Resource*>(c);
      if (other == this) continue;
      other->lock();
      if (other->its_OnlineSent) {
        other->unlock();
        continue;
      }
      other->cancelOwnTimer(other->its_pMaximumTO, "MAXIMUM_TO");
      other->cancelOwnTimer(other->its_pOnlineTO, "ONLINE_TO");
      other->cancelOwnTimer(other->its_pPendingTO, "PENDING_TO");
      other->unlock();
    }
    delete constituents;
  }
  droma_trace(TR_INFO, 2, 1606, "Resource::setState() this=%p state %d%s", static_cast<void*>(this),
              static_cast<int>(taken.now), taken.report != nullptr ? ", reported" : "");
}

// ---- a stale state asked again ----

namespace {

// The questions of stale states: at most Resource::kStaleRereadsInFlight out, the others waiting
// their turn in order. Each entry holds a reference of its resource until its question ends or
// is dropped. A round ends with the daemon's session: answers of an earlier round free no turn.
// Threads: the engine thread adds (a node's join), the dispatch thread ends questions. Whoever
// finds nobody sending sends while a turn is free (a send never waits for its answer); the
// queue and the counts are guarded by mu_, which is never held while sending.
class StaleRereads {
 public:
  static StaleRereads& get() {
    static StaleRereads queue;
    return queue;
  }
  void add(Resource* resource) {
    {
      std::lock_guard<std::mutex> hold(mu_);
      waiting_.push_back(resource);
    }
    sendWhileFree();
  }
  void ended(uint64_t round) {
    {
      std::lock_guard<std::mutex> hold(mu_);
      if (round == round_ && out_ > 0) --out_;
    }
    sendWhileFree();
  }
  void end() {
    std::deque<Resource*> dropped;
    {
      std::lock_guard<std::mutex> hold(mu_);
      dropped.swap(waiting_);
      out_ = 0;
      ++round_;
    }
    for (Resource* r : dropped) r->decRef(false);
  }
  Resource::StaleRereadsForTest counts() {
    std::lock_guard<std::mutex> hold(mu_);
    return {out_, waiting_.size()};
  }

 private:
  void sendWhileFree() {
    {
      std::lock_guard<std::mutex> hold(mu_);
      if (sending_) return;  // the sender looks again before it stops
      sending_ = true;
    }
    for (;;) {
      Resource* next = nullptr;
      uint64_t round = 0;
      {
        std::lock_guard<std::mutex> hold(mu_);
        if (out_ >= Resource::kStaleRereadsInFlight || waiting_.empty()) {
          sending_ = false;
          return;
        }
        next = waiting_.front();
        waiting_.pop_front();
        ++out_;
        round = round_;
      }
      next->askStaleState(round);
    }
  }

  std::mutex mu_;
  std::deque<Resource*> waiting_;
  int out_ = 0;
  uint64_t round_ = 0;
  bool sending_ = false;
};

// The answer to the question of a stale state, read as an event's values; it holds a reference
// of the resource until the exchange is over, and its end frees the question's turn.
class StaleStateAnswer : public RMACQueryResourceResponseV1 {
 public:
  StaleStateAnswer(Resource* resource, uint64_t round) : its_Rsrc(resource), its_Round(round) {}
  ~StaleStateAnswer() override {
    its_Rsrc->decRef(false);
    StaleRereads::get().ended(its_Round);
  }
  StaleStateAnswer(const StaleStateAnswer&) = delete;
  StaleStateAnswer& operator=(const StaleStateAnswer&) = delete;

  void processIndividualResponse(const void* record, unsigned, void*) override {
    const auto* answer = static_cast<const mc_class_query_rsp_1_t*>(record);
    if (answer == nullptr) return;
    if (answer->mc_error.mc_errnum != 0) {
      droma_trace(TR_INFO, 1, 1622, "Resource::rereadStaleState() %s: not answered (0x%x %s), its values follow",
                  nameOf(its_Rsrc), static_cast<unsigned>(answer->mc_error.mc_errnum),
                  answer->mc_error.mc_error_msg != nullptr ? answer->mc_error.mc_error_msg : "");
      return;
    }
    mc_event_2_t values{};
    values.mc_attrs = answer->mc_attrs;
    values.mc_attr_count = answer->mc_attr_count;
    const ResourceEvent v = readResourceEvent(values);
    if (v.hasOpState) its_Rsrc->takeRereadState(static_cast<rmc_opstate_t>(v.opState));
  }

 private:
  Resource* its_Rsrc;
  uint64_t its_Round;
};

}  // namespace

void Resource::rereadStaleState() {
  if (context().gpRMACSession == nullptr || !upRef(false, true)) return;
  StaleRereads::get().add(this);  // holds the reference just taken
}

void Resource::askStaleState(uint64_t round) {
  lock();
  Node* const node = ResNode;
  const bool stale = its_StateStale;
  const bool up = node != nullptr && node->getState() == NODE_UP;
  unlock();
  RMACSessionV1* const session = context().gpRMACSession;
  if (!stale || !up || session == nullptr) {
    droma_trace(TR_INFO, 1, 1623, "Resource::rereadStaleState() %s: not asked: %s", nameOf(this),
                !stale ? "a value came meanwhile" : !up ? "its node left again" : "no session");
    decRef(false);
    StaleRereads::get().ended(round);
    return;
  }
  auto answer = std::make_shared<StaleStateAnswer>(this, round);  // holds the reference
  try {
    ExchangePtr exchange = RmcExchange::create(session);
    const char* names[] = {"OpState"};
    RMACQueryDynamicAttrsRequestV1 request(getRsrcHndl(), names, 1);
    exchange->submit(&request, answer);
    RmcExchange::send(exchange);
    droma_trace(TR_INFO, 1, 1623, "Resource::rereadStaleState() %s: its state asked again", nameOf(this));
  } catch (const qopl_base::CException& e) {
    droma_trace(TR_ERRORS, 1, 1623, "Resource::rereadStaleState() %s: not asked: %s", nameOf(this), e.what());
  }
}

void Resource::endStaleRereads() { StaleRereads::get().end(); }

Resource::StaleRereadsForTest Resource::staleRereadsForTest() { return StaleRereads::get().counts(); }

void Resource::takeRereadState(rmc_opstate_t state) {
  lock();
  const bool stale = its_StateStale;
  Node* const node = ResNode;
  const bool up = node != nullptr && node->getState() == NODE_UP;
  if (rereadCheckedForTest != nullptr) rereadCheckedForTest(this);
  // Taken as a value read now: stale again should its node leave meanwhile.
  StateTaken taken;
  if (stale && up) taken = takeStateLocked(state, false);
  unlock();
  droma_trace(TR_INFO, 1, 1622, "Resource::takeRereadState() %s: state %d%s", nameOf(this), static_cast<int>(state),
              !stale ? ", not taken: a value came since" : !up ? ", not taken: its node left again" : "");
  if (stale && up) finishStateTaken(taken);
}

rmc_opstate_t Resource::getState(bool peek) {
  lock();
  rmc_opstate_t state = ResState;
  if (!peek) {
    // What the engine is told: a stale state is no state.
    if (its_StateStale) state = RMC_OPSTATE_UNKNOWN;
    ReportedState = state;
  }
  // The name is read under the lock that guards its replacement.
  droma_trace(TR_INFO, 3, 1607, "Resource::getState() %s %d%s", nameOf(this), static_cast<int>(state),
              peek ? "" : " (reported)");
  unlock();
  return state;
}

// ---- move, quorum and health states ----

void Resource::setMoveState(zq_movestate_t state, bool set) {
  if (ResType != RMC_TYPE_FLOATING && ResType != RMC_TYPE_CONCURRENT) return;
  lock();
  droma_trace(TR_INFO, 2, 1608, "Resource::setMoveState() %p type %d current %d new %d", static_cast<void*>(this),
              ResType.load(), static_cast<int>(ResMoveState), static_cast<int>(state));
  if (set) ResMoveState = state;
  if (!reportsEnabled(context())) {
    unlock();
    droma_trace(TR_INFO, 2, 1609, "Resource::setMoveState() not reported below 1.2.0.0");
    return;
  }
  ResWork* report = nullptr;
  if (its_Touched && its_pMoveWork == nullptr && ReportedMoveState != ResMoveState && queueTakesWork(*this)) {
    report = its_pMoveWork = new ResWork(this, REPORT_MOVESTATE);
  }
  unlock();
  queueReport(report);
}

zq_movestate_t Resource::getMoveState() {
  if (!reportsEnabled(context())) return ZQ_MOVESTATE_NOTSUPPORTED;
  lock();
  zq_movestate_t state = ResMoveState;
  unlock();
  return state;
}

void Resource::setReportedValue(uint32_t& field, ResWork*& slot, unsigned int value, bool set, const ReportTexts& t) {
  lock();  // the value and its work slot are traced as the engine thread leaves them
  droma_trace(TR_INFO, 2, 1610, "Resource::set%s() %p current %u new %u touched %d work %p report %d", t.what,
              static_cast<void*>(this), field, value, its_Touched ? 1 : 0, static_cast<void*>(slot), its_Report ? 1 : 0);
  if (set) field = value;
  if (!reportsEnabled(context())) {
    unlock();
    droma_trace(TR_INFO, 2, 1611, "%s", t.notReported);
    return;
  }
  droma_trace(TR_INFO, 2, 1612, t.reporting, set ? 0 : 1);
  // These reports do not wait for an earlier one.
  ResWork* report = nullptr;
  if (its_Touched && its_Report && queueTakesWork(*this)) report = slot = new ResWork(this, t.reason);
  unlock();
  queueReport(report);
}

void Resource::setOpQuorumState(unsigned int state, bool set) {
  static const ReportTexts texts{"OpQuorumState", "Reporting resource based operational quorum. set_only=%d",
                                 "Resource based operational quorum not reported because of co-existence concerns",
                                 REPORT_RSRC_OPQUORUM_STATE};
  setReportedValue(ResBasedOpQuorumState, its_pRBOQWork, state, set, texts);
}

void Resource::setHealthState(unsigned int state, bool set) {
  static const ReportTexts texts{"HealthState", "Reporting health state. set_only=%d",
                                 "Health state not reported because of co-existence concerns", REPORT_RSRC_HEALTH_STATE};
  setReportedValue(ResHealthState, its_pHealthWork, state, set, texts);
}

unsigned int Resource::getOpQuorumState() {
  lock();
  unsigned int state = reportsEnabled(context()) ? ResBasedOpQuorumState : kQuorumNotSupported;
  unlock();
  return state;
}

unsigned int Resource::getHealthState() {
  lock();
  unsigned int state = reportsEnabled(context()) ? ResHealthState : kHealthNotApplicable;
  unlock();
  return state;
}

// ---- timeouts ----

void Resource::initTimeoutValues(unsigned int start, unsigned int period, unsigned int monitor, unsigned int stop,
                                 unsigned int reset) {
  char name[19];
  std::snprintf(name, sizeof name, "%s", isInitialized(this) ? nameText() : "-UNKNOWN-");
  droma_trace(TR_INFO, 2, 1616, "Resource::initTimeOutValue of %s, startTO %u monitorTO %u stopTO %u resetTO %u",
              name, start, monitor, stop, reset);
  if (monitor > 25) setRegistrationTO(monitor + 5);
  unsigned int online = std::max({start, period, monitor});
  unsigned int offline = std::max({period, stop, monitor});
  unsigned int resetAll = std::max({period, reset, monitor});
  if (online != 0) setOnlineTO(online + 5);
  if (offline != 0) setOfflineTO(offline + 5);
  if (resetAll != 0) setResetTO(resetAll + 5);
}

void Resource::setOnlineTO(unsigned int seconds) {
  lock();
  itsTimeOut = itsPendingTO = seconds;
  itHasOnlineTimeout = true;
  unlock();
}

void Resource::setOfflineTO(unsigned int seconds) {
  lock();
  itsOfflineTO = seconds;
  itHasOfflineTimeout = true;
  unlock();
}

void Resource::setResetTO(unsigned int seconds) {
  lock();
  itsResetTO = seconds;
  itHasResetTimeout = true;
  unlock();
}

void Resource::setRegistrationTO(unsigned int seconds) {
  lock();
  itsRegistrationTimeOut = seconds;
  unlock();
  droma_trace(TR_INFO, 2, 1617, "Resource::setRegistration TimeOut to %u", seconds);
}

unsigned int Resource::getRegistrationTO() {
  lock();
  unsigned int seconds = std::max(itsRegistrationTimeOut, 30u);
  unlock();
  return seconds;
}

// ---- worker items ----

// Marks the unlocked trees changed and tells the engine of them through the queue of context;
// releases every reference (selection_callbacks.cc).
void informUnlockedTrees(DaemonContext& context, ObjList& trees);

std::string Resource::aggregateSelect() {
  // The handle's words go in as 32-bit values, so the text is the same on every platform.
  char select[160];
  std::snprintf(select, sizeof select,
                "AggregateResource==\"0x%4.4lx 0x%4.4lx 0x%8.8lx 0x%8.8lx 0x%8.8lx 0x%8.8lx\"",
                static_cast<unsigned long>(rsrcHndl.header[0]), static_cast<unsigned long>(rsrcHndl.header[1]),
                static_cast<unsigned long>(rsrcHndl.word[0]), static_cast<unsigned long>(rsrcHndl.word[1]),
                static_cast<unsigned long>(rsrcHndl.word[2]), static_cast<unsigned long>(rsrcHndl.word[3]));
  return select;
}

bool Resource::beginConstituents() {
  setConstituentsDue(false);
  // An aggregate without constituents keeps its unit until the registration has returned, by
  // when the first values of every constituent that matched have come (they precede the answers
  // to its later registrations); one with constituents already is not made invalid again.
  lock();
  its_ConstituentsRegistering = its_MbrCnt == 0;
  const bool held = its_ConstituentsRegistering;
  unlock();
  droma_trace(TR_INFO, 1, 1619, "Resource::doWork() constituents of %s: %s", nameOf(this), aggregateSelect().c_str());
  return held;
}

void Resource::constituentsRegistered(bool held, const qopl_base::CException* error) {
  if (error != nullptr) {
    droma_trace(TR_ERRORS, 1, 1620, "Resource::doWork() constituents of %s not registered: %s", nameOf(this),
                error->what());
    // Due: the registration retry registers them again (its unit without constituents stays).
    // Otherwise the next setType schedules the registration again.
    if (constituentsDue() && its_pDROMA != nullptr) {
      its_pDROMA->scheduleRegistrationRetry();
    } else {
      clearConstInfo();
    }
  }
  if (!held) return;
  lock();
  its_ConstituentsRegistering = false;
  unlock();
  // Given up (no constituent information): the unit stays, as for an aggregate not registered.
  if (!hasConstInfo() || !syncConstituentUnit()) return;
  ObjList trees;
  getTrees(trees, nullptr);
  informUnlockedTrees(context(), trees);
}

void Resource::registerConstituents() {
  const bool held = beginConstituents();
  std::string select = aggregateSelect();
  try {
    if (its_pDROMA != nullptr) its_pDROMA->regRsrcListBySlct(select.c_str(), ResClsName, this, true);
  } catch (const qopl_base::CException& e) {
    constituentsRegistered(held, &e);
    return;
  }
  constituentsRegistered(held, nullptr);
}

void Resource::doWork(ResWork* work) {
  int reason = work != nullptr ? work->reason : -1;
  droma_trace(TR_INFO, 2, 1618, "Resource::doWork() %s reason %d", nameOf(this), reason);
  if (reason == AGGREGATE_RSRC) {
    // Sent ahead with the other aggregates' selections; the worker takes the answers as they come.
    if (its_pDROMA != nullptr) {
      its_pDROMA->registerConstituentsAhead(this);
    } else {
      registerConstituents();
    }
  } else if (reason == RESET_SUBSCRIBER_EVENTBIT) {
    droma_trace(TR_INFO, 2, 1621, "Resource::doWork - Calling resetSubscriberInitBit");
    resetSubscriberInitBit();
  }
}

std::string Resource::refusedWith() {
  lock();
  std::string said = its_RefusedWith;
  unlock();
  return said;
}

// ---- a floating resource online on more than one node ----

bool Resource::floatingConstituent() const { return its_pAggr != nullptr && its_pAggr->getType() == RMC_TYPE_FLOATING; }

void Resource::logExtraInstanceGivenUp(int stops) {
  lock();
  Resource* aggregate = floatingConstituent() ? its_pAggr : nullptr;
  const std::string name = nameOf(this), here = nameOf(ResNode.load());  // names change under the lock
  unlock();
  if (aggregate == nullptr) return;
  std::string nodes;
  ObjList* constituents = aggregate->getPtr(MBRS, false, false);
  for (void* entry : constituents != nullptr ? *constituents : ObjList()) {
    auto* c = static_cast<Resource*>(entry);
    if (c == nullptr) continue;
    const int s = static_cast<int>(c->getState(true)) & 127;
    if (s != RMC_OPSTATE_ONLINE && s != RMC_OPSTATE_PENDING_ONLINE && s != RMC_OPSTATE_STUCK_ONLINE &&
        s != RMC_OPSTATE_PENDING_OFFLINE) {
      continue;
    }
    Node* node = c->getNode();
    nodes += (nodes.empty() ? "" : ", ") + std::string(nameOf(node));
  }
  delete constituents;
  droma_trace(TR_ERRORS, 1, 1630, "Resource::logExtraInstanceGivenUp() %s on node %s: online on %s, given up after %d stops",
              name.c_str(), here.c_str(), nodes.c_str(), stops);
  log_message(kErrorLogEntry, __FILE__, __LINE__, "1", 1, nullptr, 0, nullptr,
              "The floating resource %s is online on more than one node (%s): its instance on node %s came back "
              "online after each of its %d stops and is given up as failed; reset it once its monitor is mended.",
              name.c_str(), nodes.c_str(), here.c_str(), stops);
}

// ---- tests ----

Resource::MarksForTest Resource::marksForTest() {
  lock();
  MarksForTest m{its_OnlineSent, its_MaximumTO, its_PendingTO, its_OfflineSent, its_ResetSent, its_FailedSent,
                 its_Retries,    its_OfflineRetries, its_ResetRetries};
  unlock();
  return m;
}

void Resource::setMarksForTest(const MarksForTest& m) {
  lock();
  its_OnlineSent = m.onlineSent;
  its_MaximumTO = m.maximumTO;
  its_PendingTO = m.pendingTO;
  its_OfflineSent = m.offlineSent;
  its_ResetSent = m.resetSent;
  its_FailedSent = m.failedSent;
  its_Retries = m.retries;
  its_OfflineRetries = m.offlineRetries;
  its_ResetRetries = m.resetRetries;
  unlock();
}

ResTime*& Resource::timerForTest(RESOURCE_TO kind) {
  switch (kind) {
    case MAXIMUM_TO: return its_pMaximumTO;
    case ONLINE_TO: return its_pOnlineTO;
    case PENDING_TO: return its_pPendingTO;
    case OFFLINE_TO: return its_pOfflineTO;
    case UNREACHABLE_TO: return its_pUnreachableTO;
    default: return its_pResetTO;
  }
}

Resource::TimeoutsForTest Resource::timeoutsForTest() {
  lock();
  TimeoutsForTest t{itHasOnlineTimeout ? itsTimeOut : 0, itsPendingTO, itHasOfflineTimeout ? itsOfflineTO : 0,
                    itHasResetTimeout ? itsResetTO : 0, itsRegistrationTimeOut};
  unlock();
  return t;
}
