// The indexes of a problem's resource and group lists.
#include "engine/binder/qel_bind_index.h"

#include <new>

#include "engine/binder/qel_bind_ptrmap.h"

// Answers whether a resource or group is in a problem, using the resource's own `ct` first and
// per-problem maps second. When a resource of problem M is also added to problem S, M's entry goes
// into M's overflow map and `ct` moves to S's entry; a lookup in M then fails on `ct` and succeeds
// in the map. The index is created by the first call that has to store something, so lookups treat
// a missing one as empty.
struct bind_problem_index {
  BindPtrMap<constraint_table_structure*> overflow;  // entries the resources' ct no longer name
  BindPtrMap<int32_t> groups;
};

namespace {

bind_problem_index* indexOf(binding_problem_structure* bp) {
  if (bp->index) return bp->index;
  void* p = binder_heap_alloc(sizeof(bind_problem_index));
  // The heap returns raw bytes, so the maps are constructed in place; after a refusal the pointer
  // stays null and the next call tries again.
  bp->index = p ? new (p) bind_problem_index : nullptr;
  return bp->index;
}

bool ownedEntry(const constraint_table_structure* ct, const binding_problem_structure* bp,
                const resource_structure* res) {
  // Both tests are needed: `ct` may name another problem's entry, and an entry blanked by free_ct
  // has no owner, so a leftover pointer to it does not match.
  return ct && ct->owner == bp && ct->resource == res;
}

}  // namespace

constraint_table_structure* problem_entry(binding_problem_structure* bp, const resource_structure* res) {
  if (!bp || !res) return nullptr;
  if (ownedEntry(res->ct, bp, res)) return res->ct;
  if (!bp->index || !bp->index->overflow.size()) return nullptr;
  constraint_table_structure* const* ct = bp->index->overflow.find(res);
  return ct && ownedEntry(*ct, bp, res) ? *ct : nullptr;
}

int problem_append_entry(binding_problem_structure* bp, constraint_table_structure* ct) {
  resource_structure* res = ct->resource;
  constraint_table_structure* other = res->ct;
  // Done before any link changes, so that running out of memory leaves both problems' lists as
  // they were.
  if (other && other->owner && other->owner != bp && other->resource == res) {
    // Still in another problem: that problem keeps finding it through its own index.
    bind_problem_index* index = indexOf(other->owner);
    constraint_table_structure** slot = index ? index->overflow.insert(res) : nullptr;
    if (!slot) return 0;
    *slot = other;
  }
  constraint_table_structure* tail = bp->mct_tail;
  // The stored tail is used only if it ends a list of this problem; a null tail is right only for
  // an empty list.
  if (tail ? tail->next != nullptr || tail->owner != bp : bp->mct != nullptr) {
    tail = bp->mct;  // the list changed behind the index's back: find its end
    while (tail && tail->next) tail = tail->next;
  }
  ct->owner = bp;
  ct->prev = tail;
  ct->next = nullptr;
  if (tail) {
    tail->next = ct;
  } else {
    bp->mct = ct;
  }
  bp->mct_tail = ct;
  res->ct = ct;
  return 1;
}

constraint_table_structure* problem_unlink_entry(binding_problem_structure* bp, resource_structure* res) {
  constraint_table_structure* ct = problem_entry(bp, res);
  if (!ct) return nullptr;
  constraint_table_structure* prev = ct->prev;
  // `prev` is believed only if that neighbour, or the list head when it is null, really points to
  // this entry.
  if (prev ? prev->next != ct : bp->mct != ct) {
    prev = nullptr;  // a stale link: the predecessor from the list itself
    for (constraint_table_structure* c = bp->mct; c && c != ct; c = c->next) prev = c;
  }
  constraint_table_structure* next = ct->next;
  if (prev) {
    prev->next = next;
  } else {
    bp->mct = next;
  }
  if (next) {
    next->prev = prev;
  } else {
    bp->mct_tail = prev;
  }
  if (bp->index && bp->index->overflow.size()) bp->index->overflow.erase(res);
  // `ct` may already name the entry in another problem, which must stay reachable.
  if (res->ct == ct) res->ct = nullptr;
  ct->next = ct->prev = nullptr;
  ct->owner = nullptr;
  return ct;
}

int problem_push_group(binding_problem_structure* bp, group_data_structure* gd) {
  bind_problem_index* index = indexOf(bp);
  // The counter is obtained before the list changes, so a refusal leaves `groups` untouched.
  int32_t* n = index ? index->groups.insert(gd->group) : nullptr;
  if (!n) return 0;
  ++*n;
  gd->next = bp->groups;
  bp->groups = gd;
  return 1;
}

int32_t problem_group_count(binding_problem_structure* bp, const resource_structure* group) {
  if (!bp || !group || !bp->index) return 0;
  const int32_t* n = bp->index->groups.find(group);
  return n ? *n : 0;
}

void problem_forget_group(binding_problem_structure* bp, const resource_structure* group) {
  if (!bp || !bp->index) return;
  int32_t* n = bp->index->groups.find(group);
  // A group pushed twice has count 2: the first call leaves 1, the second removes the key. The
  // group list itself is not touched here.
  if (n && --*n <= 0) bp->index->groups.erase(group);
}

void free_problem_index(binding_problem_structure* bp) {
  if (!bp || !bp->index) return;
  // Placement new needs an explicit destructor call before the bytes go back to the heap.
  bp->index->~bind_problem_index();
  binder_heap_free(bp->index);
  bp->index = nullptr;
}
