// Option preference and location voting: which option of a table the search takes next, and
// which candidate location the members of a collocated constraint subgroup vote for. With an
// ordered selection policy the constituents are ranked by their Select order (or, under a
// failback equivalency the selector depends on, by that equivalency's member order); otherwise
// one eligible option is drawn at random. A required or requested eligible option always wins
// first. The draws go through one function pointer (the C library's generator by default), so
// that tests script them.
// Threads: as the binder (one binding run at a time).
#pragma once

#include "engine/binder/qel_bind_records.h"

// Selection-policy bits of `selPol`.
enum : uint32_t {
  SELPOL_ORDERED = 0x1,
  SELPOL_FAILBACK = 0x2,
  SELPOL_HOTSTANDBY = 0x4,
  SELPOL_UNCONTROLLABLE = 0x10,
  SELPOL_WORKLOAD = 0x20,
  SELPOL_EXTERNAL = 0x40
};

// The generator of the binder's random choices; returns the previous one. Null restores the
// default.
using BinderRandFunc = int (*)();
BinderRandFunc set_binder_rand(BinderRandFunc f);
int binder_rand();

// True when the option may be taken for the location filter `loc` (null: any location).
bool option_eligible(const option_structure* od, const resource_structure* loc);

// The option to take next, or null: the ordered strategy when the table resource's policy is
// ordered and it ranks something, else the random one.
option_structure* preferred_option(binding_problem_structure* bp, option_table_structure* ot, resource_structure* loc);
option_structure* pref_ordered_option(binding_problem_structure* bp, option_table_structure* ot,
                                      resource_structure* loc);
option_structure* pref_any_option(binding_problem_structure* bp, option_table_structure* ot, resource_structure* loc);

// Votes of the ordered members of constraint subgroup csg for the candidate locations. 0 for a
// bad argument (csg outside 1 .. num_csg - 1) or a failed member vote, else 1.
int vote_for_locations(binding_problem_structure* bp, resource_list_structure* loclist, int32_t csg);
// One member's vote: 1 when done (also without a vote), 0 for a missing argument.
int vote_ordered_location(binding_problem_structure* bp, option_table_structure* ot, resource_list_structure* loclist,
                          uint32_t selPol);
