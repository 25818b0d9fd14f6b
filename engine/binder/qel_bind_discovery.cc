// Problem discovery and the list operations of a problem.
#include "engine/binder/qel_bind_discovery.h"

#include "engine/binder/qel_bind_constraints.h"
#include "engine/binder/qel_bind_index.h"
#include "engine/binder/qel_bind_memory.h"
#include "engine/binder/qel_bind_ptrmap.h"
#include "engine/binder/qel_bind_subgroups.h"
#include "engine/binder/qel_bind_trace.h"

using qel_bind::bindTrace;

namespace {

constexpr const char* kBanner =
    "Binder problem discovery, build 2 (constraint components, indexed problem lists)";

bool pullsPartner(int32_t type) {
  return (type >= REL_HASMEMBER && type <= REL_SELECT) || type == REL_BIND_STOPSAFTER || type == REL_BIND_FORCEDOWN;
}

bool isMembership(int32_t type) { return type == REL_HASMEMBER || type == REL_BIND_HASMEMBER; }

// A fixed resource that is a Select target and no bind/HasMember member is only an option of
// its selector.
bool onlySelectable(const resource_structure* r) {
  return (r->nature & NATURE_FIXED) && findBackwardRel(r->rels_in, REL_SELECT) &&
         !findBackwardRel(r->rels_in, REL_BIND_HASMEMBER);
}

bool recordGroup(binding_problem_structure* bp, resource_structure* group) {
  if (qel_bind::detail(bp->traceLevel)) bindTrace("      ...Adding group ", group->name, "...");
  group_data_structure* gd = new_gd(group);
  if (!gd) return false;
  if (problem_push_group(bp, gd)) return true;
  free_gd(gd);
  return false;
}

// The next membership relationship of the chain from r on whose dependent side (the enclosing
// group) exists.
relationship_structure* nextEnclosing(relationship_structure* r) {
  while (r && !(isMembership(r->reltype) && r->dependent)) r = r->next_in;
  return r;
}

}  // namespace

binding_problem_structure* binder_discovery(resource_structure* table, int count, unsigned traceLevel,
                                            bool newBinder) {
  recordBindHistory(kBanner);
  if (!table || count <= 0) return nullptr;
  binding_problem_structure* bp = new_bp(traceLevel, newBinder);
  if (!bp) return nullptr;
  bool ok = true;
  for (int i = 0; ok && i < count; ++i) ok = addRes(bp, &table[i]) == 1;
  ok = ok && expand_list(bp) && cullRes(bp) && bp->num_res != 0 && setup_constraints(bp) && set_bind_subgroups(bp);
  if (!ok) {
    free_bp(bp);
    return nullptr;
  }
  bp->problem_state = 1;
  return bp;
}

int addRes(binding_problem_structure* bp, resource_structure* res) {
  if (!bp || !res) return 0;
  if (problem_entry(bp, res)) return 1;
  constraint_table_structure* ct = new_ct(res);
  if (!ct) return 0;
  if (!problem_append_entry(bp, ct)) {
    free_ct(ct);
    return 0;
  }
  ++bp->num_res;
  return 1;
}

int removeRes(binding_problem_structure* bp, resource_structure* res) {
  if (!bp || !res) return 0;
  constraint_table_structure* ct = problem_unlink_entry(bp, res);
  if (!ct) return 1;
  free_ct(ct);
  --bp->num_res;
  return 1;
}

int expand_list(binding_problem_structure* bp) {
  if (!bp) return 0;
  for (constraint_table_structure* ct = bp->mct; ct; ct = ct->next) {
    resource_structure* r = ct->resource;
    for (relationship_structure* rel = r->rels_out; rel; rel = rel->next_out) {
      if (pullsPartner(rel->reltype) && rel->supporting && !addRes(bp, rel->supporting)) return 0;
    }
    for (relationship_structure* rel = r->rels_in; rel; rel = rel->next_in) {
      if (pullsPartner(rel->reltype) && rel->dependent && !addRes(bp, rel->dependent)) return 0;
    }
  }
  return 1;
}

int cullRes(binding_problem_structure* bp) {
  if (!bp) return 1;
  const bool d = qel_bind::detail(bp->traceLevel);
  for (constraint_table_structure* ct = bp->mct; ct;) {
    constraint_table_structure* next = ct->next;
    resource_structure* r = ct->resource;
    if (r->nature & NATURE_NODE) {
      if (d) bindTrace("Culled Node ", r->name);
      removeRes(bp, r);
    } else if (r->nature & NATURE_GROUP) {
      if (d) bindTrace("Culled Group ", r->name);
      addGroup(bp, r);
      removeRes(bp, r);
    } else if (onlySelectable(r)) {
      if (d) bindTrace("Culled selectable resource ", r->name);
      removeRes(bp, r);
    }
    ct = next;
  }
  return 1;
}

int addGroup(binding_problem_structure* bp, resource_structure* group) {
  if (!bp || !group || !recordGroup(bp, group)) return 0;
  // Depth first as a recursion over the enclosing groups would go, on a stack of its own.
  BindVec<relationship_structure*> pending;
  if (!pending.push(nextEnclosing(group->rels_in))) return 0;
  while (!pending.empty()) {
    relationship_structure* r = pending.back();
    if (!r) {
      pending.pop();
      continue;
    }
    pending.back() = nextEnclosing(r->next_in);
    resource_structure* enclosing = r->dependent;
    if (hasGroup(bp, enclosing)) continue;
    if (!recordGroup(bp, enclosing) || !pending.push(nextEnclosing(enclosing->rels_in))) return 0;
  }
  return 1;
}

int hasGroup(binding_problem_structure* bp, resource_structure* group) {
  return problem_group_count(bp, group) > 0 ? 1 : 0;
}
