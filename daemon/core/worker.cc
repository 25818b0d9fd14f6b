#include "daemon/core/worker.h"

#include <errno.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "daemon/core/droma_trace.h"
#include "daemon/core/res_base.h"
#include "platform/cu/env.h"
#include "platform/rmc/rmac.h"

namespace {

time_t nowSeconds() { return static_cast<time_t>(zq::env::wallSeconds()); }

zq::env::MonoTime expiryIn(int seconds) { return zq::env::monoNow() + std::chrono::seconds(std::max(seconds, 0)); }

constexpr auto kWaitInterval = std::chrono::seconds(2);

// Runs one handler; an exception it lets out is traced and the worker goes on with the next
// item (a handler that met a failed registry, for one: the daemon's leave for it is queued behind).
template <class F>
void runHandler(const char* what, int reason, F&& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    droma_trace(TR_ERRORS, 1, 306, "Worker::init() %s of reason %d ended by an exception: %s", what, reason, e.what());
  }
}

// The worker's wait: two seconds of the process clock (a wall-clock deadline, as the condition
// takes it; it converts the deadline to the process clock).
timespec waitDeadline() {
  auto wall = zq::env::wallNow() + kWaitInterval;
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(wall.time_since_epoch()).count();
  timespec t;
  t.tv_sec = static_cast<time_t>(micros / 1000000);
  t.tv_nsec = static_cast<long>(micros % 1000000) * 1000;
  return t;
}

}  // namespace

// ---- work items ----

ResWork::ResWork(ResBase* object, int reason_, workparm_t parm_, workparm_t parm2_)
    : pCallback(object), reason(reason_), parm(parm_), parm2(parm2_) {
  droma_trace(TR_INFO, 3, 301, "ResWork::ResWork() %p reason %d object %p", static_cast<void*>(this),
              reason, static_cast<void*>(object));
}

ResWork::~ResWork() {
  droma_trace(TR_INFO, 3, 302, "ResWork::~ResWork() %p", static_cast<void*>(this));
}

void ResWork::doWork() {
  pCallback->doWork(this);
  decRef(false);
  delete this;
}

void ResWork::decRef(bool locked) { pCallback->decRef(locked); }
void ResWork::upRef(bool locked) { pCallback->upRef(locked, false); }

// ---- timers ----

TimeBlock::TimeBlock(int seconds) : expiry(expiryIn(seconds)) {}

void TimeBlock::setTime(int seconds) { expiry = expiryIn(seconds); }

ResTime::ResTime(int seconds, ResBase* object) : TimeBlock(seconds), pCallback(object) {}

void ResTime::doTime() { pCallback->doTime(this); }
void ResTime::decRef(bool locked) { pCallback->decRef(locked); }
void ResTime::upRef(bool locked) { pCallback->upRef(locked, false); }

// ---- worker ----

Worker::Worker() : qopl_base::CRunnable(0, 0, 1, 0) { start(nullptr); }

Worker::~Worker() {
  its_Work_CV.lock();
  stopping = true;
  its_Work_CV.broadcast();
  its_Work_CV.unlock();
  syncStop();
  // Work never run releases its object's reference; timers belong to their creators.
  for (WorkBlock* work : listWorkQ) {
    work->decRef(false);
    delete work;
  }
}

void Worker::scheduleWork(WorkBlock* work, bool locked) {
  work->upRef(locked);
  its_Work_CV.lock();
  bool wasEmpty = listWorkQ.empty();
  listWorkQ.push_back(work);
  if (wasEmpty) its_Work_CV.signal();
  its_Work_CV.unlock();
}

void Worker::startTimer(TimeBlock* timer, bool locked) {
  timer->upRef(locked);
  its_Work_CV.lock();
  listTimeQ.push_back(timer);
  timerPlaces[timer].push_back(std::prev(listTimeQ.end()));
  its_Work_CV.unlock();
}

bool Worker::findTimer(TimeBlock* timer, TimerPos& at) {
  auto places = timerPlaces.find(timer);
  if (places == timerPlaces.end()) return false;
  at = places->second.front();
  return true;
}

void Worker::eraseTimer(TimerPos at) {
  auto places = timerPlaces.find(*at);
  if (places != timerPlaces.end()) {
    std::vector<TimerPos>& v = places->second;
    v.erase(std::find(v.begin(), v.end(), at));
    if (v.empty()) timerPlaces.erase(places);
  }
  listTimeQ.erase(at);
}

