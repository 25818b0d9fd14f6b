// The binder's private memory: block limits and the block cap, alignment, the per-kind free
// chains, and the record operations.
#include "engine/binder/qel_bind_memory.h"

#include <cstdint>
#include <vector>

#include "engine/binder/tests/bind_fixture.h"

namespace {

using BindMemoryTest = BindMemoryScope;

// A problem whose only entry (master index 0) holds the resource, for option tables.
struct OneEntryProblem {
  explicit OneEntryProblem(resource_structure* r) {
    entry.resource = r;
    bp.num_res = 1;
    bp.mra = mra;
  }
  constraint_table_structure entry{};
  constraint_table_structure* mra[1] = {&entry};
  binding_problem_structure bp{};
};

bool aligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % 8 == 0; }

TEST_F(BindMemoryTest, RequestsAgainstBlockSizeAndBlockCap) {
  set_binder_mem_max_blocks(100);
  struct Step {
    int32_t size;
    bool granted;
    int32_t blocksAfter;
  };
  std::vector<Step> steps = {
      {8, true, 1},       // the first request takes a block
      {65537, false, 1},  // over the block size
      {65536, true, 2},   // a whole block: the current one has less room
      {1, true, 3},       // rounded to 8
      {3, true, 3},
      {65530, true, 4},  // rounds to 65,536: a fresh block
      {0, true, 4},
      {-1, false, 4},
      {65537, false, 4},
  };
  // Fill up to the cap: 96 more whole blocks make 100, the last with 8 bytes used.
  for (int i = 0; i < 95; ++i) steps.push_back({65536, true, 5 + i});
  steps.push_back({8, true, 100});
  steps.push_back({65000, true, 100});  // fits the current block at the cap
  steps.push_back({600, false, 100});   // 528 bytes are left: would need a 101st block
  steps.push_back({528, true, 100});
  steps.push_back({1, false, 100});
  for (std::size_t i = 0; i < steps.size(); ++i) {
    void* p = perm_mem(steps[i].size);
    EXPECT_EQ(p != nullptr, steps[i].granted) << "step " << i << " size " << steps[i].size;
    EXPECT_TRUE(aligned(p)) << "step " << i;
    EXPECT_EQ(get_binder_mem_stats().blocks, steps[i].blocksAfter) << "step " << i;
  }
  EXPECT_EQ(get_binder_mem_stats().peak_blocks, 100);
  // Records already handed out stay valid; after the release the first request takes a block.
  free_binder_mem();
  EXPECT_EQ(get_binder_mem_stats().blocks, 0);
  EXPECT_NE(perm_mem(16), nullptr);
  EXPECT_EQ(get_binder_mem_stats().blocks, 1);
}

TEST_F(BindMemoryTest, ConsecutiveRequestsAreCarvedWithoutGapsAndStayAligned) {
  char* a = static_cast<char*>(perm_mem(12));
  char* b = static_cast<char*>(perm_mem(1));
  char* c = static_cast<char*>(perm_mem(24));
  EXPECT_EQ(b - a, 16);
  EXPECT_EQ(c - b, 8);
  BindTable t;
  resource_structure* r = t.add("R", NATURE_FIXED);
  EXPECT_TRUE(aligned(new_rl(r)));
  EXPECT_TRUE(aligned(new_od(r, r)));
  EXPECT_TRUE(aligned(new_gd(r)));
  EXPECT_TRUE(aligned(new_ct(r)));
  EXPECT_TRUE(aligned(add_rel(r, r, REL_RUNSON, 0, 0)));
  binding_problem_structure* bp = new_bp(0, false);
  EXPECT_TRUE(aligned(bp));
  free_bp(bp);
}

// Three cells of a kind freed as one list come back last first, then new ones follow; after
// free_binder_mem the chain is empty and the first cell takes a fresh block.
template <class T, class Make, class Free>
void expectChainOrder(Make make, Free release) {
  T* a = make();
  T* b = make();
  T* c = make();
  ASSERT_TRUE(a && b && c);
  a->next = b;
  b->next = c;
  c->next = nullptr;
  release(a);
  EXPECT_EQ(make(), c);
  EXPECT_EQ(make(), b);
  EXPECT_EQ(make(), a);
  T* d = make();
  EXPECT_TRUE(d != a && d != b && d != c);
  release(d);
  free_binder_mem();
  ASSERT_EQ(get_binder_mem_stats().blocks, 0);
  EXPECT_NE(make(), nullptr);
  EXPECT_EQ(get_binder_mem_stats().blocks, 1) << "a cell came from a stale chain";
  free_binder_mem();
}

