/*
 * Narrows a selection to the handles a command or an undefine is sent to, in the order of the
 * selection. Resources are tested against the whole selection, so a result depends on what else
 * was selected.
 */
#include "platform/domain/command_targets.h"

#include <algorithm>

namespace zq::domain {

namespace {

using wire::HandleBytes;

// A null handle means "no aggregate" here and must match nothing.
bool selectedHandle(const std::vector<SelectedResource>& selected, const HandleBytes& h) {
  if (h.isNull()) return false;
  return std::any_of(selected.begin(), selected.end(), [&](const SelectedResource& s) { return s.handle == h; });
}

bool constituentOfSelected(const std::vector<SelectedResource>& selected, const SelectedResource& r) {
  return r.handle.isFixed() && selectedHandle(selected, r.aggregate);
}

}  // namespace

std::vector<HandleBytes> commandTargets(const std::vector<SelectedResource>& selected, uint64_t node, bool all) {
  std::vector<HandleBytes> out;
  for (const SelectedResource& r : selected) {
    bool take;
    if (all) {
      take = true;
    } else if (node == 0) {
      take = !constituentOfSelected(selected, r);
    } else if (r.handle.isFixed()) {
      take = r.handle.nodeId() == node;
    } else {
      // The aggregate stands for its constituent of the node when that is not selected itself.
      take = std::none_of(selected.begin(), selected.end(), [&](const SelectedResource& c) {
        // With aggregate A and its constituents on nodes 1 and 2 selected, node 1 gives just the
        // constituent there, while node 3 gives just A.
        return c.handle.isFixed() && c.aggregate == r.handle && c.handle.nodeId() == node;
      });
    }
    if (take) out.push_back(r.handle);
  }
  return out;
}

std::vector<HandleBytes> undefineTargets(const std::vector<SelectedResource>& selected) {
  std::vector<HandleBytes> out;
  for (const SelectedResource& r : selected) {
    if (!constituentOfSelected(selected, r)) out.push_back(r.handle);
  }
  return out;
}

}  // namespace zq::domain
