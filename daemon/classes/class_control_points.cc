#include "daemon/classes/class_control_points.h"

#include "daemon/core/droma_trace.h"
#include "platform/rmf/rm_rmcp.h"
#include "platform/sr/rm_tree.h"

namespace {

RMClassDef classDef(const char* name) {
  RMClassDef d{};
  d.pClassName = name;
  return d;
}

}  // namespace

const RMClassDef kDROMAControlClassDef = classDef("NRV.DROMAControl");
const RMClassDef kResourceGroupClassDef = classDef("NRV.ResourceGroup");
const RMClassDef kManagedResourceClassDef = classDef("NRV.ManagedResource");
const RMClassDef kManagedRelationshipClassDef = classDef("NRV.ManagedRelationship");
const RMClassDef kEquivalencyClassDef = classDef("NRV.Equivalency");

DROMARcp::~DROMARcp() {
  for (auto& v : its_Dyn) zq_free_value(v.rm_data_type, v.rm_value);
}

rm_attribute_value_t DROMARcp::getDynAttrForTest(int index) {
  std::lock_guard<std::mutex> g(its_Lock);
  rm_attribute_value_t v{index, ZQ_NONE, {}};
  if (index >= 0 && index < 8 && its_Dyn[index].rm_data_type != 0) v = its_Dyn[index];
  return v;
}

void DROMARcp::storeAndReport(int index, zq_data_type_t type, const zq_value_t* value) {
  rm_attribute_value_t changed;
  {
    std::lock_guard<std::mutex> g(its_Lock);
    rm_attribute_value_t& slot = its_Dyn[index];
    if (slot.rm_data_type != 0) zq_free_value(slot.rm_data_type, slot.rm_value);
    slot.rm_attribute_id = index;
    slot.rm_data_type = type;
    slot.rm_value = value ? zq_copy_value(type, *value) : zq_value_t{};
    changed = slot;
  }
  notifyDynamicResourceAttrsModified(&changed, 1);
}

void ResourceGroupRcp::setDynAttrValue(int index, zq_value_t* value) {
  switch (index) {
    case 1: storeAndReport(index, ZQ_UINT32, value); break;
    case 2: storeAndReport(index, ZQ_CHAR_PTR, value); break;
    case 4: storeAndReport(index, ZQ_SD_PTR, value); break;
    case 5: storeAndReport(index, ZQ_CHAR_PTR, value); break;
    default: break;
  }
}

void ManagedRelationshipRcp::setDynAttrValue(int index, zq_value_t* value) {
  if (index == 1) storeAndReport(index, ZQ_CHAR_PTR, value);
}

bool DROMARccp::tableHasRows(const char* path, const RMClassDef& def) {
  qopl_rmf::RMTree* tree = getRmcp() ? getRmcp()->getTree() : nullptr;
  bool rows = false;
  if (tree != nullptr) {
    tree->mountTree();
    qopl_rmf::RMCachedTable* table = qopl_rmf::RMCreateResourceTable(
        tree, path, def.pPersResAttrs, def.persResAttrCount, "ResourceHandle", nullptr, 0);
    tree->unmountTree();
    qopl_rmf::RMTableResult* result = table->selectAll();
    rows = result != nullptr && result->getRowCount() > 0;
    table->releaseResult(result);
    tree->closeTable(table);
  }
  droma_trace(TR_INFO, 2, 301, "%s::dataInRegistry() %s", getClassName(), rows ? "TRUE" : "FALSE");
  return rows;
}

uint32_t DROMAControlRccp::readActiveVersionClassAttr() {
  droma_trace(TR_INFO, 1, 302, "DROMAControlRccp::readActiveVersionClassAttr() no ActiveVersion in the registry");
  return 0;
}
