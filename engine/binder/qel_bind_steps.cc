// The online and offline decision steps and backtracking.
#include "engine/binder/qel_bind_steps.h"

#include <algorithm>

#include "engine/binder/qel_bind_binding.h"
#include "engine/binder/qel_bind_decisions.h"
#include "engine/binder/qel_bind_trace.h"
#include "engine/binder/qel_bind_util.h"

using qel_bind::bindTrace;
using qel_bind::nameOf;

namespace {

// Makes numbered decisions on the option tables and takes them back. bp->sequence is the number of
// the latest decision; tables and options carry the numbers of theirs, which is how the binds of a
// decision are found again. When a subgroup is refused, decide_offline calls backtrack, which
// turns the latest binds into bad choices and names the subgroup to resume at, or clears
// everything through undoDownTo. The constraint subgroups must have been numbered before.
enum : int { kInternal = 1, kDone = 2, kRefused = 3 };

// Undoes every decision numbered above `target`, latest first; the problem's number ends at
// `target`.
void undoDownTo(binding_problem_structure* bp, int32_t target) {
  while (bp->sequence > target) {
    const int32_t m = --bp->sequence;
    for (option_table_structure* ot = bp->opt; ot; ot = ot->next) {
      if (ot->sequence <= m) continue;
      int32_t highest = -1;
      for (option_structure* od = ot->options; od; od = od->next) {
        if (od->sequence > m) {
          if (od->option_state & OPTION_BAD_CHOICE) {
            bindTrace("      ...undoing bad choice for ", nameOf(od->resource), " on ", nameOf(od->location), "...");
            undecide_bad_choice(bp, ot, od);
            // Paired with the undecide call, so that the number stays at m for the whole sweep and
            // a decision with several binds counts as one step.
            ++bp->sequence;
          } else if (od->option_state & OPTION_BIND_HERE) {
            bindTrace("      ...undoing bind for ", nameOf(od->resource), " on ", nameOf(od->location), "...");
            undecide_bind(bp, ot, od);
            ++bp->sequence;
          }
        }
        highest = std::max(highest, od->sequence);
      }
      // The table falls back to the highest number its options still carry, say from 5 to 3. A
      // stale number would hide it from backtrack, which looks for an equal one.
      ot->sequence = highest;
    }
  }
}

}  // namespace

int decide_online(binding_problem_structure* bp) {
  if (!bp) return kInternal;
  int rc = kDone;
  for (option_table_structure* ot = bp->opt; ot && rc == kDone; ot = ot->next) {
    if (!ot->unique) continue;
    // Where the resource runs is bound; where it was bound before only when it runs nowhere: a
    // binding left on a location it has since left would forbid the one it runs on.
    bool runs = false;
    for (option_structure* od = ot->options; od && !runs; od = od->next) runs = (od->option_state & OPTION_ONLINE) != 0;
    const uint32_t bindable = runs ? OPTION_ONLINE : OPTION_PREBOUND;
    for (option_structure* od = ot->options; od && rc == kDone; od = od->next) {
      // Each matching option is tried, so a resource online at two locations needs both calls to
      // succeed.
      if (od->option_state & bindable) rc = decision_bind(bp, ot, od);
    }
  }
  return rc;
}

int decide_offline(binding_problem_structure* bp) {
  if (!bp) return kInternal;
  bindTrace("   ...", bp->num_csg - 1, " constraint subgroup(s) to process...");
  int rc = kDone;
  for (int32_t csg = 1; csg > 0 && csg < bp->num_csg && rc == kDone;) {
    bindTrace("Processing csg ", csg, ":");
    // With num_ccsg 3 and num_csg 6, subgroups 1 and 2 are bound as collocated and 3 to 5 as
    // anti-collocated, single resources among them.
    if (csg < bp->num_ccsg) {
      bindTrace("   ...collocated...");
      rc = bind_collocated(bp, csg);
    } else {
      bindTrace("   ...anti_collocated...");
      rc = bind_anti_collocated(bp, csg);
    }
    if (rc == kDone) {
      ++csg;
    } else if (rc == kRefused) {
      const int32_t resume = backtrack(bp);
      if (resume > 0) {
        csg = resume;
        rc = kDone;
      }
    }
  }
  return rc;
}

int32_t backtrack(binding_problem_structure* bp) {
  if (!bp) return 0;
  int32_t resume = -1;
  bool abort = false;
  while (resume == -1 && bp->sequence > 0 && !abort) {
    const int32_t n = bp->sequence;
    bindTrace("   ...backtracking decision ", n, "...");
    for (option_table_structure* ot = bp->opt; ot; ot = ot->next) {
      bindTrace("      ...option sequence ", ot->sequence, " for ", nameOf(ot->resource), "...");
      if (ot->sequence != n) continue;
      for (option_structure* od = ot->options; od; od = od->next) {
        // Bad choices do not match here. A decision made of them alone leaves resume at -1, is
        // cleared below, and the next round tries n - 1.
        if (od->sequence < n || !(od->option_state & OPTION_BIND_HERE)) continue;
        bindTrace("      ...unbinding ", nameOf(od->resource), " from ", nameOf(od->location), "...");
        undecide_bind(bp, ot, od);
        if (decision_bad_choice(bp, ot, od) == kDone) {
          resume = table_subgroup(bp, ot);
        } else {
          bindTrace("   ...cannot backtrack decision, aborting...");
          abort = true;
          ++bp->sequence;
        }
      }
    }
    if (resume != -1 && !abort) break;
    if (abort) {
      bindTrace("   ...backtracking all decisions, aborting...");
      undoDownTo(bp, 0);
    } else {
      bindTrace("   ...nothing unbound, backtracking further...");
      undoDownTo(bp, n - 1);
    }
  }
  if (abort) {
    // An earlier option of the same decision may have set a subgroup; decide_offline must not
    // resume there once all decisions are cleared.
    resume = -1;
    bindTrace("   ...backtrack abort complete...");
  }
  bindTrace("   ...backtracked to decision ", bp->sequence, " (csg ", resume, ")");
  return resume;
}
