// The binder's private memory: blocks, the bump position, the free chains, the counted heap,
// and the record operations built on them.
#include "engine/binder/qel_bind_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/binder/qel_bind_index.h"
#include "engine/binder/qel_bind_trace.h"
#include "tarnwick/tarnwick.h"

namespace {

// Supplies the binder's records from large blocks by advancing a position, and keeps freed records
// in one chain per kind for reuse. The new_ functions take a cell from their chain or, if it is
// empty, from perm_mem; the free_ functions put cells back, and the memory itself returns to the
// system only in free_binder_mem. Arrays come from a separate counted heap that free_binder_mem
// does not release, so free_ct and free_bp must run before it to give them back. All of this
// shares the single state g_mem.
struct FreeChains {
  resource_list_structure* rl;
  option_structure* od;
  option_table_structure* ot;
  group_data_structure* gd;
  constraint_table_structure* ct;
  binding_problem_structure* bp;
  decision_change_structure* dc;
};

struct Allocator {
  void** blocks = nullptr;  // addresses of the blocks taken, in order
  int32_t tableSize = 0;
  int32_t numBlocks = 0;
  // The cap survives free_binder_mem; it changes only through set_binder_mem_max_blocks.
  int32_t maxBlocks = BINDER_DEFAULT_MAX_BLOCKS;
  char* position = nullptr;  // in the current block; null while there is none
  int32_t freeBytes = 0;
  int32_t peakBlocks = 0;
  std::size_t heapBytes = 0;
  std::size_t peakHeapBytes = 0;
  // Peaks saved by the latest free_binder_mem, readable after the current ones have been reset.
  int32_t lastPeakBlocks = 0;
  std::size_t lastPeakHeapBytes = 0;
  bool outOfMemoryReported = false;
  FreeChains chains = {};
};

Allocator g_mem;

void reportOutOfMemory(const char* what) {
  // One audit line is enough until free_binder_mem clears the flag; later refusals are silent.
  if (g_mem.outOfMemoryReported) return;
  g_mem.outOfMemoryReported = true;
  std::string line = "Binder ran out of private memory (";
  line += what;
  line += ", " + std::to_string(g_mem.numBlocks) + " blocks of " + std::to_string(BINDER_BLOCK_SIZE) +
          " bytes taken, at most " + std::to_string(g_mem.maxBlocks) + ")";
  recordAuditBindHistory(line.c_str());
}

bool takeBlock() {
  if (g_mem.numBlocks >= g_mem.maxBlocks) {
    reportOutOfMemory("block cap reached");
    return false;
  }
  if (g_mem.numBlocks == g_mem.tableSize) {
    // The table grows 64, 128, 256 and so on, which keeps reallocations rare.
    const int32_t size = std::max<int32_t>(64, g_mem.tableSize * 2);
    // The result is held apart from g_mem.blocks, because a failed realloc leaves the old table
    // valid and still needed to free the blocks.
    void* table = std::realloc(g_mem.blocks, std::size_t(size) * sizeof(void*));
    if (!table) {
      reportOutOfMemory("heap refused the block table");
      return false;
    }
    g_mem.blocks = static_cast<void**>(table);
    g_mem.tableSize = size;
  }
  void* block = std::malloc(BINDER_BLOCK_SIZE);
  if (!block) {
    reportOutOfMemory("heap refused a block");
    return false;
  }
  g_mem.blocks[g_mem.numBlocks++] = block;
  g_mem.peakBlocks = std::max(g_mem.peakBlocks, g_mem.numBlocks);
  // Whatever was left in the previous block is given up; perm_mem looks only at the current one.
  g_mem.position = static_cast<char*>(block);
  g_mem.freeBytes = BINDER_BLOCK_SIZE;
  return true;
}

// A cell of the kind: the most recently freed one, else a new one from perm_mem; zeroed.
template <class T>
T* takeCell(T*& chain) {
  // The chain is tried first, so repeated allocating and freeing does not use up new blocks. The
  // cell is blanked on either path, which also clears its old `next`.
  T* cell = chain;
  if (cell) {
    chain = cell->next;
  } else {
    cell = static_cast<T*>(perm_mem(int32_t(sizeof(T))));
    if (!cell) return nullptr;
  }
  *cell = T{};
  return cell;
}

// Returns every cell of the list to its chain, in list order (so the last one is reused first),
// after `clear` has done its part on each.
template <class T, class Clear>
void giveList(T*& chain, T* list, Clear clear) {
  while (list) {
    // Read before `clear`, since several of the callbacks blank the whole cell, link included.
    T* next = list->next;
    clear(list);
    list->next = chain;
    chain = list;
    list = next;
  }
}

// Heap blocks carry their size in front, so that the held bytes can be counted.
constexpr std::size_t kHeapHeader = 16;

}  // namespace

