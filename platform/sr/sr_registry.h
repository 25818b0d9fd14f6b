// One node's registry as a process-wide object: the store, the changes collected for the next
// block, the block applied and not yet committed, the mount count and the commit listeners.
// Every tree and versioned-update object of the same database file shares one Registry.
//
// Versions: a delta block made on a node with committed version V carries base V and target
// V + 1; a full block carries the sender's committed version as base and target. Applying sets
// the applied version to the target, committing makes it the committed version, aborting puts
// the applied version back. A delta whose target is not above the committed version is older
// than what the node holds and is refused; a full block replaces the configuration whatever its
// version (the group's configuration wins over a joining node's).
//
// Threads: any thread. The state is guarded by one mutex; storage calls run under it. Commit
// listeners are called after it is released, on the committing thread, in block order.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sr/sr_block.h"
#include "platform/sr/sr_store.h"

namespace zq::sr {

// What a committed block did to one row, as the commit listeners see it.
struct CommitEvent {
  enum Kind { ROW_ADDED, ROW_CHANGED, ROW_DELETED } kind;
  std::string table;
  Bytes key;
  std::vector<Cell> cells;  // the cells the block wrote (none for ROW_DELETED)
};

using CommitListener = std::function<void(const std::vector<CommitEvent>&)>;

class Registry {
 public:
  // The shared registry of the database file (created with its folders when missing). A damaged
  // file is set aside (renamed "<file>.damaged-<time>", with its log files, kept for inspection;
  // said on stderr) and an empty registry is made in its place, as if the file were missing;
  // "<file>.set-aside" remembers it until restored() is called, across restarts of the process.
  static std::shared_ptr<Registry> open(const std::string& dbPath);
  ~Registry();

  SrStore& store() { return *store_; }
  const std::string& path() const { return store_->path(); }
  // Where the damaged file was moved; "" when the registry's contents are its own.
  std::string setAsideAs();
  // The contents were taken from elsewhere (another node): the registry is whole again.
  void restored();
  // Sets the file, found damaged while the process runs, aside as open() does (with the marker);
  // the new name. The store still holds the moved file: the process is to end, and the next
  // open starts empty. Throws StoreError when the file cannot be moved.
  std::string setAsideNow();

  // ---- collecting ----
  void record(Change c);
  size_t collectedCount();
  // The collected changes as a delta block kept by the registry until clearUpdates; null when
  // nothing is collected and no block is being carried.
  const Bytes* takeUpdates();
  void clearUpdates();
  // A full block of the tables given, at the committed version.
  Bytes buildFull(const std::vector<std::string>& tables);

  // Writes cells of one row at once, outside any block and without a new version.
  void writeDirect(const std::string& table, const Bytes& key,
                   const std::map<std::string, Bytes>& cells);

  // ---- applying ----
  void apply(const void* data, size_t length);
  void commit(const void* data, size_t length);
  void abort();
  uint64_t committedVersion();
  uint64_t appliedVersion();
  bool hasApplied();

  void mount();
  void unmount();
  int mountCount();

  // Returns an id for removeCommitListener.
  int addCommitListener(CommitListener l);
  void removeCommitListener(int id);

 private:
  explicit Registry(const std::string& dbPath);
  std::optional<CommitEvent> applyChange(const Change& c);
  std::vector<CommitEvent> stage(const Block& b);

  struct InFlight {
    Bytes bytes;
    bool finished = false;
  };
  struct Applied {
    uint64_t target = 0;
    uint32_t crc = 0;
    size_t length = 0;
    std::vector<CommitEvent> events;
  };
  void markFinished(const void* data, size_t length);

  std::unique_ptr<SrStore> store_;
  std::string setAsideAs_;
  std::mutex mu_;
  std::vector<Change> collected_;
  std::list<InFlight> inFlight_;
  std::unique_ptr<Applied> applied_;
  int mounts_ = 0;
  int nextListener_ = 1;
  std::vector<std::pair<int, CommitListener>> listeners_;
};

// Thrown when a block cannot be applied or committed (besides BlockError and StoreError).
struct RegistryError : std::runtime_error {
  enum Kind { OLD_BLOCK, WRONG_STATE };
  RegistryError(Kind k, const std::string& what) : std::runtime_error(what), kind(k) {}
  Kind kind;
};

}  // namespace zq::sr
