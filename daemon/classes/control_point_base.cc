/*
 * Connects the framework's class and resource control points to the daemon's registry tables and
 * model. The class side opens the tables its definition names, rebuilds resource control points
 * from their rows and closes the tables again; the resource side holds a few values in memory
 * under its own lock. Both answer attribute queries and send notifications through one
 * AttributeReport path: values come from a table row or from memory and go to the response if
 * there is one, else out as a notification. Queries for dynamic attributes may first be
 * redirected. Flag words record which attributes are monitored or notified, and AttributeFlags
 * changes them.
 */
#include "daemon/classes/control_point_base.h"

#include <new>
#include <vector>

#include "daemon/classes/redirection.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "platform/rmf/rm_errors.h"

namespace {

// Frees a value read from a table when it goes.
struct ReadValue {
  // The destructor chooses how to free by type, so whoever fills value must store the type
  // reported by the read as well.
  zq_value_t value{};
  zq_data_type_t type = ZQ_NONE;
  ~ReadValue() { zq_free_value(type, value); }
};

// Releases a row result when it goes.
struct ResultGuard {
  qopl_rmf::RMCachedTable* table;
  qopl_rmf::RMTableResult* result;
  // Must go out of scope before the table is closed, because the release goes through the table.
  ~ResultGuard() {
    if (result != nullptr) table->releaseResult(result);
  }
};

}  // namespace

// ---- class control point ----

DaemonContext& DROMARccp::context() const { return pItsStore->context(); }

// The store of every control point is the daemon's singleton (its one implementation).
DROMA* DROMARccp::singleton() const { return static_cast<DROMA*>(pItsStore); }

DROMARccp::DROMARccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, ModelStore* droma,
                     const ClassTables& tables, const ClassReports& reports)
    : RMRccp(className, type, rmcp),
      pItsStore(droma),
      its_Tables(tables),
      its_Reports(reports) {
  // If this throws, the destructor of this class does not run, which is why openTables cleans up
  // after itself.
  openTables();
  itsMonitoringFlags = 0;
  itsNotificationFlags = 0;
}

DROMARccp::~DROMARccp() {
  // The resource control points go first, since they read their persistent attributes through the
  // table that closeTables closes.
  for (const zq_resource_handle_t& h : rcpHandles()) delete findRcpByHandle(&h);
  closeTables();
}

// Opens the class table and, for a class that has resources, the resource table. The tree stays
// mounted only while the tables are opened. Without a tree the constructor fails with an
// RMOperError.
void DROMARccp::openTables() {
  qopl_rmf::RMTree* tree = RMRccp::getRmcp() != nullptr ? RMRccp::getRmcp()->getTree() : nullptr;
  if (tree == nullptr) throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "getTree", 0);
  const RMClassDef& def = *its_Tables.def;
  tree->mountTree();
  try {
    pItsClassTable = qopl_rmf::RMCreateClassTable(tree, its_Tables.classTablePath, def.pPersClassAttrs,
                                                  def.persClassAttrCount, CLASS_KEY_COLUMN);
    // The control class has no resource path, so it gets no resource table; the methods that use
    // pItsTable allow for null or raise an error.
    if (its_Tables.resourceTablePath != nullptr) {
      pItsTable = qopl_rmf::RMCreateResourceTable(tree, its_Tables.resourceTablePath, def.pPersResAttrs,
                                                  def.persResAttrCount, RESOURCE_KEY_COLUMN, nullptr, 1);
      setResourceTable(pItsTable);
    }
  } catch (...) {
    // A failure on the second table also closes the first. The mount is undone on this path too,
    // then the original exception goes on to the caller.
    closeTables();
    tree->unmountTree();
    throw;
  }
  tree->unmountTree();
}

