// Binding and constraint subgroups.
#include "engine/binder/qel_bind_subgroups.h"

#include <algorithm>

#include "engine/binder/qel_bind_constraints.h"
#include "engine/binder/qel_bind_index.h"
#include "engine/binder/qel_bind_ptrmap.h"
#include "engine/binder/qel_bind_trace.h"

using qel_bind::bindTrace;

namespace {

// Gives the resources of a problem two numberings. For binding subgroups, set_bind_subgroups
// primes the members of top groups, joins all resources linked by a constraint, and sorts the
// result so that the targets of bind/ orderings get lower numbers. For constraint subgroups,
// set_const_subgroups numbers the collocated sets first and the anti-collocated sets and single
// resources after them. Both need the constraint rows in place and leave their numbers in the
// entries of bp->mra; num_bsg, num_ccsg and num_csg then bound the loops of the solver.
constexpr uint32_t kCollocFamily = CONSTRAINT_COLLOC | CONSTRAINT_AFFINITY;
constexpr uint32_t kAntiFamily = CONSTRAINT_ANTICOLLOC | CONSTRAINT_ANTIAFFINITY;
constexpr uint32_t kBindable = NATURE_FIXED | NATURE_FLOATING | NATURE_EQUIVALENCY | NATURE_CONCURRENT;

bool isBindOrdering(int32_t type) {
  return type == REL_BIND_DEPENDSON || type == REL_BIND_STARTSAFTER || type == REL_BIND_STOPSAFTER ||
         type == REL_BIND_FORCEDOWN;
}

// Calls fn(i, j, value) for every ordered pair i != j with a non-zero value, i ascending, then j
// ascending (the values outside a row's component are all 0).
template <class F>
void forEachPair(binding_problem_structure* bp, F fn) {
  for (int32_t i = 0; i < bp->num_res; ++i) {
    const constraint_table_structure* ct = bp->mra[i];
    if (!ct->rescon) continue;
    const int32_t length = rescon_length(bp, ct);
    // A row is stored for its own component only: k is a place in the row, and rescon_index gives
    // the master index that belongs to it.
    for (int32_t k = 0; k < length; ++k) {
      const int32_t j = rescon_index(bp, ct, k);
      if (j != i && ct->rescon[k]) fn(i, j, ct->rescon[k]);
    }
  }
}

void traceMoved(binding_problem_structure* bp, int32_t i, int32_t target) {
  bindTrace("...moved resource ", bp->mra[i]->resource->name, " to binding subgroup ", target, "...");
}

// Numbered subgroups of the master indices 0 .. n-1, as member lists: a member takes a number in
// O(1), a whole subgroup takes another number in time of the smaller of the two lists (the
// longer list keeps its members and changes its number). Number 0 is "none".
class SubgroupLists {
 public:
  // initial(i) is the starting number of member i; a value outside 1 to maxNumber leaves it
  // without one. maxNumber has to cover every number given later, as give() does not check.
  template <class Initial>
  bool init(int32_t n, int32_t maxNumber, Initial initial) {
    iv_max = maxNumber;
    const uint32_t lists = uint32_t(maxNumber) + 1;
    if (!iv_list.assign(uint32_t(n), -1) || !iv_prev.assign(uint32_t(n), -1) || !iv_next.assign(uint32_t(n), -1) ||
        !iv_head.assign(lists, -1) || !iv_tail.assign(lists, -1) || !iv_size.assign(lists, 0) ||
        !iv_numberOfList.assign(lists, 0) || !iv_listOfNumber.assign(lists, 0)) {
      return false;
    }
    // A list and its number start out equal and part in moveAll. The two arrays must stay the
    // inverse of each other.
    for (uint32_t l = 0; l < lists; ++l) iv_numberOfList[l] = iv_listOfNumber[l] = int32_t(l);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t number = initial(i);
      if (number > 0 && number <= maxNumber) give(i, number);
    }
    return true;
  }
  int32_t number(int32_t i) const { return iv_list[i] < 0 ? 0 : iv_numberOfList[iv_list[i]]; }
  bool fits(int32_t number) const { return number > 0 && number <= iv_max; }

