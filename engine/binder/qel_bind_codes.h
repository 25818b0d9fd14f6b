// The binder's relationship type and condition codes, the truth-value type of its records and
// the names its trace lines give the relationship types.
// Threads: constants only.
#pragma once

#include <cstdint>

// A truth value in the binder's records: 0 false, 1 true.
typedef int32_t QEL_BOOL;

// Relationship type codes (`reltype`). The BIND_ forms are relationships towards a partner that
// is still to be bound; SHADOW and MAKESWAY occur only in the name table.
enum : int32_t {
  REL_NONE = 0,
  REL_RUNSON = 1,
  REL_DEPENDSON = 2,
  REL_STARTSAFTER = 3,
  REL_HASMEMBER = 4,
  REL_BIND_DEPENDSON = 5,
  REL_BIND_STARTSAFTER = 6,
  REL_BIND_HASMEMBER = 7,
  REL_COLLOCATED = 8,
  REL_AFFINITY = 9,
  REL_ANTICOLLOCATED = 10,
  REL_ANTIAFFINITY = 11,
  REL_ISSTARTABLE = 12,
  REL_SELECT = 13,
  REL_STOPSAFTER = 14,
  REL_FORCEDOWN = 15,
  REL_BIND_STOPSAFTER = 16,
  REL_BIND_FORCEDOWN = 17,
  REL_SHADOW = 18,
  REL_MAKESWAY = 19,
  REL_NUM_TYPES = 20
};

// Condition codes (`relcond`).
enum : int32_t {
  COND_NONE = 0,
  COND_IFONLINE = 1,
  COND_IFNOTONLINE = 2,
  COND_IFOFFLINE = 3,
  COND_IFNOTOFFLINE = 4,
  COND_IFPOSSIBLE = 5
};

// The trace name of a relationship type code ("X" for 0 and for codes outside the table).
const char* reltypeName(int32_t reltype);
