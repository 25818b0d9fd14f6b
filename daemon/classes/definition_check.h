// The check of a definition request's attributes against the class record, shared by the define
// operations of the four classes with resources.
//
// Over the request's values in request order, the first refusal ends the scan: an attribute id
// outside the persistent resource attribute table (common error 0x10006); an id given before
// (0x18004, "2621-002" naming it); a data type other than the table's (common error 0x10014); an
// attribute of the class's invalid-at-definition set (0x10006, "2621-001" naming it); then the
// class's own check of the value, when given (a soft check's refusal lets the scan go on; see
// run). Once every value passed, the lowest id of the
// required-at-definition set that was not given is refused (0x18006, "2621-005" naming it). A
// value's data type is checked before anything reads the value.
// Threads: one scan belongs to one request.
#pragma once

#include <functional>

#include "daemon/core/res_base.h"
#include "platform/rmf/rm_responses.h"
#include <vector>

#include "platform/cu/cu_error.h"
#include "platform/sr/rm_class_def.h"

class ModelStore;

class DefinitionScan {
 public:
  explicit DefinitionScan(const RMClassDef& def);

  // The class's check of one value that passed the common checks: null, or the refusal.
  using Take = std::function<cu_error_t*(const rm_attribute_value& value)>;
  // Null when the request passes; else the refusal (the caller releases it).
  cu_error_t* run(const rm_attribute_value* values, unsigned count, const Take& take = nullptr);
  // The same with a check whose refusal does not end the scan: the scan goes on with the next
  // value, a later refusal (of either kind) replaces it, and the required set is checked only
  // when none stands.
  cu_error_t* run(const rm_attribute_value* values, unsigned count, const Take& take, const Take& soft);
  // The value the request gave for id, once it passed (null when it gave none).
  const rm_attribute_value* given(int id) const;

 private:
  // The common checks of one value, in their order.
  cu_error_t* check(const rm_attribute_value& v) const;

  const RMClassDef& its_Def;
  std::vector<const rm_attribute_value*> its_Given;
};

// The consumers of a Subscription array as publishers (DROMA::validateSubscribers): null, or
// 2621-315 naming "Subscription" and what the check refused.
cu_error_t* checkSubscribers(ModelStore* droma, const zq_array_t* subscriptions, const char* function);

// The common checks of one attribute of a change, in their order: an id outside the class's
// table (common error 0x10006), an id accepted before in the request (accepted has bit id set:
// 2621-002 naming it), an attribute not defined for the resource's variety (0x10015), a read-only
// one (0x10005), another data type than the table's (0x10014). Null when it passes.
cu_error_t* checkChangedAttribute(const RMClassDef& def, const rm_attribute_value& v, uint32_t accepted,
                                  unsigned variety, const char* function);

// An array of resource handles from a request: every element a handle (else 2621-302 naming the
// attribute, error id 0x1000f). Null when it passes (an absent array passes).
cu_error_t* checkHandleArray(const zq_array_t* handles, const char* attribute, const char* function);

// The attribute check of a change, over the request in request order: each attribute passes the
// common checks (checkChangedAttribute), then the class's own; a refusal is answered against the
// attribute and the scan goes on. What passed is kept in request order.
// Threads: one scan belongs to one request.
struct ChangeScan {
  using Check = std::function<cu_error_t*(const rm_attribute_value& value)>;
  // notificationFlags: the attributes whose change clients asked to hear of (bit per id).
  void run(qopl_rmf2v::RMAttributeIdResponse* response, const RMClassDef& def, unsigned variety,
           uint32_t notificationFlags, const rm_attribute_value* values, unsigned count, const char* function,
           const Check& check);

  bool refused = false;
  std::vector<int> accepted;                // ids, in request order
  std::vector<rm_attribute_value> written;  // the accepted values, for the registry change
  std::vector<rm_attribute_value> notified;
};

// Releases the objects a verification resolved that a command does not keep, and the list.
void releaseResolved(ModelStore* droma, ObjList*& list);
