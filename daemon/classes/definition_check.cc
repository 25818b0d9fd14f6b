/*
 * Checks the attribute values of a resource definition or change against the class's persistent
 * attribute table before they are used. A definition goes through DefinitionScan, which stops at
 * the first hard refusal and then looks for required attributes that were not given. A change goes
 * through ChangeScan, which answers each refused attribute by itself and carries on, collecting
 * the accepted ones. Refusals are returned as cu_error_t objects that the caller must release,
 * null meaning accepted.
 */
#include "daemon/classes/definition_check.h"

#include <cstdlib>

#include "daemon/classes/attribute_report.h"
#include "daemon/classes/class_tables.h"
#include "daemon/core/model_store.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"

DefinitionScan::DefinitionScan(const RMClassDef& def) : its_Def(def), its_Given(def.persResAttrCount, nullptr) {}

// Points into the array passed to run, so that array must outlive the use of the result. Null for
// an id outside the table or one not given.
const rm_attribute_value* DefinitionScan::given(int id) const {
  if (id < 0 || static_cast<size_t>(id) >= its_Given.size()) return nullptr;
  return its_Given[id];
}

cu_error_t* DefinitionScan::run(const rm_attribute_value* values, unsigned count, const Take& take) {
  return run(values, count, take, nullptr);
}

// A refusal by check or take ends the scan at once. One by soft only stands: later values are
// still checked, and a hard refusal replaces it. Marks from a run are never cleared, so a second
// run on the same object would refuse repeated ids as duplicates.
cu_error_t* DefinitionScan::run(const rm_attribute_value* values, unsigned count, const Take& take,
                                const Take& soft) {
  cu_error_t* standing = nullptr;  // the last refusal of the soft check
  for (unsigned k = 0; values != nullptr && k < count; ++k) {
    const rm_attribute_value& v = values[k];
    cu_error_t* refused = check(v);
    if (refused == nullptr && take) refused = take(v);
    if (refused != nullptr) {
      cu_rel_error_1(standing);
      return refused;
    }
    if (soft) {
      if (cu_error_t* later = soft(v)) {
        cu_rel_error_1(standing);
        standing = later;
      }
    }
    // Recorded even when soft refused the value, so a second value for the id still counts as a
    // duplicate.
    its_Given[v.rm_attribute_id] = &v;
  }
  // A standing soft refusal takes precedence over a missing required attribute.
  if (standing != nullptr) return standing;
  static const char* const kFunc = "DefinitionScan::run";
  for (uint32_t id = 0; id < its_Def.persResAttrCount; ++id) {
    if (its_Given[id] == nullptr && attrBitSet(its_Def.pReqdAttrList, its_Def.persResAttrCount, id)) {
      return pkgError(0x18006, 5, kFunc, __LINE__, __FILE__, nullptr, its_Def.pPersResAttrs[id].pName);
    }
  }
  return nullptr;
}

// The range check must come first, since the id indexes both its_Given and the attribute table.
cu_error_t* DefinitionScan::check(const rm_attribute_value& v) const {
  static const char* const kFunc = "DefinitionScan::run";
  int id = v.rm_attribute_id;
  if (id < 0 || static_cast<uint32_t>(id) >= its_Def.persResAttrCount) {
    return pkgCommonError(0x10006, kFunc, __LINE__, __FILE__, nullptr);
  }
  const RMPersAttrDefs& attr = its_Def.pPersResAttrs[id];
  if (its_Given[id] != nullptr) return pkgError(0x18004, 2, kFunc, __LINE__, __FILE__, nullptr, attr.pName);
  if (v.rm_data_type != attr.dataType) return pkgCommonError(0x10014, kFunc, __LINE__, __FILE__, nullptr);
  if (attrBitSet(its_Def.pInvAttrList, its_Def.persResAttrCount, id)) {
    return pkgError(0x10006, 1, kFunc, __LINE__, __FILE__, nullptr, attr.pName);
  }
  return nullptr;
}

// Without a daemon object the subscriptions are refused, with an empty answer text.
cu_error_t* checkSubscribers(ModelStore* droma, const zq_array_t* subscriptions, const char* function) {
  char* answer = nullptr;
  bool valid = droma != nullptr && droma->validateSubscribers(subscriptions, &answer);
  cu_error_t* refused =
      valid ? nullptr
            : pkgError(0x1000f, 123, function, __LINE__, __FILE__, nullptr, "Subscription", answer ? answer : "");
  std::free(answer);
  return refused;
}

// accepted holds one bit per id, so ids from 32 up are refused before the shift. With accepted
// 0x8, another value for id 3 is refused as a duplicate.
cu_error_t* checkChangedAttribute(const RMClassDef& def, const rm_attribute_value& v, uint32_t accepted,
                                  unsigned variety, const char* function) {
  int id = v.rm_attribute_id;
  if (id < 0 || static_cast<uint32_t>(id) >= def.persResAttrCount || id >= 32) {
    return pkgCommonError(0x10006, function, __LINE__, __FILE__, nullptr);
  }
  const RMPersAttrDefs& attr = def.pPersResAttrs[id];
  if ((accepted & 1u << id) != 0) return pkgError(0x18004, 2, function, __LINE__, __FILE__, nullptr, attr.pName);
  if (!varietyDefined(attr.varieties, variety)) return pkgCommonError(0x10015, function, __LINE__, __FILE__, nullptr);
  if ((attr.properties & 0x20) != 0) return pkgCommonError(0x10005, function, __LINE__, __FILE__, nullptr);
  if (v.rm_data_type != attr.dataType) return pkgCommonError(0x10014, function, __LINE__, __FILE__, nullptr);
  return nullptr;
}

// A null or empty array passes; one null handle refuses the whole array.
cu_error_t* checkHandleArray(const zq_array_t* handles, const char* attribute, const char* function) {
  for (uint32_t i = 0; handles != nullptr && i < handles->count; ++i) {
    if (handles->elems[i].ptr_rsrc_handle == nullptr) {
      return pkgError(0x1000f, 109, function, __LINE__, __FILE__, nullptr, attribute);
    }
  }
  return nullptr;
}

void ChangeScan::run(qopl_rmf2v::RMAttributeIdResponse* response, const RMClassDef& def, unsigned variety,
                     uint32_t notificationFlags, const rm_attribute_value* values, unsigned count,
                     const char* function, const Check& check) {
  uint32_t seen = 0;
  for (unsigned k = 0; values != nullptr && k < count; ++k) {
    const rm_attribute_value& v = values[k];
    int id = v.rm_attribute_id;
    droma_trace(TR_INFO, 2, 3400, "%s attribute %d", function, id);
    cu_error_t* error = checkChangedAttribute(def, v, seen, variety, function);
    if (error == nullptr && check) error = check(v);
    if (error != nullptr) {
      response->AttributeIdResponse(id, error);
      cu_rel_error_1(error);
      refused = true;
      continue;
    }
    // Reached only by accepted values: after a refused value for an id, a later one for the same
    // id is checked afresh and may be accepted.
    seen |= 1u << id;
    accepted.push_back(id);
    written.push_back(v);
    if ((notificationFlags & 1u << id) != 0) notified.push_back(v);
  }
}

// Clears the caller's pointer, so a repeated call does nothing. The list's contents are released
// through droma before the list itself is deleted.
void releaseResolved(ModelStore* droma, ObjList*& list) {
  if (list == nullptr) return;
  if (droma != nullptr) droma->releaseRsrcList(list);
  delete list;
  list = nullptr;
}
