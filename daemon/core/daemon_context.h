// DaemonContext: what the daemon's core needs of the other rooms of recoveryd (the engine bridge,
// the resource classes, the peer protocol), each behind a small interface the core owns and the
// other room implements. The daemon's start fills it once, before any of its users runs; the
// core's code reaches a room only through it, never through the room's own headers.
//
// Threads: filled on the init thread before the daemon's other threads start; read-only after,
// but for gZOLMQ, which the engine thread sets (announceEngineQueue) and any thread reads or
// awaits. A test fills the fields it needs with fakes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

class ConfigUpdates;
class ControlPoints;
class DaemonRooms;
class EngineQueue;
class HostMembership;
class Membership;
class PeerLink;
class PolicyReplacement;

struct DaemonContext {
  EngineQueue* engineQueue = nullptr;      // the engine thread's queue (daemon/bridge)
  ConfigUpdates* configUpdates = nullptr;  // the configuration update control (daemon/peer)
  Membership* membership = nullptr;        // the daemon group and its protocol (daemon/peer)
  ControlPoints* controlPoints = nullptr;  // the control points of the resource classes (daemon/classes)
  DaemonRooms* rooms = nullptr;            // makes the other rooms' objects at start (daemon/start)
  PolicyReplacement* policyReplacement = nullptr;  // the whole-policy replacement (daemon/peer)
  HostMembership* hostMembership = nullptr;  // the nodes' host membership (daemon/peer)
  // This daemon's part in the daemon group's protocol (daemon/peer): filled by the start once it
  // made the provider (a test's provider names its own while it lives).
  PeerLink* peerLink = nullptr;
  // What the lead of a whole-policy replacement does after a successful end: false (the
  // default) leave the group and exit, true stay up and rebuild the model from the registry.
  // Nothing in the daemon changes it; tests set it.
  bool gKeepDaemonAlive = false;
  // The engine thread has created the engine bridge; the engine runs the complete configuration.
  // Cleared by the init thread's start, set by the engine thread (daemon/bridge) once its queue
  // runs.
  std::atomic<bool> gZOLMQ{false};

  // Sets gZOLMQ and wakes those that wait for it.
  void announceEngineQueue();
  // Blocks until gZOLMQ is set.
  void awaitEngineQueue();

 private:
  std::mutex engineQueueMutex_;
  std::condition_variable engineQueueRuns_;
};

// The process's one context.
DaemonContext& daemonContext();
