// Property test: on random small tables, discovery (indexed lists, rows per constraint
// component, subgroups from the non-zero pairs) gives the same problem as a plain dense
// implementation of the pairwise loops kept here: the same resource and group lists, the same
// constraint values for every ordered pair, binding subgroup numbers, num_bsg, and constraint
// subgroups. The one allowed difference: a value made of nothing but CONSTRAINT_REVISIT between
// two components, which the dense loop derives and the component derivation leaves at 0; the
// subgroups are then compared with the dense loops run on the values without it.
#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/binder/qel_bind_constraints.h"
#include "engine/binder/qel_bind_discovery.h"
#include "engine/binder/qel_bind_subgroups.h"
#include "engine/binder/tests/bind_fixture.h"

namespace {

using R = resource_structure;
using Rel = relationship_structure;
using Matrix = std::vector<std::vector<uint32_t>>;

bool isMembership(int32_t t) { return t == REL_HASMEMBER || t == REL_BIND_HASMEMBER; }
bool isGroup(const R* r) { return r->nature & NATURE_GROUP; }
// Tests whether any of the four-bit field 0xf00 is set, whatever else the nature holds. It doesn't
// check for a group, so callers that need one must test isGroup as well.
bool constrained(const R* r) { return r->nature & 0xf00; }
int indexIn(const std::vector<R*>& list, const R* r) {
  auto it = std::find(list.begin(), list.end(), r);
  return it == list.end() ? -1 : int(it - list.begin());
}

// --- the dense reference ---------------------------------------------------------------------

struct Reference {
  // Filled by discover() in the order of first sight and then culled. An index into this list is
  // also the row and column in rows and the position in bsg, so the list must not change once
  // those are built.
  std::vector<R*> list;    // problem order
  std::vector<R*> groups;  // front first
  Matrix rows;
  // 0 means no subgroup yet; bindSubgroups() leaves every entry non-zero.
  std::vector<int32_t> bsg;
  int32_t numBsg = 0;
  // These two counters don't affect the result; the test reads them to prove that the random
  // tables reached both outcomes of the sort.
  int sortChanges = 0;
  int sortCombines = 0;

  void addRes(R* r) {
    if (r && indexIn(list, r) < 0) list.push_back(r);
  }
  bool hasGroup(const R* g) const { return std::find(groups.begin(), groups.end(), g) != groups.end(); }
  // Puts the group at the front, then climbs to enclosing groups not yet recorded. Inserting
  // before the climb is what ends a membership cycle. The call itself doesn't look for a
  // duplicate: with G inside Outer, adding G gives {Outer, G}, and a later call for Outer gives
  // {Outer, Outer, G}. That repeat matters, since each entry can take a number in bindSubgroups().
  void addGroup(R* g) {
    groups.insert(groups.begin(), g);
    for (Rel* r = g->rels_in; r; r = r->next_in) {
      if (isMembership(r->reltype) && r->dependent && !hasGroup(r->dependent)) addGroup(r->dependent);
    }
  }
  void discover(R* table, int count) {
    for (int i = 0; i < count; ++i) addRes(&table[i]);
    auto pulls = [](int32_t t) { return (t >= 4 && t <= 13) || t == 16 || t == 17; };
    // The list grows while it is walked, so this loop reaches the closure over the pulling
    // relationship types in both directions. It uses an index because push_back may move the
    // storage and would invalidate iterators.
    for (std::size_t k = 0; k < list.size(); ++k) {
      for (Rel* r = list[k]->rels_out; r; r = r->next_out) {
        if (pulls(r->reltype) && r->supporting) addRes(r->supporting);
      }
      for (Rel* r = list[k]->rels_in; r; r = r->next_in) {
        if (pulls(r->reltype) && r->dependent) addRes(r->dependent);
      }
    }
    // Culling waits until the closure is complete, so nodes and groups still bring in their
    // neighbours before they are dropped.
    std::vector<R*> kept;
    for (R* r : list) {
      if (r->nature & NATURE_NODE) continue;
      if (r->nature & NATURE_GROUP) {
        addGroup(r);
        continue;
      }
      // A fixed resource that something selects is left out, unless it is also a bind/HasMember
      // member of a group; then it stays in the problem in its own right.
      if ((r->nature & NATURE_FIXED) && findBackwardRel(r->rels_in, REL_SELECT) &&
          !findBackwardRel(r->rels_in, REL_BIND_HASMEMBER)) {
        continue;
      }
      kept.push_back(r);
    }
    list = kept;
  }

