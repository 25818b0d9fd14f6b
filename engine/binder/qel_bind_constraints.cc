// Pairwise constraints: the derivation walk, the constraint components and the rows.
#include "engine/binder/qel_bind_constraints.h"

#include <algorithm>
#include <cstring>

#include "engine/binder/qel_bind_index.h"
#include "engine/binder/qel_bind_memory.h"
#include "engine/binder/qel_bind_ptrmap.h"
#include "engine/binder/qel_bind_trace.h"

using qel_bind::bindTrace;

namespace {

// Deeper nesting than this counts as a revisit, so that no input exhausts the stack.
constexpr int kMaxDepth = 512;

// Both membership forms count alike, so a group whose members are still to be bound constrains
// them just as HasMember does.
bool isMembership(int32_t type) { return type == REL_HASMEMBER || type == REL_BIND_HASMEMBER; }
// A range test: it holds because the five placement codes are contiguous, 8 to 12. A new placement
// type needs a code inside that range and a case in kindOfType.
bool isPlacement(int32_t type) { return type >= REL_COLLOCATED && type <= REL_ISSTARTABLE; }
bool isGroup(const resource_structure* r) { return (r->nature & NATURE_GROUP) != 0; }
bool isConstrained(const resource_structure* r) { return (r->nature & NATURE_GROUP_CONSTRAINT) != 0; }

// Types outside the five placement ones give CONSTRAINT_NONE, which fromRelationships takes as the
// sign to skip the relationship.
uint32_t kindOfType(int32_t type) {
  switch (type) {
    case REL_COLLOCATED: return CONSTRAINT_COLLOC;
    case REL_AFFINITY: return CONSTRAINT_AFFINITY;
    case REL_ANTICOLLOCATED: return CONSTRAINT_ANTICOLLOC;
    case REL_ANTIAFFINITY: return CONSTRAINT_ANTIAFFINITY;
    case REL_ISSTARTABLE: return CONSTRAINT_ISSTARTABLE;
    default: return CONSTRAINT_NONE;
  }
}

// A group's kinds, each with the words its trace lines use.
struct GroupKind {
  uint32_t nature;
  uint32_t kind;
  const char* word;  // "collocated", "affinity", ...
};
// In the order collocated, affinity, anti-collocated, anti-affinity.
constexpr GroupKind kGroupKinds[] = {
    {NATURE_GROUP_COLLOC, CONSTRAINT_COLLOC, "collocated"},
    {NATURE_GROUP_AFFINITY, CONSTRAINT_AFFINITY, "affinity"},
    {NATURE_GROUP_ANTICOLLOC, CONSTRAINT_ANTICOLLOC, "anti-collocated"},
    {NATURE_GROUP_ANTIAFFINITY, CONSTRAINT_ANTIAFFINITY, "anti-affinity"},
};

// The group's kinds, each traced as before + kind word + after + name + "...".
uint32_t groupKinds(const resource_structure* g, bool d, const char* before, const char* after, const char* name) {
  // The nature word may carry several kinds at once; their bits are ORed together, so one group
  // can yield more than one kind.
  uint32_t result = 0;
  for (const GroupKind& k : kGroupKinds) {
    if (!(g->nature & k.nature)) continue;
    if (d) bindTrace(before, k.word, after, name, "...");
    result |= k.kind;
  }
  return result;
}

// c merged with each of the group's kinds in turn, traced like groupKinds.
uint32_t mergeGroupKinds(const resource_structure* g, uint32_t c, bool d, const char* before, const char* after,
                         const char* name) {
  // The merges are chained, each working on the previous result, so once a merge gives 0 the later
  // kinds keep it 0. A group without any of the four natures returns c unchanged. With c = COLLOC
  // and a group both collocated and anti-collocated, the first merge keeps COLLOC and the second
  // turns it into ANTICOLLOC.
  for (const GroupKind& k : kGroupKinds) {
    if (!(g->nature & k.nature)) continue;
    c = merge_constraints(k.kind, c);
    if (d) bindTrace(before, k.word, after, name, "...");
  }
  return c;
}

// A shared group's first kind in the order collocated, anti-collocated, affinity, anti-affinity.
uint32_t firstSharedKind(const resource_structure* g) {
  // Only one kind is returned, so the order decides for a group with several, and it differs from
  // kGroupKinds: a group with affinity and anti-collocation gives ANTICOLLOC. A group with none of
  // the four gives MEMBER, which a later merge turns into the kind it is merged with.
  if (g->nature & NATURE_GROUP_COLLOC) return CONSTRAINT_COLLOC;
  if (g->nature & NATURE_GROUP_ANTICOLLOC) return CONSTRAINT_ANTICOLLOC;
  if (g->nature & NATURE_GROUP_AFFINITY) return CONSTRAINT_AFFINITY;
  if (g->nature & NATURE_GROUP_ANTIAFFINITY) return CONSTRAINT_ANTIAFFINITY;
  return CONSTRAINT_MEMBER;
}

const char* directText(int32_t type) {
  switch (type) {
    case REL_COLLOCATED: return "...direct collocation...";
    case REL_AFFINITY: return "...direct affinity...";
    case REL_ANTICOLLOCATED: return "...direct anti-collocation...";
    case REL_ANTIAFFINITY: return "...direct anti-affinity...";
    default: return "...direct isstrartable...";
  }
}

const char* withGroupText(int32_t type) {
  switch (type) {
    case REL_COLLOCATED: return "...collocated with group ";
    case REL_AFFINITY: return "...affinity with group ";
    case REL_ANTICOLLOCATED: return "...anti-collocated with group ";
    case REL_ANTIAFFINITY: return "...anti-affinity with group ";
    default: return "...isstartable with group ";
  }
}

bool sameGroup(const resource_structure* a, const resource_structure* b) {
  // Different records carrying the same name count as one group; a record without a name matches
  // only itself.
  return a == b || (a->name && b->name && std::strcmp(a->name, b->name) == 0);
}

// The state of one top-level derivation: the resources visited so far (never shrinks), the
// scratch set of the membership climbs, and an outer caller's visited list to extend.
struct Walk {
  // The maps and the stack are owned by the DeriveScope (or by its equivalent caller) and shared
  // by all nesting levels of the walk, so they must outlive it.
  BindPtrMap<uint32_t>& visited;
  BindPtrMap<uint32_t>& climbed;
  BindVec<const resource_structure*>& climbStack;
  uint32_t epoch;
  // A copy of the scope's counter: DeriveScope::run has to store it back after the walk.
  uint32_t climbEpoch;
  uint32_t traceLevel;
  // Last cell of the outer visited list, or null when nothing is to be recorded.
  resource_list_structure* listTail;
  int depth;
};

// True when res was visited before in this walk (or cannot be recorded).
bool revisit(Walk& w, resource_structure* res) {
  // Depth is tested first, so a resource refused for depth is not marked and a shorter path may
  // still expand it later in the same walk.
  if (w.depth > kMaxDepth || w.visited.visit(res, w.epoch)) return true;
  if (w.listTail) {
    resource_list_structure* cell = new_rl(res);
    if (!cell) return true;
    w.listTail->next = cell;
    w.listTail = cell;
  }
  return false;
}

// Declared ahead because the derivation steps call it. It keeps its own visited set, so asking
// about membership never marks a resource as visited for the derivation.
int memberOf(Walk& w, const resource_structure* group, const resource_structure* member);

uint32_t derive(Walk& w, resource_structure* res1, resource_structure* res2);

// The depth counts the current nesting only and drops again on return, whereas the visited marks
// stay for the rest of the walk.
uint32_t descend(Walk& w, resource_structure* res1, resource_structure* res2) {
  ++w.depth;
  const uint32_t c = derive(w, res1, res2);
  --w.depth;
  return c;
}

// Relationships from res1 (its rels_out): direct ones to res2, and those through groups.
uint32_t fromRelationships(Walk& w, resource_structure* res1, resource_structure* res2) {
  const bool d = qel_bind::detail(w.traceLevel);
  uint32_t result = 0;
  for (relationship_structure* r = res1->rels_out; r; r = r->next_out) {
    const uint32_t kind = kindOfType(r->reltype);
    // A relationship whose condition does not hold at present contributes nothing, neither
    // directly nor through its group.
    if (!kind || !r->supporting || !relCondOk(r)) continue;
    if (r->supporting == res2) {
      if (d) bindTrace(directText(r->reltype));
      result |= kind | (r->relcond ? uint32_t(CONSTRAINT_OPTIONAL) : 0u);
    }
    // There is no early exit after a direct match: when res2 is itself a group, the walk through
    // it may run as well, and further relationships can still add bits.
    resource_structure* group = r->supporting;
    if (!isGroup(group)) continue;
    if (d) bindTrace("...checking through group ", group->name, "...");
    uint32_t c = descend(w, group, res2);
    // An unconstrained group does not look at its members in derive, so the walk can give 0
    // although res2 is inside. The membership climb covers that case: res1 with Affinity to a
    // plain group holding res2 gets MEMBER here, and the merge makes it AFFINITY.
    if (c == 0 && memberOf(w, group, res2)) c = CONSTRAINT_MEMBER;
    c = merge_constraints(kind, c);
    if (d) bindTrace(withGroupText(r->reltype), group->name, "...");
    result |= c;
  }
  return result;
}

// res1 a constrained group: its members.
uint32_t fromMembers(Walk& w, resource_structure* res1, resource_structure* res2) {
  const bool d = qel_bind::detail(w.traceLevel);
  uint32_t result = 0;
  for (relationship_structure* r = res1->rels_out; r; r = r->next_out) {
    resource_structure* member = r->supporting;
    // Called for a constrained res1 only; the members of a plain group imply nothing about each
    // other's placement.
    if (!isMembership(r->reltype) || !member) continue;
    if (member == res2) {
      result |= groupKinds(res1, d, "...", " member ", res2->name);
    } else if (isGroup(member)) {
      if (d) bindTrace("...checking through member ", member->name, "...");
      // A nested group passes on its own value towards res2, seen through each kind of res1. If
      // the nested group gives COLLOC and res1 is anti-collocated, the result is ANTICOLLOC.
      result |= mergeGroupKinds(res1, descend(w, member, res2), d, "...checked through ", " member ", member->name);
    }
  }
  return result;
}

// The groups that hold res1 (its rels_in memberships).
uint32_t fromSupergroups(Walk& w, resource_structure* res1, resource_structure* res2) {
  const bool d = qel_bind::detail(w.traceLevel);
  uint32_t result = 0;
  for (relationship_structure* r = res1->rels_in; r; r = r->next_in) {
    resource_structure* g = r->dependent;
    if (!isMembership(r->reltype) || !g) continue;
    if (!isConstrained(g)) {
      if (d) bindTrace("...checking through supergroup ", g->name, "...");
      // A plain group adds no kind of its own, so the value from above it is taken over without a
      // merge, including a bare CONSTRAINT_REVISIT.
      result |= descend(w, g, res2);
    } else if (g == res2) {
      result |= groupKinds(g, d, "...member of ", " group ", res2->name);
    } else {
      if (d) bindTrace("...checking through resource ", g->name, "...");
      uint32_t c;
      // Membership is tested before descending. When res2 shares this group, the group's kind is
      // the answer and the group is not marked visited, so another path may still go through it.
      if (memberOf(w, g, res2)) {
        if (d) bindTrace(" ... group member of ", g->name, "...");
        c = firstSharedKind(g);
      } else {
        c = descend(w, g, res2);
      }
      // When res1 is a constrained group, what it gets from above is narrowed by its own kinds: an
      // affinity group inside a collocated group that also holds res2 gets COLLOC from the
      // supergroup and ends with AFFINITY.
      if (isConstrained(res1)) c = mergeGroupKinds(res1, c, d, "...checking shared ", " group ", res1->name);
      result |= c;
    }
  }
  return result;
}

// The is-startable kind has no line of its own here, so a value of that kind alone shows just the
// heading with the two names.
void traceResult(const resource_structure* res1, const resource_structure* res2, uint32_t result) {
  bindTrace("...", res1->name, "->", res2->name, "...");
  if (result == 0) bindTrace("  none...");
  if (result & CONSTRAINT_COLLOC) bindTrace("  collocated...");
  if (result & CONSTRAINT_ANTICOLLOC) bindTrace("  anti-collocated...");
  if (result & CONSTRAINT_AFFINITY) bindTrace("  affinity...");
  if (result & CONSTRAINT_ANTIAFFINITY) bindTrace("  anti-affinity...");
  if (result & CONSTRAINT_OPTIONAL) bindTrace("  optional...");
}

// One step of the recursive walk: it marks res1, then ORs what its relationships, its members and
// its supergroups say about res2. Each resource is expanded at most once in a walk, which ends
// cycles and bounds the work.
uint32_t derive(Walk& w, resource_structure* res1, resource_structure* res2) {
  if (!res1 || !res2) return CONSTRAINT_INVALID;
  const bool d = qel_bind::detail(w.traceLevel);
  if (d) bindTrace("Calculating constraint from ", res1->name, " to ", res2->name, "...");
  // This comes before the test for equality, so a second arrival at res2 gives CONSTRAINT_REVISIT
  // and not COLLOC. A merge turns a bare revisit into 0.
  if (revisit(w, res1)) {
    if (d) bindTrace("...been here before...");
    return CONSTRAINT_REVISIT;
  }
  if (res1 == res2) {
    if (d) bindTrace("...self collocated...");
    return CONSTRAINT_COLLOC;
  }
  // The three steps share the visited set, so their order matters: a resource expanded by an
  // earlier step is a revisit for the later ones. Reordering them can change the derived values.
  uint32_t result = fromRelationships(w, res1, res2);
  if (isConstrained(res1)) result |= fromMembers(w, res1, res2);
  result |= fromSupergroups(w, res1, res2);
  if (d) traceResult(res1, res2, result);
  return result;
}

// The membership climb from `member` over every chain, each group looked at once.
int climb(BindPtrMap<uint32_t>& seen, BindVec<const resource_structure*>& pending, uint32_t epoch,
          const resource_structure* group, const resource_structure* member) {
  // Uses an explicit stack in place of recursion, so long membership chains do not deepen the call
  // stack. Whatever an earlier climb left pending is dropped first.
  pending.clear();
  const resource_structure* at = member;
  for (;;) {
    for (const relationship_structure* r = at->rels_in; r; r = r->next_in) {
      const resource_structure* g = r->dependent;
      if (!isMembership(r->reltype) || !g) continue;
      // The match is tested before the visited mark, so the wanted group is recognised at every
      // membership that leads to it.
      if (sameGroup(g, group)) return 1;
      // A set or stack that cannot grow ends the climb: the derivation stays finite.
      if (seen.visit(g, epoch)) continue;
      if (!pending.push(g)) return 0;
    }
    if (pending.empty()) return 0;
    at = pending.pop();
  }
}

int memberOf(Walk& w, const resource_structure* group, const resource_structure* member) {
  if (!group || !member) return 0;
  // A new epoch makes all marks of earlier climbs stale without clearing the map. When the counter
  // wraps to 0, old marks could equal a new epoch, so the values are reset and counting restarts
  // at 1.
  if (++w.climbEpoch == 0) {
    w.climbed.resetValues();
    w.climbEpoch = 1;
  }
  return climb(w.climbed, w.climbStack, w.climbEpoch, group, member);
}

// --- components ------------------------------------------------------------------------------

bool joinsComponent(int32_t type) { return isPlacement(type) || isMembership(type); }

// Walks the component of `start` (every record reachable over the component's relationships,
// each marked in `seen`) and lists the problem's resources in it in ascending master index.
bool collectComponent(binding_problem_structure* bp, BindPtrMap<uint32_t>& seen,
                      BindVec<resource_structure*>& pending, BindVec<int32_t>& members, resource_structure* start) {
  pending.clear();
  members.clear();
  // Returns false only when memory is refused; a null partner and a record already seen are
  // successes with nothing to do. Marking before pushing puts each record on the stack at most
  // once.
  auto reach = [&](resource_structure* other) {
    if (!other) return true;
    uint32_t* mark = seen.insert(other);
    if (!mark) return false;
    if (*mark) return true;
    *mark = 1;
    return pending.push(other);
  };
  if (!reach(start)) return false;
  while (!pending.empty()) {
    resource_structure* r = pending.pop();
    // Records without an entry in this problem, such as an outside group, are still walked because
    // they can join two resources, but they are not listed as members.
    if (const constraint_table_structure* ct = problem_entry(bp, r); ct && !members.push(ct->master_index)) {
      return false;
    }
    // Both directions are followed because the derivation does so too: rels_out for partners and
    // members, rels_in for supergroups.
    for (relationship_structure* rel = r->rels_out; rel; rel = rel->next_out) {
      if (joinsComponent(rel->reltype) && !reach(rel->supporting)) return false;
    }
    for (relationship_structure* rel = r->rels_in; rel; rel = rel->next_in) {
      if (joinsComponent(rel->reltype) && !reach(rel->dependent)) return false;
    }
  }
  // Sorting makes row positions independent of the order of the walk.
  std::sort(members.begin(), members.end());
  return true;
}

// Frees only the partition. The rows hang on the table entries, and deriveRows replaces them one
// by one.
void releaseComponents(binding_problem_structure* bp) {
  binder_heap_free(bp->comp_start);
  binder_heap_free(bp->comp_member);
  bp->comp_start = nullptr;
  bp->comp_member = nullptr;
  bp->num_comp = 0;
}

bool setupMasterArray(binding_problem_structure* bp) {
  binder_heap_free(bp->mra);
  bp->mra = static_cast<constraint_table_structure**>(
      binder_heap_alloc(std::size_t(bp->num_res) * sizeof(constraint_table_structure*)));
  if (!bp->mra) return false;
  constraint_table_structure* ct = bp->mct;
  // The position in the list becomes the master index. A list shorter than num_res, or an entry
  // without a resource, fails the setup.
  for (int32_t i = 0; i < bp->num_res; ++i, ct = ct->next) {
    if (!ct || !ct->resource) return false;
    bp->mra[i] = ct;
    ct->master_index = i;
  }
  return true;
}

// Working storage kept across many walks, so that deriving a whole component does not build new
// maps for each pair. Epochs tell the walks apart.
struct DeriveScope {
  BindPtrMap<uint32_t> visited;
  BindPtrMap<uint32_t> climbed;
  BindVec<const resource_structure*> climbStack;
  uint32_t epoch = 0;
  uint32_t climbEpoch = 0;

