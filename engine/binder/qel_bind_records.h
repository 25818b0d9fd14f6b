// The records of a binding problem and the flag words kept in them. The binder is plain records
// and free functions: the problem builder fills one resource_structure per resource and one
// relationship_structure per relationship the binder understands, discovery makes the problem
// (binding_problem_structure with its constraint table entries and groups), the search adds
// option tables and options. Every record but the builder's two arrays comes from the binder's
// private memory (qel_bind_memory.h) and lives for one binding run.
// Threads: one binding run at a time, on the thread that evaluates the engine.
// Invariants: lists are singly linked through `next` fields (mct also through `prev`); the
// master index of a resource is its position in the problem's `mra` array; a problem's `mct`
// list changes only through addRes/removeRes and its `groups` list gains entries only through
// addGroup (see qel_bind_index.h).
#pragma once

#include <cstdint>

#include "engine/binder/qel_bind_codes.h"

class QelResource;
struct qel_varstring;
struct constraint_table_structure;
struct option_table_structure;
struct relationship_structure;
struct bind_problem_index;
struct binding_problem_structure;
struct decision_change_structure;

// One resource taking part in a binding run (the builder owns the array).
struct resource_structure {
  const char* name;
  QelResource* resQEL;
  uint32_t observed_status;  // OBS_ bits
  uint32_t desired_status;   // 1 Available, 2 Unavailable; bit 4 forbids every option
  uint32_t binding_status;   // BIND_ bits
  uint32_t nature;           // NATURE_ bits
  int32_t priority;
  uint32_t selPol;
  int32_t ordering;
  int32_t usage_limit;  // applies when greater than 0
  int32_t usage_count;
  int32_t usage_test;
  // The flags in a byte each (the record is 96 bytes: a large run holds one per resource, about
  // a hundred thousand). `excluded` is 0, 1, or 2 for any other value of the engine's flag
  // (tested as set and as equal to 1).
  uint8_t excluded;
  uint8_t mandatory;
  uint8_t move_origin;
  uint8_t required_online;
  constraint_table_structure* ct;      // its entry in the problem being built, null when none
  relationship_structure* rels_out;    // as dependent side, chained by next_out
  relationship_structure* rels_in;     // as supporting side, chained by next_in
  option_table_structure* option;
};

// A relationship from the dependent side to the supporting side (A HasMember B: A depends).
struct relationship_structure {
  resource_structure* supporting;
  resource_structure* dependent;
  // The codes are small and a group wants few instances: the four numbers share eight bytes,
  // the record is 48 (a large run holds hundreds of thousands of them).
  int8_t reltype;  // REL_ codes
  int8_t relcond;  // COND_ codes
  int16_t instances;
  int32_t order;  // the number of a Select, else -1
  relationship_structure* next_out;
  relationship_structure* next_in;
  relationship_structure* next_act;
};

// A resource's entry in a problem. `rescon` is the resource's row of constraint values over its
// constraint component (the resources the derivation can reach from it, qel_bind_constraints.h):
// entry k is the value towards the k-th member of the component, in ascending master index; the
// value towards any resource outside the component is 0. Read it with get_rescon.
struct constraint_table_structure {
  resource_structure* resource;
  int32_t bind_subgroup;   // 0 while unassigned, else 1 .. num_bsg
  int32_t const_subgroup;  // 0 while unassigned
  uint32_t* rescon;        // from the general heap (binder_heap_alloc)
  constraint_table_structure* next;
  int32_t component;     // constraint component number (0 .. num_comp - 1)
  int32_t comp_pos;      // position in the component's member list: the row index of this resource
  int32_t master_index;  // position in mra (set with mra)
  constraint_table_structure* prev;  // the entry before it in mct
  binding_problem_structure* owner;  // the problem whose mct holds it
};

