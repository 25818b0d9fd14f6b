// Test support of the binder: a small hand-built resource table with relationships linked the
// way the problem builder links them (each new record at the front of both chains), and a
// fixture that starts and ends every test with empty private memory.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "engine/binder/qel_bind_engine.h"
#include "engine/binder/qel_bind_memory.h"
#include "engine/binder/qel_bind_records.h"

struct BindTable {
  BindTable() { entries.reserve(kCapacity); }
  BindTable(const BindTable&) = delete;
  BindTable& operator=(const BindTable&) = delete;

  // A resource of the table (observed SoftDown unless given).
  resource_structure* add(const std::string& name, uint32_t nature, uint32_t observed = OBS_SOFTDOWN) {
    EXPECT_LT(entries.size(), kCapacity);
    names.push_back(name);
    resource_structure r{};
    r.name = names.back().c_str();
    r.nature = nature;
    r.observed_status = observed;
    entries.push_back(r);
    return &entries.back();
  }
  // A resource outside the table (a partner the builder did not hand over).
  resource_structure* outside(const std::string& name, uint32_t nature) {
    names.push_back(name);
    resource_structure r{};
    r.name = names.back().c_str();
    r.nature = nature;
    others.push_back(r);
    return &others.back();
  }
  relationship_structure* rel(resource_structure* from, int32_t type, resource_structure* to, int32_t cond = 0) {
    relationship_structure r{};
    r.dependent = from;
    r.supporting = to;
    r.reltype = type;
    r.relcond = cond;
    r.order = -1;
    rels.push_back(r);
    relationship_structure* p = &rels.back();
    if (from) {
      p->next_out = from->rels_out;
      from->rels_out = p;
    }
    if (to) {
      p->next_in = to->rels_in;
      to->rels_in = p;
    }
    return p;
  }
  // Several resources of one nature, named in a blank-separated list.
  void addAll(const std::string& names, uint32_t nature) {
    std::istringstream in(names);
    for (std::string name; in >> name;) add(name, nature);
  }
  // Relationships written "FROM NAME TO", separated by ';', with the engine's relationship
  // names (a condition after a slash, a Select's order after its slash): "A Collocated/IfOnline B;
  // G bind/HasMember A; F Selects/2 C". Each is put at the front of both chains.
  void links(const std::string& spec) {
    std::istringstream in(spec);
    for (std::string statement; std::getline(in, statement, ';');) {
      std::istringstream words(statement);
      std::string from, name, to;
      if (!(words >> from >> name >> to)) continue;
      int32_t type = 0, cond = 0, order = 0;
      QEL_BOOL mandatory = 0;
      ASSERT_EQ(parseRelForBinder(name.c_str(), type, cond, order, mandatory), 1) << name;
      rel(at(from), type, at(to), cond)->order = order;
    }
  }
  // A chain of `levels` plain groups outside the table, each holding the one below, the first
  // holding `bottom` through `firstType`; the groups from the innermost out.
  std::vector<resource_structure*> nest(resource_structure* bottom, int levels, int32_t firstType) {
    std::vector<resource_structure*> chain;
    resource_structure* below = bottom;
    for (int i = 0; i < levels; ++i) {
      resource_structure* g = outside("G" + std::to_string(i), NATURE_GROUP);
      rel(g, i == 0 ? firstType : REL_HASMEMBER, below);
      chain.push_back(below = g);
    }
    return chain;
  }
  resource_structure* at(const std::string& name) {
    for (resource_structure& r : entries) {
      if (name == r.name) return &r;
    }
    for (resource_structure& r : others) {
      if (name == r.name) return &r;
    }
    ADD_FAILURE() << name;
    return nullptr;
  }
  resource_structure* data() { return entries.data(); }
  int count() const { return int(entries.size()); }

  static constexpr std::size_t kCapacity = 64;
  std::deque<std::string> names;
  std::vector<resource_structure> entries;
  std::deque<resource_structure> others;
  std::deque<relationship_structure> rels;
};

class BindMemoryScope : public ::testing::Test {
 protected:
  BindMemoryScope() { free_binder_mem(); }
  ~BindMemoryScope() override {
    free_binder_mem();
    set_binder_mem_max_blocks(BINDER_DEFAULT_MAX_BLOCKS);
  }
};
