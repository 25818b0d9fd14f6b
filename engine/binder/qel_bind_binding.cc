// Binding one constraint subgroup.
#include "engine/binder/qel_bind_binding.h"

#include "engine/binder/qel_bind_decisions.h"
#include "engine/binder/qel_bind_memory.h"
#include "engine/binder/qel_bind_prefer.h"
#include "engine/binder/qel_bind_trace.h"
#include "engine/binder/qel_bind_util.h"

using qel_bind::bindTrace;
using qel_bind::Hex8;
using qel_bind::nameOf;

namespace {

constexpr int32_t kBadChoicePenalty = 10000;
constexpr int32_t kPenaltyFloor = -100000;
constexpr uint32_t kOnlineHere = OPTION_PREBOUND | OPTION_ONLINE;
constexpr uint32_t kNoCandidate = OPTION_FORBIDDEN | OPTION_AC3_BLOCKED;

enum : int { kInternal = 1, kDone = 2, kRefused = 3 };

bool validSubgroup(const binding_problem_structure* bp, int32_t csg) { return bp && csg >= 1 && csg < bp->num_csg; }

// The candidate locations of a collocated subgroup (a list of the binder's cells, in order of
// first addition).
class Candidates {
 public:
  ~Candidates() { free_rl(iv_head); }
  resource_list_structure* head() const { return iv_head; }
  bool empty() const { return iv_head == nullptr; }
  bool has(resource_structure* loc) const { return find_resource(iv_head, loc) != 0; }
  // Only this location.
  bool only(resource_structure* loc) {
    free_rl(iv_head);
    iv_head = new_rl(loc);
    return iv_head != nullptr;
  }
  // The location (once), with the bad-choice penalty of the option.
  bool add(resource_structure* loc, const option_structure* od) {
    resource_list_structure* c = iv_head ? add_reslist(iv_head, loc) : (iv_head = new_rl(loc));
    if (!c) return false;
    if ((od->option_state & OPTION_BAD_CHOICE) && c->votes > kPenaltyFloor) c->votes -= kBadChoicePenalty;
    return true;
  }
  void swap(Candidates& other) { std::swap(iv_head, other.iv_head); }
  void clear() {
    free_rl(iv_head);
    iv_head = nullptr;
  }

 private:
  resource_list_structure* iv_head = nullptr;
};

// The candidates one member leaves: with `first` (the subgroup's first member) its usable
// locations are added to the list, otherwise the list is cut down to the ones it shares. A unique
// member already online on a location makes that location the only one, unless a member found
// before it is bound elsewhere already (`pinned`, not decided again): the members would then be
// apart, so no location is left. False when memory ran out.
bool narrow(option_table_structure* ot, Candidates& list, bool first, resource_structure* pinned,
            bool& needsDecision) {
  Candidates next;
  Candidates& into = first ? list : next;
  for (option_structure* od = ot->options; od; od = od->next) {
    const char* name = nameOf(od->location);
    bindTrace(first ? "      ...considering location (1st) " : "      ...considering location ", name, " (",
              Hex8{od->option_state}, ")...");
    if (ot->unique && (od->option_state & kOnlineHere)) {
      bindTrace("      ...unique resource already online! Only location: ", name);
      if (pinned != nullptr && pinned != od->location) {
        into.clear();
        break;
      }
      if (!into.only(od->location)) return false;
      if (od->option_state & OPTION_BIND_HERE) needsDecision = false;
      break;
    }
    if ((od->option_state & kNoCandidate) || od->location->excluded) continue;
    if (!first && !list.has(od->location)) continue;
    bindTrace(first ? "      ...adding location " : "       ...adding location ", name);
    if (!into.add(od->location, od)) return false;
    bindTrace("       location added ", name);
  }
  if (!first) list.swap(next);
  return true;
}

resource_structure* chooseLocation(resource_list_structure* list) {
  resource_list_structure* best = nullptr;
  int32_t n = 0;
  for (resource_list_structure* c = list; c; c = c->next, ++n) {
    bindTrace("      ...votes for ", nameOf(c->resource), ": ", c->votes, "...");
    if (c->votes > 0 && (!best || c->votes > best->votes)) best = c;
  }
  if (!best) {
    bindTrace("      ...no preference - random selection...");
    int32_t k = int32_t(unsigned(binder_rand()) % unsigned(n));
    for (best = list; k > 0; --k) best = best->next;
  }
  bindTrace("   ...selected location ", nameOf(best->resource));
  return best->resource;
}

// A decision of a step that takes several as one: it keeps the problem's number, so that all of
// them share the number raised once at the end.
struct SharedNumber {
  binding_problem_structure* bp;
  bool decided = false;
  int take(int rc) {
    if (rc == kDone || rc == kRefused) {
      --bp->sequence;
      decided = true;
    }
    return rc;
  }
  void finish() {
    if (decided) ++bp->sequence;
  }
};

}  // namespace

int32_t table_subgroup(const binding_problem_structure* bp, const option_table_structure* ot) {
  if (!bp || !bp->mra || !ot || ot->master_index < 0 || ot->master_index >= bp->num_res) return 0;
  return bp->mra[ot->master_index]->const_subgroup;
}

