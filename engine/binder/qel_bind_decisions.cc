// Binding decisions and their undo.
#include "engine/binder/qel_bind_decisions.h"

#include "engine/binder/qel_bind_constraints.h"
#include "engine/binder/qel_bind_memory.h"
#include "engine/binder/qel_bind_options.h"
#include "engine/binder/qel_bind_select.h"
#include "engine/binder/qel_bind_trace.h"
#include "engine/binder/qel_bind_util.h"

using qel_bind::bindTrace;
using qel_bind::nameOf;

namespace {

constexpr uint32_t kBind = OPTION_BIND_HERE | OPTION_REQUIRED;
constexpr uint32_t kBad = OPTION_BAD_CHOICE | OPTION_FORBIDDEN;
constexpr uint32_t kDecided = OPTION_REQUIRED | OPTION_PREBOUND | OPTION_ONLINE;
constexpr uint32_t kUnusable = OPTION_FORBIDDEN | OPTION_FAILED | OPTION_AC3_BLOCKED;
constexpr uint32_t kNotAPlaceForPartners = OPTION_FORBIDDEN | OPTION_AC3_BLOCKED | OPTION_BAD_CHOICE;
constexpr uint32_t kPartnerColloc = CONSTRAINT_COLLOC | CONSTRAINT_ISSTARTABLE | CONSTRAINT_AFFINITY;
constexpr uint32_t kColloc = CONSTRAINT_COLLOC | CONSTRAINT_AFFINITY;
constexpr uint32_t kAnti = CONSTRAINT_ANTICOLLOC | CONSTRAINT_ANTIAFFINITY;

enum : int { kInternal = 1, kDone = 2, kRefused = 3 };

// The change list of one decision being taken.
class Changes {
 public:
  Changes(binding_problem_structure* bp, decision_change_structure** list) : iv_bp(bp), iv_list(list) {}

  // Contributes the bits and records those that were new in the word; false without memory.
  bool contribute(option_table_structure* ot, option_structure* od, int32_t index, uint32_t bits) {
    const uint32_t fresh = bits & ~od->contributions[index];
    decision_change_structure* c = fresh ? new_dc() : nullptr;
    if (fresh && !c) return false;
    set_contribution(iv_bp, ot, od, index, bits);
    if (c) {
      od->table = ot;  // every change of an option is made under the table that holds it
      c->option = od;
      c->index = index;
      c->bits = fresh;
      push(c);
    }
    return true;
  }
  // Adds to the resource's usage_test (held within 32 bits) and records what was added.
  bool addUsage(resource_structure* res, int64_t delta) {
    decision_change_structure* c = new_dc();
    if (!c) return false;
    const int32_t before = res->usage_test;
    res->usage_test = qel_bind::satAdd(before, delta);
    c->resource = res;
    c->delta = res->usage_test - before;
    push(c);
    return true;
  }
  decision_change_structure* mark() const { return *iv_list; }
  // Takes back the changes recorded since the mark.
  void rollBackTo(decision_change_structure* mark) {
    while (*iv_list && *iv_list != mark) {
      decision_change_structure* c = *iv_list;
      *iv_list = c->next;
      c->next = nullptr;
      takeBack(iv_bp, c, true);
      free_dc(c);
    }
  }

  // Takes back one change; contribution bits only when recorded in the current pass.
  static void takeBack(binding_problem_structure* bp, const decision_change_structure* c, bool currentPass) {
    if (!c->bits) {
      c->resource->usage_test = qel_bind::satAdd(c->resource->usage_test, -int64_t(c->delta));
    } else if (currentPass) {
      remove_contribution(bp, c->option->table, c->option, c->index, c->bits);
    }
  }

