// Arc consistency: one pass over the problem's resources that marks OPTION_AC3_BLOCKED on every
// option that cannot be kept because of a partner: under a collocation-type constraint the
// partner has no usable option at the same place (place: the location's name); under an
// anti-collocation-type constraint the partner's only usable option is at that place. The pass
// then rebuilds the problem's audit text, a line for each resource that has no options or no
// usable options. Without the arc-consistency trace bit only the resources of each row's
// constraint component are visited (the others hold no constraint).
// Threads: as the binder (one binding run at a time).
#pragma once

#include "engine/binder/qel_bind_records.h"

// Always 1 (the solve loop does not use the result).
int ac_3_check(binding_problem_structure* bp);

// The audit line ends.
inline constexpr const char* kAuditNoOptions = " has no options\n";
inline constexpr const char* kAuditNoUsableOptions = " has no usable options\n";
