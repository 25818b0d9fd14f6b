/*
 * Carries a request group from creation to release. RmcExchange::create opens the group, submit
 * adds requests with their response objects, and send hands it to the session with a CompCB that
 * shares ownership of the exchange. The asking thread waits in awaitAnswers while answers change
 * the bundle's counters under its lock; CompCB runs the responses, finishes the group and releases
 * the event callbacks given up meanwhile. The remaining code builds deadlines, replaces the
 * session with its dispatch thread and starts command delivery.
 */
#include "daemon/core/rmc_exchange.h"

#include <errno.h>

#include <chrono>
#include <cstring>
#include <new>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/oper_error.h"
#include "daemon/core/resource.h"
#include "daemon/core/tavelun_rmcp.h"
#include "daemon/core/worker.h"
#include "platform/cu/env.h"

// ---- bundle and time ----

ConditionBundle::ConditionBundle() { std::memset(aValue, 0, sizeof(aValue)); }

int ConditionBundle::waitUntil(const timespec& deadline) { return aSync.timedwait(&deadline); }

// Signals in both modes, so a waiter rechecks its counters after an answer. Counting down suits
// one answer per awaited item, for example 3, 2, 1, 0; toZero suits a single answer that settles
// the whole counter, and repeating it cannot drive the value negative.
void ConditionBundle::answer(int index, bool toZero) {
  if (toZero) {
    count(index) = 0;
  } else {
    --count(index);
  }
  signal();
}

void getCurrentTime(timespec* now) {
  auto since = zq::env::wallNow().time_since_epoch();
  // For example, 1,500,250 microseconds become 1 second and 500,250,000 nanoseconds, so tv_nsec
  // stays below one billion as a timespec requires.
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  now->tv_sec = static_cast<time_t>(micros / 1000000);
  now->tv_nsec = static_cast<long>(micros % 1000000) * 1000;
}

WaitEnd awaitAnswers(ConditionBundle& b, const timespec& deadline, int tracePoint) {
  for (;;) {
    // A refusal is tested first, so it wins even when nothing is outstanding any more. Both tests
    // precede the wait, because answers may have come before the caller got here and their signal
    // is not repeated.
    if (b.count(BUNDLE_REFUSED) > 0) return WaitEnd::REFUSED;
    if (b.count(BUNDLE_OUTSTANDING) <= 0) return WaitEnd::ANSWERED;
    int rc = b.waitUntil(deadline);
    // The last answer can arrive just as the deadline expires. The lock is held again when the
    // wait returns, so the counters are reread and a finished or refused exchange is not reported
    // as a time-out.
    if (rc == ETIMEDOUT && b.count(BUNDLE_OUTSTANDING) > 0 && b.count(BUNDLE_REFUSED) == 0) return WaitEnd::TIMED_OUT;
    if (rc != 0 && rc != ETIMEDOUT && rc != EINTR) {
      throwError(18, 18, "awaitAnswers", __LINE__, __FILE__, nullptr, "pthread_cond_timedwait", rc);
    }
    droma_trace(TR_INFO, 3, tracePoint, "wait for answers of bundle %p: %d outstanding", static_cast<void*>(&b),
                b.count(BUNDLE_OUTSTANDING));
  }
}

timespec deadlineIn(int seconds) {
  timespec t;
  getCurrentTime(&t);
  t.tv_sec += seconds;
  return t;
}

cu_error_t* pkgCallError(const char* function, unsigned line, const char* call, int code) {
  return pkgError(18, 18, function, line, __FILE__, nullptr, call, code);
}

// ---- completion callback ----

CompCB::CompCB(bool finishGroup, ExchangePtr exchange)
    : _finishGroup(finishGroup), its_Exchange(std::move(exchange)) {}

CompCB::~CompCB() { droma_trace(TR_INFO, 3, 1372, "CompCB::~CompCB() %p", static_cast<void*>(this)); }

int CompCB::handleCallback(RMACResponseBaseV1*) {
  RMACCommandGroupV1* group = its_Exchange->group();
  // The responses run first, so that releaseAbandoned below finds their registration answers
  // already noted.
  group->processResponse();
  if (_finishGroup) its_Exchange->session()->finishedCommandGroup(group->getIndex(), true);
  its_Exchange->releaseAbandoned();
  droma_trace(TR_INFO, 3, 1373, "CompCB::handleCallback() group %d finished", group->getIndex());
  // Drops this callback's reference to the exchange, which may destroy the exchange and its group;
  // neither may be used after this line.
  delete this;
  return 0;
}

// ---- exchange ----

std::atomic<int> RmcExchange::sLive{0};

RmcExchange::RmcExchange(RMACSessionV1* session, std::unique_ptr<RMACCommandGroupV1> group, BundlePtr bundle)
    : its_Session(session),
      its_Group(std::move(group)),
      its_Bundle(bundle != nullptr ? std::move(bundle) : std::make_shared<ConditionBundle>()) {
  ++sLive;
}

RmcExchange::~RmcExchange() {
  // Left only when the group never went out: no registration of theirs exists.
  for (const Abandoned& a : its_Abandoned) delete a.callback;
  --sLive;
  droma_trace(TR_INFO, 4, 1374, "RmcExchange::~RmcExchange() group %d", its_Group ? its_Group->getIndex() : -1);
}