// Can be called at any stage, even with one table open or none, and a second time, because the
// pointers are cleared at the end.
void DROMARccp::closeTables() {
  qopl_rmf::RMTree* tree = RMRccp::getRmcp() != nullptr ? RMRccp::getRmcp()->getTree() : nullptr;
  // The framework base is told first, so that it does not keep a pointer to a table about to be
  // closed.
  setResourceTable(nullptr);
  if (tree != nullptr) {
    if (pItsTable != nullptr) tree->closeTable(pItsTable);
    if (pItsClassTable != nullptr) tree->closeTable(pItsClassTable);
  }
  pItsTable = nullptr;
  pItsClassTable = nullptr;
}

// Calls make once for each stored resource that has a usable handle, with its handle and variety.
// A class without a resource table yields nothing.
void DROMARccp::buildRcpsFromTable(const std::function<void(const zq_resource_handle_t*, unsigned)>& make) {
  if (pItsTable == nullptr) return;
  ResultGuard rows{pItsTable, pItsTable->selectAll()};
  const RMPersAttrDefs* attrs = its_Tables.def->pPersResAttrs;
  // Relies on the handle and the variety being the first two rows of every resource attribute
  // table, as ids 0 and 1.
  const char* const names[2] = {attrs[0].pName, attrs[1].pName};  // "ResourceHandle", "Variety"
  for (unsigned row = 0; rows.result != nullptr && row < rows.result->getRowCount(); ++row) {
    ReadValue handle, variety;
    zq_value_t* const slots[2] = {&handle.value, &variety.value};
    zq_data_type_t types[2] = {ZQ_NONE, ZQ_NONE};
    pItsTable->readRow(rows.result, row, names, slots, 2, types);
    // The types are handed over after the read so that the two ReadValue destructors free what was
    // read at the end of this pass, also when the row is skipped.
    handle.type = types[0];
    variety.type = types[1];
    // A row without a handle cannot be addressed, so it is passed over and the rest are still
    // built.
    if (handle.type != ZQ_RSRC_HANDLE_PTR || handle.value.ptr_rsrc_handle == nullptr) continue;
    // The handle is freed when this pass ends, so make must copy it if it is to last. A variety of
    // another type than ZQ_UINT32 counts as 0.
    make(handle.value.ptr_rsrc_handle, variety.type == ZQ_UINT32 ? variety.value.val_uint32 : 0);
  }
}

// Picks the variety (id 1) and the name (nameId) out of a list of attribute values. Unknown ids
// and values of the wrong type are skipped without an error, and if an id comes twice the later
// value wins.
DROMARccp::RowIdentity DROMARccp::scanRow(const rm_attribute_value* values, unsigned count, int nameId) const {
  RowIdentity id;
  const RMClassDef& def = *its_Tables.def;
  for (unsigned k = 0; values != nullptr && k < count; ++k) {
    const rm_attribute_value& v = values[k];
    if (v.rm_attribute_id < 0 || static_cast<uint32_t>(v.rm_attribute_id) >= def.persResAttrCount) continue;
    if (v.rm_data_type != def.pPersResAttrs[v.rm_attribute_id].dataType) continue;
    if (v.rm_attribute_id == 1) id.variety = v.rm_value.val_uint32;
    // Points into the caller's array and copies nothing, so the result is usable only while that
    // array lives. A null string leaves the name unset.
    if (v.rm_attribute_id == nameId && v.rm_value.ptr_char != nullptr) id.name = &v;
  }
  return id;
}

// Turns only memory exhaustion into the framework's error, with what as its detail; other
// exceptions from make pass through unchanged.
void DROMARccp::makeRcp(const char* what, const std::function<void()>& make) {
  try {
    make();
  } catch (const std::bad_alloc&) {
    throw qopl_rmf::RMOperError("createRCP", __LINE__, __FILE__, what, 0);
  }
}

void DROMARccp::refreshConfig(qopl_rmf2v::RMSimpleResponse* response) { response->SimpleResponse(nullptr); }

void DROMARccp::coordinatorElected(qopl_rmf2v::RMSimpleResponse* response) { response->SimpleResponse(nullptr); }

