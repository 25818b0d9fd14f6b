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
class DROMA;
class EngineQueue;
class HostMembership;
class Membership;
class PolicyReplacement;

struct DaemonContext {
  EngineQueue* engineQueue = nullptr;      // the engine thread's queue (daemon/bridge)
  ConfigUpdates* configUpdates = nullptr;  // the configuration update control (daemon/peer)
  Membership* membership = nullptr;        // the daemon group and its protocol (daemon/peer)
  ControlPoints* controlPoints = nullptr;  // the control points of the resource classes (daemon/classes)
  DaemonRooms* rooms = nullptr;            // makes the other rooms' objects at start (daemon/start)
  PolicyReplacement* policyReplacement = nullptr;  // the whole-policy replacement (daemon/peer)
  HostMembership* hostMembership = nullptr;  // the nodes' host membership (daemon/peer)
  // The singleton, for the code that has none at hand (die, the status of the peer protocol, the
  // main loop's requests). Published by the init thread once it made it (TavelunDaemon), after
  // the other fields; read through TavelunDaemon::started on the main loop's thread.
  DROMA* gpDROMA = nullptr;
};

// The process's one context.
DaemonContext& daemonContext();
