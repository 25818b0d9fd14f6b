// DaemonContext: what the daemon's core needs of the other rooms of recoveryd (the engine bridge,
// the resource classes, the peer protocol), each behind a small interface the core owns and the
// other room implements. The daemon's start fills it once, before any of its users runs; the
// core's code reaches a room only through it, never through the room's own headers. It holds the
// daemon-wide services too (the RMC session, the registry's version update, the tree lock, this
// node's identity): one context per daemon, so that nothing of a daemon is a process-wide name.
//
// Threads: the ports and services are filled on the init thread before the daemon's other threads
// start (the singleton's constructor, the start), and read-only after, except where a field says
// otherwise. A test fills the fields it needs with fakes.
#pragma once

#include <atomic>

class ConfigUpdates;
class ControlPoints;
class DaemonRooms;
class EngineQueue;
class HostMembership;
class Membership;
class PolicyReplacement;
class DromaPublisher;
class Node;
class Qel_Mutex;
class ReplaceConfig;
class RMACSessionV1;
class TavelunDaemon;
class TavelunRmcp;
class UpdCtl;
namespace qopl_rmf2v {
class RMVerUpd;
}

struct DaemonContext {
  EngineQueue* engineQueue = nullptr;      // the engine thread's queue (daemon/bridge)
  ConfigUpdates* configUpdates = nullptr;  // the configuration update control (daemon/peer)
  Membership* membership = nullptr;        // the daemon group and its protocol (daemon/peer)
  ControlPoints* controlPoints = nullptr;  // the control points of the resource classes (daemon/classes)
  DaemonRooms* rooms = nullptr;            // makes the other rooms' objects at start (daemon/start)
  PolicyReplacement* policyReplacement = nullptr;  // the whole-policy replacement (daemon/peer)
  HostMembership* hostMembership = nullptr;  // the nodes' host membership (daemon/peer)

  // ---- the daemon-wide services ----
  // This node's object of the model (the singleton's setSelf; null until discovered).
  Node* gpSelf = nullptr;
  // The engine was started with this daemon's configuration: set once by whoever starts it (the
  // peer protocol's threads, the singleton's phases); cleared by the init thread before the
  // singleton is made.
  std::atomic<bool> gInConfig{false};
  // The join's version check chose the initial active version: the master writes it to the
  // registry once the configuration is complete.
  std::atomic<bool> gReplicateIsNeeded{false};
  // The cluster's name, as the singleton's constructor took it from the control point.
  char gMyClusterName[128] = {0};
  // Serialises the informing of the engine's trees (made by the singleton's base, once).
  Qel_Mutex* treeLock = nullptr;
  // The engine events' way to the publishers (event/publisher; made by the start).
  DromaPublisher* gpPubM = nullptr;
  // The registry's version update of the daemon's classes (made by the start).
  qopl_rmf2v::RMVerUpd* gpRMVerUpd = nullptr;
  // The daemon's RMC session (the singleton's constructor; replaced when the session is
  // re-established, on the thread that found it lost).
  RMACSessionV1* gpRMACSession = nullptr;
  // The daemon's control point of its classes (the process entry, then the singleton).
  TavelunRmcp* pRmcp = nullptr;
  // The daemon object on the platform's resource manager daemon (the process entry).
  TavelunDaemon* pRMDaemon = nullptr;
  // The concrete update controller and whole-policy replacement behind configUpdates and
  // policyReplacement, for the peer protocol's own use (the core never dereferences them).
  UpdCtl* gpUpdCtl = nullptr;
  ReplaceConfig* gpReplaceConfig = nullptr;
};

// The process's one context.
DaemonContext& daemonContext();
