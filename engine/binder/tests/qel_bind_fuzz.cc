// Fuzz target: the binder's reading of outside input. The whole input is parsed as an engine
// relationship name; then its bytes describe a resource table (natures, states, policies, usage
// counters, relationships of any code between any two resources, in or outside the table, with
// missing sides) that goes through discovery, constraint subgroups, every row lookup and the
// whole search (binder_resolve, random choices drawn from the input). Nothing may crash or loop.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engine/binder/qel_bind_constraints.h"
#include "engine/binder/qel_bind_discovery.h"
#include "engine/binder/qel_bind_engine.h"
#include "engine/binder/qel_bind_memory.h"
#include "engine/binder/qel_bind_prefer.h"
#include "engine/binder/qel_bind_solve.h"
#include "engine/binder/qel_bind_subgroups.h"

namespace {

struct Bytes {
  const uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool more() const { return at < size; }
  uint8_t next() { return at < size ? data[at++] : 0; }
};

uint32_t natureOf(uint8_t b) {
  static const uint32_t natures[] = {NATURE_NODE, NATURE_GROUP, NATURE_FIXED | NATURE_BINDABLE, NATURE_FIXED,
                                     NATURE_FLOATING | NATURE_BINDABLE, NATURE_EQUIVALENCY | NATURE_BINDABLE,
                                     NATURE_CONCURRENT | NATURE_BINDABLE, 0};
  return natures[b & 7] | (uint32_t(b >> 4) << 8);  // the high half gives a group's kinds
}

// The draws of the search: the input's bytes again, from the start.
Bytes* g_draws = nullptr;
int drawFromInput() { return g_draws ? g_draws->next() : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  int32_t reltype = 0, relcond = 0, order = 0;
  QEL_BOOL mandatory = 0;
  (void)parseRelForBinder(name.c_str(), reltype, relcond, order, mandatory);

  Bytes in{data, size};
  const int count = 1 + in.next() % 12;
  const int outside = in.next() % 4;
  const unsigned traceLevel = in.next() & (TRACE_AC3 | TRACE_DUMP | TRACE_DETAIL);
  std::vector<resource_structure> table(static_cast<std::size_t>(count));
  std::deque<resource_structure> others(static_cast<std::size_t>(outside));
  std::vector<resource_structure*> all;
  std::deque<std::string> names;
  for (int i = 0; i < count + outside; ++i) {
    resource_structure& r = i < count ? table[std::size_t(i)] : others[std::size_t(i - count)];
    names.push_back("R" + std::to_string(i));
    r.name = names.back().c_str();
    r.nature = natureOf(in.next());
    r.observed_status = uint32_t(1) << (in.next() % 16);
    const uint8_t flags = in.next();
    r.nature |= (flags & 1 ? uint32_t(NATURE_UNCONTROLLABLE) : 0u) | (flags & 2 ? uint32_t(NATURE_NOT_ALLOWED) : 0u);
    r.desired_status = flags & 4 ? 2 : flags & 8 ? 4 : 1;
    r.binding_status = flags & 16 ? 2 : 1;
    r.excluded = (flags >> 5) & 1;
    r.mandatory = (flags >> 6) & 1;
    r.required_online = flags >> 7;
    const uint8_t policy = in.next();
    r.selPol = policy & 0x77;
    r.ordering = int32_t(policy >> 4) - 4;
    r.usage_limit = int32_t(policy & 3) - 1;
    r.usage_count = int32_t(policy >> 6);
    r.priority = int32_t(int8_t(in.next())) * 10;
    all.push_back(&r);
  }
  std::deque<relationship_structure> rels;
  while (in.more() && rels.size() < 64) {
    const uint8_t from = in.next(), type = in.next(), to = in.next(), cond = in.next();
    relationship_structure rel{};
    rel.dependent = from < all.size() ? all[from] : nullptr;
    rel.supporting = to < all.size() ? all[to] : nullptr;
    rel.reltype = int32_t(type % 22) - 1;
    rel.relcond = cond % 7;
    rel.order = int32_t(cond >> 3) - 2;
    rel.instances = cond >> 6;
    rels.push_back(rel);
    relationship_structure* p = &rels.back();
    if (p->dependent) {
      p->next_out = p->dependent->rels_out;
      p->dependent->rels_out = p;
    }
    if (p->supporting) {
      p->next_in = p->supporting->rels_in;
      p->supporting->rels_in = p;
    }
  }
  if (binding_problem_structure* bp = binder_discovery(table.data(), count, traceLevel, true)) {
    set_const_subgroups(bp);
    uint32_t sum = 0;
    for (int32_t i = 0; i < bp->num_res; ++i) {
      for (int32_t j = 0; j < bp->num_res; ++j) sum += get_rescon(bp, i, j);
    }
    (void)sum;
    Bytes draws{data, size};
    g_draws = &draws;
    set_binder_rand(&drawFromInput);
    (void)binder_resolve(bp);
    set_binder_rand(nullptr);
    g_draws = nullptr;
    free_bp(bp);
  }
  free_binder_mem();
  return 0;
}