  // Membership over every chain (the mended climb), groups compared by name.
  static bool isGroupMember(const R* group, const R* member) {
    std::vector<const R*> pending = {member};
    std::set<const R*> seen;
    while (!pending.empty()) {
      const R* at = pending.back();
      pending.pop_back();
      for (const Rel* r = at->rels_in; r; r = r->next_in) {
        if (!isMembership(r->reltype) || !r->dependent) continue;
        if (std::string(r->dependent->name) == group->name) return true;
        if (seen.insert(r->dependent).second) pending.push_back(r->dependent);
      }
    }
    return false;
  }
  static uint32_t kindOf(int32_t t) {
    // Indexed by relationship type minus 8, so the order of the entries is tied to the type codes
    // 8 to 12.
    static const uint32_t kinds[] = {CONSTRAINT_COLLOC, CONSTRAINT_AFFINITY, CONSTRAINT_ANTICOLLOC,
                                     CONSTRAINT_ANTIAFFINITY, CONSTRAINT_ISSTARTABLE};
    return t >= 8 && t <= 12 ? kinds[t - 8] : 0;
  }
  // The group's kinds in the order collocated, affinity, anti-collocated, anti-affinity.
  static std::vector<uint32_t> kinds(const R* g) {
    std::vector<uint32_t> out;
    if (g->nature & NATURE_GROUP_COLLOC) out.push_back(CONSTRAINT_COLLOC);
    if (g->nature & NATURE_GROUP_AFFINITY) out.push_back(CONSTRAINT_AFFINITY);
    if (g->nature & NATURE_GROUP_ANTICOLLOC) out.push_back(CONSTRAINT_ANTICOLLOC);
    if (g->nature & NATURE_GROUP_ANTIAFFINITY) out.push_back(CONSTRAINT_ANTIAFFINITY);
    return out;
  }
  // Gives a single kind, the first one set, and tests anti-collocated before affinity, unlike
  // kinds(). A group that is both collocated and anti-affinity therefore yields only
  // CONSTRAINT_COLLOC.
  static uint32_t firstShared(const R* g) {
    for (uint32_t k : {NATURE_GROUP_COLLOC, NATURE_GROUP_ANTICOLLOC, NATURE_GROUP_AFFINITY, NATURE_GROUP_ANTIAFFINITY}) {
      if (g->nature & k) return k == NATURE_GROUP_COLLOC       ? CONSTRAINT_COLLOC
                                : k == NATURE_GROUP_ANTICOLLOC ? CONSTRAINT_ANTICOLLOC
                                : k == NATURE_GROUP_AFFINITY   ? CONSTRAINT_AFFINITY
                                                               : CONSTRAINT_ANTIAFFINITY;
    }
    return CONSTRAINT_MEMBER;
  }

