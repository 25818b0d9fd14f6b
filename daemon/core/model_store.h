// ModelStore: what the other rooms (daemon/classes, daemon/bridge) ask of the daemon's resource
// model: the object lists and their look-ups, the checking and making of model objects for the
// class control points, the control class's settings, this node's standing in the daemon group,
// command admission and the replication of state. DROMA (daemon/core/droma.h) implements it; each
// method has the name, signature and meaning it has there (see droma.h for each). The peer
// protocol (daemon/peer) works on DROMA's internals and does not go through this port.
//
// Threads and lifetime: as DROMA's (each list operation takes its list's lock; one enumeration of
// a list at a time). The store outlives every holder of a ModelStore pointer.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "daemon/core/res_base.h"
#include "daemon/core/state_replication.h"
#include "platform/cu/rmc_states.h"

class ClassInfo;
struct DaemonContext;
class Equivalency;
class ManagedRelationship;
class Membership;
class Node;
class RG;
class Resource;
enum EquSelPolicy : uint32_t;
namespace qopl_rmf2v {
class RMRcp;
}
struct cu_error_t;

// The daemon's object lists.
enum Lists {
  LISTCLASS = 0,
  LISTRSRC = 1,
  LISTNODE = 2,
  LISTROOT = 3,
  LISTRG = 4,
  LISTMGDRSRC = 5,
  LISTMGDREL = 6,
  LISTEQU = 7,
  LISTINVALID = 8,
  LISTDROMACNTRL = 9,
  LISTTEMPRSRC = 10,
};

// ==== Command admission: the answers of DROMA::cmdAllowed and cmdAllowed2 (see the block at
// the end of DROMA) ====
enum cmd_allowed_t {
  CMD_OK = 0,
  CMD_TOO_EARLY = 1,
  CMD_NOT_INQUORUM = 2,
  CMD_REPLICATE_ERR = 3,
  CMD_CONFIG_INPROCESS = 4,
  CMD_MIGRATION_INPROCESS = 5,
  CMD_NEWCONFIG_INIT_INPROCESS = 6,
};

class ModelStore {
 public:
  // One resource of a registration sent ahead (see DROMA::registerAhead).
  struct AheadRow {
    zq_resource_handle_t handle;  // the real resource
    std::string rgName;
    uint32_t mandatory = 1;
    ResSelPolicy policy = ORDEREDPOLICY;
  };

  virtual ~ModelStore() = default;

  // ---- The daemon it belongs to, its logs ----
  virtual DaemonContext& context() const = 0;
  virtual void log(const char* text) = 0;
  virtual void auditlog(const char* text) = 0;
  virtual Membership* membership() = 0;

  // ---- The object lists: look-ups by handle, name or id walk with a position of their own and
  // may run inside an enumeration; snapshot copies a list under its lock ----
  virtual ResBase* findRsrcByRH(Lists list, const zq_resource_handle_t* handle) = 0;
  virtual ResBase* findRsrcByName(Lists list, const char* name, const char* nodeName) = 0;
  virtual Node* findNodeByID(uint64_t nodeId) = 0;
  virtual std::vector<ResBase*> snapshot(Lists list) = 0;
  virtual void enqueue(Lists list, ResBase* object) = 0;
  virtual void delRes(ResBase* pRes, bool locked) = 0;
  virtual void releaseRsrcList(ObjList* list) = 0;
  virtual bool isListClass(uint16_t classId, Lists list) = 0;
  virtual ClassInfo* getClsInfo(unsigned short id) = 0;
  virtual Equivalency* getDefaultEqu() = 0;
  virtual bool doesNotExist(const zq_resource_handle_t& handle) = 0;
  virtual bool circularRel(ResBase* base, uint32_t rel, uint32_t cond, ResBase* src) = 0;
  virtual ResBase* getMoveInProgress() const = 0;

