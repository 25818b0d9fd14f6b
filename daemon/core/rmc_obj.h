// A change reported through RMC as a replicated configuration update: its parameters (RMCParms)
// and the update object (RMCObj) begun on the update controller. When the update begins the
// change is applied (Node::doRMCBgn, Resource::doRMCBgn, or the subscription reset); when its
// end completes later, the trees it touched reach the engine.
//
// Lifetime: an RMCObj of type RMC_UPD deletes itself, with its RMCParms, at its last
// descheduled: at once for an update begun or refused at once, after its last delivery for one
// the controller queued.
// Threads: made on the thread that reports the change; its deliveries run on the worker.
#pragma once

#include "daemon/core/config_updates.h"
#include "daemon/core/res_base.h"

struct RMCParms {
  RMCParms(int change, ResBase* object, void* other, bool aggregateChange = false)
      : chg(change), pRes(object), pChgObj(other), aggregate(aggregateChange) {}
  int chg;          // chgd_t: CHG_ADD, CHG_DELETE, CHG_REPLACE or CHG_SUBSEVENTBIT
  ResBase* pRes;    // the object the change is reported for
  void* pChgObj;    // the equivalency whose membership changed, the aggregate concerned, or none
  bool aggregate;   // the change is one of the object's aggregate
};

class RMCObj : public UpdObj {
 public:
  RMCObj(upd_type_t type, qopl_rmf::RMTree* tree, RMCParms* parms) : UpdObj(type, tree, parms) {}
  // Releases the trees it still holds and its parameters.
  ~RMCObj() override;
  RMCParms* parms() { return static_cast<RMCParms*>(getObj()); }
  void doUpd(upd_reason_t reason) override;
  void descheduled() override;

  // The trees the change touches (one reference each), handed to the engine when this daemon
  // ends the update and released otherwise.
  ObjList trees;
};

// Begins a reported change as a replicated update and applies it at once unless it is queued.
void beginReportedChange(RMCParms* parms);
