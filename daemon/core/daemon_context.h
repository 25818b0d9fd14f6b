// DaemonContext: what the daemon's core needs of the other rooms of recoveryd (the engine bridge,
// the resource classes, the peer protocol), each behind a small interface the core owns and the
// other room implements. The daemon's start fills it once, before any of its users runs; the
// core's code reaches a room only through it, never through the room's own headers. It holds the
// daemon-wide services too (the RMC session, the registry's version update, the tree lock, this
// node's identity): one context per daemon, so that nothing of a daemon is a process-wide name.
//
// Threads: the ports and services are filled on the init thread before the daemon's other threads
// start (the singleton's constructor, the start), and read-only after, except gZOLMQ, which the
// engine thread sets (announceEngineQueue) and any thread reads or awaits, the daemon's versions
// (the active and proposed versions and the mixed flag are atomics, written on the group-services
// dispatch threads and read on every thread) and where a field says otherwise. A test fills the
// fields it needs with fakes.
#pragma once

#include <nl_types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "daemon/core/qel_mutex.h"
#include "daemon/core/versions.h"
#include "platform/gs/gs_types.h"

class ConfigUpdates;
class ControlPoints;
class DaemonRooms;
class DROMA;
class DROMAMigration;
class DromaPublisher;
class EngineQueue;
class HostMembership;
class Membership;
class ModelWork;
class Node;
class PeerLink;
class PolicyReplacement;
class ReplaceConfig;
class RMACSessionV1;
class TavelunDaemon;
class TavelunRmcp;
class UpdCtl;
class Worker;
namespace qopl_rmf2v {
class RMVerUpd;
}
namespace qopl_trace {
class TraceComponent;
}

struct DaemonContext {
  EngineQueue* engineQueue = nullptr;      // the engine thread's queue (daemon/bridge)
  ModelWork* modelWork = nullptr;          // the model objects' engine work (daemon/bridge)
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

  // ---- the daemon's versions ----
  // The group's active version (1.1.1.0 at start): the join and a completed migration set it;
  // behaviours of newer releases wait for it (DROMA::codeEnabled).
  std::atomic<uint32_t> gActiveDROMA_VN{DROMA_1_1_1_0};
  // The installed and the active version differ (the join and the membership set it).
  std::atomic<bool> gMixVersions{false};
  // The active version this daemon last proposed: written by the migration request's thread,
  // read by the dispatch threads.
  std::atomic<uint32_t> gProposedDROMA_AVN{0};
  // The active version as the registry holds it (0: none): read at discovery, written when the
  // master replicates the active version.
  uint32_t gAVNInRegistry = 0;
  // The platform's active version as the migration object last read it.
  ha_gs_qopl_version_t gQOPLActiveVersion{};
  // The version-migration object: the singleton's constructor makes it.
  DROMAMigration* gpDROMAMigration = nullptr;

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
  // Serialises the informing of the engine's trees of this daemon's model.
  Qel_Mutex treeLock;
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

  // ---- the daemon's timer worker ----
  // The daemon's timer worker thread: its work items and timers (made by the singleton's
  // constructor; a test hands its own, each daemon of a test world its own).
  Worker* gpTimerWorkerThread = nullptr;

  // ---- the singleton ----
  // The singleton, for the process-level code that has none at hand: die without a singleton
  // (messages.cc) and the main loop's requests and normal stop (TavelunDaemon::started, on the
  // main loop's thread). Published by the init thread once it made it (TavelunDaemon), after the
  // other fields; the singleton's destructor clears it.
  DROMA* gpDROMA = nullptr;

  // ---- the trace and the system log ----
  // The daemon's trace component "_KPZ" (null until the process entry creates it; entries are
  // dropped while there is none). Tests point it at their own trace while the daemon's threads
  // run, so it is read with one atomic load by every trace call.
  std::atomic<qopl_trace::TraceComponent*> pTrace{nullptr};
  // Error-log and system-log entries are written (first-failure capture could be set up): set by
  // the process entry before the threads start, and by tests.
  bool doSysMsgLogging = false;
  // The message catalog "NRV.Tavelun.cat" (-1: none): opened by the process entry and again when
  // the start makes the publisher, while other threads write error-log entries.
  std::atomic<nl_catd> rmd_catd{reinterpret_cast<nl_catd>(-1)};

 private:
  std::mutex engineQueueMutex_;
  std::condition_variable engineQueueRuns_;
};

// The process's one context.
DaemonContext& daemonContext();