  // Derives what res1 owes res2 by walking direct relationships, then members, then enclosing
  // groups, and ORing the findings. Two fixed members M1 and M2 of a collocated group G: M1 has no
  // outgoing links, its incoming membership leads to G, M2 is found to be a member of G, and
  // firstShared(G) gives CONSTRAINT_COLLOC.
  static uint32_t constraint(R* res1, R* res2, std::vector<R*>* visited) {
    if (!res1 || !res2) return CONSTRAINT_INVALID;
    std::vector<R*> own;
    // A null visited marks the outermost call, which starts a fresh path for its pair. The list is
    // shared by the whole recursion and nothing is taken off it, so a resource reached by a second
    // branch of a diamond also answers CONSTRAINT_REVISIT, not just one on a cycle. The result
    // thus depends on the order of the walk.
    if (!visited) {
      own.push_back(res1);
      visited = &own;
    } else if (std::find(visited->begin(), visited->end(), res1) != visited->end()) {
      return CONSTRAINT_REVISIT;
    } else {
      visited->push_back(res1);
    }
    // Stands after the visited check on purpose: the first arrival at res2 gives
    // CONSTRAINT_COLLOC, a second one CONSTRAINT_REVISIT.
    if (res1 == res2) return CONSTRAINT_COLLOC;
    uint32_t result = 0;
    for (Rel* r = res1->rels_out; r; r = r->next_out) {
      const uint32_t kind = kindOf(r->reltype);
      // A direct relationship counts only if its condition holds now; one that carries a condition
      // at all is also marked optional.
      if (r->supporting == res2 && relCondOk(r) && kind) result |= kind | (r->relcond ? CONSTRAINT_OPTIONAL : 0u);
      if (r->supporting && isGroup(r->supporting) && kind && relCondOk(r)) {
        uint32_t c = constraint(r->supporting, res2, visited);
        // Plain membership is a fallback, used when the walk through the group found nothing.
        if (c == 0 && isGroupMember(r->supporting, res2)) c = CONSTRAINT_MEMBER;
        result |= merge_constraints(kind, c);
      }
    }
    // Downward step: a constrained res1 imposes its kinds on its members. Members that are neither
    // res2 nor a group are passed over.
    if (constrained(res1)) {
      for (Rel* r = res1->rels_out; r; r = r->next_out) {
        if (!isMembership(r->reltype) || !r->supporting) continue;
        if (r->supporting == res2) {
          for (uint32_t k : kinds(res1)) result |= k;
        } else if (isGroup(r->supporting)) {
          uint32_t c = constraint(r->supporting, res2, visited);
          for (uint32_t k : kinds(res1)) c = merge_constraints(k, c);
          result |= c;
        }
      }
    }
    for (Rel* r = res1->rels_in; r; r = r->next_in) {
      R* g = r->dependent;
      if (!isMembership(r->reltype) || !g) continue;
      // An enclosing group without kinds is transparent: its own result is taken over unchanged,
      // without merging in the kinds of res1.
      if (!constrained(g)) {
        result |= constraint(g, res2, visited);
      } else if (g == res2) {
        for (uint32_t k : kinds(g)) result |= k;
      } else {
        // When the group also holds res2, the answer comes from the group's kind with no
        // recursion, so the group isn't added to visited and may still be walked from another
        // branch.
        uint32_t c = isGroupMember(g, res2) ? firstShared(g) : constraint(g, res2, visited);
        if (constrained(res1)) {
          for (uint32_t k : kinds(res1)) c = merge_constraints(k, c);
        }
        result |= c;
      }
    }
    return result;
  }

  void deriveRows() {
    // Each ordered pair is derived separately, because [i][j] and [j][i] can differ: a direct
    // relationship is followed from its dependent side only. The diagonal comes out as
    // CONSTRAINT_COLLOC.
    rows.assign(list.size(), std::vector<uint32_t>(list.size()));
    for (std::size_t i = 0; i < list.size(); ++i) {
      for (std::size_t j = 0; j < list.size(); ++j) rows[i][j] = constraint(list[i], list[j], nullptr);
    }
  }