void* perm_mem(int32_t size) {
  if (size < 0) return nullptr;
  // Rounded up to a multiple of 8 to keep the next piece aligned: 20 bytes take 24. The 64-bit sum
  // cannot overflow for sizes near the 32-bit limit.
  const int64_t rounded = (int64_t(size) + 7) & ~int64_t(7);
  if (!g_mem.position && !takeBlock()) return nullptr;
  if (rounded > BINDER_BLOCK_SIZE) return nullptr;
  // If no block can be had, the current one keeps its position and free bytes, so a smaller
  // request may still succeed.
  if (rounded > g_mem.freeBytes && !takeBlock()) return nullptr;
  void* p = g_mem.position;
  g_mem.position += rounded;
  g_mem.freeBytes -= int32_t(rounded);
  return p;
}

void free_binder_mem() {
  g_mem.lastPeakBlocks = g_mem.peakBlocks;
  g_mem.lastPeakHeapBytes = g_mem.peakHeapBytes;
  while (g_mem.numBlocks > 0) std::free(g_mem.blocks[--g_mem.numBlocks]);
  std::free(g_mem.blocks);
  g_mem.blocks = nullptr;
  g_mem.tableSize = 0;
  g_mem.position = nullptr;
  g_mem.freeBytes = 0;
  g_mem.peakBlocks = 0;
  // Heap arrays still held live on, so the new peak starts from them and not from zero.
  g_mem.peakHeapBytes = g_mem.heapBytes;
  g_mem.outOfMemoryReported = false;
  // The chained cells lay in the blocks just freed; keeping the chains would hand out dead memory.
  g_mem.chains = {};
}

int32_t set_binder_mem_max_blocks(int32_t blocks) {
  const int32_t previous = g_mem.maxBlocks;
  // A negative cap counts as 0. Lowering it below the number of blocks held frees nothing; it only
  // stops further ones. The old value is returned so that a caller can restore it.
  g_mem.maxBlocks = std::max<int32_t>(blocks, 0);
  return previous;
}

void* binder_heap_alloc(std::size_t bytes) {
  // The test keeps the added header from wrapping the size round to a tiny allocation.
  char* p = bytes <= SIZE_MAX - kHeapHeader ? static_cast<char*>(std::malloc(bytes + kHeapHeader)) : nullptr;
  if (!p) {
    reportOutOfMemory("heap refused an array");
    return nullptr;
  }
  std::memcpy(p, &bytes, sizeof bytes);
  g_mem.heapBytes += bytes;
  g_mem.peakHeapBytes = std::max(g_mem.peakHeapBytes, g_mem.heapBytes);
  // The caller gets the address behind the header: a request for 100 bytes allocates 116 and
  // counts 100. The contents are not initialised.
  return p + kHeapHeader;
}

void* binder_heap_calloc(std::size_t count, std::size_t size) {
  // Division detects a product too large for size_t before it is formed; a size of 0 is let
  // through without dividing.
  if (size != 0 && count > SIZE_MAX / size) {
    reportOutOfMemory("array too large");
    return nullptr;
  }
  void* p = binder_heap_alloc(count * size);
  if (p) std::memset(p, 0, count * size);
  return p;
}

