// The text form of a data vector: the statements that compile back to the same bytes. Each
// record is written in its instruction's form and checked by compiling it again; one that does
// not come back identical is written as a raw record. The dictionary is written out only when
// first use does not reproduce it.
// Threads: plain values; reads the shared name tables.
#pragma once

#include <string>

#include "tarnwick/tvs_model.h"

namespace tvs {

struct PrintedDeck {
  std::string head;       // header statements, dictionary and tables
  std::string body;       // the procedure
  bool reproduces = false;  // compiling head + body gives the vector byte for byte
};

PrintedDeck printDeck(const VVector& v, const Words& original);

// The engine-style listing of the tables (as the reader lists them).
std::string listTables(const VVector& v, bool terse, bool eventTables);

}  // namespace tvs
