// Binding and constraint subgroups: two partitions of a problem's resources built from the
// constraint rows. Binding subgroups (bind_subgroup, num_bsg) hold resources that influence each
// other's placement at all; each is solved on its own, in ascending number, sorted so that
// subgroups holding the supporting sides of "bind/" ordering relationships come first.
// Constraint subgroups (const_subgroup, num_ccsg, num_csg) hold resources that must or should
// share a node (collocation subgroups, numbered from 1), then those tied by anti-collocation.
//
// set_bind_subgroups, sort_bind_subgroups and set_const_subgroups give every number the
// pairwise loops over all resources would give, visiting only the non-zero pairs (inside the
// constraint components, i ascending, then j ascending) and moving whole subgroups through
// per-subgroup member lists. The other functions are the single steps, each on the whole problem.
// Threads: as the binder (one binding run at a time).
#pragma once

#include "engine/binder/qel_bind_records.h"

// Needs the rows (setup_constraints). 0 when memory runs out.
int set_bind_subgroups(binding_problem_structure* bp);
// Gives the bind/HasMember members (fixed, floating, equivalency, concurrent) of the group and
// of its HasMember subgroups, each group once, the binding subgroup bg.
int prime_bind_subgroup(binding_problem_structure* bp, resource_structure* group, int32_t bg);
// Every resource in the binding subgroup of master index sac_ moves to that of master index new_.
void merge_bind_subgroups(binding_problem_structure* bp, int32_t new_, int32_t sac_);
// Orders the subgroups so that supporting sides of bind/ ordering relationships come first;
// a circular dependency combines the two subgroups. 0 when memory runs out.
int sort_bind_subgroups(binding_problem_structure* bp);
int swap_bind_subgroups(binding_problem_structure* bp, int32_t one, int32_t two);
// Folds subgroup sac into base; every higher number moves one down; num_bsg drops by one.
int combine_bind_subgroups(binding_problem_structure* bp, int32_t base, int32_t sac);
int set_const_subgroups(binding_problem_structure* bp);
// Every resource with the constraint subgroup of master index sac_ takes that of new_.
void merge_const_subgroups(binding_problem_structure* bp, int32_t new_, int32_t sac_);