  uint32_t run(resource_structure* res1, resource_structure* res2, uint32_t traceLevel,
               resource_list_structure* listTail = nullptr) {
    // The first walk of a new scope runs under epoch 1, which `constraint` relies on when it marks
    // resources beforehand. On wrap-around the old marks are reset, as in memberOf.
    if (++epoch == 0) {
      visited.resetValues();
      epoch = 1;
    }
    Walk w{visited, climbed, climbStack, epoch, climbEpoch, traceLevel, listTail, 0};
    const uint32_t c = derive(w, res1, res2);
    // Without this the next walk would reuse climb epochs, take groups as already looked at and
    // miss memberships.
    climbEpoch = w.climbEpoch;
    return c;
  }
};


// The rows of component c: every member towards every member, in the component's order.
bool deriveRows(binding_problem_structure* bp, int32_t c) {
  // Needs comp_start[c + 1] and the component's slice of comp_member to be filled in already.
  const int32_t first = bp->comp_start[c];
  const int32_t size = bp->comp_start[c + 1] - first;
  if (qel_bind::detail(bp->traceLevel)) bindTrace("Constraint component ", c + 1, " of ", size, " resource(s)...");
  DeriveScope scope;
  for (int32_t k = 0; k < size; ++k) {
    constraint_table_structure* ct = bp->mra[bp->comp_member[first + k]];
    // Drops the row of an earlier setup before making the new one.
    binder_heap_free(ct->rescon);
    ct->rescon = static_cast<uint32_t*>(binder_heap_alloc(std::size_t(size) * sizeof(uint32_t)));
    if (!ct->rescon) return false;
    // Both directions of a pair are derived, since the value from A to B need not equal that from
    // B to A. A component of 3 takes 9 walks, and its diagonal cells are COLLOC.
    for (int32_t m = 0; m < size; ++m) {
      ct->rescon[m] = scope.run(ct->resource, bp->mra[bp->comp_member[first + m]]->resource, bp->traceLevel);
    }
  }
  return true;
}

}  // namespace

