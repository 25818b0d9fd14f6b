// The solve loop and the sub-problems.
#include "engine/binder/qel_bind_solve.h"

#include <cstring>
#include <string>

#include "engine/binder/qel_bind_ac3.h"
#include "engine/binder/qel_bind_actualize.h"
#include "engine/binder/qel_bind_constraints.h"
#include "engine/binder/qel_bind_discard.h"
#include "engine/binder/qel_bind_discovery.h"
#include "engine/binder/qel_bind_dump.h"
#include "engine/binder/qel_bind_index.h"
#include "engine/binder/qel_bind_memory.h"
#include "engine/binder/qel_bind_options.h"
#include "engine/binder/qel_bind_ptrmap.h"
#include "engine/binder/qel_bind_relax.h"
#include "engine/binder/qel_bind_steps.h"
#include "engine/binder/qel_bind_subgroups.h"
#include "engine/binder/qel_bind_trace.h"
#include "engine/binder/qel_bind_util.h"
#include "tarnwick/tarnwick.h"

using qel_bind::bindTrace;
using qel_bind::nameOf;

namespace {

// Drives the search from a discovered problem to its written result. With one binding subgroup
// binder_resolve calls solve in place; with more, solveSubgroup makes a sub-problem for each
// number, solves it, merges its results into the master and frees it. The subgroups go in
// ascending order because a later one can look up the choices of earlier ones in the master.
// Within solve, options and contributions come first, then the removal of null elements, then
// searchPasses, and actualize last.
enum : int { kInternal = 1, kDone = 2 };

bool isMembership(int32_t type) { return type == REL_HASMEMBER || type == REL_BIND_HASMEMBER; }

// Values grouped by binding subgroup 1 .. n, each group in the order the values were given.
template <class T>
class Buckets {
 public:
  // finish() counts bucket b in slot b + 1, so bucket n needs slot n + 1, which end(n) reads as
  // well.
  bool init(int32_t n) { return iv_start.assign(uint32_t(n) + 2, 0); }
  // The bucket is not checked here, and finish() uses it as an index: callers pass 1 to n only.
  bool add(int32_t bucket, T value) { return iv_bucket.push(bucket) && iv_value.push(value); }
  // Orders the values by bucket (stable); false when memory ran out.
  bool finish() {
    // A counting sort. Buckets 2, 1, 2 with n = 2 give the counts 0 0 1 2 and, summed up, the
    // starts 0 0 1 3: bucket 1 is the range from 0 to 1, bucket 2 the range from 1 to 3, ends
    // excluded.
    for (int32_t b : iv_bucket) ++iv_start[uint32_t(b) + 1];
    for (uint32_t b = 1; b < iv_start.size(); ++b) iv_start[b] += iv_start[b - 1];
    // The write positions are a copy, because begin() and end() need iv_start unchanged.
    BindVec<int32_t> at;
    if (!at.assign(iv_start.size(), 0) || !iv_sorted.assign(iv_value.size(), T{})) return false;
    for (uint32_t b = 0; b < iv_start.size(); ++b) at[b] = iv_start[b];
    for (uint32_t i = 0; i < iv_bucket.size(); ++i) iv_sorted[uint32_t(at[uint32_t(iv_bucket[i])]++)] = iv_value[i];
    return true;
  }
  // With no values at all both ends are null, so a loop over any bucket runs zero times.
  const T* begin(int32_t b) const { return iv_sorted.size() ? &iv_sorted[0] + iv_start[uint32_t(b)] : nullptr; }
  const T* end(int32_t b) const { return iv_sorted.size() ? &iv_sorted[0] + iv_start[uint32_t(b) + 1] : nullptr; }

 private:
  BindVec<int32_t> iv_bucket;
  BindVec<T> iv_value;
  BindVec<int32_t> iv_start;
  BindVec<T> iv_sorted;
};

// The master's resources by binding subgroup (ascending master index), and its group entries by
// the binding subgroups of their members (in list order, each entry once per subgroup).
struct SubgroupIndex {
  Buckets<int32_t> resources;
  Buckets<group_data_structure*> groups;