  // ---- Checking and making the model objects of the four policy classes (the control points'
  // define and change requests) ----
  virtual cu_error_t* verifyEquObj(const char* name, const char* cls, zq_array_t* mbr, const char* select,
                                   EquSelPolicy policy, uint32_t minimum, ObjList*& pList, Equivalency* eq,
                                   bool chg, bool init) = 0;
  virtual cu_error_t* createEquObj(const zq_resource_handle_t* rh, const char* name, const char* cls,
                                   const char* select, EquSelPolicy policy, uint32_t minimum,
                                   zq_array_t* subscription, qopl_rmf2v::RMRcp* rcp, ObjList* pList,
                                   Equivalency*& equ, bool err) = 0;
  virtual cu_error_t* verifyRGObj(const zq_resource_handle_t* allowedNodeRH, const char* name,
                                  uint32_t location, uint32_t priority, uint32_t state, ResBase*& an, RG* rg,
                                  bool chg, bool init) = 0;
  virtual cu_error_t* createRGObj(const zq_resource_handle_t* hndl, const zq_resource_handle_t* allowedNodeRH,
                                  const char* name, uint32_t location, uint32_t priority, rmc_opstate_t state,
                                  qopl_rmf2v::RMRcp* rcp, RG*& rg, ResBase* allowedNode, zq_array_t* excluded,
                                  zq_array_t* subscription, bool error) = 0;
  virtual cu_error_t* verifyRsrcObj(const zq_resource_handle_t* rsrcHndl, const char* rgName,
                                    uint32_t mandatory, ResKind kind, RG*& pRG, ResSelPolicy policy,
                                    ResBase*& pRsrc, bool& regFailure, bool& rsrcGone, uint32_t timeout,
                                    bool chg, bool init) = 0;
  virtual cu_error_t* createRsrcObj(const zq_resource_handle_t* mgdrh, const char* rgName,
                                    const zq_resource_handle_t* rsrcHndl, uint32_t mandatory, ResKind kind,
                                    qopl_rmf2v::RMRcp* pRcp, RG* pRG, ResSelPolicy policy,
                                    zq_array_t* excluded, zq_array_t* subscription, ResBase* pRsrc,
                                    Resource*& pMgdRes, bool error) = 0;
  virtual cu_error_t* verifyRelObj(const zq_resource_handle_t* src, zq_array_t* tgt, uint32_t rel,
                                   uint32_t con, const char* name, ObjList*& pList, Resource*& pSource,
                                   ManagedRelationship* pRel, bool chg, bool init) = 0;
  virtual cu_error_t* createRelObj(const zq_resource_handle_t* rh, const zq_resource_handle_t* src,
                                   zq_array_t* tgt, uint32_t rel, uint32_t con, const char* name,
                                   qopl_rmf2v::RMRcp* rcp, ObjList* targets, Resource* pSource,
                                   ManagedRelationship*& result, bool err) = 0;
  virtual void keepUnbuiltRow(const zq_resource_handle_t* rh) = 0;
  virtual void registerAhead(const std::vector<AheadRow>& rows, uint32_t timeout) = 0;
  virtual void dropRegistrationsAhead() = 0;
  virtual void scheduleRegistrationRetry() = 0;
  virtual bool rebuildOwnsUpdate() const = 0;

  // ---- The control class's settings: read, set at the start, changed by a request ----
  virtual uint32_t getTimeout() = 0;
  virtual uint32_t getResourceResetTimeout() = 0;
  virtual uint32_t getOperationalFlags() = 0;
  virtual void setTimeOut(uint32_t v) = 0;
  virtual void setResourceRestartTimeOut(uint32_t v) = 0;
  virtual void setRetryCount(uint32_t v) = 0;
  virtual void setAutomation(uint32_t v) = 0;
  virtual void setExcludedNodes(const zq_array_t* nodes) = 0;
  virtual void setEnablePublishers(const char* names) = 0;
  virtual void updAutomation(bool ctl) = 0;
  virtual void updOperationalFlags(uint32_t flags) = 0;
  virtual void updEnablePublishers(const char* publisher) = 0;
  virtual void updExcludedNodes(std::list<Node*>* nodes) = 0;
  virtual bool validateSubscribers(const zq_array_t* what, char** answer) = 0;
  virtual bool validatePublisherList(const char* publishers, char** answer, bool velmarCtrl) = 0;
  virtual void markNodeExcluded() = 0;
  virtual zq_array_t* getExclusionComplete() = 0;

  // ---- The daemon group: this node's standing, the lead, the node count ----
  virtual bool isMaster() const = 0;
  virtual bool isJoined() const = 0;
  virtual bool isInQuorum() const = 0;
  virtual uint64_t getMasterID() const = 0;
  virtual unsigned getMasterNodeNum() = 0;
  virtual int getTotalNodeCnt() = 0;
  virtual bool RMCUpd(chgd_t chg, Node* pNode) = 0;

  // ---- Admission of commands and updates, the replication of state and configuration ----
  virtual cmd_allowed_t cmdAllowed() = 0;
  virtual cmd_allowed_t cmdAllowed(bool withQuorum) = 0;
  virtual cmd_allowed_t cmdAllowed2() = 0;
  virtual bool updAllowed(bool flag) = 0;
  virtual void sendState(unsigned long long cvn) = 0;
  virtual void sendStateReplication(const std::vector<StateReplication>& srVect) = 0;
  virtual void setNewCfgInit(unsigned value) = 0;
  virtual void scheduleNewCfgInit() = 0;
  virtual void setUpdInvalid() = 0;
  virtual bool getUpdInvalid() const = 0;

  // ---- The engine and its logic deck ----
  virtual void setLogicDeckLoaded() = 0;
  virtual bool stopEngine(bool delayed) = 0;

 protected:
  ModelStore() = default;
  ModelStore(const ModelStore&) = delete;
  ModelStore& operator=(const ModelStore&) = delete;
};
