// What the daemon's core asks of the daemon group (Membership) and of the host membership of the
// nodes (HostMembership). The peer protocol implements both: the daemon-group provider the first,
// the group-services set-up the second. The core reaches the provider through DROMA::membership()
// (it lives and dies with the singleton) and the host membership through its daemon's context.
//
// Threads: callable from any thread; each implementation locks what it keeps. A registration's
// object must outlive its registration: a Node unregisters in its destructor.
#pragma once

namespace qopl_gscl_V3 {
class GSController;
}

class Membership {
 public:
  virtual ~Membership() = default;

  // The number of current members of the daemon group.
  virtual int memberCount() = 0;
  // Registers obj (not owned) as the object of member id, for the protocol's callbacks.
  virtual void registerMember(void* obj, unsigned int id) = 0;
  // Removes member id's registration (none: nothing happens).
  virtual void unregisterMember(unsigned int id) = 0;
  // Leaves the daemon group at once, without a protocol (the daemon is ending).
  virtual void goodbye() = 0;
};

class HostMembership {
 public:
  virtual ~HostMembership() = default;

  // Records node (not owned) as the object of node number nodeNum; returns what the host
  // membership last said of that host: 1 joined, 2 left, anything else neither.
  virtual int registerNode(void* node, unsigned int nodeNum) = 0;
  // Forgets node number nodeNum's record.
  virtual void unregisterNode(unsigned int nodeNum) = 0;
  // The group-services controller (null when there is none).
  virtual qopl_gscl_V3::GSController* getController() = 0;
};