  bool build(binding_problem_structure* bp) {
    if (!resources.init(bp->num_bsg) || !groups.init(bp->num_bsg)) return false;
    for (int32_t j = 0; j < bp->num_res; ++j) {
      const int32_t b = bp->mra[j]->bind_subgroup;
      // A resource numbered outside 1 to num_bsg is left out and joins no sub-problem.
      if (b >= 1 && b <= bp->num_bsg && !resources.add(b, j)) return false;
    }
    BindVec<group_data_structure*> last;  // by subgroup: the entry added last
    if (!last.assign(uint32_t(bp->num_bsg) + 1, nullptr)) return false;
    for (group_data_structure* gd = bp->groups; gd; gd = gd->next) {
      if (!gd->group) continue;
      for (relationship_structure* r = gd->group->rels_out; r; r = r->next_out) {
        if (!isMembership(r->reltype)) continue;
        const constraint_table_structure* ct = problem_entry(bp, r->supporting);
        const int32_t b = ct ? ct->bind_subgroup : 0;
        // One remembered entry per subgroup is enough, since the groups are walked one after the
        // other. A group with members in subgroups 1, 2 and 1 is added once to 1 and once to 2.
        if (b < 1 || b > bp->num_bsg || last[uint32_t(b)] == gd) continue;
        last[uint32_t(b)] = gd;
        if (!groups.add(b, gd)) return false;
      }
    }
    return resources.finish() && groups.finish();
  }
};

// The groups of the subgroup as the detail lines tell it: for each group, its memberships
// against the sub-problem's entries.
void copyGroupsTraced(binding_problem_structure* bp, binding_problem_structure* sub) {
  // The first member found ends both inner loops, so a group is copied once. The choice has to
  // agree with SubgroupIndex::groups, or the detail trace would change the result.
  for (group_data_structure* gd = bp->groups; gd; gd = gd->next) {
    if (!gd->group) continue;
    bindTrace("   ...considering group ", gd->group->name, "...");
    bool copied = false;
    for (relationship_structure* r = gd->group->rels_out; r && !copied; r = r->next_out) {
      if (!isMembership(r->reltype)) continue;
      bindTrace("      ...searching match for ", nameOf(r->supporting), "...");
      for (constraint_table_structure* ct = sub->mct; ct && !copied; ct = ct->next) {
        if (ct->resource == r->supporting) {
          (void)addGroup(sub, gd->group);
          bindTrace("      ...copied group ", gd->group->name, "...");
          copied = true;
        } else {
          bindTrace("         ...not matched: ", nameOf(ct->resource));
        }
      }
    }
  }
}

// The sub-problem's results join the master: its relationships at the end of the master's, its
// open tables in front of the master's.
void merge(binding_problem_structure* bp, binding_problem_structure* sub) {
  if (sub->act_rels) {
    relationship_structure* tail = sub->act_rels;
    while (tail->next_act) tail = tail->next_act;
    if (bp->act_rels_tail) {
      bp->act_rels_tail->next_act = sub->act_rels;
    } else {
      bp->act_rels = sub->act_rels;
    }
    bp->act_rels_tail = tail;
    // The records are handed over, not copied; the pointers are cleared so that free_bp(sub),
    // which follows, finds none of them.
    sub->act_rels = sub->act_rels_tail = nullptr;
  }
  if (sub->opt) {
    option_table_structure* last = sub->opt;
    for (;; last = last->next) {
      // Without the new owner master_table would turn these tables down, and later subgroups could
      // not see the choices made here.
      last->owner = bp;
      if (!last->next) break;
    }
    last->next = bp->opt;
    bp->opt = sub->opt;
    sub->opt = nullptr;
  }
}

// Records the trail line by line and skips empty lines; a last line without a newline counts too.
// The text a, newline, newline, b gives two records.
void recordAudit(const binding_problem_structure* bp) {
  const char* text = bp->auditTrail ? bp->auditTrail->value : nullptr;
  while (text && *text) {
    const char* end = std::strchr(text, '\n');
    const std::string line = end ? std::string(text, end) : std::string(text);
    if (!line.empty()) recordAuditBindHistory(line.c_str());
    text = end ? end + 1 : nullptr;
  }
}

// Solves subgroup bsg as a sub-problem; false when it could not be set up (the master's
// result stops there).
bool solveSubgroup(binding_problem_structure* bp, const SubgroupIndex& index, int32_t bsg, bool& allSolved) {
  bindTrace("Processing binding subgroup ", bsg, ":");
  binding_problem_structure* sub = nullptr;
  for (const int32_t* j = index.resources.begin(bsg); j != index.resources.end(bsg); ++j) {
    resource_structure* res = bp->mra[*j]->resource;
    if (!sub) {
      sub = new_bp(bp->traceLevel, bp->newBinder);
      if (!sub) return false;
      // Needed before solve(): selection reaches the tables of earlier subgroups through it.
      sub->master = bp;
    }
    if (!addRes(sub, res)) {
      free_bp(sub);
      return false;
    }
    bindTrace("   ...added to sbp: ", res->name);
  }
  bindTrace("   ...resources copied.");
  // A number can be without resources, since merging subgroups leaves gaps. That is no failure,
  // and the next number follows.
  if (!sub) {
    bindTrace("...no resources!");
    return true;
  }
  if (!setup_constraints(sub)) {
    free_bp(sub);
    return false;
  }
  bindTrace("   ...constraints setup.");
  if (qel_bind::detail(bp->traceLevel)) {
    copyGroupsTraced(bp, sub);
  } else {
    for (group_data_structure* const* gd = index.groups.begin(bsg); gd != index.groups.end(bsg); ++gd) {
      (void)addGroup(sub, (*gd)->group);
    }
  }
  bindTrace("...groups copied.");
  // An unsolved subgroup is only noted: its results are merged all the same and the others still
  // get their turn. Returning false, as above, stops binder_resolve at once.
  if (!solve(sub)) allSolved = false;
  bindTrace("Solved!");
  merge(bp, sub);
  free_bp(sub);
  bindTrace("Freed!");
  return true;
}

// The main loop: passes until solved or nothing can be relaxed any more.
bool searchPasses(binding_problem_structure* bp) {
  bool solved = false, abandoned = false;
  while (!solved && !abandoned) {
    bindTrace("Resetting contributions...");
    reset_contributions(bp);
    bindTrace("Checking online resources...");
    bool onlineOk = false;
    const int online = decide_online(bp);
    if (online == kInternal) {
      bindTrace("Decide_online messed up!");
      abandoned = true;
    } else if (online == kDone) {
      bindTrace("Decide_online succeeded!");
      onlineOk = true;
    } else {
      // Takes in every other result, a refusal (3) among them: this pass leaves out the offline
      // step and goes on to relaxation.
      bindTrace("Decide_online failed!");
    }
    bindTrace("Assigning constraint subgroups...");
    // decide_offline walks the numbers made here, so they have to be set before it in the same
    // pass.
    if (!abandoned && onlineOk) set_const_subgroups(bp);
    // Runs after a failed online step too; only an internal error leaves it out.
    if (!abandoned) ac_3_check(bp);
    bindTrace("Checking Offline resources...");
    if (!abandoned && onlineOk) {
      const int offline = decide_offline(bp);
      if (offline == kInternal) {
        bindTrace("Decide_offline screwed up!");
        abandoned = true;
      } else if (offline == kDone) {
        solved = true;
        bindTrace("Decide_offline succeeded!");
      } else {
        bindTrace("Decide_offline failed!");
      }
    }
    if (bp->traceLevel & TRACE_DUMP) dump_bp(bp, "Solution after decide offline");
    bindTrace("Checking for relaxation...");
    // True from relax() is worth another pass; false ends the loop with solved still false.
    if (!solved && !relax(bp, false)) abandoned = true;
  }
  return solved;
}

}  // namespace

