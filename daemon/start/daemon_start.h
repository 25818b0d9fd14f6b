// The daemon's start: the one place that knows every room of recoveryd. StartRooms makes the
// other rooms' objects when the core's start-up asks for them (see DaemonRooms) and fills
// daemonContext() with the ports they implement; startRecoveryd is the process entry.
//
// Threads: the process's main thread calls startRecoveryd; the init thread calls StartRooms.
// Invariants: the context's ports are filled in one place (StartRooms::fillContext), as soon as
// the object that implements each one exists.
#pragma once

#include "daemon/core/daemon_rooms.h"
#include "daemon/core/tavelun_daemon.h"

class Group;
class PeerLink;

class ModelWorkOfBridge;
class ZOLMQ;

class StartRooms : public DaemonRooms {
 public:
  void makeGroup() override;
  DROMAProvider* makeProvider(DROMA* droma, Attr* attributes) override;
  void makeVersionUpdate(TavelunRmcp* rmcp, const char* clusterName) override;
  bool makeUpdateControl(DROMA* droma, unsigned long long& version) override;
  void makeEngineQueue(DROMA* droma) override;
  void makePublisher() override;
  void makeReplaceConfig(DROMA* droma) override;
  void watchRegistry(DROMA* droma) override;

  // The group-services set-up the provider gets, in place of makeGroup's (tests).
  void setGroupForTest(Group* group) { its_pGroup = group; }

 private:
  // Points the context's ports at the rooms' objects made so far.
  void fillContext();

  Group* its_pGroup = nullptr;  // the daemon's group-services set-up (makeGroup); lives for the process
  PeerLink* its_pPeerLink = nullptr;  // the provider's protocol (makeProvider)
  ZOLMQ* its_queue = nullptr;  // the engine queue, made once (makeEngineQueue)
  ModelWorkOfBridge* its_pModelWork = nullptr;  // the model objects' engine work, made with the queue
};

// The process entry of recoveryd with the rooms' objects made by StartRooms (make: as for
// recoverydMain).
int startRecoveryd(MakeTavelunDaemon make = nullptr);