  void give(int32_t i, int32_t number) {
    // The member has to leave its old list first, or it would be linked into two.
    unlink(i);
    const int32_t l = iv_listOfNumber[number];
    iv_list[i] = l;
    iv_prev[i] = iv_tail[l];
    iv_next[i] = -1;
    if (iv_tail[l] >= 0) {
      iv_next[iv_tail[l]] = i;
    } else {
      iv_head[l] = i;
    }
    iv_tail[l] = i;
    ++iv_size[l];
  }

  // Every member numbered `source` takes `target`.
  void moveAll(int32_t source, int32_t target) {
    // Members without a number are in no list, so there is nothing to move for 0.
    if (source == target || source <= 0) return;
    int32_t from = iv_listOfNumber[source];
    int32_t into = iv_listOfNumber[target];
    // Only the shorter list is relabelled. Moving subgroup 5 with ten members into subgroup 2 with
    // three changes the three: they join the list of the ten, which then takes number 2, while the
    // emptied list takes 5.
    if (iv_size[from] > iv_size[into]) std::swap(from, into);
    for (int32_t m = iv_head[from]; m >= 0; m = iv_next[m]) iv_list[m] = into;
    // An empty list must not be spliced: its tail of -1 would replace the tail of the other.
    if (iv_head[from] >= 0) {
      if (iv_tail[into] >= 0) {
        iv_next[iv_tail[into]] = iv_head[from];
        iv_prev[iv_head[from]] = iv_tail[into];
      } else {
        iv_head[into] = iv_head[from];
      }
      iv_tail[into] = iv_tail[from];
      iv_size[into] += iv_size[from];
      iv_head[from] = iv_tail[from] = -1;
      iv_size[from] = 0;
    }
    // After an exchange of the lists these writes exchange their numbers too; otherwise they
    // repeat what is there. The source number keeps an empty list, ready for a later give().
    iv_listOfNumber[target] = into;
    iv_numberOfList[into] = target;
    iv_listOfNumber[source] = from;
    iv_numberOfList[from] = source;
  }

  // The members numbered `number`, in ascending order.
  bool sortedMembers(int32_t number, BindVec<int32_t>& out) const {
    out.clear();
    for (int32_t m = iv_head[iv_listOfNumber[number]]; m >= 0; m = iv_next[m]) {
      if (!out.push(m)) return false;
    }
    std::sort(out.begin(), out.end());
    return true;
  }

  int32_t highest() const {
    int32_t high = 0;
    for (uint32_t i = 0; i < iv_list.size(); ++i) high = std::max(high, number(int32_t(i)));
    return high;
  }

 private:
  void unlink(int32_t i) {
    const int32_t l = iv_list[i];
    // A member with no list yet is left alone, which lets give() call this for a first number as
    // well.
    if (l < 0) return;
    if (iv_prev[i] >= 0) {
      iv_next[iv_prev[i]] = iv_next[i];
    } else {
      iv_head[l] = iv_next[i];
    }
    if (iv_next[i] >= 0) {
      iv_prev[iv_next[i]] = iv_prev[i];
    } else {
      iv_tail[l] = iv_prev[i];
    }
    --iv_size[l];
    iv_list[i] = -1;
  }

  int32_t iv_max = 0;
  BindVec<int32_t> iv_list, iv_prev, iv_next;  // per member
  BindVec<int32_t> iv_head, iv_tail, iv_size, iv_numberOfList;  // per list
  BindVec<int32_t> iv_listOfNumber;  // per number
};