ExchangePtr RmcExchange::create(RMACSessionV1* session, BundlePtr bundle) {
  if (session == nullptr) throwError(18, 18, "RmcExchange::create", __LINE__, __FILE__, nullptr, "new RMACCommandGroup", EINVAL);
  std::unique_ptr<RMACCommandGroupV1> group(new (std::nothrow) RMACCommandGroupV1(session, MC_CMD_GRP_OPTS_NONE));
  if (!group) throwError(18, 18, "RmcExchange::create", __LINE__, __FILE__, nullptr, "new RMACCommandGroup", ENOMEM);
  return ExchangePtr(new RmcExchange(session, std::move(group), std::move(bundle)));
}

void RmcExchange::submit(RMACRequestRootV1* request, std::shared_ptr<RMACResponseBaseV1> response) {
  // The session gets a bare pointer, so the shared reference stored next is what keeps the
  // response alive once the asking thread has gone. That list also decides whether send treats the
  // group as empty.
  its_Session->submitRequest(its_Group->getIndex(), request, response.get());
  its_Responses.push_back(std::move(response));
}

bool RmcExchange::send(const ExchangePtr& self) {
  RMACCommandGroupV1* group = self->group();
  if (self->empty()) {
    self->its_Session->finishedCommandGroup(group->getIndex(), true);
    droma_trace(TR_INFO, 3, 1375, "RmcExchange::send() group %d has no request: released unsent", group->getIndex());
    return false;
  }
  auto* completion = new (std::nothrow) CompCB(true, self);
  if (completion == nullptr) throwError(18, 18, "RmcExchange::send", __LINE__, __FILE__, nullptr, "new CompCB", ENOMEM);
  if (int rc = self->its_Session->sendCommandGroup(group->getIndex(), completion); rc != 0) {
    delete completion;  // the group did not go: nothing will call it
    throwError(18, 18, "RmcExchange::send", __LINE__, __FILE__, nullptr, "sendCommandGroup", rc);
  }
  return true;
}

bool RmcExchange::releaseIfAnswered(const Abandoned& a) {
  RegistrationAnswer answer;
  if (auto* r = dynamic_cast<RegistrationResponse*>(a.response.get())) answer = r->registration();
  // A missing response means there is no answer to wait for. A response that has not noted its
  // answer, or is not a RegistrationResponse, leaves the decision to the caller.
  if (a.response && !answer.answered) return false;
  if (answer.id != 0) {
    // The registration was accepted: it ends before its callback goes.
    RMACUnregEventRequestV1 request(answer.id);
    RMACUnregEventResponseV1 response;
    its_Session->submitRequest(&request, &response);
  }
  droma_trace(TR_INFO, 3, 1376, "RmcExchange: abandoned callback %p released (registration %llu)",
              static_cast<void*>(a.callback), static_cast<unsigned long long>(answer.id));
  delete a.callback;
  return true;
}

void RmcExchange::abandon(RMACEventCallbackV1* callback, std::shared_ptr<RMACRegistrationResponseV1> response) {
  if (callback == nullptr) return;
  Abandoned a{callback, std::move(response)};
  // Decided under the lock the completion takes: either the completion releases it, or it is
  // released here, answered or after the completion already ran.
  its_AbandonLock.lock();
  bool now = its_Finished;
  if (!now) {
    auto* r = dynamic_cast<RegistrationResponse*>(a.response.get());
    now = a.response == nullptr || (r != nullptr && r->registration().answered);
  }
  if (!now) its_Abandoned.push_back(a);
  its_AbandonLock.unlock();
  // Runs after the unlock, because ending a registration is a request to the session and would
  // otherwise keep the completion waiting for this lock.
  if (now && !releaseIfAnswered(a)) delete a.callback;  // the group finished without its answer
}

void RmcExchange::releaseAbandoned() {
  its_AbandonLock.lock();
  // Set in the same locked section as the swap, so a later abandon sees the flag and releases its
  // own callback instead of adding it to a list that is not read again.
  its_Finished = true;
  std::vector<Abandoned> pending;
  pending.swap(its_Abandoned);
  its_AbandonLock.unlock();
  for (const Abandoned& a : pending) {
    if (!releaseIfAnswered(a)) {
      // No answer although the group finished (the session was lost): nothing can call it.
      delete a.callback;
    }
  }
}

// ---- session ----

RMACSessionV1* newDaemonSession() {
  return new RMACSessionV1(RMAC_TRACE_LEVEL_FYI, nullptr, 0, MC_SESSION_OPTS_SR_SCOPE);
}

WKThread* reestablishSession(DaemonContext& context, WKThread* oldThread) {
  RMACSessionV1* old = context.gpRMACSession;
  context.gpRMACSession = nullptr;
  // The thread's dispatch ends with its session's; then the thread is joined.
  delete oldThread;
  delete old;
  // Its questions of stale states went with it: those waiting their turn are dropped.
  Resource::endStaleRereads();
  context.gpRMACSession = newDaemonSession();
  auto* thread = new WKThread(context.gpRMACSession);
  thread->start(context.gpRMACSession);
  droma_trace(TR_INFO, 1, 1377, "reestablishSession() new session %p, thread %p",
              static_cast<void*>(context.gpRMACSession), static_cast<void*>(thread));
  return thread;
}

// ---- command thread ----

void DROMA::createCmdThread() {
  its_CmdThreadStart.lock();
  // The flag is tested and set under the lock, so simultaneous callers start delivery only once.
  if (!its_CmdThread) {
    if (context().pRmcp != nullptr) context().pRmcp->start();
    droma_trace(TR_INFO, 1, 1026, "DROMA::createCmdThread() command delivery started");
    its_CmdThread = true;
  }
  its_CmdThreadStart.unlock();
}
