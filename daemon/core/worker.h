// The daemon-wide worker thread with its work items and timers, plus a rate limiter and two
// byte-array helpers.
//
// Any thread hands the worker a work item (scheduleWork) or a timer record (startTimer). The
// worker runs work items in arrival order and fires the timers whose expiry has come, in the
// order they were started, whenever a wait of at most two seconds ends without work and, while
// work keeps coming, at least once every two seconds (before the queued work). Expiries are
// measured on the process clock's monotonic time, which ZQ_TIME_SCALE shortens and a manual
// clock moves. It never holds its own lock while a handler runs, so handlers may schedule work and start, test, unlock
// or cancel timers. Items bound to a resource-model object (ResWork, ResTime) keep the object
// alive through its reference count while they are queued.
// Threads: every operation of Worker may be called from any thread.
// Invariants: a work item belongs to the worker from scheduleWork until its doWork ends; a timer
// record always belongs to its creator and is never deleted by the worker.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "daemon/core/qel_mutex.h"
#include "platform/cu/env.h"
#include "platform/cu/runnable.h"

class ResBase;
class RMACSessionV1;

// One word of a work item or timer: a number or a pointer, by reason.
typedef intptr_t workparm_t;

enum WORK_TYPE { RESWORK_TYPE = 1, UPDWORK_TYPE = 2 };

class WorkBlock {
 public:
  virtual ~WorkBlock() = default;
  virtual void doWork() {}
  // Releases the reference taken when queued; locked: the caller holds the bound object's lock.
  virtual void decRef(bool locked) {}
  // Takes a reference when queued.
  virtual void upRef(bool locked) {}
  virtual int getReason() = 0;
  virtual WORK_TYPE getType() = 0;
};

// A work item bound to a model object; consumed by being run (doWork deletes it).
class ResWork : public WorkBlock {
 public:
  ResWork(ResBase* object, int reason, workparm_t parm = 0, workparm_t parm2 = 0);
  ~ResWork() override;

  void doWork() override;
  void decRef(bool locked) override;
  void upRef(bool locked) override;
  int getReason() override { return reason; }
  WORK_TYPE getType() override { return RESWORK_TYPE; }

  ResBase* pCallback;
  int reason;
  workparm_t parm;
  workparm_t parm2;
  workparm_t parm3 = 0;
};

class TimeBlock {
 public:
  // Expiry = now + seconds (negative counts as 0), not locked.
  explicit TimeBlock(int seconds);
  virtual ~TimeBlock() = default;

  virtual void doTime() {}
  virtual void decRef(bool locked) {}
  virtual void upRef(bool locked) {}
  virtual int getReason() = 0;

  // Expiry = now + seconds (negative counts as 0); locked unchanged.
  void setTime(int seconds);

  // Whether the expiry has come at now.
  bool due(zq::env::MonoTime now) const { return expiry <= now; }

  bool locked = false;        // guarded by the worker's lock while the timer is started
  zq::env::MonoTime expiry;   // monotonic time of the process clock
};

// A timer bound to a model object. Firing calls the object's doTime, which releases the
// reference that startTimer took.
class ResTime : public TimeBlock {
 public:
  ResTime(int seconds, ResBase* object);

  void doTime() override;
  void decRef(bool locked) override;
  void upRef(bool locked) override;
  int getReason() override { return reason; }

  ResBase* pCallback;
  int reason = 0;
  workparm_t parm = 0;
};

class Worker : public qopl_base::CRunnable {
 public:
  // Creates the lists and starts the thread.
  Worker();
  // Only tests end a worker: stops the thread after the handler running now.
  ~Worker() override;

  bool isRunning() const { return running; }
  void scheduleWork(WorkBlock* work, bool locked);
  // The worker is not woken: the timer is seen at its next look at the timers.
  void startTimer(TimeBlock* timer, bool locked);
  // Whether the timer is started; with lock, it is kept from firing until unLockTimer.
  bool testTimer(TimeBlock* timer, bool lock);
  void unLockTimer(TimeBlock* timer);
  // Takes a started timer off the list and releases its reference; a timer that is not in the
  // list (never started, fired, firing now) is left alone.
  void cancelTimer(TimeBlock* timer, bool locked);

  void* run(void* argument) override;

 private:
  void processWork();    // its_Work_CV held
  void processTimers();  // its_Work_CV held
  void lookAtTimers();   // its_Work_CV held: processTimers, noting when
  using TimerPos = std::list<TimeBlock*>::iterator;
  // The first place of timer in listTimeQ (its_Work_CV held); false when it is not started.
  bool findTimer(TimeBlock* timer, TimerPos& at);
  void eraseTimer(TimerPos at);  // its_Work_CV held

  std::atomic<bool> running{false};
  bool stopping = false;
  std::list<TimeBlock*> listTimeQ;  // in the order started
  // Where each started timer stands in listTimeQ, in the order started (one started twice stands
  // there twice): a test or cancel among the thousands of timers of a large policy's resources
  // does not walk them all.
  std::unordered_map<TimeBlock*, std::vector<TimerPos>> timerPlaces;
  zq::env::MonoTime lastTimerLook{};  // its_Work_CV
  std::list<WorkBlock*> listWorkQ;
  Qel_Synchronize its_Work_CV;
};

// A rate limiter: hit() is true at most once per interval seconds (interval 0: always).
class IntervalHitter {
 public:
  explicit IntervalHitter(int interval) : _interval(interval) {}
  bool hit();
  int remaining_secs_to_hit();

 private:
  int _interval;
  time_t _start = 0;
};

// A new byte array of length bytes in *address; caller names the user (not used further).
void buf_alloc(char** address, int length, const char* caller);
// Releases such an array; null is allowed.
void buf_free(char* address);

// The dispatch thread of an RMC session: runs the session's callbacks (events, registration
// responses, command completions) for the life of the process.
class WKThread : public qopl_base::CRunnable {
 public:
  explicit WKThread(RMACSessionV1* session) : CRunnable(0, 0, 1, 0), its_Session(session) {}
  // Only tests end it: the session's dispatch is stopped first.
  ~WKThread() override;
  void* run(void*) override;

 private:
  RMACSessionV1* its_Session;
};
