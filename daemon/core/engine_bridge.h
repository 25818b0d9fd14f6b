// EngineBridge: what the daemon's other rooms ask of the engine bridge itself rather than of the
// engine thread's queue: an administrative work item run by the engine and a what-if simulation.
// The bridge room's DROMA_ZOLM implements it; it is reached through engineBridge(context) (the
// getBridge() of the daemon's queue, null until the engine thread made the bridge).
//
// Threads: any request thread; each call takes the engine lock itself.
// Invariants: a work item's response, when one is asked for, is a new buffer (delete[]).
#pragma once

#include <list>

#include "daemon/core/daemon_context.h"
#include "daemon/core/engine_calls.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/simulation_entry.h"

class Action;

class EngineBridge {
 public:
  virtual ~EngineBridge() = default;

  // Runs an encoded work item after checking it; its orders go to actList, or, without one, are
  // dispatched before it returns.
  virtual ZOLM_RC executeWorkitem(void* buf, long len, std::list<Action*>* actList, char** response,
                                  unsigned* rsp_length) = 0;
  // Runs the simulated events of selist; selist then holds the recorded orders.
  virtual ZOLM_RC startSimulation(std::list<SimulationEntry>* selist) = 0;
};

// The engine bridge of the daemon of context (null without an engine queue or before its thread
// made the bridge).
inline EngineBridge* engineBridge(const DaemonContext& context) {
  EngineQueue* queue = context.engineQueue;
  return queue != nullptr ? queue->getBridge() : nullptr;
}
