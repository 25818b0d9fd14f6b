/*
 * Keeps the record of a resource class and turns RMC attribute values into its fields.
 * applyClassAttr hands an attribute to its setter by name; the setters of class lists check the
 * value's type with arrayOf and translate class names to ids through idOfName, and those with
 * structured rows take them apart with namedNumber. A new list is built aside and moved in whole,
 * and a value that is no fitting array leaves the old list in place. setAttrName works apart from
 * this, from a bit mask and kAttrNameTable.
 */
#include "daemon/core/class_info.h"

#include <cstring>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"

// Row order is the order in which setAttrName lists the names, and it is not the bit order:
// NodeIDs with bit 8 stands behind MonitorCommandPeriod with bit 128. No row has bit 32.
const AttrNameRow kAttrNameTable[9] = {
    {"Name", 1},
    {"ResourceType", 2},
    {"AggregateResource", 4},
    {"ActiveNodes", 16},
    {"StartCommandTimeout", 64},
    {"MonitorCommandPeriod", 128},
    {"NodeIDs", 8},
    {"MonitorCommandTimeout", 256},
    {"StopCommandTimeout", 512},
};

uint32_t attrNameBit(const char* name) {
  if (name == nullptr) return 0;
  for (const AttrNameRow& row : kAttrNameTable) {
    if (std::strcmp(row.name, name) == 0) return row.bit;
  }
  return 0;
}

namespace {

// The elements of a value of the given array type, or null for any other value.
const zq_array_t* arrayOf(zq_data_type_t type, zq_value_t value, zq_data_type_t wanted) {
  return type == wanted ? value.ptr_array : nullptr;
}

// Element k of a structured data as text and as a number; false when the types do not fit.
bool namedNumber(const zq_structured_data_t* sd, const char** name, uint32_t* number) {
  // On false, name and number stay as the caller set them, so setShareCnt can trace "(none)" for a
  // malformed row.
  if (sd == nullptr || sd->count < 2 || sd->elems[0].data_type != ZQ_CHAR_PTR) return false;
  const zq_sd_element_t& n = sd->elems[1];
  // A signed number is read through the unsigned member of the value, so -1 arrives as 4294967295.
  if (n.data_type != ZQ_UINT32 && n.data_type != ZQ_INT32) return false;
  *name = sd->elems[0].value.ptr_char;
  *number = n.value.val_uint32;
  return true;
}

}  // namespace

ClassInfo::ClassInfo(uint16_t classId, uint32_t properties, const char* className)
    : mc_class_id(classId), mc_properties(properties), itsClsName(className ? className : "") {
  // When several type bits are set, GLOBALIZED wins over both others and SUBDIVIDED over
  // CENTRALIZED. With none of them itsMgmtType stays 0.
  if (properties & MC_RSRC_CLASS_MTYPE_SUBDIVIDED) {
    itsMgmtType = MC_RSRC_CLASS_MTYPE_SUBDIVIDED;
  } else if (properties & MC_RSRC_CLASS_MTYPE_CENTRALIZED) {
    itsMgmtType = MC_RSRC_CLASS_MTYPE_CENTRALIZED;
  }
  if (properties & MC_RSRC_CLASS_MTYPE_GLOBALIZED) itsMgmtType = MC_RSRC_CLASS_MTYPE_GLOBALIZED;
  its_Controllable = (properties & MC_RSRC_CLASS_CONTROL_INTERFACE) != 0;
  // A starting value only; setOpState can replace it later.
  itsHasOpState = its_Controllable;
  if (properties & MC_RSRC_CLASS_SUPPORTS_MOVE) {
    itsHasMoveState = true;
    droma_trace(TR_INFO, 1, 441, "Resource class supports Move protocol - %s", itsClsName.c_str());
  }
}

ClassInfo::~ClassInfo() = default;

uint16_t ClassInfo::getClassId() const {
  droma_trace(TR_INFO, 4, 442, "ClassInfo::getClassId() %s 0x%x", itsClsName.c_str(), mc_class_id);
  return mc_class_id;
}

uint32_t ClassInfo::getProperties() {
  std::lock_guard<std::mutex> g(itsLock);
  return mc_properties;
}

int32_t ClassInfo::getType() {
  std::lock_guard<std::mutex> g(itsLock);
  return itsRsrcType;
}

void ClassInfo::setType(uint32_t type) {
  std::lock_guard<std::mutex> g(itsLock);
  // The comparison is unsigned, so a negative ResourceType is refused too: -1 comes in as
  // 4294967295. The old type then stays.
  if (type < 3) {
    itsRsrcType = static_cast<int32_t>(type);
    return;
  }
  // For the trace only: the caller learns nothing.
  cu_error_t* error = pkgError(106, 57, "ClassInfo::setType", __LINE__, __FILE__, nullptr, static_cast<int>(type));
  cu_rel_error_1(error);
}

void ClassInfo::getAttrName(uint32_t& count, const std::vector<std::string>*& names) const {
  count = attrCnt;
  names = &attrNames;
}

void ClassInfo::getStartSeq(uint32_t& count, uint16_t*& ids) const {
  count = itsStartSequenceCnt;
  ids = nullptr;
  if (count == 0) return;
  ids = new uint16_t[count];
  std::memcpy(ids, itsStartSequence.data(), count * sizeof(uint16_t));
}

