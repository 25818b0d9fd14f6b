// The check of a definition request's attributes against the class record, shared by the define
// operations of the four classes with resources.
//
// Over the request's values in request order, the first refusal ends the scan: an attribute id
// outside the persistent resource attribute table (common error 0x10006); an id given before
// (0x18004, "2621-002" naming it); a data type other than the table's (common error 0x10014); an
// attribute of the class's invalid-at-definition set (0x10006, "2621-001" naming it); then the
// class's own check of the value, when given. Once every value passed, the lowest id of the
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
  // The value the request gave for id, once it passed (null when it gave none).
  const rm_attribute_value* given(int id) const;

 private:
  const RMClassDef& its_Def;
  std::vector<const rm_attribute_value*> its_Given;
};
