// Discarding: giving up parts of a problem that cannot be solved as it stands. A resource is
// discarded by moving its option table from `opt` to `discard` and clearing its constraints, a
// group by discarding its members and nested groups; the cascade goes on to orphans, supporting
// resources that only discarded resources still need. NATURE_DISCARDED marks what is gone and is
// never cleared within a problem. With the null-element flag resources required online are
// dropped too.
// Threads: as the binder (one binding run at a time).
#pragma once

#include "engine/binder/qel_bind_ptrmap.h"
#include "engine/binder/qel_bind_records.h"
#include "engine/binder/qel_bind_util.h"

// True when the table was discarded, or when its resource cannot be (uncontrollable, online, no
// selector: left as it is); false for a null argument or a resource already discarded.
bool discard_option(binding_problem_structure* bp, option_table_structure* ot, int discard_null_elements);
// Always true.
bool discard_orphans(binding_problem_structure* bp, resource_structure* res, int discard_null_elements);
bool discard_group(binding_problem_structure* bp, resource_structure* group, int discard_null_elements);
// Case 0 drops failed excluded members, case 1 also every member that is not up, case 2 every
// non-mandatory member. True when a discard_option call returned true.
bool discard_non_mandatory(binding_problem_structure* bp, group_data_structure* group, unsigned int _case,
                           int discard_null_elements);
// Without the flag: true when an open table has no options. With it: discards every open table
// that can be discarded and returns false.
bool null_elements(binding_problem_structure* bp, int discard_null_elements);

namespace qel_bind {

// Calls fn for every entry of the list as it stands when the walk starts, in list order, as long
// as the entry is still `open`: a cascade that discards entries further down the list does not
// divert the walk into the discarded ones. fn returns false to stop.
template <class T, class Open, class F>
void forEachStillOpen(T* first, Open open, F fn) {
  BindVec<T*> entries;
  for (T* e = first; e; e = e->next) {
    if (!entries.push(e)) break;
  }
  for (T* e : entries) {
    if (open(e) && !fn(e)) return;
  }
}

// The open option tables, and the active group entries.
template <class F>
void forEachOpenTable(binding_problem_structure* bp, F fn) {
  forEachStillOpen(bp->opt, [bp](const option_table_structure* ot) { return ot->owner == bp; }, fn);
}
template <class F>
void forEachActiveGroup(binding_problem_structure* bp, F fn) {
  forEachStillOpen(bp->groups, [](const group_data_structure* gd) { return gd->group && !isDiscarded(gd->group); },
                   [&](group_data_structure* gd) {
                     fn(gd);
                     return true;
                   });
}

}  // namespace qel_bind
