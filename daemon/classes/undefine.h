// The undefine of the four classes with resources (groups, managed resources, relationships,
// equivalencies): one algorithm, driven by one row per class.
//
// A request names handles of one class and removes them all or none, in one replicated update:
// admission (a node other than the master redirects); the update begins (2621-013); every handle
// is looked up (an unknown one is answered by name with 0x10008 and nothing is undefined) and the
// engine trees of the model objects are locked once (2621-014); the registry rows go (the row's
// delfromReg, with the rows that depend on them); the update ends (2621-008); only then is each
// handle answered undefined and its model object removed (the row's objUnDef), the trees handed
// back, the response completed and ResourceUndefined reported. A refusal cancels the update and
// hands locked trees back; nothing is removed. A control point without a model object (its rebuild
// did not complete) has its own row deleted.
// Threads: request threads; the update controller serialises undefines with every other change.
#pragma once

#include <list>

#include "daemon/classes/class_tables.h"
#include "platform/cu/cu_error.h"
#include "platform/rmf/rm_control_points.h"

class ResBase;

struct UndefineRow {
  ClassIndex classIndex;
  // The model object of a control point of the class (null when it has none).
  ResBase* (*model)(qopl_rmf2v::RMRcp* rcp);
  // Inside the open update: the object's rows and those that depend on it; null or the refusal.
  cu_error_t* (*delfromReg)(ResBase* object);
  // After the commit: the object leaves the model; trees it leaves for the engine to be told of
  // (a nested group that stays as a tree of its own) are added to trees.
  void (*objUnDef)(ResBase* object, std::list<void*>& trees);
};

// The row of a class, null for one without resources.
const UndefineRow* undefineRowOf(ClassIndex classIndex);

// The undefine of handles[0..count) of the class of rccp.
void undefineResources(const UndefineRow& row, qopl_rmf2v::RMRccp& rccp,
                       qopl_rmf2v::RMUndefineResourcesResponse* response, const zq_resource_handle_t* handles,
                       unsigned count);