int setup_constraints(binding_problem_structure* bp) {
  if (!bp || bp->num_res < 0 || !setupMasterArray(bp)) return 0;
  releaseComponents(bp);
  const int32_t n = bp->num_res;
  // One more slot than resources, because component c spans comp_start[c] up to comp_start[c + 1];
  // the zero fill supplies the first start. If resources 0 and 2 are joined and 1 stands alone,
  // comp_start begins 0, 2, 3 and comp_member is 0, 2, 1.
  bp->comp_start = static_cast<int32_t*>(binder_heap_calloc(std::size_t(n) + 1, sizeof(int32_t)));
  bp->comp_member = static_cast<int32_t*>(binder_heap_alloc(std::size_t(n) * sizeof(int32_t)));
  if (!bp->comp_start || !bp->comp_member) return 0;
  // Components are numbered in the order of their first resource by master index; each one's
  // rows are derived as soon as it is found, while its records are at hand.
  BindPtrMap<uint32_t> seen;
  BindVec<resource_structure*> pending;
  BindVec<int32_t> members;
  int32_t offset = 0;
  for (int32_t i = 0; i < n; ++i) {
    resource_structure* r = bp->mra[i]->resource;
    // `seen` lasts over all components, so a resource reached from an earlier one is not collected
    // twice.
    if (seen.find(r)) continue;
    if (!collectComponent(bp, seen, pending, members, r)) return 0;
    const int32_t c = bp->num_comp++;
    for (uint32_t k = 0; k < members.size(); ++k) {
      constraint_table_structure* ct = bp->mra[members[k]];
      bp->comp_member[offset + int32_t(k)] = members[k];
      ct->component = c;
      ct->comp_pos = int32_t(k);
    }
    offset += int32_t(members.size());
    bp->comp_start[c + 1] = offset;
    if (!deriveRows(bp, c)) return 0;
  }
  // The total falls short when a listed resource was reached but problem_entry found no entry for
  // it.
  return offset == n ? 1 : 0;  // every resource of the list is an entry of this problem
}

