// Reads of the persistent attributes of one resource, the one family of the four resource
// classes: the registry row of the resource outside a whole-policy replacement; during one, the definition staged for the resource, or the registry when nothing is
// staged under its name (on every node but the master, for peer control points, and for
// resources of the policy being replaced).
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/classes/control_point_base.h"
#include "daemon/classes/redirection.h"
#include "daemon/core/model_store.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/policy_replacement.h"
#include "daemon/core/replace_info.h"
#include "platform/rmf/rm_errors.h"

namespace {

std::atomic<unsigned> gRegistryReads{0};

// What a staged definition gives for one attribute id.
enum class Staged : uint8_t {
  OWN_HANDLE,
  ONE,
  VARIETY,
  NAME,
  MEMBER_CLASS,
  MEMBERSHIP,
  SELECT_STRING,
  POLICY,
  SOURCE_RH,
  MANDATORY,
  GROUP,
  SOURCE,
  TARGETS,
  RELATION,
  CONDITION,
  MEMBER_LOCATION,
  PRIORITY,
  ALLOWED_NODE,
  NOMINAL_STATE,
  ABSENT,
};

// The staged value (pointing into the definition, never copied); attributes nothing stages read
// as the class's defaults, or as absent.
zq_value_t stagedValue(Staged what, const ReplaceInfo& i, const zq_resource_handle_t* own) {
  static char kEmpty[] = "";
  auto h = [](const zq_resource_handle_t* p) {
    return zq_value_t{.ptr_rsrc_handle = const_cast<zq_resource_handle_t*>(p)};
  };
  switch (what) {
    case Staged::OWN_HANDLE:
      return h(own);
    case Staged::ONE:
      return zq_value_t{.val_uint32 = 1};
    case Staged::VARIETY:
      return zq_value_t{.val_uint32 = i.variety};
    case Staged::NAME:
      return zq_value_t{.ptr_char = i.pName};
    case Staged::MEMBER_CLASS:
      return zq_value_t{.ptr_char = i.pMbrClass};
    case Staged::MEMBERSHIP:
      return zq_value_t{.ptr_array = i.pMbr};
    case Staged::SELECT_STRING:
      return zq_value_t{.ptr_char = i.pSlctString != nullptr ? i.pSlctString : kEmpty};
    case Staged::POLICY:
      return zq_value_t{.val_uint32 = i.policy};
    case Staged::SOURCE_RH:
      return h(i.pSourceRh);
    case Staged::MANDATORY:
      return zq_value_t{.val_uint32 = i.mandatory};
    case Staged::GROUP:
      return zq_value_t{.ptr_char = i.pRg};
    case Staged::SOURCE:
      return h(i.pSource);
    case Staged::TARGETS:
      return zq_value_t{.ptr_array = i.pTarget};
    case Staged::RELATION:
      return zq_value_t{.val_uint32 = i.relation};
    case Staged::CONDITION:
      return zq_value_t{.val_uint32 = i.condition};
    case Staged::MEMBER_LOCATION:
      return zq_value_t{.val_uint32 = i.mbrLoc};
    case Staged::PRIORITY:
      return zq_value_t{.val_uint32 = i.priority};
    case Staged::ALLOWED_NODE:
      return h(i.pAllowedNodeRh);
    case Staged::NOMINAL_STATE:
      return zq_value_t{.val_uint32 = i.nState};
    case Staged::ABSENT:
      break;
  }
  return zq_value_t{};
}

using S = Staged;
// How a class reads during a replacement.
struct ReadRow {
  ClassIndex classIndex;
  bool staged;       // reads the staged definitions of its map
  MapEntity map;
  bool redirects;    // the replacement client sends the read on to the master
  Staged value[12];  // by attribute id
};
constexpr ReadRow kReads[] = {
    {EQUIVALENCY_CLASS_INDEX,
     true,
     EQMAP,
     true,
     {S::OWN_HANDLE, S::ONE, S::NAME, S::MEMBER_CLASS, S::MEMBERSHIP, S::SELECT_STRING, S::POLICY, S::ONE, S::ABSENT}},
    {MANAGEDRELATIONSHIP_CLASS_INDEX,
     true,
     RLMAP,
     true,
     {S::OWN_HANDLE, S::VARIETY, S::SOURCE, S::TARGETS, S::RELATION, S::CONDITION, S::NAME}},
    // SelectFromPolicy is not staged: its default, 1.
    {MANAGEDRESOURCE_CLASS_INDEX,
     true,
     MRMAP,
     false,
     {S::OWN_HANDLE, S::VARIETY, S::SOURCE_RH, S::MANDATORY, S::GROUP, S::ONE, S::ABSENT}},
    {RESOURCEGROUP_CLASS_INDEX,
     true,
     RGMAP,
     true,
     {S::OWN_HANDLE, S::ONE, S::NAME, S::MEMBER_LOCATION, S::PRIORITY, S::ALLOWED_NODE, S::NOMINAL_STATE, S::ABSENT,
      S::ABSENT, S::ABSENT, S::ABSENT, S::ABSENT}},
};

const ReadRow& rowOf(ClassIndex index) {
  for (const ReadRow& row : kReads) {
    if (row.classIndex == index) return row;
  }
  return kReads[3];
}


// The checks of one id common to both paths: null, or the refusal (answered by the caller).
cu_error_t* refusal(const RMClassDef& def, int id, uint32_t& seen) {
  static const char* const kFunc = "getAttributeValues";
  if (id < 0 || static_cast<uint32_t>(id) >= def.persResAttrCount) {
    return pkgCommonError(0x10006, kFunc, __LINE__, __FILE__, nullptr);
  }
  if ((seen & 1u << id) != 0)
    return pkgError(0x18004, 2, kFunc, __LINE__, __FILE__, nullptr, def.pPersResAttrs[id].pName);
  seen |= 1u << id;
  return nullptr;
}

void refuse(qopl_rmf2v::RMAttributeValueResponse* response, int id, cu_error_t* error) {
  response->AttributeValueErrorResponse(id, error);
  cu_rel_error_1(error);
}

}  // namespace