bool Worker::testTimer(TimeBlock* timer, bool lock) {
  its_Work_CV.lock();
  TimerPos at;
  bool found = findTimer(timer, at);
  if (found && lock) timer->locked = true;
  its_Work_CV.unlock();
  return found;
}

void Worker::unLockTimer(TimeBlock* timer) {
  its_Work_CV.lock();
  TimerPos at;
  if (findTimer(timer, at)) timer->locked = false;
  its_Work_CV.unlock();
}

void Worker::cancelTimer(TimeBlock* timer, bool locked) {
  its_Work_CV.lock();
  TimerPos at;
  bool found = findTimer(timer, at);
  if (found) eraseTimer(at);
  its_Work_CV.unlock();
  // Released outside the worker's lock: the last reference may destroy an object whose
  // destructor cancels or tests its other timers.
  if (found) timer->decRef(locked);
}

void* Worker::run(void*) {
  running = true;
  its_Work_CV.lock();
  lastTimerLook = zq::env::monoNow();
  while (!stopping) {
    int rc = 0;
    if (listWorkQ.empty()) {
      timespec deadline = waitDeadline();
      rc = its_Work_CV.timedwait(&deadline);
    }
    if (stopping) break;
    if (rc == ETIMEDOUT) {
      lookAtTimers();
    } else {
      droma_trace(TR_INFO, 4, 303, "Worker::init() waked up by work queue request...");
      processWork();
    }
  }
  its_Work_CV.unlock();
  return nullptr;
}

void Worker::lookAtTimers() {
  lastTimerLook = zq::env::monoNow();
  processTimers();
}

void Worker::processWork() {
  while (!listWorkQ.empty() && !stopping) {
    // While work keeps the wait from timing out, the timers are looked at once every wait
    // interval, ahead of the next item: a steady stream of work does not hold them off.
    if (zq::env::monoNow() - lastTimerLook >= kWaitInterval) {
      lookAtTimers();
      if (listWorkQ.empty() || stopping) break;
    }
    WorkBlock* work = listWorkQ.front();
    listWorkQ.pop_front();
    its_Work_CV.unlock();
    droma_trace(TR_INFO, 3, 304, "Worker::init() calling doWork(), type = %d, reason = %d",
                static_cast<int>(work->getType()), work->getReason());
    runHandler("doWork()", work->getReason(), [work] { work->doWork(); });
    its_Work_CV.lock();
  }
}

void Worker::processTimers() {
  auto it = listTimeQ.begin();
  while (it != listTimeQ.end() && !stopping) {
    TimeBlock* timer = *it;
    if (timer->locked || !timer->due(zq::env::monoNow())) {
      ++it;
      continue;
    }
    eraseTimer(it);
    its_Work_CV.unlock();
    droma_trace(TR_INFO, 3, 305, "Worker::init() timer expired, calling doTime(), reason = %d",
                timer->getReason());
    runHandler("doTime()", timer->getReason(), [timer] { timer->doTime(); });
    its_Work_CV.lock();
    it = listTimeQ.begin();
  }
}

// ---- rate limiter and byte arrays ----

bool IntervalHitter::hit() {
  if (_interval == 0) return true;
  time_t now = nowSeconds();
  if (_start == 0) {
    _start = now;
    return true;
  }
  if (now < _start + _interval) return false;
  _start = now;
  return true;
}

int IntervalHitter::remaining_secs_to_hit() {
  if (_interval == 0 || _start == 0) return 0;
  long left = _interval - static_cast<long>(nowSeconds() - _start);
  return left > 0 ? static_cast<int>(left) : 0;
}

void buf_alloc(char** address, int length, const char*) {
  *address = new char[length > 0 ? length : 1];
}

void buf_free(char* address) { delete[] address; }

// ---- RMC dispatch thread ----

WKThread::~WKThread() {
  if (its_Session != nullptr) its_Session->stopDispatch();
  syncStop();
}

void* WKThread::run(void*) {
  // dispatchAndStay returns only when the session's dispatch is stopped.
  if (its_Session != nullptr) its_Session->dispatchAndStay();
  return nullptr;
}