uint32_t constraint(resource_structure* res1, resource_structure* res2, resource_list_structure* rl,
                    uint32_t traceLevel) {
  DeriveScope scope;
  resource_list_structure* tail = rl;
  for (resource_list_structure* c = rl; c; c = c->next) {
    // Marks the resources of the outer walk so that run treats them as visited. If res1 is among
    // them, the result is CONSTRAINT_REVISIT.
    scope.visited.visit(c->resource, 1);  // the epoch of the walk below
    tail = c;
  }
  return scope.run(res1, res2, traceLevel, tail);
}

uint32_t merge_constraints(uint32_t con1, uint32_t con2) {
  // Only a bare revisit counts as nothing; combined with other kinds, those kinds are still merged
  // below.
  if (con2 == 0 || con2 == CONSTRAINT_REVISIT) return 0;
  if (con2 == CONSTRAINT_MEMBER) return con1;
  // The optional mark survives only along with a kind that passes: ANTIAFFINITY over AFFINITY with
  // OPTIONAL gives ANTIAFFINITY with OPTIONAL, while OPTIONAL alone gives 0.
  const uint32_t opt = con2 & CONSTRAINT_OPTIONAL;
  uint32_t result = 0;
  auto add = [&](uint32_t bits, uint32_t value) {
    if (con2 & bits) result |= value | opt;
  };
  // con1 must be exactly one kind; a combination or an added OPTIONAL bit reaches the default and
  // gives 0. Kinds of con2 that a case does not name are dropped, so COLLOC over ANTICOLLOC gives
  // 0.
  switch (con1) {
    case CONSTRAINT_COLLOC:
      add(CONSTRAINT_COLLOC, CONSTRAINT_COLLOC);
      add(CONSTRAINT_AFFINITY, CONSTRAINT_AFFINITY);
      add(CONSTRAINT_ISSTARTABLE, CONSTRAINT_ISSTARTABLE);
      break;
    case CONSTRAINT_ANTICOLLOC:
      add(CONSTRAINT_COLLOC | CONSTRAINT_ANTICOLLOC, CONSTRAINT_ANTICOLLOC);
      add(CONSTRAINT_AFFINITY | CONSTRAINT_ANTIAFFINITY, CONSTRAINT_ANTIAFFINITY);
      break;
    case CONSTRAINT_ISSTARTABLE:
      add(CONSTRAINT_COLLOC, CONSTRAINT_ISSTARTABLE);
      break;
    case CONSTRAINT_AFFINITY:
      add(CONSTRAINT_COLLOC | CONSTRAINT_AFFINITY, CONSTRAINT_AFFINITY);
      break;
    case CONSTRAINT_ANTIAFFINITY:
      add(CONSTRAINT_COLLOC | CONSTRAINT_ANTICOLLOC | CONSTRAINT_AFFINITY | CONSTRAINT_ANTIAFFINITY,
          CONSTRAINT_ANTIAFFINITY);
      break;
    default:
      break;
  }
  return result;
}

