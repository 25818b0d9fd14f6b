// The indexes of a problem's resource and group lists.
#include "engine/binder/qel_bind_index.h"

#include <new>

#include "engine/binder/qel_bind_ptrmap.h"

struct bind_problem_index {
  struct Entry {
    constraint_table_structure* ct;
    constraint_table_structure* prev;
  };
  BindPtrMap<Entry> entries;
  BindPtrMap<int32_t> groups;
  constraint_table_structure* tail = nullptr;
};

namespace {

bind_problem_index* destroyIndex(bind_problem_index* index) {
  index->~bind_problem_index();
  binder_heap_free(index);
  return nullptr;
}

bind_problem_index* makeIndex(binding_problem_structure* bp) {
  void* p = binder_heap_alloc(sizeof(bind_problem_index));
  if (!p) return nullptr;
  auto* index = new (p) bind_problem_index;
  constraint_table_structure* prev = nullptr;
  for (constraint_table_structure* ct = bp->mct; ct; prev = ct, ct = ct->next) {
    if (!ct->resource || index->entries.find(ct->resource)) continue;
    bind_problem_index::Entry* e = index->entries.insert(ct->resource);
    if (!e) return destroyIndex(index);
    *e = {ct, prev};
  }
  index->tail = prev;
  for (group_data_structure* gd = bp->groups; gd; gd = gd->next) {
    if (!gd->group) continue;
    int32_t* n = index->groups.insert(gd->group);
    if (!n) return destroyIndex(index);
    ++*n;
  }
  return index;
}

bind_problem_index* indexOf(binding_problem_structure* bp) {
  if (!bp->index) bp->index = makeIndex(bp);
  return bp->index;
}

constraint_table_structure* lastEntry(binding_problem_structure* bp, constraint_table_structure* hint) {
  constraint_table_structure* ct = hint ? hint : bp->mct;
  while (ct && ct->next) ct = ct->next;
  return ct;
}

constraint_table_structure* predecessor(binding_problem_structure* bp, constraint_table_structure* ct) {
  constraint_table_structure* prev = nullptr;
  for (constraint_table_structure* c = bp->mct; c && c != ct; c = c->next) prev = c;
  return prev;
}

}  // namespace

constraint_table_structure* problem_entry(binding_problem_structure* bp, const resource_structure* res) {
  if (!bp || !res) return nullptr;
  bind_problem_index* index = indexOf(bp);
  if (!index) {
    for (constraint_table_structure* ct = bp->mct; ct; ct = ct->next) {
      if (ct->resource == res) return ct;
    }
    return nullptr;
  }
  const bind_problem_index::Entry* e = index->entries.find(res);
  return e && e->ct->resource == res ? e->ct : nullptr;
}

int problem_append_entry(binding_problem_structure* bp, constraint_table_structure* ct) {
  bind_problem_index* index = indexOf(bp);
  if (!index) return 0;
  bind_problem_index::Entry* e = index->entries.insert(ct->resource);
  if (!e) return 0;
  constraint_table_structure* tail = lastEntry(bp, index->tail);
  *e = {ct, tail};
  ct->next = nullptr;
  if (tail) {
    tail->next = ct;
  } else {
    bp->mct = ct;
  }
  index->tail = ct;
  return 1;
}

constraint_table_structure* problem_unlink_entry(binding_problem_structure* bp, const resource_structure* res) {
  constraint_table_structure* ct = problem_entry(bp, res);
  if (!ct) return nullptr;
  bind_problem_index* index = bp->index;
  constraint_table_structure* prev = nullptr;
  if (const bind_problem_index::Entry* e = index ? index->entries.find(res) : nullptr) prev = e->prev;
  if (prev ? prev->next != ct : bp->mct != ct) prev = predecessor(bp, ct);
  constraint_table_structure* next = ct->next;
  if (prev) {
    prev->next = next;
  } else {
    bp->mct = next;
  }
  if (index) {
    if (next && next->resource) {
      if (bind_problem_index::Entry* n = index->entries.find(next->resource)) n->prev = prev;
    }
    if (index->tail == ct) index->tail = prev;
    index->entries.erase(res);
  }
  ct->next = nullptr;
  return ct;
}

int problem_push_group(binding_problem_structure* bp, group_data_structure* gd) {
  bind_problem_index* index = indexOf(bp);
  int32_t* n = index ? index->groups.insert(gd->group) : nullptr;
  if (!n) return 0;
  ++*n;
  gd->next = bp->groups;
  bp->groups = gd;
  return 1;
}

int32_t problem_group_count(binding_problem_structure* bp, const resource_structure* group) {
  if (!bp || !group) return 0;
  bind_problem_index* index = indexOf(bp);
  if (!index) {
    int32_t n = 0;
    for (group_data_structure* gd = bp->groups; gd; gd = gd->next) n += gd->group == group;
    return n;
  }
  const int32_t* n = index->groups.find(group);
  return n ? *n : 0;
}

void problem_forget_group(binding_problem_structure* bp, const resource_structure* group) {
  if (!bp || !bp->index) return;
  int32_t* n = bp->index->groups.find(group);
  if (n && --*n <= 0) bp->index->groups.erase(group);
}

void free_problem_index(binding_problem_structure* bp) {
  if (!bp || !bp->index) return;
  bp->index = destroyIndex(bp->index);
}
