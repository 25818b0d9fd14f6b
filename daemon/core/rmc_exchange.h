// The one pattern of every RMC exchange of the daemon: a command group on the daemon's session,
// requests with their response objects, a completion callback, and a bounded wait of the asking
// thread on a condition bundle whose counters the answers count down.
//
// Ownership: the bundle and the exchange (command group and response objects) are shared. The
// asking thread holds them while it waits; the completion callback holds the exchange until RMC
// has finished the group; event callbacks hold the bundle. So an answer that arrives after the
// asking thread gave up (a time-out) still finds every object it touches alive.
// Threads: an exchange is built and sent by one thread; its response objects and the completion
// callback run on the session's dispatch thread. The bundle's counters are read and written only
// with the bundle locked.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "daemon/core/qel_mutex.h"
#include "platform/cu/cu_error.h"
#include "platform/cu/cu_value.h"
#include "platform/rmc/rmac.h"

class WKThread;
struct DaemonContext;

// What a waiting caller and the answers of one exchange share: the mutex with its condition and
// ten values, whose signed 32-bit members count the answers still awaited.
struct ConditionBundle {
  ConditionBundle();
  int32_t& count(int index) { return aValue[index].val_int32; }
  void lock() { aSync.lock(); }
  void unlock() { aSync.unlock(); }
  void signal() { aSync.signal(); }
  // Waits (locked) until signalled or the deadline passes: 0, ETIMEDOUT, or another code.
  int waitUntil(const timespec& deadline);
  // Counts answer index down (or, with toZero, sets it to 0) and signals; the caller holds the
  // lock.
  void answer(int index, bool toZero = false);

  Qel_Synchronize aSync;
  zq_value_t aValue[10];
};
using BundlePtr = std::shared_ptr<ConditionBundle>;

// Holds a bundle's lock and gives it back on every way out (a time-out's stop included).
class BundleLock {
 public:
  explicit BundleLock(ConditionBundle& b) : b_(b) { b_.lock(); }
  ~BundleLock() { release(); }
  BundleLock(const BundleLock&) = delete;
  BundleLock& operator=(const BundleLock&) = delete;
  void release() {
    if (held_) b_.unlock();
    held_ = false;
  }

 private:
  ConditionBundle& b_;
  bool held_ = true;
};

// The bundle values of the registrations and validations: the answers still awaited (responses
// and first events) and the registrations RMC refused.
constexpr int BUNDLE_OUTSTANDING = 0;
constexpr int BUNDLE_REFUSED = 1;

enum class WaitEnd { ANSWERED, TIMED_OUT, REFUSED };
// The one wait of the exchanges: with the bundle locked, until no answer is outstanding, a
// refusal is counted or the deadline passes (fixed before the first wait; wake-ups do not extend
// it). Each wake-up is traced at tracePoint; a wait failure other than an interruption raises
// error 18 naming pthread_cond_timedwait.
WaitEnd awaitAnswers(ConditionBundle& bundle, const timespec& deadline, int tracePoint);

// The time of day; deadlines of every wait are built from it.
void getCurrentTime(timespec* now);
// now + seconds.
timespec deadlineIn(int seconds);

class RmcExchange;
using ExchangePtr = std::shared_ptr<RmcExchange>;

// The completion callback of a command group: runs every response of the group, finishes the
// group when asked to, and deletes itself (releasing what it held of the exchange).
class CompCB : public RMACCompletionCallbackV1 {
 public:
  CompCB(bool finishGroup, ExchangePtr exchange);
  ~CompCB() override;
  int handleCallback(RMACResponseBaseV1* response) override;

 private:
  bool _finishGroup;
  ExchangePtr its_Exchange;
};

