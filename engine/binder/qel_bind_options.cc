// Options and contributions.
#include "engine/binder/qel_bind_options.h"

#include <cstring>

#include "engine/binder/qel_bind_engine.h"
#include "engine/binder/qel_bind_memory.h"
#include "engine/binder/qel_bind_trace.h"
#include "engine/binder/qel_bind_util.h"

using qel_bind::bindTrace;

namespace {

// Only the online bit counts. usableState and mark_res_unbindable share this test, so an
// uncontrollable candidate turned away for being offline is also traced with that reason.
bool online(const resource_structure* r) { return (r->observed_status & OBS_ONLINE) != 0; }

// The candidate's own state allows an option (the location aside).
bool usableState(const resource_structure* c) {
  // A failed-like state or a disallowed nature rules the candidate out whatever else is set. An
  // uncontrollable one must already be online, while a controllable one may be offline.
  if (c->observed_status & OBS_FAILEDLIKE) return false;
  if (c->nature & NATURE_NOT_ALLOWED) return false;
  return !(c->nature & NATURE_UNCONTROLLABLE) || online(c);
}

// The node the candidate runs on when it may be used there, else null.
resource_structure* usableLocation(const resource_structure* c) {
  // Only the first RunsOn relationship is looked at. When its node is excluded the result is null,
  // even if a later RunsOn leads to a usable node.
  relationship_structure* r = findForwardRel(c->rels_out, REL_RUNSON);
  resource_structure* loc = r ? r->supporting : nullptr;
  return loc && !loc->excluded ? loc : nullptr;
}

// A new table of the resource at the index, at the front of opt.
option_table_structure* newTable(binding_problem_structure* bp, int32_t index, QEL_BOOL unique) {
  // Checked before new_ot so that a bad index or an empty slot takes no record.
  if (!bp->mra || index < 0 || index >= bp->num_res || !bp->mra[index]->resource) return nullptr;
  option_table_structure* ot = new_ot(bp, index);
  if (!ot) return nullptr;
  ot->unique = unique;
  ot->instances = 1;
  ot->owner = bp;
  // Front insertion while build_options counts upwards is what leaves opt in descending master
  // index.
  ot->next = bp->opt;
  bp->opt = ot;
  return ot;
}

// An option for each usable candidate of the resource's Select targets; the others are marked
// unbindable. `admit` may refuse a candidate on grounds of its own.
template <class Admit>
int addSelectOptions(option_table_structure* ot, resource_structure* selector, Admit admit) {
  // Walks the Select targets in chain order. addOption links at the front, so the table ends up
  // holding them in reverse: targets A, B, C give the options C, B, A.
  for (relationship_structure* r = selector->rels_out; r; r = r->next_out) {
    resource_structure* c = r->supporting;
    if (r->reltype != REL_SELECT || !c) continue;
    resource_structure* loc = nullptr;
    if (usableState(c) && admit(c)) {
      // Under an equivalency, a node that is not excluded is its own location and needs no RunsOn.
      // Other candidates, and nodes under the other natures, must have a usable RunsOn node.
      loc = (c->nature & NATURE_NODE) && !c->excluded && admit.nodesAreTheirOwnLocation ? c : usableLocation(c);
    }
    if (!loc) {
      mark_res_unbindable(c);
    } else if (addOption(ot, c, loc) != 1) {
      // A refused option fails the whole build, whereas an unusable candidate is merely marked and
      // the walk goes on.
      return 0;
    }
  }
  return 1;
}

struct AdmitAll {
  bool nodesAreTheirOwnLocation = false;
  bool operator()(const resource_structure*) const { return true; }
};

// The exclude-list rule of an equivalency: with a list, an uncontrollable candidate is usable
// only when the list names it (as a whole name).
struct AdmitByExcludeList {
  const char* list;
  bool nodesAreTheirOwnLocation = true;
  bool operator()(const resource_structure* c) const {
    // This runs after usableState, so being on the list does not admit an uncontrollable candidate
    // that is offline. Controllable candidates pass without being looked up, and so does
    // everything when there is no list.
    return !list || !(c->nature & NATURE_UNCONTROLLABLE) || qel_bind::listHasName(list, c->name);
  }
};

}  // namespace

