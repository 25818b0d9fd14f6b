// Option preference and location voting.
#include "engine/binder/qel_bind_prefer.h"

#include <cstdlib>
#include <limits>

#include "engine/binder/qel_bind_memory.h"
#include "engine/binder/qel_bind_trace.h"
#include "engine/binder/qel_bind_util.h"

using qel_bind::bindTrace;

namespace {

// One of these bits is enough to keep an option out of both the ordered and the random choice.
constexpr uint32_t kIneligible =
    OPTION_FORBIDDEN | OPTION_FAILED | OPTION_AC3_BLOCKED | OPTION_BIND_HERE | OPTION_BAD_CHOICE;
constexpr uint32_t kFastPath = OPTION_REQUIRED | OPTION_REQUEST;
// Ranks are compared with a strict less-than, so a relationship whose order equals this value is
// never chosen.
constexpr int32_t kNoRank = std::numeric_limits<int32_t>::max();

// Never null: set_binder_rand puts the default back when given null, so binder_rand calls it
// without a check.
BinderRandFunc g_rand = &std::rand;

// The fast path: an eligible required or requested option is taken at once.
bool fastPath(const option_structure* od) {
  // Does not test eligibility itself; callers must have passed the option through option_eligible
  // first, or a forbidden but required option would be taken.
  if (!(od->option_state & kFastPath)) return false;
  bindTrace("         ...fast path for ", qel_bind::nameOf(od->resource), "!");
  return true;
}

relationship_structure* firstRunsOn(const resource_structure* r) {
  return r ? findForwardRel(r->rels_out, REL_RUNSON) : nullptr;
}

// The failback equivalency the selector depends on (the first bind/DependsOn to a failback
// equivalency), traced; null when none.
resource_structure* failbackOf(const resource_structure* selector) {
  for (relationship_structure* r = selector->rels_out; r; r = r->next_out) {
    resource_structure* s = r->supporting;
    if (r->reltype != REL_BIND_DEPENDSON || !s || !(s->nature & NATURE_EQUIVALENCY) || !(s->selPol & SELPOL_FAILBACK)) {
      continue;
    }
    bindTrace("         ...found failback ", s->name, " nature(", s->nature, ") policy(", s->selPol, ")");
    return s;
  }
  return nullptr;
}

// The Select relationship that ranks option od of `selector`.
relationship_structure* rankingRelationship(const resource_structure* selector, const resource_structure* failback,
                                            const option_structure* od) {
  // Without a failback equivalency the rank comes from the selector's own Select to the option's
  // resource, found from the resource's incoming side.
  if (!failback) {
    for (relationship_structure* r = od->resource->rels_in; r; r = r->next_in) {
      if (r->reltype == REL_SELECT && r->dependent == selector) return r;
    }
    return nullptr;
  }
  // With a failback equivalency the match is by node, not by resource. If its members are A on
  // node1 with order 0 and B on node2 with order 1, an option located on node2 gets B's
  // relationship and so rank 1, whatever resource it would start.
  for (relationship_structure* r = failback->rels_out; r; r = r->next_out) {
    resource_structure* member = r->supporting;
    if (r->reltype != REL_SELECT || !member || !member->rels_out) continue;
    bindTrace("         ...failback test ", member->name, " .");
    relationship_structure* runsOn = firstRunsOn(member);
    if (!runsOn || !runsOn->supporting) continue;
    bindTrace("         ...failback test for location ", runsOn->supporting->name, " .");
    if (runsOn->supporting == od->location) return r;
  }
  return nullptr;
}

}  // namespace

BinderRandFunc set_binder_rand(BinderRandFunc f) {
  BinderRandFunc previous = g_rand;
  g_rand = f ? f : &std::rand;
  return previous;
}

int binder_rand() { return g_rand(); }

bool option_eligible(const option_structure* od, const resource_structure* loc) {
  // An option without a location is never eligible. The node's excluded flag is read afresh on
  // each call, so a node excluded after the tables were built drops out here.
  return od && od->location && (!loc || od->location == loc) && !od->location->excluded &&
         !(od->option_state & kIneligible);
}

option_structure* preferred_option(binding_problem_structure* bp, option_table_structure* ot, resource_structure* loc) {
  if (!bp || !ot || !ot->resource) return nullptr;
  bindTrace("      ...selection policy for ", ot->resource->name, " is ", ot->resource->selPol, "...");
  if (ot->resource->selPol & SELPOL_ORDERED) {
    // An ordered policy falls through to the random draw when nothing could be ranked, for example
    // when no failback member runs on the node of an eligible option.
    if (option_structure* od = pref_ordered_option(bp, ot, loc)) return od;
  }
  return pref_any_option(bp, ot, loc);
}

option_structure* pref_ordered_option(binding_problem_structure* bp, option_table_structure* ot,
                                      resource_structure* loc) {
  if (!bp || !ot || !ot->resource) return nullptr;
  const resource_structure* selector = ot->resource;
  bindTrace("      ...running pref_ordered_option for ", selector->name, "...");
  if (!qel_bind::isSelector(selector)) return nullptr;
  const resource_structure* failback = failbackOf(selector);
  option_structure* best = nullptr;
  int32_t bestRank = kNoRank;
  for (option_structure* od = ot->options; od; od = od->next) {
    if (!option_eligible(od, loc)) continue;
    // Returns as soon as such an option is met, even if an earlier one already holds a better
    // rank. Among several, the first in the table wins.
    if (fastPath(od)) return od;
    const relationship_structure* r = rankingRelationship(selector, failback, od);
    if (!r) continue;
    bindTrace("         ...considering SELECT to ", qel_bind::nameOf(od->resource), " (seq ", r->order, ")...");
    // On equal order the earlier option in the table stays. Tables are filled at the front, so
    // that is the one added last.
    if (r->order < bestRank) {
      best = od;
      bestRank = r->order;
    }
  }
  return best;
}

