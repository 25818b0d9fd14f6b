// Options and contributions. An option is one possible placement: the resource that would be
// started and the node it would run on. Every resource of a problem gets an option table by its
// nature (fixed: itself; floating, equivalency, concurrent: its Select targets); candidates that
// cannot be used are marked Unbindable with the reason. Each option has a row of contributions,
// one word per resource of the problem (by master index): the option bits that resource put on
// it. `option_state` is the union of the words (plus OPTION_AC3_BLOCKED where arc consistency
// set it, and, after a reset, the flags of the previous pass until the option's next removal).
// Threads: as the binder (one binding run at a time).
#pragma once

#include "engine/binder/qel_bind_records.h"

// The option tables of every resource of the problem (opt ends in descending master index).
// 0 for exhausted memory, a missing resource or a fixed resource without relationships.
int build_options(binding_problem_structure* bp);
int add_options_fixed(binding_problem_structure* bp, int32_t index);
int add_options_floating(binding_problem_structure* bp, int32_t index);
int add_options_equiv(binding_problem_structure* bp, int32_t index);
int add_options_concur(binding_problem_structure* bp, int32_t index);
// Puts the option (res, loc) at the front of the table. 0 for a null table or resource, or when
// memory is exhausted.
int addOption(option_table_structure* ot, resource_structure* res, resource_structure* loc);
// Marks a resource that can have no option Unbindable and traces the first reason that applies.
void mark_res_unbindable(resource_structure* res);

// Gives every option its contributions row (optcondata, from the binder's heap). 1, also when
// no table holds an option (nothing is allocated then); 0 when the heap refuses.
int setup_contributions(binding_problem_structure* bp);
// Empties every row and contributes each option's state bits on behalf of its table's resource;
// clears the tables' constraint subgroups and the problem's counts. Starts a new contribution
// pass (`pass`). Always 1.
int reset_contributions(binding_problem_structure* bp);

// Adds the flags to the word of resource `index`, and to option_state; an option that becomes
// forbidden lowers its table's open_options. 0 for a null table or option, or an index outside
// the problem.
int set_contribution(binding_problem_structure* bp, option_table_structure* ot, option_structure* od, int32_t index,
                     uint32_t cont);
// Removes the flags from that word and recomputes option_state as the union of the words; an
// option that stops being forbidden raises open_options. 0 as set_contribution.
int remove_contribution(binding_problem_structure* bp, option_table_structure* ot, option_structure* od,
                        int32_t index, uint32_t cont);
