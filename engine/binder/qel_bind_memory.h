// The binder's private memory and the life of its records. perm_mem carves records from blocks
// of 65,536 bytes taken from the general heap and never gives single records back; each record
// kind has a free chain (last freed, first reused); free_binder_mem releases every block at the
// end of a binding run. The arrays of a problem (mra, rescon rows, optcondata, the component
// lists and indexes) come from the general heap through binder_heap_alloc and go back with
// free_bp / free_ct.
// Threads: process-wide state without locks; one binding run at a time (the engine is evaluated
// by one thread at a time).
// Invariants: every record handed out is 8-aligned; a refused request yields null and leaves
// every record handed out before valid; after free_binder_mem no record of the run is valid.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/binder/qel_bind_records.h"

// Largest single request of perm_mem, and the size of each block.
constexpr int32_t BINDER_BLOCK_SIZE = 65536;
// The engine's default block cap: room for a policy of well over 10,000 resources.
constexpr int32_t BINDER_DEFAULT_MAX_BLOCKS = 4096;

// Carves `size` bytes (rounded up to 8) from the current block, taking a new block when the
// current one has too little room. Null for a request over 65,536 bytes, a negative one, or
// when a new block is needed and the cap is reached or the heap refuses it; the first refusal
// of a run for lack of memory writes an audit line.
void* perm_mem(int32_t size);
// Releases every block (last taken first) and empties the free chains.
void free_binder_mem();
// The block cap (a run needing more blocks fails as out of memory); returns the previous cap.
int32_t set_binder_mem_max_blocks(int32_t blocks);

// The general heap as the binder uses it, counted for the memory figures. Null on refusal, which
// writes the same audit line as perm_mem. binder_heap_calloc zeroes.
void* binder_heap_alloc(std::size_t bytes);
void* binder_heap_calloc(std::size_t count, std::size_t size);
void binder_heap_free(void* p);

struct binder_mem_stats {
  int32_t blocks;            // blocks taken now
  int32_t peak_blocks;       // most blocks held since the last free_binder_mem
  std::size_t heap_bytes;    // binder heap bytes held now
  std::size_t peak_heap_bytes;  // most held since the last free_binder_mem
  int32_t last_peak_blocks;  // the peaks of the run the last free_binder_mem ended
  std::size_t last_peak_heap_bytes;
};
binder_mem_stats get_binder_mem_stats();

// Records. Each new_ function takes a cell from its kind's free chain or from perm_mem (null on
// exhaustion, and for the null arguments noted); each free_ function returns the cell and every
// cell behind it in its list.
resource_list_structure* new_rl(resource_structure* res);  // null for a null resource
void free_rl(resource_list_structure* list);
option_structure* new_od(resource_structure* res, resource_structure* loc);  // null when either is
void free_od(option_structure* list);  // the contributions rows belong to optcondata; frees the changes
// A cell of a decision's change list (all fields 0).
decision_change_structure* new_dc();
void free_dc(decision_change_structure* list);
// The table of the resource at the master index; the resource's `option` points to it.
option_table_structure* new_ot(binding_problem_structure* bp, int32_t master_index);
void free_ot(option_table_structure* list);  // clears the resources' `option`, frees the options
group_data_structure* new_gd(resource_structure* group);  // null for a null group
void free_gd(group_data_structure* list);
constraint_table_structure* new_ct(resource_structure* res);  // null for a null resource
void free_ct(constraint_table_structure* list);  // gives the rescon rows back to the heap
// A problem with a new audit text (variable string), the trace level and the new-binder flag.
binding_problem_structure* new_bp(uint32_t traceLevel, bool newBinder);
// Releases the problem's arrays, lists, indexes and audit text and puts it on its free chain;
// the relationships on act_rels are not touched. Nothing for null.
void free_bp(binding_problem_structure* bp);

// A relationship for the result, from the dependent side `from` to the supporting side `to`,
// at the front of both chains; a DependsOn raises the supporting side's usage_count.
relationship_structure* add_rel(resource_structure* from, resource_structure* to, int32_t reltype,
                                int32_t relcond, uint32_t traceLevel);
// The first relationship of the type in a next_out / next_in chain, or null.
relationship_structure* findForwardRel(relationship_structure* first, int32_t type);
relationship_structure* findBackwardRel(relationship_structure* first, int32_t type);
// 1 when a cell of the list holds the resource (0 for a null resource).
int find_resource(resource_list_structure* list, resource_structure* res);
// The cell holding the resource: the existing one, or a new one appended; null when the list or
// the resource is null or memory is exhausted.
resource_list_structure* add_reslist(resource_list_structure* list, resource_structure* res);
