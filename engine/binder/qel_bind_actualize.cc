// Actualizing the result.
#include "engine/binder/qel_bind_actualize.h"

#include "engine/binder/qel_bind_engine.h"
#include "engine/binder/qel_bind_memory.h"
#include "engine/binder/qel_bind_prefer.h"
#include "engine/binder/qel_bind_select.h"
#include "engine/binder/qel_bind_trace.h"
#include "engine/binder/qel_bind_util.h"

using qel_bind::bindTrace;
using qel_bind::isDiscarded;
using qel_bind::nameOf;

namespace {

// Turns the option states of a finished solve into binding statuses and into new relationships
// chained on act_rels. actualize takes the discarded tables first, because they tell whether
// something has to stop; that answer then decides for the groups and the open tables between
// binding and waiting. A failed solve sends both kinds of table through actualize_failure and
// creates no relationships. In a solved one, actualize_binding and actualize_wait call
// actualize_relationships for options they bind, though not for those bound merely for being
// uncontrollable or hot standby.
bool chosen(const option_structure* od) { return (od->option_state & (OPTION_BIND_HERE | OPTION_PREBOUND)) != 0; }
bool online(const option_structure* od) { return (od->option_state & OPTION_ONLINE) != 0; }
bool uncontrollable(const option_structure* od) { return (od->resource->nature & NATURE_UNCONTROLLABLE) != 0; }

// The one instance a unique table keeps while it waits: the online option bound before, else
// the online option chosen, else the first online; null when none is online.
option_structure* keptInstance(option_table_structure* ot) {
  option_structure* chosenOnline = nullptr;
  option_structure* firstOnline = nullptr;
  for (option_structure* od = ot->options; od; od = od->next) {
    if (!online(od)) continue;
    if (od->option_state & OPTION_PREBOUND) return od;
    // A prebound online option has already returned above, so chosen can only mean
    // OPTION_BIND_HERE here.
    if (!chosenOnline && chosen(od)) chosenOnline = od;
    if (!firstOnline) firstOnline = od;
  }
  return chosenOnline ? chosenOnline : firstOnline;
}

// Without an mra, or with a master_index outside 0 to num_res - 1, the table's own resource stands
// in. Callers that read the result's fields test it for null first.
resource_structure* tableResource(binding_problem_structure* bp, const option_table_structure* ot) {
  return bp->mra && ot->master_index >= 0 && ot->master_index < bp->num_res ? bp->mra[ot->master_index]->resource
                                                                              : ot->resource;
}

// The created type and the two texts of a binding relationship type; null for any other.
struct Created {
  int32_t type;
  const char* to;
  const char* from;
};
// The records are static, so the returned pointer stays valid; null makes the relationship walk
// skip the entry.
const Created* createdFor(int32_t reltype) {
  static const Created kDependsOn{REL_DEPENDSON, "         ...create DependsOn to ", "         ...create DependsOn from "};
  static const Created kStartsAfter{REL_STARTSAFTER, "         ...create StartsAfter to ",
                                    "         ...create StartsAfter from "};
  static const Created kHasMember{REL_HASMEMBER, "         ...create HasMember to ", "         ...create HasMember from "};
  static const Created kStopsAfter{REL_STOPSAFTER, "         ...create StopsAfter to ",
                                   "         ...create StopsAfter from "};
  static const Created kForceDown{REL_FORCEDOWN, "         ...create ForceDown to ", "         ...create ForceDown from "};
  switch (reltype) {
    case REL_BIND_DEPENDSON: return &kDependsOn;
    case REL_BIND_STARTSAFTER: return &kStartsAfter;
    case REL_BIND_HASMEMBER: return &kHasMember;
    case REL_BIND_STOPSAFTER: return &kStopsAfter;
    case REL_BIND_FORCEDOWN: return &kForceDown;
    default: return nullptr;
  }
}

// New entries go to the front and the tail is set by the first one only: after r1, r2 and r3 the
// chain runs r3, r2, r1 and the tail is still r1. When add_rel gives null, nothing is chained.
void addActual(binding_problem_structure* bp, resource_structure* from, resource_structure* to, int32_t type) {
  relationship_structure* r = add_rel(from, to, type, COND_NONE, bp->traceLevel);
  if (!r) return;
  r->next_act = bp->act_rels;
  bp->act_rels = r;
  if (!bp->act_rels_tail) bp->act_rels_tail = r;
}

// OBS_STOPPING counts as up, so after a solved run a discarded group that is still stopping
// becomes sacrifical, not sacrificed.
bool upLike(unsigned observed) {
  switch (observed) {
    case OBS_STARTING:
    case OBS_AVAILABLE:
    case OBS_DEGRADED:
    case OBS_PROBLEM:
    case OBS_STOPPING:
    case OBS_WASAVAILABLE:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool actualize(binding_problem_structure* bp, int solved) {
  if (!bp) return false;
  // Only the value 1 is a success; any other number takes the failure path.
  const bool isSolved = solved == 1;
  bindTrace(isSolved ? "Actualizing Solution..." : "Actualizing Failure...");
  bool stopping = false;
  for (option_table_structure* ot = bp->discard; ot; ot = ot->next) {
    bindTrace("   ...resource ", nameOf(tableResource(bp, ot)), "...");
    if (isSolved) {
      // The call stands left of the || so that it runs for every table. The other way round, the
      // first true result would skip the later tables and leave their resources without a new
      // status.
      stopping = actualize_sacrifice(bp, ot) || stopping;
    } else {
      actualize_failure(bp, ot);
    }
  }
  // The groups need the final value of stopping, so they come after the whole discard loop.
  actualize_Groups(bp, isSolved ? 1 : 0, stopping ? 1 : 0);
  bindTrace(stopping ? "Actualizing STOPPING..." : "Actualizing WAITING...");
  for (option_table_structure* ot = bp->opt; ot; ot = ot->next) {
    bindTrace("   ...resource ", nameOf(tableResource(bp, ot)), "...");
    if (!isSolved) {
      actualize_failure(bp, ot);
    } else if (stopping) {
      actualize_wait(bp, ot);
    } else {
      actualize_binding(bp, ot);
    }
  }
  return true;
}

void actualize_binding(binding_problem_structure* bp, option_table_structure* ot) {
  const resource_structure* t = tableResource(bp, ot);
  // Both the equivalency nature and the hot standby policy are needed. Options that were not
  // chosen are then bound instead of unwanted, but get no relationships.
  const bool hotStandby = t && (t->nature & NATURE_EQUIVALENCY) && (t->selPol & SELPOL_HOTSTANDBY);
  for (option_structure* od = ot->options; od; od = od->next) {
    const char* r = od->resource->name;
    const char* l = nameOf(od->location);
    // This case has to precede the plain chosen one, which would bind the offline resource and
    // create its relationships.
    if (chosen(od) && uncontrollable(od) && !online(od)) {
      od->resource->binding_status = BIND_UNBINDABLE;
      bindTrace("      ...unbindable ", r, " to ", l, " (uncontrollable and offline)...");
    } else if (chosen(od)) {
      od->resource->binding_status = BIND_BOUND;
      bindTrace("      ...bind ", r, " to ", l, "...");
      actualize_relationships(bp, ot, od);
    } else if (online(od) && uncontrollable(od)) {
      // Not chosen, but running and beyond the binder's control: the status follows what is
      // online, and no relationships are created.
      od->resource->binding_status = BIND_BOUND;
      bindTrace("      ...bind ", r, " to ", l, " (uncontrollable and online)...");
    } else if (hotStandby) {
      od->resource->binding_status = BIND_BOUND;
      bindTrace("      ...bind ", r, " to ", l, " (hotstandby equivalency resource)...");
    } else {
      od->resource->binding_status = BIND_UNWANTED;
      bindTrace("      ...", r, " unwanted on ", l, "...");
    }
  }
}

void actualize_wait(binding_problem_structure* bp, option_table_structure* ot) {
  // A unique resource online on two locations at once (a node that came back with it still
  // running) keeps one bound: binding both would want both online.
  const option_structure* kept = ot->unique ? keptInstance(ot) : nullptr;
  // For a unique table online on n1 and n2 with n2 prebound, n2 is bound, n1 becomes unwanted and
  // an offline n3 that is not prebound waits. For other tables kept is null and each online option
  // is bound.
  for (option_structure* od = ot->options; od; od = od->next) {
    const char* r = od->resource->name;
    const char* l = nameOf(od->location);
    if (online(od) && kept && od != kept) {
      od->resource->binding_status = BIND_UNWANTED;
      bindTrace("      ...", r, " online on ", l, ", unwanted: another instance is kept...");
    } else if (online(od)) {
      od->resource->binding_status = BIND_BOUND;
      bindTrace("      ...", r, " online on ", l, "...");
      bindTrace("      ...bind ", r, " to ", l, "...");
      actualize_relationships(bp, ot, od);
    } else if (!(od->option_state & OPTION_PREBOUND)) {
      od->resource->binding_status = BIND_WAITING;
      bindTrace("      ...", r, " waiting on ", l, "...");
    } else {
      // An offline prebound option keeps the status it had; only the trace mentions it.
      bindTrace("      ...", r, " prebound to ", l, "...");
    }
  }
}

void actualize_failure(binding_problem_structure*, option_table_structure* ot) {
  for (option_structure* od = ot->options; od; od = od->next) {
    const char* r = od->resource->name;
    const char* l = nameOf(od->location);
    // Tested first, so a prebound option keeps its earlier status whether it is online or not.
    if (od->option_state & OPTION_PREBOUND) {
      bindTrace("      ...", r, " prebound to ", l, "...");
    } else if (online(od) && uncontrollable(od)) {
      od->resource->binding_status = BIND_BOUND;
      bindTrace("      ...bind ", r, " to ", l, " (uncontrollable and online)...");
    } else {
      // This also takes in controllable resources that are online, and options the solve had
      // chosen before it failed.
      od->resource->binding_status = BIND_UNBINDABLE;
      bindTrace("      ...", r, " unbindable on ", l, "...");
    }
  }
}

// Only an online, controllable resource makes the result true. A table online on n1 and offline on
// n2 marks the first sacrifical and the second sacrificed, and reports stopping. An uncontrollable
// online resource is bound although its table was discarded, and does not hold up the open tables.
bool actualize_sacrifice(binding_problem_structure*, option_table_structure* ot) {
  bool stopping = false;
  for (option_structure* od = ot->options; od; od = od->next) {
    const char* r = od->resource->name;
    const char* l = nameOf(od->location);
    if (online(od) && !uncontrollable(od)) {
      od->resource->binding_status = BIND_SACRIFICAL;
      stopping = true;
      bindTrace("      ...", r, " sacrifical on ", l, "...");
    } else if (online(od)) {
      od->resource->binding_status = BIND_BOUND;
      bindTrace("      ...", r, " cannot be sacrificed on ", l, "; Uncontrollable...");
    } else {
      od->resource->binding_status = BIND_SACRIFICED;
      bindTrace("      ...", r, " sacrificed on ", l, "...");
    }
  }
  return stopping;
}

void actualize_Groups(binding_problem_structure* bp, int solved, int stopping) {
  bindTrace("  ...actualizing groups...");
  for (group_data_structure* gd = bp->groups; gd; gd = gd->next) {
    resource_structure* g = gd->group;
    if (!g) continue;
    if (!solved) {
      // After a failed solve the open groups become unbindable without a look at their observed
      // status.
      g->binding_status = BIND_UNBINDABLE;
    } else if (!stopping || upLike(binderEngineObservedStatus(g))) {
      // Reached when nothing has to stop, or when the group is already up; the observed status is
      // asked for only in the second case. A group that is down while something stops has to wait.
      bindTrace("      ...group ", g->name, " bound.");
      g->binding_status = BIND_BOUND;
    } else {
      bindTrace("      ...group ", g->name, " waiting.");
      g->binding_status = BIND_WAITING;
    }
  }
  for (group_data_structure* gd = bp->gdiscard; gd; gd = gd->next) {
    resource_structure* g = gd->group;
    if (!g) continue;
    const bool up = upLike(binderEngineObservedStatus(g));
    // A group that is up after a failed solve matches none of the three branches and keeps its
    // status.
    if (up && solved) {
      bindTrace("      ...group ", g->name, " sacrifical.");
      g->binding_status = BIND_SACRIFICAL;
    } else if (!up && solved) {
      bindTrace("      ...group ", g->name, " sacrificed.");
      g->binding_status = BIND_SACRIFICED;
    } else if (!up) {
      bindTrace("      ...group ", g->name, " unbindable.");
      g->binding_status = BIND_UNBINDABLE;
    }
  }
}

void actualize_relationships(binding_problem_structure* bp, option_table_structure* ot, option_structure* od) {
  resource_structure* t = tableResource(bp, ot);
  if (!t) return;
  // The chains grow at their front as relationships are created: walk what stood there before.
  relationship_structure* out = t->rels_out;
  // Both heads are saved before the first creation, since a new relationship may join either
  // chain. Entries added in front cannot be reached from a saved head: if r3 is put before r1 and
  // r2, the walk still sees r1 and r2 only.
  relationship_structure* in = t->rels_in;
  for (relationship_structure* r = out; r; r = r->next_out) {
    bindTrace("         ...checking supporting ", r->reltype, " to ", nameOf(r->dependent), " from ", nameOf(r->supporting),
              "...");
    const Created* c = createdFor(r->reltype);
    if (!c) continue;
    // The partner is selected for this one option, so two bound options of a table can lead to
    // different partners. Without a partner, or with a discarded one, nothing is created.
    resource_structure* partner = supporting(bp, t, od, r);
    if (!partner || isDiscarded(partner)) continue;
    bindTrace(c->to, partner->name, "...");
    addActual(bp, od->resource, partner, c->type);
  }
  for (relationship_structure* r = in; r; r = r->next_in) {
    bindTrace("         ...checking dependent ", r->reltype, " to ", nameOf(r->dependent), " from ", nameOf(r->supporting),
              "...");
    const Created* c = createdFor(r->reltype);
    if (!c) continue;
    resource_structure* partner = dependent(bp, t, od, r);
    if (!partner || isDiscarded(partner)) continue;
    bindTrace(c->from, partner->name, "...");
    // For incoming relationships the direction turns round: the partner is the source and the
    // option's resource the target.
    addActual(bp, partner, od->resource, c->type);
  }
}
