// The kinds and conditions of a managed relationship, as the registry stores them (the
// Relationship and Conditional attributes) and as the engine bridge names them for the engine.
// Values above the last ones have no engine name: a definition or change carrying one is refused.
// Threads: constant definitions.
#pragma once

#include <cstdint>

enum Relationship {
  NONE = 0,
  COLLOCATE = 1,
  ANTICOLLOCATE = 2,
  AFFINITY = 3,
  ANTIAFFINITY = 4,
  STARTABLE = 5,
  STARTAFTER = 6,
  DEPENDSON = 7,
  DEPENDSONANY = 8,
  STOPSAFTER = 9,
  FORCEDOWN = 10,
  SHADOW = 11,
  MAKESWAY = 12,
};
enum Conditional { NOCONDITION = 0, IFONLINE = 1, IFOFFLINE = 2, IFNOTONLINE = 3, IFNOTOFFLINE = 4, IFPOSSIBLE = 5 };

constexpr uint32_t kLastRelationship = MAKESWAY;
constexpr uint32_t kLastConditional = IFPOSSIBLE;

// Whether a stored value names a kind or a condition the engine has a name for.
constexpr bool knownRelationship(uint32_t kind) { return kind <= kLastRelationship; }
constexpr bool knownConditional(uint32_t condition) { return condition <= kLastConditional; }
