/*
 * Copies, sizes and orders simulated orders, each entry holding its own heap copies of its texts
 * so that entries can be copied and destroyed independently.
 */
#include "daemon/core/simulation_entry.h"

#include <cstdlib>
#include <cstring>

namespace {

// A failed allocation also gives null, which then reads as an absent text.
char* dup(const char* s) { return s ? strdup(s) : nullptr; }
uint32_t len(const char* s) { return s ? static_cast<uint32_t>(std::strlen(s)) : 0; }

}  // namespace

SimulationEntry::SimulationEntry(const char* n, uint32_t step, uint32_t a)
    : name(dup(n)), stepnumber(step), action(a) {}

SimulationEntry::SimulationEntry(const char* n, uint32_t step, uint32_t a, const char* src)
    : name(dup(n)), stepnumber(step), action(a), source(dup(src)) {}

// With this overload the third argument is the priority; in the shorter ones it is the action.
SimulationEntry::SimulationEntry(const char* n, uint32_t step, uint32_t p, uint32_t a, const char* src)
    : name(dup(n)), stepnumber(step), priority(p), action(a), source(dup(src)) {}

SimulationEntry::SimulationEntry(const char* n, uint32_t step, uint32_t p, uint32_t a, const char* src,
                                 const char* node)
    : name(dup(n)), stepnumber(step), priority(p), action(a), source(dup(src)), nodeName(dup(node)) {}

// The member initialisers have already set the texts to null, so clone() has nothing stale to
// free.
SimulationEntry::SimulationEntry(const SimulationEntry& other) { clone(other); }

SimulationEntry& SimulationEntry::operator=(const SimulationEntry& other) {
  clone(other);
  return *this;
}

SimulationEntry::~SimulationEntry() {
  std::free(name);
  std::free(source);
  std::free(nodeName);
}

void SimulationEntry::clone(const SimulationEntry& other) {
  if (this == &other) return;
  auto copy = [](char*& mine, const char* theirs) {
    // Equal pointers, usually both null, need no copy; freeing first would leave dup() reading
    // released memory.
    if (mine == theirs) return;
    std::free(mine);
    mine = dup(theirs);
  };
  copy(name, other.name);
  action = other.action;
  stepnumber = other.stepnumber;
  priority = other.priority;
  copy(source, other.source);
  copy(nodeName, other.nodeName);
}

// Terminators are not counted: name "ab", source "c" and no node give 2 + 1 + 0 + 24 = 27.
uint32_t SimulationEntry::size() const { return len(name) + len(source) + len(nodeName) + 24; }

uint32_t SimulationEntry::sizeAsOutput() const { return len(name) + 12; }

// Step 7 sorts below step 3, so a std::priority_queue has 3 on top; equal steps tie, whatever
// their priority.
bool operator<(const SimulationEntry& a, const SimulationEntry& b) { return a.stepnumber > b.stepnumber; }