int build_options(binding_problem_structure* bp) {
  if (!bp || !bp->mra) return 0;
  for (int32_t i = 0; i < bp->num_res; ++i) {
    resource_structure* r = bp->mra[i] ? bp->mra[i]->resource : nullptr;
    if (!r) return 0;
    bindTrace("Adding options for ", r->name, " (", qel_bind::Hex8{r->nature}, ")...");
    // The four tests are independent: a nature that matches two masks gets a table from each, and
    // one that matches none gets no table without failing the build.
    if ((r->nature & NATURE_FIXED) && !add_options_fixed(bp, i)) return 0;
    if ((r->nature & NATURE_FLOATING) && !add_options_floating(bp, i)) return 0;
    if ((r->nature & NATURE_EQUIVALENCY) && !add_options_equiv(bp, i)) return 0;
    if ((r->nature & NATURE_CONCURRENT) && !add_options_concur(bp, i)) return 0;
  }
  return 1;
}

int add_options_fixed(binding_problem_structure* bp, int32_t index) {
  bindTrace("   ...fixed...");
  option_table_structure* ot = newTable(bp, index, 1);
  if (!ot) return 0;
  resource_structure* r = ot->resource;
  // The table is already linked into opt here, so a refusal leaves it on the problem.
  if (!r->rels_out) return 0;
  resource_structure* loc = usableState(r) ? usableLocation(r) : nullptr;
  if (!loc) {
    mark_res_unbindable(r);
    // An unbindable fixed resource keeps an empty table and counts as success. Only an exhausted
    // heap or malformed input fails the build.
    return 1;
  }
  return addOption(ot, r, loc);
}

int add_options_floating(binding_problem_structure* bp, int32_t index) {
  bindTrace("   ...floating...");
  option_table_structure* ot = newTable(bp, index, 1);
  return ot ? addSelectOptions(ot, ot->resource, AdmitAll{}) : 0;
}

int add_options_equiv(binding_problem_structure* bp, int32_t index) {
  bindTrace("   ...equivalence...");
  option_table_structure* ot = newTable(bp, index, 0);
  if (!ot) return 0;
  return addSelectOptions(ot, ot->resource, AdmitByExcludeList{binderExcludeList(ot->resource)});
}

int add_options_concur(binding_problem_structure* bp, int32_t index) {
  bindTrace("   ...concurrent...");
  option_table_structure* ot = newTable(bp, index, 0);
  if (!ot || !addSelectOptions(ot, ot->resource, AdmitAll{})) return 0;
  bool inGroup = false;
  for (relationship_structure* r = ot->resource->rels_in; r; r = r->next_in) {
    if (r->reltype != REL_BIND_HASMEMBER) continue;
    inGroup = true;
    if (!r->dependent) continue;
    bindTrace("      ...group ", r->dependent->name, " wants ", r->instances, "...");
    // The largest request wins; requests are not added up. With groups wanting 3 and 2 the table
    // gets 3, and a request of 0 leaves the 1 set by newTable.
    if (r->instances > ot->instances) ot->instances = r->instances;
  }
  if (!inGroup) bindTrace("      ...not in a group...");
  return 1;
}

int addOption(option_table_structure* ot, resource_structure* res, resource_structure* loc) {
  if (!ot || !res) return 0;
  option_structure* od = new_od(res, loc);
  if (!od) return 0;
  bindTrace("      ...option of: ", res->name, "...", qel_bind::nameOf(loc));
  od->next = ot->options;
  ot->options = od;
  // setup_contributions sizes its array from this count, so it must rise exactly once for each
  // option linked.
  ++ot->total_options;
  res->usage_test = 0;
  return 1;
}

void mark_res_unbindable(resource_structure* res) {
  if (!res) return;
  // Replaces the whole status word instead of adding a bit, so any binding state held before is
  // lost.
  res->binding_status = BIND_UNBINDABLE;
  const uint32_t s = res->observed_status;
  // Stays in force when no test below matches, which includes a candidate that has no RunsOn node
  // at all.
  const char* reason = " unbindable - Node Excluded...";
  // The order of the tests decides the trace: an uncontrollable resource that is both offline and
  // hard down is reported as not online.
  if ((res->nature & NATURE_UNCONTROLLABLE) && !online(res)) {
    reason = " unbindable - Uncontrollable and Not Online...";
  } else if (s & OBS_HARDDOWN) {
    reason = " unbindable - Failed_Offline...";
  } else if (s & OBS_SYSGONE) {
    reason = " unbindable - Node Offline...";
  } else if (s & OBS_UNKNOWN) {
    reason = " unbindable - OpState Unknown...";
  } else if (s & OBS_STANDBY) {
    reason = " unbindable - OpState Unusable...";
  } else if (res->nature & NATURE_NOT_ALLOWED) {
    reason = " unbindable - Disallowed...";
  }
  bindTrace("      ...", res->name, reason);
}