  // Gives bg to the bind/HasMember members of the group and of groups nested in it by plain
  // HasMember. A number set by an earlier call is overwritten, so the last group primed wins.
  // Members culled from the list are skipped.
  void prime(R* group, int32_t bg, std::set<R*>& seen) {
    if (!seen.insert(group).second) return;
    for (Rel* r = group->rels_out; r; r = r->next_out) {
      R* m = r->supporting;
      if (!m) continue;
      if (r->reltype == REL_HASMEMBER && isGroup(m)) prime(m, bg, seen);
      if (r->reltype == REL_BIND_HASMEMBER && (m->nature & 0x10038)) {
        if (int k = indexIn(list, m); k >= 0) bsg[k] = bg;
      }
    }
  }
  void merge(int newIndex, int sacIndex) {
    // Both numbers are copied first, since the loop below rewrites bsg[sacIndex] itself.
    const int32_t target = bsg[newIndex], source = bsg[sacIndex];
    for (int32_t& s : bsg) {
      if (s == source) s = target;
    }
  }
  void bindSubgroups(const Matrix& m) {
    const int n = int(list.size());
    bsg.assign(n, 0);
    int32_t bg = 0;
    for (R* g : groups) {
      // A group inside another by plain HasMember takes no number here; prime() reaches it from
      // its parent.
      if (findBackwardRel(g->rels_in, REL_HASMEMBER)) continue;
      std::set<R*> seen;
      prime(g, ++bg, seen);
    }
    // From here sg is the next unused number, and row i holds it provisionally. With no groups,
    // three resources and one value at [0][2], row 0 takes 1 and gives it to resource 2, row 1
    // takes 2, row 2 keeps 1: the result is {1, 2, 1} and numBsg is 2.
    int32_t sg = bg + 1;
    for (int i = 0; i < n; ++i) {
      if (bsg[i] == 0) bsg[i] = sg;
      for (int j = 0; j < n; ++j) {
        if (!m[i][j] || bsg[i] == bsg[j]) continue;
        if (j < i) {
          // While row i still has its provisional number it can simply adopt the one of j.
          // Otherwise others may share its number, and all of them have to move.
          if (bsg[i] == sg) {
            bsg[i] = bsg[j];
          } else {
            merge(j, i);
          }
        } else if (bsg[j] == 0) {
          bsg[j] = bsg[i];
        } else {
          merge(j, i);
        }
      }
      // The number is used up only if row i kept it; if not, the next row gets it again. Numbers
      // emptied by merge() below sg still count in numBsg.
      if (bsg[i] == sg) ++sg;
    }
    numBsg = sg - 1;
    if (numBsg > 1) sortSubgroups();
  }
  // Looks along the outgoing ordering relationships of resource k for the highest subgroup number
  // above s; 0 means that nothing is out of order. Targets outside the list are ignored.
  int32_t highest(int k, int32_t s) const {
    int32_t high = 0;
    for (Rel* r = list[k]->rels_out; r; r = r->next_out) {
      const int32_t t = r->reltype;
      if (t != 5 && t != 6 && t != 16 && t != 17) continue;
      const int j = indexIn(list, r->supporting);
      if (j >= 0 && bsg[j] > s) high = std::max(high, bsg[j]);
    }
    return high;
  }
  void sortSubgroups() {
    int count = 0;
    bool changed = true;
    // Each change restarts the scan from subgroup 1, because the renumbering may have disturbed
    // what was already checked.
    while (changed && numBsg > 1) {
      changed = false;
      for (int32_t s = 1; s <= numBsg && !changed; ++s) {
        for (int k = 0; k < int(list.size()) && !changed; ++k) {
          if (bsg[k] != s) continue;
          const int32_t high = highest(k, s);
          if (!high) continue;
          ++sortChanges;
          changed = true;
          // Swapping can't settle a circular ordering, so after numBsg swaps the next change
          // combines the two subgroups instead. With four subgroups and A and B depending on each
          // other, four swaps are followed by one combine, leaving three. Every combine lowers
          // numBsg, which guarantees an end.
          if (++count > numBsg) {
            for (int32_t& b : bsg) b = b == high ? s : b;
            // Closes the gap left by the vanished number. It runs after the move to s, which is
            // below high and so isn't shifted.
            for (int32_t& b : bsg) b = b > high ? b - 1 : b;
            --numBsg;
            count = 0;
            ++sortCombines;
          } else {
            // Both directions are decided in one pass from the old value; two separate passes
            // would fold the subgroups together.
            for (int32_t& b : bsg) b = b == s ? high : b == high ? s : b;
          }
        }
      }
    }
  }

  // Constraint subgroups from the given starting numbers.
  static void constSubgroups(const std::vector<R*>& list, const Matrix& m, std::vector<int32_t>& csg, int32_t& ccsg,
                             int32_t& numCsg) {
    const int n = int(list.size());
    auto ff = [&](int x) { return (list[x]->nature & (NATURE_FIXED | NATURE_FLOATING)) != 0; };
    auto moveAll = [&](int32_t from, int32_t to) {
      for (int32_t& c : csg) c = c == from ? to : c;
    };
    const uint32_t colloc = 0x11, anti = 0x22;
    int32_t next = 1;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        if (i == j || !(m[i][j] & colloc) || !ff(j)) continue;
        if (!csg[i] && !csg[j]) {
          csg[i] = csg[j] = next++;
        } else if (!csg[i]) {
          csg[i] = csg[j];
        } else if (!csg[j]) {
          csg[j] = csg[i];
        } else if (csg[i] != csg[j]) {
          // The lower number survives, which may leave higher ones unused.
          moveAll(std::max(csg[i], csg[j]), std::min(csg[i], csg[j]));
        }
      }
    }
    int32_t high = 1;
    for (int32_t c : csg) high = std::max(high, c);
    // Takes back numbers that merging freed at the top, so that the following stages continue
    // right after the highest one in use.
    if (next > high + 1) next = high + 1;
    // Divides the numbers: the anti-collocation stage changes or spreads only those from first
    // upward, and leaves the collocated ones below it alone.
    const int32_t first = next;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        // Reached by a fixed or floating resource whose collocated partners are not of those
        // natures, so the stage above gave it no number.
        if (i != j && (m[i][j] & colloc) && ff(i) && !csg[i]) csg[i] = next++;
      }
    }
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        if (i == j || !(m[i][j] & anti)) continue;
        if (!csg[i]) {
          if (!csg[j]) {
            csg[i] = csg[j] = next++;
          } else if (csg[j] >= first) {
            csg[i] = csg[j];
          }
        } else if (csg[i] >= first) {
          if (!csg[j]) {
            csg[j] = csg[i];
          } else if (csg[j] >= first && csg[j] != csg[i]) {
            moveAll(csg[j], csg[i]);
          }
        }
      }
    }
    for (int32_t& c : csg) c = c ? c : next++;
    ccsg = first;
    numCsg = next;
  }
};