// One possible placement (type name option_data).
struct option_structure {
  resource_structure* resource;  // what would be started
  resource_structure* location;  // where
  uint32_t option_state;         // OPTION_ bits
  int32_t sequence;              // decision that decided it, -1 while undecided
  uint32_t* contributions;       // num_res values, a slice of the problem's optcondata
  option_structure* next;
  // The table whose options list holds this one, set when a decision first records a change
  // of it (its change records name the option only).
  option_table_structure* table;
  // What the bind and the bad-choice decision on this option changed (qel_bind_decisions.h),
  // each with the contribution pass it was taken in.
  decision_change_structure* bind_changes;
  decision_change_structure* bad_changes;
  int32_t bind_pass;
  int32_t bad_pass;
};

// One change a decision made: bits it set in contribution word `index` of `option` (of the
// option's table; bits that were not there before, never none), or, with no bits, `delta` it
// added to the usage_test of `resource`. The two kinds share their fields (24 bytes: a large
// run records hundreds of thousands of changes).
struct decision_change_structure {
  union {
    option_structure* option;
    resource_structure* resource;
  };
  decision_change_structure* next;
  union {
    int32_t index;
    int32_t delta;
  };
  uint32_t bits;  // 0 for a usage change
};
static_assert(sizeof(void*) != 8 || sizeof(decision_change_structure) == 24, "a change record stays 24 bytes");
static_assert(sizeof(void*) != 8 || sizeof(resource_structure) == 96, "a resource entry stays 96 bytes");
static_assert(sizeof(void*) != 8 || sizeof(relationship_structure) == 48, "a relationship entry stays 48 bytes");

struct option_table_structure {
  int32_t master_index;
  QEL_BOOL unique;  // 1: one option is chosen, 0: `instances` options are
  int32_t instances;
  int32_t sequence;  // -1 while undecided
  int32_t total_options;
  int32_t open_options;
  option_structure* options;  // the last added first
  option_table_structure* next;
  option_table_structure* next_subgroup;
  resource_structure* resource;  // whose `option` points back here
  binding_problem_structure* owner;  // the problem whose `opt` list holds it; null once discarded
};

struct group_data_structure {
  resource_structure* group;
  int32_t priority;
  group_data_structure* next;
};

// List cell of visited sets and location voting.
struct resource_list_structure {
  resource_structure* resource;
  int32_t votes;
  resource_list_structure* next;
};

// One problem, or a sub-problem cut out of one (`master` set).
struct binding_problem_structure {
  constraint_table_structure* mct;  // resources in problem order
  option_table_structure* opt;
  option_table_structure* discard;
  group_data_structure* groups;
  group_data_structure* gdiscard;
  int32_t problem_state;  // 1 once discovery has completed
  int32_t num_res;
  int32_t num_bsg;
  int32_t num_csg;   // one more than the highest constraint subgroup in use
  int32_t num_ccsg;  // first constraint subgroup after the collocation subgroups
  int32_t sequence;
  int32_t relax;
  constraint_table_structure** mra;  // mct by master index (general heap)
  uint32_t* optcondata;              // contributions of every option (general heap)
  binding_problem_structure* next;
  binding_problem_structure* master;
  relationship_structure* act_rels;  // relationships to create, chained by next_act
  qel_varstring* auditTrail;
  bool newBinder;
  uint32_t traceLevel;  // TRACE_ bits
  // Constraint components (setup_constraints, general heap): the members of component c are
  // comp_member[comp_start[c]] .. comp_member[comp_start[c + 1] - 1], ascending master indices.
  int32_t num_comp;
  int32_t* comp_start;
  int32_t* comp_member;
  constraint_table_structure* mct_tail;  // the last entry of mct
  bind_problem_index* index;             // see qel_bind_index.h
  relationship_structure* act_rels_tail;  // the last of act_rels (kept by binder_resolve)
  int32_t pass;  // contribution passes so far (reset_contributions counts them)
  int32_t discard_marks;  // NATURE_DISCARDED marks set in this problem (qel_bind_discard.h)
};

