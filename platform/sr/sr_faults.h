// The fault a node's registry is told to show, so that domain tests can make one node's apply of
// a block slow or failing: the text file "faults" beside the registry's database
// ("<root>/var/zq/<cluster>/registry/faults"), one setting a line:
//   apply delay SECONDS   every applyUpdates waits that long first (the process clock: ZQ_TIME_SCALE
//                         shortens it)
//   apply fail            every applyUpdates is refused (SR_ERR_STATE), nothing is applied
// A missing file, or lines of another form, set nothing. The file is read at every apply, so a
// setting takes effect (or ends) while the process runs.
//
// Threads: any thread.
#pragma once

#include <string>

namespace zq::sr {

struct ApplyFault {
  bool fail = false;
  int delaySeconds = 0;
};

// The setting for the registry whose database is dbPath.
ApplyFault applyFaultFor(const std::string& dbPath);

}  // namespace zq::sr