// The constraint subgroups straight in the entries' fields; a subgroup moves by a scan of the
// whole problem. Serves when the member lists cannot be had.
struct FieldSubgroups {
  binding_problem_structure* bp;
  int32_t number(int32_t i) const { return bp->mra[i]->const_subgroup; }
  void give(int32_t i, int32_t n) { bp->mra[i]->const_subgroup = n; }
  // A source of 0 is not refused here, unlike in SubgroupLists: the entries without a number would
  // all take the target. constSubgroupSteps passes non-zero numbers only.
  void moveAll(int32_t source, int32_t target) {
    for (int32_t x = 0; x < bp->num_res; ++x) {
      if (bp->mra[x]->const_subgroup == source) bp->mra[x]->const_subgroup = target;
    }
  }
  int32_t highest() const {
    int32_t high = 0;
    for (int32_t x = 0; x < bp->num_res; ++x) high = std::max(high, bp->mra[x]->const_subgroup);
    return high;
  }
};

template <class Subgroups>
void constSubgroupSteps(binding_problem_structure* bp, Subgroups& sg) {
  auto fixedOrFloating = [bp](int32_t x) {
    return (bp->mra[x]->resource->nature & (NATURE_FIXED | NATURE_FLOATING)) != 0;
  };
  int32_t next = 1;
  // First sweep, collocation: a pair opens a new number, joins the number one side has, or merges
  // two numbers into the lower one. With the pairs 0-3, 1-2 and 2-3, {0, 3} gets 1 and {1, 2} gets
  // 2, until 2-3 moves subgroup 2 into 1.
  forEachPair(bp, [&](int32_t i, int32_t j, uint32_t v) {
    if (!(v & kCollocFamily) || !fixedOrFloating(j)) return;
    const int32_t ci = sg.number(i), cj = sg.number(j);
    if (!ci && !cj) {
      sg.give(i, next);
      sg.give(j, next++);
    } else if (!ci) {
      sg.give(i, cj);
    } else if (!cj) {
      sg.give(j, ci);
    } else if (ci != cj) {
      sg.moveAll(std::max(ci, cj), std::min(ci, cj));
    }
  });
  const int32_t high = std::max(sg.highest(), 1);
  // Merging may have emptied the highest numbers, which are used again. In the example above next
  // goes from 3 back to 2. Without any collocation first is 1, and the collocated range is empty.
  if (next > high + 1) next = high + 1;
  const int32_t first = next;
  forEachPair(bp, [&](int32_t i, int32_t, uint32_t v) {
    // A fixed or floating resource that the first sweep passed over gets a number of its own from
    // first upwards, and so is bound with the anti-collocated ones.
    if ((v & kCollocFamily) && fixedOrFloating(i) && !sg.number(i)) sg.give(i, next++);
  });
  // Here a number below first marks a collocated resource, which keeps its number and draws no
  // partner in. A resource anti-collocated with such resources alone stays at 0 until the last
  // sweep.
  forEachPair(bp, [&](int32_t i, int32_t j, uint32_t v) {
    if (!(v & kAntiFamily)) return;
    const int32_t ci = sg.number(i), cj = sg.number(j);
    if (!ci) {
      if (!cj) {
        sg.give(i, next);
        sg.give(j, next++);
      } else if (cj >= first) {
        sg.give(i, cj);
      }
    } else if (ci >= first) {
      if (!cj) {
        sg.give(j, ci);
      } else if (cj >= first && cj != ci) {
        // The emptied number is not used again, so num_csg bounds the numbers and does not count
        // filled subgroups.
        sg.moveAll(cj, ci);
      }
    }
  });
  for (int32_t i = 0; i < bp->num_res; ++i) {
    if (!sg.number(i)) sg.give(i, next++);
  }
  // Both are ends, one past the last number. With {0, 1} collocated, {2, 3} anti-collocated and 4
  // alone, the numbers are 1, 2 and 3, num_ccsg is 2 and num_csg is 4.
  bp->num_ccsg = first;
  bp->num_csg = next;
}

// --- binding subgroups ---------------------------------------------------------------------------

bool primeTopGroups(binding_problem_structure* bp, int32_t& bg) {
  for (group_data_structure* gd = bp->groups; gd; gd = gd->next) {
    resource_structure* g = gd->group;
    // A group inside another one is reached from there by prime_bind_subgroup; a number of its own
    // would split it from the outer group.
    if (!g || findBackwardRel(g->rels_in, REL_HASMEMBER)) continue;
    g->nature |= NATURE_TOP_GROUP;
    if (!prime_bind_subgroup(bp, g, ++bg)) return false;
  }
  return true;
}