typedef resource_structure resource;
typedef relationship_structure relationship;
typedef constraint_table_structure constraint_table;
typedef option_table_structure option_table;
typedef option_structure option_data;
typedef group_data_structure group_data;
typedef resource_list_structure resource_list;
typedef binding_problem_structure binding_problem;
typedef decision_change_structure decision_change;

// Observed-status bits of the engine and the sets the binder tests.
enum : uint32_t {
  OBS_UNKNOWN = 0x1,
  OBS_SYSGONE = 0x2,
  OBS_SOFTDOWN = 0x4,
  OBS_HARDDOWN = 0x8,
  OBS_STARTING = 0x100,
  OBS_AVAILABLE = 0x200,
  OBS_DEGRADED = 0x400,
  OBS_PROBLEM = 0x800,
  OBS_STOPPING = 0x1000,
  OBS_WASAVAILABLE = 0x2000,
  OBS_STANDBY = 0x4000,
  OBS_INHIBITED = 0x8000,
  OBS_ONLINE = 0x600,
  OBS_UPLIKE = 0x3f00,
  OBS_FAILEDLIKE = 0xc00b,
  OBS_DOWNLIKE = 0x400f
};

// Binding-status bits.
enum : uint32_t {
  BIND_UNBOUND = 1,
  BIND_BOUND = 2,
  BIND_UNWANTED = 4,
  BIND_UNBINDABLE = 8,
  BIND_SACRIFICED = 16,
  BIND_SACRIFICAL = 32,
  BIND_WAITING = 64
};

// Nature bits; the four group bits (mask 0xf00) are the group's binding constraint.
enum : uint32_t {
  NATURE_GROUP = 0x2,
  NATURE_NODE = 0x4,
  NATURE_FLOATING = 0x8,
  NATURE_EQUIVALENCY = 0x10,
  NATURE_CONCURRENT = 0x20,
  NATURE_GROUP_COLLOC = 0x100,
  NATURE_GROUP_AFFINITY = 0x200,
  NATURE_GROUP_ANTICOLLOC = 0x400,
  NATURE_GROUP_ANTIAFFINITY = 0x800,
  NATURE_GROUP_CONSTRAINT = 0xf00,
  NATURE_FIXED = 0x10000,
  NATURE_TOP_GROUP = 0x20000,
  NATURE_BINDABLE = 0x40000,
  NATURE_DISCARDED = 0x80000,
  NATURE_NOT_ALLOWED = 0x100000,
  NATURE_UNCONTROLLABLE = 0x200000
};

// Option bits (option_state and each contribution).
enum : uint32_t {
  OPTION_FORBIDDEN = 0x1,
  OPTION_REQUIRED = 0x2,
  OPTION_REQUEST = 0x4,
  OPTION_PREBOUND = 0x8,
  OPTION_ONLINE = 0x100,
  OPTION_FAILED = 0x200,
  OPTION_AC3_BLOCKED = 0x400,
  OPTION_BIND_HERE = 0x10000,
  OPTION_BAD_CHOICE = 0x20000
};

// Constraint values.
enum : uint32_t {
  CONSTRAINT_NONE = 0,
  CONSTRAINT_COLLOC = 0x1,
  CONSTRAINT_ANTICOLLOC = 0x2,
  CONSTRAINT_ISSTARTABLE = 0x4,
  CONSTRAINT_AFFINITY = 0x10,
  CONSTRAINT_ANTIAFFINITY = 0x20,
  CONSTRAINT_OPTIONAL = 0x1000,
  CONSTRAINT_MEMBER = 0x2000,
  CONSTRAINT_REVISIT = 0x4000,
  CONSTRAINT_INVALID = 0x80000000u
};

// Trace bits.
enum : uint32_t {
  TRACE_AC3 = 0x20,
  TRACE_DUMP = 0x40,
  TRACE_DETAIL = 0x80
};
