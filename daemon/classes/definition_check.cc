#include "daemon/classes/definition_check.h"

#include "daemon/classes/class_tables.h"
#include "daemon/core/messages.h"

DefinitionScan::DefinitionScan(const RMClassDef& def) : its_Def(def), its_Given(def.persResAttrCount, nullptr) {}

const rm_attribute_value* DefinitionScan::given(int id) const {
  if (id < 0 || static_cast<size_t>(id) >= its_Given.size()) return nullptr;
  return its_Given[id];
}

cu_error_t* DefinitionScan::run(const rm_attribute_value* values, unsigned count, const Take& take) {
  static const char* const kFunc = "DefinitionScan::run";
  for (unsigned k = 0; values != nullptr && k < count; ++k) {
    const rm_attribute_value& v = values[k];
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
    if (take) {
      if (cu_error_t* refused = take(v)) return refused;
    }
    its_Given[id] = &v;
  }
  for (uint32_t id = 0; id < its_Def.persResAttrCount; ++id) {
    if (its_Given[id] == nullptr && attrBitSet(its_Def.pReqdAttrList, its_Def.persResAttrCount, id)) {
      return pkgError(0x18006, 5, kFunc, __LINE__, __FILE__, nullptr, its_Def.pPersResAttrs[id].pName);
    }
  }
  return nullptr;
}
