// The host-membership subscriber of the daemon: subscribed to "HostMembership" (delta joins and
// leaves), it keeps one registration per node number with the node's model object (when one is
// known) and the last membership event seen, and turns joins and leaves into Node events.
// A node created later learns from nodeRegister whether its host already joined or left.
//
// Threads: notifications on the group-services dispatch threads (one at a time for the
// subscriber); nodeRegister from the RMC callback that creates nodes; nodeUnRegister from
// ~Node. nodeGrpMutex guards the list and every record in it; it is released before Node's
// events and the provider are called (it is held while a pseudo node is made, whose
// construction only enters the node list). The subscriber is made with the daemon group, before
// the daemon object: the start names that object (serve) once it is published; until then new
// nodes are registered with no provider.
#pragma once

#include <atomic>
#include <cstddef>
#include <list>

#include "daemon/core/qel_mutex.h"
#include "platform/gs/gs_subscriber.h"

class DROMA;

enum nodeState_t { NO_STATE = 0, JOIN_STATE = 1, LEAVE_STATE = 2, ERROR_STATE = 3 };

struct CBNodeRegister {
  void* pObj;        // the Node of that number, or null while none is known
  unsigned int nodeid;
  nodeState_t state;  // the last host-membership event seen
  int reported;       // 1 once an event or a Node was recorded
};

class DROMASubscriber : public qopl_gscl_V1::GSSubscriber {
 public:
  explicit DROMASubscriber(const char* srcprov);
  ~DROMASubscriber() override;

  void delayedErrorCb(const ha_gs_delayed_error_notification_t* notify) override;
  // Subscribes; a non-zero group-services code is traced and returned.
  ha_gs_rc_t subscribeGroup() override;
  void subscribeCb(const ha_gs_subscription_notification_t* notify) override;

  // With a record and pNode given: attaches pNode and returns the record's state (the caller
  // calls nodeJoin for JOIN_STATE, nodeLeave for LEAVE_STATE). Otherwise adds a record (NO_STATE
  // with pNode; JOIN_STATE for "initial" or "joining", LEAVE_STATE for "leaving") and returns
  // its state.
  nodeState_t nodeRegister(void* pNode, unsigned int nodeid, const char* strflag);
  // Removes and frees the node's record (traced when there is none).
  void nodeUnRegister(unsigned int nodeid);
  // The first record of the node (erase: taken out, the caller owns it). Caller holds
  // nodeGrpMutex.
  CBNodeRegister* locateNode(unsigned int id, bool erase);
  // Applies one membership list ("initial", "joining" or "leaving").
  void updateNodeMbrs(const char* strflag, const ha_gs_membership_t* pMember);

  // The node object of a record (null when none); a copy of a record (false when none).
  void* nodeOf(unsigned int nodeid);
  bool recordOf(unsigned int nodeid, CBNodeRegister* out);
  size_t countForTest();
  // The daemon object whose provider learns of the nodes that join.
  void serve(DROMA* droma) { its_pDROMA = droma; }

 private:
  std::atomic<DROMA*> its_pDROMA{nullptr};
  std::list<CBNodeRegister*> listNodeRegister;
  Qel_Mutex nodeGrpMutex;
};
