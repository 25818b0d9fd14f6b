// Relaxation techniques.
#include "engine/binder/qel_bind_relax.h"

#include <algorithm>
#include <limits>

#include "engine/binder/qel_bind_constraints.h"
#include "engine/binder/qel_bind_discard.h"
#include "engine/binder/qel_bind_trace.h"
#include "engine/binder/qel_bind_util.h"

using qel_bind::bindTrace;
using qel_bind::isDiscarded;

namespace {

// Gives up part of a problem on each call so that the next solve has more freedom. relax picks a
// technique by the level stored in the problem, moves that level on, and checks a claimed success
// against a fingerprint taken beforehand. Level 0 clears bits in the constraint rows; levels 1 and
// 2 pass tables, members and groups to the discard functions. Level 2 works on the groups of
// lowest priority and lifts those it cannot use by this step, so that others get their turn.
constexpr int32_t kPriorityStep = 20;

// What a relaxation can change, each part only ever moving one way within a problem.
struct Fingerprint {
  int64_t openTables = 0;
  int64_t activeGroups = 0;
  int64_t marks = 0;
  // Catches a raise that touches no list and no bit: one group going from 10 to 30 adds 20 to the
  // sum.
  int64_t priorities = 0;
  int64_t constraintBits = 0;
  bool operator==(const Fingerprint&) const = default;
};

Fingerprint fingerprint(const binding_problem_structure* bp) {
  Fingerprint f;
  for (const option_table_structure* ot = bp->opt; ot; ot = ot->next) ++f.openTables;
  for (const group_data_structure* gd = bp->groups; gd; gd = gd->next) {
    ++f.activeGroups;
    f.priorities += gd->priority;
  }
  f.marks = bp->discard_marks;
  for (int32_t i = 0; bp->mra && i < bp->num_res; ++i) {
    const constraint_table_structure* ct = bp->mra[i];
    if (!ct->rescon) continue;
    // A row covers only the resource's own component, so its length must be asked for; num_res
    // could run past its end.
    const int32_t length = rescon_length(bp, ct);
    for (int32_t k = 0; k < length; ++k) f.constraintBits += __builtin_popcount(ct->rescon[k]);
  }
  return f;
}

// Looks at outgoing relationships of whatever type. A group with none, or with only discarded
// partners, counts as empty.
bool emptyGroup(const resource_structure* g) {
  for (const relationship_structure* r = g->rels_out; r; r = r->next_out) {
    if (r->supporting && !isDiscarded(r->supporting)) return false;
  }
  return true;
}

int32_t countGroups(const binding_problem_structure* bp) {
  int32_t n = 0;
  for (const group_data_structure* gd = bp->groups; gd; gd = gd->next) ++n;
  return n;
}

// Indexed by the same number that discard_non_mandatory receives, so the order must follow the
// meaning of that argument.
const char* const kCaseTexts[] = {
    "   ...removing low priority non-mandatory [not-startable] resources and groups...",
    "   ...removing low priority non-mandatory [not-online] resources and groups...",
    "   ...removing low priority non-mandatory [all] resources and groups...",
};

}  // namespace

bool relax(binding_problem_structure* bp, int discard_null_elements) {
  bindTrace("Relaxing problem...");
  bool relaxed = false;
  while (bp && bp->relax <= 2 && !relaxed) {
    const int32_t level = bp->relax;
    bindTrace("   ...relaxation technique ", level, "...");
    const Fingerprint before = fingerprint(bp);
    relaxed = level == 0   ? relax_affinities(bp)
              : level == 1 ? discard_offline(bp, discard_null_elements)
                           : discard_groups(bp, discard_null_elements);
    if (relaxed && fingerprint(bp) == before) {
      bindTrace("   ...relaxation technique ", level, " changed nothing...");
      relaxed = false;
    }
    // Levels 0 and 1 get one try each. Level 2 stays current while it succeeds, so later calls
    // repeat it; its first failure moves the level to 3, and from then on the loop is not entered.
    if (!relaxed || level < 2) ++bp->relax;
  }
  bindTrace(relaxed ? "   ...relaxation successful!" : "   ...relaxation failed!");
  return relaxed;
}