int relCondOk(const relationship_structure* r) {
  if (!r || !r->supporting || !r->dependent) return 0;
  if (r->relcond == COND_NONE) return 1;
  // Every conditional relationship needs a dependent that is down; for one already up, the
  // condition fails whatever the supporting side's state.
  if (!(r->dependent->observed_status & OBS_DOWNLIKE)) return 0;
  const uint32_t s = r->supporting->observed_status;
  // The online and down tests use separate bits, so a supporting resource with neither set
  // satisfies both IFNOTONLINE and IFNOTOFFLINE. COND_IFPOSSIBLE and unknown codes end in the
  // default and do not hold.
  switch (r->relcond) {
    case COND_IFONLINE: return (s & OBS_ONLINE) != 0;
    case COND_IFNOTONLINE: return (s & OBS_ONLINE) == 0;
    case COND_IFOFFLINE: return (s & OBS_DOWNLIKE) != 0;
    case COND_IFNOTOFFLINE: return (s & OBS_DOWNLIKE) == 0;
    default: return 0;
  }
}

int isGroupMember(const resource_structure* group, const resource_structure* member) {
  if (!group || !member) return 0;
  BindPtrMap<uint32_t> seen;
  BindVec<const resource_structure*> pending;
  // The map is new for this call, so the fixed epoch 1 cannot meet older marks.
  return climb(seen, pending, 1, group, member);
}

