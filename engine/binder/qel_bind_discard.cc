// Discarding options and groups.
#include "engine/binder/qel_bind_discard.h"

#include "engine/binder/qel_bind_constraints.h"
#include "engine/binder/qel_bind_index.h"
#include "engine/binder/qel_bind_trace.h"
#include "engine/binder/qel_bind_util.h"

using qel_bind::bindTrace;
using qel_bind::isDiscarded;
using qel_bind::nameOf;

namespace {

bool isMembership(int32_t type) { return type == REL_HASMEMBER || type == REL_BIND_HASMEMBER; }
bool isBindingDependency(int32_t type) {
  return type == REL_BIND_DEPENDSON || type == REL_BIND_STARTSAFTER || type == REL_BIND_STOPSAFTER ||
         type == REL_BIND_FORCEDOWN;
}

resource_structure* tableResource(binding_problem_structure* bp, const option_table_structure* ot) {
  return bp->mra && ot->master_index >= 0 && ot->master_index < bp->num_res ? bp->mra[ot->master_index]->resource
                                                                              : ot->resource;
}

void unlinkTable(binding_problem_structure* bp, option_table_structure* ot) {
  for (option_table_structure** at = &bp->opt; *at; at = &(*at)->next) {
    if (*at == ot) {
      *at = ot->next;
      break;
    }
  }
  ot->next = bp->discard;
  bp->discard = ot;
  ot->owner = nullptr;
}

// Every constraint between the resource and any other (its component) goes to 0.
void clearConstraints(binding_problem_structure* bp, int32_t index) {
  constraint_table_structure* ct = bp->mra && index >= 0 && index < bp->num_res ? bp->mra[index] : nullptr;
  if (!ct) return;
  const int32_t length = rescon_length(bp, ct);
  for (int32_t k = 0; k < length; ++k) {
    const int32_t i = rescon_index(bp, ct, k);
    if (uint32_t* cell = rescon_cell(bp, i, index)) *cell = 0;
    if (uint32_t* cell = rescon_cell(bp, index, i)) *cell = 0;
  }
}

void moveGroupEntry(binding_problem_structure* bp, resource_structure* group) {
  for (group_data_structure** at = &bp->groups; *at; at = &(*at)->next) {
    group_data_structure* gd = *at;
    if (gd->group != group) continue;
    *at = gd->next;
    gd->next = bp->gdiscard;
    bp->gdiscard = gd;
    problem_forget_group(bp, group);
    return;
  }
}

}  // namespace

bool discard_option(binding_problem_structure* bp, option_table_structure* ot, int discard_null_elements) {
  if (!bp || !ot) return false;
  resource_structure* r = tableResource(bp, ot);
  if (!r || isDiscarded(r)) return false;
  if ((r->nature & NATURE_UNCONTROLLABLE) && !qel_bind::isSelector(r) && (r->observed_status & OBS_ONLINE)) {
    bindTrace("      ...resource ", r->name, " cannot be discarded (uncontrollable)...");
    return true;
  }
  bindTrace("      ...discarding resource ", r->name, "...");
  r->nature |= NATURE_DISCARDED;
  ++bp->discard_marks;
  unlinkTable(bp, ot);
  clearConstraints(bp, ot->master_index);
  return discard_orphans(bp, r, discard_null_elements);
}

bool discard_orphans(binding_problem_structure* bp, resource_structure* res, int discard_null_elements) {
  if (!bp || !res) return true;
  for (relationship_structure* r = res->rels_out; r; r = r->next_out) {
    resource_structure* s = r->supporting;
    if (!s || !(s->nature & NATURE_BINDABLE) || isDiscarded(s) || !isBindingDependency(r->reltype)) continue;
    bool orphan = true;
    for (relationship_structure* in = s->rels_in; in && orphan; in = in->next_in) {
      orphan = !(isBindingDependency(in->reltype) && in->dependent && !isDiscarded(in->dependent));
    }
    const bool keepOnline = s->required_online && !discard_null_elements && !(s->selPol & 0x10);
    if (!orphan || keepOnline) {
      bindTrace("      ...keeping orphan ", s->name, "... reason: discard ", orphan ? 1 : 0, "  req_online ",
                int32_t(s->required_online), "  null_elements", discard_null_elements ? 1 : 0);
      continue;
    }
    bindTrace("      ...discarding orphan ", s->name, "...");
    if (s->option) discard_option(bp, s->option, discard_null_elements);
  }
  return true;
}

bool discard_group(binding_problem_structure* bp, resource_structure* group, int discard_null_elements) {
  if (!bp || !group || isDiscarded(group)) return false;
  bindTrace("      ...discarding group ", group->name, "...");
  group->nature |= NATURE_DISCARDED;
  ++bp->discard_marks;
  qel_bind::forEachOpenTable(bp, [&](option_table_structure* ot) {
    resource_structure* r = tableResource(bp, ot);
    bindTrace("      ...checking ", nameOf(r), "...");
    if (r->required_online && !discard_null_elements) {
      bindTrace("      ...checking ", r->name, " is required online ...");
      return true;
    }
    for (relationship_structure* rel = r->rels_in; rel; rel = rel->next_in) {
      bindTrace("         ...considering ", rel->reltype, " from ", nameOf(rel->dependent), "...");
      if (rel->dependent == group && isMembership(rel->reltype)) {
        discard_option(bp, ot, discard_null_elements);
        break;
      }
    }
    return true;
  });
  for (relationship_structure* rel = group->rels_out; rel; rel = rel->next_out) {
    bindTrace("      ...considering [for nested group removal] ", rel->reltype, " to ", nameOf(rel->supporting), "...");
    if (isMembership(rel->reltype) && rel->supporting && (rel->supporting->nature & NATURE_GROUP)) {
      discard_group(bp, rel->supporting, discard_null_elements);
    }
  }
  moveGroupEntry(bp, group);
  discard_orphans(bp, group, discard_null_elements);
  return true;
}

bool discard_non_mandatory(binding_problem_structure* bp, group_data_structure* group, unsigned int _case,
                           int discard_null_elements) {
  if (!bp || !group) return false;
  resource_structure* g = group->group;
  bindTrace("      ...discarding non-mandatory resources from group ", nameOf(g), "...");
  bool result = false;
  qel_bind::forEachOpenTable(bp, [&](option_table_structure* ot) {
    resource_structure* r = tableResource(bp, ot);
    for (relationship_structure* rel = r->rels_in; rel; rel = rel->next_in) {
      if (rel->dependent != g || !isMembership(rel->reltype) || r->mandatory) continue;
      const bool failedExcluded = (r->observed_status & OBS_FAILEDLIKE) && r->excluded;
      const bool notUp = !(r->observed_status & OBS_UPLIKE) && _case != 0;
      if (failedExcluded || notUp || _case == 2) {
        result = discard_option(bp, ot, discard_null_elements) || result;
        break;
      }
    }
    return true;
  });
  return result;
}

bool null_elements(binding_problem_structure* bp, int discard_null_elements) {
  if (!bp) return false;
  bool found = false;
  qel_bind::forEachOpenTable(bp, [&](option_table_structure* ot) {
    const char* name = nameOf(tableResource(bp, ot));
    if (!ot->options) {
      bindTrace("Found null element ", name);
      if (!discard_null_elements) return !(found = true);
    }
    if (discard_null_elements) {
      bindTrace("Discarding option ", name);
      discard_option(bp, ot, true);
    }
    return true;
  });
  return found;
}
