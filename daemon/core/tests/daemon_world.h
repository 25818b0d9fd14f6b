// Test support: the singleton without its services, a recording engine queue, and (for the RMC
// tests) a real session of the RMC access client to a scripted domain with its dispatch thread.
// On the way out the model objects the test made are released.
//
// Threads: construct and destroy on the test's thread; the session's callbacks run on its
// dispatch thread.
#pragma once

#include <memory>
#include <optional>

#include "daemon/bridge/model_work.h"
#include "daemon/bridge/zolmq.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/tests/scripted_domain.h"
#include "daemon/core/worker.h"
#include "daemon/peer/tests/protocol_link.h"
#include "platform/cu/env.h"

namespace zq::testing {

// Points the daemon's trace (the context's pTrace) at trace while alive and gives back the one it
// had on every way out of the scope.
class ScopedTrace {
 public:
  explicit ScopedTrace(qopl_trace::TraceComponent* trace) : previous_(daemonContext().pTrace.exchange(trace)) {}
  ~ScopedTrace() { daemonContext().pTrace = previous_; }
  ScopedTrace(const ScopedTrace&) = delete;
  ScopedTrace& operator=(const ScopedTrace&) = delete;

 private:
  qopl_trace::TraceComponent* previous_;
};

// Releases every model object listed by the singleton (and the objects that stand for groups),
// breaking the links between them first.
void sweepModel(DROMA& droma);

// The singleton with its peer link (no provider), and its engine queue, installed as the context's
// engine queue.
class ModelWorld {
 public:
  ModelWorld();
  virtual ~ModelWorld();
  ModelWorld(const ModelWorld&) = delete;
  ModelWorld& operator=(const ModelWorld&) = delete;

  DROMA droma{DROMA::NoServicesForTest{}};
  zq::peer::testing::ProtocolLink link{droma};
  ZOLMQ queue{&droma};
  ModelWorkOfBridge modelWork;  // the model objects' engine work beside the queue
};

// The daemon's RMC session (the context's gpRMACSession) to a scripted domain, with its dispatch
// thread, for the singleton droma (node: its node number). On the way out what the domain still holds is
// answered and the exchanges alive are awaited.
class DaemonSession {
 public:
  DaemonSession(ScriptedDomain& domain, DROMA& droma, uint32_t node);
  ~DaemonSession();
  DaemonSession(const DaemonSession&) = delete;
  DaemonSession& operator=(const DaemonSession&) = delete;

 private:
  ScriptedDomain& domain_;
  WKThread* thread_ = nullptr;
};
// Whether the worker has run everything queued before the call (waits a bounded real time).
bool settleWorker(Worker& worker);
// The same at a test's end, when a failed assertion may have left the worker in a wait of the
// manual clock that the test was to end: until it settles, the clock moves on (a minute a time).
bool settleWorkerAtEnd(Worker& worker, env::ManualClock& clock);

// ModelWorld with a session to a scripted domain (ZQ_DOMAIN points at it while alive).
class SessionWorld {
 public:
  explicit SessionWorld(ScriptedDomain::World world, uint32_t node = 1);

  ScriptedDomain domain;
  ModelWorld model;
  DROMA& droma = model.droma;
  ZOLMQ& queue = model.queue;
  // Ends the session before the world goes: no event is delivered after this returns (a world
  // whose objects its callbacks use ends it before it takes them away).
  void endSession() { session_.reset(); }

 private:
  std::optional<DaemonSession> session_;
};

}  // namespace zq::testing
