// Which resource has which entry in a problem's `mct`, and how often each group stands in its
// `groups`, answered without a search. A resource's `ct` points to its entry in the problem it
// was added to last; each entry knows its problem (`owner`) and its predecessor (`prev`), so an
// entry is found and unlinked in O(1). Sub-problems share the resource records of their master:
// when a resource already in one problem is added to another, its entry in the first problem is
// kept in that problem's index (an overflow map) before `ct` moves on. The group counts live in
// the same index, made on first use and released with the problem.
// Threads: as the binder (one binding run at a time).
// Invariants: while mct changes only through these functions, a resource is in a problem exactly
// when its `ct` is an entry owned by that problem holding it, or the problem's overflow map has
// it.
#pragma once

#include "engine/binder/qel_bind_records.h"

// The entry of the resource in the problem's mct, or null.
constraint_table_structure* problem_entry(binding_problem_structure* bp, const resource_structure* res);
// Appends the entry (of a resource not in the problem) at the end of mct and points the
// resource's `ct` to it; 0 (nothing changed) when memory is exhausted.
int problem_append_entry(binding_problem_structure* bp, constraint_table_structure* ct);
// Unlinks the resource's entry from mct and returns it (its links cleared), or null; the
// resource's `ct` is cleared when it pointed to that entry.
constraint_table_structure* problem_unlink_entry(binding_problem_structure* bp, resource_structure* res);
// Puts the group entry at the front of `groups`; 0 (nothing changed) when memory is exhausted.
int problem_push_group(binding_problem_structure* bp, group_data_structure* gd);
// How many entries of `groups` hold the group.
int32_t problem_group_count(binding_problem_structure* bp, const resource_structure* group);
// To be called when an entry holding the group leaves `groups` by other means (discarding).
void problem_forget_group(binding_problem_structure* bp, const resource_structure* group);
void free_problem_index(binding_problem_structure* bp);