// Opens the resource table a second time under its own pointer, so the answer does not depend on
// pItsTable or disturb it. A class without resources, or a missing tree, gives false.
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
      // The inner block exists for this guard: its end releases the result before closeTable
      // below.
      ResultGuard all{table, table->selectAll()};
      rows = all.result != nullptr && all.result->getRowCount() > 0;
    }
    tree->closeTable(table);
  }
  droma_trace(TR_INFO, 2, 301, "%s::dataInRegistry() %s", getClassName(), rows ? "TRUE" : "FALSE");
  return rows;
}

// ---- class attribute reports ----

namespace {

// The flag requests of a control point of either kind over its two attribute tables.
template <class Cp>
AttributeFlags flagsOf(Cp* cp, AttrDefs persistent, AttrDefs dynamic, bool varietyTest, unsigned variety,
                       std::atomic<uint16_t>& notification, std::atomic<uint8_t>& monitoring, const char* what,
                       ModelStore* droma) {
  // The two report functions hold the control point as a bare pointer and the flag words by
  // reference, so the object must not outlive the control point; the callers here use it as a
  // temporary. The flags are read when a report runs, not when this is built, so a report sees
  // changes made in between.
  return AttributeFlags{persistent,
                        dynamic,
                        varietyTest,
                        variety,
                        notification,
                        monitoring,
                        [cp, &notification](const int* ids, unsigned n, qopl_rmf2v::RMAttributeValueResponse* r) {
                          cp->reportPersistent(ids, n, r, notification);
                        },
                        [cp, &monitoring](const int* ids, unsigned n, qopl_rmf2v::RMAttributeValueResponse* r) {
                          cp->reportDynamic(ids, n, r, monitoring);
                        },
                        what,
                        droma};
}

// Where a report goes: into the response when there is one, else to RMC as a notification.
template <class Notify>
AttributeReport::Send answerOrNotify(qopl_rmf2v::RMAttributeValueResponse* response, Notify notify) {
  // The response is captured as a pointer and decides at the time of sending. A null response is
  // how the rest of the code asks for a notification.
  return [response, notify](const rm_attribute_value* values, unsigned n) {
    if (response != nullptr) {
      response->AttributeValueResponse(values, n);
    } else {
      notify(values, n);
    }
  };
}

}  // namespace

AttributeFlags DROMARccp::flags() {
  const RMClassDef& def = *its_Tables.def;
  // A class has no variety, so the variety test is switched off and the 0 is only a filler.
  return flagsOf(this, AttrDefs::persistent(def.pPersClassAttrs, def.persClassAttrCount),
                 AttrDefs::dynamic(def.pDynClassAttrs, def.dynClassAttrCount), false, 0, itsNotificationFlags,
                 itsMonitoringFlags, getClassName(), getDROMA());
}

void DROMARccp::reportDynamic(const int* ids, unsigned count, qopl_rmf2v::RMAttributeValueResponse* response,
                              uint32_t flags) {
  const RMClassDef& def = *its_Tables.def;
  AttributeReport report(its_Reports.dynClass, AttrDefs::dynamic(def.pDynClassAttrs, def.dynClassAttrCount));
  report.run(
      ids, count, flags,
      [this](ReportSource source, int, zq_data_type_t) {
        // The exclusion list is the one dynamic class value supplied here; any other source, or a
        // missing store, gives no value.
        if (source != ReportSource::EXCLUSIONS || pItsStore == nullptr) return ReportValue::none();
        return ReportValue::of(zq_value_t{.ptr_array = pItsStore->getExclusionComplete()});
      },
      nullptr, answerOrNotify(response, [this](const rm_attribute_value* values, unsigned n) {
        notifyDynamicClassAttrsModified(values, n);
      }));
}