void binder_heap_free(void* p) {
  if (!p) return;
  // Only pointers from binder_heap_alloc or binder_heap_calloc may come here, because the size is
  // read from the header in front.
  char* base = static_cast<char*>(p) - kHeapHeader;
  std::size_t bytes;
  std::memcpy(&bytes, base, sizeof bytes);
  g_mem.heapBytes -= std::min(bytes, g_mem.heapBytes);
  std::free(base);
}

binder_mem_stats get_binder_mem_stats() {
  return {g_mem.numBlocks, g_mem.peakBlocks, g_mem.heapBytes, g_mem.peakHeapBytes, g_mem.lastPeakBlocks,
          g_mem.lastPeakHeapBytes};
}

// --- records -------------------------------------------------------------------------------------

resource_list_structure* new_rl(resource_structure* res) {
  if (!res) return nullptr;
  resource_list_structure* c = takeCell(g_mem.chains.rl);
  if (c) c->resource = res;
  return c;
}

void free_rl(resource_list_structure* list) {
  giveList(g_mem.chains.rl, list, [](resource_list_structure* c) {
    c->resource = nullptr;
    c->votes = 0;
  });
}

option_structure* new_od(resource_structure* res, resource_structure* loc) {
  if (!res || !loc) return nullptr;
  option_structure* c = takeCell(g_mem.chains.od);
  if (!c) return nullptr;
  c->resource = res;
  c->location = loc;
  // -1 marks an option without a sequence number yet, since 0 would look like a real one.
  c->sequence = -1;
  return c;
}

void free_od(option_structure* list) {
  giveList(g_mem.chains.od, list, [](option_structure* c) {
    // The change lists belong to the option and go back to their own chain before the cell is
    // blanked, or they would be lost.
    free_dc(c->bind_changes);
    free_dc(c->bad_changes);
    *c = option_structure{};
  });
}

decision_change_structure* new_dc() { return takeCell(g_mem.chains.dc); }

void free_dc(decision_change_structure* list) {
  giveList(g_mem.chains.dc, list, [](decision_change_structure* c) { *c = decision_change_structure{}; });
}

option_table_structure* new_ot(binding_problem_structure* bp, int32_t master_index) {
  if (!bp || !bp->mra || master_index < 0 || master_index >= bp->num_res) return nullptr;
  option_table_structure* t = takeCell(g_mem.chains.ot);
  if (!t) return nullptr;
  t->master_index = master_index;
  t->unique = 1;
  t->sequence = -1;
  // A slot of `mra` may be null; the table then has no resource and no resource points back to it.
  t->resource = bp->mra[master_index] ? bp->mra[master_index]->resource : nullptr;
  if (t->resource) t->resource->option = t;
  return t;
}

void free_ot(option_table_structure* list) {
  giveList(g_mem.chains.ot, list, [](option_table_structure* t) {
    // The back pointer is cleared only if it still names this table, as a later new_ot for the
    // same resource may have replaced it.
    if (t->resource && t->resource->option == t) t->resource->option = nullptr;
    free_od(t->options);
    *t = option_table_structure{};
    t->sequence = -1;
  });
}

group_data_structure* new_gd(resource_structure* group) {
  if (!group) return nullptr;
  group_data_structure* c = takeCell(g_mem.chains.gd);
  if (!c) return nullptr;
  c->group = group;
  // Copied at creation: a later change of the group's priority does not reach this record.
  c->priority = group->priority;
  return c;
}

void free_gd(group_data_structure* list) {
  giveList(g_mem.chains.gd, list, [](group_data_structure* c) {
    c->group = nullptr;
    c->priority = 0;
  });
}

constraint_table_structure* new_ct(resource_structure* res) {
  if (!res) return nullptr;
  constraint_table_structure* c = takeCell(g_mem.chains.ct);
  if (c) c->resource = res;
  return c;
}

void free_ct(constraint_table_structure* list) {
  giveList(g_mem.chains.ct, list, [](constraint_table_structure* c) {
    // The constraint row is a heap array, so it must be freed before blanking the cell drops its
    // address.
    binder_heap_free(c->rescon);
    *c = constraint_table_structure{};
  });
}

