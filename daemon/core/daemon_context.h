// DaemonContext: what the daemon's core needs of the other rooms of recoveryd (the engine bridge,
// the resource classes, the peer protocol), each behind a small interface the core owns and the
// other room implements. The daemon's start fills it once, before any of its users runs; the
// core's code reaches a room only through it, never through the room's own headers.
//
// Threads: filled on the init thread before the daemon's other threads start; read-only after.
// A test fills the fields it needs with fakes.
#pragma once

class ConfigUpdates;
class ControlPoints;
class DaemonRooms;
class EngineQueue;
class HostMembership;
class Membership;
class PolicyReplacement;
class Worker;

struct DaemonContext {
  EngineQueue* engineQueue = nullptr;      // the engine thread's queue (daemon/bridge)
  ConfigUpdates* configUpdates = nullptr;  // the configuration update control (daemon/peer)
  Membership* membership = nullptr;        // the daemon group and its protocol (daemon/peer)
  ControlPoints* controlPoints = nullptr;  // the control points of the resource classes (daemon/classes)
  DaemonRooms* rooms = nullptr;            // makes the other rooms' objects at start (daemon/start)
  PolicyReplacement* policyReplacement = nullptr;  // the whole-policy replacement (daemon/peer)
  HostMembership* hostMembership = nullptr;  // the nodes' host membership (daemon/peer)
  // The daemon's timer worker thread: its work items and timers (made by the singleton's
  // constructor; a test hands its own, each daemon of a test world its own).
  Worker* gpTimerWorkerThread = nullptr;
};

// The process's one context.
DaemonContext& daemonContext();