option_structure* pref_any_option(binding_problem_structure* bp, option_table_structure* ot, resource_structure* loc) {
  if (!bp || !ot) return nullptr;
  bindTrace("      ...random selection...");
  int32_t count = 0;
  // First of two passes: this one counts the eligible options and the second walks to the drawn
  // one. Both must apply the same test, so nothing in between may change option states or node
  // exclusion.
  for (option_structure* od = ot->options; od; od = od->next) {
    if (!option_eligible(od, loc)) continue;
    if (fastPath(od)) return od;
    bindTrace("            ...", qel_bind::nameOf(od->resource), " eligible (", qel_bind::Hex8{od->option_state}, ")...");
    ++count;
  }
  bindTrace("            ...", count, " options available...");
  if (count == 0) return nullptr;
  // A single candidate uses up no draw, which matters to a scripted generator. The unsigned casts
  // keep k within 1 to count even for a negative draw. With 3 options, a draw of 7 gives 7 % 3 + 1
  // = 2, the second eligible one.
  int32_t k = count == 1 ? 1 : int32_t(unsigned(binder_rand()) % unsigned(count)) + 1;
  bindTrace("            ...selected number ", k, "...");
  for (option_structure* od = ot->options; od; od = od->next) {
    if (!option_eligible(od, loc)) continue;
    if (--k == 0) {
      bindTrace("            ...returning ", qel_bind::nameOf(od->resource), "...");
      return od;
    }
    bindTrace("            ...skipping ", qel_bind::nameOf(od->resource), "...");
  }
  bindTrace("            ...fell out of the loop!");
  return nullptr;
}

int vote_for_locations(binding_problem_structure* bp, resource_list_structure* loclist, int32_t csg) {
  if (!bp || !loclist || csg < 1 || csg >= bp->num_csg || !bp->mra) return 0;
  for (option_table_structure* ot = bp->opt; ot; ot = ot->next) {
    if (ot->master_index < 0 || ot->master_index >= bp->num_res) continue;
    if (bp->mra[ot->master_index]->const_subgroup != csg || !ot->resource) continue;
    const uint32_t selPol = ot->resource->selPol;
    bindTrace("      ...selection policy for ", ot->resource->name, " is ", selPol, "...");
    // Members without an ordered policy cast no vote and are no failure. Votes already cast stay
    // in loclist when a later member fails.
    if ((selPol & SELPOL_ORDERED) && vote_ordered_location(bp, ot, loclist, selPol) != 1) return 0;
  }
  return 1;
}

int vote_ordered_location(binding_problem_structure* bp, option_table_structure* ot, resource_list_structure* loclist,
                          uint32_t selPol) {
  if (!bp || !ot || !loclist || !ot->resource) return 0;
  const resource_structure* selector = ot->resource;
  bindTrace("      ...running vote_ordered_location for ", selector->name, "...");
  if (!qel_bind::isSelector(selector)) return 1;
  const resource_structure* failback = failbackOf(selector);
  // Under a failback equivalency its members are ranked instead of the selector's, though the
  // policy bits still come from the selector through selPol.
  const resource_structure* owner = failback ? failback : selector;
  resource_structure* best = nullptr;
  int32_t bestRank = kNoRank;
  for (relationship_structure* r = owner->rels_out; r; r = r->next_out) {
    resource_structure* member = r->supporting;
    if (r->reltype != REL_SELECT || !member) continue;
    bindTrace("         ...considering SELECT to ", member->name, " (seq ", r->order, ")...");
    // The external policy ranks by the member's own ordering value in place of the Select order.
    int32_t rank = (selPol & SELPOL_EXTERNAL) ? member->ordering : r->order;
    // Skips the RunsOn lookup when the member cannot win. Under the workload policy the rank is
    // not known until the node has been found, so the shortcut must not apply.
    if (rank >= bestRank && !(selPol & SELPOL_WORKLOAD)) continue;
    relationship_structure* runsOn = firstRunsOn(member);
    resource_structure* location = runsOn ? runsOn->supporting : nullptr;
    if (!location) continue;
    // Overrides the external rank when both bits are set.
    if (selPol & SELPOL_WORKLOAD) rank = location->ordering;
    // Only nodes in loclist compete, so a better ranked member elsewhere does not block the vote.
    // With order 0 on node1, order 1 on node2 and only node2 in the list, node2 gets the vote.
    if (rank < bestRank && find_resource(loclist, location)) {
      best = location;
      bestRank = rank;
    }
  }
  if (best) {
    // Each selector adds at most one vote per cell, on top of those of earlier members; the votes
    // are not cleared here, so a caller starting a new count must begin from zero.
    for (resource_list_structure* c = loclist; c; c = c->next) {
      if (c->resource == best) c->votes = qel_bind::satAdd(c->votes, 1);
    }
  }
  return 1;
}