binding_problem_structure* new_bp(uint32_t traceLevel, bool newBinder) {
  // Taken first because it is not a cell of the blocks; if no cell can be had it has to be deleted
  // again.
  qel_varstring* audit = qel_createVarString(4);
  if (!audit) return nullptr;
  binding_problem_structure* bp = takeCell(g_mem.chains.bp);
  if (!bp) {
    qel_deleteVarString(audit);
    return nullptr;
  }
  bp->auditTrail = audit;
  bp->traceLevel = traceLevel;
  bp->newBinder = newBinder;
  return bp;
}

void free_bp(binding_problem_structure* bp) {
  // Frees one problem, not a list: its own `next` is ignored, unlike in the other free_ functions.
  if (!bp) return;
  binder_heap_free(bp->mra);
  binder_heap_free(bp->optcondata);
  binder_heap_free(bp->comp_start);
  binder_heap_free(bp->comp_member);
  free_problem_index(bp);
  free_ct(bp->mct);
  free_ot(bp->opt);
  free_ot(bp->discard);
  free_gd(bp->groups);
  free_gd(bp->gdiscard);
  if (bp->auditTrail) qel_deleteVarString(bp->auditTrail);
  *bp = binding_problem_structure{};  // the relationships that were on act_rels stay as they are
  // The link is set after the blanking, which would otherwise wipe it.
  bp->next = g_mem.chains.bp;
  g_mem.chains.bp = bp;
}

relationship_structure* add_rel(resource_structure* from, resource_structure* to, int32_t reltype,
                                int32_t relcond, uint32_t traceLevel) {
  if (!from || !to) return nullptr;
  // Relationships have no free chain; their memory lasts until free_binder_mem.
  auto* r = static_cast<relationship_structure*>(perm_mem(int32_t(sizeof(relationship_structure))));
  if (!r) return nullptr;
  *r = relationship_structure{};
  r->supporting = to;
  r->dependent = from;
  r->reltype = reltype;
  r->relcond = relcond;
  r->order = -1;
  // The record goes to the front of both lists, so the newest is found first. Duplicates are not
  // detected: the same DependsOn added twice makes two records and raises usage_count by 2.
  r->next_out = from->rels_out;
  from->rels_out = r;
  r->next_in = to->rels_in;
  to->rels_in = r;
  if (reltype == REL_DEPENDSON) ++to->usage_count;
  if (qel_bind::detail(traceLevel)) qel_bind::bindTrace("Link: ", from->name, " ", reltypeName(reltype), " ", to->name);
  return r;
}

relationship_structure* findForwardRel(relationship_structure* first, int32_t type) {
  // Follows `next_out`, so `first` must come from a `rels_out` list; findBackwardRel follows
  // `next_in` and needs a `rels_in` list.
  for (relationship_structure* r = first; r; r = r->next_out) {
    if (r->reltype == type) return r;
  }
  return nullptr;
}

relationship_structure* findBackwardRel(relationship_structure* first, int32_t type) {
  for (relationship_structure* r = first; r; r = r->next_in) {
    if (r->reltype == type) return r;
  }
  return nullptr;
}

int find_resource(resource_list_structure* list, resource_structure* res) {
  if (!res) return 0;
  for (resource_list_structure* c = list; c; c = c->next) {
    if (c->resource == res) return 1;
  }
  return 0;
}

resource_list_structure* add_reslist(resource_list_structure* list, resource_structure* res) {
  // An empty list cannot be started here, as the caller's head pointer is not passed back; it has
  // to begin with new_rl.
  if (!list || !res) return nullptr;
  resource_list_structure* c = list;
  for (;; c = c->next) {
    if (c->resource == res) return c;
    if (!c->next) break;
  }
  // When memory is exhausted this stores null again, so the list stays intact and the caller gets
  // null.
  c->next = new_rl(res);
  return c->next;
}