unsigned DROMARcp::registryReadsForTest() { return gRegistryReads; }

void DROMARcp::getAttributeValues(qopl_rmf2v::RMAttributeValueResponse* response, const int* ids, unsigned count) {
  DROMARccp& rccp = *getDROMARccp();
  const RMClassDef& def = *rccp.getTables().def;
  const ReadRow& row = rowOf(rccp.getTables().classIndex);
  for (unsigned k = 0; ids != nullptr && k < count; ++k) {
    droma_trace(TR_INFO, 3, 3170, "%s::getAttributeValues() attribute %d", def.pClassName, ids[k]);
  }
  const ReplaceInfo* staged = nullptr;
  std::unique_lock<std::recursive_mutex> hold;  // an abort frees the staged record only after the answer
  PolicyReplacement* replace = policyReplacement(context());
  if (row.staged && replace != nullptr && replace->isInReplaceConfigMode()) {
    if (row.redirects && redirectWhenNeeded(getDROMA(), response, RequestKind::READ, "getAttributeValues()")) return;
    hold = replace->holdReplacement();
    staged = replace->findReplaceInfoMap(row.map, getName());
    droma_trace(TR_INFO, 2, 3171, "%s::getAttributeValues() staged definition of [%s]: %s", def.pClassName,
                getName().c_str(), staged != nullptr ? "found" : "none, from the registry");
  }
  uint32_t seen = 0;
  std::vector<rm_attribute_value> records;
  for (unsigned k = 0; ids != nullptr && k < count; ++k) {
    int id = ids[k];
    cu_error_t* error = refusal(def, id, seen);
    if (error == nullptr && staged == nullptr &&
        !varietyDefined(def.pPersResAttrs[id].varieties, getResourceVariety())) {
      error = pkgCommonError(0x10015, "getAttributeValues", __LINE__, __FILE__, nullptr);
    }
    if (error != nullptr) {
      refuse(response, id, error);
      continue;
    }
    zq_data_type_t type = def.pPersResAttrs[id].dataType;
    records.push_back(
        {id, type, staged != nullptr ? stagedValue(row.value[id], *staged, getResourceHandle()) : zq_value_t{}});
  }
  if (staged != nullptr || records.empty()) {
    for (const rm_attribute_value& r : records) response->AttributeValueResponse(&r, 1);
  } else {
    readRegistry(response, records);
  }
  response->ResponseComplete();
}

void DROMARcp::readRegistry(qopl_rmf2v::RMAttributeValueResponse* response, std::vector<rm_attribute_value>& records) {
  const RMClassDef& def = *getDROMARccp()->getTables().def;
  std::vector<const char*> names;
  std::vector<zq_value_t*> slots;
  std::vector<zq_data_type_t> types(records.size(), ZQ_NONE);
  for (rm_attribute_value& r : records) {
    names.push_back(def.pPersResAttrs[r.rm_attribute_id].pName);
    slots.push_back(&r.rm_value);
  }
  try {
    qopl_rmf::RMCachedTable* table = getDROMARccp()->getTable();
    if (table == nullptr) throw qopl_rmf::RMOperError("getAttributeValues", __LINE__, __FILE__, "getTable", 0);
    ++gRegistryReads;
    table->readRowByKey(getResourceHandle(), names.data(), slots.data(), static_cast<unsigned>(names.size()),
                        types.data());
  } catch (const std::exception& e) {
    droma_trace(TR_EXCEPTIONS, 1, 3172, "%s::getAttributeValues() %s", def.pClassName, e.what());
    cu_error_t* error = qopl_rmf::RMMapExceptionToError(e);
    for (const rm_attribute_value& r : records) response->AttributeValueErrorResponse(r.rm_attribute_id, error);
    cu_rel_error_1(error);
    return;
  }
  answerReadRecords(response, records, types);
}

void answerReadRecords(qopl_rmf2v::RMAttributeValueResponse* response, std::vector<rm_attribute_value>& records,
                       const std::vector<zq_data_type_t>& types) {
  // Each value goes out in its own answer and is released right after it.
  for (size_t k = 0; k < records.size(); ++k) {
    rm_attribute_value& r = records[k];
    zq_value_t value = r.rm_value;
    if (types[k] != r.rm_data_type) r.rm_value = zq_value_t{};
    response->AttributeValueResponse(&r, 1);
    zq_free_value(types[k], value);
  }
}
