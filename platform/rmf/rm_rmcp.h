// The resource manager control point: one per resource manager process. It connects the
// process to the domain process of its node, holds the class control points, calls their slots
// for the requests the domain process delivers (on request threads, several at a time, only
// after start()), and turns committed registry changes into control points (createRCP, removal,
// chgClassCommitted).
//
// Threads: any thread; slots are called without a framework lock held.
// Invariant: the connection hands requests to the object only once start() (or, for a derived
// framework, publish()) has run after construction; requests that come earlier wait for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cu/cu_error.h"
#include "platform/rmf/rm_control_points.h"
#include "platform/sr/rm_class_def.h"
#include "platform/sr/rm_tree.h"

namespace qopl_rmf2v {

class RMDaemon;
class RMVerUpd;

enum rm_async_error_level { RM_ASYNC_ERROR_INFORMATION = 0, RM_ASYNC_ERROR_WARNING = 1, RM_ASYNC_ERROR_SEVERE = 2 };

// A class the resource manager serves, given to the constructor.
struct RMClassEntry {
  const RMClassDef* def;
};

class RMRmcp {
 public:
  RMRmcp(const char* name, unsigned version, const RMClassEntry* classes, unsigned classCount, unsigned flags);
  virtual ~RMRmcp();
  RMRmcp(const RMRmcp&) = delete;
  RMRmcp& operator=(const RMRmcp&) = delete;

  // The peer domain's name; "IW" when the node belongs to no peer domain.
  const char* getClusterName() const;
  uint32_t getNodeNumber() const;
  uint64_t getNodeId() const;
  RMDaemon* getRMDaemon() const;
  const char* getName() const { return its_name.c_str(); }
  // A new registry tree of the cluster; the caller owns it.
  qopl_rmf::RMTree* openClusterTree(const char* clusterName);
  // Published control points, or those the calling thread made (see rm_control_points.h).
  RMRccp* findRccpById(uint16_t classId);
  RMRccp* findRccpByName(const char* className);
  // Starts delivering requests to the object and its control points (the classes become
  // served); the control points made so far are published. Call it once the object is fully
  // constructed.
  void start();
  bool isStarted() const;
  void cleanup();
  // Adds the definition of a class this resource manager serves (also learnt from its RMVerUpd).
  void defineClass(const RMClassDef* def);
  // The domain's id of a class name (0 when there is no domain process).
  uint16_t classIdOf(const std::string& className);

  // ---- slots, in the base's order ----
 protected:
  // The first half of start(): requests are handed to this object from now on, the classes are
  // not announced yet (a derived framework that serves peer requests before its classes calls it
  // first).
  void publish();

 public:
  virtual void connectionChanged(int state) {}
  virtual qopl_rmf::RMTree* getTree() { return nullptr; }
  // Called for a class that receives a request and has no control point; null with *error set
  // when the class is not served.
  virtual RMRccp* createRCCP(const char* className, cu_error_t** error);
  virtual void bindRCCP(RMRccp* rccp) {}
  virtual void unbindRCCP(RMRccp* rccp) {}
  // Severe: the connection to the domain process is lost; the default ends the process.
  virtual void asyncError(rm_async_error_level level, int errorId, cu_error_t* info);
  virtual void RMCMessageReceived(const void* message) {}
  // A request of this program on another node (zq::wire::RQ_PEER); runs on a request thread and
  // gives the answer's bytes. The default refuses (throws).
  virtual std::string peerRequest(const std::string& payload);

  // Framework internals (control points and the connection call these).
  void registerRccp(RMRccp* rccp);
  void unregisterRccp(RMRccp* rccp);
  void rccpPublished();
  void rcpChanged(RMRccp* rccp, const zq_resource_handle_t& handle, bool created);
  void notify(RMRccp* rccp, const zq_resource_handle_t* handle, bool persistent, const rm_attribute_value* values,
              unsigned count);
  // Tells the domain whether a resource of this node with protection on is active; a report of
  // an active one returns once the domain has recorded it (a node without quorum is reset
  // instead).
  void reportCritical(const zq_resource_handle_t& handle, bool active);
  // Tests: every notification of a control point is handed to observe first (handle null: a
  // class notification), whether the classes are served yet or not.
  using NotifyObserver = std::function<void(RMRccp* rccp, const zq_resource_handle_t* handle, bool persistent,
                                            const rm_attribute_value* values, unsigned count)>;
  void observeNotificationsForTest(NotifyObserver observe);
  void serve(uint32_t seq, const zq::wire::Request& req);
  void attachVerUpd(RMVerUpd* vu);
  void detachVerUpd(RMVerUpd* vu);
  void connectionLost();

 private:
  class CommitListener;
  void announce();
  RMRccp* rccpFor(const zq::wire::Request& req, cu_error_t** error);
  // The control point of the class, waiting while another thread still makes it; null when none.
  RMRccp* awaitRccp(const char* className);
  void serveClass(RMRccp* rccp, uint32_t seq, const zq::wire::Request& req);
  void serveResource(RMRcp* rcp, uint32_t seq, const zq::wire::Request& req);

  std::string its_name;
  std::mutex its_mu;
  bool its_started = false;
  std::vector<const RMClassDef*> its_defs;
  std::map<std::string, RMRccp*> its_rccps;
  std::condition_variable its_published;  // a control point was published or went
  std::map<RMVerUpd*, std::unique_ptr<CommitListener>> its_listeners;
  NotifyObserver its_notifyObserver;
};

}  // namespace qopl_rmf2v
