// Problem discovery: turns the problem builder's resource table into a binding problem. It
// lists the table's resources, closes the list over the relationships that tie resources
// together for placement, takes nodes, groups and selectable fixed resources out (groups go to
// the problem's group list, with every group that encloses them), and has the constraint rows
// and the binding subgroups worked out. The list operations serve sub-problems too.
// Threads: as the binder (one binding run at a time).
// Invariants: the resource list and the group list are changed through these functions only
// (see qel_bind_index.h), so that membership is answered without a search.
#pragma once

#include "engine/binder/qel_bind_records.h"

// The problem of the table's resources, or null: no entries, every entry culled, memory
// exhausted, or constraints or subgroups could not be set up. A banner line naming the binder's
// build is recorded first, at every trace level.
binding_problem_structure* binder_discovery(resource_structure* table, int count, unsigned traceLevel,
                                            bool newBinder);
// Appends the resource to the problem's list (1, also when it is there already); 0 for a null
// resource or when memory is exhausted.
int addRes(binding_problem_structure* bp, resource_structure* res);
// Takes the resource out of the list (1, also when it was not in it); 0 for a null resource.
int removeRes(binding_problem_structure* bp, resource_structure* res);
// Closes the list over HasMember, the bind/ forms, Collocated, Affinity, AntiCollocated,
// AntiAffinity, IsStartable and Select, both ways (relationships with a missing side are
// skipped). 0 when memory is exhausted.
int expand_list(binding_problem_structure* bp);
// Takes nodes, groups (recorded with addGroup) and fixed resources that are only Select targets
// out of the list. Always 1.
int cullRes(binding_problem_structure* bp);
// Records the group, and every group that encloses it not recorded yet, at the front of the
// group list. 0 for a null problem or group, or when memory is exhausted.
int addGroup(binding_problem_structure* bp, resource_structure* group);
// 1 when the group stands in the problem's group list.
int hasGroup(binding_problem_structure* bp, resource_structure* group);
