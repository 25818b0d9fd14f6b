// One simulated order of an engine simulation: the resource, the step at which it is injected,
// its priority, action, source and node. Entries order by step number reversed, so that a
// priority queue hands out the smallest step first.
// Threads: a plain value; its holder guards it.
// Ownership: the entry owns its texts (heap copies, null when absent).
#pragma once

#include <cstdint>

class SimulationEntry {
 public:
  SimulationEntry() = default;
  SimulationEntry(const char* name, uint32_t stepnumber, uint32_t action);
  SimulationEntry(const char* name, uint32_t stepnumber, uint32_t action, const char* source);
  SimulationEntry(const char* name, uint32_t stepnumber, uint32_t priority, uint32_t action,
                  const char* source);
  SimulationEntry(const char* name, uint32_t stepnumber, uint32_t priority, uint32_t action,
                  const char* source, const char* nodeName);
  SimulationEntry(const SimulationEntry& other);
  SimulationEntry& operator=(const SimulationEntry& other);
  ~SimulationEntry();

  // Copies other into this entry (as assignment does).
  void clone(const SimulationEntry& other);
  // Lengths of the texts plus 24; of the name plus 12 as output.
  uint32_t size() const;
  uint32_t sizeAsOutput() const;

  char* name = nullptr;
  uint32_t stepnumber = 0;
  uint32_t priority = 0;  // constructors that take none leave it 0
  uint32_t action = 0;
  char* source = nullptr;
  char* nodeName = nullptr;
};

// True when a's step number is greater than b's.
bool operator<(const SimulationEntry& a, const SimulationEntry& b);