TEST_F(BindMemoryTest, EveryKindReusesTheLastFreedCellAndTheReleaseEmptiesItsChain) {
  BindTable t;
  resource_structure* r = t.add("R", NATURE_FIXED);
  expectChainOrder<resource_list_structure>([&] { return new_rl(r); }, free_rl);
  expectChainOrder<option_structure>([&] { return new_od(r, r); }, free_od);
  expectChainOrder<group_data_structure>([&] { return new_gd(r); }, free_gd);
  expectChainOrder<constraint_table_structure>([&] { return new_ct(r); }, free_ct);
  OneEntryProblem owner(r);
  expectChainOrder<option_table_structure>([&] { return new_ot(&owner.bp, 0); }, free_ot);
  // Problems are freed one at a time.
  binding_problem_structure* p1 = new_bp(0, false);
  binding_problem_structure* p2 = new_bp(0, false);
  free_bp(p1);
  free_bp(p2);
  binding_problem_structure* again2 = new_bp(0, false);
  binding_problem_structure* again1 = new_bp(0, false);
  EXPECT_EQ(again2, p2);
  EXPECT_EQ(again1, p1);
  free_bp(again1);
  free_bp(again2);
  free_binder_mem();
  binding_problem_structure* p3 = new_bp(0, false);
  EXPECT_NE(p3, nullptr);
  EXPECT_EQ(get_binder_mem_stats().blocks, 1);
  free_bp(p3);
}

TEST_F(BindMemoryTest, NewCellsStartAsDescribedAndFreedCellsAreCleared) {
  BindTable t;
  resource_structure* r = t.add("R", NATURE_FIXED);
  resource_structure* node = t.add("N", NATURE_NODE);
  r->priority = 7;
  EXPECT_EQ(new_rl(nullptr), nullptr);
  EXPECT_EQ(new_od(nullptr, node), nullptr);
  EXPECT_EQ(new_od(r, nullptr), nullptr);
  EXPECT_EQ(new_gd(nullptr), nullptr);
  EXPECT_EQ(new_ct(nullptr), nullptr);

  option_structure* od = new_od(r, node);
  EXPECT_EQ(od->sequence, -1);
  EXPECT_EQ(od->option_state, 0u);
  od->sequence = 4;
  free_od(od);
  EXPECT_EQ(od->sequence, 0);
  EXPECT_EQ(od->resource, nullptr);

  group_data_structure* gd = new_gd(r);
  EXPECT_EQ(gd->priority, 7);
  free_gd(gd);
  EXPECT_EQ(gd->group, nullptr);
  EXPECT_EQ(gd->priority, 0);

  constraint_table_structure* ct = new_ct(r);
  ct->rescon = static_cast<uint32_t*>(binder_heap_alloc(16));
  EXPECT_EQ(get_binder_mem_stats().heap_bytes, 16u);
  free_ct(ct);
  EXPECT_EQ(get_binder_mem_stats().heap_bytes, 0u);
  EXPECT_EQ(ct->rescon, nullptr);

  // An option table points its resource at itself; freeing clears that and frees the options.
  OneEntryProblem owner(r);
  EXPECT_EQ(new_ot(&owner.bp, 1), nullptr);
  EXPECT_EQ(new_ot(&owner.bp, -1), nullptr);
  option_table_structure* ot = new_ot(&owner.bp, 0);
  EXPECT_EQ(r->option, ot);
  EXPECT_EQ(ot->unique, 1);
  EXPECT_EQ(ot->sequence, -1);
  EXPECT_EQ(ot->resource, r);
  option_structure* o = new_od(r, node);
  ot->options = o;
  free_ot(ot);
  EXPECT_EQ(r->option, nullptr);
  EXPECT_EQ(ot->sequence, -1);
  EXPECT_EQ(o->resource, nullptr);
  EXPECT_EQ(new_od(r, node), o);  // the option went back to its chain
}