// --- random tables ---------------------------------------------------------------------------

class RandomTables {
 public:
  explicit RandomTables(uint32_t seed) : iv_rng(seed) {}
  // Uniform over 0 to n - 1, so n must be at least 1. The standard leaves the distribution's
  // algorithm to the library, so the same seed may give other tables on another platform.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(iv_rng); }

  void fill(BindTable& t) {
    const int n = 2 + pick(11);
    // Resources outside the table can enter the problem only through a relationship, which
    // exercises the closure in discovery.
    const int outside = pick(3);
    std::vector<R*> all;
    for (int i = 0; i < n + outside; ++i) {
      const std::string name = "R" + std::to_string(i);
      R* r = i < n ? t.add(name, nature()) : t.outside(name, nature());
      r->observed_status = observed();
      all.push_back(r);
    }
    const int rels = pick(2 * int(all.size()) + 3);
    for (int k = 0; k < rels; ++k) t.rel(any(all), type(), any(all), pick(10) < 7 ? 0 : 1 + pick(5));
    // Shapes that random links make too rarely: a diamond under a common supergroup, a member
    // also related to its group, a membership cycle.
    if (pick(3) == 0) {
      // The picks may coincide and have any nature, so self-links and memberships under something
      // that isn't a group occur as well.
      R *x = any(all), *g1 = any(all), *g2 = any(all), *top = any(all);
      t.rel(g1, REL_HASMEMBER, x);
      t.rel(g2, REL_BIND_HASMEMBER, x);
      t.rel(top, REL_HASMEMBER, g1);
      t.rel(top, REL_HASMEMBER, g2);
    }
    if (pick(3) == 0) {
      R *x = any(all), *g = any(all);
      t.rel(g, REL_BIND_HASMEMBER, x);
      t.rel(x, REL_COLLOCATED + pick(5), g);
    }
    if (pick(4) == 0) {
      R *g1 = any(all), *g2 = any(all);
      t.rel(g1, REL_HASMEMBER, g2);
      t.rel(g2, REL_HASMEMBER, g1);
    }
    if (pick(4) == 0) {  // a circular bind/ ordering over two or three resources
      // When c is a, the second relationship already closes the circle; otherwise the third one
      // does.
      R *a = any(all), *b = any(all), *c = pick(2) ? any(all) : a;
      t.rel(a, REL_BIND_DEPENDSON, b);
      t.rel(b, REL_BIND_STARTSAFTER, c);
      if (c != a) t.rel(c, REL_BIND_FORCEDOWN, a);
    }
  }

 private:
  R* any(const std::vector<R*>& all) { return all[std::size_t(pick(int(all.size())))]; }
  uint32_t nature() {
    static const uint32_t groupKinds[] = {0, NATURE_GROUP_COLLOC, NATURE_GROUP_AFFINITY, NATURE_GROUP_ANTICOLLOC,
                                          NATURE_GROUP_ANTIAFFINITY, NATURE_GROUP_COLLOC | NATURE_GROUP_ANTIAFFINITY};
    switch (pick(9)) {
      case 0: return NATURE_NODE;
      case 1:
      case 2:
      case 3: return NATURE_GROUP | groupKinds[pick(6)];
      case 4: return NATURE_FIXED | NATURE_BINDABLE;
      case 5: return NATURE_FIXED;
      case 6: return NATURE_FLOATING | NATURE_BINDABLE;
      case 7: return NATURE_EQUIVALENCY | NATURE_BINDABLE;
      default: return NATURE_CONCURRENT | NATURE_BINDABLE;
    }
  }
  uint32_t observed() {
    static const uint32_t states[] = {OBS_SOFTDOWN, OBS_AVAILABLE, OBS_HARDDOWN, OBS_UNKNOWN,
                                      OBS_STARTING, OBS_DEGRADED, OBS_STANDBY, OBS_INHIBITED};
    return states[pick(8)];
  }
  int32_t type() {
    // Weighted towards what the derivation walks: memberships and placement relationships.
    static const int32_t types[] = {4, 4, 4, 7, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12,
                                    5, 6, 16, 17, 5, 13, 1, 2, 3, 14, 15};
    return types[pick(int(sizeof types / sizeof types[0]))];
  }
  std::mt19937 iv_rng;
};

