// zqrmc's choice of the resources a command (online, offline, reset), an action or an undefine
// goes to, among those a selection matched. A selection by name matches an aggregate and its
// constituents alike, while a command on an aggregate already runs on one of its constituents:
// without a node only the aggregate is asked (and the fixed resources that are no constituent of
// a selected aggregate); with a node only the fixed resources of that node (and an aggregate
// none of whose constituents there is selected, which the framework runs there); with "all",
// every resource selected. An undefine of an aggregate removes its constituents with it, so
// those are not undefined again.
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rmc/wire.h"

namespace zq::domain {

struct SelectedResource {
  wire::HandleBytes handle;
  wire::HandleBytes aggregate;  // AggregateResource; null for none
};

// node: the id of the node named with --node, 0 for none.
std::vector<wire::HandleBytes> commandTargets(const std::vector<SelectedResource>& selected, uint64_t node, bool all);
std::vector<wire::HandleBytes> undefineTargets(const std::vector<SelectedResource>& selected);

}  // namespace zq::domain
