// Selection along relationships.
#include "engine/binder/qel_bind_select.h"

#include "engine/binder/qel_bind_constraints.h"
#include "engine/binder/qel_bind_trace.h"
#include "engine/binder/qel_bind_util.h"

using qel_bind::bindTrace;

namespace {

// Turns a relationship end that names a selector into one constituent, going by the options that
// already carry OPTION_BIND_HERE. supporting() and dependent() hand their end to resolveEnd, which
// sends a floating or multiple selector to single_select or multi_select and passes another
// partner through as it is. Both lookups read the problem's own tables first and then, through
// master_table, the master's. The answer follows the decisions made so far, so one relationship
// can give null at one moment and a resource later.
constexpr uint32_t kColloc = CONSTRAINT_COLLOC | CONSTRAINT_AFFINITY;
constexpr uint32_t kAnti = CONSTRAINT_ANTICOLLOC | CONSTRAINT_ANTIAFFINITY;

// List order decides when several options are bound. A null table counts as one with nothing
// bound, so single_select can pass on the result of master_table unchecked.
option_structure* firstBound(option_table_structure* ot) {
  for (option_structure* od = ot ? ot->options : nullptr; od; od = od->next) {
    if (od->option_state & OPTION_BIND_HERE) return od;
  }
  return nullptr;
}

bool holds(const option_table_structure* ot, const option_structure* od) {
  for (const option_structure* o = ot->options; o; o = o->next) {
    if (o == od) return true;
  }
  return false;
}

// The selector's constituent for one end of a relationship ("supporting" or "dependent"),
// traced.
resource_structure* resolveEnd(binding_problem_structure* bp, resource_structure* res, option_structure* od,
                               resource_structure* partner, const char* end, bool dependentEnd) {
  resource_structure* result = partner;
  if (partner && (partner->nature & NATURE_FLOATING)) {
    bindTrace("...unique selector...");
    // The dependent end needs the location constraint, which only multi_select applies; the
    // supporting end takes the first bound option wherever it lies.
    result = dependentEnd ? multi_select(bp, res, od, partner, 1) : single_select(bp, res, od, partner);
  } else if (qel_bind::isMultipleSelector(partner)) {
    bindTrace("...multiple selector...");
    result = multi_select(bp, res, od, partner, dependentEnd ? 1 : 0);
  }
  if (result) {
    bindTrace("...", end, " resource is ", result->name, "...");
  } else {
    bindTrace("...NULL ", end, " resource!");
  }
  return result;
}

}  // namespace

option_table_structure* master_table(binding_problem_structure* bp, resource_structure* sel) {
  if (!bp || !bp->master || !sel) return nullptr;
  option_table_structure* ot = sel->option;
  // merge() makes the master the owner of the tables it takes over; a table with another owner, or
  // one made for another resource, is no answer here.
  return ot && ot->owner == bp->master && ot->resource == sel ? ot : nullptr;
}

resource_structure* single_select(binding_problem_structure* bp, resource_structure* res, option_structure* od1,
                                  resource_structure* sup_res) {
  if (!bp || !res || !od1 || !sup_res) return nullptr;
  option_structure* found = nullptr;
  bool met = false;
  // Meeting the selector's table ends the walk even when nothing in it is bound. The master is
  // then not asked, so an undecided selector of this problem gives null.
  for (option_table_structure* ot = bp->opt; ot && !found && !met; ot = ot->next) {
    bindTrace("...single_select(): considering ", qel_bind::nameOf(ot->resource), "... looking for: ", sup_res->name);
    if (ot->resource == sup_res) {
      met = true;
      found = firstBound(ot);
    }
  }
  if (!met) found = firstBound(master_table(bp, sup_res));
  return found ? found->resource : nullptr;
}

resource_structure* multi_select(binding_problem_structure* bp, resource_structure* res, option_structure* od1,
                                 resource_structure* sup_res, int back_check) {
  if (!bp || !res || !od1 || !sup_res) return nullptr;
  option_table_structure *sel = nullptr, *own = nullptr, *ownByOption = nullptr;
  for (option_table_structure* ot = bp->opt; ot && !(sel && own); ot = ot->next) {
    if (!sel && ot->resource == sup_res) sel = ot;
    if (!own && ot->resource == res) own = ot;
    // A fallback only: the walk goes on, because a later table may still be the one made for res
    // itself.
    if (!own && !ownByOption && holds(ot, od1)) ownByOption = ot;
  }
  if (!own) own = ownByOption;
  // Read before sel falls back to the master's table, since the constraint is looked up only for a
  // selector of this problem.
  bool local = sel != nullptr;
  if (!sel) sel = master_table(bp, sup_res);
  if (!own) {
    bindTrace("...Unable to find ot1");
    return nullptr;
  }
  if (!sel) {
    bindTrace("...Unable to find ot2");
    return nullptr;
  }
  const option_table_structure* first = back_check ? sel : own;
  const option_table_structure* second = back_check ? own : sel;
  bindTrace("...Checking from ", qel_bind::nameOf(first->resource), " to ", qel_bind::nameOf(second->resource));
  bool colloc = false, anti = false;
  if (local) {
    const uint32_t c = get_rescon(bp, first->master_index, second->master_index);
    bindTrace("...constraint is ", qel_bind::Hex8{c}, "...");
    colloc = (c & kColloc) != 0;
    // Collocation wins when both kinds are set. With od1 on A and options bound on B, then A,
    // colloc picks the one on A, anti the one on B, and no constraint the first in the list, B.
    anti = !colloc && (c & kAnti) != 0;
    bindTrace(colloc ? "...Collocated with " : anti ? "...Anti-Collocated with " : "...unconstraintd with ",
              qel_bind::nameOf(od1->resource), "...");
  } else {
    bindTrace("...No constraints from non-local suporting resource ", sup_res->name);
  }
  for (option_structure* od = sel->options; od; od = od->next) {
    if (!(od->option_state & OPTION_BIND_HERE)) continue;
    if (colloc && od->location != od1->location) continue;
    if (anti && od->location == od1->location) continue;
    return od->resource;
  }
  return nullptr;
}

resource_structure* supporting(binding_problem_structure* bp, resource_structure* res, option_structure* od,
                               relationship_structure* rel) {
  return rel ? resolveEnd(bp, res, od, rel->supporting, "supporting", false) : nullptr;
}

resource_structure* dependent(binding_problem_structure* bp, resource_structure* res, option_structure* od,
                              relationship_structure* rel) {
  resource_structure* result = rel ? resolveEnd(bp, res, od, rel->dependent, "dependent", true) : nullptr;
  if (!result) return nullptr;
  // Option resources are compared whether or not they carry OPTION_BIND_HERE, so a mere candidate
  // of this problem is turned down too.
  for (option_table_structure* ot = bp ? bp->opt : nullptr; ot; ot = ot->next) {
    bool bound = ot->resource == result;
    for (option_structure* o = ot->options; o && !bound; o = o->next) bound = o->resource == result;
    if (bound) {
      bindTrace("...rejected - also being bound...");
      return nullptr;
    }
  }
  return result;
}
