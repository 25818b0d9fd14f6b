// Binding one constraint subgroup. A collocated subgroup (numbered below num_ccsg) agrees on one
// location, by the candidate locations its members share and the votes of its ordered members,
// and binds every member there under one decision number. Any other subgroup binds its members
// one by one: single-instance resources one option each, multiple resources `instances` options
// (and every further required or requested one).
// Results: 2 bound, 3 cannot be bound (the caller backtracks), 1 internal failure.
// Threads: as the binder (one binding run at a time).
#pragma once

#include "engine/binder/qel_bind_records.h"

int bind_collocated(binding_problem_structure* bp, int32_t csg);
int bind_anti_collocated(binding_problem_structure* bp, int32_t csg);
// A refused option becomes a bad choice with its own number and the next preferred one is tried.
int bind_unique_resource(binding_problem_structure* bp, option_table_structure* ot);
int bind_multiple_resource(binding_problem_structure* bp, option_table_structure* ot);

// The constraint subgroup of the table's resource (0 when the table is not of this problem).
int32_t table_subgroup(const binding_problem_structure* bp, const option_table_structure* ot);
