// EngineQueue: what the resource model asks of the engine thread's queue: work blocks for the
// engine thread, engine operations by their code, the hand-back of a command's trees, the
// deferred destruction of model objects and the engine's diagnostics. The engine bridge's queue
// implements it; the model reaches it through its daemon's context (context().engineQueue, null
// until the daemon's start made the queue, and in tests that run without an engine).
//
// Threads: every method may be called from any thread (the implementation locks what it keeps).
// Invariants: a queued block holds one reference on its target until it ran; an object handed to
// deleteMe is destroyed by the thread that handed it over, after its engine call or batch ended.
#pragma once

#include <list>

#include "daemon/core/engine_calls.h"

class EngineBridge;
class ResBase;
class ResWork;
struct request;

class EngineQueue {
 public:
  virtual ~EngineQueue() = default;

  // Whether the queue takes work (the engine thread enabled it).
  virtual bool enabled() = 0;
  // Queues a block; a reference on its target is taken (locked: the caller holds the target's
  // object lock). While the queue is not enabled the block is destroyed unrun; null is ignored.
  virtual void enqueue(ResWork* pWork, bool locked) = 0;
  // Runs one engine operation; the arguments after inlne depend on the code. inlne: the call is
  // an engine sequence of its own on this thread, whose actions are dispatched before it returns.
  virtual ZOLM_RC invokeZOLM(zolm_calls_t action, bool inlne, ...) = 0;
  // Hands a command's locked trees back to the engine (marked changed when changed); empties the
  // list and releases the list's references.
  virtual void informZOLM(std::list<void*>& trees, bool changed) = 0;
  // Defers the destruction of a model object to the end of the calling thread's engine call or
  // batch. Always false (the object still exists when this returns).
  virtual bool deleteMe(void* pRes) = 0;
  // (Engine thread.) Hands a request change list no class serves to the engine bridge, which owns
  // it from then on; false when there is no bridge yet (the list stays the caller's).
  virtual bool modifyAttrRequests(ResBase* object, std::list<request*>* changes) = 0;
  // Whether the engine thread made the engine bridge (the diagnostics below need it).
  virtual bool hasBridge() = 0;
  // The engine bridge (null until the engine thread made it).
  virtual EngineBridge* getBridge() = 0;
  // The engine's status report of the object the path names (malloc'd; null: none).
  virtual char* diagnostics(const char* path) = 0;
  // The engine's status report of a model object (malloc'd; null: none).
  virtual char* diagnostics(ResBase* object) = 0;
  // Starts the engine thread, which serves the queue for the daemon's life.
  virtual void startThread() = 0;
  // (Engine thread.) The engine work of the singleton the queue was made for (engine start and
  // stop, quorum, session, publishers, operational flags); always false.
  virtual bool doZOLMWork(ResWork* pWork, bool internal) = 0;
};

// The tree-lock bodies of the model, run by the queue for its callers: lock the engine trees of a
// command (1), or refuse when a group of one is online (0); and hand the trees back (see
// informZOLM), both through queue.
int lockEngineTrees(EngineQueue& queue, std::list<void*>& trees);
void informEngineTrees(EngineQueue& queue, std::list<void*>& trees, bool changed);
