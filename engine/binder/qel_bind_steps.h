// The two decision steps of a solving pass and backtracking. decide_online binds every
// single-instance resource where it is online or already bound; decide_offline binds the
// constraint subgroups in ascending number and, when one cannot be bound, backtracks: the binds
// of the latest decision become bad choices of the same number and binding resumes at the
// subgroup of the last of them; a latest decision that holds only bad choices is cleared and the
// one before it is tried; a decision on an online, required or prebound option cannot be taken
// back, and then every decision is cleared and the step fails.
// Results: 2 success, 3 failure (the solve loop relaxes), 1 internal error.
// Threads: as the binder (one binding run at a time).
#pragma once

#include "engine/binder/qel_bind_records.h"

int decide_online(binding_problem_structure* bp);
int decide_offline(binding_problem_structure* bp);
// The constraint subgroup at which binding resumes, -1 when backtracking gives up, 0 for a null
// problem.
int32_t backtrack(binding_problem_structure* bp);