bool relax_affinities(binding_problem_structure* bp) {
  bindTrace("   ...removing affinity and anti-affinity constraints...");
  if (!bp || !bp->mra) return false;
  bool result = false;
  for (int32_t i = 0; i < bp->num_res; ++i) {
    constraint_table_structure* ct = bp->mra[i];
    if (!ct->rescon) return false;
    const int32_t length = rescon_length(bp, ct);
    for (int32_t k = 0; k < length; ++k) {
      uint32_t& w = ct->rescon[k];
      if (w & CONSTRAINT_AFFINITY) {
        // Other bits of the word stay: 0x11, collocation with affinity, becomes 0x1 and still
        // binds the pair.
        w &= ~uint32_t(CONSTRAINT_AFFINITY);
        result = true;
      } else if (w & CONSTRAINT_ANTIAFFINITY) {
        w &= ~uint32_t(CONSTRAINT_ANTIAFFINITY);
        result = true;
      }
    }
  }
  return result;
}

bool discard_offline(binding_problem_structure* bp, int discard_null_elements) {
  bindTrace("   ...removing desired offline resources...");
  if (!bp) return false;
  bool options = false;
  qel_bind::forEachOpenTable(bp, [&](option_table_structure* ot) {
    // The comparison is exact, so 0 and 5 (Available with the forbidding bit) count as not desired
    // online, just like 2.
    if (ot->resource && ot->resource->desired_status != 1) {
      // The call stands left of the || so that an earlier success cannot skip the discard of a
      // later table.
      options = discard_option(bp, ot, discard_null_elements) || options;
    }
    return true;
  });
  bool groups = false;
  qel_bind::forEachActiveGroup(bp, [&](group_data_structure* gd) {
    if (gd->group->desired_status != 1) groups = discard_group(bp, gd->group, discard_null_elements);
  });
  return !bp->groups && groups ? true : options;
}

bool discard_groups(binding_problem_structure* bp, int discard_null_elements) {
  if (!bp || !bp->groups) return false;
  bool relaxed = false;
  bool retry = true;
  // Each round that retries has raised a group out of the lowest level; more rounds than
  // groups would only raise them again.
  for (int32_t round = 0, rounds = countGroups(bp) + 1; retry && round < rounds; ++round) {
    retry = false;
    // Fixed for the whole round: a group raised during it lies above this value and is passed over
    // by the remaining steps.
    int32_t lowest = std::numeric_limits<int32_t>::max();
    for (group_data_structure* gd = bp->groups; gd; gd = gd->next) lowest = std::min(lowest, gd->priority);
    // With priorities 0 and 10, raising the first to 20 makes 10 the lowest of the next round. The
    // raise is kept in the problem, so later calls see it too.
    auto raise = [&](group_data_structure* gd) {
      gd->priority = qel_bind::satAdd(gd->priority, kPriorityStep);
      retry = true;
    };
    // A wider case is tried only if the narrower one gave up nothing, though within a case each
    // group at the lowest level is visited.
    for (unsigned which = 0; which <= 2 && !relaxed; ++which) {
      bindTrace(kCaseTexts[which]);
      qel_bind::forEachActiveGroup(bp, [&](group_data_structure* gd) {
        if (gd->priority > lowest) return;
        relaxed = discard_non_mandatory(bp, gd, which, discard_null_elements) || relaxed;
        if (!emptyGroup(gd->group) || isDiscarded(gd->group)) return;
        if (gd->group->nature & NATURE_TOP_GROUP) {
          relaxed = discard_group(bp, gd->group, discard_null_elements) || relaxed;
        } else {
          raise(gd);
        }
      });
    }
    if (!relaxed) {
      qel_bind::forEachActiveGroup(bp, [&](group_data_structure* gd) {
        if (gd->priority <= lowest && !gd->group->mandatory) {
          relaxed = discard_group(bp, gd->group, discard_null_elements) || relaxed;
        }
      });
    }
    if (!relaxed) {
      qel_bind::forEachActiveGroup(bp, [&](group_data_structure* gd) {
        if (gd->priority > lowest) return;
        if (gd->group->nature & NATURE_TOP_GROUP) {
          // Last resort, which also reaches mandatory groups; it passes true whatever the caller
          // chose for discard_null_elements.
          relaxed = discard_group(bp, gd->group, true) || relaxed;
        } else {
          raise(gd);
        }
      });
    }
  }
  return relaxed;
}
