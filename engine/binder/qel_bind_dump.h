// The problem dump: the whole state of a binding problem (groups, resources with their
// subgroups and constraint rows, option tables with each option's flags and usage counters)
// written to the bind history as trace lines under a title, for diagnosis.
// Threads: as the binder (one binding run at a time).
#pragma once

#include "engine/binder/qel_bind_records.h"

void dump_bp(binding_problem_structure* bp, const char* desc);
