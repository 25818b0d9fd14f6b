// What the nine control points of the five resource classes share.
//
// DROMARccp, the base of the five class control points: it keeps the daemon object, opens the
// class's registry tables when it is built (and closes them when it goes), builds the resource
// control points of the rows already in the registry, and answers the operations every class
// answers alike (refreshConfig, coordinatorElected, dataInRegistry).
// DROMARcp, the base of the four resource control points: the name, the configuration validity
// text, the configuration-changed state and the monitoring and notification flags.
//
// Threads: a class control point is built on the thread that creates it (the framework's or the
// daemon's start-up); the framework calls both kinds on its request threads, several at a time.
// The flag bytes and states are atomic; the texts and structured values of a resource control
// point are guarded by its own lock (its_Lock), never held across a call out of the control
// point.
// Invariants: a class control point that exists has its class table open and, for a class with
// resources, its resource table open and handed to the framework.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "daemon/classes/class_tables.h"
#include "daemon/core/tavelun_rmcp.h"
#include "platform/cu/cu_value.h"
#include "platform/rmf/rm_control_points.h"
#include "platform/sr/rm_tree.h"

class DROMA;

class DROMARccp : public qopl_rmf2v::RMRccp {
 public:
  // Opens (first creating) the class table and, for a class with resources, the resource table
  // of tables; droma null: the daemon object (gpDROMA). A failure closes what was opened and
  // rethrows.
  DROMARccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, DROMA* droma,
            const ClassTables& tables);
  // Closes the tables and deletes the resource control points still made of this class.
  ~DROMARccp() override;

  DROMA* getDROMA() const { return pItsDROMA; }
  TavelunRmcp* getRmcp() const { return static_cast<TavelunRmcp*>(RMRccp::getRmcp()); }
  qopl_rmf::RMCachedTable* getTable() const { return pItsTable; }
  const ClassTables& getTables() const { return its_Tables; }

  qopl_rmf::RMCachedTable* getClassTable() override { return pItsClassTable; }
  // No monitor object is ever made.
  void* getMonitor() override { return pItsMonitor; }
  void refreshConfig(qopl_rmf2v::RMSimpleResponse* response) override;
  void coordinatorElected(qopl_rmf2v::RMSimpleResponse* response) override;

  // Whether the class's resource table holds at least one row (traced as "TRUE" or "FALSE").
  bool dataInRegistry();

  uint8_t getMonitoringFlags() const { return itsMonitoringFlags; }
  uint16_t getNotificationFlags() const { return itsNotificationFlags; }

 protected:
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
  static void createNamedRcp(Self* self, const char* what, const zq_resource_handle_t* handle,
                             const std::string& name, unsigned variety) {
    makeRcp(what, [&] { new Rcp(handle, self, name.c_str(), variety); });
  }
  // createRCP of a class named by the text attribute nameId (fallback when the row has none).
  template <class Rcp, class Self>
  void createRcpNamedByText(Self* self, const char* what, const zq_resource_handle_t* handle,
                            const rm_attribute_value* values, unsigned count, int nameId,
                            const std::string& fallback = "") {
    RowIdentity row = scanRow(values, count, nameId);
    createNamedRcp<Rcp>(self, what, handle, row.name != nullptr ? row.name->rm_value.ptr_char : fallback,
                        row.variety);
  }

  qopl_rmf::RMCachedTable* pItsClassTable = nullptr;
  qopl_rmf::RMCachedTable* pItsTable = nullptr;
  void* pItsMonitor = nullptr;
  std::atomic<uint8_t> itsMonitoringFlags{0};
  std::atomic<uint16_t> itsNotificationFlags{0};
  DROMA* pItsDROMA;

 private:
  void openTables();
  void closeTables();

  const ClassTables& its_Tables;
};

class DROMARcp : public qopl_rmf2v::RMRcp {
 public:
  // name null: the empty name.
  DROMARcp(const zq_resource_handle_t* handle, qopl_rmf2v::RMRccp* rccp, const char* name, unsigned variety);
  ~DROMARcp() override = default;

  std::string getName();
  std::string getConfigValid();
  uint32_t getConfigChangedState() const { return itsConfigChangedState; }
  uint8_t getMonitoringFlags() const { return itsMonitoringFlags; }
  uint16_t getNotificationFlags() const { return itsNotificationFlags; }

  // The stored value of dynamic attribute index as it would be reported (ZQ_NONE when the
  // class stores none there); pointers stay valid until the value changes.
  virtual rm_attribute_value_t getDynAttrForTest(int index);

 protected:
  // Stores the text of value (none: empty) in field under the lock, then reports value as
  // dynamic attribute index.
  void storeTextAndReport(std::string& field, int index, const zq_value_t* value);
  void report(int index, zq_data_type_t type, zq_value_t value);

  std::mutex its_Lock;
  std::atomic<uint32_t> itsConfigChangedState{0};
  std::atomic<uint8_t> itsMonitoringFlags{0};
  std::atomic<uint16_t> itsNotificationFlags{0};
  std::string pItsName;
  std::string pItsConfigValid;
};

// A new AutomationDetails value with the elements of autoDetailsDef and, with constituent, an
// eighth element holding a copy of constituent; the caller frees it (zq_free_value).
zq_structured_data_t* newAutoDetails(const char* constituent);
