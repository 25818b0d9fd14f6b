// DaemonRooms: the making of the other rooms' objects at the daemon's start (the daemon group,
// the group's provider, the registry's version update of the classes, the update control, the engine queue, the publisher, the replacement of
// the configuration). The core calls each method at its fixed place in the start-up (the init
// thread's start, the singleton's constructor), so the objects are made in the same order as
// ever; the daemon's start implements it and fills daemonContext() as the objects appear.
//
// Threads: the init thread only, during the start-up.
// Invariants: each method is called once per process, in the order declared here (makeGroup
// first, watchRegistry last).
#pragma once

class DROMA;
class DROMAProvider;
class TavelunRmcp;
struct Attr;

class DaemonRooms {
 public:
  virtual ~DaemonRooms() = default;

  // Makes the daemon group before the singleton.
  virtual void makeGroup() = 0;
  // Makes the singleton's daemon-group provider (attributes: the singleton's group attributes)
  // and names the group's deactivate command.
  virtual DROMAProvider* makeProvider(DROMA* droma, Attr* attributes) = 0;
  // Makes the registry's version update of the daemon's classes (the context's gpRMVerUpd) on rmcp.
  virtual void makeVersionUpdate(TavelunRmcp* rmcp, const char* clusterName) = 0;
  // Makes the configuration update control of droma; true when it read the registry's committed
  // version (into version).
  virtual bool makeUpdateControl(DROMA* droma, unsigned long long& version) = 0;
  // Makes the engine queue whose engine thread (started later) serves droma.
  virtual void makeEngineQueue(DROMA* droma) = 0;
  // Makes the event publisher on the engine queue.
  virtual void makePublisher() = 0;
  // Makes the replacement of droma's configuration.
  virtual void makeReplaceConfig(DROMA* droma) = 0;
  // Once the singleton droma is published: hands it to the objects made before it or by the
  // framework (the classes' control points, the host-membership subscriber), and starts watching
  // for the registry's failure.
  virtual void watchRegistry(DROMA* droma) = 0;
};