class BindEquivalenceTest : public BindMemoryScope {};

TEST_F(BindEquivalenceTest, ComponentDerivationAndSubgroupsMatchTheDenseLoops) {
  RandomTables random(0x5eed45);
  int problems = 0, constrainedPairs = 0, severalSubgroups = 0, sorted = 0, combined = 0, revisitOnlyAcross = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    BindTable t;
    random.fill(t);
    // Every fifth trial runs with detail tracing, to show that tracing doesn't alter the result.
    const unsigned traceLevel = trial % 5 == 0 ? unsigned(TRACE_DETAIL) : 0u;
    binding_problem_structure* bp = binder_discovery(t.data(), t.count(), traceLevel, true);
    Reference ref;
    ref.discover(t.data(), t.count());
    if (ref.list.empty()) {
      EXPECT_EQ(bp, nullptr);
      free_bp(bp);
      free_binder_mem();
      continue;
    }
    ASSERT_NE(bp, nullptr);
    ++problems;
    // The lists.
    std::vector<R*> mine;
    for (constraint_table_structure* ct = bp->mct; ct; ct = ct->next) mine.push_back(ct->resource);
    // Compares pointers and order. It has to be fatal, since everything below uses one index for
    // both sides.
    ASSERT_EQ(mine, ref.list);
    std::vector<R*> myGroups;
    for (group_data_structure* gd = bp->groups; gd; gd = gd->next) myGroups.push_back(gd->group);
    ASSERT_EQ(myGroups, ref.groups);
    // The values.
    ref.deriveRows();
    // The copy drops the values allowed to differ, so the reference subgroups are built from the
    // same values the binder holds.
    Matrix effective = ref.rows;
    const int n = bp->num_res;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        const uint32_t value = get_rescon(bp, i, j);
        if (i != j && value) ++constrainedPairs;
        if (value == ref.rows[i][j]) continue;
        // The one exception: revisit-only across components.
        EXPECT_EQ(value, 0u) << i << "->" << j;
        EXPECT_EQ(ref.rows[i][j], CONSTRAINT_REVISIT) << i << "->" << j;
        EXPECT_NE(bp->mra[i]->component, bp->mra[j]->component) << i << "->" << j;
        effective[i][j] = 0;
        ++revisitOnlyAcross;
      }
    }
    // Binding subgroups.
    ref.bindSubgroups(effective);
    std::vector<int32_t> myBsg;
    for (int i = 0; i < n; ++i) myBsg.push_back(bp->mra[i]->bind_subgroup);
    EXPECT_EQ(myBsg, ref.bsg);
    EXPECT_EQ(bp->num_bsg, ref.numBsg);
    severalSubgroups += ref.numBsg > 1;
    sorted += ref.sortChanges > 0;
    combined += ref.sortCombines > 0;
    // Constraint subgroups, from numbers a previous pass may have left.
    std::vector<int32_t> csg(std::size_t(n), 0);
    for (int i = 0; i < n; ++i) {
      // About a third of the entries start from a number between 0 and n + 1, the rest from 0.
      // Both sides must get the same start, before set_const_subgroups() runs.
      csg[std::size_t(i)] = random.pick(3) == 0 ? random.pick(n + 2) : 0;
      bp->mra[i]->const_subgroup = csg[std::size_t(i)];
    }
    int32_t ccsg = 0, numCsg = 0;
    Reference::constSubgroups(ref.list, effective, csg, ccsg, numCsg);
    EXPECT_EQ(set_const_subgroups(bp), 1);
    std::vector<int32_t> myCsg;
    for (int i = 0; i < n; ++i) myCsg.push_back(bp->mra[i]->const_subgroup);
    EXPECT_EQ(myCsg, csg);
    EXPECT_EQ(bp->num_ccsg, ccsg);
    EXPECT_EQ(bp->num_csg, numCsg);
    // The problem goes first: its record lies in the private memory that the next call releases.
    free_bp(bp);
    free_binder_mem();
    // Stops at the first failing trial, once its memory is released, to keep the report to one
    // table.
    if (HasFailure()) break;
  }
  // The tables reached every path worth comparing.
  EXPECT_GT(problems, 3000);
  EXPECT_GT(constrainedPairs, 5000);
  EXPECT_GT(severalSubgroups, 1000);
  EXPECT_GT(sorted, 200);
  EXPECT_GT(combined, 50);
  EXPECT_GT(revisitOnlyAcross, 0);
}

}  // namespace