TEST_F(BindMemoryTest, FreeProblemReleasesItsArraysButLeavesTheResultRelationships) {
  BindTable t;
  resource_structure* a = t.add("A", NATURE_FIXED);
  resource_structure* b = t.add("B", NATURE_FIXED);
  binding_problem_structure* bp = new_bp(TRACE_DETAIL, true);
  ASSERT_NE(bp->auditTrail, nullptr);
  EXPECT_EQ(bp->traceLevel, TRACE_DETAIL);
  EXPECT_TRUE(bp->newBinder);
  bp->mra = static_cast<constraint_table_structure**>(binder_heap_alloc(2 * sizeof(void*)));
  bp->optcondata = static_cast<uint32_t*>(binder_heap_alloc(64));
  bp->mct = new_ct(a);
  bp->mct->rescon = static_cast<uint32_t*>(binder_heap_alloc(8));
  bp->num_res = 1;
  relationship_structure* act = add_rel(a, b, REL_STARTSAFTER, 0, 0);
  bp->act_rels = act;
  free_bp(bp);
  EXPECT_EQ(get_binder_mem_stats().heap_bytes, 0u);
  EXPECT_EQ(bp->act_rels, nullptr);
  EXPECT_EQ(bp->num_res, 0);
  EXPECT_EQ(act->supporting, b);  // the relationship record is not touched
  EXPECT_EQ(a->rels_out, act);
  free_bp(nullptr);
}

TEST_F(BindMemoryTest, ResultRelationshipsChainAtTheFrontAndCountDependsOnUsage) {
  BindTable t;
  resource_structure* a = t.add("A", NATURE_FIXED);
  resource_structure* b = t.add("B", NATURE_FIXED);
  EXPECT_EQ(add_rel(nullptr, b, REL_DEPENDSON, 0, 0), nullptr);
  EXPECT_EQ(add_rel(a, nullptr, REL_DEPENDSON, 0, 0), nullptr);
  relationship_structure* r1 = add_rel(a, b, REL_DEPENDSON, COND_IFONLINE, 0);
  EXPECT_EQ(b->usage_count, 1);
  relationship_structure* r2 = add_rel(a, b, REL_STARTSAFTER, 0, 0);
  relationship_structure* r3 = add_rel(a, b, REL_BIND_DEPENDSON, 0, 0);
  EXPECT_EQ(b->usage_count, 1);  // only the plain DependsOn counts
  EXPECT_EQ(a->rels_out, r3);
  EXPECT_EQ(b->rels_in, r3);
  EXPECT_EQ(r1->order, -1);
  EXPECT_EQ(r1->relcond, COND_IFONLINE);
  EXPECT_EQ(findForwardRel(a->rels_out, REL_DEPENDSON), r1);
  EXPECT_EQ(findForwardRel(a->rels_out, REL_STARTSAFTER), r2);
  EXPECT_EQ(findBackwardRel(b->rels_in, REL_BIND_DEPENDSON), r3);
  EXPECT_EQ(findBackwardRel(b->rels_in, REL_HASMEMBER), nullptr);
  EXPECT_EQ(findForwardRel(nullptr, REL_DEPENDSON), nullptr);
}

TEST_F(BindMemoryTest, ResourceListsFindAndAppendOnce) {
  BindTable t;
  resource_structure* a = t.add("A", NATURE_FIXED);
  resource_structure* b = t.add("B", NATURE_FIXED);
  resource_list_structure* list = new_rl(a);
  EXPECT_EQ(add_reslist(list, a), list);
  resource_list_structure* cb = add_reslist(list, b);
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(list->next, cb);
  EXPECT_EQ(add_reslist(list, b), cb);
  EXPECT_EQ(cb->votes, 0);
  EXPECT_EQ(find_resource(list, b), 1);
  EXPECT_EQ(find_resource(list, nullptr), 0);
  EXPECT_EQ(find_resource(nullptr, a), 0);
  EXPECT_EQ(add_reslist(nullptr, a), nullptr);
  EXPECT_EQ(add_reslist(list, nullptr), nullptr);
}

}  // namespace