// One command group with its response objects and bundle.
class RmcExchange {
 public:
  // Creates the group on session and a bundle (or with the bundle given, shared with other
  // exchanges); raises the daemon's error 18 on failure.
  static ExchangePtr create(RMACSessionV1* session, BundlePtr bundle = nullptr);
  ~RmcExchange();
  RmcExchange(const RmcExchange&) = delete;
  RmcExchange& operator=(const RmcExchange&) = delete;

  RMACSessionV1* session() { return its_Session; }
  RMACCommandGroupV1* group() { return its_Group.get(); }
  const BundlePtr& bundle() { return its_Bundle; }
  // Submits a request (the session copies it) with its response object, which the exchange keeps
  // alive until the group is finished.
  void submit(RMACRequestRootV1* request, std::shared_ptr<RMACResponseBaseV1> response);
  bool empty() const { return its_Responses.empty(); }
  // Sends the group with a completion callback holding self. A group without requests is given
  // back unsent (false).
  static bool send(const ExchangePtr& self);
  // An event callback whose registration the caller gave up: destroyed once RMC can no longer
  // call it (at once when its registration answer is known, else by the completion callback).
  void abandon(RMACEventCallbackV1* callback, std::shared_ptr<RMACRegistrationResponseV1> response);
  // Runs by the completion callback: releases the abandoned callbacks.
  void releaseAbandoned();
  // The exchanges alive (waited for by the asking thread or by RMC's answers).
  static int liveForTest() { return sLive.load(); }

 private:
  RmcExchange(RMACSessionV1* session, std::unique_ptr<RMACCommandGroupV1> group, BundlePtr bundle);
  struct Abandoned {
    RMACEventCallbackV1* callback;
    std::shared_ptr<RMACRegistrationResponseV1> response;
  };
  // Ends one registration and destroys its callback; false when its answer has not come yet.
  bool releaseIfAnswered(const Abandoned& a);

  RMACSessionV1* its_Session;
  std::unique_ptr<RMACCommandGroupV1> its_Group;
  BundlePtr its_Bundle;
  std::vector<std::shared_ptr<RMACResponseBaseV1>> its_Responses;
  Qel_Mutex its_AbandonLock;
  std::vector<Abandoned> its_Abandoned;  // its_AbandonLock
  bool its_Finished = false;             // its_AbandonLock: the completion released them
  static std::atomic<int> sLive;
};

// Whether a registration response holds its answer, the id RMC gave (0 when refused) and the
// error number of a refusal (0 when accepted).
struct RegistrationAnswer {
  bool answered = false;
  uint64_t id = 0;
  int32_t refusal = 0;
};

// A registration response that tells whether its answer came and which id it carries; every
// registration response of the daemon derives from it. The answer may be read on any thread:
// the id is published before the answered mark.
class RegistrationResponse : public RMACRegistrationResponseV1 {
 public:
  RegistrationAnswer registration() const {
    RegistrationAnswer a;
    a.answered = its_Answered.load(std::memory_order_acquire);
    if (a.answered) {
      a.id = its_Id.load(std::memory_order_relaxed);
      a.refusal = its_Refusal.load(std::memory_order_relaxed);
    }
    return a;
  }

 protected:
  void noteAnswer(uint64_t id, int32_t refusal = 0) {
    its_Id.store(id, std::memory_order_relaxed);
    its_Refusal.store(refusal, std::memory_order_relaxed);
    its_Answered.store(true, std::memory_order_release);
  }

 private:
  std::atomic<bool> its_Answered{false};
  std::atomic<uint64_t> its_Id{0};
  std::atomic<int32_t> its_Refusal{0};
};

// Replaces the session of the daemon of context and its dispatch thread (no exchange may be in
// progress): the old session and thread end, a new session opens with the same arguments;
// returns the new thread, started on it.
WKThread* reestablishSession(DaemonContext& context, WKThread* oldThread);
// The session arguments of the daemon.
RMACSessionV1* newDaemonSession();

// Packages error 18 (2621-018) for a failed call and its code.
cu_error_t* pkgCallError(const char* function, unsigned line, const char* call, int code);