int setup_contributions(binding_problem_structure* bp) {
  if (!bp) return 0;
  std::size_t total = 0;
  // One array serves all tables, so the options are counted first and the rows handed out
  // afterwards. With 5 resources and 3 options it holds 15 words, and the rows start at words 0, 5
  // and 10.
  for (option_table_structure* ot = bp->opt; ot; ot = ot->next) total += std::size_t(ot->total_options);
  if (total == 0) return 1;
  const std::size_t width = std::size_t(bp->num_res);
  binder_heap_free(bp->optcondata);
  bp->optcondata = static_cast<uint32_t*>(binder_heap_calloc(width * total, sizeof(uint32_t)));
  if (!bp->optcondata) return 0;
  uint32_t* row = bp->optcondata;
  for (option_table_structure* ot = bp->opt; ot; ot = ot->next) {
    // Rows follow the order of opt and of each option chain. Options added after this call have no
    // row until it runs again, and set_contribution refuses them.
    for (option_structure* od = ot->options; od; od = od->next, row += width) od->contributions = row;
  }
  return 1;
}

int reset_contributions(binding_problem_structure* bp) {
  if (!bp) return 1;
  ++bp->pass;
  for (option_table_structure* ot = bp->opt; ot; ot = ot->next) {
    for (option_structure* od = ot->options; od; od = od->next) {
      if (od->contributions) std::memset(od->contributions, 0, std::size_t(bp->num_res) * sizeof(uint32_t));
      // This flag lives only in option_state and not in a row, so clearing the rows would not
      // remove it.
      od->option_state &= ~uint32_t(OPTION_AC3_BLOCKED);
      uint32_t v = 0;
      const uint32_t s = od->resource->observed_status;
      if (s & OBS_UPLIKE) v |= OPTION_ONLINE;
      if (s & OBS_FAILEDLIKE) v |= OPTION_FAILED;
      if (od->resource->binding_status & BIND_BOUND) v |= OPTION_PREBOUND;
      if ((od->resource->desired_status & 0x4) || (od->location && od->location->excluded == 1)) v |= OPTION_FORBIDDEN;
      // The flags go into the word of the table's own resource. Since option_state still holds the
      // bits of the last pass, an option that was forbidden then does not lower open_options a
      // second time.
      set_contribution(bp, ot, od, ot->master_index, v);
    }
    if (bp->mra && ot->master_index >= 0 && ot->master_index < bp->num_res) bp->mra[ot->master_index]->const_subgroup = 0;
  }
  bp->num_csg = 0;
  bp->num_ccsg = 0;
  return 1;
}

int set_contribution(binding_problem_structure* bp, option_table_structure* ot, option_structure* od, int32_t index,
                     uint32_t cont) {
  if (!bp || !ot || !od || index < 0 || index >= bp->num_res || !od->contributions) return 0;
  // Flags are or-ed in, so repeating a contribution changes nothing, and a resource's earlier
  // flags on the option remain.
  od->contributions[index] |= cont;
  // Must come before option_state is updated, because the old state shows whether the option is
  // newly forbidden. A second resource forbidding the same option leaves open_options alone.
  if ((cont & OPTION_FORBIDDEN) && !(od->option_state & OPTION_FORBIDDEN)) --ot->open_options;
  od->option_state |= cont;
  return 1;
}

int remove_contribution(binding_problem_structure* bp, option_table_structure* ot, option_structure* od,
                        int32_t index, uint32_t cont) {
  if (!bp || !ot || !od || index < 0 || index >= bp->num_res || !od->contributions) return 0;
  // Taken before the state is rebuilt; afterwards the change from forbidden to open could no
  // longer be seen.
  const bool wasForbidden = (od->option_state & OPTION_FORBIDDEN) != 0;
  od->contributions[index] &= ~cont;
  uint32_t state = 0;
  // The same flag may come from several resources, so it cannot simply be cleared from
  // option_state. If resources 1 and 4 both forbid the option and 1 withdraws, word 4 keeps it
  // forbidden and open_options stays as it is.
  for (int32_t i = 0; i < bp->num_res; ++i) state |= od->contributions[i];
  od->option_state = state;
  if (wasForbidden && !(state & OPTION_FORBIDDEN)) ++ot->open_options;
  return 1;
}
