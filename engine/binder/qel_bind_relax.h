// Relaxation: when a pass ends without a solution, or a table without options is found before
// the search, the problem gives something up, by levels kept in the problem (`relax`): 0 the
// affinity and anti-affinity constraints, 1 what is not desired online, 2 low-priority members
// and groups (again and again); 3 nothing is left. Each call goes on where the last one stopped.
// A technique that reports success without changing the problem (no table, group or constraint
// bit gone, no mark set, no priority raised) counts as no relaxation, so that the solve loop
// always ends; the priority raises of one discard_groups call are bounded by its groups.
// Threads: as the binder (one binding run at a time).
#pragma once

#include "engine/binder/qel_bind_records.h"

bool relax(binding_problem_structure* bp, int discard_null_elements);
bool relax_affinities(binding_problem_structure* bp);
bool discard_offline(binding_problem_structure* bp, int discard_null_elements);
bool discard_groups(binding_problem_structure* bp, int discard_null_elements);
