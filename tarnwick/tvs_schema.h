// The parameter layout of every instruction record, as the text form writes it: one entry per
// instruction of the p-code machine, its parameters in record order, each in one form. The
// compiler and the printer share it, so a record decodes to the text that encodes it again.
// Threads: constant data.
// Invariants: exactly the 128 instruction codes of engine/pcode/qel_pcode_instructions.h, each
// with the parameters its preprocessing step reads at the same offsets.
#pragma once

#include <string>
#include <vector>

namespace tvs {

enum class Form {
  STR,        // one String word (may be NULL)
  WORD,       // one unsigned word: number, constant or "|" expression
  INT,        // one signed word
  KEY,        // one word named by a keyword set (numbers accepted too)
  TIMEOUT,    // date word and time word
  STOPTIME,   // StartTimer's stop date and time: below 3 two numbers, else a timeout
  STRINGS, UINTS, DATES, VARS, NUMVARS, TXTVARS, COPYVARS, HISTMSGS, EVENTDESCRS,
  RELSPECS,     // relationship specifications, direction only
  RELSPECS_SUB, // relationship specifications with the sub-relationship bit
  OPERATORS,    // operator array: infix expression or flat form
  INTERVALS,
  QUERY,      // table descriptor with optional regular-expression filters
  BRANCH,     // condition, label, and the two target words the reader fills
  FOOTPRINT,  // length word and zero-terminated text bytes
  PROCEDURE,  // AddGlobalProcedure: written as a procedure block, never as a statement
};

struct Keyword {
  const char* name;
  unsigned value;
};

struct Param {
  Form form;
  const Keyword* keys;  // KEY and BRANCH: the value names, ended by a null name
};

struct Instruction {
  const char* name;
  unsigned code;
  std::vector<Param> params;
};

const std::vector<Instruction>& instructions();
const Instruction* findInstruction(unsigned code);
const Instruction* findInstruction(const std::string& name);

// The keyword of a value in a set, or null.
const char* keywordName(const Keyword* keys, unsigned value);
// The value of a keyword, or false.
bool keywordValue(const Keyword* keys, const std::string& name, unsigned* value);

extern const Keyword kConditions[];

}  // namespace tvs