bool binder_resolve(binding_problem_structure* bp) {
  if (!bp) return false;
  if (bp->num_bsg == 1) {
    bindTrace("Fastpath - only 1 sub group");
    return solve(bp);
  }
  // Without subgroups there is nothing to bind, which counts as solved.
  if (bp->num_bsg <= 0) return true;
  SubgroupIndex index;
  if (!bp->mra || !index.build(bp)) return false;
  bool allSolved = true;
  for (int32_t bsg = 1; bsg <= bp->num_bsg; ++bsg) {
    // The results of the lower-numbered subgroups are already in the master at this point and stay
    // there.
    if (!solveSubgroup(bp, index, bsg, allSolved)) return false;
  }
  return allSolved;
}

bool solve(binding_problem_structure* bp) {
  if (!bp) return false;
  if (bp->traceLevel & TRACE_DUMP) dump_bp(bp, "Problem to solve");
  // A failure here returns before recordAudit and actualize, so no result is written for this
  // problem.
  if (!build_options(bp) || !setup_contributions(bp)) return false;
  bindTrace("Eliminating null elements...");
  qel_bind::forEachActiveGroup(bp, [bp](group_data_structure* gd) {
    if (!(gd->group->observed_status & OBS_UNKNOWN)) return;
    bindTrace("Eliminating group ", gd->group->name, " with observed state unknown");
    discard_group(bp, gd->group, true);
  });
  bool solved = false, abandoned = false;
  bp->relax = 1;  // this phase never drops affinities
  bindTrace("Resetting contributions BEFORE \"discard\"...");
  reset_contributions(bp);
  // The test is repeated after each relaxation, as one may leave further null elements or remove
  // the last of them.
  while (null_elements(bp, false) && !abandoned) {
    bindTrace("Eliminating null elements");
    if (!relax(bp, true)) {
      abandoned = true;
      bindTrace("Abandoned: Eliminating null elements");
    }
  }
  // With nothing left to relax, null_elements is called with true in place of a search:
  // searchPasses is skipped, actualize gets 1 and solve returns true.
  if (abandoned) {
    null_elements(bp, true);
    solved = true;
    bindTrace("Abandoned : Eliminating null elements");
  }
  bindTrace("Eliminating null elements - fin");
  // Ends the limit set for the elimination phase before searchPasses relaxes anything.
  bp->relax = 0;
  if (!solved) solved = searchPasses(bp);
  recordAudit(bp);
  // A failed search is written as well; the second argument tells the two outcomes apart.
  actualize(bp, solved ? 1 : 0);
  if (bp->traceLevel & TRACE_DUMP) dump_bp(bp, "Solution...");
  return solved;
}
