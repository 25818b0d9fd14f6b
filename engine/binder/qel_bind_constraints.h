// Pairwise constraint derivation: what the relationships between two resources, and between the
// groups that hold them, mean for placement (collocated, anti-collocated, affinity,
// anti-affinity, is-startable, each possibly optional).
//
// setup_constraints does not derive every ordered pair of the problem. It first partitions the
// problem's resources into constraint components: two resources share a component when they are
// joined, in either direction and through any records (nested groups included), by relationships
// the derivation walks (Collocated, Affinity, AntiCollocated, AntiAffinity, IsStartable and the
// two memberships). The derivation never leaves a component, so a value between two components
// is 0 (except a value made of nothing but CONSTRAINT_REVISIT, which a walk from one component
// towards another could pick up and which only means "been here before"; it is 0 here). Rows are
// derived inside each component only, with the algorithm of `constraint`.
// Threads: as the binder (one binding run at a time).
#pragma once

#include "engine/binder/qel_bind_records.h"

// Builds `mra`, the constraint components and every entry's `rescon` row. 0 when the heap
// refuses an array (rows made so far stay and go with the problem).
int setup_constraints(binding_problem_structure* bp);

// The constraint value from res1 to res2; CONSTRAINT_INVALID when either is null. `rl` is the
// visited list of an outer walk: null from outside (a non-null list counts its resources as
// visited and gets every resource this walk visits appended).
uint32_t constraint(resource_structure* res1, resource_structure* res2, resource_list_structure* rl,
                    uint32_t traceLevel);

// What a relationship of kind con1 towards a group yields when the derivation through that
// group gave con2.
uint32_t merge_constraints(uint32_t con1, uint32_t con2);

// 1 when the relationship's condition holds: no condition, or the dependent side is down and the
// supporting side is in the state the condition names.
int relCondOk(const relationship_structure* r);

// 1 when `member` is a member of `group` directly or through nested groups, over every
// membership chain (HasMember and bind/HasMember, groups compared by name).
int isGroupMember(const resource_structure* group, const resource_structure* member);

// The value from master index i to master index j of a problem set up by setup_constraints: 0
// across components and for indexes outside the problem.
uint32_t get_rescon(const binding_problem_structure* bp, int32_t i, int32_t j);
// The row cell of that value, or null when the two are in different components (or the row is
// missing), so that a value may be changed in place.
uint32_t* rescon_cell(const binding_problem_structure* bp, int32_t i, int32_t j);
// The length of an entry's row (the size of its component), and the master index of the
// resource that row entry k stands for.
int32_t rescon_length(const binding_problem_structure* bp, const constraint_table_structure* ct);
int32_t rescon_index(const binding_problem_structure* bp, const constraint_table_structure* ct, int32_t k);
