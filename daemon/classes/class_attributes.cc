// Class attributes of the five classes: the read every class answers alike from row 0 of its
// class table, the checks of one attribute of a change, and the change of the four policy
// classes, whose class attributes are all read-only (every valid id is refused with 0x10005).
#include <vector>

#include "daemon/classes/control_point_base.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "platform/rmf/rm_errors.h"

namespace {

// Tested against a definition's properties: ClassSequence has 0x21, so the bit is set and a change
// is refused; TimeOut has 0x01 and passes.
constexpr uint32_t kReadOnly = 0x20;

// Releases the error once it is answered, so the caller must not use it afterwards.
void answerError(qopl_rmf2v::RMAttributeValueResponse* response, int id, cu_error_t* error) {
  response->AttributeValueErrorResponse(id, error);
  cu_rel_error_1(error);
}

}  // namespace

// Returns null for an id that may go on, otherwise an error that the caller releases. seen has one
// bit per id accepted so far: ids 0, 2, 2 take it to 0x1, then 0x5, and the third is refused with
// 0x18004. The range check comes first because a negative id could neither be shifted by nor index
// the table.
cu_error_t* DROMARccp::classAttrRefusal(const char* function, int id, uint32_t& seen) const {
  const RMClassDef& def = *its_Tables.def;
  if (id < 0 || static_cast<uint32_t>(id) >= def.persClassAttrCount) {
    return pkgCommonError(0x10006, function, __LINE__, __FILE__, nullptr);
  }
  if ((seen & 1u << id) != 0) {
    return pkgError(0x18004, 2, function, __LINE__, __FILE__, nullptr, def.pPersClassAttrs[id].pName);
  }
  seen |= 1u << id;
  return nullptr;
}

// The first check that fails decides the error: range, repetition, read-only, data type. An id is
// marked in seen even when a later check refuses it, so a second change of it in the same call
// gets 0x18004 and not 0x10005.
cu_error_t* DROMARccp::classChangeRefusal(const rm_attribute_value& value, uint32_t& seen) const {
  static const char* const kFunc = "setClassAttributeValues";
  const int id = value.rm_attribute_id;
  if (cu_error_t* refused = classAttrRefusal(kFunc, id, seen)) return refused;
  const RMPersAttrDefs& def = its_Tables.def->pPersClassAttrs[id];
  if ((def.properties & kReadOnly) != 0) return pkgCommonError(0x10005, kFunc, __LINE__, __FILE__, nullptr);
  if (value.rm_data_type != def.dataType) return pkgCommonError(0x10014, kFunc, __LINE__, __FILE__, nullptr);
  return nullptr;
}

// Refused ids are answered at once and the others after their common read, so answers can come in
// another order than the ids. ResponseComplete follows also for null ids, an empty list or a read
// that failed with a std::exception.
void DROMARccp::getClassAttributeValues(qopl_rmf2v::RMAttributeValueResponse* response,
                                        const rmc_attribute_id_t* ids, unsigned count) {
  const RMClassDef& def = *its_Tables.def;
  uint32_t seen = 0;
  std::vector<rm_attribute_value> records;
  for (unsigned k = 0; ids != nullptr && k < count; ++k) {
    if (cu_error_t* refused = classAttrRefusal("getClassAttributeValues", ids[k], seen)) {
      answerError(response, ids[k], refused);
      continue;
    }
    records.push_back({ids[k], def.pPersClassAttrs[ids[k]].dataType, zq_value_t{}});
  }
  if (!records.empty()) readClassColumns(response, records);
  response->ResponseComplete();
}

void DROMARccp::readClassColumns(qopl_rmf2v::RMAttributeValueResponse* response,
                                 std::vector<rm_attribute_value>& records) {
  const RMClassDef& def = *its_Tables.def;
  std::vector<const char*> names;
  std::vector<zq_value_t*> slots;
  std::vector<zq_data_type_t> types(records.size(), ZQ_NONE);
  for (rm_attribute_value& r : records) {
    names.push_back(def.pPersClassAttrs[r.rm_attribute_id].pName);
    // The slots point into the elements of records, which must not grow from here on.
    slots.push_back(&r.rm_value);
  }
  try {
    if (pItsClassTable == nullptr) throw qopl_rmf::RMOperError("getClassAttributeValues", __LINE__, __FILE__, "getClassTable", 0);
    qopl_rmf::RMTableResult* rows = pItsClassTable->selectAll();
    // The inner try gives the rows back when readRow throws; the rethrow then reaches the outer
    // handler, which answers the error.
    try {
      pItsClassTable->readRow(rows, 0, names.data(), slots.data(), static_cast<unsigned>(names.size()), types.data());
    } catch (...) {
      pItsClassTable->releaseResult(rows);
      throw;
    }
    pItsClassTable->releaseResult(rows);
  } catch (const std::exception& e) {
    droma_trace(TR_EXCEPTIONS, 1, 3180, "%s::getClassAttributeValues() %s", def.pClassName, e.what());
    cu_error_t* error = qopl_rmf::RMMapExceptionToError(e);
    // One error object serves all the records, so it is released once, after the loop.
    for (const rm_attribute_value& r : records) response->AttributeValueErrorResponse(r.rm_attribute_id, error);
    cu_rel_error_1(error);
    return;
  }
  answerReadRecords(response, records, types);
}

void DROMARccp::setClassAttributeValues(qopl_rmf2v::RMAttributeIdResponse* response, const rm_attribute_value* values,
                                        unsigned count) {
  uint32_t seen = 0;
  for (unsigned k = 0; values != nullptr && k < count; ++k) {
    cu_error_t* refused = classChangeRefusal(values[k], seen);
    // Every class attribute of these classes is read-only: a valid id meets that check.
    if (refused == nullptr) refused = pkgCommonError(0x10005, "setClassAttributeValues", __LINE__, __FILE__, nullptr);
    response->AttributeIdResponse(values[k].rm_attribute_id, refused);
    cu_rel_error_1(refused);
  }
  response->ResponseComplete();
}
