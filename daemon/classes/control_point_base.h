// What the nine control points of the five resource classes share.
//
// DROMARccp, the base of the five class control points: it keeps the daemon object, opens the
// class's registry tables when it is built (and closes them when it goes), builds the resource
// control points of the rows already in the registry, and answers the operations every class
// answers alike (refreshConfig, coordinatorElected, dataInRegistry), the reports of its class
// attributes and the requests that flag them.
// DROMARcp, the base of the four resource control points: the name, the configuration validity
// text, the configuration-changed state, the automation details of the classes that have them,
// the monitoring and notification flags, the reports of its attributes and the requests that
// flag them.
//
// Reports: every report runs the one report loop (attribute_report.h) over the class's tables
// (ClassReports): without a response it notifies RMC of the flagged attributes; the framework's
// query of dynamic attributes (reportDynAttributeValues with a response) answers every requested
// attribute and ends the response; the initial values of a notification or monitoring request
// go into the request's response (reportPersistent, reportDynamic).
//
// Threads: a class control point is built on the thread that creates it (the framework's or the
// daemon's start-up); the framework calls both kinds on its request threads, several at a time;
// the setters run on the model's threads and the engine thread. The flags are atomic. The values
// of a resource control point are guarded by its own lock (its_Lock): setters store copies under
// it, reports copy under it and notify after releasing it; it is never held across a call out
// of the control point.
// Invariants: a class control point that exists has its class table open and, for a class with
// resources, its resource table open and handed to the framework.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/classes/attribute_flags.h"
#include "daemon/classes/attribute_report.h"
#include "daemon/classes/class_tables.h"
#include "daemon/core/tavelun_rmcp.h"
#include "platform/cu/cu_value.h"
#include "platform/rmf/rm_control_points.h"
#include "platform/sr/rm_tree.h"

class DROMA;
class ModelStore;
struct DaemonContext;

// The report tables of one class: its class control point's dynamic and persistent attributes,
// and those of its resource control points.
struct ClassReports {
  ReportTable dynClass;
  ReportTable persClass;
  ReportTable dynResource;
  ReportTable persResource;
};