void DROMARccp::reportPersistent(const int* ids, unsigned count, qopl_rmf2v::RMAttributeValueResponse* response,
                                 uint32_t flags) {
  const RMClassDef& def = *its_Tables.def;
  AttributeReport report(its_Reports.persClass, AttrDefs::persistent(def.pPersClassAttrs, def.persClassAttrCount));
  // All values come from the table, so the callback for values held in memory supplies none.
  report.run(
      ids, count, flags, [](ReportSource, int, zq_data_type_t) { return ReportValue::none(); },
      [this](const char* const* names, zq_value_t* const* slots, zq_data_type_t* types, unsigned n) {
        qopl_rmf::RMCachedTable* table = getClassTable();
        if (table == nullptr)
          throw qopl_rmf::RMOperError("reportPersAttributeValues", __LINE__, __FILE__, "getClassTable", 0);
        ResultGuard row{table, table->selectAll()};
        // Class attributes are read from the first row of the table, with no key, unlike resource
        // attributes, which are looked up by handle.
        table->readRow(row.result, 0, names, slots, n, types);
      },
      answerOrNotify(response, [this](const rm_attribute_value* values, unsigned n) {
        notifyPersistentClassAttrsModified(values, n);
      }));
}

void DROMARccp::reportDynAttributeValues(const int* ids, unsigned count,
                                         qopl_rmf2v::RMAttributeValueResponse* response) {
  // Dynamic values are subject to redirection, but only when someone asked. Once redirected the
  // response is already dealt with, so the method leaves without completing it.
  if (response != nullptr &&
      redirectWhenNeeded(getDROMA(), response, RequestKind::DYNAMIC_QUERY, "reportDynAttributeValues()")) {
    return;
  }
  // A query may see every id, whether monitored or not. A notification is limited to the ids whose
  // monitoring bit is set at this moment.
  reportDynamic(ids, count, response, response != nullptr ? kAllIds : itsMonitoringFlags.load());
  if (response != nullptr) response->ResponseComplete();
}

void DROMARccp::reportPersAttributeValues(const int* ids, unsigned count,
                                          qopl_rmf2v::RMAttributeValueResponse* response) {
  reportPersistent(ids, count, response, itsNotificationFlags);
}

void DROMARccp::enablePersClassAttrsNotification(qopl_rmf2v::RMAttributeValueResponse* response, const int* ids,
                                                 unsigned count) {
  flags().enable(response, ids, count);
}

void DROMARccp::disablePersClassAttrsNotification(qopl_rmf2v::RMAttributeIdResponse* response, const int* ids,
                                                  unsigned count) {
  flags().disable(response, ids, count);
}

void DROMARccp::startMonitoringClassAttrs(qopl_rmf2v::RMAttributeValueResponse* response,
                                          const rm_monitoring_data* data, unsigned count) {
  flags().start(response, data, count);
}

void DROMARccp::stopMonitoringClassAttrs(qopl_rmf2v::RMAttributeIdResponse* response, const int* ids, unsigned count) {
  flags().stop(response, ids, count);
}

// ---- resource control point ----

DaemonContext& DROMARcp::context() const { return getDROMA()->context(); }

DROMARcp::DROMARcp(const zq_resource_handle_t* handle, qopl_rmf2v::RMRccp* rccp, const char* name, unsigned variety)
    : RMRcp(handle, rccp, variety), pItsName(name != nullptr ? name : "") {}

// The automation details belong to this control point, which frees them together with the
// constituent text they may hold.
DROMARcp::~DROMARcp() { zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = itsAutoDetailsSD}); }

// Returns a copy made under the lock, so the caller can go on using it while another thread
// changes the name.
std::string DROMARcp::getName() {
  std::lock_guard<std::mutex> g(its_Lock);
  return pItsName;
}

std::string DROMARcp::getConfigValid() {
  std::lock_guard<std::mutex> g(its_Lock);
  return pItsConfigValid;
}

// The copy comes from the library's own allocator because the report frees it after use, unlike
// the values that heldValue marks with false.
ReportValue DROMARcp::textValue(const std::string& text) {
  char* copy = zq_alloc_string(text.c_str());
  if (copy == nullptr) throw std::bad_alloc();
  return ReportValue::of(zq_value_t{.ptr_char = copy});
}

