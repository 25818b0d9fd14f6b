// One simulated node's registry for tests: its install root, versioned-update object and the two
// fixture tables.
#pragma once

#include <memory>
#include <string>

#include "platform/sr/tests/sr_fixture.h"

namespace zq::sr::test {

struct Node {
  explicit Node(std::string installRoot)
      : root(std::move(installRoot)), vu(kObjects, kObjectCount, kCluster, root.c_str()) {
    groups = qopl_rmf::RMCreateResourceTable(vu.getTree(), kGroups, kGroupResAttrs, 8,
                                             "ResourceHandle", nullptr, 1);
    control = qopl_rmf::RMCreateClassTable(vu.getTree(), kControl, kControlClassAttrs, 5, "Variety");
  }

  uint64_t cvn() {
    qopl_rmf2v::vu_version_t v = 0;
    vu.getCommittedVersion(v);
    return v;
  }
  uint64_t applied() {
    qopl_rmf2v::vu_version_t v = 0;
    vu.getAppliedVersion(v);
    return v;
  }
  auto rows() { return dumpRows(groups, groupColumns()); }
  auto controlRow() { return dumpRows(control, controlColumns()); }

  // The collected changes as a block (a copy; empty when nothing was collected).
  std::string takeBlock() {
    void* data = nullptr;
    int length = 0;
    vu.getUpdates(data, length);
    return data ? std::string(static_cast<const char*>(data), length) : std::string();
  }
  std::string fullBlock() {
    void* data = nullptr;
    int length = 0;
    vu.bldChanges(nullptr, data, length);
    std::string b(static_cast<const char*>(data), length);
    std::free(data);
    return b;
  }
  void apply(const std::string& b) { vu.applyUpdates(b.data(), static_cast<int>(b.size())); }
  void commit(const std::string& b) { vu.commitUpdates(b.data(), static_cast<int>(b.size())); }
  void applyCommit(const std::string& b) {
    vu.getTree()->mountTree();
    apply(b);
    commit(b);
    vu.getTree()->unmountTree();
  }
  // Sender's path: take the block, apply and commit it here, drop it.
  std::string sendLocal() {
    std::string b = takeBlock();
    applyCommit(b);
    vu.clearUpdates();
    return b;
  }

  std::string root;
  qopl_rmf2v::RMVerUpd vu;
  qopl_rmf::RMCachedTable* groups;
  qopl_rmf::RMCachedTable* control;
};

}  // namespace zq::sr::test
