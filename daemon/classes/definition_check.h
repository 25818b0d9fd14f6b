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
#include <vector>

#include "platform/cu/cu_error.h"
#include "platform/sr/rm_class_def.h"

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
cu_error_t* checkSubscribers(const zq_array_t* subscriptions, const char* function);

// The common checks of one attribute of a change, in their order: an id outside the class's
// table (common error 0x10006), an id accepted before in the request (accepted has bit id set:
// 2621-002 naming it), an attribute not defined for the resource's variety (0x10015), a read-only
// one (0x10005), another data type than the table's (0x10014). Null when it passes.
cu_error_t* checkChangedAttribute(const RMClassDef& def, const rm_attribute_value& v, uint32_t accepted,
                                  unsigned variety, const char* function);
