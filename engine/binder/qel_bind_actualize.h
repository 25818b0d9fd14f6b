// Actualizing: at the end of every solve the problem's state becomes the result the engine side
// applies: a binding status in every resource that took part through an option and in every
// group entry, and the relationships to create (act_rels, the last created first) between bound
// resources and the partners their binding relationships select. A solved problem binds its
// chosen options, unless a discarded resource is still online and controllable: then it is to
// be stopped (Sacrifical) and the open tables only keep what is online, the rest waits.
// Threads: as the binder (one binding run at a time).
#pragma once

#include "engine/binder/qel_bind_records.h"

// False for a null problem.
bool actualize(binding_problem_structure* bp, int solved);
void actualize_binding(binding_problem_structure* bp, option_table_structure* ot);
void actualize_failure(binding_problem_structure* bp, option_table_structure* ot);
void actualize_wait(binding_problem_structure* bp, option_table_structure* ot);
// True when a resource of the table is to be stopped.
bool actualize_sacrifice(binding_problem_structure* bp, option_table_structure* ot);
void actualize_Groups(binding_problem_structure* bp, int solved, int stopping);
void actualize_relationships(binding_problem_structure* bp, option_table_structure* ot, option_structure* od);