class DROMARccp : public qopl_rmf2v::RMRccp {
 public:
  // Opens (first creating) the class table and, for a class with resources, the resource table
  // of tables; droma: the daemon object the control point serves. A failure closes what was
  // opened and rethrows.
  DROMARccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, ModelStore* droma,
            const ClassTables& tables, const ClassReports& reports);
  // Closes the tables and deletes the resource control points still made of this class.
  ~DROMARccp() override;

  // The daemon object the control point serves, through the core's port.
  ModelStore* getDROMA() const { return pItsStore; }
  // The same object as the singleton itself (null: none), for the rebuild, whose per-row loops
  // call its members directly.
  DROMA* singleton() const;
  // The context of the daemon it serves (only for a control point made with a daemon object).
  DaemonContext& context() const;
  TavelunRmcp* getRmcp() const { return static_cast<TavelunRmcp*>(RMRccp::getRmcp()); }
  qopl_rmf::RMCachedTable* getTable() const { return pItsTable; }
  const ClassTables& getTables() const { return its_Tables; }
  const ClassReports& getReports() const { return its_Reports; }

  qopl_rmf::RMCachedTable* getClassTable() override { return pItsClassTable; }
  // No monitor object is ever made.
  void* getMonitor() override { return pItsMonitor; }
  void refreshConfig(qopl_rmf2v::RMSimpleResponse* response) override;
  void coordinatorElected(qopl_rmf2v::RMSimpleResponse* response) override;

  // Whether the class's resource table holds at least one row (traced as "TRUE" or "FALSE").
  bool dataInRegistry();

  uint8_t getMonitoringFlags() const { return itsMonitoringFlags; }
  uint16_t getNotificationFlags() const { return itsNotificationFlags; }

  // ---- class attributes (class_attributes.cc) ----
  // Reads from row 0 of the class table: an unknown id 0x10006, an id given twice 2621-002 (both
  // answered at once), the others read in one call and answered one value each, in order.
  void getClassAttributeValues(qopl_rmf2v::RMAttributeValueResponse* response, const rmc_attribute_id_t* ids,
                               unsigned count) override;
  // The change of a class whose class attributes are all read-only: each attribute refused.
  void setClassAttributeValues(qopl_rmf2v::RMAttributeIdResponse* response, const rm_attribute_value* values,
                               unsigned count) override;

  // ---- reports and their flags ----
  void reportDynAttributeValues(const int* ids, unsigned count,
                                qopl_rmf2v::RMAttributeValueResponse* response) override;
  void reportPersAttributeValues(const int* ids, unsigned count,
                                 qopl_rmf2v::RMAttributeValueResponse* response) override;
  void enablePersClassAttrsNotification(qopl_rmf2v::RMAttributeValueResponse* response, const int* ids,
                                        unsigned count) override;
  void disablePersClassAttrsNotification(qopl_rmf2v::RMAttributeIdResponse* response, const int* ids,
                                         unsigned count) override;
  void startMonitoringClassAttrs(qopl_rmf2v::RMAttributeValueResponse* response, const rm_monitoring_data* data,
                                 unsigned count) override;
  void stopMonitoringClassAttrs(qopl_rmf2v::RMAttributeIdResponse* response, const int* ids, unsigned count) override;
  // The report loop over the class attributes: flags the ones to take; response null: notify.
  void reportDynamic(const int* ids, unsigned count, qopl_rmf2v::RMAttributeValueResponse* response, uint32_t flags);
  void reportPersistent(const int* ids, unsigned count, qopl_rmf2v::RMAttributeValueResponse* response, uint32_t flags);

 protected:
  // The checks of a class attribute id (0x10006 outside the class, 2621-002 when seen before);
  // marks it seen. Null, or the refusal (the caller releases it).
  cu_error_t* classAttrRefusal(const char* function, int id, uint32_t& seen) const;
  // Those checks for one value of a change, then read-only (0x10005) and its type (0x10014).
  cu_error_t* classChangeRefusal(const rm_attribute_value& value, uint32_t& seen) const;
  // Reads the records' columns of row 0 in one call and answers each (a failure: every record).
  void readClassColumns(qopl_rmf2v::RMAttributeValueResponse* response, std::vector<rm_attribute_value>& records);

  // Builds one resource control point per row of the resource table, from its handle and
  // variety, with make.
  void buildRcpsFromTable(const std::function<void(const zq_resource_handle_t*, unsigned variety)>& make);

  // What a registry row's values say of a new resource control point: the variety (id 1) and the
  // value of the class's name attribute. A value of another type than the table's is not read.
  struct RowIdentity {
    unsigned variety = 0;
    const rm_attribute_value* name = nullptr;
  };
  RowIdentity scanRow(const rm_attribute_value* values, unsigned count, int nameId) const;

  // Runs make, turning a failed allocation into the platform's operation error naming what.
  static void makeRcp(const char* what, const std::function<void()>& make);

  // The resource control points of the rows already in the registry, unnamed (what names the
  // construction in the error of a failed allocation).
  template <class Rcp, class Self>
  void buildRcps(Self* self, const char* what) {
    buildRcpsFromTable([self, what](const zq_resource_handle_t* handle, unsigned variety) {
      makeRcp(what, [&] { new Rcp(handle, self, nullptr, variety); });
    });
  }
  template <class Rcp, class Self>
  static void createNamedRcp(Self* self, const char* what, const zq_resource_handle_t* handle, const std::string& name,
                             unsigned variety) {
    makeRcp(what, [&] { new Rcp(handle, self, name.c_str(), variety); });
  }
  // createRCP of a class named by the text attribute nameId (fallback when the row has none).
  template <class Rcp, class Self>
  void createRcpNamedByText(Self* self, const char* what, const zq_resource_handle_t* handle,
                            const rm_attribute_value* values, unsigned count, int nameId,
                            const std::string& fallback = "") {
    RowIdentity row = scanRow(values, count, nameId);
    createNamedRcp<Rcp>(self, what, handle, row.name != nullptr ? row.name->rm_value.ptr_char : fallback, row.variety);
  }

  qopl_rmf::RMCachedTable* pItsClassTable = nullptr;
  qopl_rmf::RMCachedTable* pItsTable = nullptr;
  void* pItsMonitor = nullptr;
  std::atomic<uint8_t> itsMonitoringFlags{0};
  std::atomic<uint16_t> itsNotificationFlags{0};
  ModelStore* pItsStore;

 private:
  void openTables();
  void closeTables();
  AttributeFlags flags();

  const ClassTables& its_Tables;
  const ClassReports& its_Reports;
};

class DROMARcp : public qopl_rmf2v::RMRcp {
 public:
  // name null: the empty name.
  DROMARcp(const zq_resource_handle_t* handle, qopl_rmf2v::RMRccp* rccp, const char* name, unsigned variety);
  ~DROMARcp() override;