void ClassInfo::getShareCounts(uint32_t& count, classIdShrCnt*& entries) {
  // Count and entries are copied under one lock, so they belong to the same list even if
  // setShareCnt runs meanwhile.
  std::lock_guard<std::mutex> g(itsLock);
  count = itsShareCountTotal;
  entries = nullptr;
  if (count == 0) return;
  entries = new classIdShrCnt[count];
  std::memcpy(entries, itsShareCount.data(), count * sizeof(classIdShrCnt));
}

uint16_t ClassInfo::idOfName(DROMA* droma, const char* name) {
  ClassInfo* info = droma != nullptr ? droma->findClassByName(name) : nullptr;
  return info != nullptr ? info->mc_class_id : 0;
}

void ClassInfo::setStartSeq(DROMA* droma, zq_data_type_t type, zq_value_t value) {
  const zq_array_t* names = arrayOf(type, value, ZQ_CHAR_PTR_ARRAY);
  if (names == nullptr) return;
  std::vector<uint16_t> ids;
  // An unknown name goes in as 0 instead of being dropped, so each id keeps the position of its
  // name.
  for (uint32_t i = 0; i < names->count; ++i) ids.push_back(idOfName(droma, names->elems[i].ptr_char));
  itsStartSequence = std::move(ids);
  itsStartSequenceCnt = static_cast<uint32_t>(itsStartSequence.size());
}

void ClassInfo::setSupportCls(DROMA* droma, zq_data_type_t type, zq_value_t value) {
  const zq_array_t* rows = arrayOf(type, value, ZQ_SD_PTR_ARRAY);
  if (rows == nullptr) return;
  std::vector<classIdRel_t> entries;
  for (uint32_t i = 0; i < rows->count; ++i) {
    const char* name = nullptr;
    uint32_t rel = 0;
    // The row keeps its place even when it cannot be used. A known class with id 5 and
    // relationship 1, followed by an unknown one, gives {5, 1}, {0, 0} and count 2; setShareCnt
    // would keep one entry from such rows.
    classIdRel_t entry{0, 0};
    if (namedNumber(rows->elems[i].ptr_sd, &name, &rel)) {
      uint16_t id = idOfName(droma, name);
      if (id != 0) entry = {id, rel};
    }
    entries.push_back(entry);
  }
  // Taken only now, so the lookups in droma's records run without itsLock.
  std::lock_guard<std::mutex> g(itsLock);
  itsSupportClass = std::move(entries);
  itsSupportClassCnt = static_cast<uint32_t>(itsSupportClass.size());
}

void ClassInfo::setShareCnt(DROMA* droma, zq_data_type_t type, zq_value_t value) {
  const zq_array_t* rows = arrayOf(type, value, ZQ_SD_PTR_ARRAY);
  if (rows == nullptr) return;
  std::vector<classIdShrCnt> entries;
  for (uint32_t i = 0; i < rows->count; ++i) {
    const char* name = nullptr;
    uint32_t count = 0;
    uint16_t id = namedNumber(rows->elems[i].ptr_sd, &name, &count) ? idOfName(droma, name) : 0;
    if (id == 0) {
      droma_trace(TR_INFO, 1, 443, "ClassInfo::setShareCnt() %s: class %s has no record, skipped", itsClsName.c_str(),
                  name ? name : "(none)");
      continue;
    }
    entries.push_back({id, count});
  }
  std::lock_guard<std::mutex> g(itsLock);
  itsShareCount = std::move(entries);
  itsShareCountTotal = static_cast<uint32_t>(itsShareCount.size());
}

void ClassInfo::setAttrName(uint32_t bits) {
  attrNames.clear();
  for (const AttrNameRow& row : kAttrNameTable) {
    // Bits 13 (1 + 4 + 8) give Name, AggregateResource and NodeIDs; bits 36 (4 + 32) give
    // AggregateResource alone and a count of 1.
    if ((bits & row.bit) == 0) continue;
    attrNames.emplace_back(row.name);
    if (std::strcmp(row.name, "AggregateResource") == 0) itsHasAggregate = true;
  }
  // The count is that of the names kept: bits outside the table name nothing.
  attrCnt = static_cast<uint32_t>(attrNames.size());
  itsAttrNameAvail = true;
}

void ClassInfo::applyClassAttr(DROMA* droma, const char* name, zq_data_type_t type, zq_value_t value) {
  if (name == nullptr) return;
  bool number = type == ZQ_UINT32 || type == ZQ_INT32;
  if (std::strcmp(name, "ResourceType") == 0) {
    if (number) setType(value.val_uint32);
  } else if (std::strcmp(name, "ClassStartSequence") == 0) {
    setStartSeq(droma, type, value);
  } else if (std::strcmp(name, "SupportingClasses") == 0) {
    setSupportCls(droma, type, value);
  } else if (std::strcmp(name, "ShareCount") == 0) {
    setShareCnt(droma, type, value);
  } else if (std::strcmp(name, "ControlTimeout") == 0) {
    if (number) modifyTO(value.val_uint32);
  } else if (std::strcmp(name, "RetryCount") == 0) {
    if (number) modifyRetryCnt(value.val_uint32);
  } else if (std::strcmp(name, "DependsOn") == 0) {
    // The presence of the attribute decides: its type and value are not looked at.
    itsDependsOn = true;
  }
}
