// The record of one RMC resource class as the automation manager needs to know it: id, name and
// properties from the class definition, completed the first time a resource of the class is taken
// under automation with the class attributes, the attribute names returned with its events and
// which of the dynamic attributes OpState, OpQuorumState and HealthState it has.
//
// Threads: the records are filled by the response objects on the RMC dispatch thread while the
// asking thread waits, and read by every thread. itsLock guards properties, type, supporting
// classes and share counts; the other fields are written only during the exchange that fills
// them. The availability and dynamic-attribute flags are atomics: another thread's exchange for
// the same class may read them; each is set after what it announces (a bit of stateQueried after
// its flag), so a set flag publishes it. Records live as long as the daemon (the class maps of DROMA hold them).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/core/res_base.h"
#include "platform/cu/cu_value.h"
#include "platform/cu/rmc_states.h"

// The resource type of a record until it is read from the class.
constexpr int32_t RSRC_TYPE_NOT_READ = 2147483647;

// A supporting class: its id (0 when no record has it) and the relationship kind.
struct classIdRel_t {
  uint16_t id;
  uint32_t rel;
};

// The persistent resource attributes returned with events, by bit.
struct AttrNameRow {
  const char* name;
  uint32_t bit;
};
extern const AttrNameRow kAttrNameTable[9];
// The bit of an attribute name of the table, or 0.
uint32_t attrNameBit(const char* name);

class ClassInfo {
 public:
  ClassInfo(uint16_t classId, uint32_t properties, const char* className);
  ~ClassInfo();
  ClassInfo(const ClassInfo&) = delete;
  ClassInfo& operator=(const ClassInfo&) = delete;

  const char* getClsName() const { return itsClsName.c_str(); }
  uint16_t getClassId() const;
  uint32_t getProperties();
  // RMC_TYPE_FIXED, RMC_TYPE_FLOATING, RMC_TYPE_CONCURRENT, or RSRC_TYPE_NOT_READ.
  int32_t getType();
  uint32_t getMgmtType() const { return itsMgmtType; }
  bool clsAttrAvail() const { return itsClsAttrAvail; }
  bool attrNameAvail() const { return itsAttrNameAvail; }
  uint32_t stateQueried(uint32_t bits) const { return itsStateQueried & bits; }
  bool getOpState() const { return itsHasOpState; }
  bool getOpQuorumState() const { return itsHasOpQuorumState; }
  bool getHealthState() const { return itsHasHealthState; }
  bool getHasMoveState() const { return itsHasMoveState; }
  bool getSupportsMove() const { return itsHasMoveState; }
  bool isMyClass() const { return itsIsMyClass; }
  bool isControllable() const { return its_Controllable; }
  bool hasDependsOn() const { return itsDependsOn; }
  bool hasAggregate() const { return itsHasAggregate; }
  // The record's own arrays (read them while nothing sets them anew).
  const classIdRel_t* getSupportCls() const { return itsSupportClass.data(); }
  uint32_t getSupportCnt() const { return itsSupportClassCnt; }
  void getAttrName(uint32_t& count, const std::vector<std::string>*& names) const;
  uint32_t getTimeOut() const { return itsTimeOut; }
  uint32_t getPendingTO() const { return itsPendingTO; }
  int32_t getOnlineRetries() const { return its_OnlineRetries; }

  // New arrays the caller frees (delete[]); count 0 and null when empty.
  void getStartSeq(uint32_t& count, uint16_t*& ids) const;
  void getShareCounts(uint32_t& count, classIdShrCnt*& entries);

  void setClsAttrAvail(bool v) { itsClsAttrAvail = v; }
  void setAttrNameAvail(bool v) { itsAttrNameAvail = v; }
  void setStateQueried(uint32_t bits) { itsStateQueried.fetch_or(bits); }
  void setOpState(bool v) { itsHasOpState = v; }
  void setOpQuorumState(bool v) { itsHasOpQuorumState = v; }
  void setHealthState(bool v) { itsHasHealthState = v; }
  void setMyClass(bool v) { itsIsMyClass = v; }
  void setMgmtType(uint32_t v) { itsMgmtType = v; }
  void modifyDependsOn(bool v) { itsDependsOn = v; }
  void modifyTO(uint32_t seconds) { itsTimeOut = seconds; }
  // The class's RetryCount is accepted and not kept.
  void modifyRetryCnt(uint32_t) {}
  // Types 0 to 2 are stored; 3 and more are refused (traced with error 106).
  void setType(uint32_t type);
  // Class names to class ids (0 for a name without a record), in order. Values of another type
  // than an array of texts are ignored. The setters of class names look the names up in droma's
  // records (null: none is known).
  void setStartSeq(DROMA* droma, zq_data_type_t type, zq_value_t value);
  // Structured data {class name, relationship}: one entry each, {0, 0} for an unknown class.
  void setSupportCls(DROMA* droma, zq_data_type_t type, zq_value_t value);
  // Structured data {class name, count}: one entry per known class; unknown ones are skipped.
  void setShareCnt(DROMA* droma, zq_data_type_t type, zq_value_t value);
  // The names of the table rows whose bits are set, in table order; marks the names available.
  void setAttrName(uint32_t bits);
  // Applies one class attribute of the persistent class attribute query (class names: droma's).
  void applyClassAttr(DROMA* droma, const char* name, zq_data_type_t type, zq_value_t value);

 private:
  // The id of a class name through the singleton's map (0 when unknown or without droma).
  static uint16_t idOfName(DROMA* droma, const char* name);

  uint16_t mc_class_id;
  uint32_t mc_properties;
  std::string itsClsName;
  std::atomic<bool> itsClsAttrAvail{false};
  std::atomic<bool> itsAttrNameAvail{false};  // set after the names: publishes them
  std::atomic<uint32_t> itsStateQueried{0};
  std::atomic<bool> itsHasOpState{false};
  bool itsHasMoveState = false;
  std::atomic<bool> itsHasOpQuorumState{false};
  std::atomic<bool> itsHasHealthState{false};
  bool itsHasAggregate = false;
  bool itsIsMyClass = false;
  bool itsDependsOn = false;
  bool its_Controllable = false;
  int32_t itsRsrcType = RSRC_TYPE_NOT_READ;
  std::vector<uint16_t> itsStartSequence;
  uint32_t itsStartSequenceCnt = 0;
  uint32_t itsMgmtType = 0;
  uint32_t itsSupportClassCnt = 0;
  std::vector<classIdRel_t> itsSupportClass;
  std::vector<classIdShrCnt> itsShareCount;
  uint32_t itsShareCountTotal = 0;
  uint32_t itsTimeOut = 10;
  uint32_t itsPendingTO = 10;
  int32_t its_OnlineRetries = 5;
  mutable std::mutex itsLock;
  std::vector<std::string> attrNames;
  uint32_t attrCnt = 0;
};