// Step 4 of the numbering: every non-zero pair joins its two resources.
bool numberResources(binding_problem_structure* bp, int32_t bg, int32_t& sg) {
  const int32_t n = bp->num_res;
  const bool d = qel_bind::detail(bp->traceLevel);
  SubgroupLists lists;
  // Large enough, because sg starts at bg + 1 and rises at most once for each resource.
  if (!lists.init(n, bg + n + 1, [bp](int32_t i) { return bp->mra[i]->bind_subgroup; })) return false;
  BindVec<int32_t> moved;
  auto merge = [&](int32_t new_, int32_t sac_) {
    const int32_t target = lists.number(new_), source = lists.number(sac_);
    if (d && lists.sortedMembers(source, moved)) {
      for (int32_t m : moved) traceMoved(bp, m, target);
    }
    lists.moveAll(source, target);
  };
  auto assign = [&](int32_t x, int32_t number) {
    lists.give(x, number);
    if (d) bindTrace("...assigned resource ", bp->mra[x]->resource->name, " to binding subgroup ", number, "...");
  };
  sg = bg + 1;
  for (int32_t i = 0; i < n; ++i) {
    constraint_table_structure* ct = bp->mra[i];
    // sg is only a candidate: it is used up at the end of the round if i still holds it, and
    // otherwise offered to the next resource.
    if (!lists.number(i)) lists.give(i, sg);
    const int32_t length = ct->rescon ? rescon_length(bp, ct) : 0;
    for (int32_t k = 0; k < length; ++k) {
      const int32_t j = rescon_index(bp, ct, k);
      if (!ct->rescon[k] || lists.number(i) == lists.number(j)) continue;
      if (j < i) {
        // Columns ascend, so no later resource has joined sg yet and i can move by itself. An i
        // with any other number may have companions, and its whole subgroup moves.
        if (lists.number(i) == sg) {
          assign(i, lists.number(j));
        } else {
          merge(j, i);
        }
      } else if (!lists.number(j)) {
        assign(j, lists.number(i));
      } else {
        // A later resource can have a number already, from priming or from an earlier row. The
        // subgroup of i then takes that number, together with all its members.
        merge(j, i);
      }
    }
    if (d) bindTrace("...resource ", ct->resource->name, " in binding subgroup ", lists.number(i), "...");
    if (lists.number(i) == sg) ++sg;
  }
  for (int32_t i = 0; i < n; ++i) bp->mra[i]->bind_subgroup = lists.number(i);
  return true;
}

void traceSwap(const binding_problem_structure* bp, int32_t one, int32_t two) {
  if (qel_bind::detail(bp->traceLevel)) bindTrace("   ...swapping bind subgroups ", one, " and ", two, "...");
}

void traceCombine(const binding_problem_structure* bp, int32_t base, int32_t sac) {
  if (qel_bind::detail(bp->traceLevel)) bindTrace("   ...combining bind subgroups ", base, " and ", sac, "...");
}

// The sort's view of the binding subgroups: each number stands for a set of resources (kept in
// ascending master index), a swap exchanges two numbers' sets, a combine merges two sets and
// shifts the numbers above. Each resource knows its bind/ ordering targets inside the problem.
class SubgroupOrder {
 public:
  explicit SubgroupOrder(binding_problem_structure* bp) : iv_bp(bp) {}

