// Cluster-wide versioned updates of the registry tables of a resource manager's classes.
//
// The owner records changes (addResource, chgResource, delResource, chgClass) by class index of
// its object list; getUpdates hands them out as one change block; every node applies the block
// (applyUpdates, staged and invisible to readers), then commits it (the committed version, the
// CVN, advances) or aborts it. bldChanges builds a block of the whole configuration. Nothing
// half-applied survives a crash: a node that dies between apply and commit keeps its last
// committed state and version. See sr_registry.h for the version rules and the life of the
// blocks handed out by getUpdates (kept until a clearUpdates after their commit or abort).
//
// Commit effects: listeners added here are called on the committing thread after each commit,
// with no registry lock held, once per row change in block order (a full block first reports
// the rows it removed). The framework can learn of every RMVerUpd through setFrameworkHooks.
//
// Threads: any thread. Every call may throw qopl_base::CErrorException (sr_error.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sr/rm_class_def.h"
#include "platform/sr/rm_tree.h"

namespace qopl_rmf2v {

class RMRmcp;  // the framework's resource manager control point

typedef uint64_t vu_version_t;

class RMCommitListener {
 public:
  virtual ~RMCommitListener() = default;
  // A row entered a class's resource table; values are the row's as the block wrote them
  // (valid during the call only).
  virtual void resourceAdded(int classIndex, const zq_resource_handle_t& handle,
                             const rm_attribute_value* values, unsigned count) {}
  virtual void resourceChanged(int classIndex, const zq_resource_handle_t& handle,
                               const rm_attribute_value* values, unsigned count) {}
  virtual void resourceDeleted(int classIndex, const zq_resource_handle_t& handle) {}
  // Class attributes were committed (values as changed, valid during the call only).
  virtual void classChanged(int classIndex, const rm_attribute_value* values, unsigned count) {}
};

class RMVerUpd {
 public:
  // As resource managers create it: the tables of objects[0..count) in the registry of the
  // cluster under the process's install root. rmcp is kept for the framework, reserved is unused.
  RMVerUpd(const RMVuObject* objects, int count, RMRmcp* rmcp, const char* clusterName,
           void* reserved);
  // The same for an explicit install root (one process holding several nodes' registries; null:
  // the process's) and registry name (null: the default one, see RMTree).
  RMVerUpd(const RMVuObject* objects, int count, const char* clusterName, const char* installRoot,
           const char* registryName = nullptr);
  virtual ~RMVerUpd();
  RMVerUpd(const RMVerUpd&) = delete;
  RMVerUpd& operator=(const RMVerUpd&) = delete;

  // ---- recording (options are unused) ----
  void addResource(int classIndex, const zq_resource_handle_t* handle,
                   const rm_attribute_value* values, unsigned count, void* options);
  void chgResource(int classIndex, const zq_resource_handle_t* handle,
                   const rm_attribute_value* values, unsigned count, void* options);
  void delResource(int classIndex, const zq_resource_handle_t* handle, void* options);
  void chgClass(int classIndex, const rm_attribute_value* values, unsigned count, void* options);

  // ---- blocks ----
  // The collected changes as one block, kept by the registry (data null, length 0: nothing).
  void getUpdates(void*& data, int& length);
  // With from null: a block of the whole configuration, malloc'ed for the caller (free()).
  // A starting version is refused: no history is kept.
  void bldChanges(const vu_version_t* from, void*& data, int& length);
  void clearUpdates();
  void applyUpdates(const void* data, int length);
  void commitUpdates(const void* data, int length);
  void abortUpdates();
  void getCommittedVersion(vu_version_t& version);
  void getAppliedVersion(vu_version_t& version);

  qopl_rmf::RMTree* getTree() { return its_tree.get(); }
  RMRmcp* getRmcp() const { return its_rmcp; }
  const RMVuObject* getObjects() const { return its_objects; }
  int getObjectCount() const { return its_count; }
  // Number of changes collected and not yet handed out by getUpdates.
  size_t collectedCount() const;

  // ---- commit effects ----
  void addCommitListener(RMCommitListener* listener);
  void removeCommitListener(RMCommitListener* listener);

  // Called with every RMVerUpd made afterwards (created) and before it goes (destroyed). Empty
  // functions remove the hooks.
  using FrameworkHook = std::function<void(RMVerUpd*)>;
  static void setFrameworkHooks(FrameworkHook created, FrameworkHook destroyed);

 private:
  struct ClassEntry {
    uint32_t index;
    const RMClassDef* def;
    std::string classPath;
    std::string resourcePath;
  };
  void init(const char* clusterName, const char* installRoot, const char* registryName);
  const ClassEntry& entry(int classIndex) const;
  void recordResource(int op, int classIndex, const zq_resource_handle_t* handle,
                      const rm_attribute_value* values, unsigned count);
  void dispatch(RMCommitListener* l, const std::vector<zq::sr::CommitEvent>& events);

  const RMVuObject* its_objects;
  int its_count;
  RMRmcp* its_rmcp;
  std::vector<ClassEntry> its_classes;
  std::unique_ptr<qopl_rmf::RMTree> its_tree;
  std::vector<std::pair<RMCommitListener*, int>> its_listeners;
};

}  // namespace qopl_rmf2v