int bind_collocated(binding_problem_structure* bp, int32_t csg) {
  if (!validSubgroup(bp, csg)) return kInternal;
  Candidates list;
  option_table_structure* decisions = nullptr;
  bool members = false;
  // A member bound already where it runs is not decided again: every later member must share
  // its location (the first-member rule is the first member's only, whether or not it needs a
  // decision; applied to the next one, it would add that member's locations beside the bound one's).
  resource_structure* pinned = nullptr;
  for (option_table_structure* ot = bp->opt; ot; ot = ot->next) {
    if (table_subgroup(bp, ot) != csg) continue;
    const bool first = !members;
    members = true;
    bindTrace("   ...found member ", nameOf(ot->resource), "...");
    bool needsDecision = true;
    if (!narrow(ot, list, first, pinned, needsDecision)) return kInternal;
    if (list.empty()) {
      bindTrace("      ...no locations!");
      return kRefused;
    }
    if (needsDecision) {
      ot->next_subgroup = decisions;
      decisions = ot;
    } else if (pinned == nullptr) {
      pinned = list.head()->resource;
    }
  }
  if (!members) {
    // A number that merging emptied: nothing to bind (not a failure to backtrack from).
    bindTrace("      ...no members - nothing to bind...");
    return kDone;
  }
  bindTrace("   ...looking for preferred selection...");
  if (vote_for_locations(bp, list.head(), csg) != 1) return kInternal;
  resource_structure* location = chooseLocation(list.head());
  int rc = kDone;
  SharedNumber number{bp};
  for (option_table_structure* ot = decisions; ot && rc == kDone; ot = ot->next_subgroup) {
    option_structure* od = preferred_option(bp, ot, location);
    if (!od) {
      bindTrace("   ...no where to bind ", nameOf(ot->resource), "!");
      rc = kRefused;
    } else {
      rc = number.take(decision_bind(bp, ot, od));
    }
  }
  number.finish();
  return rc;
}

int bind_anti_collocated(binding_problem_structure* bp, int32_t csg) {
  if (!validSubgroup(bp, csg)) return kInternal;
  int rc = kDone;
  for (option_table_structure* ot = bp->opt; ot && rc == kDone; ot = ot->next) {
    if (!ot->unique || table_subgroup(bp, ot) != csg) continue;
    bindTrace("   ...found unique member ", nameOf(ot->resource), "...");
    rc = bind_unique_resource(bp, ot);
  }
  for (option_table_structure* ot = bp->opt; ot && rc == kDone; ot = ot->next) {
    if (ot->unique || table_subgroup(bp, ot) != csg) continue;
    bindTrace("   ...found multiple member ", nameOf(ot->resource), "...");
    rc = bind_multiple_resource(bp, ot);
  }
  return rc;
}

int bind_unique_resource(binding_problem_structure* bp, option_table_structure* ot) {
  if (!bp || !ot) return kInternal;
  int rc = kDone;
  bool bound = false;
  // A refused bind becomes a bad choice of its own number.
  auto attempt = [&](option_structure* od) {
    const int r = decision_bind(bp, ot, od);
    if (r == kDone) {
      bound = true;
    } else if (r == kRefused) {
      undecide_bind(bp, ot, od);
      rc = decision_bad_choice(bp, ot, od);
    } else {
      rc = r;
    }
  };
  // A required option whose bind is refused is examined once more (it is a bad choice now);
  // a third look would only repeat the second.
  int looks = 0;
  for (option_structure* od = ot->options; od && rc == kDone && !bound;) {
    if (!(od->option_state & OPTION_REQUIRED) || looks == 2) {
      od = od->next;
      looks = 0;
      continue;
    }
    bindTrace("      ...binding to required location ", nameOf(od->location), "...");
    ++looks;
    if (od->option_state & OPTION_BIND_HERE) {
      bindTrace("         ...already bound...");
      bound = true;
    } else {
      attempt(od);
    }
  }
  while (!bound && rc == kDone) {
    option_structure* od = preferred_option(bp, ot, nullptr);
    if (!od) break;
    bindTrace("      ...binding to preferred location ", nameOf(od->location), "...");
    attempt(od);
  }
  if (!bound && rc == kDone) {
    bindTrace("      ...no binding location found!");
    return kRefused;
  }
  return rc;
}

int bind_multiple_resource(binding_problem_structure* bp, option_table_structure* ot) {
  if (!bp || !ot) return kInternal;
  int32_t bound = 0;
  for (option_structure* od = ot->options; od; od = od->next) bound += (od->option_state & OPTION_BIND_HERE) ? 1 : 0;
  int rc = kDone;
  SharedNumber number{bp};
  auto take = [&](option_structure* od, const char* text) {
    bindTrace(text, nameOf(od->location), "...");
    rc = number.take(decision_bind(bp, ot, od));
    if (rc == kDone || rc == kRefused) ++bound;
  };
  for (option_structure* od = ot->options; od && rc == kDone; od = od->next) {
    if ((od->option_state & OPTION_REQUIRED) && !(od->option_state & (OPTION_BIND_HERE | OPTION_BAD_CHOICE))) {
      take(od, "      ...binding to required location ");
    }
  }
  while (rc == kDone) {
    option_structure* od = preferred_option(bp, ot, nullptr);
    if (!od || (bound >= ot->instances && !(od->option_state & (OPTION_REQUIRED | OPTION_REQUEST)))) break;
    take(od, "      ...binding to location ");
  }
  number.finish();
  bindTrace("      ...", bound, " instances bound; target ", ot->instances, "...");
  if (rc == kInternal) return rc;
  if (bound < ot->instances) {
    bindTrace("      ...insufficient binding locations found!");
    return kRefused;
  }
  return rc;
}
