// The indexes of a problem's two lists: which resource has which entry in `mct` (and the entry
// before it, so that an entry leaves the list without a search), the list's last entry, and how
// often each group stands in `groups`. A resource's own `ct` cannot serve: sub-problems share the
// resource records of their master. Made on first use from the lists as they stand; released
// with the problem.
// Threads: as the binder (one binding run at a time).
// Invariants: while the lists change only through these functions the index matches them; an
// entry or predecessor found stale is looked up in the list itself.
#pragma once

#include "engine/binder/qel_bind_records.h"

// The entry of the resource in the problem's mct, or null.
constraint_table_structure* problem_entry(binding_problem_structure* bp, const resource_structure* res);
// Appends the entry at the end of mct; 0 (nothing changed) when the index cannot grow.
int problem_append_entry(binding_problem_structure* bp, constraint_table_structure* ct);
// Unlinks the resource's entry from mct and returns it (its next cleared), or null.
constraint_table_structure* problem_unlink_entry(binding_problem_structure* bp, const resource_structure* res);
// Puts the group entry at the front of `groups`; 0 (nothing changed) when the index cannot grow.
int problem_push_group(binding_problem_structure* bp, group_data_structure* gd);
// How many entries of `groups` hold the group.
int32_t problem_group_count(binding_problem_structure* bp, const resource_structure* group);
// To be called when an entry holding the group leaves `groups` by other means (discarding).
void problem_forget_group(binding_problem_structure* bp, const resource_structure* group);
void free_problem_index(binding_problem_structure* bp);