  DROMARccp* getDROMARccp() const { return static_cast<DROMARccp*>(RMRcp::getRccp()); }
  // The daemon object its class control point serves.
  ModelStore* getDROMA() const { return getDROMARccp() != nullptr ? getDROMARccp()->getDROMA() : nullptr; }
  // The context of the daemon it serves (only for a control point of one made with a daemon
  // object).
  DaemonContext& context() const;
  std::string getName();
  std::string getConfigValid();
  uint32_t getConfigChangedState() const { return itsConfigChangedState; }
  uint8_t getMonitoringFlags() const { return itsMonitoringFlags; }
  uint16_t getNotificationFlags() const { return itsNotificationFlags; }

  // Reads of persistent attributes (attribute_reads.cc): from the registry; while a whole policy
  // is being replaced, from the staged definition of the resource where its class has one.
  void getAttributeValues(qopl_rmf2v::RMAttributeValueResponse* response, const int* ids, unsigned count) override;
  // The registry reads the attribute reads made so far, in this process.
  static unsigned registryReadsForTest();

  // ---- reports and their flags ----
  void reportDynAttributeValues(const int* ids, unsigned count,
                                qopl_rmf2v::RMAttributeValueResponse* response) override;
  void reportPersAttributeValues(const int* ids, unsigned count,
                                 qopl_rmf2v::RMAttributeValueResponse* response) override;
  void enablePersResourceAttrsNotification(qopl_rmf2v::RMAttributeValueResponse* response, const int* ids,
                                           unsigned count) override;
  void disablePersResourceAttrsNotification(qopl_rmf2v::RMAttributeIdResponse* response, const int* ids,
                                            unsigned count) override;
  void startMonitoringResourceAttrs(qopl_rmf2v::RMAttributeValueResponse* response, const rm_monitoring_data* data,
                                    unsigned count) override;
  void stopMonitoringResourceAttrs(qopl_rmf2v::RMAttributeIdResponse* response, const int* ids,
                                   unsigned count) override;
  // The report loop over the resource's attributes: flags the ones to take; response null: notify.
  void reportDynamic(const int* ids, unsigned count, qopl_rmf2v::RMAttributeValueResponse* response, uint32_t flags);
  void reportPersistent(const int* ids, unsigned count, qopl_rmf2v::RMAttributeValueResponse* response, uint32_t flags);
  // After a committed change of at least one attribute: when ConfigChanged is monitored, it is
  // reported as 1, and reads 0 again afterwards.
  void configChangedPulse();

 protected:
  // A copy of a value this control point holds (taken under its_Lock), for the report loop.
  virtual ReportValue heldValue(ReportSource source, int id, zq_data_type_t type);
  // Stores a copy of the text of value (none: empty) in field under the lock, then reports it
  // as dynamic attribute id.
  void storeTextAndReport(std::string& field, int id, const zq_value_t* value);
  // Copies the first min(count, 7) values into the automation details (the constituent too,
  // when given), then reports them as dynamic attribute id.
  void storeAutoDetails(const int* values, unsigned count, const char* constituent, int id);
  void reportOne(int id) { reportDynAttributeValues(&id, 1, nullptr); }
  static ReportValue textValue(const std::string& text);
  // The registry path of a read: the accepted records read in one call, then answered.
  void readRegistry(qopl_rmf2v::RMAttributeValueResponse* response, std::vector<rm_attribute_value>& records);

  std::mutex its_Lock;
  std::mutex its_PulseLock;
  std::atomic<uint32_t> itsConfigChangedState{0};
  std::atomic<uint8_t> itsMonitoringFlags{0};
  std::atomic<uint16_t> itsNotificationFlags{0};
  std::string pItsName;
  std::string pItsConfigValid;
  // The automation details of equivalencies, groups and managed resources (null otherwise).
  zq_structured_data_t* itsAutoDetailsSD = nullptr;

 private:
  AttributeFlags flags();
};

// Answers records read into their values (types: what the table gave; another type than the
// record's answers no value): one value per answer, each released right after it.
void answerReadRecords(qopl_rmf2v::RMAttributeValueResponse* response, std::vector<rm_attribute_value>& records,
                       const std::vector<zq_data_type_t>& types);

// A new AutomationDetails value with the elements of autoDetailsDef and, with constituent, an
// eighth element holding a copy of constituent; the caller frees it (zq_free_value).
zq_structured_data_t* newAutoDetails(const char* constituent);