  bool init() {
    const int32_t n = iv_bp->num_res;
    // The arrays reach up to the highest number found in the entries, should that lie above
    // num_bsg.
    iv_top = iv_bp->num_bsg;
    for (int32_t i = 0; i < n; ++i) iv_top = std::max(iv_top, iv_bp->mra[i]->bind_subgroup);
    const uint32_t sets = uint32_t(iv_top) + 1;
    if (!iv_setOfNumber.assign(sets, 0) || !iv_numberOfSet.assign(sets, 0) || !iv_head.assign(sets, -1) ||
        !iv_ordering.assign(sets, 0) || !iv_setOf.assign(uint32_t(n), 0) || !iv_next.assign(uint32_t(n), -1) ||
        !iv_targetStart.assign(uint32_t(n) + 1, 0)) {
      return false;
    }
    for (uint32_t s = 0; s < sets; ++s) iv_setOfNumber[s] = iv_numberOfSet[s] = int32_t(s);
    // Going down and linking at the head leaves each set in ascending master index, the order that
    // combine() needs to merge two of them.
    for (int32_t i = n - 1; i >= 0; --i) {
      const int32_t s = iv_bp->mra[i]->bind_subgroup;
      iv_setOf[i] = s > 0 ? s : 0;
      if (s <= 0) continue;  // numbers below 1 take no part in the sort
      iv_next[i] = iv_head[s];
      iv_head[s] = i;
    }
    for (int32_t i = 0; i < n; ++i) {
      for (relationship_structure* r = iv_bp->mra[i]->resource->rels_out; r; r = r->next_out) {
        if (!isBindOrdering(r->reltype)) continue;
        const constraint_table_structure* target = problem_entry(iv_bp, r->supporting);
        if (target && !iv_targets.push(target->master_index)) return false;
      }
      // The targets of i lie in iv_targets from iv_targetStart[i] up to, but not including,
      // iv_targetStart[i + 1].
      iv_targetStart[i + 1] = int32_t(iv_targets.size());
      // Counts the resources of a set that have a target inside the problem, so that pass() can
      // skip a set without one.
      if (iv_targetStart[i + 1] > iv_targetStart[i] && iv_setOf[i] > 0) ++iv_ordering[iv_setOf[i]];
    }
    return true;
  }

  // One pass from subgroup 1: true when it swapped or combined two subgroups.
  bool pass(int32_t& count) {
    for (int32_t s = 1; s <= iv_bp->num_bsg; ++s) {
      const int32_t set = iv_setOfNumber[s];
      if (!iv_ordering[set]) continue;
      for (int32_t k = iv_head[set]; k >= 0; k = iv_next[k]) {
        const int32_t high = highestTarget(k, s);
        if (!high) continue;
        // count runs on over the passes, and more than num_bsg swaps since the last combine are
        // taken for a cycle. Two subgroups that depend on each other are swapped twice; the third
        // time count is 3, above 2, and they become one.
        if (++count > iv_bp->num_bsg) {
          combine(s, high);
          count = 0;
        } else {
          swap(s, high);
        }
        // The numbers have changed, so the search for the next violation starts again from
        // subgroup 1.
        return true;
      }
    }
    return false;
  }

  // Until this has run the entries hold the old numbers, although combine() may have lowered
  // num_bsg already.
  void store() {
    for (int32_t i = 0; i < iv_bp->num_res; ++i) {
      if (iv_setOf[i] > 0) iv_bp->mra[i]->bind_subgroup = iv_numberOfSet[iv_setOf[i]];
    }
  }

 private:
  int32_t numberOf(int32_t i) const { return iv_setOf[i] > 0 ? iv_numberOfSet[iv_setOf[i]] : iv_bp->mra[i]->bind_subgroup; }

  // A target in the same or a lower subgroup is in order already; 0 means that nothing has to
  // move.
  int32_t highestTarget(int32_t k, int32_t s) const {
    int32_t high = 0;
    for (int32_t t = iv_targetStart[k]; t < iv_targetStart[k + 1]; ++t) {
      const int32_t number = numberOf(iv_targets[uint32_t(t)]);
      if (number > s) high = std::max(high, number);
    }
    return high;
  }

  void swap(int32_t one, int32_t two) {
    traceSwap(iv_bp, one, two);
    // Only the labels change places. The sets and the resources in them stay untouched, so a swap
    // takes the same time whatever their size.
    std::swap(iv_setOfNumber[one], iv_setOfNumber[two]);
    iv_numberOfSet[iv_setOfNumber[one]] = one;
    iv_numberOfSet[iv_setOfNumber[two]] = two;
  }