// Supplies the values that live in memory instead of a table row. The false in the first two cases
// says that the report must not free the value: one is a plain number, the other points at the
// control point's own handle.
ReportValue DROMARcp::heldValue(ReportSource source, int, zq_data_type_t type) {
  switch (source) {
    case ReportSource::CONFIG_CHANGED:
      return ReportValue::of(zq_value_t{.val_uint32 = itsConfigChangedState}, false);
    case ReportSource::OWN_HANDLE:
      return ReportValue::of(zq_value_t{.ptr_rsrc_handle = const_cast<zq_resource_handle_t*>(getResourceHandle())},
                             false);
    case ReportSource::CONFIG_VALIDITY: {
      std::lock_guard<std::mutex> g(its_Lock);
      return textValue(pItsConfigValid);
    }
    case ReportSource::AUTO_DETAILS: {
      std::lock_guard<std::mutex> g(its_Lock);
      if (itsAutoDetailsSD == nullptr) return ReportValue::none();
      // A deep copy is made under the lock, because the report goes on using the value after the
      // lock is gone and storeAutoDetails may replace the text meanwhile. Before any details exist
      // there is no value to report.
      return ReportValue::of(copyValue(type, zq_value_t{.ptr_sd = itsAutoDetailsSD}));
    }
    default:
      return ReportValue::none();
  }
}

AttributeFlags DROMARcp::flags() {
  const RMClassDef& def = *getDROMARccp()->getTables().def;
  // Here the variety test is on, so attributes are checked against the variety of this resource,
  // not just against the table.
  return flagsOf(this, AttrDefs::persistent(def.pPersResAttrs, def.persResAttrCount),
                 AttrDefs::dynamic(def.pDynResAttrs, def.dynResAttrCount), true, getResourceVariety(),
                 itsNotificationFlags, itsMonitoringFlags, def.pClassName, getDROMA());
}

void DROMARcp::reportDynamic(const int* ids, unsigned count, qopl_rmf2v::RMAttributeValueResponse* response,
                             uint32_t flags) {
  const DROMARccp& rccp = *getDROMARccp();
  const RMClassDef& def = *rccp.getTables().def;
  AttributeReport report(rccp.getReports().dynResource, AttrDefs::dynamic(def.pDynResAttrs, def.dynResAttrCount));
  report.run(
      ids, count, flags,
      [this](ReportSource source, int id, zq_data_type_t type) { return heldValue(source, id, type); }, nullptr,
      answerOrNotify(response, [this](const rm_attribute_value* values, unsigned n) {
        notifyDynamicResourceAttrsModified(values, n);
      }));
}

void DROMARcp::reportPersistent(const int* ids, unsigned count, qopl_rmf2v::RMAttributeValueResponse* response,
                                uint32_t flags) {
  DROMARccp& rccp = *getDROMARccp();
  const RMClassDef& def = *rccp.getTables().def;
  AttributeReport report(rccp.getReports().persResource, AttrDefs::persistent(def.pPersResAttrs, def.persResAttrCount));
  report.run(
      ids, count, flags,
      [this](ReportSource source, int id, zq_data_type_t type) { return heldValue(source, id, type); },
      [&](const char* const* names, zq_value_t* const* slots, zq_data_type_t* types, unsigned n) {
        qopl_rmf::RMCachedTable* table = rccp.getTable();
        if (table == nullptr)
          throw qopl_rmf::RMOperError("reportPersAttributeValues", __LINE__, __FILE__, "getTable", 0);
        // The resource handle is the key column, so this reads the row of this resource alone.
        table->readRowByKey(getResourceHandle(), names, slots, n, types);
      },
      answerOrNotify(response, [this](const rm_attribute_value* values, unsigned n) {
        notifyPersistentResourceAttrsModified(values, n);
      }));
}

void DROMARcp::reportDynAttributeValues(const int* ids, unsigned count,
                                        qopl_rmf2v::RMAttributeValueResponse* response) {
  if (response != nullptr &&
      redirectWhenNeeded(getDROMA(), response, RequestKind::DYNAMIC_QUERY, "reportDynAttributeValues()")) {
    return;
  }
  reportDynamic(ids, count, response, response != nullptr ? kAllIds : itsMonitoringFlags.load());
  if (response != nullptr) response->ResponseComplete();
}