 private:
  void push(decision_change_structure* c) {
    c->next = *iv_list;
    *iv_list = c;
  }
  binding_problem_structure* iv_bp;
  decision_change_structure** iv_list;
};

// Takes back a whole change list and frees it. A list of an earlier pass (whose rows the reset
// emptied) gives back its usage only, and the option's own flags go from its own word (so does a
// flag no list records).
void undo(binding_problem_structure* bp, option_table_structure* ot, option_structure* od,
          decision_change_structure*& list, int32_t pass, uint32_t ownBits) {
  const bool current = list && pass == bp->pass;
  for (const decision_change_structure* c = list; c; c = c->next) Changes::takeBack(bp, c, current);
  if (!current) remove_contribution(bp, ot, od, ot->master_index, ownBits);
  free_dc(list);
  list = nullptr;
}

// The undo of the decision that set `flag` on the option.
int undecide(binding_problem_structure* bp, option_table_structure* ot, option_structure* od, uint32_t flag,
             decision_change_structure*& list, int32_t pass, uint32_t ownBits) {
  if (!bp || !ot) return kInternal;
  if (!(od->option_state & flag)) return kRefused;
  undo(bp, ot, od, list, pass, ownBits);
  if (od->sequence >= bp->sequence) --bp->sequence;
  ot->sequence = -1;
  od->sequence = -1;
  return kDone;
}

bool badParms(const binding_problem_structure* bp, const option_table_structure* ot, const option_structure* od) {
  if (bp && ot && od && od->contributions && ot->master_index >= 0 && ot->master_index < bp->num_res) return false;
  bindTrace("...bad parms!");
  return true;
}

void number(binding_problem_structure* bp, option_table_structure* ot, option_structure* od) {
  const int32_t n = qel_bind::satAdd(bp->sequence, 1);
  bp->sequence = ot->sequence = od->sequence = n;
}

resource_structure* tableResource(binding_problem_structure* bp, const option_table_structure* ot) {
  return bp->mra && ot->master_index >= 0 && ot->master_index < bp->num_res ? bp->mra[ot->master_index]->resource
                                                                              : ot->resource;
}

// Every other partner that must be collocated (or is-startable, or affine) needs a usable
// option on the same location.
int checkPartners(binding_problem_structure* bp, option_table_structure* ot, option_structure* od) {
  const int32_t index = ot->master_index;
  for (option_table_structure* other = bp->opt; other; other = other->next) {
    if (other->master_index == index) continue;
    const uint32_t c = get_rescon(bp, index, other->master_index);
    if (!(c & kPartnerColloc)) continue;
    const uint32_t blocking = (c & CONSTRAINT_ISSTARTABLE) ? 0u : kNotAPlaceForPartners;
    bool counts = false;
    for (option_structure* o = other->options; o && !counts; o = o->next) {
      counts = o->location == od->location && !(o->option_state & OPTION_FAILED) && !(o->option_state & blocking);
    }
    if (counts) continue;
    const char* text = (c & CONSTRAINT_COLLOC)     ? "...no option for Collocated resource "
                       : (c & CONSTRAINT_AFFINITY) ? "...no option for Affinity resource "
                                                   : "...no option for IsStartable resource ";
    bindTrace(text, nameOf(other->resource), "!");
    return kRefused;
  }
  return kDone;
}

// The resource a bind/DependsOn end stands for: a selector's chosen constituent.
resource_structure* usageEnd(binding_problem_structure* bp, resource_structure* t, option_structure* od,
                             resource_structure* end, int backCheck) {
  return qel_bind::isSelector(end) ? multi_select(bp, t, od, end, backCheck) : end;
}

// The users the option's resource gets: the bind/DependsOn dependents of the table resource.
int checkOwnUsage(binding_problem_structure* bp, resource_structure* t, option_structure* od, Changes& ch) {
  resource_structure* res = od->resource;
  bindTrace("...checking usage thresholds for ", res->name, "...");
  int64_t users = 0;
  for (relationship_structure* r = t->rels_in; r; r = r->next_in) {
    bindTrace("         ...relationship ", r->reltype, " from ", nameOf(r->dependent), "...");
    if (r->reltype != REL_BIND_DEPENDSON) continue;
    if (resource_structure* d = r->dependent ? usageEnd(bp, t, od, r->dependent, 1) : nullptr) {
      bindTrace("            ...dependsOn from ", d->name, "...");
      ++users;
    } else {
      bindTrace("         ...no dependent resource found!");
    }
  }
  bindTrace("      ...limit ", res->usage_limit, " <= usage ", res->usage_count, " + test ", res->usage_test, " + delta ",
            users, "...");
  if (res->usage_limit > 0 && int64_t(res->usage_test) + res->usage_count + users > res->usage_limit) {
    bindTrace("      ...usage threshold exceeded for ", res->name, "!");
    return kRefused;
  }
  return users == 0 || ch.addUsage(res, users) ? kDone : kInternal;
}

// One more user for each supporting resource of the table resource's bind/DependsOn; all or
// nothing.
int checkSupportingUsage(binding_problem_structure* bp, resource_structure* t, option_structure* od, Changes& ch) {
  decision_change_structure* mark = ch.mark();
  for (relationship_structure* r = t->rels_out; r; r = r->next_out) {
    bindTrace("         ...relationship ", r->reltype, " to ", nameOf(r->supporting), "...");
    if (r->reltype != REL_BIND_DEPENDSON) continue;
    resource_structure* s = r->supporting ? usageEnd(bp, t, od, r->supporting, 0) : nullptr;
    if (!s) {
      bindTrace("         ...no supporting resource found!");
      continue;
    }
    bindTrace("      ...limit ", s->usage_limit, " <= usage ", s->usage_count, " + test ", s->usage_test, "...");
    if (s->usage_limit > 0 && int64_t(s->usage_count) + s->usage_test >= s->usage_limit) {
      bindTrace("      ...usage threshold exceeded for ", nameOf(od->resource), "!");
      ch.rollBackTo(mark);
      return kRefused;
    }
    if (!ch.addUsage(s, 1)) return kInternal;
  }
  return kDone;
}

// A single-instance resource takes one option: the others are forbidden. Where it runs, a
// binding it left behind on a location where it does not run gives way.
int forbidSiblings(option_table_structure* ot, option_structure* od, Changes& ch) {
  const int32_t index = ot->master_index;
  const uint32_t blocking =
      (od->option_state & OPTION_ONLINE) ? OPTION_REQUIRED | OPTION_ONLINE : OPTION_REQUIRED | OPTION_PREBOUND | OPTION_ONLINE;
  for (option_structure* o = ot->options; o; o = o->next) {
    if (o == od) continue;
    if (o->contributions[index] & blocking) {
      bindTrace("         ...other option required, Online or Prebound!");
      return kRefused;
    }
    if (!ch.contribute(ot, o, index, OPTION_FORBIDDEN)) return kInternal;
  }
  return kDone;
}

// Forbids an option of a partner table that conflicts with the bind, unless it is required or
// prebound and the bind may not override it.
int forbidConflict(option_table_structure* other, option_structure* o, option_structure* od, uint32_t c,
                   int32_t index, const char* kind, Changes& ch) {
  if (o->option_state & (OPTION_REQUIRED | OPTION_PREBOUND)) {
    bindTrace("         ...oh-oh: ", nameOf(o->resource), " is Required and ", kind, "!");
    if (!(od->option_state & (OPTION_PREBOUND | OPTION_ONLINE)) || (c & CONSTRAINT_OPTIONAL)) {
      bindTrace("         ...not-online and violating a non-optional constraint!");
      return kRefused;
    }
  }
  return ch.contribute(other, o, index, OPTION_FORBIDDEN) ? kDone : kInternal;
}

// The consequences of the bind for the other tables of the problem.
int constrainOthers(binding_problem_structure* bp, option_table_structure* ot, option_structure* od, Changes& ch) {
  const int32_t index = ot->master_index;
  for (option_table_structure* other = bp->opt; other; other = other->next) {
    if (other == ot || other->master_index == index) continue;
    const uint32_t towardThis = get_rescon(bp, other->master_index, index);
    if (ot->unique && (towardThis & kColloc)) {
      for (option_structure* o = other->options; o; o = o->next) {
        if (o->location == od->location || (o->option_state & OPTION_ONLINE)) continue;
        if (int rc = forbidConflict(other, o, od, towardThis, index, "collocated", ch); rc != kDone) return rc;
      }
    }
    if (towardThis & kAnti) {
      for (option_structure* o = other->options; o; o = o->next) {
        if (o->location != od->location) continue;
        if (o->option_state & OPTION_ONLINE) {
          bindTrace("         ...oh-oh: ", nameOf(o->resource), " is Online and anti-collocated!");
          continue;
        }
        if (int rc = forbidConflict(other, o, od, towardThis, index, "anti-collocated", ch); rc != kDone) return rc;
      }
    }
    if (!other->unique && (get_rescon(bp, index, other->master_index) & kColloc)) {
      option_structure* request = nullptr;
      for (option_structure* o = other->options; o; o = o->next) {
        if (o->location != od->location) continue;
        if (!request) request = o;
        if (o->option_state & OPTION_ONLINE) {
          request = o;
          break;
        }
      }
      if (request && !ch.contribute(other, request, index, OPTION_REQUEST)) return kInternal;
    }
  }
  return kDone;
}

}  // namespace