  // base < sac (a dependency on a later subgroup).
  void combine(int32_t base, int32_t sac) {
    traceCombine(iv_bp, base, sac);
    const int32_t into = iv_setOfNumber[base], from = iv_setOfNumber[sac];
    int32_t merged = -1, *tail = &merged;
    int32_t a = iv_head[into], b = iv_head[from];
    while (a >= 0 || b >= 0) {
      // take stands for a or b itself, so advancing it advances that list. Its old link is read
      // before the next round writes through tail. Sets 1, 4 and 2, 3 become 1, 2, 3, 4.
      int32_t& take = (b < 0 || (a >= 0 && a < b)) ? a : b;
      *tail = take;
      tail = &iv_next[take];
      iv_setOf[take] = into;
      take = iv_next[take];
    }
    *tail = -1;
    iv_head[into] = merged;
    iv_head[from] = -1;
    iv_ordering[into] += iv_ordering[from];
    iv_ordering[from] = 0;
    // The emptied set takes the top number; every number above sac moves one down.
    for (int32_t x = sac; x < iv_top; ++x) {
      // With numbers 1 to 4 and sac 2, number 3 becomes 2, 4 becomes 3, and the emptied set gets
      // 4.
      iv_setOfNumber[x] = iv_setOfNumber[x + 1];
      iv_numberOfSet[iv_setOfNumber[x]] = x;
    }
    iv_setOfNumber[iv_top] = from;
    iv_numberOfSet[from] = iv_top;
    // iv_top stays as it is, so the number of the emptied set lies beyond the range that pass()
    // walks.
    --iv_bp->num_bsg;
  }

  binding_problem_structure* iv_bp;
  int32_t iv_top = 0;  // highest number in use (at least num_bsg)
  BindVec<int32_t> iv_setOfNumber, iv_numberOfSet, iv_head, iv_ordering;  // per number / set
  BindVec<int32_t> iv_setOf, iv_next, iv_targetStart;                    // per resource
  BindVec<int32_t> iv_targets;
};

}  // namespace

int set_bind_subgroups(binding_problem_structure* bp) {
  if (!bp || (bp->num_res > 0 && !bp->mra)) return 0;
  bindTrace("...priming up binding subgroups...");
  int32_t bg = 0;
  // Has to come first: numberResources takes the primed numbers from the entries as its start and
  // gives new ones only above bg.
  if (!primeTopGroups(bp, bg)) return 0;
  bindTrace("...setting up binding subgroups...");
  int32_t sg = 0;
  if (!numberResources(bp, bg, sg)) return 0;
  // The highest number, not a count of filled subgroups, as merging can leave some of them empty.
  bp->num_bsg = sg - 1;
  return bp->num_bsg > 1 ? sort_bind_subgroups(bp) : 1;
}

int prime_bind_subgroup(binding_problem_structure* bp, resource_structure* group, int32_t bg) {
  if (!bp || !group) return 0;
  BindPtrMap<uint32_t> seen;
  BindVec<resource_structure*> pending;
  seen.visit(group, 1);
  if (!pending.push(group)) return 0;
  while (!pending.empty()) {
    resource_structure* g = pending.pop();
    for (relationship_structure* r = g->rels_out; r; r = r->next_out) {
      resource_structure* member = r->supporting;
      if (!member) continue;
      if (r->reltype == REL_HASMEMBER && (member->nature & NATURE_GROUP)) {
        // seen keeps a group that is reached over two paths, or over a circle of memberships, from
        // being walked again.
        if (!seen.visit(member, 1) && !pending.push(member)) return 0;
      } else if (r->reltype == REL_BIND_HASMEMBER && (member->nature & kBindable)) {
        // A resource under two top groups ends with the number of the one primed last. A member
        // outside the problem has no entry and is passed over.
        if (constraint_table_structure* ct = problem_entry(bp, member)) ct->bind_subgroup = bg;
      }
    }
  }
  return 1;
}

