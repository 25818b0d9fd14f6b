// The decoder's name tables behind var_htab, var_htab_l (constants; reason names), inst_htab
// and inst_htab_l (instruction names; branch condition names): built in, or read from
// "name = value" files by the compiler's definition parser.
// Threads: read concurrently; replaced only by the deck tools before other calls.
#pragma once

#include <map>
#include <string>

#include "tarnwick/tvs_schema.h"

struct qel_hash {
  std::map<std::string, unsigned> byName;
};

namespace tvs {

bool lookupSharedConstant(const std::string& name, unsigned* value);
// An instruction by a name of inst_htab (or its own name when the table is gone).
const Instruction* findInstructionNamed(const std::string& name);
// The name the printer writes for an instruction code.
std::string instructionName(const Instruction& spec);

}  // namespace tvs