int decision_bind(binding_problem_structure* bp, option_table_structure* ot, option_structure* od) {
  if (badParms(bp, ot, od)) return kInternal;
  if (od->option_state & OPTION_BIND_HERE) {
    bindTrace("...already bound!");
    return kDone;
  }
  // A bind of an earlier pass whose flag has gone since is no longer in force: its usage goes.
  if (od->bind_changes) undo(bp, ot, od, od->bind_changes, od->bind_pass, 0);
  od->bind_pass = bp->pass;
  Changes ch(bp, &od->bind_changes);
  const int32_t index = ot->master_index;
  if (!ch.contribute(ot, od, index, kBind)) return kInternal;
  number(bp, ot, od);
  bindTrace("[decision ", bp->sequence, ", bind ", nameOf(od->resource), " to ", nameOf(od->location), "]");
  if (od->option_state & kUnusable) {
    bindTrace("...forbidden or failed!");
    return kRefused;
  }
  if (od->location && od->location->excluded == 1) {
    bindTrace("...excluded!");
    return kRefused;
  }
  if ((od->resource->nature & NATURE_UNCONTROLLABLE) && !(od->option_state & OPTION_ONLINE)) {
    bindTrace("...Offline and Uncontrollable!");
    return kRefused;
  }
  resource_structure* t = tableResource(bp, ot);
  int rc = checkPartners(bp, ot, od);
  if (rc == kDone) rc = checkOwnUsage(bp, t, od, ch);
  if (rc == kDone) rc = checkSupportingUsage(bp, t, od, ch);
  if (rc == kDone && ot->unique) rc = forbidSiblings(ot, od, ch);
  if (rc == kDone) rc = constrainOthers(bp, ot, od, ch);
  if (rc == kDone) bindTrace("...ok...");
  return rc;
}