void merge_bind_subgroups(binding_problem_structure* bp, int32_t new_, int32_t sac_) {
  if (!bp || !bp->mra || new_ < 0 || sac_ < 0 || new_ >= bp->num_res || sac_ >= bp->num_res) return;
  // The arguments are master indices, not subgroup numbers. Both numbers are read before the loop,
  // which rewrites the entry of sac_ as well.
  const int32_t target = bp->mra[new_]->bind_subgroup, source = bp->mra[sac_]->bind_subgroup;
  const bool d = qel_bind::detail(bp->traceLevel);
  for (int32_t i = 0; i < bp->num_res; ++i) {
    if (bp->mra[i]->bind_subgroup != source) continue;
    bp->mra[i]->bind_subgroup = target;
    if (d) traceMoved(bp, i, target);
  }
}

int sort_bind_subgroups(binding_problem_structure* bp) {
  if (!bp || (bp->num_res > 0 && !bp->mra)) return 0;
  if (qel_bind::detail(bp->traceLevel)) bindTrace("...sorting bind subgroups...");
  SubgroupOrder order(bp);
  if (!order.init()) return 0;
  int32_t count = 0;
  bool changed = true;
  while (changed && bp->num_bsg > 1) changed = order.pass(count);
  order.store();
  return 1;
}

int swap_bind_subgroups(binding_problem_structure* bp, int32_t one, int32_t two) {
  traceSwap(bp, one, two);
  for (int32_t i = 0; i < bp->num_res; ++i) {
    int32_t& s = bp->mra[i]->bind_subgroup;
    if (s == one) {
      // The two tests must stay alternatives, or an entry just set to two would be set back to
      // one.
      s = two;
    } else if (s == two) {
      s = one;
    }
  }
  return 1;
}

int combine_bind_subgroups(binding_problem_structure* bp, int32_t base, int32_t sac) {
  traceCombine(bp, base, sac);
  for (int32_t i = 0; i < bp->num_res; ++i) {
    int32_t& s = bp->mra[i]->bind_subgroup;
    if (s == sac) s = base;
  }
  // Closes the gap that sac leaves. With base 1, sac 2 and four subgroups, 2 becomes 1 above; here
  // 3 becomes 2 and 4 becomes 3.
  for (int32_t i = 0; i < bp->num_res; ++i) {
    int32_t& s = bp->mra[i]->bind_subgroup;
    if (s > sac) --s;
  }
  --bp->num_bsg;
  return 1;
}

int set_const_subgroups(binding_problem_structure* bp) {
  if (!bp || !bp->mra) return 1;
  const int32_t n = bp->num_res;
  int32_t top = 0;
  for (int32_t i = 0; i < n; ++i) top = std::max(top, bp->mra[i]->const_subgroup);
  SubgroupLists lists;
  // Room for the numbers already in the entries and for the new ones; summed in 64 bits because
  // the result may pass the 32-bit range.
  const int64_t maxNumber = int64_t(std::max(top, n)) + n + 2;
  if (maxNumber < INT32_MAX &&
      lists.init(n, int32_t(maxNumber), [bp](int32_t i) { return bp->mra[i]->const_subgroup; })) {
    constSubgroupSteps(bp, lists);
    for (int32_t i = 0; i < n; ++i) bp->mra[i]->const_subgroup = lists.number(i);
  } else {
    // A failed init has changed no entry, so this slower form starts from the same numbers and
    // runs the same steps.
    FieldSubgroups fields{bp};
    constSubgroupSteps(bp, fields);
  }
  return 1;
}

void merge_const_subgroups(binding_problem_structure* bp, int32_t new_, int32_t sac_) {
  if (!bp || !bp->mra || new_ < 0 || sac_ < 0 || new_ >= bp->num_res || sac_ >= bp->num_res) return;
  // Both numbers are passed by value, so rewriting the entries during the scan does not change
  // what is compared.
  FieldSubgroups{bp}.moveAll(bp->mra[sac_]->const_subgroup, bp->mra[new_]->const_subgroup);
}
