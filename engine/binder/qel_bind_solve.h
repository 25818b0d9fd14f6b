// The control of the binder: binder_resolve solves a discovered problem, as one sub-problem per
// binding subgroup (in ascending number) or in place when there is only one; solve builds the
// options, removes hopeless elements by relaxation, then loops over the online step, the
// constraint subgroups, arc consistency and the offline step until the problem is solved or no
// relaxation is left, and writes the result with actualize. Sub-problems share the master's
// resource records; their relationships to create and their open option tables are merged into
// the master. The resources and groups of each subgroup are found through indexes made once
// (with the detail trace bit the groups are found by the scan the detail lines describe).
// Threads: as the binder (one binding run at a time).
#pragma once

#include "engine/binder/qel_bind_records.h"

// True when every (sub-)problem was solved; false for a null problem.
bool binder_resolve(binding_problem_structure* bp);
// True when the problem counts as solved; false for a null problem.
bool solve(binding_problem_structure* bp);