int decision_bad_choice(binding_problem_structure* bp, option_table_structure* ot, option_structure* od) {
  if (badParms(bp, ot, od)) return kInternal;
  if (od->option_state & kDecided) {
    bindTrace("...Online, Required or Prebound!");
    return kRefused;
  }
  // Marking an option a bad choice again would give it a second number whose undo takes the
  // first mark too: like an option already bound, it is left as it is.
  if (od->option_state & OPTION_BAD_CHOICE) {
    bindTrace("...already a bad choice!");
    return kDone;
  }
  free_dc(od->bad_changes);  // a list left from an earlier pass
  od->bad_changes = nullptr;
  od->bad_pass = bp->pass;
  Changes ch(bp, &od->bad_changes);
  if (!ch.contribute(ot, od, ot->master_index, kBad)) return kInternal;
  number(bp, ot, od);
  bindTrace("[decision ", bp->sequence, ", do not bind ", nameOf(od->resource), " to ", nameOf(od->location), "]");
  return kDone;
}

int undecide_bind(binding_problem_structure* bp, option_table_structure* ot, option_structure* od) {
  return od ? undecide(bp, ot, od, OPTION_BIND_HERE, od->bind_changes, od->bind_pass, kBind) : kInternal;
}

int undecide_bad_choice(binding_problem_structure* bp, option_table_structure* ot, option_structure* od) {
  return od ? undecide(bp, ot, od, OPTION_BAD_CHOICE, od->bad_changes, od->bad_pass, kBad) : kInternal;
}
