// Selection along relationships: when the binder follows a relationship whose partner is a
// selector (a floating resource, an equivalency or a concurrent resource), these lookups give
// the constituent the decisions so far have chosen for it (its option carrying
// OPTION_BIND_HERE). A selector outside the current sub-problem is found among the option
// tables of the sub-problems solved before, through the selector's own `option` (a table that
// names its problem in `owner`), not by a walk over the master's tables.
// Threads: as the binder (one binding run at a time). Pure lookups: they change no record.
#pragma once

#include "engine/binder/qel_bind_records.h"

// The constituent of the selector's first bound option, or null (also when any argument is
// null; `res` and `od1` are only checked for presence).
resource_structure* single_select(binding_problem_structure* bp, resource_structure* res, option_structure* od1,
                                  resource_structure* sup_res);
// A bound constituent of the selector that fits od1 under the constraint between `res` and the
// selector (read from res's row, or from the selector's row with back_check): on od1's location
// when collocated, elsewhere when anti-collocated, any otherwise; none applies to a selector of
// an earlier sub-problem.
resource_structure* multi_select(binding_problem_structure* bp, resource_structure* res, option_structure* od1,
                                 resource_structure* sup_res, int back_check);
// The resource playing the supporting end of `rel` for option `od` of `res`: the partner, or the
// chosen constituent of a selector.
resource_structure* supporting(binding_problem_structure* bp, resource_structure* res, option_structure* od,
                               relationship_structure* rel);
// The same for the dependent end; null also when the result is itself being bound in the
// problem (a table's resource or an option's resource).
resource_structure* dependent(binding_problem_structure* bp, resource_structure* res, option_structure* od,
                              relationship_structure* rel);

// The table of `sel` in the problem's master (a sub-problem solved before), or null.
option_table_structure* master_table(binding_problem_structure* bp, resource_structure* sel);
