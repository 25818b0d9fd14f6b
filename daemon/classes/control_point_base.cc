#include "daemon/classes/control_point_base.h"

#include <new>
#include <vector>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "platform/rmf/rm_errors.h"

namespace {

// Frees a value read from a table when it goes.
struct ReadValue {
  zq_value_t value{};
  zq_data_type_t type = ZQ_NONE;
  ~ReadValue() { zq_free_value(type, value); }
};

// Releases a row result when it goes.
struct ResultGuard {
  qopl_rmf::RMCachedTable* table;
  qopl_rmf::RMTableResult* result;
  ~ResultGuard() {
    if (result != nullptr) table->releaseResult(result);
  }
};

}  // namespace

// ---- class control point ----

DROMARccp::DROMARccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, DROMA* droma,
                     const ClassTables& tables)
    : RMRccp(className, type, rmcp), pItsDROMA(droma != nullptr ? droma : gpDROMA), its_Tables(tables) {
  openTables();
  itsMonitoringFlags = 0;
  itsNotificationFlags = 0;
}

DROMARccp::~DROMARccp() {
  for (const zq_resource_handle_t& h : rcpHandles()) delete findRcpByHandle(&h);
  closeTables();
}

void DROMARccp::openTables() {
  qopl_rmf::RMTree* tree = RMRccp::getRmcp() != nullptr ? RMRccp::getRmcp()->getTree() : nullptr;
  if (tree == nullptr) throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "getTree", 0);
  const RMClassDef& def = *its_Tables.def;
  tree->mountTree();
  try {
    pItsClassTable = qopl_rmf::RMCreateClassTable(tree, its_Tables.classTablePath, def.pPersClassAttrs,
                                                  def.persClassAttrCount, CLASS_KEY_COLUMN);
    if (its_Tables.resourceTablePath != nullptr) {
      pItsTable = qopl_rmf::RMCreateResourceTable(tree, its_Tables.resourceTablePath, def.pPersResAttrs,
                                                  def.persResAttrCount, RESOURCE_KEY_COLUMN, nullptr, 1);
      setResourceTable(pItsTable);
    }
  } catch (...) {
    closeTables();
    tree->unmountTree();
    throw;
  }
  tree->unmountTree();
}

void DROMARccp::closeTables() {
  qopl_rmf::RMTree* tree = RMRccp::getRmcp() != nullptr ? RMRccp::getRmcp()->getTree() : nullptr;
  setResourceTable(nullptr);
  if (tree != nullptr) {
    if (pItsTable != nullptr) tree->closeTable(pItsTable);
    if (pItsClassTable != nullptr) tree->closeTable(pItsClassTable);
  }
  pItsTable = nullptr;
  pItsClassTable = nullptr;
}

void DROMARccp::buildRcpsFromTable(const std::function<void(const zq_resource_handle_t*, unsigned)>& make) {
  if (pItsTable == nullptr) return;
  ResultGuard rows{pItsTable, pItsTable->selectAll()};
  const RMPersAttrDefs* attrs = its_Tables.def->pPersResAttrs;
  const char* const names[2] = {attrs[0].pName, attrs[1].pName};  // "ResourceHandle", "Variety"
  for (unsigned row = 0; rows.result != nullptr && row < rows.result->getRowCount(); ++row) {
    ReadValue handle, variety;
    zq_value_t* const slots[2] = {&handle.value, &variety.value};
    zq_data_type_t types[2] = {ZQ_NONE, ZQ_NONE};
    pItsTable->readRow(rows.result, row, names, slots, 2, types);
    handle.type = types[0];
    variety.type = types[1];
    if (handle.type != ZQ_RSRC_HANDLE_PTR || handle.value.ptr_rsrc_handle == nullptr) continue;
    make(handle.value.ptr_rsrc_handle, variety.type == ZQ_UINT32 ? variety.value.val_uint32 : 0);
  }
}

DROMARccp::RowIdentity DROMARccp::scanRow(const rm_attribute_value* values, unsigned count, int nameId) const {
  RowIdentity id;
  const RMClassDef& def = *its_Tables.def;
  for (unsigned k = 0; values != nullptr && k < count; ++k) {
    const rm_attribute_value& v = values[k];
    if (v.rm_attribute_id < 0 || static_cast<uint32_t>(v.rm_attribute_id) >= def.persResAttrCount) continue;
    if (v.rm_data_type != def.pPersResAttrs[v.rm_attribute_id].dataType) continue;
    if (v.rm_attribute_id == 1) id.variety = v.rm_value.val_uint32;
    if (v.rm_attribute_id == nameId && v.rm_value.ptr_char != nullptr) id.name = &v;
  }
  return id;
}