uint32_t* rescon_cell(const binding_problem_structure* bp, int32_t i, int32_t j) {
  if (!bp || !bp->mra || i < 0 || j < 0 || i >= bp->num_res || j >= bp->num_res) return nullptr;
  const constraint_table_structure* a = bp->mra[i];
  const constraint_table_structure* b = bp->mra[j];
  if (!a->rescon || a->component != b->component) return nullptr;
  // Rows are indexed by position in the component, not by master index. With 0 and 2 in one
  // component, the value from 0 to 2 is in cell 1 of row 0. The opposite direction has its own
  // cell in the other row, so changing one leaves the other as it was.
  return &a->rescon[b->comp_pos];
}

uint32_t get_rescon(const binding_problem_structure* bp, int32_t i, int32_t j) {
  const uint32_t* cell = rescon_cell(bp, i, j);
  // A 0 does not tell "no constraint" from "different components"; use rescon_cell where that
  // matters.
  return cell ? *cell : 0;
}

int32_t rescon_length(const binding_problem_structure* bp, const constraint_table_structure* ct) {
  if (!bp || !ct || !bp->comp_start || ct->component < 0 || ct->component >= bp->num_comp) return 0;
  return bp->comp_start[ct->component + 1] - bp->comp_start[ct->component];
}

int32_t rescon_index(const binding_problem_structure* bp, const constraint_table_structure* ct, int32_t k) {
  // The length is 0 for null arguments and for entries without a component, so this test also
  // guards the accesses below it.
  if (k < 0 || k >= rescon_length(bp, ct)) return -1;
  return bp->comp_member[bp->comp_start[ct->component] + k];
}
