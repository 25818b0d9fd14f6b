// Binding decisions: bind an option (the resource runs there) or mark it a bad choice (not
// there on this path of the search). Each decision is numbered (the problem's `sequence`) and
// records every consequence as a contribution under the deciding resource's index, so that
// backtracking can undo the latest decisions first. A decision keeps a list of exactly what it
// changed (the contribution bits it set that were not set before, the usage_test amounts it
// added), and its undo takes back exactly that list: undo is the inverse of the decision even
// where a consequence met a bit already set (a forbidden location, an earlier decision) or a
// bind was refused before it counted any usage. The list of a decision taken in an earlier
// contribution pass keeps only its usage amounts (the reset emptied the rows).
// Threads: as the binder (one binding run at a time).
#pragma once

#include "engine/binder/qel_bind_records.h"

// 2 bound (or already bound), 3 refused (what was recorded before the refusal stays, for the
// caller to undo), 1 a null argument or no memory to record the decision.
int decision_bind(binding_problem_structure* bp, option_table_structure* ot, option_structure* od);
// 2 marked (or already a bad choice: nothing changes), 3 refused (the option is online,
// required or prebound; nothing changed), 1 as above.
int decision_bad_choice(binding_problem_structure* bp, option_table_structure* ot, option_structure* od);
// 2 undone, 3 when the option carries no such decision, 1 for a null argument.
int undecide_bind(binding_problem_structure* bp, option_table_structure* ot, option_structure* od);
int undecide_bad_choice(binding_problem_structure* bp, option_table_structure* ot, option_structure* od);