void DROMARccp::makeRcp(const char* what, const std::function<void()>& make) {
  try {
    make();
  } catch (const std::bad_alloc&) {
    throw qopl_rmf::RMOperError("createRCP", __LINE__, __FILE__, what, 0);
  }
}

void DROMARccp::refreshConfig(qopl_rmf2v::RMSimpleResponse* response) { response->SimpleResponse(nullptr); }

void DROMARccp::coordinatorElected(qopl_rmf2v::RMSimpleResponse* response) { response->SimpleResponse(nullptr); }

bool DROMARccp::dataInRegistry() {
  qopl_rmf::RMTree* tree = RMRccp::getRmcp() != nullptr ? RMRccp::getRmcp()->getTree() : nullptr;
  bool rows = false;
  if (tree != nullptr && its_Tables.resourceTablePath != nullptr) {
    const RMClassDef& def = *its_Tables.def;
    tree->mountTree();
    qopl_rmf::RMCachedTable* table = nullptr;
    try {
      table = qopl_rmf::RMCreateResourceTable(tree, its_Tables.resourceTablePath, def.pPersResAttrs,
                                              def.persResAttrCount, RESOURCE_KEY_COLUMN, nullptr, 1);
    } catch (...) {
      tree->unmountTree();
      throw;
    }
    tree->unmountTree();
    {
      ResultGuard all{table, table->selectAll()};
      rows = all.result != nullptr && all.result->getRowCount() > 0;
    }
    tree->closeTable(table);
  }
  droma_trace(TR_INFO, 2, 301, "%s::dataInRegistry() %s", getClassName(), rows ? "TRUE" : "FALSE");
  return rows;
}

// ---- resource control point ----

DROMARcp::DROMARcp(const zq_resource_handle_t* handle, qopl_rmf2v::RMRccp* rccp, const char* name,
                   unsigned variety)
    : RMRcp(handle, rccp, variety), pItsName(name != nullptr ? name : "") {}

std::string DROMARcp::getName() {
  std::lock_guard<std::mutex> g(its_Lock);
  return pItsName;
}

std::string DROMARcp::getConfigValid() {
  std::lock_guard<std::mutex> g(its_Lock);
  return pItsConfigValid;
}

rm_attribute_value_t DROMARcp::getDynAttrForTest(int index) { return rm_attribute_value_t{index, ZQ_NONE, {}}; }

void DROMARcp::storeTextAndReport(std::string& field, int index, const zq_value_t* value) {
  const char* text = value != nullptr && value->ptr_char != nullptr ? value->ptr_char : "";
  {
    std::lock_guard<std::mutex> g(its_Lock);
    field = text;
  }
  zq_value_t v{};
  v.ptr_char = const_cast<char*>(text);
  report(index, ZQ_CHAR_PTR, v);
}

void DROMARcp::report(int index, zq_data_type_t type, zq_value_t value) {
  rm_attribute_value_t changed{index, type, value};
  notifyDynamicResourceAttrsModified(&changed, 1);
}

zq_structured_data_t* newAutoDetails(const char* constituent) {
  uint32_t count = AUTO_DETAILS_COUNT + (constituent != nullptr ? 1 : 0);
  zq_structured_data_t* sd = zq_alloc_sd(count);
  if (sd == nullptr) throw std::bad_alloc();
  for (int i = 0; i < AUTO_DETAILS_COUNT; ++i) {
    sd->elems[i].data_type = ZQ_UINT32;
    sd->elems[i].value.val_uint32 = autoDetailsDef[i];
  }
  if (constituent != nullptr) {
    sd->elems[AUTO_DETAILS_COUNT].data_type = ZQ_CHAR_PTR;
    sd->elems[AUTO_DETAILS_COUNT].value.ptr_char = zq_alloc_string(constituent);
    if (sd->elems[AUTO_DETAILS_COUNT].value.ptr_char == nullptr) {
      zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = sd});
      throw std::bad_alloc();
    }
  }
  return sd;
}