void DROMARcp::reportPersAttributeValues(const int* ids, unsigned count,
                                         qopl_rmf2v::RMAttributeValueResponse* response) {
  reportPersistent(ids, count, response, itsNotificationFlags);
}

void DROMARcp::enablePersResourceAttrsNotification(qopl_rmf2v::RMAttributeValueResponse* response, const int* ids,
                                                   unsigned count) {
  flags().enable(response, ids, count);
}

void DROMARcp::disablePersResourceAttrsNotification(qopl_rmf2v::RMAttributeIdResponse* response, const int* ids,
                                                    unsigned count) {
  flags().disable(response, ids, count);
}

void DROMARcp::startMonitoringResourceAttrs(qopl_rmf2v::RMAttributeValueResponse* response,
                                            const rm_monitoring_data* data, unsigned count) {
  flags().start(response, data, count);
}

void DROMARcp::stopMonitoringResourceAttrs(qopl_rmf2v::RMAttributeIdResponse* response, const int* ids,
                                           unsigned count) {
  flags().stop(response, ids, count);
}

// Reports the configuration-changed attribute (dynamic id 0) as 1, then sets it back without a
// second report, so a later query reads 0. If bit 0 of the monitoring flags is off, nobody is
// listening and the state is left alone.
void DROMARcp::configChangedPulse() {
  if ((itsMonitoringFlags.load() & 1) == 0) return;
  // One pulse at a time, so that two changes made together each notify 1.
  std::lock_guard<std::mutex> pulse(its_PulseLock);
  itsConfigChangedState = 1;
  reportOne(0);
  itsConfigChangedState = 0;
}

void DROMARcp::storeTextAndReport(std::string& field, int id, const zq_value_t* value) {
  // A null value or a null string is stored as an empty text, so the field can be cleared this
  // way.
  const char* text = value != nullptr && value->ptr_char != nullptr ? value->ptr_char : "";
  {
    std::lock_guard<std::mutex> g(its_Lock);
    field = text;
  }
  // Outside the block above on purpose: reporting a held text goes through heldValue, which takes
  // its_Lock, and a std::mutex cannot be taken twice by one thread.
  reportOne(id);
}

// Updates the details in place and reports them. The numbers can be given in part: with a count of
// 3, elements 0 to 2 are overwritten and 3 to 6 keep their values, while a count of 9 is cut to 7.
// With null values only the constituent changes.
void DROMARcp::storeAutoDetails(const int* values, unsigned count, const char* constituent, int id) {
  unsigned n = count < AUTO_DETAILS_COUNT ? count : AUTO_DETAILS_COUNT;
  {
    std::lock_guard<std::mutex> g(its_Lock);
    // Details that were not created cannot be updated, and nothing is reported either.
    if (itsAutoDetailsSD == nullptr) return;
    for (unsigned k = 0; values != nullptr && k < n; ++k) {
      // The elements are unsigned, so a negative input wraps: -1 is stored as 4294967295.
      itsAutoDetailsSD->elems[k].value.val_uint32 = static_cast<uint32_t>(values[k]);
    }
    // The text has a place only if newAutoDetails was given a constituent and so made an eighth
    // element; otherwise it is dropped.
    if (constituent != nullptr && itsAutoDetailsSD->count > AUTO_DETAILS_COUNT) {
      zq_sd_element_t& text = itsAutoDetailsSD->elems[AUTO_DETAILS_COUNT];
      // Copied before the old text is freed, so if memory runs out the element still holds its
      // old, valid string.
      char* copy = zq_alloc_string(constituent);
      if (copy == nullptr) throw std::bad_alloc();
      zq_free_value(ZQ_CHAR_PTR, text.value);
      text.value.ptr_char = copy;
    }
  }
  reportOne(id);
}

// Builds the initial details: seven numbers from autoDetailsDef, plus the constituent as an eighth
// element if one is given. An empty string counts as given; only null leaves it at seven. The size
// is fixed here for good, and the caller owns the result.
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
      // The half-built details are freed before the throw, as no one else knows of them yet.
      zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = sd});
      throw std::bad_alloc();
    }
  }
  return sd;
}
